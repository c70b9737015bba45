// list_apps of a simulated 1,000-app phone through Debian's adb server: voxtrel-cli against the
// same three shell commands run with the adb program, measured side by side in one run, and the
// peak memory of voxtrel-cli; then the start-up alone: `voxtrel-cli --version` against
// `adb version`, neither of which reaches a phone or a server. Prints ratios; never fails a build.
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
    // The file sizes' stat exits 1 where an app has no split for its glob to match, on a phone as
    // here: the program reads the sizes all the same.
    for (const c of commands) total += (await timed('adb', ['-s', sim.serial, 'shell', c], env, { anyStatus: true })).ms;
    theirs.push(total);
  }
  const versions = { ours: [], theirs: [] };
  for (let i = 0; i < ROUNDS * 4; i++) {
    versions.ours.push((await timed(cli, ['--version'], env)).ms);
    versions.theirs.push((await timed('adb', ['version'], env)).ms);
  }
  const peak = spawnSync('/usr/bin/time', ['-f', '%M', cli, 'list_apps', udid], { env, encoding: 'utf8' });
  const peakKb = Number(peak.stderr.trim().split('\n').at(-1));

  const ratio = median(ours) / median(theirs);
  console.log(`list_apps, 1000 apps, ${ROUNDS} rounds: voxtrel-cli median ${median(ours).toFixed(1)} ms, ` +
    `adb program (3 commands) median ${median(theirs).toFixed(1)} ms`);
  console.log(`ratio voxtrel-cli / adb program: ${ratio.toFixed(2)} (goal: at most 0.5) ${ratio <= 0.5 ? 'met' : 'NOT MET'}`);
  const start = median(versions.ours) / median(versions.theirs);
  console.log(`start-up alone, ${ROUNDS * 4} rounds: voxtrel-cli --version median ${median(versions.ours).toFixed(2)} ms, ` +
    `adb version median ${median(versions.theirs).toFixed(2)} ms, ratio ${start.toFixed(2)}`);
  // What the adb program's time is made of: three start-ups, and the server's and the phone's
  // answers. Half of it is the goal; what voxtrel-cli's own start-up leaves of that half is all
  // it has to ask for the list, wait for the answers, read them and print a thousand apps.
  const answers = median(theirs) - 3 * median(versions.theirs);
  const left = median(theirs) / 2 - median(versions.ours);
  console.log(`the adb program's time: 3 start-ups ${(3 * median(versions.theirs)).toFixed(1)} ms, ` +
    `the server's and phone's answers ${answers.toFixed(1)} ms; half of it less voxtrel-cli's start-up: ` +
    `${left.toFixed(1)} ms for the whole listing`);
  console.log(`peak memory of voxtrel-cli list_apps: ${(peakKb / 1024).toFixed(1)} MB (goal: under 30 MB) ${peakKb < 30 * 1024 ? 'met' : 'NOT MET'}`);
} finally {
  await stopAll();
}
