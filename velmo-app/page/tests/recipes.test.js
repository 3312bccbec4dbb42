// A recipe checked and added from the page, from a file or pasted, with both size checks;
// and the passwords dialog.
'use strict';

const { describe, it, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, writeTestFile } = require('./page_host.js');
const { app, renderDocument, previewOutcome } = require('./fixtures.js');

const tab = '\uE004';
const shift = '\uE008';

const largest = 64 * 1024;

describe('recipes and passwords', () => {
  let page;
  before(async () => { page = await openPage(); });
  after(async () => { await page.close(); });
  beforeEach(async () => {
    await page.load();
    await page.call('render', renderDocument());
  });

  const recipe = () => page.run(`const e = id => document.getElementById(id);
    return { text: e('recipe-text').value, error: e('recipe-error').textContent, done: e('recipe-done').textContent,
      preview: !e('preview').hidden };`);
  // Puts a text into the box as a paste does.
  const paste = text => page.run(`const box = document.getElementById('recipe-text');
    box.value = arguments[0]; box.dispatchEvent(new Event('input', { bubbles: true }));`, text);

  it('checks the text: none, too long, and just long enough', async () => {
    await page.click('#check');
    assert.deepEqual(await recipe(), { text: '', error: 'Choose a file or paste a recipe first.', done: '', preview: false });
    await paste(' \n\t ');
    await page.click('#check');
    assert.equal((await recipe()).error, 'Choose a file or paste a recipe first.');
    await paste('x'.repeat(largest + 1));
    await page.click('#check');
    assert.equal((await recipe()).error, 'This is too large to be a recipe.');
    assert.deepEqual(await page.sent(), ['ready']);
    await paste('é'.repeat(largest));  // measured in the page's own units, not in bytes
    await page.click('#check');
    assert.equal((await recipe()).error, '');
    const sent = await page.sent();
    assert.equal(sent.length, 2);
    assert.equal(sent[1], 'preview:' + 'é'.repeat(largest));
  });

  it('adds exactly the text it previewed, and nothing once the text was edited', async () => {
    await page.type('#recipe-text', 'name: probe');
    await page.click('#check');
    await page.call('outcome', previewOutcome({ replaces: true }));
    assert.deepEqual(await page.run(`const e = id => document.getElementById(id);
      return [e('preview').hidden, e('preview-shows').textContent, e('preview-warning').textContent,
        e('preview-replaces').hidden];`),
    [false, 'Probe (Test)\n  A test app.', 'It runs a program from the image named above: add it only if you trust who ' +
      'gave it to you.', false]);
    await page.type('#recipe-text', '!');
    assert.equal((await recipe()).preview, false, 'editing closes the preview');
    await page.call('outcome', previewOutcome());
    assert.equal((await recipe()).preview, false, 'a late preview of the old text stays closed');
    await page.run('document.getElementById("add-button").click()');

    await page.click('#check');
    await page.call('outcome', previewOutcome());
    assert.equal(await page.run('return document.getElementById("preview-replaces").hidden'), true);
    await page.click('#add-button');
    assert.deepEqual((await page.sent()).slice(1), ['preview:name: probe', 'preview:name: probe!', 'add:name: probe!']);
    await page.call('outcome', { kind: 'add', ok: true, name: 'Probe', shows: 'x', warning: 'w', replaces: false });
    assert.deepEqual(await recipe(), { text: '', error: '', done: 'Probe is in the list now.', preview: false });
    await page.type('#recipe-text', 'a');
    assert.equal((await recipe()).done, '', 'typing clears the done text');
  });

  // After an add the program reads the list anew: the new card, in a row of its own, would
  // push the line down under the footer. A user who scrolled away from it stays where he is.
  it('keeps "... is in the list now." in sight above the footer as the new card lengthens the list', async () => {
    const inSight = () => page.run(`const line = document.getElementById('recipe-done').getBoundingClientRect();
      const shell = document.querySelector('.shell').getBoundingClientRect();
      const footer = document.querySelector('.footer').getBoundingClientRect();
      return line.height > 0 && line.top >= shell.top && line.bottom <= footer.top;`);
    const shown = renderDocument();
    try {
      for (const [width, height] of [[1120, 760], [560, 480]]) {
        const size = `${width}x${height}`;
        await page.setViewport(width, height);
        await page.load();
        await page.call('render', shown);
        await page.type('#recipe-text', 'name: probe');
        await page.click('#check');
        await page.call('outcome', previewOutcome());
        await page.click('#add-button');
        await page.call('outcome', { kind: 'add', ok: true, name: 'Probe', shows: 'x', warning: 'w', replaces: false });
        assert.equal(await inSight(), true, `${size}: at the add`);
        await page.call('render', { ...shown, apps: [...shown.apps, app('probe')] });
        assert.equal(await inSight(), true, `${size}: once the list was read anew`);
        await page.run('document.querySelector(".shell").scrollTop = 0');
        await page.call('render', { ...shown, apps: [...shown.apps, app('probe'), app('other'), app('third')] });
        assert.equal(await page.run('return document.querySelector(".shell").scrollTop'), 0, `${size}: scrolled away`);
      }
    } finally {
      await page.setViewport(1120, 760);
    }
  });

  it('shows a refusal and closes the preview; Cancel closes it too', async () => {
    await page.type('#recipe-text', 'bad');
    await page.click('#check');
    await page.call('outcome', { kind: 'preview', ok: false, error: 'Line 1: this is not a mapping.' });
    assert.deepEqual(await recipe(), { text: 'bad', error: 'Line 1: this is not a mapping.', done: '', preview: false });
    await page.click('#check');
    await page.call('outcome', previewOutcome());
    await page.click('#add-button');
    await page.call('outcome', { kind: 'add', ok: false, error: 'It could not be kept.' });
    assert.deepEqual(await recipe(), { text: 'bad', error: 'It could not be kept.', done: '', preview: false });
    await page.click('#check');
    await page.call('outcome', previewOutcome());
    await page.click('#preview-cancel');
    assert.equal((await recipe()).preview, false);
    await page.run('document.getElementById("add-button").click()');
    assert.deepEqual((await page.sent()).slice(1), ['preview:bad', 'preview:bad', 'add:bad', 'preview:bad']);
  });

  it('reads a chosen file, and refuses a larger one before reading it', async () => {
    await page.run(`window.reads = 0; const text = File.prototype.text;
      File.prototype.text = function () { window.reads++; return text.call(this); };`);
    const large = writeTestFile('large.yaml', 'x'.repeat(largest + 1));
    const fits = writeTestFile('fits.yaml', 'name: fits\n' + 'x'.repeat(largest - 11));
    await page.type('#recipe-text', 'typed');
    await page.session.type('#recipe-file', large);
    await new Promise(resolve => setTimeout(resolve, 200));
    assert.deepEqual(await recipe(), { text: 'typed', error: 'This is too large to be a recipe.', done: '', preview: false });
    assert.deepEqual(await page.run('return [window.reads, document.getElementById("recipe-file").value]'), [0, '']);
    await page.session.type('#recipe-file', fits);
    await new Promise(resolve => setTimeout(resolve, 300));
    const sent = await page.sent();
    assert.equal(sent.length, 2);
    assert.equal(sent[1].length, 'preview:'.length + largest);
    assert.ok(sent[1].startsWith('preview:name: fits\n'));
    assert.deepEqual(await page.run('return [window.reads, document.getElementById("recipe-file").value]'), [1, '']);
  });

  it('shows the passwords in a dialog that keeps the focus, each selected whole on focus', async () => {
    await page.call('made', { name: 'Probe', file: '/home/u/.vantro/apps/probe/.env',
      items: [{ key: 'TOKEN', value: 'q"<b' }, { key: 'OTHER', value: 'x2' }] });
    assert.deepEqual(await page.run(`const e = id => document.getElementById(id);
      return [e('passwords').open, e('passwords-title').textContent, e('passwords-text').textContent,
        [...document.querySelectorAll('#passwords-items .secret')].map(s =>
          [s.querySelector('label').textContent, s.querySelector('input').value, s.querySelector('input').readOnly,
           s.querySelector('input').getAttribute('spellcheck'), s.querySelector('input').labels[0] === s.querySelector('label')])];`),
    [true, 'Passwords of Probe', 'The Velmo made these when it first started the app. The app\'s description says which ' +
      'one you sign in with. They are kept in /home/u/.vantro/apps/probe/.env on this computer and nowhere else.',
    [['TOKEN', 'q"<b', true, 'false', true], ['OTHER', 'x2', true, 'false', true]]]);
    assert.equal(await page.focused(), 'passwords-close');
    const selection = () => page.run('const f = document.activeElement; ' +
      'return [f.id, f.selectionStart, f.selectionEnd, f.value.length]');
    await page.keys(tab);
    assert.deepEqual(await selection(), ['secret-0', 0, 4, 4]);
    await page.keys(tab);
    assert.deepEqual(await selection(), ['secret-1', 0, 2, 2]);
    await page.keys([shift, tab], [shift, tab]);
    assert.equal(await page.focused(), 'passwords-close');
    await page.click('#secret-1');
    assert.deepEqual(await selection(), ['secret-1', 0, 2, 2]);
    await page.click('#passwords-close');
    assert.equal(await page.run('return document.getElementById("passwords").open'), false);

    await page.call('made', { name: 'Probe', file: 'f', items: [] });
    assert.equal(await page.text('#passwords-text'),
      'Nothing yet. The Velmo makes them when the app starts for the first time.');
    assert.equal(await page.run('return document.querySelectorAll("#passwords-items .secret").length'), 0);
  });
});
