// The page's document and look: its fixed texts, its tokens by day and by night, its fonts
// without a network, its closed door to outside resources, its narrow form and its bridge.
'use strict';

const { describe, it, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { openPage } = require('./page_host.js');
const { app, busy, renderDocument } = require('./fixtures.js');

const tab = '\uE004';

// Every element with a fixed text, in document order.
const fixedTexts = [
  ['.brand-name', 'Velmo'],
  ['#view-installed', 'Installed Apps'],
  ['#view-store', 'App Store'],
  ['.panel .small-label', 'Local app system'],
  ['#runtime-title', 'Reading the state ...'],
  ['.panel-part:nth-child(2) .figure-label', 'Running'],
  ['#running-count', '0'],
  ['.panel-part:nth-child(3) .figure-label', 'Installed'],
  ['#installed-count', '0'],
  ['[data-send="refresh"]', 'Refresh'],
  ['[data-send="data"]', 'Open the data folder'],
  ['#setup', 'Set up Podman'],
  ['#advanced-toggle', 'Advanced+'],
  ['[data-send="update-look"]', 'Look for a newer version'],
  ['#desktop-no', 'Not now'],
  ['#desktop-note', 'Podman Desktop shows the containers, images, volumes and logs behind your apps. It is a program of ' +
    'its own from the makers of Podman. The Velmo works without it.'],
  ['.eyebrow', 'Private and local'],
  ['#heading', 'Installed Apps'],
  ['#lead', 'The local tools already prepared on this computer.'],
  ['#shelves-heading', 'Shelves'],
  ['#shelves .section-text', 'A shelf is a list of apps on the web, for example the one of your course. The Velmo fetches ' +
    'a shelf only when you press a button here, and installs nothing from it before you say so.'],
  ['#shelf-add', 'Add this shelf'],
  ['#add-heading', 'Add an app from a file'],
  ['#add .section-text', 'An app is a recipe: a Compose file. Someone can send you one, or you write your own.'],
  ['.file-button', 'Choose a file'],
  ['#check', 'Check it'],
  ['.preview .warning strong', 'Not reviewed.'],
  ['#preview-replaces', 'It replaces the recipe with the same id that you added before. The next start makes the ' +
    'container anew; its data stays.'],
  ['#add-button', 'Add to my Velmo+'],
  ['#preview-cancel', 'Cancel'],
  ['#confirm-runs summary', 'What it runs'],
  ['#confirm-no', 'Not now'],
  ['#passwords-close', 'Close'],
  ['.footer span:first-child', 'Velmo / local only'],
  ['.footer span:last-child', 'Closing this window stops nothing'],
];

// Element, attribute, value.
const fixedAttributes = [
  ['html', 'lang', 'en'],
  ['meta[http-equiv="Content-Security-Policy"]', 'content',
    "default-src 'none'; font-src data:; style-src 'unsafe-inline'; script-src 'unsafe-inline'"],
  ['.mark', 'viewBox', '0 0 36 36'],
  ['nav', 'aria-label', 'Views'],
  ['aside', 'aria-label', 'This computer'],
  ['#update', 'role', 'status'],
  ['#apps', 'aria-live', 'polite'],
  ['#shelf-address', 'aria-label', 'A shelf\'s address'],
  ['#shelf-address', 'placeholder', 'https://... the address of a shelf'],
  ['#shelf-address', 'spellcheck', 'false'],
  ['#shelf-address', 'autocomplete', 'off'],
  ['#recipe-file', 'accept', '.yaml,.yml,.txt,.bundle,text/plain'],
  ['#recipe-text', 'aria-label', 'The recipe\'s text'],
  ['#recipe-text', 'placeholder', '... or paste the recipe\'s text here'],
  ['#recipe-text', 'spellcheck', 'false'],
];

const hiddenAtFirst = ['#setup', '#advanced-toggle', '#advanced', '#terminal', '#desktop', '#desktop-question',
  '#desktop-note', '#update', '#shelf-bar', '#shelves', '#add', '#preview', '#preview-replaces'];

// Token, light, dark.
const tokens = [
  ['bg', '#f4f2ea', '#0f0e0d'], ['surface', '#fbfaf5', '#1c1a18'], ['surface-raised', '#ebe8dd', '#242220'],
  ['surface-soft', '#efece3', '#171615'], ['ink', '#0f2a33', '#f5f4f2'], ['muted', '#3d5359', '#bdb7b0'],
  ['line', '#d3cfc2', '#2f2c29'], ['line-strong', '#b5b0a3', '#45413d'], ['warning', '#8a5300', '#e8b45a'],
  ['danger', '#b42318', '#f0604f'], ['blue', '#6678a4', '#91a5d1'], ['coral', '#b96f5d', '#dc8b76'],
  ['gold', '#a8823c', '#c9a45b'], ['violet', '#766a95', '#aa98cd'], ['green', '#537d62', '#82ad8e'],
  ['site', '#6a4b9e', '#b39ce0'], ['site-fill', '#6a4b9e', '#6a4b9e'], ['site-fill-hover', '#573d82', '#7a58b3'],
  ['site-band', '#b39ce0', '#b39ce0'],
];

const rgb = hex => `rgb(${[1, 3, 5].map(i => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`;

// Selector, property, value, for the parts the script makes (light scheme).
const movingParts = [
  ['.card', 'min-height', '236px'], ['.card', 'padding-top', '16px'], ['.card', 'border-top-color', rgb('#d3cfc2')],
  ['.card', 'background-color', rgb('#fbfaf5')], ['.card', 'transition-duration', '0.18s, 0.18s'],
  ['.glyph', 'width', '34px'], ['.glyph', 'height', '34px'], ['.glyph', 'font-size', '12px'], ['.glyph', 'font-weight', '750'],
  ['.category', 'font-size', '11px'], ['.category', 'text-transform', 'uppercase'],
  ['.card-name', 'font-size', '19px'], ['.card-name', 'font-weight', '650'], ['.card-summary', 'font-size', '14px'],
  ['.card-summary', 'color', rgb('#3d5359')],
  ['.dot', 'width', '8px'], ['.card[data-id=open-webui] .dot', 'background-color', rgb('#b5b0a3')],
  ['.dot.ok', 'background-color', rgb('#537d62')],
  ['#runtime-dot', 'background-color', rgb('#b42318')], ['.dot.busy', 'background-color', rgb('#8a5300')],
  ['.elapsed', 'position', 'absolute'], ['.elapsed', 'right', '0px'],
  ['.card .primary', 'background-color', rgb('#6a4b9e')], ['.card .primary', 'color', 'rgb(255, 255, 255)'],
  ['.card .primary', 'font-size', '14px'], ['.card .primary', 'font-weight', '650'], ['.card .primary', 'cursor', 'default'],
  ['.card .primary .label', 'text-overflow', 'ellipsis'],
  ['.card .primary:disabled', 'background-color', rgb('#ebe8dd')], ['.card .primary:disabled', 'color', rgb('#3d5359')],
  ['.card .primary:disabled', 'cursor', 'not-allowed'], ['.stop', 'border-top-color', rgb('#b5b0a3')],
  ['.tag', 'font-size', '11px'], ['.tag', 'font-weight', '700'], ['.tag', 'text-overflow', 'ellipsis'],
  ['.tag', 'color', rgb('#3d5359')], ['.tag.origin', 'color', rgb('#8a5300')],
  ['.link', 'font-size', '12px'], ['.link', 'font-weight', '600'], ['.link', 'text-decoration-line', 'underline'],
  ['.link', 'text-underline-offset', '3px'], ['.link', 'color', rgb('#3d5359')],
  ['#update', 'border-top-color', rgb('#6a4b9e')], ['#update-text', 'color', rgb('#b42318')],
  ['#update-button', 'min-width', '170px'], ['#recipe-text', 'min-height', '76px'], ['#recipe-text', 'resize', 'vertical'],
  ['.footer', 'font-size', '11px'], ['.footer', 'text-transform', 'uppercase'], ['.brand-name', 'font-size', '19px'],
  ['.brand-version', 'font-size', '11px'], ['.topbar', 'min-height', '64px'], ['.side', 'width', '228px'],
];

// Every token of the scheme's column, the scheme the root declares, the page's own colours,
// and the given elements' colours.
async function expectScheme(page, scheme, colours) {
  const column = scheme === 'light' ? 1 : 2;
  for (const token of tokens) {
    assert.equal(await page.run('return getComputedStyle(document.documentElement).getPropertyValue(arguments[0]).trim()',
      `--${token[0]}`), token[column], token[0]);
  }
  const pageColours = [['html', 'color-scheme', scheme], ['body', 'background-color', rgb(tokens[0][column])],
    ['body', 'color', rgb(tokens[4][column])]];
  for (const [selector, property, value] of [...pageColours, ...colours]) {
    assert.equal(await page.style(selector, property), value, `${selector} ${property}`);
  }
}

describe('the page in the light scheme', () => {
  let page;
  before(async () => { page = await openPage(); });
  after(async () => { await page.close(); });
  beforeEach(async () => { await page.load(); });

  it('has its title, its fixed texts in document order and its fixed attributes', async () => {
    assert.equal(await page.run('return document.title'), 'Velmo');
    assert.equal(await page.run('return document.characterSet'), 'UTF-8');
    for (const [selector, text] of fixedTexts) assert.equal((await page.text(selector)).trim(), text, selector);
    const outOfOrder = await page.run(`
      const nodes = arguments[0].map(s => document.querySelector(s));
      return arguments[0].filter((s, i) => i > 0 &&
        !(nodes[i - 1].compareDocumentPosition(nodes[i]) & Node.DOCUMENT_POSITION_FOLLOWING));`,
    fixedTexts.map(([selector]) => selector));
    assert.deepEqual(outOfOrder, []);
    for (const [selector, name, value] of fixedAttributes) {
      assert.equal(await page.run('return document.querySelector(arguments[0]).getAttribute(arguments[1])', selector, name),
        value, `${selector} ${name}`);
    }
    assert.deepEqual(await page.run('return arguments[0].filter(s => !document.querySelector(s).hidden)', hiddenAtFirst), []);
  });

  it('says "ready" once it is there, and nothing else', async () => {
    assert.deepEqual(await page.sent(), ['ready']);
  });

  it('keeps window.ipc as the window defined it', async () => {
    const [same, frozen, redefined] = await page.run(`
      const before = window.ipc;
      try { window.ipc = { postMessage() {} }; } catch (e) {}
      try { window.ipc.postMessage = () => {}; } catch (e) {}
      try { delete window.ipc; } catch (e) {}
      let redefined = true;
      try { Object.defineProperty(window, 'ipc', { value: {} }); } catch (e) { redefined = false; }
      return [window.ipc === before, Object.isFrozen(window.ipc), redefined];`);
    assert.deepEqual([same, frozen, redefined], [true, true, false]);
    await page.click('[data-send="refresh"]');
    assert.deepEqual(await page.sent(), ['ready', 'refresh']);
  });

  it('uses the light tokens', async () => {
    await expectScheme(page, 'light', [['.mark-square', 'fill', rgb('#0f2a33')], ['.mark-strokes', 'stroke', rgb('#fbfaf5')],
      ['.mark-dot', 'fill', rgb('#b39ce0')], ['#update-button', 'background-color', rgb('#6a4b9e')],
      ['html', 'font-synthesis', 'none']]);
  });

  it('keeps a busy card\'s state line level with its neighbour\'s, and a switched-off Stop looks off', async () => {
    await page.call('render', renderDocument({ apps: [busy(app('mine', 'stopped'), 'stopping ...'),
      app('n8n', 'running')] }));
    const [busyCard, neighbour] = await page.run(`return ['mine', 'n8n'].map(id => {
      const card = document.querySelector('.card[data-id="' + id + '"]');
      const stop = card.querySelector('.stop');
      return [card.getBoundingClientRect().top, card.querySelector('.state').getBoundingClientRect().top,
        stop.disabled, Number(getComputedStyle(stop).opacity)];
    });`);
    assert.equal(busyCard[0], neighbour[0], 'the two cards share a row');
    assert.equal(busyCard[1], neighbour[1], 'a card without links keeps its state line level');
    assert.deepEqual([busyCard[2], neighbour[2]], [true, false]);
    assert.ok(busyCard[3] <= 0.6 && neighbour[3] === 1, `opacity ${busyCard[3]} switched off, ${neighbour[3]} on`);
  });

  it('loads every font face from the page itself', async () => {
    const faces = await page.runAsync(`const done = arguments[arguments.length - 1];
      Promise.all([...document.fonts].map(f => f.load())).then(
        () => done([...document.fonts].map(f => [f.family.replace(/"/g, ''), f.weight, f.status])),
        error => done(String(error)));`);
    const byFamily = (a, b) => a[0].localeCompare(b[0]);
    assert.deepEqual(faces.sort(byFamily), [['Geist', '100 900', 'loaded'], ['Geist Mono', '100 900', 'loaded'],
      ['Source Serif 4', '600', 'loaded']]);
    assert.match(await page.style('body', 'font-family'), /^Geist,/);
    assert.match(await page.style('#heading', 'font-family'), /^"Source Serif 4", Georgia/);
    assert.match(await page.style('#recipe-text', 'font-family'), /^"Geist Mono", Consolas/);
  });

  // Faces the style sheet loads are ready only once some text needs them, after the first
  // layout; the mono face, which nothing shows at first, would still be unloaded here.
  it('has every font face ready before anything asked for it, and no face twice', async () => {
    const [statuses, rules] = await page.run(`return [[...document.fonts].map(f => f.status),
      [...document.styleSheets].flatMap(s => [...s.cssRules]).filter(r => r instanceof CSSFontFaceRule).length]`);
    assert.deepEqual([statuses, rules], [['loaded', 'loaded', 'loaded'], 0]);
  });

  it('asks nothing of a server, whatever it is made to load', async () => {
    let requests = 0;
    const server = http.createServer((request, response) => { requests++; response.end('x'); });
    await new Promise(resolve => server.listen(0, '127.0.0.1', resolve));
    const address = `http://127.0.0.1:${server.address().port}`;
    try {
      await page.runAsync(`const [base, done] = arguments;
        const image = document.createElement('img'); image.src = base + '/image.png'; document.body.append(image);
        const sheet = document.createElement('link'); sheet.rel = 'stylesheet'; sheet.href = base + '/style.css';
        document.head.append(sheet);
        const script = document.createElement('script'); script.src = base + '/script.js'; document.body.append(script);
        document.body.style.backgroundImage = 'url(' + base + '/background.png)';
        fetch(base + '/data').catch(() => {});
        setTimeout(done, 700);`, address);
    } finally {
      server.close();
    }
    assert.equal(requests, 0);
  });

  it('has its one-column form at 760 pixels and below, with every button in reach', async () => {
    await page.call('render', renderDocument({ apps: [app('n8n', 'running'), app('gitea', 'stopped'), app('open-webui'),
      app('ollama')], setup: true, update: { version: '0.3.0', busy: false, problem: null } }));
    await page.click('#view-store');
    await page.click('#advanced-toggle');
    try {
      const wide = await page.run(`return [getComputedStyle(document.querySelector('.shell')).gridTemplateColumns,
        getComputedStyle(document.querySelector('.side')).position,
        getComputedStyle(document.querySelector('#version')).display]`);
      assert.match(wide[0], /^228px \d+(\.\d+)?px$/);
      assert.equal(wide[1], 'sticky');
      assert.notEqual(wide[2], 'none', 'the version shows');
      for (const [width, height] of [[760, 600], [560, 480]]) {
        await page.setViewport(width, height);
        const [columns, gap, position, sideColumns, version] = await page.run(`
          const shell = getComputedStyle(document.querySelector('.shell'));
          const side = getComputedStyle(document.querySelector('.side'));
          return [shell.gridTemplateColumns, shell.columnGap, side.position, side.gridTemplateColumns,
            getComputedStyle(document.querySelector('#version')).display];`);
        assert.match(columns, /^\d+(\.\d+)?px$/, `${width}: one column`);
        assert.deepEqual([gap, position, version], ['0px', 'static', 'none'], `${width}`);
        assert.match(sideColumns, /^\S+ \S+$/, `${width}: the side's parts in two columns`);
        const outOfReach = await page.run(`
          return [...document.querySelectorAll('button, input, textarea')]
            .filter(e => e.getClientRects().length > 0 && !e.closest('dialog'))
            .filter(e => {
              e.scrollIntoView({ block: 'center', inline: 'center' });
              const r = (e.closest('label') || e).getBoundingClientRect();
              const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
              return !(hit && (e.contains(hit) || hit.contains(e) || (e.closest('label') || e).contains(hit)));
            }).map(e => e.id || e.getAttribute('aria-label') || e.textContent.trim());`);
        assert.deepEqual(outOfReach, [], `${width}`);
      }
    } finally {
      await page.setViewport(1120, 760);
    }
  });

  it('draws the cards, dots, buttons, tags, banner and dialogs as they are meant to look', async () => {
    // A clock that stands in an even second holds the busy dot's beat bright.
    await page.run('Date.now = () => 1000000;');
    await page.call('render', renderDocument({ runtimeOk: false, update: { version: '0.3.0', busy: false, problem: 'No.' },
      apps: [app('n8n', 'running'), busy(app('gitea', 'stopped'), 'starting ...'), app('open-webui'),
        app('probe', 'stopped', { from: 'course.example' })] }));
    await page.click('#view-store');
    for (const [selector, property, value] of movingParts) {
      assert.equal(await page.style(selector, property), value, `${selector} ${property}`);
    }
    await page.click('[data-send="refresh"]');
    assert.equal(await page.style('[data-send="refresh"]', 'cursor'), 'default', 'buttons keep the default arrow');

    // Keyboard focus: a 2-pixel outline in the site colour, 2 pixels outside.
    await page.run('document.getElementById("view-installed").focus()');
    await page.keys(tab);
    assert.deepEqual(await page.run(`const s = getComputedStyle(document.activeElement);
      return [document.activeElement.id, s.outlineStyle, s.outlineWidth, s.outlineOffset, s.outlineColor]`),
    ['view-store', 'solid', '2px', '2px', rgb('#6a4b9e')]);

    await page.call('made', { name: 'Probe', file: 'f', items: [{ key: 'TOKEN', value: 'x'.repeat(400) }] });
    assert.equal(await page.style('#passwords', 'background-color', '::backdrop'), 'rgba(16, 20, 17, 0.55)');
    for (const [width, height] of [[1120, 760], [560, 480]]) {
      await page.setViewport(width, height);
      const [dialogWidth, dialogHeight] = await page.run('const r = document.getElementById("passwords")' +
        '.getBoundingClientRect(); return [r.width, r.height]');
      assert.ok(dialogWidth <= Math.min(540, width - 48), `${width}: ${dialogWidth}`);
      assert.ok(dialogHeight <= height - 48, `${height}: ${dialogHeight}`);
    }
    await page.setViewport(1120, 760);
  });

  it('shows the system\'s menu only in text fields', async () => {
    const prevented = await page.run(`
      return arguments[0].map(s => !document.querySelector(s).dispatchEvent(
        new MouseEvent('contextmenu', { bubbles: true, cancelable: true })));`,
    ['body', '#heading', '#shelf-address', '#recipe-text']);
    assert.deepEqual(prevented, [true, true, false, false]);
  });

  it('lets text be selected only where it may be copied', async () => {
    const selectable = await page.run(`return arguments[0].map(s =>
      getComputedStyle(document.querySelector(s)).webkitUserSelect);`,
    ['body', '#heading', '.card-summary, #lead', '#recipe-text', '#preview-shows', '#confirm-shows', '#shelf-error']);
    assert.deepEqual(selectable, ['none', 'none', 'none', 'text', 'text', 'text', 'text']);
  });
});

describe('the page in the dark scheme', () => {
  let page;
  before(async () => { page = await openPage({ dark: true }); });
  after(async () => { await page.close(); });

  it('uses the dark tokens, and the mark\'s dot takes the fill colour', async () => {
    await expectScheme(page, 'dark', [['.mark-square', 'fill', rgb('#f5f4f2')], ['.mark-dot', 'fill', rgb('#6a4b9e')]]);
  });
});
