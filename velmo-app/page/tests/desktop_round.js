// The desktop program as a user meets it, run by scripts/desktop-smoke on its display and
// session bus: velmo-app's own window under the WebKit WebDriver, read through its page's
// DOM, and its tray as the test StatusNotifier host reads it. Each check prints a line as
// the smoke's own checks do; the first one that fails ends the round (the later ones stand
// on it), and the exit code says whether all passed.
//
//   node desktop_round.js scripted   against the smoke's scripted podman world
//   node desktop_round.js podman     against the real Podman, with a recipe of the test image
//
// From the smoke: VELMO_ROUND_ENV (a file of the program's environment, NUL-separated
// NAME=VALUE), VELMO_ROUND_WORK (the scenario's folder), VELMO_APP, VELMO (the console
// program beside it), VELMO_TRAY_HOST, VELMO_TITLE ("Velmo {version}"); for "podman" also
// VELMO_ROUND_RECIPE (the recipe's text) and VELMO_ROUND_PORT (its port).
'use strict';

const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { startDriver } = require('./page_host.js');
const { newSession } = require('./webdriver.js');

const work = process.env.VELMO_ROUND_WORK;
const program = process.env.VELMO_APP;
const console_program = process.env.VELMO;
const host = process.env.VELMO_TRAY_HOST;
const title = process.env.VELMO_TITLE;
const environment = Object.fromEntries(fs.readFileSync(process.env.VELMO_ROUND_ENV, 'utf8').split('\0')
  .filter(Boolean).map(pair => [pair.slice(0, pair.indexOf('=')), pair.slice(pair.indexOf('=') + 1)]));
const velmoHome = environment.VELMO_HOME;

// A machine under load may take its time; nothing here waits for a fixed span.
const patience = 120000;

class Failed extends Error {}
let passed = 0;
async function check(description, test) {
  try {
    await test();
  } catch (error) {
    console.log(`  FAIL  ${description}\n        ${String(error.message || error).split('\n').join('\n        ')}`);
    throw new Failed();
  }
  passed++;
  console.log(`  ok    ${description}`);
}

async function until(what, read, limit = patience) {
  let last;
  for (const deadline = Date.now() + limit; Date.now() < deadline;) {
    last = await read();
    if (last) return last;
    await new Promise(resolve => setTimeout(resolve, 100));
  }
  throw new Error(`${what} did not come within ${limit / 1000} s (last seen: ${JSON.stringify(last)})`);
}

function run(file, args, extra = {}) {
  return new Promise(resolve => {
    execFile(file, args, { env: extra.env || process.env, timeout: extra.timeout || patience + 10000 },
      (error, stdout, stderr) => resolve({ code: error ? (error.code ?? 1) : 0, stdout, stderr }));
  });
}

// ---- the tray, as the test host reads it ----
const tray = {
  async layout() { return (await run(host, ['layout'])).stdout; },
  async tooltip() { return (await run(host, ['tooltip'])).stdout.trim(); },
  // The submenu of an app: its title line and its entries, or null.
  async submenu(name) {
    const lines = (await this.layout()).split('\n');
    const at = lines.findIndex(line => line === name || line.startsWith(`${name}  -  `));
    if (at < 0) return null;
    const entries = [];
    for (let i = at + 1; i < lines.length && lines[i].startsWith('  '); i++) entries.push(lines[i].trim());
    return { title: lines[at], entries };
  },
  async waitTitle(name, word) {
    const wanted = `${name}  -  ${word}`;
    return until(`the tray's "${wanted}"`, async () => {
      const menu = await this.submenu(name);
      return menu && menu.title === wanted ? menu : null;
    });
  },
  async click(label) {
    const clicked = await run(host, ['click', label]);
    assert.equal(clicked.code, 0, `the tray host could not click "${label}": ${clicked.stderr}`);
  },
};

// ---- the page, through the driver ----
class Window {
  constructor(driver, session) {
    this.driver = driver;
    this.session = session;
  }

  static async open() {
    const { driver, base } = await startDriver({ env: environment, only: true });
    const session = await newSession(base, { 'webkitgtk:browserOptions': { binary: program, args: ['--automation'] } });
    const window = new Window(driver, session);
    await until('the first render', () => window.run('return document.getElementById("version").textContent'));
    await window.record();
    return window;
  }

  run(script, ...args) { return this.session.run(script, ...args); }

  // Every status line a card showed and every notice, in order, as the page drew them: the
  // program's documents come one script at a time, so each draw is seen.
  record() {
    return this.run(`
      const seen = window.roundSeen = { status: {}, notes: [] };
      const look = () => {
        for (const card of document.querySelectorAll('#apps .card')) {
          const status = card.querySelector('.status');
          if (!status) continue;
          const list = seen.status[card.dataset.id] || (seen.status[card.dataset.id] = []);
          if (list[list.length - 1] !== status.textContent) list.push(status.textContent);
        }
        const note = document.getElementById('runtime-note').textContent;
        if (seen.notes[seen.notes.length - 1] !== note) seen.notes.push(note);
      };
      look();
      new MutationObserver(look).observe(document.body, { childList: true, subtree: true, characterData: true });`);
  }
  seen() { return this.run('return window.roundSeen'); }
  forget() { return this.run('window.roundSeen.status = {}; window.roundSeen.notes = []'); }

  // What the card of an app shows, or null when there is none.
  card(id) {
    return this.run(`
      const card = [...document.querySelectorAll('#apps .card')].find(c => c.dataset.id === arguments[0]);
      if (!card) return null;
      const open = card.querySelector('button[data-word="open"]');
      const stop = card.querySelector('button[data-word="stop"]');
      return {
        name: card.querySelector('.card-name').textContent,
        status: card.querySelector('.status').textContent,
        tags: [...card.querySelectorAll('.card-top .tag, .card-top [title]')].map(t => t.textContent),
        open: open.textContent, openName: open.getAttribute('aria-label'), openOff: open.disabled,
        arrow: open.querySelector('.arrow path').getAttribute('d'),
        stop: stop ? (stop.disabled ? 'off' : 'on') : 'none',
        links: [...card.querySelectorAll('.links button')].map(b => b.textContent),
        previous: card.querySelector('.card-previous') ? card.querySelector('.card-previous').textContent : null,
      };`, id);
  }
  async waitCard(id, what, test, limit = patience) {
    let last;
    return until(what, async () => {
      last = await this.card(id);
      return last && test(last) ? last : null;
    }, limit).catch(async error => {
      const seen = await this.seen();
      throw new Error(`${error.message}\nthe card: ${JSON.stringify(last)}\nits statuses: ` +
        `${JSON.stringify(seen.status[id])}\nthe notices: ${JSON.stringify(seen.notes)}`);
    });
  }
  cardNames() { return this.run('return [...document.querySelectorAll("#apps .card .card-name")].map(n => n.textContent)'); }
  text(id) { return this.run('return document.getElementById(arguments[0]).textContent', id); }
  counts() { return this.run('return [document.getElementById("running-count").textContent, document.getElementById("installed-count").textContent]'); }

  // A click as the user makes it: the element scrolled into the middle of the page's shell
  // first, since the driver scrolls only the window.
  async click(selector) {
    await this.run('document.querySelector(arguments[0]).scrollIntoView({ block: "center" })', selector);
    await this.session.click(selector);
  }
  clickCard(id, word) { return this.click(`#apps .card[data-id="${id}"] button[data-word="${word}"]`); }

  async close() {
    await this.session.end().catch(() => {});
    this.driver.end();
  }
}

function calls() {
  try {
    return fs.readFileSync(path.join(work, 'bin', 'podman.log'), 'utf8').split('\n');
  } catch {
    return [];
  }
}

function opened() {
  try {
    return fs.readFileSync(path.join(work, 'xdg-open.log'), 'utf8').split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// The statuses seen for an app hold these, in this order (others may come between).
function inOrder(seen, wanted) {
  let at = 0;
  for (const status of seen) if (at < wanted.length && wanted[at](status)) at++;
  return at === wanted.length;
}
const is = text => status => status === text;
const begins = text => status => status.startsWith(text);

const builtIn = ['n8n', 'Gitea', 'Open WebUI', 'Ollama'];

// An added recipe, as a user would paste it: it runs nothing here (it is only added and
// taken out again).
const pastedRecipe = `services:
  notes:
    image: registry.example/notes:1.0
    ports:
      - "127.0.0.1:\${VANTRO_PORT}:8080"
x-velmo:
  format: 1
  id: notes
  name: Notes
  category: Writing
  summary: A place for short notes.
  port: 38917
  ready: /
`;

// "Check it" and "Add to my Velmo" with the recipe's text typed into the page.
async function addRecipe(window, text, name, id) {
  await window.click('#view-store');
  await window.run('const box = document.getElementById("recipe-text"); box.value = ""; box.scrollIntoView({ block: "center" })');
  // The driver's keys know a line break only as Enter.
  await window.session.type('#recipe-text', text.replace(/\n/g, '\uE007'));
  await window.click('#check');
  await check('"Check it" shows the preview with what the recipe runs', async () => {
    await until('the preview', () => window.run('return !document.getElementById("preview").hidden'), patience)
      .catch(async error => {
        throw new Error(`${error.message}; the page says "${await window.text('recipe-error')}" of the text ` +
          JSON.stringify(await window.run('return document.getElementById("recipe-text").value')));
      });
    assert.match(await window.text('preview-shows'), /\S/);
    assert.equal(await window.text('recipe-error'), '');
  });
  await window.click('#add-button');
  await check(`"Add to my Velmo" says "${name} is in the list now."`, async () => {
    await until('the done text', async () => (await window.text('recipe-done')) === `${name} is in the list now.`);
    assert.ok(fs.existsSync(path.join(velmoHome, 'recipes', `${id}.yaml`)));
  });
  await check(`its card in the store reads "not installed", "Install and open", tagged "Not reviewed"`, async () => {
    const card = await window.waitCard(id, `the card of ${name}`, c => c.status === 'not installed');
    assert.equal(card.open, 'Install and open');
    assert.ok(card.tags.includes('Not reviewed'), JSON.stringify(card.tags));
  });
  await check(`the tray has "${name}  -  not installed"`, () => tray.waitTitle(name, 'not installed'));
}

// ---- the round against the scripted podman ----
async function scriptedRound() {
  const port = fs.readFileSync(path.join(work, 'port'), 'utf8').trim();
  const window = await Window.open();
  try {
    await check('the window opens on the App Store', async () => {
      await until('the App Store', async () => (await window.text('heading')) === 'App Store');
      assert.equal(await window.run('return document.getElementById("view-store").getAttribute("aria-current")'), 'page');
    });
    await check(`with the four built-in apps (${builtIn.join(', ')})`, async () =>
      assert.deepEqual(await window.cardNames(), builtIn));
    const before = await window.card('n8n');
    await check('n8n is "not installed", its button "Install and open"', () => {
      assert.equal(before.status, 'not installed');
      assert.equal(before.open, 'Install and open');
      assert.equal(before.stop, 'none');
    });

    await window.clickCard('n8n', 'open');
    const address = `127.0.0.1:${port}`;
    const running = await window.waitCard('n8n', 'n8n running', c => c.status === 'running').catch(() => null);
    const seen = (await window.seen()).status.n8n || [];
    await check('"Install and open" shows "starting ...", then the progress lines, then "running"', () => {
      assert.ok(inOrder(seen, [is('starting ...'),
        is('Installing n8n with Podman; it takes about 1.2 GB on disk ...'),
        is(`Waiting for n8n to answer on port ${port} ...`), is('running')]), JSON.stringify(seen));
    });
    await check(`its button reads "Open ${address}" with the outward arrow`, () => {
      assert.ok(running, 'n8n did not come to "running"');
      assert.equal(running.open, `Open ${address}`);
      assert.equal(running.openName, `Open ${address}, n8n`);
      assert.notEqual(running.arrow, before.arrow);
      assert.equal(running.stop, 'on');
    });
    await check(`xdg-open got http://${address}/`, () =>
      until('the address in xdg-open.log', () => opened().includes(`http://${address}/`)));
    await check('the tray reads "n8n  -  running", with Open, Stop and the address', async () => {
      const menu = await tray.waitTitle('n8n', 'running');
      assert.deepEqual(menu.entries, ['Open', 'Stop', '-', `http://${address}/ (off)`]);
    });
    await check(`the tooltip is "${title}: n8n running"`, async () => assert.equal(await tray.tooltip(), `${title}: n8n running`));
    await check('the page counts Running 1, Installed 1', async () => assert.deepEqual(await window.counts(), ['1', '1']));

    await window.forget();
    await window.clickCard('n8n', 'backup');
    const backedUp = 'n8n is backed up in the folder "Velmo backups" in your user folder.';
    await check(`Back up shows "backing up ...", stops n8n for the copy and says "${backedUp}"`, async () => {
      await until('the notice', async () => (await window.seen()).notes.includes(backedUp));
      const statuses = (await window.seen()).status.n8n;
      assert.ok(inOrder(statuses, [is('backing up ...'), is('Stopping n8n for the copy ...'),
        is('Copying vantro-n8n-data ...')]), JSON.stringify(statuses));
    });
    await check('the copy is in "Velmo backups" beside the data folder, with the settings; n8n runs again', async () => {
      const folder = path.join(path.dirname(velmoHome), 'Velmo backups');
      const copies = fs.readdirSync(folder).filter(name => name.startsWith('n8n'));
      assert.equal(copies.length, 1, JSON.stringify(copies));
      assert.ok(fs.existsSync(path.join(folder, copies[0], 'settings.env')));
      const made = calls();
      assert.ok(made.lastIndexOf('start vantro-n8n') > made.lastIndexOf('stop vantro-n8n'), made.join('\n'));
      await window.waitCard('n8n', 'n8n running again', c => c.status === 'running' && !c.openOff);
      await tray.waitTitle('n8n', 'running');
    });

    const stopsBefore = calls().filter(call => call === 'stop vantro-n8n').length;
    await window.forget();
    await window.clickCard('n8n', 'stop');
    await check('Stop shows "stopping ..." and ends "stopped", "Start and open"', async () => {
      const card = await window.waitCard('n8n', 'n8n stopped', c => c.status === 'stopped');
      const statuses = (await window.seen()).status.n8n;
      assert.ok(inOrder(statuses, [is('stopping ...'), is('stopped')]), JSON.stringify(statuses));
      assert.equal(card.open, 'Start and open');
      assert.equal(card.stop, 'off');
      assert.ok(card.links.includes('Back up') && card.links.includes('Remove'), JSON.stringify(card.links));
      assert.equal(calls().filter(call => call === 'stop vantro-n8n').length, stopsBefore + 1);
    });
    await check('the tray reads "n8n  -  stopped" with its Stop switched off', async () => {
      const menu = await tray.waitTitle('n8n', 'stopped');
      assert.deepEqual(menu.entries.slice(0, 2), ['Start and open', 'Stop (off)']);
      assert.equal(await tray.tooltip(), title);
    });
    await check('the page counts Running 0, Installed 1', async () => assert.deepEqual(await window.counts(), ['0', '1']));

    await window.forget();
    await window.clickCard('n8n', 'remove');
    await check('Remove shows "removing ..." and ends "not installed", "Install and open"', async () => {
      const card = await window.waitCard('n8n', 'n8n removed', c => c.status === 'not installed');
      const statuses = (await window.seen()).status.n8n;
      assert.ok(inOrder(statuses, [is('removing ...'), is('not installed')]), JSON.stringify(statuses));
      assert.equal(card.open, 'Install and open');
      assert.equal(card.stop, 'none');
      assert.ok(!card.links.includes('Remove') && !card.links.includes('Back up'), JSON.stringify(card.links));
      assert.ok(calls().includes('rm -f -v vantro-n8n'));
    });
    await check('its settings stay', () => assert.ok(fs.existsSync(path.join(velmoHome, 'apps', 'n8n', '.env'))));
    await check('the tray reads "n8n  -  not installed" and the page Running 0, Installed 0', async () => {
      await tray.waitTitle('n8n', 'not installed');
      await until('the counts', async () => JSON.stringify(await window.counts()) === '["0","0"]');
    });

    await addRecipe(window, pastedRecipe, 'Notes', 'notes');
    await check('its card offers "Take out of the list"', async () =>
      assert.ok((await window.card('notes')).links.includes('Take out of the list')));
    await window.forget();
    await window.clickCard('notes', 'forget');
    await check('"Take out of the list" says "Notes is out of the list." and the card goes', async () => {
      await until('the notice', async () => (await window.seen()).notes.includes('Notes is out of the list.'));
      await until('the card gone', async () => (await window.card('notes')) === null);
      assert.deepEqual(await window.cardNames(), builtIn);
      assert.ok(!fs.existsSync(path.join(velmoHome, 'recipes', 'notes.yaml')));
    });
    await check('and the tray lists it no more', () =>
      until('the tray without Notes', async () => (await tray.submenu('Notes')) === null && (await tray.submenu('n8n')) !== null));
  } finally {
    await window.close();
  }
}

// ---- the round against the real Podman ----
async function podmanRound() {
  const text = fs.readFileSync(process.env.VELMO_ROUND_RECIPE, 'utf8');
  const port = process.env.VELMO_ROUND_PORT;
  const id = /\n {2}id: (\S+)/.exec(text)[1];
  const name = /\n {2}name: (.+)/.exec(text)[1];
  const address = `127.0.0.1:${port}`;
  let window = await Window.open();
  try {
    await addRecipe(window, text, name, id);
    await window.clickCard(id, 'open');
    await check(`"Install and open" on ${name} ends "running", "Open ${address}"`, async () => {
      const card = await window.waitCard(id, `${name} running`, c => c.status === 'running', 300000);
      assert.equal(card.open, `Open ${address}`);
      const statuses = (await window.seen()).status[id];
      assert.ok(inOrder(statuses, [is('starting ...'), begins(`Installing ${name} with Podman`), is('running')]),
        JSON.stringify(statuses));
    });
    await check(`xdg-open got http://${address}/`, () =>
      until('the address in xdg-open.log', () => opened().includes(`http://${address}/`)));
    await check(`the tray reads "${name}  -  running"`, () => tray.waitTitle(name, 'running'));
    await check(`the marker apps/${id}/running is there`, () =>
      assert.ok(fs.existsSync(path.join(velmoHome, 'apps', id, 'running'))));

    await tray.click(`${name}>Stop`);
    await check(`Stop in the tray ends "${name}  -  stopped", in the tray and the page`, async () => {
      await tray.waitTitle(name, 'stopped');
      await window.waitCard(id, `${name} stopped`, c => c.status === 'stopped');
      assert.ok(!fs.existsSync(path.join(velmoHome, 'apps', id, 'running')));
    });

    await window.clickCard(id, 'open');
    await check(`started again from the page, ${name} runs`, () => tray.waitTitle(name, 'running'));
    await quit(window);
    window = null;
    await check(`${name}'s container is stopped and no marker is left`, async () => {
      const state = await run('podman', ['ps', '-a', '--filter', `name=^vantro-${id}$`, '--format', '{{.State}}']);
      assert.match(state.stdout.trim(), /^(exited|stopped|created)/i, state.stdout + state.stderr);
      assert.ok(!fs.existsSync(path.join(velmoHome, 'apps', id, 'running')));
    });

    window = await Window.open();
    await check(`a new start resumes nothing: ${name} stays stopped`, async () => {
      await window.waitCard(id, `${name}'s state`, c => c.status === 'stopped');
      await tray.waitTitle(name, 'stopped');
    });
    const started = await run(console_program, ['start', id], { env: environment, timeout: 300000 });
    await check(`"velmo start ${id}" from the console works`, () =>
      assert.equal(started.code, 0, started.stdout + started.stderr));
    // Nothing asks the window to read: its own reads while it is open find what the
    // console did.
    await check(`at the next read the window shows ${name} running`, async () => {
      await window.waitCard(id, `${name} running`, c => c.status === 'running');
      await tray.waitTitle(name, 'running');
    });

    // An update from the console (the recipe gives the container one more variable), then the
    // way back from the window: the old container, data and recipe are back.
    const recipeFile = path.join(velmoHome, 'recipes', `${id}.yaml`);
    const before = fs.readFileSync(recipeFile, 'utf8');
    fs.writeFileSync(recipeFile, before.replace(/(\n {4}image: .*\n)/, '$1    environment:\n      ROUND: two\n'));
    const updated = await run(console_program, ['start', id], { env: environment, timeout: 300000 });
    await check(`"velmo start ${id}" updates it and keeps its previous version`, () =>
      assert.match(updated.stdout, /is updated\. Its previous version is kept/, updated.stdout + updated.stderr));
    await check('the card tells of the kept version and offers the way back', async () => {
      const card = await window.waitCard(id, 'the kept version', c => c.previous !== null && c.status === 'running');
      assert.match(card.previous, /^The version from before the last update is kept: .*velmo-test:1\.0\. Its copy of the data takes /);
      assert.ok(card.links.includes('Go back to the previous version'), JSON.stringify(card.links));
    });
    await window.forget();
    await window.clickCard(id, 'rollback');
    await check(`"Go back to the previous version" ends "${name} is back at its previous version."`, async () => {
      await until('the notice', async () => (await window.seen()).notes.includes(`${name} is back at its previous version.`));
      const card = await window.waitCard(id, `${name} running, nothing kept`, c => c.status === 'running' && c.previous === null);
      assert.ok(!card.links.includes('Go back to the previous version'), JSON.stringify(card.links));
      assert.equal((await window.seen()).status[id][0], 'going back to the previous version ...');
    });
    await check('the recipe is the old one again and only the old container is left', async () => {
      assert.equal(fs.readFileSync(recipeFile, 'utf8'), before);
      const names = await run('podman', ['ps', '-a', '--filter', `name=^vantro-${id}`, '--format', '{{.Names}}']);
      assert.equal(names.stdout.trim(), `vantro-${id}`, names.stdout + names.stderr);
      const inspected = await run('podman', ['inspect', '--format',
        '{{.State.Running}} {{range .Config.Env}}{{.}} {{end}}', `vantro-${id}`]);
      assert.match(inspected.stdout, /^true /, inspected.stdout + inspected.stderr);
      assert.ok(!inspected.stdout.includes('ROUND=two'), inspected.stdout);
    });
  } finally {
    if (window) await window.close();
  }
}

// "Quit and stop all apps" from the tray, both questions answered Yes; the program ends.
async function quit(window) {
  const windows = async () => (await run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`])).stdout
    .split('\n').filter(Boolean);
  const known = await windows();
  await tray.click('Quit and stop all apps');
  for (const question of ['first', 'second']) {
    await check(`the ${question} question comes and is answered Yes`, async () => {
      const box = await until(`the ${question} question`, async () => (await windows()).find(w => !known.includes(w)));
      known.push(box);
      await run('xdotool', ['windowactivate', '--sync', box]);
      await run('xdotool', ['key', '--clearmodifiers', 'alt+y']);
    });
  }
  await check('the program ends', () => until('the end of velmo-app', async () =>
    (await run('pgrep', ['-f', `^${program} `])).code !== 0));
  await window.close();
}

(async () => {
  const round = process.argv[2];
  try {
    if (round === 'scripted') await scriptedRound();
    else if (round === 'podman') await podmanRound();
    else throw new Error(`no round "${round}"`);
  } catch (error) {
    if (!(error instanceof Failed)) console.log(`  FAIL  the round stopped: ${error.stack || error}`);
    console.log(`  (${passed} checks passed before)`);
    process.exit(1);
  }
  process.exit(0);
})();
