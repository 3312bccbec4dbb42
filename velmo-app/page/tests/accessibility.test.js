// The accessibility checker (axe-core, pinned in package-lock.json) run inside the page, in
// every view and dialog, by day and by night.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { openPage } = require('./page_host.js');
const { app, busy, previous, renderDocument, shelf, shelfRecipe, shelvesDocument, previewOutcome } = require('./fixtures.js');

const checker = fs.readFileSync(path.join(__dirname, '../../../node_modules/axe-core/axe.min.js'), 'utf8');
const course = 'https://course.example/s/shelf.yaml';

async function violations(page) {
  return page.runAsync(`const done = arguments[arguments.length - 1];
    axe.run(document, { resultTypes: ['violations'] }).then(
      result => done(result.violations.map(v => ({ rule: v.id, impact: v.impact,
        nodes: v.nodes.map(n => n.target.join(' ') + ': ' + n.failureSummary) }))),
      error => done([{ rule: 'the checker failed', nodes: [String(error)] }]));`);
}

// The page with everything it can show: apps in every state, an update, shelves with offers,
// changed and refused recipes, the Advanced group open.
async function fullPage(page) {
  await page.load();
  await page.run(checker);
  await page.call('render', renderDocument({ note: 'Podman is missing. Press "Set up Podman".', runtimeOk: false,
    setup: true, shelves: 2, update: { version: '0.3.0', busy: false, problem: 'It failed.' },
    apps: [app('n8n', 'kept'), busy(app('gitea', 'stopped'), 'starting ...'), app('open-webui', 'stopped', {
      previous: previous({ kept: false, version: '', dataCopied: false, disk: '', failed: 'It ended at once.',
        canGoBack: false, canLetGo: false }) }),
      app('ollama'), app('probe', 'stopped', { from: 'course.example', helpers: 2, passwords: true }),
      app('mine', 'not installed', { canForget: true })] }));
  await page.call('shelves', shelvesDocument([
    shelf(course, 'Course', [shelfRecipe(course, 'offer'), shelfRecipe(course, 'other', 'changed'),
      shelfRecipe(course, 'bad', 'refused')]),
    shelf('https://gone.example/shelf.yaml', null, [], 'It could not be fetched.')]));
  await page.click('#advanced-toggle');
  await page.click('#desktop');
}

for (const dark of [false, true]) {
  describe(`the accessibility checker, ${dark ? 'dark' : 'light'} scheme`, () => {
    let page;
    before(async () => { page = await openPage({ dark }); });
    after(async () => { await page.close(); });

    it('finds nothing in the installed view', async () => {
      await fullPage(page);
      await page.click('#view-installed');
      assert.deepEqual(await violations(page), []);
    });

    it('finds nothing in the store view, with a preview and an error', async () => {
      await fullPage(page);
      await page.click('#view-store');
      await page.type('#recipe-text', 'name: probe');
      await page.click('#check');
      await page.call('outcome', previewOutcome({ replaces: true }));
      await page.type('#shelf-address', ' ');
      await page.run('document.getElementById("shelf-address").value = ""');
      await page.click('#shelf-add');
      assert.deepEqual(await violations(page), []);
    });

    it('finds nothing in the confirmation, and nothing in the passwords dialog', async () => {
      await fullPage(page);
      await page.click('#view-store');
      await page.click('#apps .card[data-id=offer] .primary');
      await page.run('document.getElementById("confirm-runs").open = true');
      assert.deepEqual(await violations(page), []);
      await page.click('#confirm-no');
      await page.call('made', { name: 'Probe', file: '/home/u/.vantro/apps/probe/.env',
        items: [{ key: 'TOKEN', value: 'secret' }, { key: 'ADMIN_PASSWORD', value: 'other' }] });
      assert.deepEqual(await violations(page), []);
    });
  });
}
