// list_apps of a simulated 1,000-app phone over the direct USB route (libusb on a simulated USB
// device, handshake included) against the server route (Debian's adb server) on the same phone,
// alternated in one run, every command started the same way. Prints the ratio; never fails.
import { join } from 'node:path';
import { BUILD, startSim, startServer, connect, waitForState, stopAll } from '../tests/peers/harness.mjs';
import { phone, run, tempDir, removeAll } from '../tests/peers/usb_harness.mjs';
import { median } from './timing.mjs';

const ROUNDS = Number(process.env.ROUNDS || 10);
const scenario = { generate: { count: 1000, seed: 5, missing: 0.05 } };

try {
  const server = await startServer();
  const sim = await startSim({ scenario });
  await connect(sim.serial);
  await waitForState(sim.serial, 'device');
  // The USB phone lets the program's key in once; every timed run then signs in with it.
  const usb = phone({ vendor: 0x18d1, product: 0x4ee7, manufacturer: 'Quillon', product_name: 'Five', serial: 'QX1', auth: 'accept', scenario });

  const cli = join(BUILD, 'voxtrel-cli');
  // The identifier names the route, so both run side by side with the server up.
  const time = (label, udid) =>
    `s=$(date +%s%N); '${cli}' list_apps '${udid}' >/dev/null || exit 1; echo "${label} $(( $(date +%s%N) - s ))"`;
  const usbUdid = 'adb:u:18d1:4ee7:QX1';  // its serial number is part of it
  const serverUdid = `adb:s:${sim.serial}`;
  const script = [
    time('warm-usb', usbUdid),
    time('warm-server', serverUdid),
    ...Array.from({ length: ROUNDS }, () => [time('usb', usbUdid), time('server', serverUdid)]).flat(),
  ].join('\n');
  const r = await run([usb], ['bash', '-c', script], { env: { HOME: tempDir('voxtrel-home-') }, timeout: 600000 });
  if (r.status !== 0) throw new Error(`benchmark run failed: ${r.stderr}`);
  const times = { usb: [], server: [] };
  for (const line of r.stdout.trim().split('\n')) {
    const [label, ns] = line.split(' ');
    if (label in times) times[label].push(Number(ns) / 1e6);
  }
  const ratio = median(times.usb) / median(times.server);
  console.log(`list_apps, 1000 apps, ${ROUNDS} rounds: USB route median ${median(times.usb).toFixed(1)} ms, ` +
    `server route median ${median(times.server).toFixed(1)} ms`);
  console.log(`ratio USB route / server route: ${ratio.toFixed(2)} (goal: at most 1.5) ${ratio <= 1.5 ? 'met' : 'NOT MET'}`);
} finally {
  await stopAll();
  removeAll();
}
