// voxtrel-cli against simulated phones that play real ones (tests/sim/android/personalities.cpp),
// through Debian's adb server and over USB with no server: a Galaxy with a Secure Folder closed
// to the shell and a work profile holding copies of the owner's apps, an Android 7 phone whose
// package manager prints a linker warning first, and a phone whose controls refuse deletions.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSim, startServer, connect, waitForState, stopAll, voxtrel, adb } from './harness.mjs';
import { phone as usbPhone, cliRuns, removeAll } from './usb_harness.mjs';

before(startServer);
after(async () => {
  await stopAll();
  removeAll();
});

const ADMIN = 'This app is a device administrator: turn that off in the phone\'s Settings (search for "device admin"), ' +
  'then try again (Failure [DELETE_FAILED_DEVICE_POLICY_MANAGER])';

// What each personality shows, and what deleting its apps does.
const PHONES = [
  {
    personality: 'galaxy-s22-secure-folder',
    // The owner's apps only: none of the work profile's own, none of the Secure Folder's.
    apps: [
      // The data is the phone's "App Data Sizes", its cache inside.
      ['com.fernway.notes', 18874368, 58720256],
      ['com.glimmer.camera', 41943040, 14680064],
      ['org.kestrel.maps', 96468992, 251658240],
      // Installed after the statistics: base.apk and its two splits, the data not known.
      ['io.nimbus.weather', 4194304 + 2097152 + 786432, null],
      ['com.umber.guard', 9437184, 2097152],
      ['net.velvet.player', 132120576, 629145600],
    ],
    deletions: [['com.fernway.notes', ''], ['com.umber.guard', ADMIN]],
    left: ['com.glimmer.camera', 'org.kestrel.maps', 'io.nimbus.weather', 'com.umber.guard', 'net.velvet.player'],
    // The apps the work profile has a copy of say so; the Secure Folder, closed to the shell, tells nothing.
    alsoIn: { 'com.fernway.notes': ['Work profile'], 'com.glimmer.camera': ['Work profile'] },
  },
  {
    personality: 'android-7-warning',
    // No app statistics yet on Android 7: every app measured by its files, its data not known.
    apps: [['com.fernway.notes', 14680064, null], ['org.kestrel.maps', 62914560, null], ['net.velvet.player', 88080384, null]],
    // A linker warning before "Success" is a success.
    deletions: [['com.fernway.notes', ''], ['net.velvet.player', ADMIN]],
    left: ['org.kestrel.maps', 'net.velvet.player'],
  },
  {
    personality: 'parental-controls-blocked',
    apps: [
      ['com.cinder.tutor', 18874368, 3670016], ['com.fernway.notes', 18874368, 58720256],
      ['com.pebble.guardian', 23068672, 7340032], ['org.umber.homework', 31457280, 17825792],
      ['net.velvet.player', 132120576, 629145600],
    ],
    deletions: [
      ['com.pebble.guardian', 'The phone does not let apps be removed for this user: parental or company controls forbid it ' +
        '(Failure [DELETE_FAILED_USER_RESTRICTED])'],
      ['org.umber.homework', 'The phone\'s owner or its administrator has blocked removing this app (Failure [DELETE_FAILED_OWNER_BLOCKED])'],
      ['com.cinder.tutor', 'The phone could not remove the app: restart the phone, then try again (Failure [DELETE_FAILED_INTERNAL_ERROR])'],
      ['net.velvet.player', ''],
    ],
    left: ['com.cinder.tutor', 'com.fernway.notes', 'com.pebble.guardian', 'org.umber.homework'],
  },
];

const sizes = (apps) => apps.map((a) => [a.bundle_id, a.app_bytes, a.data_bytes]);
const sortedSizes = (list) => [...list].sort((x, y) => x[0].localeCompare(y[0]));

// Lists, deletes and lists again; `commands` runs voxtrel-cli commands on one phone, `log` gives
// the shell lines the phone ran.
async function listDeleteList(p, udid, commands, log) {
  const results = await commands([['list_apps', udid], ...p.deletions.map(([id]) => ['uninstall_app', udid, id]), ['list_apps', udid]]);
  const [first, ...rest] = results;
  const last = rest.pop();
  assert.equal(first.status, 0, first.err);
  assert.deepEqual(sortedSizes(sizes(first.result)), sortedSizes(p.apps));
  assert.deepEqual(Object.fromEntries(first.result.filter((a) => a.also_in.length).map((a) => [a.bundle_id, a.also_in])), p.alsoIn ?? {});
  p.deletions.forEach(([id, err], i) => assert.deepEqual([rest[i].status, rest[i].err], [err ? 1 : 0, err ? `${err}\n` : ''], id));
  assert.equal(last.status, 0, last.err);
  assert.deepEqual(last.result.map((a) => a.bundle_id).sort(), [...p.left].sort());
  // Every package command named the user whose apps were shown.
  const lines = log().map((l) => l.replace(/^[^:]*:/, ''));
  // (Other users are asked only which apps they have.)
  for (const l of lines.filter((x) => /^pm (list packages -3 -f|uninstall)/.test(x))) assert.match(l, /--user 0\b/, l);
  assert.ok(lines.includes(`pm uninstall --user 0 ${p.deletions[0][0]}`), lines.join('\n'));
}

for (const p of PHONES) {
  test(`${p.personality}, through the adb server`, async () => {
    const sim = await startSim({ scenario: { personality: p.personality } });
    await connect(sim.serial);
    await waitForState(sim.serial, 'device');
    const udid = `adb:s:${sim.serial}`;
    const commands = async (list) => {
      const out = [];
      for (const c of list) out.push(await voxtrel(c));
      return out;
    };
    await listDeleteList(p, udid, commands, () => sim.log());
    if (p.personality === 'galaxy-s22-secure-folder') {
      // The work profile's copy of the deleted app, and its data, stay.
      const profile = await adb('-s', sim.serial, 'shell', 'pm list packages --user 10');
      assert.match(profile.stdout, /^package:com\.fernway\.notes$/m);
    }
    await sim.stop();
  });

  test(`${p.personality}, over USB with no server`, async () => {
    const serial = 'R5CT21K7XQE';
    const phone = usbPhone({
      vendor: 0x04e8, product: 0x6860, manufacturer: 'samsung', product_name: 'SAMSUNG_Android', serial,
      auth: 'accept', scenario: { personality: p.personality },
    });
    const commands = async (list) => (await cliRuns([phone], list)).results;
    await listDeleteList(p, `adb:u:04e8:6860:${serial}`, commands, () => phone.services());
  });
}
