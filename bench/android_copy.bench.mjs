// copy_app of a 200 MB app (a small real base.apk and a 200 MB split) against the simulated
// phone's own link rate, on each route: through Debian's adb server and straight over USB. The
// phone plays a cable of LINK_RATE bytes a second; the ratio is the copy's time over the time the
// link alone needs for those bytes (goal: within 1.2). Prints ratios; never fails.
import { join } from 'node:path';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { BUILD, startSim, startServer, connect, waitForState, stopAll } from '../tests/peers/harness.mjs';
import { phone, run, tempDir, removeAll } from '../tests/peers/usb_harness.mjs';
import { buildApk } from '../tests/peers/apks.mjs';
import { median } from './timing.mjs';

const ROUNDS = Number(process.env.ROUNDS || 3);
const LINK_RATE = Number(process.env.LINK_RATE || 40e6);  // bytes a second: a USB 2 cable in practice
const SPLIT = 200e6;
const dir = mkdtempSync(join(tmpdir(), 'voxtrel-copy-bench-'));

try {
  const base = buildApk(dir, { package: 'com.cobalt.quest', label: 'Quest', version: '1', icon: 'bitmap', colour: '#336699' });
  const scenario = { packages: [{ name: 'com.cobalt.quest', path: '/data/app/~~q==/com.cobalt.quest-1==/base.apk', apk: base, app: SPLIT,
    splits: [{ name: 'config.assets', size: SPLIT }] }] };
  await startServer();
  const sim = await startSim({ scenario, args: ['--link-rate', String(LINK_RATE)] });
  await connect(sim.serial);
  await waitForState(sim.serial, 'device');
  const usb = phone({ vendor: 0x18d1, product: 0x4ee7, manufacturer: 'Quillon', product_name: 'Five', serial: 'QX1', auth: 'accept',
    link_rate: LINK_RATE, scenario });

  const cli = join(BUILD, 'voxtrel-cli');
  const time = (label, udid) =>
    `s=$(date +%s%N); '${cli}' copy_app '${udid}' com.cobalt.quest >/dev/null || exit 1; echo "${label} $(( $(date +%s%N) - s ))"`;
  const usbUdid = 'adb:u:18d1:4ee7:QX1';
  const serverUdid = `adb:s:${sim.serial}`;
  const script = [
    time('warm-usb', usbUdid),
    ...Array.from({ length: ROUNDS }, () => [time('usb', usbUdid), time('server', serverUdid)]).flat(),
  ].join('\n');
  const home = tempDir('voxtrel-home-');
  const r = await run([usb], ['bash', '-c', script], { env: { HOME: home, XDG_DATA_HOME: join(home, 'data') }, timeout: 1800000 });
  if (r.status !== 0) throw new Error(`benchmark run failed: ${r.stderr}`);
  const times = { usb: [], server: [] };
  for (const line of r.stdout.trim().split('\n')) {
    const [label, ns] = line.split(' ');
    if (label in times) times[label].push(Number(ns) / 1e9);
  }
  const bytes = SPLIT + (await import('node:fs')).statSync(base).size;
  const link = bytes / LINK_RATE;
  console.log(`copy_app, ${(bytes / 1e6).toFixed(0)} MB, link ${(LINK_RATE / 1e6).toFixed(0)} MB/s (${link.toFixed(2)} s for the bytes), ${ROUNDS} rounds`);
  for (const route of ['server', 'usb']) {
    const ratio = median(times[route]) / link;
    console.log(`${route} route: median ${median(times[route]).toFixed(2)} s, ratio to the link ${ratio.toFixed(2)} (goal: at most 1.2) ${ratio <= 1.2 ? 'met' : 'NOT MET'}`);
  }
} finally {
  await stopAll();
  removeAll();
  rmSync(dir, { recursive: true, force: true });
}
