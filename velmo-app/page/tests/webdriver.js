// A small client of the W3C WebDriver protocol, as WebKitWebDriver speaks it: sessions,
// navigation, scripts, elements, keys, window size and screenshots. Nothing else.
'use strict';

const elementKey = 'element-6066-11e4-a52e-4f735466cecf';

class WebDriverError extends Error {}

class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  async command(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  navigate(url) { return this.command('POST', '/url', { url }); }
  url() { return this.command('GET', '/url'); }
  title() { return this.command('GET', '/title'); }

  // The script is a function body; args arrive as `arguments`. Elements come back as
  // element references that find() and click() accept.
  run(script, ...args) { return this.command('POST', '/execute/sync', { script, args }); }
  // The last argument the script gets is the callback that ends it.
  runAsync(script, ...args) { return this.command('POST', '/execute/async', { script, args }); }

  async find(selector) {
    const found = await this.command('POST', '/element', { using: 'css selector', value: selector });
    return found[elementKey];
  }
  async click(selector) { return this.command('POST', `/element/${await this.find(selector)}/click`, {}); }
  async type(selector, text) {
    return this.command('POST', `/element/${await this.find(selector)}/value`, { text });
  }
  async activeElement() { return (await this.command('GET', '/element/active'))[elementKey]; }

  // Keys as WebDriver names them: '\uE004' is Tab, '\uE008' Shift, '\uE007' Enter.
  keys(...values) {
    const actions = [];
    for (const value of values) {
      for (const key of Array.isArray(value) ? value : [value]) actions.push({ type: 'keyDown', value: key });
      for (const key of (Array.isArray(value) ? value : [value]).reverse()) actions.push({ type: 'keyUp', value: key });
    }
    return this.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  }

  setWindowSize(width, height) { return this.command('POST', '/window/rect', { width, height }); }
  screenshot() { return this.command('GET', '/screenshot'); }
  end() { return request(this.base, 'DELETE', `/session/${this.id}`); }
}

async function request(base, method, path, body) {
  // A browser that never answers ends the request, and the test with a message, in time.
  const response = await fetch(base + path, {
    signal: AbortSignal.timeout(90000),
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  const answer = text ? JSON.parse(text) : {};
  if (!response.ok) {
    const value = answer.value || {};
    throw new WebDriverError(`${method} ${path}: ${value.error || response.status}: ${value.message || text}`);
  }
  return answer.value;
}

async function newSession(base, capabilities = {}) {
  const value = await request(base, 'POST', '/session', { capabilities: { alwaysMatch: capabilities } });
  return new Session(base, value.sessionId);
}

module.exports = { newSession, request, Session, WebDriverError, keys: { tab: '\uE004', shift: '\uE008', enter: '\uE007', escape: '\uE00C' } };
