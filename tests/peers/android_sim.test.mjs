// The phone simulator as Debian's adb server sees it: if the real server takes it for a phone,
// in every authentication mode, the client code tested against it meets a believable phone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SIM, startSim, startServer, connect, adb, deviceState, waitForState, stopAll } from './harness.mjs';

let server;
before(async () => { server = await startServer(); });
after(stopAll);

const phone = {
  props: { 'ro.product.model': 'QX-5120', 'ro.product.marketname': 'Quillon Five' },
  packages: [
    { name: 'com.cobalt.notes', path: '/data/app/~~a1-B_c==/com.cobalt.notes-Zz9~x==/base.apk', app: 1000 },
    { name: 'org.umber.radio', app: 2000 },
    { name: 'net.dune.wallet', uninstall_failure: 'Failure [DELETE_FAILED_DEVICE_POLICY_MANAGER]' },
    { name: 'com.android.settings', path: '/system/app/Settings/Settings.apk', system: true },
  ],
};

async function onlinePhone(args = []) {
  const sim = await startSim({ scenario: phone, args });
  await connect(sim.serial);
  await waitForState(sim.serial, 'device');
  return sim;
}

test('with authentication off the server shows a device whose properties it can read', async () => {
  const sim = await onlinePhone();
  const { stdout } = await adb('devices', '-l');
  // The server shows the banner's model with "-" made "_".
  assert.match(stdout, new RegExp(`${sim.serial}\\s+device product:aster7 model:QX_5120 device:aster7`));
  const r = await adb('-s', sim.serial, 'shell', 'getprop ro.product.marketname; getprop ro.product.model; getprop ro.unset');
  assert.deepEqual([r.code, r.stdout], [0, 'Quillon Five\nQX-5120\n\n']);
});

test('shell output with the shell protocol and on a phone from before it', async (t) => {
  const cases = [
    // The protocol keeps stdout, stderr and the exit status apart, with the phone's own newlines.
    { args: [], opened: /^shell,v2,TERM=dumb,raw:getprop ro\.product\.model; nosuch$/, code: 127,
      stdout: 'QX-5120\n', stderr: '/system/bin/sh: nosuch: inaccessible or not found\n' },
    // Without it the output comes through a PTY: one stream, CR LF, and no exit status.
    { args: ['--no-shell-v2'], opened: /^shell:getprop ro\.product\.model; nosuch$/, code: 0,
      stdout: 'QX-5120\r\n/system/bin/sh: nosuch: inaccessible or not found\r\n', stderr: '' },
  ];
  for (const c of cases) {
    await t.test(c.args.join(' ') || 'shell_v2', async () => {
      const sim = await onlinePhone(c.args);
      const r = await adb('-s', sim.serial, 'shell', 'getprop ro.product.model; nosuch');
      assert.deepEqual([r.code, r.stdout, r.stderr], [c.code, c.stdout, c.stderr]);
      assert.match(sim.log().at(-1), c.opened);
      await sim.stop();
    });
  }
});

test('accept mode takes the fresh server key the server offers', async () => {
  const sim = await startSim({ scenario: phone, args: ['--auth', 'accept'] });
  await connect(sim.serial);
  await waitForState(sim.serial, 'device');
  assert.deepEqual(sim.events().filter((e) => e.startsWith('signature') || e.startsWith('public')),
    ['signature-rejected', 'public-key-accepted']);
  const r = await adb('-s', sim.serial, 'shell', 'echo ready');
  assert.equal(r.stdout, 'ready\n');
});

test('known mode lets in the server key from the known-keys file, read after start', async () => {
  const keys = join(mkdtempSync(join(tmpdir(), 'voxtrel-keys-')), 'known_keys');  // written only below
  const known = await startSim({ scenario: phone, args: ['--auth', 'known', '--known-keys', keys] });
  writeFileSync(keys, `# not a key\n${server.publicKey}`);
  await connect(known.serial);
  await waitForState(known.serial, 'device');
  assert.ok(known.events().includes('signature-accepted'));
  assert.ok(!known.events().some((e) => e.startsWith('public-key')), 'the server had no need to offer its key');
});

test('known mode without the key leaves the server unauthorized, its key never taken', async () => {
  const sim = await startSim({ scenario: phone, args: ['--auth', 'known'] });
  await connect(sim.serial);
  await waitForState(sim.serial, 'unauthorized');
  const r = await adb('-s', sim.serial, 'shell', 'echo hi');
  assert.notEqual(r.code, 0);
  assert.match(r.stderr, /unauthorized/);
  assert.deepEqual(sim.log(), []);
  assert.ok(sim.events().includes('public-key-ignored'));
});

test('a phone that stops answering leaves the server waiting', async () => {
  const cases = [
    { args: ['--handshake', 'silent'], state: 'offline' },  // never answers the CNXN
    { args: ['--auth', 'silent'], state: 'authorizing' },  // sends a token, then nothing
  ];
  // Side by side: the server's connect command gives up only after its own time-out.
  await Promise.all(cases.map(async (c) => {
    const sim = await startSim({ scenario: phone, args: c.args });
    const connecting = connect(sim.serial);
    await waitForState(sim.serial, c.state);
    const { stdout } = await connecting;
    assert.match(stdout, /failed to connect/, c.args.join(' '));
    // Still so once the server has given up waiting: nothing moved it on.
    assert.equal(await deviceState(sim.serial), c.state, c.args.join(' '));
    assert.deepEqual(sim.log(), []);
  }));
});

test('apps are listed, uninstalled and gone; refusals print the phone\'s failure', async () => {
  const sim = await onlinePhone();
  const list = async () => (await adb('-s', sim.serial, 'shell', 'pm list packages -3 -f')).stdout;
  const before = await list();
  const lines = before.split('\n').filter(Boolean);
  assert.equal(lines[0], 'package:/data/app/~~a1-B_c==/com.cobalt.notes-Zz9~x==/base.apk=com.cobalt.notes');
  assert.match(lines[1], /^package:\/data\/app\/~~[\w-]{22}==\/org\.umber\.radio-[\w-]{22}==\/base\.apk=org\.umber\.radio$/);
  assert.deepEqual(lines.map((l) => l.split('=').at(-1)), ['com.cobalt.notes', 'org.umber.radio', 'net.dune.wallet']);

  const removed = await adb('-s', sim.serial, 'shell', 'pm uninstall com.cobalt.notes');
  assert.deepEqual([removed.code, removed.stdout], [0, 'Success\n']);
  // The server's own uninstall command goes through "cmd package".
  const byServer = await adb('-s', sim.serial, 'uninstall', 'org.umber.radio');
  assert.equal(byServer.stdout.trim(), 'Success');
  const refused = await adb('-s', sim.serial, 'shell', 'pm uninstall net.dune.wallet');
  assert.deepEqual([refused.code, refused.stdout], [1, 'Failure [DELETE_FAILED_DEVICE_POLICY_MANAGER]\n']);
  const again = await adb('-s', sim.serial, 'shell', 'pm uninstall com.cobalt.notes');
  assert.equal(again.stdout, 'Failure [DELETE_FAILED_INTERNAL_ERROR]\n');

  assert.deepEqual((await list()).split('\n').filter(Boolean).map((l) => l.split('=').at(-1)), ['net.dune.wallet']);
  assert.ok(!(await adb('-s', sim.serial, 'shell', 'dumpsys diskstats')).stdout.includes('com.cobalt.notes'));
});

test('large replies cross in small payloads, one write at a time', async () => {
  const sim = await startSim({ scenario: { generate: { count: 3000, seed: 11 } }, args: ['--max-payload', '4096'] });
  await connect(sim.serial);
  await waitForState(sim.serial, 'device');
  const names = (await adb('-s', sim.serial, 'shell', 'pm list packages -3')).stdout.split('\n').filter(Boolean);
  assert.equal(names.length, 3000);
  assert.equal(new Set(names).size, 3000);
  const report = (await adb('-s', sim.serial, 'shell', 'dumpsys diskstats')).stdout;
  const list = (label) => JSON.parse(new RegExp(`^${label}: (.*)$`, 'm').exec(report)[1]);
  const inStats = list('Package Names');
  assert.ok(inStats.length > 2700 && inStats.length < 3000, `${inStats.length} of 3000 in the statistics`);
  for (const label of ['App Sizes', 'App Data Sizes', 'Cache Sizes']) assert.equal(list(label).length, inStats.length);
});

// A late phone as the benchmarks use it: the reply to a command that begins so comes late, on
// its own stream only, while the server's other streams to the phone go on.
test('--latency holds back only the replies of the commands that begin so', async () => {
  const sim = await onlinePhone(['--latency', 'pm list=3000', '--latency', 'dumpsys=0']);
  let listed = false;
  const listing = adb('-s', sim.serial, 'shell', 'pm list packages -3').then((r) => { listed = true; return r; });
  // The listing's stream is open on the phone before the next command goes out.
  while (!sim.log().some((s) => s.includes('pm list packages'))) await new Promise((ok) => setTimeout(ok, 20));
  const prop = await adb('-s', sim.serial, 'shell', 'getprop ro.product.model');
  assert.equal(prop.stdout, 'QX-5120\n');
  assert.equal(listed, false, 'the late listing is still on its way');
  const names = (await listing).stdout.split('\n').filter(Boolean);
  assert.deepEqual(names, ['package:com.cobalt.notes', 'package:org.umber.radio', 'package:net.dune.wallet']);

  for (const bad of ['pm', '=5', 'pm=x', 'pm=3600001']) {
    const r = spawnSync(SIM, ['--port', '0', '--latency', bad], { encoding: 'utf8' });
    assert.equal(r.status, 2, bad);
    assert.match(r.stderr, /--latency takes START=MS, MS from 0 to 3600000/, bad);
  }
});

// The apk-reading commands run with the real toybox over a file that backs the app's path, through
// the real server; the log says how many bytes each command printed.
test('byte ranges of a backed apk come through the server, each reply counted in the log', async () => {
  const bytes = randomBytes(300000);
  const apk = join(mkdtempSync(join(tmpdir(), 'voxtrel-apk-')), 'base.apk');
  writeFileSync(apk, bytes);
  const path = '/data/app/~~k3==/com.cobalt.notes-Q1==/base.apk';
  const sim = await startSim({ scenario: { packages: [{ name: 'com.cobalt.notes', path, apk }] } });
  await connect(sim.serial);
  await waitForState(sim.serial, 'device');

  const missing = '/data/app/~~none==/x-y==/base.apk';
  const line = `echo -; tail -c 100 ${path} | base64; echo -; tail -c +1001 ${path} | head -c 200000 | base64; ` +
    `echo -; tail -c 10 ${missing} | base64`;
  const r = await adb('-s', sim.serial, 'shell', line);
  assert.equal(r.stderr, `tail: ${missing}: No such file or directory\n`);
  assert.equal(r.code, 0, 'the status is the last command\'s: base64 of nothing');
  const pieces = r.stdout.split(/^-\n/m).slice(1).map((b64) => Buffer.from(b64, 'base64'));
  assert.equal(pieces.length, 3);
  assert.ok(pieces[0].equals(bytes.subarray(bytes.length - 100)));
  assert.ok(pieces[1].equals(bytes.subarray(1000, 201000)));
  assert.equal(pieces[2].length, 0);

  const stat = await adb('-s', sim.serial, 'shell', `stat -c '%s %n' ${path}`);
  assert.equal(stat.stdout, `300000 ${path}\n`);
  assert.deepEqual(sim.replies(), [
    { bytes: Buffer.byteLength(r.stdout), service: `shell,v2,TERM=dumb,raw:${line}` },
    { bytes: stat.stdout.length, service: `shell,v2,TERM=dumb,raw:stat -c '%s %n' ${path}` },
  ]);
  assert.equal(sim.log().at(-1), `shell,v2,TERM=dumb,raw:stat -c '%s %n' ${path}`, 'the log\'s service lines stay as they were');
  // dd through the exec service (adb exec-out): the raw bytes of whole blocks, its record
  // counts on stderr thrown away, and nothing at all for a file the phone does not have.
  const raw = await adb('-s', sim.serial, 'exec-out',
    `dd if=${path} bs=4096 skip=2 count=3 2>/dev/null; dd if=${missing} bs=1 count=5 2>/dev/null; dd if=${path} bs=7 skip=1 count=1 2>/dev/null`,
    { encoding: 'buffer' });
  assert.ok(Buffer.from(raw.stdout).equals(Buffer.concat([bytes.subarray(8192, 20480), bytes.subarray(7, 14)])));
});
