// Records what the peers send to the program and keeps it as the fuzz targets' seed corpora
// (tests/fuzz/README.md says how they are used). `scripts/fuzz --record` runs it as root in a
// private network and mount namespace with a tmpfs over /run, where the ADB server's port and
// usbmuxd's socket are this recording's alone:
//
//   node tests/fuzz/record.mjs CORPUS_DIR
//
// - The ADB server route: Debian's adb server with simulated phones connected to it, and a tap
//   in front of it on 127.0.0.1:5037 that keeps what the server answers voxtrel-cli.
// - The direct USB route: the simulated USB phones; the phone simulator keeps every message it
//   sends (VOXTREL_SIM_RECORD), one file per connection.
// - iPhones: the simulated usbmuxd and iPhones keep what they send, before TLS, to voxtrel-cli
//   and to libimobiledevice's tools; then Debian's usbmuxd, with no phone, answers requests.
// - Keys: `adb keygen` and the key voxtrel-cli made for itself.
//
// Each target's recorded files are named rec-<digest>; other files (crash-*, hand-written seeds)
// are left alone. At most MAX_SEEDS distinct inputs per target are kept.
import { spawn, execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  mkdtempSync, rmSync, writeFileSync, readFileSync, readdirSync, mkdirSync, existsSync,
} from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const OUT = resolve(process.argv[2] || 'tests/fuzz/corpus');
const BUILD = resolve(process.env.VOXTREL_BUILD || join(import.meta.dirname, '../../build'));
const CLI = join(BUILD, 'voxtrel-cli');
const ANDROID_SIM = join(BUILD, 'tests/sim/voxtrel-android-sim');
const USB_PHONES = join(BUILD, 'tests/sim/voxtrel-usb-phones');
const IOS_SIM = join(BUILD, 'tests/sim/voxtrel-ios-sim');
const MAX_SEEDS = 40;
const REAL_ADB_PORT = 5038; // the tap takes 5037, where the program looks

const work = mkdtempSync(join(tmpdir(), 'voxtrel-record-'));
const children = [];

// ---------- seeds ----------

const seeds = new Map(); // target -> Map(digest -> bytes)
function keep(target, bytes) {
  const buffer = Buffer.isBuffer(bytes) ? bytes : Buffer.from(bytes);
  if (!seeds.has(target)) seeds.set(target, new Map());
  const digest = createHash('sha1').update(buffer).digest('hex').slice(0, 16);
  seeds.get(target).set(digest, buffer);
}

function writeSeeds() {
  for (const [target, found] of seeds) {
    const dir = join(OUT, target);
    mkdirSync(dir, { recursive: true });
    for (const name of readdirSync(dir)) if (name.startsWith('rec-')) rmSync(join(dir, name));
    // The smallest first, then spread over the sizes, so small and large inputs are both there.
    const all = [...found.entries()].sort((a, b) => a[1].length - b[1].length);
    const step = Math.max(1, all.length / MAX_SEEDS);
    const chosen = [];
    for (let i = 0; i < all.length && chosen.length < MAX_SEEDS; i += step) chosen.push(all[Math.floor(i)]);
    for (const [digest, bytes] of chosen) writeFileSync(join(dir, `rec-${digest}`), bytes);
    console.log(`${target}: ${chosen.length} of ${all.length} recorded inputs`);
  }
}

// ---------- processes ----------

function run(command, args, { env = {}, timeout = 120000 } = {}) {
  return new Promise((ok) => {
    execFile(command, args, { env: { PATH: process.env.PATH, ...env }, timeout, maxBuffer: 64 << 20, encoding: 'buffer' },
      (error, stdout, stderr) => ok({ code: error ? (typeof error.code === 'number' ? error.code : -1) : 0, stdout, stderr: String(stderr) }));
  });
}

// Starts a program that prints "listening ..." once ready; gives that line's rest.
function startListening(command, args, env = {}) {
  return new Promise((ok, fail) => {
    const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    children.push(child);
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => {
      stdout += d;
      const m = /^listening (.+)$/m.exec(stdout);
      if (m) ok({ child, where: m[1] });
    });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('exit', (code) => fail(new Error(`${command} exited with ${code}: ${stderr}`)));
  });
}

function stop(child) {
  return new Promise((ok) => {
    if (child.exitCode !== null || child.signalCode !== null) return ok();
    child.once('exit', () => ok());
    child.kill('SIGTERM');
  });
}

function tempDir(name) {
  const dir = join(work, name);
  mkdirSync(dir, { recursive: true });
  return dir;
}

// ---------- a recording tap in front of a TCP server ----------

function startTap(listenPort, upstreamPort) {
  const connections = [];
  let open = 0;
  let idle = () => {};
  const server = net.createServer((client) => {
    open += 1;
    const record = { client: [], server: [] };
    connections.push(record);
    client.setNoDelay(true);
    const upstream = net.connect({ host: '127.0.0.1', port: upstreamPort }, () => upstream.setNoDelay(true));
    client.on('data', (d) => { record.client.push(d); upstream.write(d); });
    upstream.on('data', (d) => { record.server.push(d); client.write(d); });
    let ended = 0;
    const done = () => {
      ended += 1;
      if (ended === 2) {
        open -= 1;
        if (open === 0) idle();
      }
    };
    client.on('close', () => { upstream.destroy(); done(); });
    upstream.on('close', () => { client.destroy(); done(); });
    client.on('error', () => {});
    upstream.on('error', () => {});
  });
  return new Promise((ok) => server.listen(listenPort, '127.0.0.1', () => ok({
    connections,
    // Resolves once every connection made so far has closed.
    settled: () => new Promise((done) => { if (open === 0) done(); else idle = done; }),
    close: () => new Promise((done) => server.close(() => done())),
  })));
}

// ---------- the ADB server's answers ----------

const utf8 = (b) => b.toString('utf8');

// The requests a client sent: four hexadecimal digits of length, then the text.
function requestsOf(bytes) {
  const out = [];
  for (let at = 0; at + 4 <= bytes.length;) {
    const length = parseInt(utf8(bytes.subarray(at, at + 4)), 16);
    if (Number.isNaN(length)) break;
    out.push(utf8(bytes.subarray(at + 4, at + 4 + length)));
    at += 4 + length;
  }
  return out;
}

// Shell protocol version 2 packets: kind, little-endian length, payload; output and errors.
function shellV2Output(bytes) {
  const parts = [];
  for (let at = 0; at + 5 <= bytes.length;) {
    const kind = bytes[at];
    const length = bytes.readUInt32LE(at + 1);
    if (kind === 1 || kind === 2) parts.push(bytes.subarray(at + 5, at + 5 + length));
    at += 5 + length;
  }
  return Buffer.concat(parts);
}

function keepCommandOutput(command, output) {
  keep('android_text', output);
  if (command.startsWith('pm list packages')) keep('android_package_list', output);
  else if (command.startsWith('dumpsys diskstats')) keep('android_diskstats', output);
  else if (command.startsWith('stat ')) keep('android_stat', output);
  else if (command.startsWith('getprop')) keep('android_properties', output);
}

function keepServerConversation({ client, server }) {
  const requests = requestsOf(Buffer.concat(client));
  let reply = Buffer.concat(server);
  if (reply.length) keep('adb_server_reply', reply);
  for (const request of requests) {
    if (reply.length < 4) return;
    const status = utf8(reply.subarray(0, 4));
    reply = reply.subarray(4);
    if (status === 'FAIL') {
      keep('adb_server_reply', reply);
      return;
    }
    if (request === 'host:devices' || request === 'host:features') {
      const length = parseInt(utf8(reply.subarray(0, 4)), 16);
      keep('adb_server_reply', reply.subarray(0, 4 + length));
      keep('adb_server_reply', reply.subarray(4, 4 + length));
      reply = reply.subarray(4 + length);
    } else if (request.startsWith('shell')) {
      const command = request.slice(request.indexOf(':') + 1);
      if (request.startsWith('shell,v2')) {
        keep('adb_shell_v2', reply);
        keepCommandOutput(command, shellV2Output(reply));
      } else {
        keepCommandOutput(command, reply);
      }
      return;
    }
  }
}

// ADB messages one by one: 24-byte header, then the payload it announces.
function keepAdbMessages(bytes) {
  for (let at = 0; at + 24 <= bytes.length;) {
    const length = bytes.readUInt32LE(at + 12);
    keep('adb_message', bytes.subarray(at, at + 24 + length));
    at += 24 + length;
  }
}

function udidsOf(output) {
  try {
    for (const device of JSON.parse(utf8(output))) keep('android_ids', device.udid);
  } catch {
    // not a device list
  }
}

const richPhone = {
  props: { 'ro.product.marketname': 'Quillon Five \u00b7 5G', 'ro.build.version.release': '14' },
  packages: [
    { name: 'org.umber.radio', app: 2000, data: 300, cache: 45 },
    { name: 'com.cobalt.notes', path: '/data/app/~~a1-B_c==/com.cobalt.notes-Zz9~x==/base.apk', file_size: 4321, in_diskstats: false },
    { name: 'net.dune.wallet', app: 5, uninstall_failure: 'Failure [DELETE_FAILED_DEVICE_POLICY_MANAGER]' },
    { name: 'io.\u00e9t\u00e9.app', app: 77 },
  ],
  generate: { count: 6, seed: 3, missing: 0.3 },
};

async function recordServerRoute() {
  const home = tempDir('adb-home');
  const env = { HOME: home, ANDROID_ADB_SERVER_PORT: String(REAL_ADB_PORT), TERM: 'dumb' };
  const adb = (...args) => run('adb', args, { env });
  if ((await adb('start-server')).code !== 0) throw new Error('adb start-server failed');
  const scenario = join(work, 'rich.json');
  writeFileSync(scenario, JSON.stringify(richPhone));
  const failing = join(work, 'failing.json');
  writeFileSync(failing, JSON.stringify({ failures: { diskstats: 'garbage', stat: 'empty' } }));
  const phoneRecord = tempDir('server-phones');
  const simEnv = { VOXTREL_SIM_RECORD: phoneRecord };
  const sims = [
    await startListening(ANDROID_SIM, ['--port', '0', '--auth', 'accept', '--scenario', scenario], simEnv),
    await startListening(ANDROID_SIM, ['--port', '0', '--auth', 'accept', '--no-shell-v2', '--scenario', failing], simEnv),
    await startListening(ANDROID_SIM, ['--port', '0', '--auth', 'silent'], simEnv),
  ];
  const serials = sims.map((s) => `127.0.0.1:${s.where}`);
  for (const serial of serials) await adb('connect', serial);
  for (const serial of serials.slice(0, 2)) await adb('-s', serial, 'wait-for-device');

  const tap = await startTap(5037, REAL_ADB_PORT);
  const cli = async (...args) => {
    const r = await run(CLI, args, { env: { HOME: home } });
    await tap.settled();
    return r;
  };
  udidsOf((await cli('list_devices')).stdout);
  for (const serial of serials) {
    await cli('list_apps', `adb:s:${serial}`);
    await cli('uninstall_app', `adb:s:${serial}`, 'net.dune.wallet');
    await cli('uninstall_app', `adb:s:${serial}`, 'org.umber.radio');
  }
  await cli('list_apps', 'adb:s:no-such-phone');
  await tap.close();
  for (const c of tap.connections) keepServerConversation(c);

  await adb('kill-server');
  for (const s of sims) await stop(s.child);
  for (const name of readdirSync(phoneRecord)) keepAdbMessages(readFileSync(join(phoneRecord, name)));
}

async function recordUsbRoute() {
  const record = tempDir('usb-phones');
  const home = tempDir('usb-home');
  const phones = [
    { vendor: 0x18d1, product: 0x4ee7, manufacturer: 'Quillon', product_name: 'Five Phone', serial: 'QX5120A', auth: 'accept', scenario: richPhone },
    { vendor: 0x2e17, product: 0x4ee2, auth: 'off', max_payload: 4096, scenario: { failures: { diskstats: 'truncated' } } },
    { vendor: 0x22b8, product: 0x2e76, auth: 'refuse' },
  ].map((setup, i) => {
    const path = join(work, `usb-phone-${i}.json`);
    writeFileSync(path, JSON.stringify(setup));
    return path;
  });
  const udids = ['adb:u:18d1:4ee7', 'adb:u:2e17:4ee2', 'adb:u:22b8:2e76'];
  const commands = [['list_devices'], ...udids.flatMap((u) => [['list_apps', u], ['uninstall_app', u, 'net.dune.wallet']])];
  // Each command may fail (the refusing phone does): the recording is what counts.
  const script = `${commands.map((c) => [CLI, ...c].map((w) => `'${w}'`).join(' ')).join('; ')}; true`;
  const r = await run(USB_PHONES, [...phones.flatMap((p) => ['--phone', p]), '--', 'bash', '-c', script],
    { env: { HOME: home, VOXTREL_SIM_RECORD: record } });
  if (r.code !== 0) throw new Error(`voxtrel-usb-phones failed: ${r.stderr}`);
  udidsOf(r.stdout.subarray(0, r.stdout.indexOf('\n')));
  for (const name of readdirSync(record)) {
    const bytes = readFileSync(join(record, name));
    keep('adb_connection', bytes);
    keepAdbMessages(bytes);
  }
  const ownKey = join(home, '.voxtrel/adbkey');
  if (existsSync(ownKey)) keep('adb_key', readFileSync(ownKey));
}

async function recordKeys() {
  for (let i = 0; i < 2; i += 1) {
    const file = join(tempDir('keys'), `adbkey${i}`);
    if ((await run('adb', ['keygen', file])).code === 0) keep('adb_key', readFileSync(file));
  }
}

// ---------- usbmuxd and the iPhones ----------

// usbmuxd messages: a little-endian header (length with the header, version, type, tag), then a
// property list. After a successful Connect the same connection carries the phone's messages,
// each behind a big-endian 4-byte length.
function keepIosConnection(bytes) {
  let at = 0;
  let toPhone = false;
  while (!toPhone && at + 16 <= bytes.length) {
    const length = bytes.readUInt32LE(at);
    const message = bytes.subarray(at, at + length);
    const payload = message.subarray(16);
    at += length;
    keep('mux_reply', message);
    keep('plist', payload);
    const text = utf8(payload);
    const record = /<key>PairRecordData<\/key>\s*<data>([^<]*)<\/data>/.exec(text);
    if (record) keepPairRecord(Buffer.from(record[1].replace(/\s+/g, ''), 'base64'));
    toPhone = /<key>MessageType<\/key>\s*<string>Result<\/string>/.test(text) &&
      /<key>Number<\/key>\s*<integer>0<\/integer>/.test(text) && at < bytes.length;
  }
  const frames = [];
  while (toPhone && at + 4 <= bytes.length) {
    const length = bytes.readUInt32BE(at);
    const frame = bytes.subarray(at, at + 4 + length);
    frames.push(frame);
    at += 4 + length;
    const body = frame.subarray(4);
    keep('plist', body);
    const text = body.toString('latin1');
    if (text.includes('pngData')) keep('icon_reply', frame);
    else if (text.includes('CurrentList') || text.includes('Status')) keep('installation_reply', frame);
    else keep('lockdown_reply', frame);
  }
  if (frames.some((f) => f.toString('latin1').includes('CurrentList') || f.toString('latin1').includes('Status')))
    keep('installation_reply', Buffer.concat(frames));
}

function keepPairRecord(bytes) {
  keep('pair_record', bytes);
  keep('plist', bytes);
  const text = utf8(bytes);
  for (const key of ['HostCertificate', 'RootCertificate', 'DeviceCertificate']) {
    const m = new RegExp(`<key>${key}</key>\\s*<data>([^<]*)</data>`).exec(text);
    if (!m) continue;
    const pem = Buffer.from(m[1].replace(/\s+/g, ''), 'base64');
    keep('certificate', pem);
    // The same certificate as its Base64 body and as DER, the other forms records carry.
    const body = utf8(pem).replace(/-----[^-]+-----/g, '').replace(/\s+/g, '');
    keep('certificate', body);
    keep('certificate', Buffer.from(body, 'base64'));
  }
}

const TRUSTED = '00008110-001A2B3C4D5E6F70';
const BINARY = '00008120-0011223344556677';
const STRANGER = '00008030-000F1E2D3C4B5A69';
const LOCKED = '00008101-0009A8B7C6D5E4F3';
const apps = [
  { bundle_id: 'com.acme.notes', display_name: 'Acme Notes', short_version: '4.1', static: 1000, dynamic: 5 },
  { bundle_id: 'org.umber.radio', display_name: null, name: 'Radio', short_version: '2.0', static: 2000, icon: { failure: 'empty' } },
  { bundle_id: 'net.pebble.maps', display_name: 'Pebble Maps \u2013 Offline', static: 40, dynamic: 60,
    uninstall_fault: { kind: 'error', error: 'APIInternalError', description: 'Could not remove', after: 1 } },
  { bundle_id: 'com.apple.Maps', type: 'System', static: 9e9 },
];

async function recordIphones() {
  const record = tempDir('ios');
  const scenario = join(work, 'iphones.json');
  writeFileSync(scenario, JSON.stringify({
    phones: [
      { udid: TRUSTED, name: 'Ana\u2019s iPhone', version: '17.4.1', apps, page_size: 2, connections: ['usb', 'network'] },
      { udid: BINARY, name: 'Work Phone', apps, binary_plists: true, service_tls: true, digest: 'sha256', generate: { count: 3, seed: 5 } },
      { udid: STRANGER, never_trusted: true },
      { udid: LOCKED, locked: true, value_errors: { ProductVersion: 'GetProhibited' }, connections: ['network_without_address', 'usb'] },
    ],
  }));
  const sim = await startListening(IOS_SIM, ['--socket', '/var/run/usbmuxd', '--scenario', scenario], { VOXTREL_SIM_RECORD: record });
  const home = tempDir('ios-home');
  const cli = (...args) => run(CLI, args, { env: { HOME: home } });
  udidsOf((await cli('list_devices')).stdout);
  for (const udid of [TRUSTED, BINARY, STRANGER, LOCKED]) {
    await cli('list_apps', udid);
    await cli('app_icons', udid, 'com.acme.notes', 'org.umber.radio');
    await cli('uninstall_app', udid, 'net.pebble.maps');
    await cli('uninstall_app', udid, 'com.acme.notes');
  }
  // libimobiledevice's tools ask for more (QueryType, the full value list, binary requests).
  for (const udid of [TRUSTED, BINARY]) {
    await run('ideviceinfo', ['-u', udid]);
    await run('ideviceinstaller', ['-u', udid, '-l']);
  }
  await stop(sim.child);
  for (const name of readdirSync(record)) keepIosConnection(readFileSync(join(record, name)));
}

function muxRequest(tag, fields) {
  const entries = Object.entries(fields).map(([k, v]) =>
    `\t<key>${k}</key>\n\t${typeof v === 'number' ? `<integer>${v}</integer>` : `<string>${v}</string>`}\n`).join('');
  const xml = Buffer.from(`<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n<plist version="1.0">\n<dict>\n${entries}</dict>\n</plist>\n`);
  const header = Buffer.alloc(16);
  header.writeUInt32LE(16 + xml.length, 0);
  header.writeUInt32LE(1, 4);
  header.writeUInt32LE(8, 8);
  header.writeUInt32LE(tag, 12);
  return Buffer.concat([header, xml]);
}

// One request to the real usbmuxd; the reply's bytes, once the whole message is in.
function askUsbmuxd(request) {
  return new Promise((ok, fail) => {
    const socket = net.connect('/var/run/usbmuxd');
    let reply = Buffer.alloc(0);
    socket.on('connect', () => socket.write(request));
    socket.on('data', (d) => {
      reply = Buffer.concat([reply, d]);
      if (reply.length >= 16 && reply.length >= reply.readUInt32LE(0)) {
        socket.destroy();
        ok(reply.subarray(0, reply.readUInt32LE(0)));
      }
    });
    socket.on('error', fail);
  });
}

async function recordUsbmuxd() {
  const daemon = spawn('usbmuxd', ['-f', '-U', 'root'], { stdio: ['ignore', 'ignore', 'pipe'] });
  children.push(daemon);
  // It logs once its socket listens.
  await new Promise((ok) => {
    let seen = '';
    daemon.stderr.on('data', (d) => {
      seen += d;
      if (existsSync('/var/run/usbmuxd') && /Initialization complete|Listening/i.test(seen)) ok();
    });
    daemon.on('exit', ok);
  });
  const requests = [
    { MessageType: 'ListDevices', ClientVersionString: 'voxtrel 1.0.0', kLibUSBMuxVersion: 3 },
    { MessageType: 'ReadPairRecord', PairRecordID: TRUSTED },
    { MessageType: 'Connect', DeviceID: 1, PortNumber: 32498 },
    { MessageType: 'ReadBUID' },
    { MessageType: 'Nonsense' },
  ];
  for (const [i, fields] of requests.entries()) {
    const reply = await askUsbmuxd(muxRequest(i, fields));
    keep('mux_reply', reply);
    keep('plist', reply.subarray(16));
  }
  await stop(daemon);
}

try {
  await recordServerRoute();
  await recordUsbRoute();
  await recordKeys();
  await recordIphones();
  await recordUsbmuxd();
  writeSeeds();
} finally {
  for (const child of children) await stop(child);
  rmSync(work, { recursive: true, force: true });
}
