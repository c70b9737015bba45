// Runs commands among simulated USB phones (voxtrel-usb-phones): libusb inside the command sees
// each phone as a USB device whose ADB interface is backed by the phone simulator.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { cliOutput } from './harness.mjs';

export const BUILD = resolve(process.env.VOXTREL_BUILD || join(import.meta.dirname, '../../build'));
export const PHONES = join(BUILD, 'tests/sim/voxtrel-usb-phones');
export const PROBE = join(BUILD, 'tests/sim/voxtrel-usb-probe');
export const CLI = join(BUILD, 'voxtrel-cli');

const dirs = [];

export function tempDir(prefix = 'voxtrel-usb-') {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  dirs.push(dir);
  return dir;
}

const lines = (path) => (existsSync(path) ? readFileSync(path, 'utf8').split('\n').filter(Boolean) : []);

// Writes a phone file (an object, see tests/sim/usb/phone_setup.cpp) with its own log and events files.
// The result is passed to run(); its events() and services() read what the phone saw so far.
export function phone(setup = {}) {
  const dir = tempDir('voxtrel-usb-phone-');
  const log = join(dir, 'services.log');
  const events = join(dir, 'events');
  const path = join(dir, 'phone.json');
  writeFileSync(path, JSON.stringify({ log, events, ...setup }));
  // The log also says what each command printed ("replied N SERVICE"): services() leaves that out.
  return { path, dir, events: () => lines(events), services: () => lines(log).filter((l) => !l.startsWith('replied ')) };
}

// Runs `command` with the phones plugged in, in the given order. Resolves with the exit status
// and both outputs; never throws. A run past `timeout` ms is stopped (status then non-zero).
export function run(phones, command, { env = {}, timeout = 120000 } = {}) {
  const args = phones.flatMap((p) => ['--phone', p.path]);
  return new Promise((ok) => {
    const child = spawn(PHONES, [...args, '--', ...command], {
      env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'], timeout,
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('error', (error) => ok({ status: -1, stdout, stderr: stderr + error.message }));
    child.on('close', (code, signal) => ok({ status: code ?? signal, stdout, stderr }));
  });
}

// The probe's view: one object per device libusb lists, in its order.
export async function probe(phones, args = []) {
  const result = await run(phones, [PROBE, ...args]);
  return { ...result, devices: result.status === 0 ? result.stdout.trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [] };
}

// Runs voxtrel-cli commands one after the other among the phones, all in one plug-in of them;
// one result per command: its exit status, its JSON result (status 0) and its standard error.
// Throws when the phones' run itself fails.
export async function cliRuns(phones, commands, { home = tempDir('voxtrel-home-'), env = {}, timeout } = {}) {
  const dir = tempDir('voxtrel-cli-');
  const quote = (w) => `'${String(w).replaceAll("'", "'\\''")}'`;
  const script = commands
    .map((c, i) => `${[CLI, ...c].map(quote).join(' ')} 2>${quote(join(dir, `err${i}`))}; echo "<<$?>>"`)
    .join('\n');
  const r = await run(phones, ['bash', '-c', script], { env: { HOME: home, ...env }, timeout });
  if (r.status !== 0) throw new Error(`the phones' run ended with ${r.status}: ${r.stderr}`);
  const parts = r.stdout.split(/<<(\d+)>>\n/);
  const results = [];
  for (let i = 0; i + 1 < parts.length; i += 2) {
    const status = Number(parts[i + 1]);
    const err = readFileSync(join(dir, `err${results.length}`), 'utf8');
    const { result, events } = cliOutput(status, parts[i]);
    results.push(events.length ? { status, result, events, err } : { status, result, err });
  }
  if (results.length !== commands.length) throw new Error(`${results.length} of ${commands.length} commands ran: ${r.stderr}`);
  return { results, stderr: r.stderr, home };
}

export function removeAll() {
  while (dirs.length) rmSync(dirs.pop(), { recursive: true, force: true });
}
