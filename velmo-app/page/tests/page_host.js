// The page under test and what the tests do with it: open it, run a script in it, feed it a
// document, read a computed style, press keys, read what it sent.
//
// Until velmo-app lets the WebKit WebDriver drive its own window, the page is the built
// document (VELMO_PAGE_DOCUMENT, made by the build's page-document) opened in WebKitGTK's
// MiniBrowser, under an Xvfb of its own, with window.ipc defined before the page runs just as
// the window's start script defines it, except that the messages are kept for sent().
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { newSession, request } = require('./webdriver.js');

const documentPath = process.env.VELMO_PAGE_DOCUMENT;

function pageDocument() {
  if (!documentPath) throw new Error('VELMO_PAGE_DOCUMENT names no page: it is the velmo-page.html of a build');
  return fs.readFileSync(documentPath, 'utf8');
}

// The window's own start script, with a recorder in place of the program.
const bridge = '<script>(() => { const sent = []; ' +
  'Object.defineProperty(window, "sentMessages", { get: () => sent.slice() }); ' +
  'Object.defineProperty(window, "ipc", { value: Object.freeze({ postMessage: s => { sent.push(String(s)); } }) }); ' +
  '})();</script>';

let folder;
function testFolder() {
  if (!folder) {
    folder = fs.mkdtempSync(path.join(os.tmpdir(), 'velmo-page-'));
    process.on('exit', () => fs.rmSync(folder, { recursive: true, force: true }));
  }
  return folder;
}

function pageAddress() {
  const file = path.join(testFolder(), 'page.html');
  if (!fs.existsSync(file)) fs.writeFileSync(file, pageDocument().replace('<head>', `<head>${bridge}`));
  return 'file://' + file;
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

// One Xvfb that names its display on fd 3. Servers started at the same moment elsewhere on
// the machine can take the display it picked, and then it ends without naming one: the
// holding shell lets go of fd 3, so that its end is seen, and the caller tries again.
function startXvfb() {
  return new Promise((resolve, reject) => {
    // -noreset: a server that resets when its last client leaves drops the next browser
    // that comes at that moment.
    const server = start('Xvfb',
      ['-displayfd', '3', '-screen', '0', '1400x1000x24', '-nolisten', 'tcp', '-noreset'],
      { stdio: ['pipe', 'ignore', 'ignore', 'pipe'], closeInShell: 3 });
    let number = '';
    const fail = reason => {
      clearTimeout(timer);
      server.stdio[3].destroy();
      server.end();
      reject(new Error(reason));
    };
    const timer = setTimeout(() => fail('Xvfb did not name its display within 20 s'), 20000);
    server.stdio[3].on('data', chunk => {
      number += chunk;
      if (!number.includes('\n')) return;
      clearTimeout(timer);
      server.stdio[3].destroy();
      resolve(':' + number.trim());
    });
    server.stdio[3].on('end', () => { if (!number.includes('\n')) fail('Xvfb ended without naming a display'); });
  });
}

let display;
async function xDisplay() {
  if (!display) {
    display = (async () => {
      for (let attempt = 1; ; attempt++) {
        try {
          return await startXvfb();
        } catch (error) {
          if (attempt === 3) throw error;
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

class Page {
  constructor(driver, session) {
    this.driver = driver;
    this.session = session;
  }

  // A fresh page: loaded anew, with nothing the last test left.
  async load() {
    await this.session.navigate(pageAddress());
    await this.run('return document.readyState');
  }

  run(script, ...args) { return this.session.run(script, ...args); }
  runAsync(script, ...args) { return this.session.runAsync(script, ...args); }
  // render, shelves, made or outcome with a document, as the program runs them.
  call(name, document) { return this.run(`${name}(JSON.parse(arguments[0]))`, JSON.stringify(document)); }
  sent() { return this.run('return window.sentMessages'); }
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
  }
}

// A page in WebKit, in the light scheme or, with dark, the dark one.
async function openPage({ dark = false } = {}) {
  const { driver, base } = await startDriver({ dark });
  const session = await newSession(base);
  const page = new Page(driver, session);
  await page.setViewport(1120, 760);
  await page.load();
  return page;
}

module.exports = { openPage, startDriver, writeTestFile };
