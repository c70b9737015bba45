// Runs the iPhone simulator (voxtrel-ios-sim) on a Unix socket in a temporary folder and the
// libimobiledevice tools against it, so the tests see the simulated phones through the tools
// that talk to real iPhones.
import { before, after } from 'node:test';
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startSimulator } from './simulator.mjs';

export const BUILD = resolve(process.env.VOXTREL_BUILD || join(import.meta.dirname, '../../build'));
export const IOS_SIM = join(BUILD, 'tests/sim/voxtrel-ios-sim');
// Where the program looks for usbmuxd; a test file that serves it there runs in a private mount
// namespace (scripts/test does that) and calls mountRun() first.
export const MUX = '/var/run/usbmuxd';

const cleanups = [];

export function tempDir(prefix = 'voxtrel-ios-') {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Polls `probe` until it is true. The limit only keeps a broken peer from hanging the run: it is
// far above what a loaded machine needs.
export async function until(what, probe, ms = 120000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await probe()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// Starts the simulator with `scenario` (an object, see tests/sim/ios/scenario.cpp), listening at
// `socket` (a fresh path of its own by default). Gives its socket path, the folder of pair
// records (<UDID>.plist), the request log and stop().
export async function startIosSim(scenario, { socket } = {}) {
  const dir = tempDir();
  socket ??= join(dir, 'usbmuxd');
  const pairDir = join(dir, 'pairs');
  const logPath = join(dir, 'requests.log');
  writeFileSync(join(dir, 'scenario.json'), JSON.stringify(scenario));
  const { child, stop } = await startSimulator(IOS_SIM,
    ['--socket', socket, '--scenario', join(dir, 'scenario.json'), '--pair-dir', pairDir, '--log', logPath]);
  const sim = {
    socket,
    pairDir,
    // Every request the phones saw, one per line ("mux ListDevices", "<udid> lockdown StartSession", …).
    log: () => (existsSync(logPath) ? readFileSync(logPath, 'utf8').split('\n').filter(Boolean) : []),
    clearLog: () => writeFileSync(logPath, ''),
    // The user taps Trust on every phone waiting for it: resolves once the simulator has saved
    // their records.
    trust: async (...udids) => {
      child.kill('SIGUSR1');
      await until('the records to be saved', () => {
        const lines = sim.log();
        return udids.every((u) => lines.includes(`${u} trusted`));
      });
    },
    // Runs a libimobiledevice tool against this simulator; never throws.
    tool: (name, ...args) => run(name, args, { USBMUXD_SOCKET_ADDRESS: `UNIX:${socket}` }),
    // A simulator that crashed or failed to stop cleanly fails the caller.
    stop,
  };
  cleanups.push(sim.stop);
  return sim;
}

// Runs a program; resolves with its exit code and output.
export function run(name, args, env = {}) {
  return new Promise((ok) => {
    execFile(name, args, { env: { PATH: process.env.PATH, ...env }, timeout: 60000, maxBuffer: 16 * 1024 * 1024 },
      (error, stdout, stderr) => ok({ code: error ? (typeof error.code === 'number' ? error.code : -1) : 0, stdout, stderr }));
  });
}

// A tmpfs over /run, so the simulator can listen where usbmuxd does without touching the machine's.
export async function mountRun() {
  const mounted = await run('mount', ['-t', 'tmpfs', 'tmpfs', '/run']);
  if (mounted.code !== 0) throw new Error(`cannot mount a tmpfs over /run: ${mounted.stderr}`);
}

// voxtrel-cli with `home` as HOME: its exit status, its output as JSON (null when empty) and its
// error text.
export async function cli(home, ...args) {
  const r = await run(join(BUILD, 'voxtrel-cli'), args, { HOME: home });
  return { status: r.code, out: r.stdout ? JSON.parse(r.stdout) : null, err: r.stderr };
}

// The set-up a file of voxtrel-cli tests shares: a private /run for usbmuxd's socket and one
// home folder, made before the file's tests and removed, with every simulator, after them.
// Returns voxtrel-cli with that home, and the home's path for the tests that read its files.
export function cliSession() {
  let home;
  before(async () => {
    await mountRun();
    home = mkdtempSync(join(tmpdir(), 'voxtrel-home-'));
  });
  after(async () => {
    await stopAll();
    rmSync(home, { recursive: true, force: true });
  });
  return { cli: (...args) => cli(home, ...args), home: () => home };
}

export async function stopAll() {
  while (cleanups.length) await cleanups.pop()();
}
