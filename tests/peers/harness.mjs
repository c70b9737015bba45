// Runs the phone simulator and Debian's real adb server side by side, so the tests see the
// simulator through the program every Android developer uses. Run inside a private network
// namespace (scripts/test does): the adb server's port 5037 is then ours alone.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startSimulator } from './simulator.mjs';

export const BUILD = resolve(process.env.VOXTREL_BUILD || join(import.meta.dirname, '../../build'));
export const SIM = join(BUILD, 'tests/sim/voxtrel-android-sim');

const cleanups = [];

function tempDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Polls `probe` until it says done. The limit only keeps a broken peer from hanging the run: it is
// far above what a loaded machine needs.
async function until(what, probe, ms = 120000) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    last = await probe();
    if (last.done) return last.value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last seen: ${last.seen})`);
    await sleep(100);
  }
}

// The services log: each OPENed service, and a "replied N SERVICE" line after each command.
const logLines = (path) => (existsSync(path) ? readFileSync(path, 'utf8').split('\n').filter(Boolean) : []);

// Starts a simulated phone on a free port. `scenario` (an object) is written to a file for it;
// `args` are more command-line options. The phone's stdout lines ("event …") are kept.
export async function startSim({ scenario, args = [] } = {}) {
  const dir = tempDir('voxtrel-sim-');
  const logPath = join(dir, 'services.log');
  const all = ['--port', '0', '--log', logPath, ...args];
  if (scenario) {
    writeFileSync(join(dir, 'scenario.json'), JSON.stringify(scenario));
    all.push('--scenario', join(dir, 'scenario.json'));
  }
  const { where, stdout, stop } = await startSimulator(SIM, all);
  const port = Number(where);
  const serial = `127.0.0.1:${port}`;
  const sim = {
    port,
    serial,
    dir,
    // Every service the phone was asked to OPEN, in order.
    log: () => logLines(logPath).filter((l) => !l.startsWith('replied ')),
    // After each shell command, how many bytes it printed on stdout: [{ bytes, service }], in order.
    replies: () => logLines(logPath).flatMap((l) => {
      const m = /^replied (\d+) (.*)$/.exec(l);
      return m ? [{ bytes: Number(m[1]), service: m[2] }] : [];
    }),
    // The words after "event " on the phone's stdout ("signature-accepted", "connection", …).
    events: () => stdout().split('\n').filter((l) => l.startsWith('event ')).map((l) => l.slice(6)),
    // Stops it; a simulator that crashed or failed to stop cleanly fails the caller.
    stop,
  };
  cleanups.push(sim.stop);
  return sim;
}

let adbHome;

// Runs the adb client against our server; resolves with its exit code and output, never throws.
// The last argument may be options for execFile ({ encoding: 'buffer' } for raw output).
export function adb(...args) {
  const options = typeof args.at(-1) === 'object' ? args.pop() : {};
  return new Promise((ok) => {
    execFile('adb', args, { env: { PATH: process.env.PATH, HOME: adbHome, TERM: 'dumb' }, maxBuffer: 64 * 1024 * 1024, timeout: 60000,
      ...options },
      (error, stdout, stderr) => ok({ code: error ? (typeof error.code === 'number' ? error.code : -1) : 0, stdout, stderr }));
  });
}

// Starts Debian's adb server with a fresh HOME, hence a fresh key pair. Gives the HOME and the
// server's public key in the phone's known-keys format.
export async function startServer() {
  adbHome = tempDir('voxtrel-adb-home-');
  const started = await adb('start-server');
  if (started.code !== 0) throw new Error(`adb start-server failed: ${started.stderr}`);
  cleanups.push(async () => { await adb('kill-server'); });
  const keyPath = join(adbHome, '.android/adbkey.pub');
  await until('the server key', async () => ({ done: existsSync(keyPath), seen: 'no key' }));
  return { home: adbHome, publicKey: readFileSync(keyPath, 'utf8') };
}

// voxtrel-cli's standard output: one JSON line per event, then the result's line.
export function cliOutput(status, out) {
  const lines = out.split('\n').filter(Boolean).map((l) => JSON.parse(l));
  return { result: status === 0 ? lines.at(-1) : undefined, events: status === 0 ? lines.slice(0, -1) : lines };
}

// Runs voxtrel-cli with the adb server's HOME; resolves with its exit status, its JSON result
// (status 0), the events it printed before it, and its standard error. Past `timeout` ms it is
// stopped (status then null): that only keeps a hung command from hanging the run.
export function voxtrel(args, { timeout = 120000, env = {} } = {}) {
  return new Promise((ok) => {
    const child = spawn(join(BUILD, 'voxtrel-cli'), args, { env: { PATH: process.env.PATH, HOME: adbHome, ...env }, timeout });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    child.on('exit', (status) => {
      const { result, events } = cliOutput(status, out);
      ok(events.length ? { status, result, events, err } : { status, result, err });
    });
  });
}

export async function connect(serial) {
  return adb('connect', serial);
}

// The state `adb devices` shows for the serial ("device", "unauthorized", …), or undefined.
export async function deviceState(serial) {
  const { stdout } = await adb('devices');
  for (const line of stdout.split('\n')) {
    const [name, state] = line.trim().split(/\s+/);
    if (name === serial) return state;
  }
  return undefined;
}

export async function waitForState(serial, state, ms = 120000) {
  return until(`${serial} to be ${state}`, async () => {
    const seen = await deviceState(serial);
    return { done: seen === state, value: seen, seen };
  }, ms);
}

// Stops every simulator, the adb server, and removes the temporary files.
export async function stopAll() {
  while (cleanups.length) await cleanups.pop()();
}
