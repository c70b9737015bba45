// Room without deleting, through voxtrel-cli against simulated phones (tests/sim/android/
// personalities.cpp), over Debian's adb server and over USB with no server: clearing caches, with
// the figure the phone's own free space gives, on a new phone and on an old one; and archiving on
// Android 15, refused before anything reaches `pm archive` where no store could restore the app or
// the phone is older.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSim, startServer, connect, waitForState, stopAll, voxtrel, adb } from './harness.mjs';
import { phone as usbPhone, cliRuns, removeAll } from './usb_harness.mjs';

before(startServer);
after(async () => {
  await stopAll();
  removeAll();
});

// The personalities' caches (every user's copy, in bytes) and free space (KiB), as scenarios give them.
const PHONES = {
  'android-15-archive': {
    freeKb: 61865984,
    caches: [16777216, 6291456, 41943040, 104857600, 2097152, 65536, 3145728],
  },
  'android-5-toolbox': { freeKb: 44567348, caches: [3145728, 524288] },
  'galaxy-s22-secure-folder': {
    freeKb: 44567348,
    // Two users for notes and camera, one for the rest; the system apps' copies count too.
    caches: [6291456 * 2, 41943040, 2097152 * 2, 524288, 104857600, 8388608, 0, 1048576, 1048576 * 3, 4194304 * 2],
  },
};

const NEEDS_15 = 'Needs Android 15';
const VERDICTS = {
  'com.fernway.notes': null,
  'org.kestrel.maps': null,
  'net.velvet.player': 'its installer cannot restore it',
  'com.glimmer.camera': 'no store installed it, so none could restore it',
  'com.pebble.clockwidget': 'it has no icon to show greyed out',
};
const ASKED = Object.keys(VERDICTS);

// What a phone freed, as its Data-Free line moves: whole KiB.
const freedBy = (caches) => Math.floor(caches.reduce((a, b) => a + b, 0) / 1024) * 1024;

// Runs the same checks on either route: `commands` runs voxtrel-cli command lines on one phone,
// `log` gives the shell lines it ran.
async function clearTwice(personality, udid, commands, log) {
  const p = PHONES[personality];
  const [first, second] = await commands([['clear_caches', udid], ['clear_caches', udid]]);
  assert.equal(first.status, 0, first.err);
  const before = p.freeKb * 1024;
  assert.deepEqual(first.result, { free_before: before, free_after: before + freedBy(p.caches), freed: freedBy(p.caches) });
  // Nothing is left to clear: measured, the second time frees nothing.
  assert.deepEqual(second.result, { free_before: first.result.free_after, free_after: first.result.free_after, freed: 0 });
  const trims = log().map((l) => l.replace(/^[^:]*:/, '')).filter((l) => l.startsWith('pm trim-caches'));
  assert.equal(trims.length, 2, log().join('\n'));
  // More than the whole volume is asked for, so the phone clears every cache it may.
  for (const t of trims) assert.ok(Number(/^pm trim-caches (\d+)K$/.exec(t)[1]) * 1024 > before, t);
}

async function archiveWhereSupported(udid, commands, log) {
  const [support, archived, refused, unlisted, listed] = await commands([
    ['archive_support', udid, ...ASKED],
    ['archive_app', udid, 'com.fernway.notes'],
    ['archive_app', udid, 'net.velvet.player'],
    ['archive_app', udid, 'com.android.vending'],
    ['list_apps', udid],
  ]);
  assert.deepEqual(support.result, { supported: true, reason: null, apps: VERDICTS });
  assert.deepEqual([archived.status, archived.result, archived.err], [0, null, '']);
  assert.deepEqual([refused.status, refused.err], [1, 'Not archived: its installer cannot restore it\n']);
  // A system app is never among the listed ones.
  assert.equal(unlisted.status, 1);
  assert.match(unlisted.err, /"com\.android\.vending" is not among the apps listed on this phone, so it was not archived/);
  // Archived, the app is not installed: the phone's list leaves it out, and so does the program's.
  const ids = listed.result.map((a) => a.bundle_id);
  assert.ok(!ids.includes('com.fernway.notes'), ids.join());
  assert.ok(ids.includes('net.velvet.player'), ids.join());
  const archives = log().map((l) => l.replace(/^[^:]*:/, '')).filter((l) => l.startsWith('pm archive'));
  assert.deepEqual(archives, ['pm archive --user 0 com.fernway.notes']);
}

async function refusedOnOlderPhone(udid, commands, log) {
  const [support, archived] = await commands([
    ['archive_support', udid, 'com.fernway.notes'], ['archive_app', udid, 'com.fernway.notes'],
  ]);
  assert.deepEqual(support.result, { supported: false, reason: NEEDS_15, apps: { 'com.fernway.notes': NEEDS_15 } });
  assert.deepEqual([archived.status, archived.err], [1, `Not archived: ${NEEDS_15}\n`]);
  assert.ok(!log().some((l) => l.includes('pm archive') || l.includes('query-receivers')), log().join('\n'));
}

async function serverPhone(personality) {
  const sim = await startSim({ scenario: { personality } });
  await connect(sim.serial);
  await waitForState(sim.serial, 'device');
  const commands = async (list) => {
    const out = [];
    for (const c of list) out.push(await voxtrel(c));
    return out;
  };
  return { sim, udid: `adb:s:${sim.serial}`, commands, log: () => sim.log() };
}

let usbSerial = 0;
function usbRoute(personality) {
  const serial = `NV2410${String(++usbSerial).padStart(7, '0')}`;
  const phone = usbPhone({
    vendor: 0x18d1, product: 0x4ee7, manufacturer: 'Norvane', product_name: 'Aster', serial, auth: 'accept',
    scenario: { personality },
  });
  return { udid: `adb:u:18d1:4ee7:${serial}`, commands: async (list) => (await cliRuns([phone], list)).results, log: () => phone.services() };
}

for (const personality of Object.keys(PHONES)) {
  test(`caches cleared on ${personality}, through the adb server`, async () => {
    const { sim, udid, commands, log } = await serverPhone(personality);
    await clearTwice(personality, udid, commands, log);
    await sim.stop();
  });
}

test('caches cleared over USB with no server', async () => {
  const { udid, commands, log } = usbRoute('android-15-archive');
  await clearTwice('android-15-archive', udid, commands, log);
});

test('Android 15 archives only what a store can restore, through the adb server', async () => {
  const { sim, udid, commands, log } = await serverPhone('android-15-archive');
  await archiveWhereSupported(udid, commands, log);
  // The data stayed on the phone, with the archive state that shows the app greyed out.
  const dump = await adb('-s', sim.serial, 'shell', 'dumpsys package com.fernway.notes');
  assert.match(dump.stdout, /User 0: .*installed=false/);
  assert.match(dump.stdout, /archiveTime=/);
  await sim.stop();
});

test('Android 15 archives only what a store can restore, over USB with no server', async () => {
  const { udid, commands, log } = usbRoute('android-15-archive');
  await archiveWhereSupported(udid, commands, log);
});

test('an Android 14 phone is told archiving needs Android 15, and nothing is archived', async () => {
  const { sim, udid, commands, log } = await serverPhone('galaxy-s22-secure-folder');
  await refusedOnOlderPhone(udid, commands, log);
  await sim.stop();
  const usb = usbRoute('galaxy-s22-secure-folder');
  await refusedOnOlderPhone(usb.udid, usb.commands, usb.log);
});
