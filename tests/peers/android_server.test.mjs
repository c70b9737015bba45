// voxtrel-cli on the server route: simulated phones behind Debian's real adb server, listed,
// their apps read with the right sizes and order, apps uninstalled.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSim, startServer, connect, waitForState, stopAll, voxtrel } from './harness.mjs';

before(startServer);
after(stopAll);

const UNLOCK = 'Unlock the phone and tap Allow on “Allow USB debugging?”';

const cli = (...args) => voxtrel(args);

async function onlinePhone(scenario, args = []) {
  const sim = await startSim({ scenario, args });
  await connect(sim.serial);
  await waitForState(sim.serial, 'device');
  return sim;
}

const phone = {
  props: { 'ro.product.marketname': 'Quillon Five', 'ro.product.model': 'QX-5120', 'ro.build.version.release': '14' },
  packages: [
    { name: 'org.umber.radio', app: 2000, data: 300, cache: 45 },
    { name: 'com.cobalt.notes', path: '/data/app/~~a1-B_c==/com.cobalt.notes-Zz9~x==/base.apk', app: 1000, file_size: 4321, in_diskstats: false },
    { name: 'net.dune.wallet', app: 5, uninstall_failure: 'Failure [DELETE_FAILED_DEVICE_POLICY_MANAGER]' },
    { name: 'com.android.apps.zest', path: '/data/app/odd path/base.apk', file_size: 99, in_diskstats: false },
    { name: 'com.android.settings', path: '/system/app/Settings/Settings.apk', system: true, app: 7 },
  ],
};

const expectedApps = [
  { bundle_id: 'com.cobalt.notes', name: 'Cobalt Notes', version: '', app_bytes: 4321, data_bytes: null, offloaded: false, also_in: [], cache_bytes: null },
  { bundle_id: 'net.dune.wallet', name: 'Dune Wallet', version: '', app_bytes: 5, data_bytes: 0, offloaded: false, also_in: [], cache_bytes: 0 },
  { bundle_id: 'org.umber.radio', name: 'Umber Radio', version: '', app_bytes: 2000, data_bytes: 345, offloaded: false, also_in: [], cache_bytes: 45 },
  // Its path could change what the stat command does: never sent, so no size.
  { bundle_id: 'com.android.apps.zest', name: 'Zest', version: '', app_bytes: 0, data_bytes: null, offloaded: false, also_in: [], cache_bytes: null },
];

test('a ready phone is described, its apps listed with their sizes, and an app uninstalled', async (t) => {
  for (const [label, args, prefix] of [['shell protocol', [], 'shell,v2,raw:'], ['older phone', ['--no-shell-v2'], 'shell:']]) {
    await t.test(label, async () => {
      const sim = await onlinePhone(phone, args);
      const udid = `adb:s:${sim.serial}`;
      const devices = await cli('list_devices');
      assert.equal(devices.status, 0, devices.err);
      assert.deepEqual(devices.result, [{ udid, name: 'Quillon Five', os: 'Android 14', platform: 'android', note: null }]);

      const apps = await cli('list_apps', udid);
      assert.equal(apps.status, 0, apps.err);
      assert.deepEqual(apps.result, expectedApps);
      assert.deepEqual(sim.log(), [
        `${prefix}getprop ro.product.marketname; getprop ro.product.model; getprop ro.build.version.release`,
        `${prefix}pm list packages -3 -f --user 0`,
        `${prefix}dumpsys diskstats`,
        `${prefix}am get-current-user`,
        `${prefix}pm list users`,
        `${prefix}stat -c '%s %n' /data/app/~~a1-B_c==/com.cobalt.notes-Zz9~x==/base.apk /data/app/~~a1-B_c==/com.cobalt.notes-Zz9~x==/split_*.apk`,
      ]);

      assert.deepEqual(await cli('uninstall_app', udid, 'org.umber.radio'), { status: 0, result: null, err: '' });
      assert.deepEqual(await cli('uninstall_app', udid, 'net.dune.wallet'),
        { status: 1, result: undefined, err: 'This app is a device administrator: turn that off in the phone\'s Settings (search for "device admin"), then try again (Failure [DELETE_FAILED_DEVICE_POLICY_MANAGER])\n' });
      // The phone never listed it, so it never reaches the phone's shell.
      assert.deepEqual(await cli('uninstall_app', udid, 'com.a;reboot'),
        { status: 1, result: undefined, err: '"com.a;reboot" is not among the apps listed on this phone, so it was not deleted\n' });
      assert.deepEqual(sim.log().filter((line) => line.includes('uninstall') || line.includes('reboot')),
        [`${prefix}pm uninstall --user 0 org.umber.radio`, `${prefix}pm uninstall --user 0 net.dune.wallet`]);
      const after = await cli('list_apps', udid);
      assert.deepEqual(after.result.map((a) => a.bundle_id), ['com.cobalt.notes', 'net.dune.wallet', 'com.android.apps.zest']);
      await sim.stop();
    });
  }
});

test('phones that have not allowed this computer get the unlock note, offline ones are left out', async () => {
  const ready = await onlinePhone({ props: { 'ro.product.marketname': null, 'ro.product.model': 'NV-2207', 'ro.build.version.release': '13' } });
  const locked = await startSim({ args: ['--auth', 'known'] });
  await connect(locked.serial);
  await waitForState(locked.serial, 'unauthorized');
  const offline = await startSim({ args: ['--handshake', 'silent'] });
  const connecting = connect(offline.serial);
  await waitForState(offline.serial, 'offline');

  const devices = await cli('list_devices');
  assert.equal(devices.status, 0, devices.err);
  const byUdid = Object.fromEntries(devices.result.map((d) => [d.udid, d]));
  assert.deepEqual(Object.keys(byUdid).sort(), [`adb:s:${locked.serial}`, `adb:s:${ready.serial}`].sort());
  assert.deepEqual(byUdid[`adb:s:${ready.serial}`], { udid: `adb:s:${ready.serial}`, name: 'NV-2207', os: 'Android 13', platform: 'android', note: null });
  assert.deepEqual(byUdid[`adb:s:${locked.serial}`], { udid: `adb:s:${locked.serial}`, name: 'Android phone', os: 'Android', platform: 'android', note: UNLOCK });
  assert.deepEqual(locked.log(), []);

  const apps = await cli('list_apps', `adb:s:${locked.serial}`);
  assert.equal(apps.status, 1);
  assert.match(apps.err, /^ADB request failed - device unauthorized/);
  const noSerial = await cli('list_apps', 'adb:s:');
  assert.equal(noSerial.status, 1);
  assert.match(noSerial.err, /^ADB request failed - ./);
  assert.match((await cli('list_apps', 'adb:s:no-such-phone')).err, /^ADB request failed - device 'no-such-phone' not found\n$/);
  await connecting;
});

// Many apps missing from the statistics: their paths do not fit in one request and go out in
// several stat commands, each within what the phone takes.
test('thousands of apps, many missing from the statistics, on a new and on an old phone', async (t) => {
  const packages = [];
  for (let i = 0; i < 3000; i++) {
    const name = `com.vendor${String(i).padStart(4, '0')}.app${i % 7}`;
    const missing = i % 2 === 0;
    packages.push({
      name,
      path: `/data/app/~~Q${i}w-Ab_cD==/${name}-Zx${i}~yW==/base.apk`,
      app: 1000 + i, data: i, cache: 1, file_size: 50000 + i, in_diskstats: !missing,
    });
  }
  const expected = packages.map((p) => ({
    bundle_id: p.name,
    app_bytes: p.in_diskstats ? p.app : p.file_size,
    data_bytes: p.in_diskstats ? p.data + p.cache : null,
  }));
  for (const [label, args, limit] of [['new phone', [], 65535], ['old phone', ['--no-shell-v2', '--max-payload', '4096'], 4096]]) {
    await t.test(label, async () => {
      const sim = await onlinePhone({ packages }, args);
      const apps = await cli('list_apps', `adb:s:${sim.serial}`);
      assert.equal(apps.status, 0, apps.err);
      const got = new Map(apps.result.map((a) => [a.bundle_id, a]));
      assert.equal(got.size, 3000);
      for (const e of expected) {
        const a = got.get(e.bundle_id);
        assert.deepEqual([a.app_bytes, a.data_bytes], [e.app_bytes, e.data_bytes], e.bundle_id);
      }
      const names = apps.result.map((a) => a.name.toLowerCase());
      assert.deepEqual(names, [...names].sort((x, y) => (x < y ? -1 : x > y ? 1 : 0)));
      const stats = sim.log().filter((s) => s.includes('stat -c'));
      assert.ok(stats.length > 1, `${stats.length} stat commands`);
      for (const s of stats) assert.ok(s.length + 4 <= limit, `a request of ${s.length} bytes`);
      await sim.stop();
    });
  }
});
