// list_apps of a simulated 1,000-app phone through Debian's adb server: voxtrel-cli against the
// same three shell commands run with the adb program, measured side by side in one run, and the
// peak memory of voxtrel-cli. Prints ratios; never fails a build.
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { BUILD, startSim, startServer, connect, waitForState, stopAll } from '../tests/peers/harness.mjs';
import { timed, median } from './timing.mjs';

const ROUNDS = Number(process.env.ROUNDS || 15);

try {
  const server = await startServer();
  const env = { PATH: process.env.PATH, HOME: server.home };
  const sim = await startSim({ scenario: { generate: { count: 1000, seed: 5, missing: 0.05 } } });
  await connect(sim.serial);
  await waitForState(sim.serial, 'device');
  const cli = join(BUILD, 'voxtrel-cli');
  const udid = `adb:s:${sim.serial}`;

  await timed(cli, ['list_apps', udid], env);  // warm-up, and the stat command it sends
  const stat = sim.log().find((s) => s.includes('stat -c')).replace(/^shell[^:]*:/, '');
  const commands = ['pm list packages -3 -f', 'dumpsys diskstats', stat];

  const ours = [];
  const theirs = [];
  for (let i = 0; i < ROUNDS; i++) {
    ours.push((await timed(cli, ['list_apps', udid], env)).ms);
    let total = 0;
    for (const c of commands) total += (await timed('adb', ['-s', sim.serial, 'shell', c], env)).ms;
    theirs.push(total);
  }
  const peak = spawnSync('/usr/bin/time', ['-f', '%M', cli, 'list_apps', udid], { env, encoding: 'utf8' });
  const peakKb = Number(peak.stderr.trim().split('\n').at(-1));

  const ratio = median(ours) / median(theirs);
  console.log(`list_apps, 1000 apps, ${ROUNDS} rounds: voxtrel-cli median ${median(ours).toFixed(1)} ms, ` +
    `adb program (3 commands) median ${median(theirs).toFixed(1)} ms`);
  console.log(`ratio voxtrel-cli / adb program: ${ratio.toFixed(2)} (goal: at most 0.5) ${ratio <= 0.5 ? 'met' : 'NOT MET'}`);
  console.log(`peak memory of voxtrel-cli list_apps: ${(peakKb / 1024).toFixed(1)} MB (goal: under 30 MB) ${peakKb < 30 * 1024 ? 'met' : 'NOT MET'}`);
} finally {
  await stopAll();
}
