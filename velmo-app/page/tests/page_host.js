// The page under test and what the tests do with it: open it, run a script in it, feed it a
// document, read a computed style, press keys, read what it sent.
//
// The page is velmo-app's own window (a build with VELMO_APP_AUTOMATION), started by the
// WebKit WebDriver in a home of its own under an Xvfb of the tests' own, in the program's
// fixture mode (VELMO_APP_PAGE_FIXTURES): the program runs none of its own scripts in the
// page and hands none of the page's messages to its handler. A document is fed as a line on
// the fixtures' FIFO, which the program runs in the page as it runs its own render; what the
// page posts through window.ipc comes over the window's real channel and the program writes
// it, one JSON string a line, into the fixtures' "sent" file.
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { newSession, request } = require('./webdriver.js');

const velmoApp = process.env.VELMO_APP;
const smokeFixture = process.env.VELMO_SMOKE_FIXTURE;

const wait = milliseconds => new Promise(resolve => setTimeout(resolve, milliseconds));

// Where velmo-app runs for the tests: a home of its own, with the scripted fake podman first
// on PATH; no session bus, so that the tray is GTK's status icon. folder() makes further
// folders in the same place; remove(), once the program was asked to end, takes them all away.
function programEnvironment() {
  if (!velmoApp || !smokeFixture) throw new Error('VELMO_APP and VELMO_SMOKE_FIXTURE name no built programs');
  const top = fs.mkdtempSync(path.join(os.tmpdir(), 'velmo-app-'));
  const removeNow = () => {
    try {
      fs.rmSync(top, { recursive: true, force: true });
      return true;
    } catch {
      return false;
    }
  };
  // The program's web process can still be writing its shader cache for a moment after the
  // program was asked to end: the removal tries again for a while, without holding up the
  // tests' process, whose end takes the display away from a process that lingers. A folder
  // it cannot empty is left to the temporary folder.
  const remove = async () => {
    for (let waited = 0; !removeNow() && waited < 10000; waited += 50) await wait(50);
  };
  process.on('exit', removeNow);
  const folder = name => {
    const made = path.join(top, name);
    fs.mkdirSync(made, { mode: 0o700 });
    return made;
  };
  const bin = folder('bin');
  execFileSync(smokeFixture, ['podman', bin, 'n8n-ready']);
  const env = {
    PATH: `${bin}:/usr/bin:/bin`, HOME: folder('home'), VELMO_HOME: folder('velmo-home'),
    XDG_RUNTIME_DIR: folder('run'), XDG_DATA_HOME: folder('data'), XDG_CACHE_HOME: folder('cache'),
    XDG_CONFIG_HOME: folder('config'), DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent', NO_AT_BRIDGE: '1',
    VELMO_UPDATE_ADDRESS: 'http://127.0.0.1:9/latest.txt',
    // The fake podman answers, never the API of a Podman serving on this machine.
    CONTAINER_HOST: 'unix:///nonexistent/velmo-tests/podman.sock',
  };
  return { env, folder, remove };
}

// The driver's capabilities that have it start velmo-app for its session.
const velmoAppCapabilities = () => ({ 'webkitgtk:browserOptions': { binary: velmoApp, args: ['--automation'] } });

let folder;
function testFolder() {
  if (!folder) {
    folder = fs.mkdtempSync(path.join(os.tmpdir(), 'velmo-page-'));
    process.on('exit', () => fs.rmSync(folder, { recursive: true, force: true }));
  }
  return folder;
}

// A file in the tests' own folder, for the page's file chooser.
function writeTestFile(name, content) {
  const file = path.join(testFolder(), name);
  fs.writeFileSync(file, content);
  return file;
}

// Starts a program that ends when the tests' process does, however that ends (a runner's
// time limit kills it outright): a shell holds it and ends it once its input, a pipe from
// this process, closes. Ending the Xvfb also ends the browser on it.
function start(program, args, options = {}) {
  const stdio = options.stdio || ['pipe', 'ignore', 'ignore'];
  const closing = options.closeInShell ? `exec ${options.closeInShell}>&-; ` : '';
  const child = spawn('sh', ['-c', `"$@" & child=$!; ${closing}read _; kill "$child" 2>/dev/null; wait "$child"`, 'sh',
    program, ...args], { stdio, env: options.env || process.env });
  child.stdin.unref();
  child.unref();
  child.end = () => child.stdin.end();
  return child;
}

// One Xvfb: its display name, or, when it names none within the time or ends without naming
// one (a server started elsewhere at the same moment can take the display it picked), the end
// of the server and the error with what it said. The holding shell lets go of fd 3, so that
// the server's end is seen at once.
function startXvfb(seconds) {
  return new Promise((resolve, reject) => {
    // -noreset: a server that resets when its last client leaves drops the next browser
    // that comes at that moment.
    const server = start('Xvfb',
      ['-displayfd', '3', '-screen', '0', '1400x1000x24', '-nolisten', 'tcp', '-noreset'],
      { stdio: ['pipe', 'ignore', 'pipe', 'pipe'], closeInShell: 3 });
    let number = '';
    let said = '';
    server.stdio[2].on('data', chunk => { said = (said + chunk).slice(-2000); });
    server.stdio[2].unref();
    const fail = reason => {
      clearTimeout(timer);
      server.stdio[3].destroy();
      server.stdio[2].destroy();
      server.end();
      reject(new Error(`${reason}: ${said.trim()}`));
    };
    server.stdio[3].on('data', chunk => {
      number += chunk;
      if (!number.includes('\n')) return;
      // Its later words are read on and dropped: a closed pipe would end the server.
      server.stdio[3].destroy();
      clearTimeout(timer);
      resolve(':' + number.trim());
    });
    server.stdio[3].on('end', () => { if (!number.includes('\n')) fail('Xvfb ended without naming a display'); });
    const timer = setTimeout(() => fail(`Xvfb did not name its display within ${seconds} s`), seconds * 1000);
    timer.unref();
  });
}

// The tests' display. A loaded machine can keep an Xvfb from starting in time: a new one
// is started twice more.
let display;
async function xDisplay() {
  if (!display) {
    display = (async () => {
      for (let attempt = 1; ; attempt++) {
        try {
          return await startXvfb(20);
        } catch (error) {
          if (attempt === 3) throw error;
          console.error(`${error.message}; starting another`);
        }
      }
    })();
  }
  return display;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// WebKitWebDriver on the tests' display; what it starts gets its environment, with the
// variables of env added. With only, it gets env alone, display included (the desktop
// smoke's own display and session bus).
async function startDriver({ dark = false, env: added = {}, only = false } = {}) {
  const env = only ? { ...added } : { ...process.env, ...added, DISPLAY: await xDisplay() };
  delete env.WAYLAND_DISPLAY;
  if (dark) env.GTK_THEME = 'Adwaita:dark';
  else delete env.GTK_THEME;
  for (let attempt = 0; ; attempt++) {
    const port = await freePort();
    const driver = start('WebKitWebDriver', [`--port=${port}`], { env });
    const base = `http://127.0.0.1:${port}`;
    for (let waited = 0; waited < 10000 && driver.exitCode === null; waited += 50) {
      try {
        await request(base, 'GET', '/status');
        return { driver, base };
      } catch {
        await new Promise(resolve => setTimeout(resolve, 50));
      }
    }
    driver.end();
    if (attempt === 2) throw new Error('WebKitWebDriver did not start');
  }
}

// A text no page sends, posted through window.ipc after the page's own: once it is in the
// file, so is everything the page sent before it.
const markPrefix = 'velmo page tests: all before this came ';

class Page {
  constructor(driver, session, fixtures, removeFolders) {
    this.driver = driver;
    this.session = session;
    this.removeFolders = removeFolders;
    this.sentFile = path.join(fixtures, 'sent');
    this.scripts = fs.openSync(path.join(fixtures, 'scripts'), fs.constants.O_RDWR);
    this.fed = 0;
    this.marks = 0;
  }

  // A fresh page: the window's document loaded anew by the program, its start script run
  // again, with nothing the last test left. (The driver's reload would find no address to
  // load the document from.)
  async load() {
    const loads = () => fs.readFileSync(this.sentFile, 'utf8').split('\n').filter(line => line === 'loaded').length;
    const before = loads();
    this.feed('load');
    for (let waited = 0; loads() === before; waited += 5) {
      if (waited > 20000) throw new Error('the page was not loaded anew within 20 s');
      await wait(5);
    }
    // The new document is there once its load is committed; its scripts have all run by
    // the load's end.
    await this.runAsync(`const done = arguments[0];
      if (document.readyState === 'complete') done(); else addEventListener('load', () => done());`);
  }

  // render, shelves, made or outcome with a document, run in the page by the program; done
  // once the page ran it, and failing with what the page threw.
  async call(name, document) {
    // Loaded here: the desktop smoke's rounds use this host without the program's samples.
    require('./fixtures.js').conform(name, document);
    const number = ++this.fed;
    this.feed(`try { ${name}(${JSON.stringify(document)}); window.velmoTestsFed = [${number}, null]; } ` +
      `catch (e) { window.velmoTestsFed = [${number}, String(e && e.stack || e)]; }`);
    const problem = await this.runAsync(`const [number, done] = arguments;
      (function look() {
        const fed = window.velmoTestsFed;
        if (fed && fed[0] === number) done(fed[1]); else setTimeout(look, 2);
      })();`, number);
    if (problem !== null) throw new Error(`${name} failed in the page: ${problem}`);
  }

  feed(script) {
    const line = Buffer.from(script + '\n');
    for (let at = 0; at < line.length;) at += fs.writeSync(this.scripts, line, at);
  }

  // What the page sent through window.ipc since its last load, as the program got it.
  async sent() {
    const mark = markPrefix + ++this.marks;
    await this.run('window.ipc.postMessage(arguments[0])', mark);
    for (let waited = 0; waited < 10000; waited += 5) {
      const lines = fs.readFileSync(this.sentFile, 'utf8').split('\n');
      const end = lines.indexOf(JSON.stringify(mark));
      if (end >= 0) {
        return lines.slice(lines.lastIndexOf('loaded', end) + 1, end).map(line => JSON.parse(line))
          .filter(text => !text.startsWith(markPrefix));
      }
      await wait(5);
    }
    throw new Error('the page\'s messages did not come to the program within 10 s');
  }

  run(script, ...args) { return this.session.run(script, ...args); }
  runAsync(script, ...args) { return this.session.runAsync(script, ...args); }
  text(selector) { return this.run('return document.querySelector(arguments[0]).textContent', selector); }
  style(selector, property, pseudo) {
    return this.run('return getComputedStyle(document.querySelector(arguments[0]), arguments[2] || null)' +
      '.getPropertyValue(arguments[1])', selector, property, pseudo || null);
  }
  // The driver scrolls only the window; the page scrolls in its shell, under a footer that
  // stays, so the element is brought into the middle first, as a user would scroll to it.
  async click(selector) {
    await this.run('document.querySelector(arguments[0]).scrollIntoView({ block: "center" })', selector);
    return this.session.click(selector);
  }
  type(selector, text) { return this.session.type(selector, text); }
  keys(...values) { return this.session.keys(...values); }
  // The focused element, as a test names it: its id, else its screen-reader name, else its text.
  focused() {
    return this.run('const e = document.activeElement; if (!e || e === document.body) return null; ' +
      'return e.id || e.getAttribute("aria-label") || e.textContent.trim();');
  }

  // Makes the page's viewport the given size (the browser's own bars lie outside it).
  async setViewport(width, height) {
    for (let round = 0; round < 3; round++) {
      const [innerWidth, innerHeight, outerWidth, outerHeight] =
        await this.run('return [innerWidth, innerHeight, outerWidth, outerHeight]');
      if (innerWidth === width && innerHeight === height) return;
      await this.session.setWindowSize(width + outerWidth - innerWidth, height + outerHeight - innerHeight);
      await new Promise(resolve => setTimeout(resolve, 100));
    }
  }

  async close() {
    await this.session.end().catch(() => {});
    this.driver.end();
    fs.closeSync(this.scripts);
    await this.removeFolders();
  }
}

// velmo-app's page in WebKit, in the light scheme or, with dark, the dark one.
async function openPage({ dark = false } = {}) {
  const { env, folder: programFolder, remove } = programEnvironment();
  const fixtures = programFolder('fixtures');
  execFileSync('mkfifo', ['-m', '600', path.join(fixtures, 'scripts')]);
  env.VELMO_APP_PAGE_FIXTURES = fixtures;
  const { driver, base } = await startDriver({ dark, env });
  const session = await newSession(base, velmoAppCapabilities());
  const page = new Page(driver, session, fixtures, remove);
  await page.setViewport(1120, 760);
  await page.load();
  return page;
}

module.exports = { openPage, programEnvironment, startDriver, velmoAppCapabilities, writeTestFile };
