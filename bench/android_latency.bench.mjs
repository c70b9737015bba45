// list_apps of a simulated 1,000-app phone whose commands take as long as a real phone's (the
// package list 300 ms, the disk statistics 150 ms, the file sizes 40 ms), on both routes: the
// server route through Debian's adb server and the direct USB route (libusb on a simulated USB
// device). In the same rounds, each of the three commands alone on the same phone gives the
// phone's own critical path: the slower of the first two, then the file sizes. Prints the ratio
// of list_apps to that path per route; never fails a build.
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { BUILD, startSim, startServer, connect, waitForState, stopAll } from '../tests/peers/harness.mjs';
import { phone, run, tempDir, removeAll } from '../tests/peers/usb_harness.mjs';
import { median } from './timing.mjs';

const ROUNDS = Number(process.env.ROUNDS || 10);
const LATENCY_MS = { pm: 300, dumpsys: 150, stat: 40 };
const GOAL = 1.15;
const TIMER = join(BUILD, 'voxtrel-android-latency-timer');
const scenario = { generate: { count: 1000, seed: 5, missing: 0.05 } };

// The timer's lines ("list=… pm=… dumpsys=… stat=…") as objects of numbers.
function rounds(stdout) {
  return stdout.trim().split('\n').filter(Boolean)
    .map((line) => Object.fromEntries(line.split(' ').map((f) => f.split('=')).map(([k, v]) => [k, Number(v)])));
}

function runTimer(args, env) {
  return new Promise((ok, fail) => {
    const child = spawn(TIMER, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    child.on('close', (code) => (code === 0 ? ok(out) : fail(new Error(`timer failed: ${err}`))));
  });
}

function report(route, rs) {
  const list = median(rs.map((r) => r.list));
  const path = median(rs.map((r) => Math.max(r.pm, r.dumpsys) + r.stat));
  const sum = median(rs.map((r) => r.pm + r.dumpsys + r.stat));
  const ratio = list / path;
  console.log(`${route}: list_apps median ${list.toFixed(1)} ms, critical path median ${path.toFixed(1)} ms ` +
    `(pm ${median(rs.map((r) => r.pm)).toFixed(1)}, dumpsys ${median(rs.map((r) => r.dumpsys)).toFixed(1)}, ` +
    `stat ${median(rs.map((r) => r.stat)).toFixed(1)}; one after the other ${sum.toFixed(1)} ms; ` +
    `opening the phone alone ${median(rs.map((r) => r.open)).toFixed(1)} ms)`);
  console.log(`ratio ${route} list_apps / critical path: ${ratio.toFixed(2)} (goal: at most ${GOAL}) ${ratio <= GOAL ? 'met' : 'NOT MET'}`);
}

try {
  console.log(`latencies: ${Object.entries(LATENCY_MS).map(([k, v]) => `${k} ${v} ms`).join(', ')}; ${ROUNDS} rounds`);
  const server = await startServer();
  const sim = await startSim({ scenario, args: Object.entries(LATENCY_MS).flatMap(([k, v]) => ['--latency', `${k}=${v}`]) });
  await connect(sim.serial);
  await waitForState(sim.serial, 'device');
  const env = { PATH: process.env.PATH, HOME: server.home };
  // Each route's first round is a warm-up.
  report('server route', rounds(await runTimer([`adb:s:${sim.serial}`, String(ROUNDS + 1)], env)).slice(1));

  // The USB phone lets the program's key in once; every timed run then signs in with it.
  const usb = phone({ vendor: 0x18d1, product: 0x4ee7, manufacturer: 'Quillon', product_name: 'Five', serial: 'QX1',
    auth: 'accept', scenario: { ...scenario, latency_ms: LATENCY_MS } });
  const r = await run([usb], [TIMER, 'adb:u:18d1:4ee7:QX1', String(ROUNDS + 1)],
    { env: { HOME: tempDir('voxtrel-home-') }, timeout: 600000 });
  if (r.status !== 0) throw new Error(`USB run failed: ${r.stderr}`);
  report('USB route', rounds(r.stdout).slice(1));  // the warm-up also lets the key in
} finally {
  await stopAll();
  removeAll();
}
