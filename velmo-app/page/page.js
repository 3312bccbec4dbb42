'use strict';
// The page's script. The program hands it four documents, through render, shelves, made and
// outcome; the page answers with short texts through window.ipc.postMessage. Everything about
// the apps comes from the program: the page keeps only what the user is doing.
(() => {
  // The build puts the maker's host here: the same setting the program's own shelf lies on.
  const makerHost = '@VELMO_SITE_HOST@';

  const largestRecipe = 64 * 1024;
  const accents = ['coral', 'gold', 'green', 'violet', 'blue'];
  const views = {
    installed: { title: 'Installed Apps', lead: 'The local tools already prepared on this computer.' },
    store: {
      title: 'App Store',
      lead: 'Tools the Velmo can install and run on this computer, each with a fixed version. ' +
        'A card says where an app comes from.',
    },
  };
  const desktopOffers = {
    open: { button: 'Open Podman Desktop' },
    install: {
      button: 'Get Podman Desktop',
      // The program's own words for what it does next (the built-in page's test holds them to it).
      question: 'Install Podman Desktop? It is a download of about 150 MB. Flatpak installs it from Flathub in a window you can watch. This accepts the terms of Flathub and of Podman Desktop for you.',
      yes: 'Install it',
    },
  };
  const linkButtons = [
    { shown: a => a.reviewed, label: 'First steps', word: 'first',
      tip: 'Opens the website\'s page with a first task for this app, in your browser.' },
    { shown: a => a.lesson !== '', label: 'Lesson', word: 'lesson',
      tip: 'Opens the curriculum\'s lesson for this app, in your browser.' },
    { shown: a => a.canModel, label: 'Get the recommended model', word: 'model',
      tip: 'Fetches the language model llama3.2:3b into Ollama, about 2 GB. Starts Ollama first if it is not running.' },
    { shown: a => a.passwords, label: 'Passwords', word: 'passwords',
      tip: 'Shows the passwords the Velmo made for this app when it first started.' },
    { shown: a => a.canBackup, label: 'Back up', word: 'backup',
      tip: 'Copies the app\'s data and passwords into the folder “Velmo backups” in your user folder. ' +
        'A running app is stopped for the copy and started again.' },
    { shown: a => a.previous !== null && a.previous.canGoBack, label: 'Go back to the previous version',
      word: 'rollback',
      tip: 'Puts back the version from before the last update: its containers and settings, and its data ' +
        'where it was copied. The data the new version wrote is replaced.' },
    { shown: a => a.previous !== null && a.previous.canLetGo, label: 'Let the previous version go',
      word: 'rollback-forget',
      tip: 'Deletes the version kept from the last update and its copy of the data, to free the disk it takes. ' +
        'There is no way back afterwards.' },
    { shown: a => a.canRemove, label: 'Remove', word: 'remove', tip: 'Removes the container. Data and settings stay.' },
    { shown: a => a.canForget, label: 'Take out of the list', word: 'forget',
      tip: 'Takes this added app out of the list. Its data is not touched.' },
  ];

  let facts = null;
  let view = null;
  const since = new Map();
  let held = null;
  let shelfFacts = null;
  let fetching = false;
  let previewed = null;
  let asked = null;
  let advancedOpen = false;
  let asking = false;
  let offers = [];  // the offer cards of the last draw, each {recipe, shelf}

  const $ = id => document.getElementById(id);
  const send = text => window.ipc.postMessage(text);
  const counted = (n, one, many) => `${n} ${n === 1 ? one : many}`;

  function el(tag, attributes = {}, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attributes)) {
      if (value === undefined || value === null || value === false) continue;
      if (key === 'text') node.textContent = value;
      else if (key === 'class') node.className = value;
      else node.setAttribute(key, value === true ? '' : value);
    }
    node.append(...children);
    return node;
  }

  // "→" (right) and "↗" (out) are in none of the page's fonts; drawn, they look the same on
  // every computer.
  const arrowPaths = { right: 'M2.5 8h10.5M9 4l4 4-4 4', out: 'M4.5 11.5l7-7M6 4.5h5.5V10' };
  function arrow(kind) {
    const space = 'http://www.w3.org/2000/svg';
    const svg = document.createElementNS(space, 'svg');
    svg.setAttribute('viewBox', '0 0 16 16');
    svg.setAttribute('focusable', 'false');
    const path = document.createElementNS(space, 'path');
    path.setAttribute('d', arrowPaths[kind]);
    svg.append(path);
    return el('span', { class: 'arrow', 'aria-hidden': 'true' }, svg);
  }

  // ---- render: the state ----

  // The program renders after each thing it learns; most state reads find what the last one
  // found. Every text set anew has the page laid out and drawn anew, so the same document
  // changes nothing.
  let lastDocument = null;
  function render(state) {
    const text = JSON.stringify(state);
    if (text === lastDocument) return;
    lastDocument = text;
    facts = state;
    $('version').textContent = state.version;
    const dot = state.runtimeOk === true ? ' ok' : state.runtimeOk === false ? ' bad' : '';
    $('runtime-dot').className = 'dot' + dot;
    $('runtime-title').textContent = state.runtimeOk === null ? 'Reading the state ...'
      : state.runtimeOk ? 'Local apps can run' : 'Local apps cannot run yet';
    $('runtime-note').textContent = state.note;
    $('setup').hidden = !state.setup;
    $('terminal').hidden = !state.terminal;
    $('terminal').textContent = `Open a ${state.runtime} terminal`;
    drawUpdate(state.update);
    drawAdvanced();
    draw();
  }

  function drawUpdate(update) {
    $('update').hidden = update === null;
    if (update === null) return;
    $('update-title').textContent = `Version ${update.version} of the Velmo is out.`;
    const text = $('update-text');
    const problem = !update.busy && update.problem !== null;
    text.textContent = update.busy ? 'Fetching it and putting it in place. The window closes and comes back by itself.'
      : problem ? update.problem : 'Updating takes a few seconds. Your apps keep running and their data stays.';
    text.classList.toggle('problem', problem);
    $('update-button').disabled = update.busy;
    $('update-label').textContent = update.busy ? 'Updating ...' : problem ? 'Try again' : 'Update now';
  }

  function drawAdvanced() {
    const offer = facts ? desktopOffers[facts.desktop] : undefined;
    const shown = facts !== null && (facts.terminal || offer !== undefined);
    const toggle = $('advanced-toggle');
    toggle.hidden = !shown;
    toggle.setAttribute('aria-expanded', String(advancedOpen));
    $('advanced-sign').textContent = advancedOpen ? '−' : '+';
    $('advanced').hidden = !(shown && advancedOpen);
    if (offer === undefined || offer.question === undefined) asking = false;
    $('desktop').hidden = offer === undefined;
    $('desktop-note').hidden = offer === undefined;
    if (offer !== undefined) $('desktop').textContent = offer.button;
    $('desktop-question').hidden = !asking;
    if (asking) {
      $('desktop-question-text').textContent = offer.question;
      $('desktop-yes').textContent = offer.yes;
    }
  }

  // ---- the main part ----

  function draw() {
    const shown = view || 'installed';
    for (const button of document.querySelectorAll('.view-button')) {
      if (button.dataset.view === shown) button.setAttribute('aria-current', 'page');
      else button.removeAttribute('aria-current');
    }
    $('heading').textContent = views[shown].title;
    $('lead').textContent = views[shown].lead;
    if (facts === null) return;

    const installed = facts.apps.filter(a => a.installed);
    if (view === null && facts.runtimeOk !== null) {
      view = installed.length === 0 ? 'store' : 'installed';
      draw();
      return;
    }
    const store = shown === 'store';
    const running = facts.apps.filter(a => a.tone === 'ready').length;
    // While the runtime does not answer nothing is known of what is installed or runs: no
    // count says 0 for it.
    const known = facts.runtimeOk !== false;
    const count = n => known ? String(n) : '–';
    $('running-count').textContent = count(running);
    $('installed-count').textContent = count(installed.length);
    offers = store ? findOffers() : [];

    const items = store
      ? [[String(facts.apps.length + offers.length), 'apps'], [count(installed.length), 'installed']]
      : [[count(running), 'running'], [count(installed.filter(a => a.tone !== 'ready').length), 'not running'],
        [count(installed.length), 'installed apps']];
    $('summary').replaceChildren(...items.map(([n, word]) =>
      el('span', { class: 'summary-item' }, el('strong', { text: n }), ' ' + word)));
    $('shelves').hidden = !store;
    $('add').hidden = !store;
    drawShelfBar(store);

    for (const a of facts.apps) {
      if (a.tone !== 'busy') {
        since.delete(a.id);
      } else if (a.busyFor !== null) {
        // The program counts from when the action began, so a window opened later shows the
        // same time; a second's difference is the two clocks, not worth a jump.
        const began = Date.now() - a.busyFor * 1000;
        if (!since.has(a.id) || Math.abs(since.get(a.id) - began) > 1500) since.set(a.id, began);
      } else if (!since.has(a.id)) {
        since.set(a.id, Date.now());
      }
    }
    // A busy app shows in every view: one being installed is not installed yet.
    const cards = store
      ? [...facts.apps.map((a, i) => appCard(a, i)),
        ...offers.map((offer, k) => offerCard(offer, facts.apps.length + k, k))]
      : facts.apps.filter(a => a.installed || a.tone === 'busy').map(a => appCard(a, facts.apps.indexOf(a)));
    drawGrid(cards);
  }

  function findOffers() {
    const taken = new Set(facts.apps.map(a => a.id));
    const found = [];
    for (const shelf of shelfFacts ? shelfFacts.shelves : []) {
      for (const recipe of shelf.recipes) {
        if (recipe.state !== 'new' || taken.has(recipe.id)) continue;
        taken.add(recipe.id);
        found.push({ recipe, shelf });
      }
    }
    return found;
  }

  function drawGrid(cards) {
    const grid = $('apps');
    if (cards.length === 0) {
      const empty = facts.runtimeOk === null ? el('div', { class: 'empty', text: 'Reading the state ...' })
        : facts.runtimeOk === false
          ? el('div', { class: 'empty', text: 'The state of the apps cannot be read now.' })
          : el('div', { class: 'empty' }, 'Nothing is installed yet. Pick an app in the App Store.', el('br'),
          el('button', { type: 'button', class: 'quiet', 'data-view': 'store', text: 'Open the App Store' }));
      cards = [empty];
    }
    // An unchanged grid stays as it is: the keyboard's place and a screen reader's reading
    // are left alone by the state reads that change nothing.
    const next = el('div', {}, ...cards);
    if (next.innerHTML !== grid.innerHTML) keepInSight($('recipe-done'), () => grid.replaceChildren(...next.childNodes));
    restorePlace();
  }

  // Runs the change. A line with a text that was in sight keeps its place on the screen: the
  // card of a recipe just added, read anew after "... is in the list now.", would push that
  // line under the footer otherwise (WebKit keeps no scroll anchor of its own).
  function keepInSight(line, change) {
    const shell = document.querySelector('.shell');
    const before = line.textContent === '' ? null : line.getBoundingClientRect();
    const box = before && shell.getBoundingClientRect();
    const inSight = before !== null && before.height > 0 && before.bottom > box.top && before.top < box.bottom;
    change();
    if (inSight) shell.scrollTop += line.getBoundingClientRect().top - before.top;
  }

  // ---- cards ----

  function glyphOf(name) {
    return name.replace(/[^A-Za-z0-9]/g, '').slice(0, 2).toUpperCase();
  }

  function tag(text, tip, origin) {
    return el('span', { class: origin ? 'tag origin' : 'tag', title: tip, text });
  }

  function cardTop(card, item, accentIndex) {
    card.dataset.accent = accents[accentIndex % accents.length];
    const tags = el('div', { class: 'tags' }, el('span', { class: 'category', text: item.category }));
    if (!item.reviewed) {
      if (item.own) {
        tags.append(tag('Velmo shelf', `Fetched from the Velmo's own shelf at ${makerHost}. ` +
          'The Velmo team tries every recipe before it is put there.', false));
      } else if (item.from) {
        tags.append(tag(`From ${item.from}`, `Fetched from ${item.from}. The Velmo team did not review it.`, true));
      } else {
        tags.append(tag('Not reviewed', 'Added from a file on this computer. Nobody has reviewed it.', true));
      }
    }
    if (item.uses) tags.append(tag(`Uses ${item.uses}`, undefined, false));
    if (item.helpers) {
      tags.append(tag(counted(item.helpers, 'helper', 'helpers'),
        'Containers this app brings along, such as a database. Only the app reaches them.', false));
    }
    const nameId = `card-${item.id}`;
    card.setAttribute('aria-labelledby', nameId);
    card.append(el('div', { class: 'card-top' }, el('span', { class: 'glyph', 'aria-hidden': 'true', text: glyphOf(item.name) }), tags),
      el('h2', { class: 'card-name', id: nameId, text: item.name }),
      el('p', { class: 'card-summary', text: item.summary }));
  }

  function stateLine(dot, status, busyId) {
    const line = el('div', { class: 'state' }, el('span', { class: dot ? `dot ${dot}` : 'dot' }),
      el('span', { class: 'status', text: status }));
    if (busyId !== undefined) line.append(el('span', { class: 'elapsed', 'data-id': busyId, text: elapsedText(busyId) }));
    return line;
  }

  function shortAddress(address) {
    return address.replace(/^https?:\/\//, '').replace(/\/$/, '');
  }

  // What the last update left: the version kept from before it, or why it failed.
  function previousText(previous) {
    if (previous === null) return '';
    if (!previous.kept) {
      return previous.failed === null ? ''
        : `The last update failed: ${previous.failed} The app runs its previous version.`;
    }
    const version = previous.version === '' ? 'The version from before the last update is kept.'
      : `The version from before the last update is kept: ${previous.version}.`;
    const data = previous.dataCopied ? ` Its copy of the data takes ${previous.disk} on disk.`
      : ' Its data was not copied: going back keeps the data as it is now.';
    return version + data;
  }

  function appCard(a, index) {
    const card = el('article', { class: 'card', 'data-id': a.id });
    cardTop(card, a, index);
    const busy = a.tone === 'busy';
    card.append(stateLine(a.tone === 'ready' ? 'ok' : busy ? 'busy' : '', a.status, busy ? a.id : undefined));
    if (a.problem !== null) card.append(el('p', { class: 'card-problem error', text: a.problem }));
    const previous = previousText(a.previous);
    if (previous) card.append(el('p', { class: 'card-previous', text: previous }));

    const opens = a.tone === 'ready' && a.address !== '';
    const text = opens ? `Open ${shortAddress(a.address)}` : a.open;
    const actions = el('div', { class: 'actions' },
      el('button', { type: 'button', class: 'primary', 'data-word': 'open', 'data-send': `open:${a.id}`,
        'aria-label': `${text}, ${a.name}`, disabled: !a.canOpen },
      el('span', { class: 'label', text }), arrow(opens ? 'out' : 'right')));
    if (a.installed) {
      actions.append(el('button', { type: 'button', class: 'stop', 'data-word': 'stop', 'data-send': `stop:${a.id}`,
        'aria-label': `Stop ${a.name}`, disabled: !a.canStop, text: 'Stop' }));
    }
    card.append(actions);

    const links = linkButtons.filter(link => link.shown(a)).map(link =>
      el('button', { type: 'button', class: 'link', 'data-word': link.word, 'data-send': `${link.word}:${a.id}`,
        'aria-label': `${link.label}, ${a.name}`, title: link.tip, text: link.label }));
    card.append(el('div', { class: 'links', hidden: links.length === 0 }, ...links));
    return card;
  }

  function offerCard({ recipe, shelf }, index, k) {
    const card = el('article', { class: 'card', 'data-id': recipe.id });
    cardTop(card, recipe, index);
    card.append(stateLine('', `on the shelf ${shelf.name}`),
      el('div', { class: 'actions' },
        el('button', { type: 'button', class: 'primary', 'data-word': 'open', 'data-offer': String(k),
          'aria-label': `Install, ${recipe.name}` }, el('span', { class: 'label', text: 'Install' }), arrow('right'))),
      el('div', { class: 'links', hidden: true }));
    return card;
  }

  function elapsedText(id) {
    if (!since.has(id)) return '';
    const seconds = Math.floor((Date.now() - since.get(id)) / 1000);
    if (seconds < 5) return '';
    return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
  }

  // The busy cards' times and the beat of their dots move together, once a second, in one
  // change of the page: drawn without a graphics card, each change costs both processes a
  // new picture of its part of the window. The dots are dim in the clock's odd seconds.
  // Nothing changes while nothing is busy, nor while the window is hidden (the first beat
  // after it is shown again sets every time right).
  function beat() {
    setTimeout(beat, 1020 - Date.now() % 1000);
    if (document.hidden) return;
    const grid = $('apps');
    if (grid.querySelector('.dot.busy') === null) return;
    grid.classList.toggle('dim', Math.floor(Date.now() / 1000) % 2 === 1);
    for (const node of grid.querySelectorAll('.elapsed')) {
      const text = elapsedText(node.dataset.id);
      if (node.textContent !== text) node.textContent = text;
    }
  }
  beat();

  // ---- the keyboard's place, kept while cards are made anew ----

  document.addEventListener('focusin', event => {
    if (event.target.closest('dialog')) return;
    const card = event.target.closest('.card');
    held = card && event.target.dataset.word ? { id: card.dataset.id, word: event.target.dataset.word } : null;
  });
  document.addEventListener('pointerdown', event => {
    if (!event.target.closest('.card, dialog')) held = null;
  });

  function restorePlace() {
    const focused = document.activeElement;
    if (held === null || (focused && focused !== document.body && focused !== document.documentElement)) return;
    const card = [...$('apps').querySelectorAll('.card')].find(c => c.dataset.id === held.id);
    if (!card) return;
    const buttons = [...card.querySelectorAll('button')].filter(b => !b.disabled);
    const target = buttons.find(b => b.dataset.word === held.word) || buttons.find(b => b.dataset.word === 'open');
    if (target) target.focus();
  }

  // ---- shelves ----

  function drawShelfBar(store) {
    const bar = $('shelf-bar');
    bar.hidden = !store || (facts.shelves === 0 && shelfFacts === null);
    if (bar.hidden) return;
    const text = $('shelf-bar-text');
    const button = $('shelf-bar-button');
    button.setAttribute('aria-disabled', String(fetching));
    if (fetching) {
      text.textContent = 'Fetching the shelves ...';
      button.textContent = 'Fetching ...';
    } else if (shelfFacts === null) {
      const which = facts.shelves === 1 ? 'the shelf' : `the ${facts.shelves} shelves`;
      text.textContent = `More apps are on ${which} this Velmo knows. It fetches the list only when you ask.`;
      button.textContent = 'Show more apps';
    } else {
      const recipes = shelfFacts.shelves.flatMap(shelf => shelf.recipes);
      const here = recipes.filter(r => r.state === 'added' || r.state === 'changed').length;
      const unusable = recipes.filter(r => r.state === 'refused').length +
        shelfFacts.shelves.filter(shelf => shelf.problem !== null).length;
      let words = `From the shelves: ${counted(offers.length, 'app', 'apps')} to install, ${here} already on your Velmo.`;
      if (unusable !== 0) words += ` ${counted(unusable, 'entry', 'entries')} could not be used; see Shelves below.`;
      text.textContent = words;
      button.textContent = 'Look again';
    }
  }

  function askShelves(message) {
    if (fetching) return;
    $('shelf-error').textContent = '';
    fetching = true;
    draw();
    send(message);
  }

  function addShelf() {
    const address = $('shelf-address').value.trim();
    if (address === '') {
      $('shelf-error').textContent = 'Type or paste a shelf\'s address first.';
      return;
    }
    askShelves(`shelf-add:${address}`);
  }

  function shelves(result) {
    shelfFacts = result;
    fetching = false;
    $('shelf-error').textContent = result.problem || '';
    if (result.problem === null) $('shelf-address').value = '';
    $('shelf-list').replaceChildren(...result.shelves.map(shelfBlock));
    draw();
  }

  function shelfBlock(shelf) {
    const name = shelf.name || 'A shelf that could not be read';
    const block = el('div', { class: 'shelf' }, el('div', { class: 'shelf-head' }, el('strong', { text: name }),
      el('span', { class: 'shelf-address', text: shelf.address }),
      el('button', { type: 'button', class: 'link', 'data-shelf-forget': shelf.address, title: 'The apps you installed from it stay.',
        'aria-label': `Take this shelf out, ${shelf.name || shelf.address}`, text: 'Take this shelf out' })));
    if (shelf.problem !== null) {
      block.append(el('p', { class: 'error', text: shelf.problem }));
    } else {
      if (shelf.signer !== null) {
        block.append(el('p', { class: 'shelf-signer',
          text: `Signed by its keeper's key ${shelf.signer.key} (list ${shelf.signer.list}, good until ${shelf.signer.expires}).` }));
      } else if (!shelf.own) {
        block.append(el('p', { class: 'shelf-signer', text: 'Not signed: whoever gave you its address keeps it.' }));
      }
      block.append(el('p', { class: 'shelf-count',
        text: `${counted(shelf.recipes.length, 'app', 'apps')}. The ones not on your Velmo yet are among the cards above.` }));
    }
    for (const recipe of shelf.recipes) {
      if (recipe.state !== 'changed' && recipe.state !== 'refused') continue;
      const row = el('div', { class: 'shelf-row' }, el('strong', { text: recipe.name || recipe.file }));
      if (recipe.state === 'changed') {
        const take = el('button', { type: 'button', class: 'quiet', text: 'Take the shelf\'s recipe' });
        take.addEventListener('click', () => openConfirmation(recipe, shelf, true));
        row.append(take, el('span', { text: 'The shelf has another recipe for it than your Velmo.' }));
      } else {
        row.append(el('span', { class: 'error', text: `Not usable here: ${recipe.problem}` }));
      }
      block.append(row);
    }
    return block;
  }

  // ---- dialogs ----

  function focusables(dialog) {
    return [...dialog.querySelectorAll('button, input, textarea, summary')]
      .filter(node => !node.disabled && node.getClientRects().length > 0);
  }

  // The dialogs are modal; Tab and Shift+Tab go round inside the open one.
  for (const dialog of document.querySelectorAll('dialog')) {
    dialog.addEventListener('keydown', event => {
      // WebKitGTK names Shift+Tab's key "Unidentified" at times; its code stays "Tab".
      if (event.key !== 'Tab' && event.code !== 'Tab') return;
      const inside = focusables(dialog);
      if (inside.length === 0) return;
      const at = inside.indexOf(document.activeElement);
      if (event.shiftKey ? at <= 0 : at === -1 || at === inside.length - 1) {
        event.preventDefault();
        inside[event.shiftKey ? inside.length - 1 : 0].focus();
      }
    });
    dialog.addEventListener('close', () => setTimeout(restorePlace, 0));
  }

  function openConfirmation(recipe, shelf, taking) {
    asked = `${taking ? 'shelf-take' : 'shelf-install'}:${recipe.address}`;
    $('confirm-title').textContent = taking ? `Take the shelf's recipe for ${recipe.name}?` : `Install ${recipe.name}?`;
    const from = $('confirm-from');
    from.textContent = (recipe.own ? '' : `From the shelf “${shelf.name}” at ${recipe.from}. `) + recipe.trust;
    from.classList.toggle('warning-frame', !recipe.own);
    $('confirm-does').textContent = taking
      ? 'It takes the place of the recipe on your Velmo. The next start makes the app\'s container anew; its data stays.'
      : 'The Velmo downloads the app, starts it and opens it in your browser. The first start can take a few minutes.';
    $('confirm-runs').open = false;
    $('confirm-shows').textContent = recipe.shows;
    $('confirm-yes-label').textContent = taking ? 'Take it' : 'Install and open';
    const dialog = $('confirm');
    if (!dialog.open) dialog.showModal();
    $('confirm-yes').focus();
  }

  function made(result) {
    $('passwords-title').textContent = `Passwords of ${result.name}`;
    $('passwords-text').textContent = result.items.length > 0
      ? 'The Velmo made these when it first started the app. The app\'s description says which one you sign in with. ' +
        `They are kept in ${result.file} on this computer and nowhere else.`
      : 'Nothing yet. The Velmo makes them when the app starts for the first time.';
    $('passwords-items').replaceChildren(...result.items.map((item, i) => {
      const field = el('input', { type: 'text', class: 'field', id: `secret-${i}`, readonly: true, spellcheck: 'false',
        autocomplete: 'off' });
      field.value = item.value;
      field.addEventListener('focus', () => {
        field.select();
        // The click that focused the field would put the caret in and undo the selection.
        field.addEventListener('mouseup', event => event.preventDefault(), { once: true });
      });
      return el('div', { class: 'secret' }, el('label', { class: 'secret-key', for: field.id, text: item.key }), field);
    }));
    const dialog = $('passwords');
    if (!dialog.open) dialog.showModal();
    $('passwords-close').focus();
  }

  // ---- recipe check and add ----

  function closePreview() {
    previewed = null;
    $('preview').hidden = true;
  }

  function checkRecipe() {
    closePreview();
    $('recipe-done').textContent = '';
    const text = $('recipe-text').value;
    const error = text.trim() === '' ? 'Choose a file or paste a recipe first.'
      : text.length > largestRecipe ? 'This is too large to be a recipe.' : '';
    $('recipe-error').textContent = error;
    if (error !== '') return;
    previewed = text;
    send(`preview:${text}`);
  }

  function chooseFile() {
    const chooser = $('recipe-file');
    const file = chooser.files[0];
    chooser.value = '';
    if (!file) return;
    if (file.size > largestRecipe) {
      closePreview();
      $('recipe-done').textContent = '';
      $('recipe-error').textContent = 'This is too large to be a recipe.';
      return;
    }
    file.text().then(text => {
      $('recipe-text').value = text;
      checkRecipe();
    });
  }

  function outcome(result) {
    // A preview that comes back after the text was edited or the preview was cancelled is
    // of a text that is no longer there.
    if (result.kind === 'preview' && previewed === null) return;
    if (!result.ok) {
      closePreview();
      $('recipe-error').textContent = result.error;
      return;
    }
    $('recipe-error').textContent = '';
    if (result.kind === 'add') {
      closePreview();
      $('recipe-text').value = '';
      $('recipe-done').textContent = `${result.name} is in the list now.`;
      return;
    }
    $('preview-shows').textContent = result.shows;
    $('preview-warning').textContent = result.warning.replace(/^Nobody has reviewed this recipe\.\s*/, '');
    $('preview-replaces').hidden = !result.replaces;
    $('preview').hidden = false;
    $('preview').scrollIntoView({ block: 'nearest' });
  }

  // ---- what the user does ----

  document.addEventListener('click', event => {
    const button = event.target.closest('button');
    if (!button || button.disabled) return;
    if (button.dataset.send) send(button.dataset.send);
    else if (button.dataset.view) {
      const fromEmpty = button.closest('.empty') !== null;
      view = button.dataset.view;
      draw();
      if (fromEmpty) $('view-store').focus();
    } else if (button.dataset.offer) {
      const offer = offers[Number(button.dataset.offer)];
      if (offer) openConfirmation(offer.recipe, offer.shelf, false);
    } else if (button.dataset.shelfForget) askShelves(`shelf-forget:${button.dataset.shelfForget}`);
  });

  $('advanced-toggle').addEventListener('click', () => {
    advancedOpen = !advancedOpen;
    drawAdvanced();
  });
  $('desktop').addEventListener('click', () => {
    if (!facts) return;
    if (facts.desktop === 'open') {
      send('desktop');
      return;
    }
    asking = true;
    drawAdvanced();
    $('desktop-yes').focus();
  });
  $('desktop-yes').addEventListener('click', () => {
    asking = false;
    drawAdvanced();
    $('desktop').focus();
    send('desktop-get');
  });
  $('desktop-no').addEventListener('click', () => {
    asking = false;
    drawAdvanced();
    $('desktop').focus();
  });

  $('shelf-bar-button').addEventListener('click', () => askShelves('shelves'));
  $('shelf-add').addEventListener('click', addShelf);
  $('shelf-address').addEventListener('keydown', event => {
    if (event.key === 'Enter') addShelf();
  });

  $('recipe-file').addEventListener('change', chooseFile);
  $('check').addEventListener('click', checkRecipe);
  $('recipe-text').addEventListener('input', () => {
    closePreview();
    $('recipe-error').textContent = '';
    $('recipe-done').textContent = '';
  });
  $('add-button').addEventListener('click', () => {
    if (previewed !== null) send(`add:${previewed}`);
  });
  $('preview-cancel').addEventListener('click', closePreview);

  $('confirm-yes').addEventListener('click', () => {
    const message = asked;
    asked = null;
    $('confirm').close();
    if (message !== null) send(message);
  });
  $('confirm-no').addEventListener('click', () => $('confirm').close());
  $('confirm').addEventListener('close', () => { asked = null; });
  $('passwords-close').addEventListener('click', () => $('passwords').close());

  // The page's own menu would offer reloading and going back; only text fields keep the
  // system's, for pasting.
  document.addEventListener('contextmenu', event => {
    if (!event.target.closest('input, textarea')) event.preventDefault();
  });

  for (const slot of document.querySelectorAll('[data-arrow]')) slot.replaceWith(arrow(slot.dataset.arrow));

  Object.assign(window, { render, shelves, made, outcome });
  draw();
  send('ready');
})();
