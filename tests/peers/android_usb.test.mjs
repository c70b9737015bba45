// voxtrel-cli on the direct USB route, with no ADB server: simulated phones that libusb sees on
// USB (umockdev), found, authenticated with the program's own key, listed, their apps read and
// uninstalled; and every way a phone can fail to open, as its note.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { join } from 'node:path';
import { phone, cliRuns as cli, removeAll } from './usb_harness.mjs';

after(removeAll);

const UNLOCK = 'Unlock the phone and tap Allow on “Allow USB debugging?”';
// The phone's serial number is part of its identifier.
const UDID = 'adb:u:18d1:4ee7:QX5120A';

const quillon = (spec = {}) => phone({
  vendor: 0x18d1, product: 0x4ee7, manufacturer: 'Quillon', product_name: 'Five Phone', serial: 'QX5120A',
  scenario: {
    props: { 'ro.product.marketname': 'Quillon Five', 'ro.build.version.release': '14' },
    packages: [
      { name: 'org.umber.radio', app: 2000, data: 300, cache: 45 },
      { name: 'com.cobalt.notes', path: '/data/app/~~a1-B_c==/com.cobalt.notes-Zz9~x==/base.apk', file_size: 4321, in_diskstats: false },
      { name: 'net.dune.wallet', app: 5, uninstall_failure: 'Failure [DELETE_FAILED_DEVICE_POLICY_MANAGER]' },
    ],
  },
  ...spec,
});

test('a phone that accepts the key is listed, its apps read and one uninstalled, with no server', async () => {
  const p = quillon({ auth: 'accept' });
  const { results, home } = await cli([p], [
    ['list_devices'], ['list_apps', UDID], ['uninstall_app', UDID, 'org.umber.radio'], ['uninstall_app', UDID, 'net.dune.wallet'],
    ['list_apps', UDID],
  ]);
  assert.deepEqual(results[0], { status: 0, result: [{ udid: UDID, name: 'Quillon Five', os: 'Android 14', platform: 'android', note: null }], err: '' });
  assert.deepEqual(results[1].result, [
    { bundle_id: 'com.cobalt.notes', name: 'Cobalt Notes', version: '', app_bytes: 4321, data_bytes: null, offloaded: false, also_in: [], cache_bytes: null },
    { bundle_id: 'net.dune.wallet', name: 'Dune Wallet', version: '', app_bytes: 5, data_bytes: 0, offloaded: false, also_in: [], cache_bytes: 0 },
    { bundle_id: 'org.umber.radio', name: 'Umber Radio', version: '', app_bytes: 2000, data_bytes: 345, offloaded: false, also_in: [], cache_bytes: 45 },
  ]);
  assert.deepEqual(results[2], { status: 0, result: null, err: '' });
  assert.equal(results[3].status, 1);
  assert.equal(results[3].err,
    'This app is a device administrator: turn that off in the phone\'s Settings (search for "device admin"), then try again (Failure [DELETE_FAILED_DEVICE_POLICY_MANAGER])\n');
  assert.deepEqual(results[4].result.map((a) => a.bundle_id), ['com.cobalt.notes', 'net.dune.wallet']);
  // The key was made once, private from its first byte, and offered once: later connections
  // were let in by its signature (each deletion, in a run of its own, first lists the phone's
  // apps in a connection of its own). Every operation released the interface.
  const key = join(home, '.voxtrel/adbkey');
  assert.equal(statSync(key).mode & 0o777, 0o600);
  const events = p.events();
  assert.equal(events.filter((e) => e === 'public-key-accepted').length, 1);
  assert.equal(events.filter((e) => e === 'signature-accepted').length, 6);
  assert.equal(events.filter((e) => e === 'claimed').length, events.filter((e) => e === 'released').length);
  assert.deepEqual(p.services().slice(1, 6), ['shell:pm list packages -3 -f --user 0', 'shell:dumpsys diskstats',
    'shell:am get-current-user', 'shell:pm list users',
    "shell:stat -c '%s %n' /data/app/~~a1-B_c==/com.cobalt.notes-Zz9~x==/base.apk /data/app/~~a1-B_c==/com.cobalt.notes-Zz9~x==/split_*.apk"]);
});

test('phones that cannot be read are listed with the reason as their note', async () => {
  const cases = [
    { spec: { auth: 'refuse' }, name: 'Quillon Five Phone', note: UNLOCK },
    { spec: { claim: 'busy' }, name: 'Quillon Five Phone', note: 'Device is busy. Is ADB server running?' },
    { spec: { strings: 'fail', claim: 'busy' }, name: 'Unknown Unknown', note: 'Device is busy. Is ADB server running?' },
    { spec: { manufacturer: null, product_name: '  Tab  ', claim: 'busy' }, name: 'Unknown   Tab', note: 'Device is busy. Is ADB server running?' },
    { spec: { open: 'denied' }, name: 'Unknown device', note: 'USB Error: Access denied (insufficient permissions)' },
    // A protocol fault is no question to the user, though its text names AUTH.
    { spec: { handshake: 'okay' }, name: 'Quillon Five Phone', note: 'wrong response: received OKAY, expected CNXN, STLS or AUTH' },
    { spec: { handshake: 'silent' }, name: 'Quillon Five Phone', note: 'USB Error: Operation timed out' },
  ];
  await Promise.all(cases.map(async (c) => {
    const { results } = await cli([quillon(c.spec)], [['list_devices']]);
    // A phone that cannot be opened gives no serial number: the short identifier.
    const udid = c.spec.open === 'denied' || c.spec.strings === 'fail' ? 'adb:u:18d1:4ee7' : UDID;
    assert.deepEqual(results[0], { status: 0, result: [{ udid, name: c.name, os: 'Android', platform: 'android', note: c.note }], err: '' },
      JSON.stringify(c.spec));
  }));
});

test('a phone that never answers the offered key is waiting for its user; one without ADB is not listed', async () => {
  const silent = quillon({ auth: 'known' });
  const mtpOnly = phone({ vendor: 0x04e8, product: 0x6860, interface: 'none' });
  const { results } = await cli([mtpOnly, silent], [['list_devices']]);
  assert.deepEqual(results[0].result, [{ udid: UDID, name: 'Quillon Five Phone', os: 'Android', platform: 'android', note: UNLOCK }]);
  assert.deepEqual(mtpOnly.events(), []);
  assert.ok(silent.events().includes('public-key-ignored'));
});

test('without a home folder the phone shows why', async () => {
  const { results } = await cli([quillon({ auth: 'accept' })], [['list_devices']], { home: '' });
  assert.deepEqual(results[0].result, [{ udid: UDID, name: 'Quillon Five Phone', os: 'Android', platform: 'android', note: 'no home folder' }]);
});
