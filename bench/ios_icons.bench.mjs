// Icons of a simulated iPhone through voxtrel-cli app_icons. 400 icons from a phone that takes
// 5 ms per icon, against the floor of four connections working without pause (400 x 5 ms / 4);
// then the same 400 icons all cached, against `cat` reading the same 400 files. Each side is
// a whole program run, measured side by side in one run. Prints ratios; never fails a build.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BUILD, startIosSim, stopAll } from '../tests/peers/ios_harness.mjs';
import { timed as run, median } from './timing.mjs';

const ROUNDS = Number(process.env.ROUNDS || 7);
const UDID = '00008110-001A2B3C4D5E6F70';
const COUNT = 400;
const LATENCY_MS = 5;

try {
  if (spawnSync('mount', ['-t', 'tmpfs', 'tmpfs', '/run']).status !== 0) throw new Error('cannot mount a tmpfs over /run');
  const apps = Array.from({ length: COUNT }, (_, i) => ({ bundle_id: `com.bench.app${i}`, static: COUNT - i }));
  await startIosSim({ phones: [{ udid: UDID, name: 'Bench', apps, icons: { latency_ms: LATENCY_MS } }] },
    { socket: '/var/run/usbmuxd' });
  const cli = join(BUILD, 'voxtrel-cli');
  const ids = apps.map((a) => a.bundle_id);

  // From the phone: a fresh cache each round.
  const fetched = [];
  for (let i = 0; i < ROUNDS; i++) {
    const home = mkdtempSync(join(tmpdir(), 'voxtrel-bench-'));
    const r = await run(cli, ['app_icons', UDID, ...ids], { PATH: process.env.PATH, HOME: home });
    const stored = readdirSync(join(home, '.cache/co.bimo.voxtrel/icons')).length;
    if (stored !== COUNT) throw new Error(`${stored} icons of ${COUNT} stored`);
    fetched.push(r.ms);
    rmSync(home, { recursive: true, force: true });
  }
  const floor = (COUNT * LATENCY_MS) / 4;
  const fetchRatio = median(fetched) / floor;
  console.log(`${COUNT} icons from the phone at ${LATENCY_MS} ms each, ${ROUNDS} rounds: median ${median(fetched).toFixed(0)} ms, ` +
    `floor ${floor} ms`);
  console.log(`ratio to the floor: ${fetchRatio.toFixed(2)} (goal: at most 1.2) ${fetchRatio <= 1.2 ? 'met' : 'NOT MET'}`);

  // All cached.
  const home = mkdtempSync(join(tmpdir(), 'voxtrel-bench-'));
  const env = { PATH: process.env.PATH, HOME: home };
  await run(cli, ['app_icons', UDID, ...ids], env);
  const all = await run(cli, ['app_icons', UDID, ...ids], env, { count: true });
  if (all.lines !== COUNT + 1) throw new Error(`${all.lines - 1} cached icons of ${COUNT}`);
  const folder = join(home, '.cache/co.bimo.voxtrel/icons');
  const files = readdirSync(folder).map((f) => join(folder, f));
  if (files.length !== COUNT) throw new Error(`${files.length} cache files`);
  const ours = [];
  const reads = [];
  for (let i = 0; i < ROUNDS * 2; i++) {
    ours.push((await run(cli, ['app_icons', UDID, ...ids], env)).ms);
    reads.push((await run('cat', files, env)).ms);
  }
  const cacheRatio = median(ours) / median(reads);
  console.log(`${COUNT} icons all cached: voxtrel-cli median ${median(ours).toFixed(1)} ms, ` +
    `cat of the ${COUNT} files median ${median(reads).toFixed(1)} ms`);
  console.log(`ratio: ${cacheRatio.toFixed(2)} (goal: at most 2) ${cacheRatio <= 2 ? 'met' : 'NOT MET'}`);
  rmSync(home, { recursive: true, force: true });
} finally {
  await stopAll();
}
