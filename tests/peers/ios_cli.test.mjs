// voxtrel-cli on simulated iPhones, found where a real usbmuxd listens (/var/run/usbmuxd, on a
// tmpfs over /run in this file's private mount namespace): listing the phones, their apps, and
// deleting one, with the texts a user reads when a phone cannot be read. The phones are paired as
// Linux pairs them (nameless certificates) unless said. Then Debian's usbmuxd with no phone, and
// no usbmuxd at all.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { BUILD, MUX, startIosSim, run, until, cliSession } from './ios_harness.mjs';
const TRUSTED = '00008110-001A2B3C4D5E6F70';
const STRANGER = '00008030-000F1E2D3C4B5A69';
const RESET = '00008101-0009A8B7C6D5E4F3';
const FAULTY = '00008120-0011223344556677';
const IMPOSTOR = '00008140-00AA00BB00CC00DD';
const OLD = '00000000-0000000000009ABC';

const { cli, home } = cliSession();

const apps = [
  { bundle_id: 'com.acme.notes', display_name: 'Acme Notes', short_version: '4.1', static: 1000, dynamic: 5 },
  { bundle_id: 'org.umber.radio', display_name: null, name: 'Radio', short_version: '2.0', static: 2000 },
  { bundle_id: 'net.pebble.maps', display_name: 'Pebble Maps', short_version: '9', static: 40, dynamic: 60,
    uninstall_fault: { kind: 'error', error: 'APIInternalError', description: 'Could not remove', after: 1 } },
  { bundle_id: 'com.apple.Maps', type: 'System', static: 9e9 },
  // Offloaded: only its data is left (pymobiledevice3 issue 1602).
  { bundle_id: 'com.acme.cloudy', display_name: 'Cloudy', short_version: '3', static: 0, dynamic: 1500, offloaded: true },
];

test('voxtrel-cli lists simulated iPhones and their apps, and deletes one', async (t) => {
  const sim = await startIosSim({
    phones: [
      { udid: TRUSTED, name: "Quillon's iPhone", version: '17.5.1', connections: ['usb', 'network'], apps, page_size: 2 },
      { udid: 'network-only-0001', name: 'Far Away', connections: ['network'] },
      { udid: STRANGER, name: 'Borrowed', version: '16.7', never_trusted: true, apps },
      { udid: RESET, name: 'Reset', version: '18.0', trust_reset: true, apps },
      { udid: FAULTY, name: 'Faulty', version: '17.0', apps, browse_fault: { kind: 'error', error: 'APIInternalError' } },
      { udid: IMPOSTOR, name: 'Impostor', version: '17.2', apps, impostor: true },
      { udid: OLD, name: 'Old', version: '9.3.5', apps: apps.slice(0, 1), service_tls: true, certificates: 'named' },
    ],
  }, { socket: MUX });

  await t.test('list_devices: the phones on a cable, once each, with what to do for those that cannot be read', async () => {
    const r = await cli('list_devices');
    assert.equal(r.status, 0, r.err);
    const lost = 'This iPhone no longer trusts this computer. Unplug it, unlock it, plug it in again and tap Trust';
    assert.deepEqual(r.out, [
      { udid: TRUSTED, name: "Quillon's iPhone", os: 'iOS 17.5.1', platform: 'ios', note: null },
      { udid: STRANGER, name: 'Borrowed', os: 'iOS 16.7', platform: 'ios', note: 'Unlock the iPhone and tap Trust' },
      { udid: RESET, name: 'Reset', os: 'iOS 18.0', platform: 'ios', note: lost },
      { udid: FAULTY, name: 'Faulty', os: 'iOS 17.0', platform: 'ios', note: null },
      { udid: IMPOSTOR, name: 'Impostor', os: 'iOS 17.2', platform: 'ios', note: lost },
      { udid: OLD, name: 'Old', os: 'iOS 9.3.5', platform: 'ios', note: null },
    ]);
  });

  await t.test('list_apps: user apps with sizes, largest first, offloaded ones with their data', async () => {
    const r = await cli('list_apps', TRUSTED);
    assert.equal(r.status, 0, r.err);
    assert.deepEqual(r.out, [
      { bundle_id: 'org.umber.radio', name: 'Radio', version: '2.0', app_bytes: 2000, data_bytes: 0, offloaded: false, also_in: [], cache_bytes: null },
      { bundle_id: 'com.acme.cloudy', name: 'Cloudy', version: '3', app_bytes: 0, data_bytes: 1500, offloaded: true, also_in: [], cache_bytes: null },
      { bundle_id: 'com.acme.notes', name: 'Acme Notes', version: '4.1', app_bytes: 1000, data_bytes: 5, offloaded: false, also_in: [], cache_bytes: null },
      { bundle_id: 'net.pebble.maps', name: 'Pebble Maps', version: '9', app_bytes: 40, data_bytes: 60, offloaded: false, also_in: [], cache_bytes: null },
    ]);
  });

  await t.test('an iPhone on iOS 9 is read over the TLS 1.0 it speaks', async () => {
    const r = await cli('list_apps', OLD);
    assert.equal(r.status, 0, r.err);
    assert.deepEqual(r.out.map((a) => a.bundle_id), ['com.acme.notes']);
  });

  await t.test('app_icons: one event line per icon, then the result; the next time from the cache', async () => {
    for (const round of ['phone', 'cache']) {
      sim.clearLog();
      const r = await run(join(BUILD, 'voxtrel-cli'), ['app_icons', TRUSTED, 'com.acme.notes', 'org.umber.radio'], { HOME: home() });
      assert.equal(r.code, 0, r.stderr);
      const lines = r.stdout.trim().split('\n').map((l) => JSON.parse(l));
      assert.equal(lines.pop(), null);
      assert.deepEqual(lines.map((e) => [e.udid, e.bundle_id]).sort(), [[TRUSTED, 'com.acme.notes'], [TRUSTED, 'org.umber.radio']]);
      for (const e of lines) assert.match(e.data, /^data:image\/png;base64,iVBORw0KGgo[A-Za-z0-9+/]+=*$/);
      const asked = sim.log().filter((l) => l.includes('springboardservices getIconPNGData')).length;
      assert.equal(asked, round === 'phone' ? 2 : 0, round);
    }
  });

  await t.test('uninstall_app: done, or the phone\'s own text, and the list follows', async () => {
    assert.deepEqual(await cli('uninstall_app', TRUSTED, 'org.umber.radio'), { status: 0, out: null, err: '' });
    assert.deepEqual(await cli('uninstall_app', TRUSTED, 'net.pebble.maps'),
      { status: 1, out: null, err: 'UnknownErrorType("APIInternalError (Could not remove)")\n' });
    assert.deepEqual(await cli('uninstall_app', TRUSTED, 'com.acme.cloudy'), { status: 0, out: null, err: '' });
    const r = await cli('list_apps', TRUSTED);
    assert.deepEqual(r.out.map((a) => a.bundle_id), ['com.acme.notes', 'net.pebble.maps']);
  });

  await t.test('the texts a user reads when a phone cannot be read', async () => {
    const cases = [
      [['list_apps', STRANGER], 'UnexpectedResponse("missing PairRecordData in pair record response")'],
      [['list_apps', RESET], 'InvalidHostID'],
      [['list_apps', FAULTY], 'UnknownErrorType("APIInternalError")'],
      [['list_apps', IMPOSTOR], 'DeviceCertificateMismatch'],
      [['uninstall_app', IMPOSTOR, 'com.acme.notes'], 'DeviceCertificateMismatch'],
      [['list_apps', 'network-only-0002'], 'DeviceNotFound'],
      [['uninstall_app', STRANGER, 'com.acme.notes'], 'UnexpectedResponse("missing PairRecordData in pair record response")'],
      [['uninstall_app', '00008030-001A', 'com.a'], 'DeviceNotFound'],
    ];
    for (const [args, text] of cases)
      assert.deepEqual(await cli(...args), { status: 1, out: null, err: `${text}\n` }, args.join(' '));
  });
  await sim.stop();
});

test("Debian's usbmuxd with no phone: no iPhones, no error; without a daemon the text says Socket", async () => {
  const daemon = spawn('usbmuxd', ['-f', '-U', 'root'], { stdio: 'ignore' });
  const exited = new Promise((ok) => daemon.on('exit', ok));
  try {
    await until('usbmuxd to listen', () => existsSync(MUX));
    const r = await cli('list_devices');
    assert.deepEqual(r, { status: 0, out: [], err: '' });
    const apps = await cli('list_apps', TRUSTED);
    assert.deepEqual(apps, { status: 1, out: null, err: 'DeviceNotFound\n' });
  } finally {
    daemon.kill('SIGTERM');
    await exited;
  }
  rmSync(MUX, { force: true });
  const r = await cli('list_apps', TRUSTED);
  assert.equal(r.status, 1);
  assert.match(r.err, /^Socket\(".+"\)\n$/);
});
