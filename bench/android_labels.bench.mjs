// The names, versions and icons of 100 Android apps read from their APKs on a simulated phone
// through Debian's adb server (voxtrel-cli app_icons): the bytes the phone printed for the reading
// against the sum of what the reading needs (each APK's end record and directory, its manifest,
// resource table and the icon files drawn, as stored in the zip), and the time to the last icon.
// The second run reads the cache: it asks only for the files' identities. Never fails a build.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { BUILD, startSim, startServer, connect, waitForState, stopAll } from '../tests/peers/harness.mjs';
import { phone, run, tempDir, removeAll } from '../tests/peers/usb_harness.mjs';
import { buildApk, bigGame } from '../tests/peers/apks.mjs';

const COUNT = 100;
const GOAL = 1.2;
// A game's package with its resources after 1.5 GB of assets: its name within this of the start.
const GAME_BYTES = 1_500_000_000;
const GAME_GOAL_MS = 1000;
const KINDS = ['bitmap', 'vector', 'adaptive'];

// The zip's entries with where their bytes lie, from its end record and central directory.
function zipEntries(file) {
  const b = readFileSync(file);
  let end = b.length - 22;
  while (end >= 0 && b.readUInt32LE(end) !== 0x06054b50) end--;
  const count = b.readUInt16LE(end + 10);
  const dirSize = b.readUInt32LE(end + 12);
  let at = b.readUInt32LE(end + 16);
  const entries = {};
  for (let i = 0; i < count; i++) {
    const nameLength = b.readUInt16LE(at + 28);
    const name = b.toString('utf8', at + 46, at + 46 + nameLength);
    const compressed = b.readUInt32LE(at + 20);
    const local = b.readUInt32LE(at + 42);
    const localHeader = 30 + b.readUInt16LE(local + 26) + b.readUInt16LE(local + 28);
    entries[name] = localHeader + compressed;
    at += 46 + nameLength + b.readUInt16LE(at + 30) + b.readUInt16LE(at + 32);
  }
  return { entries, tail: b.length - end + dirSize };
}

// What reading one app needs: the zip's tail and directory, manifest, table, the icon's files.
function needed(file, kind) {
  const { entries, tail } = zipEntries(file);
  const names = Object.keys(entries);
  const icon = {
    bitmap: names.filter((n) => /drawable-xhdpi[^/]*\/ic\.png$/.test(n)),
    vector: names.filter((n) => /drawable[^/]*\/ic\.xml$/.test(n)).sort().slice(-1),
    adaptive: [...names.filter((n) => /anydpi[^/]*\/ic_launcher\.xml$/.test(n)), ...names.filter((n) => /drawable[^/]*\/fg\.xml$/.test(n)).sort().slice(-1)],
  }[kind];
  return tail + entries['AndroidManifest.xml'] + entries['resources.arsc'] + icon.reduce((s, n) => s + entries[n], 0);
}

// Runs app_icons; resolves with the time to the last icon event, the events and the total time.
function appIcons(udid, ids, env) {
  return new Promise((ok, fail) => {
    const started = process.hrtime.bigint();
    const ms = () => Number(process.hrtime.bigint() - started) / 1e6;
    const child = spawn(join(BUILD, 'voxtrel-cli'), ['app_icons', udid, ...ids], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    let lastIcon = 0;
    child.stdout.on('data', (d) => {
      out += d;
      if (d.includes('"data":')) lastIcon = ms();
    });
    child.stderr.on('data', (d) => { err += d; });
    child.on('close', (code) => {
      if (code !== 0) return fail(new Error(`app_icons failed: ${err}`));
      const events = out.split('\n').filter(Boolean).slice(0, -1).map((l) => JSON.parse(l));
      ok({ lastIcon, total: ms(), events });
    });
  });
}

// What a real phone takes to start each kind of command line (the package manager's, the disk
// statistics', a small program's), keyed by the line's first word.
const LATENCY_MS = { pm: 300, dumpsys: 150, stat: 40, dd: 15, echo: 5, getprop: 15, am: 150 };
const latencyArgs = Object.entries(LATENCY_MS).flatMap(([k, v]) => ['--latency', `${k}=${v}`]);

// Runs app_icons on a simulated USB phone, twice (the second from the cache); the milliseconds of each.
async function usbAppIcons(packages, udidSerial) {
  const usb = phone({ vendor: 0x18d1, product: 0x4ee7, manufacturer: 'Quillon', product_name: 'Five', serial: udidSerial,
    auth: 'accept', scenario: { packages, latency_ms: LATENCY_MS } });
  const cli = join(BUILD, 'voxtrel-cli');
  const ids = packages.map((p) => p.name).join(' ');
  const one = `s=$(date +%s%N); '${cli}' app_icons adb:u:18d1:4ee7:${udidSerial} ${ids} | grep -c '"data":' >&2; ` +
    'echo $((($(date +%s%N) - s) / 1000000))';
  const r = await run([usb], ['bash', '-c', `'${cli}' list_devices >/dev/null; ${one}; ${one}`],
    { env: { HOME: tempDir('voxtrel-home-'), LANG: 'de_DE.UTF-8' }, timeout: 600000 });
  if (r.status !== 0) throw new Error(`USB run failed: ${r.stderr}`);
  const [cold, warm] = r.stdout.trim().split('\n').map(Number);
  return { cold, warm, icons: r.stderr.trim().split('\n').map(Number) };
}

// Bytes the phone printed for the command lines that match `what`.
const printed = (replies, what) => replies.filter((r) => what.test(r.service)).reduce((sum, r) => sum + r.bytes, 0);

try {
  const dir = tempDir('voxtrel-bench-apks-');
  const packages = [];
  let need = 0;
  for (let i = 0; i < COUNT; i++) {
    const kind = KINDS[i % KINDS.length];
    const name = `com.bench.app${String(i).padStart(3, '0')}`;
    const apk = buildApk(dir, { package: name, label: `App ${i}`, labels: { de: `Anwendung ${i}` }, version: `1.${i}`, icon: kind,
      colour: `#${(0x102030 + i * 0x030507).toString(16).slice(-6)}` });
    packages.push({ name, path: `/data/app/~~b${i}==/${name}-1==/base.apk`, apk, app: 10000 });
    need += needed(apk, kind);
  }
  const gameApk = bigGame(dir, buildApk(dir, { package: 'com.bench.game', label: 'Bench Quest', version: '9.0', icon: 'bitmap',
    colour: '#aa8833' }), GAME_BYTES);
  const server = await startServer();
  const env = { PATH: process.env.PATH, HOME: server.home, LANG: 'de_DE.UTF-8' };
  const sim = await startSim({ scenario: { packages } });
  await connect(sim.serial);
  await waitForState(sim.serial, 'device');
  const udid = `adb:s:${sim.serial}`;
  const ids = packages.map((p) => p.name);

  const cold = await appIcons(udid, ids, env);
  const coldLog = sim.replies();
  const labels = cold.events.filter((e) => 'name' in e).length;
  const icons = cold.events.filter((e) => 'data' in e).length;
  const reading = printed(coldLog, /dd if=/);
  const ratio = reading / need;
  console.log(`${COUNT} apps (bitmap, vector and adaptive icons in turn): ${labels} names, ${icons} icons`);
  console.log(`first reading: last icon after ${cold.lastIcon.toFixed(0)} ms, done after ${cold.total.toFixed(0)} ms; ` +
    `${reading} bytes printed for the reading lines, ${need} bytes needed, identities ${printed(coldLog, /stat -c/)} bytes`);
  console.log(`ratio bytes printed / bytes needed: ${ratio.toFixed(2)} (goal: at most ${GOAL}) ${ratio <= GOAL ? 'met' : 'NOT MET'}`);

  // The game alone on a phone of its own, so that its time is its own.
  const gameSim = await startSim({ scenario: { packages: [{ name: 'com.bench.game', path: '/data/app/~~g==/com.bench.game-1==/base.apk',
    apk: gameApk, app: GAME_BYTES }] } });
  await connect(gameSim.serial);
  await waitForState(gameSim.serial, 'device');
  const gameRun = await appIcons(`adb:s:${gameSim.serial}`, ['com.bench.game'], env);
  const gameName = gameRun.events.find((e) => e.name === 'Bench Quest');
  console.log(`a ${(GAME_BYTES / 1e9).toFixed(1)} GB game: ${gameName ? 'named' : 'NOT named'}, done after ${gameRun.total.toFixed(0)} ms ` +
    `(goal: within ${GAME_GOAL_MS} ms) ${gameName && gameRun.total <= GAME_GOAL_MS ? 'met' : 'NOT MET'}`);

  // The same 100 apps with a real phone's delays, on both routes.
  const slow = await startSim({ scenario: { packages }, args: latencyArgs });
  await connect(slow.serial);
  await waitForState(slow.serial, 'device');
  const slowRun = await appIcons(`adb:s:${slow.serial}`, ids, env);
  const usbRun = await usbAppIcons(packages, 'QX1');
  console.log(`with a phone's delays (${Object.entries(LATENCY_MS).map(([k, v]) => `${k} ${v} ms`).join(', ')}): ` +
    `server route last icon after ${slowRun.lastIcon.toFixed(0)} ms; USB route done after ${usbRun.cold} ms ` +
    `(${usbRun.icons[0]} icons), from the cache ${usbRun.warm} ms`);

  const warm = await appIcons(udid, ids, env);
  const warmLog = sim.replies().slice(coldLog.length);
  console.log(`second reading (cache): last icon after ${warm.lastIcon.toFixed(0)} ms, done after ${warm.total.toFixed(0)} ms; ` +
    `${printed(warmLog, /dd if=/)} bytes printed for reading lines, identities ${printed(warmLog, /stat -c/)} bytes`);
} finally {
  await stopAll();
  removeAll();
}
