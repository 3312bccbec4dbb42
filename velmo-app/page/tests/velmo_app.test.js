// velmo-app's own window driven by the WebKit WebDriver (a build with VELMO_APP_AUTOMATION):
// the driver starts the program with --automation and gets the window's view, whose page
// talks to the program through window.ipc and is answered with render.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startDriver } = require('./page_host.js');
const { newSession } = require('./webdriver.js');

const program = process.env.VELMO_APP;
const fixture = process.env.VELMO_SMOKE_FIXTURE;

// A home of the test's own, with the scripted fake podman first on PATH; no session bus, so
// that the tray is GTK's status icon.
function programEnvironment() {
  const top = fs.mkdtempSync(path.join(os.tmpdir(), 'velmo-app-'));
  process.on('exit', () => fs.rmSync(top, { recursive: true, force: true }));
  const folder = name => {
    const made = path.join(top, name);
    fs.mkdirSync(made, { mode: 0o700 });
    return made;
  };
  const bin = folder('bin');
  execFileSync(fixture, ['podman', bin, 'n8n-ready']);
  return {
    PATH: `${bin}:/usr/bin:/bin`, HOME: folder('home'), VELMO_HOME: folder('velmo-home'),
    XDG_RUNTIME_DIR: folder('run'), XDG_DATA_HOME: folder('data'), XDG_CACHE_HOME: folder('cache'),
    XDG_CONFIG_HOME: folder('config'), DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent', NO_AT_BRIDGE: '1',
    VELMO_UPDATE_ADDRESS: 'http://127.0.0.1:9/latest.txt',
  };
}

async function until(what, read) {
  for (let waited = 0; waited < 30000; waited += 100) {
    const value = await read();
    if (value) return value;
    await new Promise(resolve => setTimeout(resolve, 100));
  }
  throw new Error(`${what} did not come within 30 s`);
}

describe('velmo-app under the WebKit WebDriver', () => {
  let driver;
  let session;
  before(async () => {
    assert.ok(program && fixture, 'VELMO_APP and VELMO_SMOKE_FIXTURE name the built programs');
    let base;
    ({ driver, base } = await startDriver({ env: programEnvironment() }));
    session = await newSession(base, { 'webkitgtk:browserOptions': { binary: program, args: ['--automation'] } });
  });
  after(async () => {
    if (session) await session.end().catch(() => {});
    if (driver) driver.end();
  });

  const version = () => session.run('return document.getElementById("version").textContent');

  it('shows the built-in page, which the program renders after its "ready"', async () => {
    assert.equal(await session.title(), 'Velmo');
    assert.equal(await until('the first render', version), '0.2.0-alpha.25');
    assert.equal(await session.run('return document.querySelectorAll("#apps .card").length > 0'), true);
  });

  it('carries a text through window.ipc to the program, which answers with render', async () => {
    assert.deepEqual(await session.run('return [Object.isFrozen(window.ipc), ' +
      'Object.getOwnPropertyDescriptor(window, "ipc").writable]'), [true, false]);
    await session.run('document.getElementById("version").textContent = ""; window.ipc.postMessage("ready")');
    assert.equal(await until('the render that answers "ready"', version), '0.2.0-alpha.25');
  });

  it('keeps the page where it is when it goes to an http address', async () => {
    const before = await session.url();
    await session.run('location.href = "https://velmo.example/"');
    await new Promise(resolve => setTimeout(resolve, 500));
    assert.equal(await session.url(), before);
    assert.equal(await version(), '0.2.0-alpha.25');
  });
});
