// Uses the web administration in headless Chromium, the way a person would: opens the plain
// address, follows the server to the HTTPS sign-in page, types into the form and clicks the
// button; then opens every page from the menu, fills and submits the add-user and settings
// forms, and signs out. Chromium is driven over the DevTools protocol on a pipe, so nothing
// beyond Node itself is needed. Prints every check that failed and exits 1; exits 0 when all held.
//
//   node login.mjs --plain PORT --secure PORT --out DIR [--chromium /usr/bin/chromium]
//
// DIR receives a screenshot of every page (*.png), Chromium's own output (chromium.log) and
// the fresh browser profile.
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
    '--window-size=1366,768', '--remote-debugging-pipe', `--user-data-dir=${profile}`, 'about:blank',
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
    notice: document.querySelector('.notice')?.textContent ?? null,
    menu: document.querySelectorAll('nav.menu a').length,
    text: document.body?.innerText ?? '',
  })`);
}

async function typeInto(tab, selector, text) {
  // Focus and select what is there, then type: Input.insertText goes through the same path as
  // a keyboard's text input, so the page sees input events as it would from a person.
  await evaluate(tab, `(() => {
    const e = document.querySelector(${JSON.stringify(selector)});
    e.focus();
    if (e.type === 'number') e.value = ''; else e.select();
  })()`);
  await tab.send('Input.insertText', { text });
}

async function clickOn(tab, selector) {
  const at = await evaluate(tab, `(() => {
    const e = document.querySelector(${JSON.stringify(selector)});
    e.scrollIntoView({ block: 'center' });
    const r = e.getBoundingClientRect();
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

  // After a failure the address must wait a second before its next attempt counts.
  await new Promise((resolve) => setTimeout(resolve, 1500));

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

  await everyPage(tab);
  await addUser(tab);
  await changeSettings(tab);

  // Signing out leads back to the sign-in form, and the pages are closed again.
  await loadAfter(tab, 'signing out', () => clickOn(tab, '.topbar button'));
  state = await pageState(tab);
  check(state.url === `${secureBase}/login.vsp` && state.loginForm, 'signing out shows the sign-in page', state.url);
  await loadAfter(tab, 'opening users.vsp signed out', () => tab.send('Page.navigate', { url: `${secureBase}/users.vsp` }));
  state = await pageState(tab);
  check(state.loginForm, 'a page opened after signing out sends the browser to sign in', state.url);
}

// Opens a page of the site and checks that it answered and shows no error.
async function open(tab, target, heading, shot) {
  const from = tab.documents.length;
  await loadAfter(tab, `opening ${target}`, () => tab.send('Page.navigate', { url: `${secureBase}/${target}` }));
  const requests = tab.documents.slice(from);
  const state = await pageState(tab);
  pageChecks(state, requests, target, heading);
  if (shot) await screenshot(tab, shot);
  return state;
}

function pageChecks(state, requests, what, heading) {
  const status = requests.at(-1)?.status;
  check(status === 200, `${what} answers 200`, requests);
  check(state.title !== 'Error' && !/\.vsp:\d+:/.test(state.text), `${what} shows no script error`, state.text.slice(0, 300));
  check(state.heading === heading, `${what} has the heading "${heading}"`, state.heading);
  check(state.error === null, `${what} shows no error message`, state.error);
  check(state.styled && state.menu >= 10, `${what} has the style sheet and the menu`, state);
}

const today = new Date();
const day = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}-${String(today.getDate()).padStart(2, '0')}`;

async function everyPage(tab) {
  const pages = [
    ['main.vsp', 'System information', 'system.png'],
    ['users.vsp', 'Users', 'users.png'],
    ['user_edit.vsp?username=browser_ann', 'Edit user', 'user-edit.png'],
    ['user_password.vsp?username=browser_ann', 'Set password', 'user-password.png'],
    ['departments.vsp', 'Departments', 'departments.png'],
    ['department_edit.vsp?name=_Default', 'Edit department', 'department-edit.png'],
    ['settings.vsp', 'Settings', 'settings.png'],
    ['interfaces.vsp', 'Interfaces', 'interfaces.png'],
    ['connections.vsp', 'Connected users', 'connections.png'],
    ['announcement.vsp', 'Broadcast announcement', 'announcement.png'],
    [`archive.vsp?kind=messages&search=1&from=${day}&to=${day}`, 'Archives', 'archive-messages.png'],
    [`archive.vsp?kind=announcements&search=1&from=${day}&to=${day}`, 'Archives', 'archive-announcements.png'],
    [`archive.vsp?kind=conferences&search=1&from=${day}&to=${day}`, 'Archives', 'archive-conferences.png'],
    [`log.vsp?day=${day}&level=info`, 'Log', 'log.png'],
    ['export.vsp', 'Export and import', 'export.png'],
  ];
  for (const [target, heading, shot] of pages) {
    const state = await open(tab, target, heading, shot);
    if (target.startsWith('connections')) check(state.text.includes('browser_ann'), 'the connected user is listed', state.text);
    if (target.startsWith('archive.vsp?kind=messages'))
      check(state.text.includes('Hello from the browser test'), 'the archive shows the stored message', state.text);
    if (target.startsWith('log')) check(state.text.includes('INFO Login. User Name:browser_ann'), 'the log shows the sign-in line');
  }
}

async function addUser(tab) {
  await open(tab, 'user_edit.vsp', 'Add user');
  await typeInto(tab, '#username', 'webuser');
  await typeInto(tab, '#password', 'pass-1');
  await typeInto(tab, '#password2', 'pass-1');
  await typeInto(tab, '#firstname', 'Web');
  await typeInto(tab, '#lastname', 'User <3');
  await typeInto(tab, '#email', 'web@example.org');
  await screenshot(tab, 'user-add-filled.png');
  const from = tab.documents.length;
  await loadAfter(tab, 'adding a user', () => clickOn(tab, 'main form button[type="submit"]'));
  const requests = tab.documents.slice(from);
  const state = await pageState(tab);
  check(requests[0]?.method === 'POST' && requests[0]?.status === 302, 'adding a user posts and redirects', requests);
  pageChecks(state, requests, 'the user list after adding', 'Users');
  check(state.notice === 'User webuser was added.', 'the list says the user was added', state.notice);
  check(state.text.includes('User <3'), 'the new user is listed, his name shown as typed', state.text);
  await screenshot(tab, 'user-added.png');
}

async function changeSettings(tab) {
  await open(tab, 'settings.vsp', 'Settings');
  await typeInto(tab, '#welcome', 'Welcome, <everyone>!');
  await typeInto(tab, '#minpassword', '6');
  const before = await evaluate(tab, 'document.querySelector("#archive_conference").checked');
  await clickOn(tab, '#archive_conference');
  const from = tab.documents.length;
  await loadAfter(tab, 'saving the settings', () => clickOn(tab, '#save-settings'));
  const requests = tab.documents.slice(from);
  const state = await pageState(tab);
  pageChecks(state, requests, 'the settings after saving', 'Settings');
  check(requests[0]?.method === 'POST', 'the settings form posts', requests);
  check(state.notice === 'The settings were saved.', 'the page says the settings were saved', state.notice);
  const after = await evaluate(tab, `({ welcome: document.querySelector('#welcome').value,
    min: document.querySelector('#minpassword').value,
    archive: document.querySelector('#archive_conference').checked })`);
  check(after.welcome === 'Welcome, <everyone>!' && after.min === '6' && after.archive === !before,
    'the saved settings are shown again', after);
  await screenshot(tab, 'settings-saved.png');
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
