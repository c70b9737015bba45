// voxtrel-cli against simulated iPhones that misbehave: unplugged in the middle of a listing, an
// uninstall or the icons, silent, answering just after their deadline, sending garbage or
// replies without end. Each command ends with its one line of text (or the phone listed with
// what it told in time), nothing is lost and nothing is half-written. The simulator listens
// where usbmuxd does, on a tmpfs over /run in this file's private mount namespace.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { BUILD, MUX, startIosSim, stopAll, run, cliSession } from '../peers/ios_harness.mjs';

const { cli, home } = cliSession();
const failed = (text) => ({ status: 1, out: null, err: `${text}\n` });

const apps = [
  { bundle_id: 'com.acme.notes', display_name: 'Acme Notes', static: 3000 },
  { bundle_id: 'org.umber.radio', display_name: 'Radio', static: 2000 },
  { bundle_id: 'net.pebble.maps', display_name: 'Pebble Maps', static: 1000 },
];
const ids = (list) => list.map((a) => a.bundle_id);

test('list_devices: every phone listed, each with what it told in time', async () => {
  const phone = (n, name, faults = {}) => ({ udid: `00008110-00000000000000${n}`, name, version: '17.4', apps, ...faults });
  await startIosSim({
    phones: [
      phone('01', 'Healthy'),
      // Silent after accepting the connection; answering a second after the deadline.
      phone('02', 'Silent', { lockdown_fault: { kind: 'stall' } }),
      phone('03', 'Late Name', { value_delays: { DeviceName: 4000 } }),
      // Unplugged after telling its name; garbage, a length past any cap, half a reply.
      phone('04', 'Unplugged', { lockdown_fault: { kind: 'drop', after: 1 } }),
      phone('05', 'Garbled', { lockdown_fault: { kind: 'garbage' } }),
      phone('06', 'Oversized', { lockdown_fault: { kind: 'oversized' } }),
      phone('07', 'Cut Short', { lockdown_fault: { kind: 'truncate' } }),
    ],
  }, { socket: MUX });
  const r = await cli('list_devices');
  const listed = (n, name, os) => ({ udid: `00008110-00000000000000${n}`, name, os, platform: 'ios', note: null });
  assert.deepEqual(r, {
    status: 0,
    out: [
      listed('01', 'Healthy', 'iOS 17.4'),
      listed('02', '', 'iOS '),
      // Never "iOS Late Name": the late answer to the first question is not read as the second's.
      listed('03', '', 'iOS '),
      listed('04', 'Unplugged', 'iOS '),
      listed('05', '', 'iOS 17.4'),
      listed('06', '', 'iOS '),
      listed('07', '', 'iOS '),
    ],
    err: '',
  });
  await stopAll();
});

test('list_apps: the text of the fault, never part of a list', async () => {
  const phone = (n, fault) => ({ udid: `00008120-00000000000000${n}`, apps, page_size: 1, browse_fault: fault });
  await startIosSim({
    phones: [
      phone('01', { kind: 'drop', after: 1 }),
      phone('02', { kind: 'truncate', after: 2 }),
      phone('03', { kind: 'garbage', after: 1 }),
      phone('04', { kind: 'oversized', after: 1 }),
      // Pages without apps and without end, as fast as the phone can send them.
      phone('05', { kind: 'endless', after: 1 }),
      phone('06', { kind: 'error', error: 'APIInternalError', after: 2 }),
    ],
  }, { socket: MUX });
  const cases = [
    ['01', 'Socket("End of file")'],
    ['02', 'Socket("End of file")'],
    ['03', 'Plist("not a property list")'],
    ['04', 'Socket("message of 4294967280 bytes is too long")'],
    ['05', 'UnexpectedResponse("more than 10000 Browse replies")'],
    ['06', 'UnknownErrorType("APIInternalError")'],
  ];
  for (const [n, text] of cases) assert.deepEqual(await cli('list_apps', `00008120-00000000000000${n}`), failed(text), n);
  await stopAll();
});

test('uninstall_app: after a fault the app is still there, as the text says; after success it is gone', async () => {
  const UDID = '00008130-0000000000000001';
  const faulty = [
    { ...apps[0], uninstall_fault: { kind: 'drop', after: 1 } },  // unplugged in the middle
    { ...apps[1], uninstall_fault: { kind: 'truncate', after: 2 } },
    { ...apps[2], uninstall_fault: { kind: 'garbage', after: 1 } },
    { bundle_id: 'com.acme.endless', static: 500, uninstall_fault: { kind: 'endless' } },
    { bundle_id: 'com.acme.plain', static: 100 },
  ];
  await startIosSim({ phones: [{ udid: UDID, apps: faulty }] }, { socket: MUX });
  const cases = [
    ['com.acme.notes', 'Socket("End of file")'],
    ['org.umber.radio', 'Socket("End of file")'],
    ['net.pebble.maps', 'Plist("not a property list")'],
    ['com.acme.endless', 'UnexpectedResponse("more than 10000 Uninstall replies")'],
  ];
  for (const [id, text] of cases) assert.deepEqual(await cli('uninstall_app', UDID, id), failed(text), id);
  const before = await cli('list_apps', UDID);
  assert.deepEqual(ids(before.out), ids(faulty));
  assert.deepEqual(await cli('uninstall_app', UDID, 'com.acme.plain'), { status: 0, out: null, err: '' });
  const after = await cli('list_apps', UDID);
  assert.deepEqual(ids(after.out), ids(faulty).filter((id) => id !== 'com.acme.plain'));
  await stopAll();
});

// Whose icon the simulated phone drew: its PNG's "Title" text.
function titleOf(png) {
  const at = png.indexOf(Buffer.from('tEXtTitle\0', 'latin1'));
  if (at < 4) return '(no title)';
  return png.subarray(at + 10, at + 4 + png.readUInt32BE(at - 4)).toString('latin1');
}

test('app_icons: icons cut short, garbled or lost to an unplug are neither delivered nor cached', async () => {
  const UDID = '00008140-0000000000000001';
  const list = [
    { bundle_id: 'com.acme.whole1' },
    { bundle_id: 'com.acme.cut', icon: { failure: 'truncate' } },
    { bundle_id: 'com.acme.garbled', icon: { failure: 'garbage' } },
    { bundle_id: 'com.acme.unplugged', icon: { failure: 'drop' } },
    { bundle_id: 'com.acme.cutonce', icon: { failure: 'truncate', times: 1 } },
    { bundle_id: 'com.acme.whole2' },
  ];
  await startIosSim({ phones: [{ udid: UDID, apps: list }] }, { socket: MUX });
  const r = await run(join(BUILD, 'voxtrel-cli'), ['app_icons', UDID, ...ids(list)], { HOME: home() });
  assert.equal(r.code, 0, r.stderr);
  // One JSON line per icon, then the result.
  const lines = r.stdout.trim().split('\n').map((l) => JSON.parse(l));
  assert.equal(lines.pop(), null);
  const whole = ['com.acme.whole1', 'com.acme.cutonce', 'com.acme.whole2'];
  assert.deepEqual(lines.map((e) => e.bundle_id).sort(), [...whole].sort());
  const folder = join(home(), '.cache/co.bimo.voxtrel/icons');
  // Named by the bundle id and the version (none given here), joined by a line feed.
  const cacheFile = (id) => join(folder, `${createHash('sha256').update(`${id}\n`).digest('hex')}.png`);
  for (const e of lines) {
    const png = Buffer.from(e.data.slice('data:image/png;base64,'.length), 'base64');
    assert.equal(titleOf(png), e.bundle_id);
    assert.deepEqual(readFileSync(cacheFile(e.bundle_id)), png, e.bundle_id);
  }
  for (const id of ['com.acme.cut', 'com.acme.garbled', 'com.acme.unplugged']) assert.equal(existsSync(cacheFile(id)), false, id);
  assert.deepEqual(readdirSync(folder).sort(), whole.map((id) => cacheFile(id).slice(folder.length + 1)).sort());
  await stopAll();
});
