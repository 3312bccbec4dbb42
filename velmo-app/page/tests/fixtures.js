// Documents as the program sends them: each is made from the program's own documents of this
// build (sample-documents, written at build time into the file VELMO_PAGE_DOCUMENTS names),
// with only the members a test needs changed. A member the program does not write fails the
// test that names it, and every document fed to the page must have the members of the
// program's document of its kind, in its order (conform).
'use strict';

const fs = require('node:fs');

const samples = JSON.parse(fs.readFileSync(process.env.VELMO_PAGE_DOCUMENTS, 'utf8'));

function changed(kind, base, changes) {
  for (const key of Object.keys(changes)) {
    if (!Object.prototype.hasOwnProperty.call(base, key)) {
      throw new Error(`The program's ${kind} has no member "${key}".`);
    }
  }
  return { ...base, ...changes };
}

function sameMembers(kind, object, sample) {
  const got = Object.keys(object).join(', ');
  const wanted = Object.keys(sample).join(', ');
  if (got !== wanted) throw new Error(`A ${kind} has the members ${got}; the program writes ${wanted}.`);
}

// What the program writes for each function of the page; outcomes that failed have members
// of their own.
function conform(name, document) {
  if (name === 'render') {
    sameMembers('render document', document, samples.render.stopped);
    for (const a of document.apps) {
      sameMembers('app', a, samples.render.stopped.apps[0]);
      if (a.previous !== null) sameMembers('previous version', a.previous, samples.render.kept.apps[0].previous);
    }
    if (document.update !== null) sameMembers('update', document.update, samples.update.update);
  } else if (name === 'shelves') {
    sameMembers('shelves document', document, samples.shelves);
    for (const s of document.shelves) {
      sameMembers('shelf', s, samples.shelves.shelves[0]);
      for (const r of s.recipes) sameMembers('shelf recipe', r, samples.shelves.shelves[0].recipes[0]);
    }
  } else if (name === 'made') {
    sameMembers('made document', document, samples.made);
    for (const item of document.items) sameMembers('secret', item, samples.made.items[0]);
  } else if (name === 'outcome' && document.ok) {
    sameMembers('outcome', document, samples.preview);
  } else if (name === 'outcome') {
    sameMembers('failed outcome', document, { kind: '', ok: false, error: '' });
  }
}

// An app as the program writes it in one of the states "not installed", "stopped" and
// "running"; an id that is not built in is an added app of that name.
function app(id, state = 'not installed', changes = {}) {
  const apps = samples.render[state].apps;
  const base = apps.find(a => a.id === id) || { ...apps.find(a => a.id === 'sample'), id, name: id };
  return changed('app', base, changes);
}

// What the last update left, as the program writes it for an app whose previous version is
// kept (a running app, its data copied), with the changes.
function previous(changes = {}) {
  return changed('previous version', samples.render.kept.apps[0].previous, changes);
}

// An app busy with the verb's word or a progress line: every action switched off.
function busy(a, status) {
  return changed('app', a, { status, tone: 'busy', canOpen: false, canStop: false, canRemove: false,
    canForget: false, canModel: false, canBackup: false });
}

function renderDocument(changes = {}) {
  const base = samples.render['not installed'];
  return changed('render document', { ...base, apps: base.apps.filter(a => a.reviewed) }, changes);
}

const ownTrust = 'It comes from the Velmo\'s own shelf. The Velmo team tries every recipe before it is put there.';
const foreignTrust = samples.shelves.shelves[0].recipes[0].trust;

function shelfRecipe(shelfAddress, id, state = 'new', changes = {}) {
  const address = shelfAddress.replace(/[^/]*$/, `${id}.yaml`);
  const host = address.replace(/^https?:\/\//, '').replace(/[/?#].*$/, '');
  const own = host === 'velmo.example';
  const refused = state === 'refused';
  return changed('shelf recipe', {
    file: `${id}.yaml`, address, own, from: host, trust: own ? ownTrust : foreignTrust,
    id: refused ? null : id, name: refused ? null : `App ${id}`, category: refused ? null : 'Test',
    summary: refused ? null : `The app ${id}.`, helpers: refused ? null : 0,
    shows: refused ? null : `App ${id} (Test)\n  The app ${id}.\n  Image:    registry.example/${id}:1.0`,
    state, problem: refused ? 'It is not a recipe.' : null,
  }, changes);
}

function shelf(address, name, recipes, problem = null, signer = null) {
  return { address, name, problem, own: address === 'https://velmo.example/shelf/shelf.yaml', signer, recipes };
}

function shelvesDocument(list, problem = null) {
  return { problem, shelves: list };
}

const warning = samples.preview.warning;

function previewOutcome(changes = {}) {
  return changed('outcome', { ...samples.preview, name: 'Probe', shows: 'Probe (Test)\n  A test app.' }, changes);
}

module.exports = {
  app, busy, previous, renderDocument, shelfRecipe, shelf, shelvesDocument, previewOutcome, warning, conform,
  version: samples.version,
};
