// Documents as the program sends them (their shapes are those of the desktop logic's
// documents tests): the four built-in apps in any state, shelves, passwords and outcomes.
'use strict';

const builtIn = [
  { id: 'n8n', name: 'n8n', category: 'Automation', summary: 'Build dependable workflows that connect your tools and data.',
    uses: '', lesson: 'https://learn.velmo.example/books/T05-L01', canModel: false },
  { id: 'gitea', name: 'Gitea', category: 'Git server',
    summary: 'Host local Git repositories and collaborate through a browser interface.', uses: '',
    lesson: 'https://learn.velmo.example/books/T03-L04', canModel: false },
  { id: 'open-webui', name: 'Open WebUI', category: 'AI workspace',
    summary: 'Chat with language models that run on your own computer, through Ollama.', uses: 'Ollama',
    lesson: 'https://learn.velmo.example/books/T02-L04', canModel: true },
  { id: 'ollama', name: 'Ollama', category: 'Local models',
    summary: 'Runs language models on your own computer, for apps such as Open WebUI.', uses: '',
    lesson: 'https://learn.velmo.example/books/T11-L01', canModel: true },
];

// The app object's members in the program's order, for an app in one of the states below.
const states = {
  'not installed': { status: 'not installed', tone: 'off', open: 'Install and open', installed: false },
  stopped: { status: 'stopped', tone: 'off', open: 'Start and open', installed: true },
  running: { status: 'running', tone: 'ready', open: 'Open', installed: true },
};

function app(id, state = 'not installed', changes = {}) {
  const known = builtIn.find(a => a.id === id) || {
    id, name: id, category: 'Test', summary: 'A test app.', uses: '', lesson: '', canModel: false, reviewed: false };
  const s = states[state];
  const reviewed = known.reviewed !== false;
  const base = {
    id: known.id, name: known.name, category: known.category, summary: known.summary,
    status: s.status, tone: s.tone, address: state === 'running' ? 'http://127.0.0.1:35678/' : '', open: s.open,
    installed: s.installed, reviewed, own: false, from: '', uses: known.uses, helpers: 0,
    canOpen: true, canStop: state === 'running', canRemove: state === 'stopped', canForget: !reviewed && !s.installed,
    passwords: false, lesson: known.lesson, canModel: known.canModel && reviewed, canBackup: s.installed,
  };
  return { ...base, ...changes };
}

// An app busy with the verb's word or a progress line: every action switched off.
function busy(a, status) {
  return { ...a, status, tone: 'busy', canOpen: false, canStop: false, canRemove: false, canForget: false,
    canModel: false, canBackup: false };
}

function renderDocument(changes = {}) {
  return {
    version: '0.2.0-alpha.25', note: '', runtime: 'Podman', runtimeOk: true, terminal: true, setup: false,
    desktop: 'install', apps: builtIn.map(a => app(a.id)), shelves: 0, update: null, ...changes,
  };
}

const ownTrust = 'It comes from the Velmo\'s own shelf. The Velmo team tries every recipe before it is put there.';
const foreignTrust = 'The Velmo team did not review it. Install it only if you trust who gave you the address: ' +
  'it runs a program on this computer.';

function shelfRecipe(shelfAddress, id, state = 'new', changes = {}) {
  const address = shelfAddress.replace(/[^/]*$/, `${id}.yaml`);
  const host = address.replace(/^https?:\/\//, '').replace(/[/?#].*$/, '');
  const own = host === 'velmo.example';
  const refused = state === 'refused';
  return {
    file: `${id}.yaml`, address, own, from: host, trust: own ? ownTrust : foreignTrust,
    id: refused ? null : id, name: refused ? null : `App ${id}`, category: refused ? null : 'Test',
    summary: refused ? null : `The app ${id}.`, helpers: refused ? null : 0,
    shows: refused ? null : `App ${id} (Test)\n  The app ${id}.\n  Image:    registry.example/${id}:1.0`,
    state, problem: refused ? 'It is not a recipe.' : null, ...changes,
  };
}

function shelf(address, name, recipes, problem = null, signer = null) {
  return { address, name, problem, own: address === 'https://velmo.example/shelf/shelf.yaml', signer, recipes };
}

function shelvesDocument(list, problem = null) {
  return { problem, shelves: list };
}

const warning = 'Nobody has reviewed this recipe. It runs a program from the image named above: ' +
  'add it only if you trust who gave it to you.';

function previewOutcome(changes = {}) {
  return { kind: 'preview', ok: true, name: 'Probe', shows: 'Probe (Test)\n  A test app.', warning, replaces: false,
    ...changes };
}

module.exports = { app, busy, renderDocument, shelfRecipe, shelf, shelvesDocument, previewOutcome, warning };
