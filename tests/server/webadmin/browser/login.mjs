// Signs in to the web administration in headless Chromium, the way a person would: opens the
// plain address, follows the server to the HTTPS sign-in page, types into the form and clicks
// the button. Chromium is driven over the DevTools protocol on a pipe, so nothing beyond Node
// itself is needed. Prints every check that failed and exits 1; exits 0 when all held.
//
//   node login.mjs --plain PORT --secure PORT --out DIR [--chromium /usr/bin/chromium]
//
// DIR receives the screenshots (login.png, login-error.png, signed-in.png), Chromium's own
// output (chromium.log) and the fresh browser profile.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';

const { values: opts } = parseArgs({
  options: {
    plain: { type: 'string' },
    secure: { type: 'string' },
    out: { type: 'string' },
    chromium: { type: 'string', default: '/usr/bin/chromium' },
  },
});
if (!opts.plain || !opts.secure || !opts.out) {
  console.error('usage: node login.mjs --plain PORT --secure PORT --out DIR [--chromium PATH]');
  process.exit(2);
}

const plainBase = `http://127.0.0.1:${opts.plain}`;
const secureBase = `https://127.0.0.1:${opts.secure}`;
// A guard against a browser that never answers, not a measure of speed.
const STEP_LIMIT_MS = 20000;

const failures = [];
function check(ok, what, detail) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) {
    failures.push(what);
    if (detail !== undefined) console.log(`     ${typeof detail === 'string' ? detail : JSON.stringify(detail)}`);
  }
}

// ---- The DevTools protocol over the pipe: JSON messages ended by NUL, fd 3 in, fd 4 out ----

class DevTools {
  constructor(toBrowser, fromBrowser) {
    this.toBrowser = toBrowser;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = new Set();
    this.closed = false;
    let buffer = Buffer.alloc(0);
    fromBrowser.on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      let end;
      while ((end = buffer.indexOf(0)) >= 0) {
        const text = buffer.subarray(0, end).toString('utf8');
        buffer = buffer.subarray(end + 1);
        this.dispatch(JSON.parse(text));
      }
    });
    fromBrowser.on('close', () => {
      this.closed = true;
      for (const { reject, method } of this.pending.values())
        reject(new Error(`the browser went away during ${method}`));
      this.pending.clear();
    });
  }

  dispatch(message) {
    if (message.id !== undefined) {
      const call = this.pending.get(message.id);
      if (!call) return;
      this.pending.delete(message.id);
      if (message.error) call.reject(new Error(`${call.method}: ${message.error.message}`));
      else call.resolve(message.result);
      return;
    }
    for (const listener of [...this.listeners]) listener(message);
  }

  send(method, params = {}, sessionId = undefined) {
    if (this.closed) return Promise.reject(new Error(`the browser went away before ${method}`));
    const id = this.nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return withLimit(
      new Promise((resolve, reject) => {
        this.pending.set(id, { resolve, reject, method });
        this.toBrowser.write(JSON.stringify(message) + '\0');
      }),
      method,
    );
  }
}

function withLimit(promise, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no answer within ${STEP_LIMIT_MS} ms: ${what}`)), STEP_LIMIT_MS);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// ---- The browser ----

fs.mkdirSync(opts.out, { recursive: true });
const profile = fs.mkdtempSync(path.join(opts.out, 'chromium-profile-'));
const browserLog = fs.openSync(path.join(opts.out, 'chromium.log'), 'w');
const browser = spawn(
  opts.chromium,
  [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--ignore-certificate-errors', // the administration certificate is self-signed
    '--window-size=1024,768', '--remote-debugging-pipe', `--user-data-dir=${profile}`, 'about:blank',
  ],
  { stdio: ['ignore', browserLog, browserLog, 'pipe', 'pipe'] },
);
let browserExit = null;
browser.on('exit', (code, signal) => { browserExit = signal ?? code; });
browser.on('error', (e) => {
  console.error(`cannot start ${opts.chromium}: ${e.message}`);
  process.exit(1);
});
process.on('exit', () => { if (browserExit === null) browser.kill('SIGKILL'); });

const devtools = new DevTools(browser.stdio[3], browser.stdio[4]);

// One tab, with its page and network events.
async function openTab() {
  const { targetId } = await devtools.send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await devtools.send('Target.attachToTarget', { targetId, flatten: true });
  const tab = {
    sessionId,
    // Every main-document request the tab made: method, URL, status, and Location when redirected.
    documents: [],
    send: (method, params) => devtools.send(method, params, sessionId),
  };
  const byRequest = new Map();
  devtools.listeners.add((m) => {
    if (m.sessionId !== sessionId) return;
    if (m.method === 'Network.requestWillBeSent' && m.params.type === 'Document') {
      const previous = byRequest.get(m.params.requestId);
      if (previous && m.params.redirectResponse) {
        previous.status = m.params.redirectResponse.status;
        previous.location = headerOf(m.params.redirectResponse.headers, 'location');
      }
      const entry = { method: m.params.request.method, url: m.params.request.url, status: null };
      tab.documents.push(entry);
      byRequest.set(m.params.requestId, entry);
    } else if (m.method === 'Network.responseReceived' && m.params.type === 'Document') {
      const entry = byRequest.get(m.params.requestId);
      if (entry) entry.status = m.params.response.status;
    }
  });
  await tab.send('Page.enable');
  await tab.send('Network.enable');
  await tab.send('Runtime.enable');
  return tab;
}

function headerOf(headers, name) {
  for (const [k, v] of Object.entries(headers ?? {})) if (k.toLowerCase() === name) return v;
  return undefined;
}

async function evaluate(tab, expression) {
  const r = await tab.send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true });
  if (r.exceptionDetails) {
    const d = r.exceptionDetails;
    throw new Error(`page script failed: ${d.exception?.description ?? d.text}\n     in ${expression}`);
  }
  return r.result.value;
}

// Runs the action and waits for the page it leads to to finish loading: the main frame's
// navigation first, so that a late load event of the page before cannot pass for it.
async function loadAfter(tab, what, action) {
  let listener;
  const loaded = new Promise((resolve) => {
    let navigated = false;
    listener = (m) => {
      if (m.sessionId !== tab.sessionId) return;
      if (m.method === 'Page.frameNavigated' && !m.params.frame.parentId) navigated = true;
      else if (m.method === 'Page.loadEventFired' && navigated) resolve();
    };
    devtools.listeners.add(listener);
  });
  try {
    await action();
    await withLimit(loaded, `page load after ${what}`);
  } finally {
    devtools.listeners.delete(listener);
  }
}

// What a person sees of the page.
function pageState(tab) {
  return evaluate(tab, `({
    url: location.href,
    title: document.title,
    heading: document.querySelector('h1')?.textContent ?? '',
    error: document.querySelector('.error')?.textContent ?? null,
    loginForm: !!document.querySelector('form[action="login.vsp"] input[name="password"]'),
    userName: document.querySelector('#username')?.value ?? null,
    styled: [...document.styleSheets].some((s) => (s.href ?? '').endsWith('/style.css') && s.cssRules.length > 0),
  })`);
}

async function typeInto(tab, selector, text) {
  // Focus and select what is there, then type: Input.insertText goes through the same path as
  // a keyboard's text input, so the page sees input events as it would from a person.
  await evaluate(tab, `(() => { const e = document.querySelector(${JSON.stringify(selector)}); e.focus(); e.select(); })()`);
  await tab.send('Input.insertText', { text });
}

async function clickOn(tab, selector) {
  const at = await evaluate(tab, `(() => {
    const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  })()`);
  await tab.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: at.x, y: at.y });
  await tab.send('Input.dispatchMouseEvent', { type: 'mousePressed', x: at.x, y: at.y, button: 'left', clickCount: 1 });
  await tab.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x: at.x, y: at.y, button: 'left', clickCount: 1 });
}

async function screenshot(tab, name) {
  const { data } = await tab.send('Page.captureScreenshot', { format: 'png' });
  const file = path.join(opts.out, name);
  fs.writeFileSync(file, Buffer.from(data, 'base64'));
  console.log(`screenshot ${file}`);
}

async function signIn(tab, userName, password) {
  await typeInto(tab, '#username', userName);
  await typeInto(tab, '#password', password);
  const from = tab.documents.length;
  await loadAfter(tab, 'clicking Login', () => clickOn(tab, 'input[type="submit"]'));
  return tab.documents.slice(from);
}

async function main() {
  const tab = await openTab();

  // The plain address: the server sends the browser to its HTTPS port, where "/" is the sign-in page.
  let navigation;
  await loadAfter(tab, `opening ${plainBase}/`, async () => {
    navigation = await tab.send('Page.navigate', { url: `${plainBase}/` });
  });
  check(!navigation.errorText, 'the plain address opens', navigation.errorText);
  const first = tab.documents[0];
  check(first?.url === `${plainBase}/` && first?.status === 302 && first?.location === secureBase,
    'the plain listener redirects to the HTTPS port', tab.documents);
  let state = await pageState(tab);
  check(state.url === `${secureBase}/`, 'the browser follows the redirect to HTTPS', state.url);
  check(tab.documents.at(-1)?.status === 200, 'the sign-in page answers 200', tab.documents);
  check(state.title === 'Varnolt Messenger Server - Web Administration', 'the sign-in page has its title', state.title);
  check(state.loginForm && state.error === null, 'the sign-in form shows, without an error', state);
  check(state.styled, 'the style sheet loaded from the container');
  await screenshot(tab, 'login.png');

  // A wrong password: the page says so and the browser stays on the sign-in page.
  let requests = await signIn(tab, 'qorvu', 'wrong password');
  state = await pageState(tab);
  check(requests.length === 1 && requests[0].method === 'POST' && requests[0].status === 200,
    'a wrong password is answered by the sign-in page itself, not a redirect', requests);
  check(state.url === `${secureBase}/login.vsp`, 'a wrong password stays on the sign-in page', state.url);
  check(state.error === 'Invalid user name or password.', 'a wrong password shows the error', state.error);
  check(state.loginForm && state.userName === 'qorvu', 'the form is offered again with the name kept', state);
  await screenshot(tab, 'login-error.png');

  // The configured administrator: the page redirects to main.vsp and the browser follows.
  requests = await signIn(tab, 'qorvu', 'qorvu');
  state = await pageState(tab);
  check(requests.length === 2 && requests[0].method === 'POST' && requests[0].url === `${secureBase}/login.vsp`
      && requests[0].status === 302 && requests[0].location === 'main.vsp',
    'signing in answers with a redirect to main.vsp', requests);
  check(requests[1]?.method === 'GET' && state.url === `${secureBase}/main.vsp`,
    'the browser follows the redirect to main.vsp', { requests, url: state.url });
  check(state.error === null && !state.loginForm, 'the signed-in page is not the sign-in form', state);
  const { cookies } = await tab.send('Network.getCookies', { urls: [`${secureBase}/`] });
  const session = cookies.find((c) => c.name === 'VYKSESSION_SSL');
  check(session && /^[0-9a-f]{32}$/.test(session.value) && session.secure,
    'the browser holds a secure session cookie', cookies);
  await screenshot(tab, 'signed-in.png');
}

let code = 0;
try {
  await main();
} catch (e) {
  console.log(`FAIL ${e.message}`);
  code = 1;
}
if (failures.length) code = 1;
if (browserExit !== null) {
  console.log(`FAIL the browser ended early (${browserExit}); see ${path.join(opts.out, 'chromium.log')}`);
  code = 1;
}
// Close the browser politely, then for sure.
await devtools.send('Browser.close').catch(() => {});
await new Promise((resolve) => {
  if (browserExit !== null) return resolve();
  const timer = setTimeout(() => { browser.kill('SIGKILL'); resolve(); }, 5000);
  browser.on('exit', () => { clearTimeout(timer); resolve(); });
});
console.log(code === 0 ? 'all checks held' : `${failures.length} check(s) failed`);
process.exit(code);
