// Shelves in the page: the bar's sentences, the list, the offers (first shelf wins), the
// requests while a fetch is under way, and the confirmation before a recipe is taken.
'use strict';

const { describe, it, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('./page_host.js');
const { app, renderDocument, shelf, shelfRecipe, shelvesDocument } = require('./fixtures.js');

const tab = '\uE004';
const shift = '\uE008';
const escape = '\uE00C';

const course = 'https://course.example/s/shelf.yaml';
const own = 'https://velmo.example/shelf/shelf.yaml';
const signedCourse = 'https://signed.example/s/shelf.yaml';

describe('shelves', () => {
  let page;
  before(async () => { page = await openPage(); });
  after(async () => { await page.close(); });
  beforeEach(async () => { await page.load(); });

  const bar = () => page.run(`const e = id => document.getElementById(id);
    return e('shelf-bar').hidden ? null : [e('shelf-bar-text').textContent, e('shelf-bar-button').textContent,
      e('shelf-bar-button').getAttribute('aria-disabled')];`);
  const offerCards = () => page.run(`return [...document.querySelectorAll('#apps .card')].slice(4).map(c =>
    [c.dataset.id, c.querySelector('.status').textContent, c.querySelector('.primary').getAttribute('aria-label')]);`);

  it('says what the shelves hold, for one and for many', async () => {
    await page.call('render', renderDocument({ shelves: 0 }));
    assert.equal(await bar(), null, 'no shelf and no result: no bar');
    await page.call('render', renderDocument({ shelves: 1 }));
    assert.deepEqual(await bar(), ['More apps are on the shelf this Velmo knows. It fetches the list only when you ask.',
      'Show more apps', 'false']);
    await page.call('render', renderDocument({ shelves: 3 }));
    assert.equal((await bar())[0], 'More apps are on the 3 shelves this Velmo knows. It fetches the list only when you ask.');

    await page.call('shelves', shelvesDocument([shelf(course, 'Course', [shelfRecipe(course, 'one'),
      shelfRecipe(course, 'here', 'added')])]));
    assert.deepEqual(await bar(), ['From the shelves: 1 app to install, 1 already on your Velmo.', 'Look again', 'false']);
    await page.call('shelves', shelvesDocument([
      shelf(course, 'Course', [shelfRecipe(course, 'one'), shelfRecipe(course, 'two'), shelfRecipe(course, 'here', 'added'),
        shelfRecipe(course, 'other', 'changed'), shelfRecipe(course, 'bad', 'refused')]),
      shelf('https://gone.example/shelf.yaml', null, [], 'It could not be fetched.')]));
    assert.equal((await bar())[0], 'From the shelves: 2 apps to install, 2 already on your Velmo. 2 entries could not be ' +
      'used; see Shelves below.');
    await page.call('shelves', shelvesDocument([shelf(course, 'Course', [shelfRecipe(course, 'bad', 'refused')])]));
    assert.equal((await bar())[0], 'From the shelves: 0 apps to install, 0 already on your Velmo. 1 entry could not be ' +
      'used; see Shelves below.');
    await page.click('#view-installed');
    assert.equal(await bar(), null, 'the bar is the store\'s');
  });

  it('asks for one shelf operation at a time', async () => {
    await page.call('render', renderDocument({ shelves: 2 }));
    await page.click('#shelf-bar-button');
    assert.deepEqual(await bar(), ['Fetching the shelves ...', 'Fetching ...', 'true']);
    await page.click('#shelf-bar-button');
    await page.type('#shelf-address', 'https://other.example/shelf.yaml');
    await page.click('#shelf-add');
    assert.deepEqual(await page.sent(), ['ready', 'shelves'], 'nothing more while fetching');

    await page.call('shelves', shelvesDocument([shelf(own, 'Velmo\'s shelf', [])], 'It could not be added.'));
    assert.equal(await page.text('#shelf-error'), 'It could not be added.');
    assert.equal(await page.run('return document.getElementById("shelf-address").value'), 'https://other.example/shelf.yaml');
    await page.run('document.getElementById("shelf-address").value = "   "');
    await page.click('#shelf-add');
    assert.equal(await page.text('#shelf-error'), 'Type or paste a shelf\'s address first.');
    await page.run('document.getElementById("shelf-address").value = "  https://other.example/shelf.yaml "');
    await page.click('#shelf-add');
    assert.equal(await page.text('#shelf-error'), '');
    await page.call('shelves', shelvesDocument([shelf(own, 'Velmo\'s shelf', [])]));
    assert.equal(await page.run('return document.getElementById("shelf-address").value'), '');
    await page.click('#shelf-list .link');
    assert.deepEqual((await page.sent()).slice(2), ['shelf-add:https://other.example/shelf.yaml', `shelf-forget:${own}`]);
  });

  it('lists each shelf with its problem or its apps, and the recipes that need a word', async () => {
    await page.call('render', renderDocument());
    await page.call('shelves', shelvesDocument([
      shelf(course, 'Course', [shelfRecipe(course, 'one'), shelfRecipe(course, 'other', 'changed'),
        shelfRecipe(course, 'bad', 'refused'), shelfRecipe(course, 'here', 'added')]),
      shelf(own, 'Velmo\'s shelf', [shelfRecipe(own, 'probe')]),
      shelf('https://gone.example/shelf.yaml', null, [], 'It could not be fetched.'),
      shelf(signedCourse, 'Signed course', [shelfRecipe(signedCourse, 'two')], null,
        { key: '290C4FA4AE0A21EE', list: 5, expires: '2099-01-01T00:00:00Z' }),
      shelf('https://replayed.example/shelf.yaml', null, [], 'This is an older list than one this Velmo was given before.')]));
    const blocks = await page.run(`return [...document.querySelectorAll('#shelf-list .shelf')].map(b =>
      [...b.querySelectorAll('strong, .shelf-address, button, p, .shelf-row span')].map(e => e.textContent));`);
    assert.deepEqual(blocks, [
      ['Course', course, 'Take this shelf out', 'Not signed: whoever gave you its address keeps it.',
        '4 apps. The ones not on your Velmo yet are among the cards above.',
        'App other', 'Take the shelf\'s recipe', 'The shelf has another recipe for it than your Velmo.',
        'bad.yaml', 'Not usable here: It is not a recipe.'],
      ['Velmo\'s shelf', own, 'Take this shelf out', '1 app. The ones not on your Velmo yet are among the cards above.'],
      ['A shelf that could not be read', 'https://gone.example/shelf.yaml', 'Take this shelf out',
        'It could not be fetched.'],
      ['Signed course', signedCourse, 'Take this shelf out',
        'Signed by its keeper\'s key 290C4FA4AE0A21EE (list 5, good until 2099-01-01T00:00:00Z).',
        '1 app. The ones not on your Velmo yet are among the cards above.'],
      ['A shelf that could not be read', 'https://replayed.example/shelf.yaml', 'Take this shelf out',
        'This is an older list than one this Velmo was given before.']]);
    assert.equal(await page.run('return document.querySelector("#shelf-list .link").title'),
      'The apps you installed from it stay.');
  });

  it('offers each new recipe once, from the first shelf that has it', async () => {
    await page.call('render', renderDocument());
    await page.call('shelves', shelvesDocument([
      shelf(course, 'Course', [shelfRecipe(course, 'n8n'), shelfRecipe(course, 'probe'), shelfRecipe(course, 'kept', 'added')]),
      shelf(own, 'Velmo\'s shelf', [shelfRecipe(own, 'probe'), shelfRecipe(own, 'second')])]));
    assert.deepEqual(await offerCards(), [['probe', 'on the shelf Course', 'Install, App probe'],
      ['second', 'on the shelf Velmo\'s shelf', 'Install, App second']]);
    const tags = await page.run(`return [...document.querySelectorAll('#apps .card')].slice(4).map(c =>
      [c.dataset.accent, ...[...c.querySelectorAll('.tag')].map(t => t.className + ' ' + t.textContent)]);`);
    assert.deepEqual(tags, [['blue', 'tag origin From course.example'], ['coral', 'tag Velmo shelf']]);
    assert.equal(await page.run('return document.getElementById("summary").innerText.replace(/\\s+/g, " ").trim()'),
      '6 apps 0 installed');
    await page.click('#view-installed');
    await page.click('#view-store');
    assert.equal((await offerCards()).length, 2, 'offers come back with the store view');
  });

  it('asks before it installs an offer, and sends the answer once', async () => {
    await page.call('render', renderDocument());
    await page.call('shelves', shelvesDocument([shelf(course, 'Course', [shelfRecipe(course, 'probe')])]));
    await page.click('#apps .card[data-id=probe] .primary');
    const dialog = () => page.run(`const e = id => document.getElementById(id);
      return [e('confirm').open, e('confirm-title').textContent, e('confirm-from').textContent,
        e('confirm-from').classList.contains('warning-frame'), e('confirm-does').textContent, e('confirm-runs').open,
        e('confirm-shows').textContent, e('confirm-yes').textContent];`);
    assert.deepEqual(await dialog(), [true, 'Install App probe?', 'From the shelf “Course” at course.example. The Velmo ' +
      'team did not review it. Install it only if you trust who gave you the address: it runs a program on this computer.',
    true, 'The Velmo downloads the app, starts it and opens it in your browser. The first start can take a few minutes.',
    false, 'App probe (Test)\n  The app probe.\n  Image:    registry.example/probe:1.0', 'Install and open']);
    assert.equal(await page.focused(), 'confirm-yes');
    // Focus goes round inside the dialog.
    await page.keys(tab);
    assert.equal(await page.focused(), 'confirm-no');
    await page.keys(tab);
    assert.equal(await page.focused(), 'What it runs');
    await page.keys([shift, tab]);
    assert.equal(await page.focused(), 'confirm-no');
    await page.keys(escape);
    assert.equal((await dialog())[0], false);
    await page.click('#apps .card[data-id=probe] .primary');
    await page.click('#confirm-no');
    await page.click('#apps .card[data-id=probe] .primary');
    await page.click('#confirm-yes');
    assert.equal((await dialog())[0], false);
    assert.deepEqual(await page.sent(), ['ready', 'shelf-install:https://course.example/s/probe.yaml']);
    // The keyboard's place comes back to the card after the dialog.
    await page.call('render', renderDocument({ note: 'Redrawn.' }));
    assert.equal(await page.focused(), 'Install, App probe');
  });

  it('asks before it takes a shelf\'s other recipe for an added app', async () => {
    await page.call('render', renderDocument());
    await page.call('shelves', shelvesDocument([shelf(own, 'Velmo\'s shelf', [shelfRecipe(own, 'probe', 'changed')])]));
    await page.click('#shelf-list .shelf-row button');
    assert.deepEqual(await page.run(`const e = id => document.getElementById(id);
      return [e('confirm-title').textContent, e('confirm-from').textContent, e('confirm-from').className,
        e('confirm-does').textContent, e('confirm-yes').textContent];`),
    ['Take the shelf\'s recipe for App probe?', 'It comes from the Velmo\'s own shelf. The Velmo team tries every recipe ' +
      'before it is put there.', '', 'It takes the place of the recipe on your Velmo. The next start makes the app\'s ' +
      'container anew; its data stays.', 'Take it']);
    await page.click('#confirm-yes');
    assert.deepEqual(await page.sent(), ['ready', 'shelf-take:https://velmo.example/shelf/probe.yaml']);
  });

  it('does not offer what the program already lists', async () => {
    await page.call('render', renderDocument({ apps: [app('n8n', 'running'), app('probe', 'not installed')] }));
    await page.call('shelves', shelvesDocument([shelf(course, 'Course', [shelfRecipe(course, 'probe'),
      shelfRecipe(course, 'n8n')])]));
    await page.click('#view-store');
    assert.equal(await page.run('return document.querySelectorAll("#apps .card").length'), 2);
  });
});
