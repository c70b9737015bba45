// Runs the real voxtrel binary in a real window on a private X server and observes its page
// through WebKit's own remote inspector (WEBKIT_INSPECTOR_HTTP_SERVER): nothing in the program
// exists for the tests' sake.
import { execFile, execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const BUILD = resolve(process.env.VOXTREL_BUILD || join(import.meta.dirname, '../../build'));
export const BINARY = join(BUILD, 'voxtrel');

export async function freePort() {
  return new Promise((ok, fail) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => ok(port));
    });
    server.on('error', fail);
  });
}

// Polls `probe` until it gives a truthy value. The limit only keeps a broken program from hanging
// the run: it is far above what a loaded machine needs.
export async function until(what, probe, ms = 120000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe().catch(() => undefined);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// A private X server; its display number comes back through -displayfd.
export async function startDisplay() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1400x900x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const number = await new Promise((ok, fail) => {
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) ok(text.trim());
    });
    xvfb.on('exit', (code) => fail(new Error(`Xvfb exited with ${code}`)));
  });
  const display = `:${number}`;
  // Ready once a client is served, not only once the number is out.
  await until(`the display ${display}`, () => new Promise((ok) => {
    execFile('xdpyinfo', ['-display', display], { timeout: 60000 }, (error) => ok(!error));
  }));
  return { display, stop: () => xvfb.kill() };
}

// A fresh home for the program: its storage and cache land here.
export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'voxtrel-e2e-'));
  return { home, remove: () => rmSync(home, { recursive: true, force: true }) };
}

export class App {
  // `scheme`: where the page is loaded from (another WebKitGTK program shows it from a server).
  static async start({ display, home, binary = BINARY, args = [], env = {}, scheme = 'voxtrel:' }) {
    const port = await freePort();
    // Each run gets its own session bus, as on a desktop.
    const child = spawn('dbus-run-session', ['--', binary, ...args], {
      env: {
        PATH: process.env.PATH,
        HOME: home,
        DISPLAY: display,
        WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}`,
        ...env,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true, // its own process group, so stopping it stops the bus and the web processes too
    });
    const app = new App(child, port, display);
    child.stdout.on('data', (d) => { app.output += d; });
    child.stderr.on('data', (d) => { app.output += d; });
    try {
      await app.#connect(scheme);
    } catch (e) {
      app.#signal('SIGKILL');
      throw new Error(`${e.message}\n--- program output ---\n${app.output}`);
    }
    return app;
  }

  constructor(child, port, display) {
    this.child = child;
    this.port = port;
    this.display = display;
    this.output = '';
    this.nextId = 1;
    this.pending = new Map();
    this.exited = new Promise((ok) => child.on('exit', (code, signal) => ok({ code, signal })));
  }

  async #connect(scheme) {
    const path = await until('the inspectable page', async () => {
      const html = await (await fetch(`http://127.0.0.1:${this.port}/`)).text();
      return html.match(/\/socket\/\d+\/\d+\/WebPage/)?.[0];
    });
    this.socket = new WebSocket(`ws://127.0.0.1:${this.port}${path}`);
    const target = new Promise((ok) => { this.onTarget = ok; });
    this.socket.onmessage = (event) => this.#receive(JSON.parse(event.data));
    // A page that goes away answers nothing more: fail what still waits instead of hanging.
    this.socket.onclose = () => {
      for (const waiter of this.pending.values()) waiter({ error: { message: 'the page went away' } });
      this.pending.clear();
    };
    await new Promise((ok, fail) => {
      this.socket.onopen = ok;
      this.socket.onerror = () => fail(new Error('inspector socket failed'));
    });
    this.targetId = await target;
    await until('the page to finish loading',
      () => this.eval(`location.href.startsWith(${JSON.stringify(scheme)}) && document.readyState === 'complete'`));
  }

  #receive(message) {
    if (message.method === 'Target.targetCreated' && message.params.targetInfo.type === 'page') {
      this.onTarget(message.params.targetInfo.targetId);
    } else if (message.method === 'Target.dispatchMessageFromTarget') {
      const inner = JSON.parse(message.params.message);
      const waiter = this.pending.get(inner.id);
      if (waiter) {
        this.pending.delete(inner.id);
        waiter(inner);
      }
    }
  }

  #send(method, params) {
    const id = this.nextId++;
    const reply = new Promise((ok) => this.pending.set(id, ok));
    this.socket.send(JSON.stringify({
      id: 100000 + id,
      method: 'Target.sendMessageToTarget',
      params: { targetId: this.targetId, message: JSON.stringify({ id, method, params }) },
    }));
    return reply;
  }

  // Evaluates an expression in the page; promises are awaited. Gives its value, or throws
  // with the page's error.
  async eval(expression) {
    const first = await this.#send('Runtime.evaluate', { expression, returnByValue: false });
    let result = first.result;
    if (first.error) throw new Error(first.error.message);
    if (result.result.subtype === 'promise' || result.result.className === 'Promise') {
      const settled = await this.#send('Runtime.awaitPromise', { promiseObjectId: result.result.objectId, returnByValue: true });
      if (settled.error) throw new Error(settled.error.message);
      result = settled.result;
    } else if (!result.wasThrown && result.result.objectId) {
      const byValue = await this.#send('Runtime.evaluate', { expression, returnByValue: true });
      result = byValue.result;
    }
    if (result.wasThrown) throw new Error(result.result.description || 'the page threw');
    return result.result.value;
  }

  // The page's pixels as WebKit rendered them last (PNG bytes), whatever the screen shows yet.
  async snapshot() {
    const [width, height] = await this.eval('[innerWidth, innerHeight]');
    const reply = await this.#send('Page.snapshotRect', { x: 0, y: 0, width, height, coordinateSystem: 'Viewport' });
    if (reply.error) throw new Error(reply.error.message);
    return Buffer.from(reply.result.dataURL.slice(reply.result.dataURL.indexOf(',') + 1), 'base64');
  }

  // Evaluates until the expression gives a truthy value.
  waitFor(expression, ms) {
    return until(expression, () => this.eval(expression), ms);
  }

  windowId() {
    return execFileSync('xdotool', ['search', '--sync', '--name', '^Voxtrel$'], { env: { ...process.env, DISPLAY: this.display } })
      .toString().trim().split('\n')[0];
  }

  // The clipboard's text, or undefined while it holds none.
  clipboard() {
    return new Promise((ok) => {
      execFile('xclip', ['-o', '-selection', 'clipboard'], { env: { ...process.env, DISPLAY: this.display }, timeout: 60000 },
        (error, stdout) => ok(error ? undefined : stdout));
    });
  }

  xdotool(...args) {
    return execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: this.display } }).toString();
  }

  #signal(name) {
    try { process.kill(-this.child.pid, name); } catch { /* already gone */ }
  }

  async stop() {
    this.socket?.close();
    this.#signal('SIGTERM');
    const done = await Promise.race([this.exited, sleep(5000).then(() => null)]);
    if (!done) this.#signal('SIGKILL');
    return this.exited;
  }
}
