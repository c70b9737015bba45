// list_apps of a simulated 1,000-app iPhone: voxtrel-cli against libimobiledevice's
// `ideviceinstaller -l` on the same simulator, measured side by side in one run, and the peak
// memory of voxtrel-cli. The simulator listens where usbmuxd does, on a tmpfs over /run in this
// benchmark's private mount namespace. Prints ratios; never fails a build.
import { spawnSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BUILD, startIosSim, stopAll } from '../tests/peers/ios_harness.mjs';
import { timed, median } from './timing.mjs';

const ROUNDS = Number(process.env.ROUNDS || 15);
const UDID = '00008110-001A2B3C4D5E6F70';

try {
  if (spawnSync('mount', ['-t', 'tmpfs', 'tmpfs', '/run']).status !== 0) throw new Error('cannot mount a tmpfs over /run');
  await startIosSim({ phones: [{ udid: UDID, name: 'Bench', version: '17.5', generate: { count: 1000, seed: 3 } }] },
    { socket: '/var/run/usbmuxd' });
  const env = { PATH: process.env.PATH, HOME: mkdtempSync(join(tmpdir(), 'voxtrel-bench-')) };
  const cli = join(BUILD, 'voxtrel-cli');

  await timed(cli, ['list_apps', UDID], env);  // warm-up
  await timed('ideviceinstaller', ['-u', UDID, '-l'], env);
  const ours = [];
  const theirs = [];
  for (let i = 0; i < ROUNDS; i++) {
    ours.push((await timed(cli, ['list_apps', UDID], env)).ms);
    theirs.push((await timed('ideviceinstaller', ['-u', UDID, '-l'], env)).ms);
  }
  const peak = spawnSync('/usr/bin/time', ['-f', '%M', cli, 'list_apps', UDID], { env, encoding: 'utf8' });
  const peakKb = Number(peak.stderr.trim().split('\n').at(-1));

  const ratio = median(ours) / median(theirs);
  console.log(`iPhone list_apps, 1000 apps, ${ROUNDS} rounds: voxtrel-cli median ${median(ours).toFixed(1)} ms, ` +
    `ideviceinstaller -l median ${median(theirs).toFixed(1)} ms`);
  console.log(`ratio voxtrel-cli / ideviceinstaller: ${ratio.toFixed(2)} (goal: at most 0.5) ${ratio <= 0.5 ? 'met' : 'NOT MET'}`);
  console.log(`peak memory of voxtrel-cli list_apps: ${(peakKb / 1024).toFixed(1)} MB (goal: under 30 MB) ${peakKb < 30 * 1024 ? 'met' : 'NOT MET'}`);
} finally {
  await stopAll();
}
