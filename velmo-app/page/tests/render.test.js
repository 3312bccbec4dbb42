// What render draws: the side panel, the update banner, the Advanced group, the views and
// their one-time choice, the cards, the elapsed times, and the keyboard's place across draws.
'use strict';

const { describe, it, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./page_host.js');
const { app, busy, previous, renderDocument, version } = require('./fixtures.js');

const tab = '\uE004';
const shift = '\uE008';

describe('render', () => {
  let page;
  before(async () => { page = await openPage(); });
  after(async () => { await page.close(); });
  beforeEach(async () => { await page.load(); });

  const shownView = () => page.run('return [document.querySelector("[aria-current=page]").id, ' +
    'document.getElementById("heading").textContent, document.getElementById("lead").textContent]');
  const cardIds = () => page.run('return [...document.querySelectorAll("#apps .card")].map(c => c.dataset.id)');

  it('draws the runtime\'s state, the figures and the tools of the side panel', async () => {
    const cases = [
      [null, 'dot', 'Reading the state ...'],
      [true, 'dot ok', 'Local apps can run'],
      [false, 'dot bad', 'Local apps cannot run yet'],
    ];
    for (const [runtimeOk, dot, title] of cases) {
      await page.call('render', renderDocument({ runtimeOk, note: 'A note.', setup: runtimeOk === false, runtime: 'Docker',
        apps: [app('n8n', 'running'), app('gitea', 'stopped'), app('open-webui'), app('ollama')] }));
      assert.deepEqual(await page.run(`return [document.getElementById('runtime-dot').className,
        document.getElementById('runtime-title').textContent, document.getElementById('runtime-note').textContent,
        document.getElementById('version').textContent, document.getElementById('setup').hidden,
        document.getElementById('terminal').textContent, document.getElementById('running-count').textContent,
        document.getElementById('installed-count').textContent]`),
      [dot, title, 'A note.', version, runtimeOk !== false, 'Open a Docker terminal',
        ...runtimeOk === false ? ['–', '–'] : ['1', '2']], String(runtimeOk));
    }
  });

  it('shows a newer version in the banner, busy, failed or ready to install', async () => {
    await page.call('render', renderDocument());
    assert.equal(await page.run('return document.getElementById("update").hidden'), true);
    const cases = [
      [{ busy: false, problem: null }, 'Updating takes a few seconds. Your apps keep running and their data stays.',
        false, 'Update now', false],
      [{ busy: true, problem: null },
        'Fetching it and putting it in place. The window closes and comes back by itself.', false, 'Updating ...', true],
      [{ busy: false, problem: 'It failed.\nIn full.' }, 'It failed.\nIn full.', true, 'Try again', false],
    ];
    for (const [state, text, problem, label, disabled] of cases) {
      await page.call('render', renderDocument({ update: { version: '0.3.0', ...state } }));
      assert.deepEqual(await page.run(`const t = document.getElementById('update-text');
        return [document.getElementById('update').hidden, document.getElementById('update-title').textContent,
          t.textContent, t.classList.contains('problem'), document.getElementById('update-label').textContent,
          document.getElementById('update-button').disabled]`),
      [false, 'Version 0.3.0 of the Velmo is out.', text, problem, label, disabled], label);
    }
    await page.click('#update-button');
    assert.deepEqual(await page.sent(), ['ready', 'update']);
  });

  it('opens the Advanced group and offers Podman Desktop by the program\'s word', async () => {
    const group = () => page.run(`const e = id => document.getElementById(id);
      return [e('advanced-toggle').hidden, e('advanced-toggle').getAttribute('aria-expanded'), e('advanced-sign').textContent,
        e('advanced').hidden, e('desktop').hidden ? null : e('desktop').textContent, e('desktop-note').hidden,
        e('desktop-question').hidden];`);
    await page.call('render', renderDocument({ terminal: false, desktop: '' }));
    assert.equal((await group())[0], true, 'no terminal and no offer: no toggle');

    await page.call('render', renderDocument({ desktop: 'install' }));
    assert.deepEqual(await group(), [false, 'false', '+', true, 'Get Podman Desktop', false, true]);
    await page.click('#advanced-toggle');
    assert.deepEqual(await group(), [false, 'true', '−', false, 'Get Podman Desktop', false, true]);
    await page.click('#desktop');
    assert.deepEqual((await group()).slice(-1), [false]);
    assert.deepEqual(await page.run('return [document.getElementById("desktop-question-text").textContent, ' +
      'document.getElementById("desktop-yes").textContent]'),
    ['Install Podman Desktop? It is a download of about 150 MB. Flatpak installs it from Flathub in a window you can ' +
      'watch. This accepts the terms of Flathub and of Podman Desktop for you.', 'Install it']);
    assert.equal(await page.focused(), 'desktop-yes');
    await page.click('#desktop-no');
    assert.deepEqual((await group()).slice(-1), [true]);
    await page.click('#desktop');
    await page.click('#desktop-yes');
    assert.deepEqual((await group()).slice(-1), [true]);

    await page.call('render', renderDocument({ desktop: 'open' }));
    assert.deepEqual(await group(), [false, 'true', '−', false, 'Open Podman Desktop', false, true]);
    await page.click('#desktop');
    await page.click('[data-send="terminal"]');
    await page.click('[data-send="update-look"]');
    assert.deepEqual(await page.sent(), ['ready', 'desktop-get', 'desktop', 'terminal', 'update-look']);
  });

  it('chooses the first view once, when the runtime\'s state is known, and keeps the user\'s choice', async () => {
    await page.call('render', renderDocument({ runtimeOk: null }));
    assert.deepEqual((await shownView())[0], 'view-installed');
    assert.equal(await page.text('#apps'), 'Reading the state ...');
    await page.call('render', renderDocument());
    assert.deepEqual(await shownView(), ['view-store', 'App Store', 'Tools the Velmo can install and run on this ' +
      'computer, each with a fixed version. A card says where an app comes from.']);
    assert.equal(await page.run('return [document.getElementById("shelves").hidden, document.getElementById("add").hidden]')
      .then(String), 'false,false');
    await page.click('#view-installed');
    await page.call('render', renderDocument());
    assert.deepEqual(await shownView(), ['view-installed', 'Installed Apps',
      'The local tools already prepared on this computer.']);
    assert.equal(await page.text('#apps'), 'Nothing is installed yet. Pick an app in the App Store.Open the App Store');
    assert.equal(await page.run('return [document.getElementById("shelves").hidden, document.getElementById("add").hidden]')
      .then(String), 'true,true');
    await page.click('#apps .empty button');
    assert.equal((await shownView())[0], 'view-store');
    assert.equal(await page.focused(), 'view-store');

    await page.load();
    await page.call('render', renderDocument({ apps: [app('n8n', 'stopped'), app('gitea')] }));
    assert.equal((await shownView())[0], 'view-installed', 'an installed app: the installed view');
  });

  it('says that the state cannot be read while the runtime does not answer, and counts nothing', async () => {
    const unknown = id => app(id, 'not installed', { status: 'not known', open: 'Start and open' });
    await page.call('render', renderDocument({ runtimeOk: false, note: 'Podman does not answer.',
      apps: ['n8n', 'gitea', 'open-webui', 'ollama'].map(unknown) }));
    await page.click('#view-installed');
    assert.equal(await page.text('#apps'), 'The state of the apps cannot be read now.');
    assert.deepEqual(await page.run(`return [document.getElementById("running-count").textContent,
      document.getElementById("installed-count").textContent,
      document.getElementById("summary").innerText.replace(/\\s+/g, " ").trim()]`),
    ['–', '–', '– running – not running – installed apps']);
  });

  it('sums up each view', async () => {
    await page.call('render', renderDocument({ apps: [app('n8n', 'running'), app('gitea', 'stopped'),
      app('open-webui', 'stopped'), app('ollama')] }));
    assert.equal(await page.run('return document.getElementById("summary").innerText.replace(/\\s+/g, " ").trim()'),
      '1 running 2 not running 3 installed apps');
    assert.deepEqual(await cardIds(), ['n8n', 'gitea', 'open-webui']);
    await page.click('#view-store');
    assert.equal(await page.run('return document.getElementById("summary").innerText.replace(/\\s+/g, " ").trim()'),
      '4 apps 3 installed');
    assert.deepEqual(await cardIds(), ['n8n', 'gitea', 'open-webui', 'ollama']);
  });

  it('makes each card of its app: glyph, accent, tags, state, actions and links in their order', async () => {
    const everything = app('my-app', 'stopped', { name: '--my app 2', from: 'course.example', uses: 'Ollama, Gitea',
      helpers: 2, passwords: true, canForget: false, lesson: 'https://learn.example/x' });
    await page.call('render', renderDocument({ apps: [app('n8n', 'running'), busy(app('gitea', 'running'), 'stopping ...'),
      app('open-webui'), app('ollama', 'stopped'), everything,
      app('own-app', 'not installed', { own: true, from: 'velmo.example', helpers: 1 }), app('file-app')] }));
    await page.click('#view-store');
    const cards = await page.run(`return [...document.querySelectorAll('#apps .card')].map(c => ({
      id: c.dataset.id, accent: c.dataset.accent, glyph: c.querySelector('.glyph').textContent,
      name: c.querySelector('.card-name').textContent,
      tags: [...c.querySelectorAll('.tags > *')].map(t => [t.className, t.textContent, t.title]),
      state: [c.querySelector('.dot').className, c.querySelector('.status').textContent],
      buttons: [...c.querySelectorAll('.actions button')].map(b => [b.textContent, b.getAttribute('aria-label'),
        b.disabled, b.querySelector('.arrow') ? b.querySelector('.arrow').innerHTML : null]),
      links: [...c.querySelectorAll('.links button')].map(b => [b.textContent, b.getAttribute('aria-label'), b.dataset.send,
        b.title]),
      linksHidden: c.querySelector('.links').hidden }))`);
    assert.deepEqual(cards.map(c => [c.id, c.accent, c.glyph]), [['n8n', 'coral', 'N8'], ['gitea', 'gold', 'GI'],
      ['open-webui', 'green', 'OP'], ['ollama', 'violet', 'OL'], ['my-app', 'blue', 'MY'], ['own-app', 'coral', 'OW'],
      ['file-app', 'gold', 'FI']]);
    const right = await page.run('return document.querySelector("#apps .card:nth-child(3) .arrow").innerHTML');
    const out = await page.run('return document.querySelector("#apps .card:nth-child(1) .arrow").innerHTML');
    assert.notEqual(right, out);

    const [n8n, gitea, openWebui, ollama, mine, own, file] = cards;
    assert.deepEqual(n8n.state, ['dot ok', 'running']);
    assert.deepEqual(n8n.buttons, [['Open 127.0.0.1:35678', 'Open 127.0.0.1:35678, n8n', false, out],
      ['Stop', 'Stop n8n', false, null]]);
    assert.deepEqual(n8n.links.map(l => l[0]), ['First steps', 'Lesson', 'Back up']);
    assert.deepEqual(gitea.state, ['dot busy', 'stopping ...']);
    assert.deepEqual(gitea.buttons, [['Open', 'Open, Gitea', true, right],
      ['Stop', 'Stop Gitea', true, null]]);
    assert.deepEqual(openWebui.tags, [['category', 'AI workspace', ''], ['tag', 'Uses Ollama', '']]);
    assert.deepEqual(openWebui.buttons, [['Install and open', 'Install and open, Open WebUI', false, right]]);
    assert.deepEqual(openWebui.links.map(l => l[0]), ['First steps', 'Lesson', 'Get the recommended model']);
    assert.deepEqual(ollama.state, ['dot', 'stopped']);
    assert.deepEqual(ollama.buttons.map(b => [b[0], b[2]]), [['Start and open', false], ['Stop', true]]);

    assert.equal(mine.name, '--my app 2');
    assert.deepEqual(mine.tags, [['category', 'Test', ''],
      ['tag origin', 'From course.example', 'Fetched from course.example. The Velmo team did not review it.'],
      ['tag', 'Uses Ollama, Gitea', ''],
      ['tag', '2 helpers', 'Containers this app brings along, such as a database. Only the app reaches them.']]);
    assert.deepEqual(mine.links, [
      ['Lesson', 'Lesson, --my app 2', 'lesson:my-app', 'Opens the curriculum\'s lesson for this app, in your browser.'],
      ['Passwords', 'Passwords, --my app 2', 'passwords:my-app',
        'Shows the passwords the Velmo made for this app when it first started.'],
      ['Back up', 'Back up, --my app 2', 'backup:my-app', 'Copies the app\'s data and passwords into the folder ' +
        '“Velmo backups” in your user folder. A running app is stopped for the copy and started again.'],
      ['Remove', 'Remove, --my app 2', 'remove:my-app', 'Removes the container. Data and settings stay.']]);
    assert.deepEqual(own.tags.slice(1), [['tag', 'Velmo shelf', 'Fetched from the Velmo\'s own shelf at velmo.example. ' +
      'The Velmo team tries every recipe before it is put there.'], ['tag', '1 helper',
      'Containers this app brings along, such as a database. Only the app reaches them.']]);
    assert.deepEqual(file.tags.slice(1), [['tag origin', 'Not reviewed',
      'Added from a file on this computer. Nobody has reviewed it.']]);
    assert.deepEqual(file.links, [['Take out of the list', 'Take out of the list, file-app', 'forget:file-app',
      'Takes this added app out of the list. Its data is not touched.']]);
    assert.deepEqual(n8n.links.slice(0, 1), [['First steps', 'First steps, n8n', 'first:n8n',
      'Opens the website\'s page with a first task for this app, in your browser.']]);
    assert.equal(openWebui.links[2][3], 'Fetches the language model llama3.2:3b into Ollama, about 2 GB. ' +
      'Starts Ollama first if it is not running.');
    assert.equal(cards.filter(c => c.linksHidden).length, 0);

    await page.click('#apps .card:nth-child(1) .stop');
    await page.click('#apps .card:nth-child(3) .primary');
    await page.click('#apps .card:nth-child(5) .links button:nth-child(4)');
    assert.deepEqual(await page.sent(), ['ready', 'stop:n8n', 'open:open-webui', 'remove:my-app']);
  });

  it('shows what the last update left: the kept version with its two buttons, or why the update failed', async () => {
    const kept = previous({ version: 'gitea/gitea:1.21', disk: '12 MB' });
    await page.call('render', renderDocument({ apps: [
      app('gitea', 'running', { previous: kept }),
      app('n8n', 'running', { previous: previous({ version: '', dataCopied: false, disk: '' }) }),
      app('ollama', 'stopped', { previous: previous({ kept: false, version: '', dataCopied: false, disk: '',
        failed: 'vantro-ollama ended at once.', canGoBack: false, canLetGo: false }) }),
      busy(app('open-webui', 'running', { previous: previous({ canGoBack: false, canLetGo: false }) }),
        'going back to the previous version ...')] }));
    const cards = await page.run(`return [...document.querySelectorAll('#apps .card')].map(c => ({
      previous: c.querySelector('.card-previous') && c.querySelector('.card-previous').textContent,
      links: [...c.querySelectorAll('.links button')].filter(b => b.dataset.word.startsWith('rollback'))
        .map(b => [b.textContent, b.getAttribute('aria-label'), b.dataset.send, b.title]) }))`);
    const [gitea, n8n, ollama, openWebui] = cards;
    assert.equal(gitea.previous, 'The version from before the last update is kept: gitea/gitea:1.21. ' +
      'Its copy of the data takes 12 MB on disk.');
    assert.deepEqual(gitea.links, [
      ['Go back to the previous version', 'Go back to the previous version, Gitea', 'rollback:gitea',
        'Puts back the version from before the last update: its containers and settings, and its data where it ' +
        'was copied. The data the new version wrote is replaced.'],
      ['Let the previous version go', 'Let the previous version go, Gitea', 'rollback-forget:gitea',
        'Deletes the version kept from the last update and its copy of the data, to free the disk it takes. ' +
        'There is no way back afterwards.']]);
    assert.equal(n8n.previous, 'The version from before the last update is kept. ' +
      'Its data was not copied: going back keeps the data as it is now.');
    assert.equal(n8n.links.length, 2);
    assert.equal(ollama.previous, 'The last update failed: vantro-ollama ended at once. The app runs its previous version.');
    assert.deepEqual(ollama.links, [], 'nothing is kept to go back to');
    assert.deepEqual(openWebui.links, [], 'a busy app offers neither');

    // Reached by the keyboard as the other links are, and each sends its own word.
    await page.run('document.querySelector(\'#apps .card:nth-child(1) [data-word="rollback"]\').focus()');
    await page.keys('\uE007');
    await page.click('#apps .card:nth-child(1) [data-word="rollback-forget"]');
    assert.deepEqual(await page.sent(), ['ready', 'rollback:gitea', 'rollback-forget:gitea']);
  });

  it('counts a busy card\'s time once a second, from its fifth second on', async () => {
    await page.run('window.now = 1000000; Date.now = () => window.now;');
    const elapsed = () => page.run('return document.querySelector(".card[data-id=gitea] .elapsed").textContent');
    // The page's clock ticks once a second: a text that should stay empty gets more than one
    // tick to prove it; one that should show gets three seconds to show.
    const shows = async text => {
      for (let waited = 0; text !== '' && waited < 3000 && await elapsed() !== text; waited += 100) {
        await new Promise(resolve => setTimeout(resolve, 100));
      }
      if (text === '') await new Promise(resolve => setTimeout(resolve, 1200));
      return elapsed();
    };
    await page.call('render', renderDocument({ apps: [app('n8n', 'running'), busy(app('gitea', 'stopped'), 'starting ...')] }));
    assert.equal(await elapsed(), '');
    assert.equal(await page.run('return document.querySelectorAll(".card[data-id=n8n] .elapsed").length'), 0);
    for (const [after, text] of [[4999, ''], [5000, '0:05'], [6000, '0:06'], [65000, '1:05'], [600000, '10:00']]) {
      await page.run('window.now = 1000000 + arguments[0]', after);
      assert.equal(await shows(text), text, `${after} ms`);
    }
    // A new document keeps the time of a card that stays busy, and forgets it once it is not.
    await page.call('render', renderDocument({ apps: [app('n8n', 'running'),
      busy(app('gitea', 'stopped'), 'Pulling the image')] }));
    assert.equal(await elapsed(), '10:00');
    await page.call('render', renderDocument({ apps: [app('n8n', 'running'), app('gitea', 'running')] }));
    await page.call('render', renderDocument({ apps: [app('n8n', 'running'), busy(app('gitea', 'running'), 'stopping ...')] }));
    assert.equal(await elapsed(), '');
  });

  it('beats a busy card\'s dot with the clock, dim in its odd seconds, and no other dot', async () => {
    await page.run('window.now = 1000000; Date.now = () => window.now;');
    await page.call('render', renderDocument({ apps: [app('n8n', 'running'), busy(app('gitea', 'stopped'), 'starting ...')] }));
    const colours = () => page.run(`return ['n8n', 'gitea'].map(id =>
      getComputedStyle(document.querySelector('.card[data-id=' + id + '] .dot')).backgroundColor)`);
    const bright = await colours();
    assert.deepEqual(bright, ['rgb(83, 125, 98)', 'rgb(138, 83, 0)']);
    for (const [now, dim] of [[1001000, true], [1002000, false], [1003500, true]]) {
      await page.run('window.now = arguments[0]', now);
      let seen = await colours();
      for (let waited = 0; waited < 1500 && (seen[1] !== bright[1]) !== dim; waited += 100) {
        await new Promise(resolve => setTimeout(resolve, 100));
        seen = await colours();
      }
      assert.equal(seen[1] !== bright[1], dim, `${now} ms`);
      assert.equal(seen[0], bright[0]);
    }
  });

  it('changes nothing of the page for the document it drew last', async () => {
    const changes = await page.runAsync(`const [first, second, done] = arguments;
      const records = [];
      const observer = new MutationObserver(found => records.push(...found));
      render(first);
      observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      const counted = () => new Promise(resolve => setTimeout(() => resolve(records.splice(0).length), 0));
      render(JSON.parse(JSON.stringify(first)));
      counted().then(same => { render(second); return counted().then(other => { observer.disconnect(); done([same, other]); }); });`,
    renderDocument({ apps: [app('n8n', 'running'), app('gitea', 'stopped')] }),
    renderDocument({ apps: [app('n8n', 'running'), app('gitea', 'running')] }));
    assert.equal(changes[0], 0, 'the same document');
    assert.ok(changes[1] > 0, 'another document');
  });

  it('shows a busy app in every view, counting from when its action began', async () => {
    await page.run('window.now = 1000000; Date.now = () => window.now;');
    await page.call('render', renderDocument({ apps: [app('n8n', 'running'), app('gitea')] }));
    await page.click('#view-installed');
    const installing = { ...busy(app('gitea'), 'Pulling the image'), busyFor: 65 };
    await page.call('render', renderDocument({ apps: [app('n8n', 'running'), installing] }));
    assert.deepEqual(await cardIds(), ['n8n', 'gitea'], 'an app being installed is in the installed view');
    assert.equal(await page.run('return document.querySelector(".card[data-id=gitea] .elapsed").textContent'), '1:05',
      'a window opened while the action runs shows its time at once');
    assert.equal(await page.run('return document.getElementById("installed-count").textContent'), '1');
  });

  it('says at the card why its last action failed', async () => {
    await page.call('render', renderDocument({ apps: [app('n8n', 'not installed', {
      problem: 'The image of n8n could not be downloaded: the registry docker.n8n.io cannot be reached. ...' }),
    app('gitea')] }));
    await page.click('#view-store');
    assert.deepEqual(await page.run(`return [...document.querySelectorAll('#apps .card')].map(c =>
      (c.querySelector('.card-problem') || { textContent: null }).textContent);`),
    ['The image of n8n could not be downloaded: the registry docker.n8n.io cannot be reached. ...', null]);
  });

  it('keeps the keyboard\'s place on a card across draws', async () => {
    const running = renderDocument({ apps: [app('n8n', 'running'), app('gitea', 'running')] });
    await page.call('render', running);
    await page.run('document.querySelector(".card[data-id=n8n] .stop").focus()');
    await page.call('render', { ...running, note: 'Something else.', apps: [app('n8n', 'running'), app('gitea', 'stopped')] });
    assert.equal(await page.focused(), 'Stop n8n');
    // Stop switched off: the card's open button.
    await page.call('render', { ...running, apps: [app('n8n', 'stopped'), app('gitea', 'stopped')] });
    assert.equal(await page.focused(), 'Start and open, n8n');
    // Both switched off: nothing, until a draw where one is on again.
    await page.run('document.querySelector(".card[data-id=n8n] .stop").disabled = false; ' +
      'document.querySelector(".card[data-id=n8n] .stop").focus()');
    await page.call('render', { ...running, apps: [busy(app('n8n', 'running'), 'stopping ...'), app('gitea', 'stopped')] });
    assert.equal(await page.focused(), null);
    await page.call('render', running);
    assert.equal(await page.focused(), 'Stop n8n');
    // Focus elsewhere lets go of the card.
    await page.run('document.getElementById("view-installed").focus(); document.activeElement.blur()');
    await page.call('render', { ...running, note: 'Again.', apps: [app('n8n', 'running'), app('gitea', 'stopped')] });
    assert.equal(await page.focused(), null);
  });

  it('is worked by the keyboard alone', async () => {
    await page.call('render', renderDocument({ apps: [app('n8n', 'running'), app('gitea')] }));
    await page.run('document.getElementById("view-store").focus()');
    await page.keys('\uE007');
    await page.run('document.querySelector(".card[data-id=n8n] .primary").focus()');
    await page.keys(tab, '\uE007');
    assert.equal(await page.focused(), 'Stop n8n');
    await page.keys([shift, tab]);
    assert.equal(await page.focused(), 'Open 127.0.0.1:35678, n8n');
    await page.keys(' ');
    assert.deepEqual(await page.sent(), ['ready', 'stop:n8n', 'open:n8n']);
    assert.equal((await shownView())[0], 'view-store');
  });
});
