// velmo-app's own window driven by the WebKit WebDriver (a build with VELMO_APP_AUTOMATION):
// the driver starts the program with --automation and gets the window's view, whose page
// talks to the program through window.ipc and is answered with render.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { programEnvironment, startDriver, velmoAppCapabilities } = require('./page_host.js');
const { newSession } = require('./webdriver.js');
const { version: buildVersion } = require('./fixtures.js');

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
  let program;
  before(async () => {
    let base;
    program = programEnvironment();
    ({ driver, base } = await startDriver({ env: program.env }));
    session = await newSession(base, velmoAppCapabilities());
  });
  after(async () => {
    if (session) await session.end().catch(() => {});
    if (driver) driver.end();
    await program.remove();
  });

  const version = () => session.run('return document.getElementById("version").textContent');

  it('shows the built-in page, which the program renders after its "ready"', async () => {
    assert.equal(await session.title(), 'Velmo');
    assert.equal(await until('the first render', version), buildVersion);
    assert.equal(await session.run('return document.querySelectorAll("#apps .card").length > 0'), true);
  });

  it('carries a text through window.ipc to the program, which answers with render', async () => {
    assert.deepEqual(await session.run('return [Object.isFrozen(window.ipc), ' +
      'Object.getOwnPropertyDescriptor(window, "ipc").writable]'), [true, false]);
    // The page leaves the document it drew last as it is, so the render is counted where it
    // comes in.
    await session.run('window.renders = 0; const draw = window.render; ' +
      'window.render = state => { window.renders++; draw(state); }; window.ipc.postMessage("ready")');
    assert.ok(await until('the render that answers "ready"', () => session.run('return window.renders')) >= 1);
    assert.equal(await version(), buildVersion);
  });

  it('keeps the page where it is when it goes to an http address', async () => {
    const before = await session.url();
    await session.run('location.href = "https://velmo.example/"');
    await new Promise(resolve => setTimeout(resolve, 500));
    assert.equal(await session.url(), before);
    assert.equal(await version(), buildVersion);
  });

  it('stays on its page when the driver or the page goes to a file or to its own address', async () => {
    const file = path.join(program.folder('files'), 'evil.html');
    fs.writeFileSync(file, '<!doctype html><title>evil</title>');
    const before = await session.url();
    // A refused navigation never ends: the driver gives up on it after its page-load time.
    await session.command('POST', '/timeouts', { pageLoad: 1000 });
    await session.navigate(`file://${file}`).catch(() => {});
    await session.command('POST', '/timeouts', { pageLoad: 300000 });
    await session.run('location.href = "about:blank"');
    await new Promise(resolve => setTimeout(resolve, 500));
    assert.equal(await session.url(), before);
    assert.equal(await session.title(), 'Velmo');
    assert.equal(await version(), buildVersion);
  });
});
