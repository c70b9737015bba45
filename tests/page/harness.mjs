// Page tests: the files of ui/ served over a local HTTP server with the program's own content
// security policy (preview/serve.mjs, the server designers use too), in Debian's headless chromium
// driven by playwright-core (never a downloaded browser).
import { after, afterEach, before } from 'node:test';
import { chromium } from 'playwright-core';
import { POLICY, SAMPLE_BRIDGE, UI, servePage } from '../../preview/serve.mjs';

export { POLICY, SAMPLE_BRIDGE, UI };

// Serves ui/ on a free port of 127.0.0.1; gives its base address and a stop function.
export const serveUi = () => servePage();

// Flags that keep chromium quiet on a machine with a closed network. Without a GPU the glass
// layer would be drawn in software ten times a second and slow every page test down; its own
// tests launch a browser with WebGL.
const FLAGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage', '--disable-webgl'];

// `webgl` keeps WebGL on (software-rendered), for looking at the glass layer.
export function launchBrowser({ webgl = false } = {}) {
  const args = webgl ? FLAGS.filter((f) => f !== '--disable-webgl') : FLAGS;
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args });
}

// Opens the page in a fresh context (fresh storage). Options:
//   preview: the page on sample data (preview/sample-bridge.js) in place of a bridge
//   hash:    the sample state, such as '#many'
//   storage: values put into localStorage before the page's scripts run ({key: value text})
//   init:    script text (or function) run before the page's scripts, such as a scripted bridge
//   viewport, scale (device pixel ratio: a zoomed page), reducedMotion, locale
// Page errors and console errors are collected in `page.problems`.
export async function openPage(browser, base, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport || { width: 1100, height: 760 },
    deviceScaleFactor: options.scale || 1,
    reducedMotion: options.reducedMotion || 'no-preference',
    locale: options.locale || 'en-US',
  });
  context.setDefaultTimeout(PATIENCE);
  if (options.storage) {
    await context.addInitScript((values) => {
      if (sessionStorage.getItem('__seeded')) return;
      for (const [key, value] of Object.entries(values)) localStorage.setItem(key, value);
      sessionStorage.setItem('__seeded', '1');
    }, options.storage);
  }
  if (options.preview) await context.addInitScript({ path: SAMPLE_BRIDGE });
  if (options.init) await context.addInitScript(options.init);
  const page = await context.newPage();
  page.problems = [];
  page.on('pageerror', (e) => page.problems.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') page.problems.push(m.text()); });
  await page.goto(`${base}/index.html${options.hash || ''}`);
  return page;
}

// ---- A scripted bridge for the page tests ----
// `bridgeScript(config)` gives init script text that puts a `window.voxtrel` in place before the
// page's scripts run. Every call is recorded in `window.__bridge.calls`. A command listed in
// `config.auto` answers at once ({value} or {error}; app_icons and open_store succeed unless told
// otherwise, null makes them wait); any other command waits in `window.__bridge.pending` until the
// test settles it with `settle()`. Events reach the page through `window.__bridge.emit`.
// `config.quota`, when given, makes localStorage.setItem refuse values longer than that many
// characters, as a full storage does.
function installBridge(config) {
  const calls = [];
  const pending = [];
  const listeners = {};
  const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const matches = (p, cmd, match) =>
    p.cmd === cmd && Object.entries(match || {}).every(([k, v]) => p.args[k] === v);
  window.__bridge = {
    calls,
    pending,
    auto: Object.assign({ app_icons: { value: null }, open_store: { value: null } }, config.auto),
    settle(cmd, answer, match) {
      const i = pending.findIndex((p) => matches(p, cmd, match));
      if (i < 0) throw new Error(`no pending ${cmd}`);
      const [p] = pending.splice(i, 1);
      if ('error' in answer) p.fail(answer.error); else p.ok(copy(answer.value));
    },
    emit(event, payload) { for (const cb of listeners[event] || []) cb(copy(payload)); },
  };
  const windowOp = (op) => () => { calls.push({ cmd: `window:${op}`, args: {} }); return Promise.resolve(); };
  window.voxtrel = {
    invoke(cmd, args) {
      const call = { cmd, args: copy(args) || {} };
      calls.push(call);
      const answer = window.__bridge.auto[cmd];
      if (answer) {
        return Promise.resolve().then(() => {
          if ('error' in answer) throw answer.error;
          return copy(answer.value);
        });
      }
      return new Promise((ok, fail) => pending.push({ cmd, args: call.args, ok, fail }));
    },
    listen(event, cb) {
      (listeners[event] ||= []).push(cb);
      return () => { listeners[event] = listeners[event].filter((f) => f !== cb); };
    },
    version: () => Promise.resolve(config.version || '0.0.0-test'),
    ownWindowControls: Boolean(config.ownWindowControls),
    minimize: windowOp('minimize'),
    toggleMaximize: windowOp('toggleMaximize'),
    close: windowOp('close'),
  };
  if (config.quota) {
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (String(value).length > config.quota) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      return setItem.call(this, key, value);
    };
  }
}

export function bridgeScript(config = {}) {
  return `(${installBridge})(${JSON.stringify(config)});`;
}

// Retries `probe` (which throws or returns a falsy value while the state is not there yet) until
// the state is there; real time, so it also works while the page runs on a fake clock. The limit
// only keeps a broken page from hanging the run: it is far above what a loaded machine needs.
export const PATIENCE = 120000;
export async function eventually(probe, ms = PATIENCE) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      const value = await probe();
      if (value !== false && value !== undefined && value !== null) return value;
      if (Date.now() > end) throw new Error('state not reached in time');
    } catch (e) {
      if (Date.now() > end) throw e;
    }
    await new Promise((ok) => setTimeout(ok, 50));
  }
}

// Resolves once the page has run every task queued before it: the answer of a bridge call just
// settled, an event just emitted and what they set off in turn. Not tied to the page's timers,
// so it works on a fake clock too.
export function drained(page, turns = 2) {
  return page.evaluate((n) => new Promise((done) => {
    const channel = new MessageChannel();
    let left = n;
    channel.port1.onmessage = () => { if (--left === 0) done(true); else channel.port2.postMessage(0); };
    channel.port2.postMessage(0);
  }), turns);
}

// The calls the page made, optionally of one command.
export function callsOf(page, cmd) {
  return page.evaluate((c) => window.__bridge.calls.filter((x) => !c || x.cmd === c), cmd);
}

// Waits until the page has made at least `count` calls of `cmd`; gives them.
export function waitForCalls(page, cmd, count = 1) {
  return eventually(async () => {
    const calls = await callsOf(page, cmd);
    return calls.length >= count && calls;
  });
}

// Settles the oldest waiting call of `cmd` (whose arguments contain `match`) with {value} or
// {error}, waiting first for such a call to arrive.
export async function settle(page, cmd, answer, match) {
  await eventually(() => page.evaluate(([c, m]) =>
    window.__bridge.pending.some((p) => p.cmd === c && Object.entries(m || {}).every(([k, v]) => p.args[k] === v)),
  [cmd, match]));
  await page.evaluate(([c, a, m]) => window.__bridge.settle(c, a, m), [cmd, answer, match]);
}

// The texts of the elements that match, in document order.
export function textsOf(page, selector) {
  return page.$$eval(selector, (els) => els.map((e) => e.textContent.trim()));
}

// Puts the page on a fake clock that stands still until the test moves it (`page.clock.runFor`).
// The clock runs on from its install until it is paused a little ahead of the page's own time; on
// a slow machine that time may pass first, and then it is paused a little later again.
export async function freezeClock(page, { installed = false } = {}) {
  if (!installed) await page.clock.install();
  for (;;) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + 200);
      return;
    } catch (e) {
      if (!/to the past/.test(e.message)) throw e;
    }
  }
}

// Opens pages like openPage and closes them all on `closeAll()`, so that one test's pages never
// run beside the next test's.
export function pageSet() {
  const pages = [];
  return {
    async open(...args) {
      const page = await openPage(...args);
      pages.push(page);
      return page;
    },
    async closeAll() {
      for (const page of pages.splice(0)) await page.context().close();
    },
  };
}

// One server and one browser for a test file, a fresh page context per test, closed after it.
export function pageSuite() {
  let server;
  let browser;
  const pages = pageSet();
  before(async () => { server = await serveUi(); browser = await launchBrowser(); });
  after(async () => { await browser?.close(); await server?.stop(); });
  afterEach(() => pages.closeAll());
  return {
    open: (options) => pages.open(browser, server.base, options),
    get base() { return server.base; },
  };
}
