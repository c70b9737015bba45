// The iPhone simulator as libimobiledevice's tools see it: if they take it for a usbmuxd with
// phones behind it (device list, lockdown sessions with the pair record, app listing in pages,
// uninstall), the program's own iPhone code tested against it meets believable phones.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startIosSim, run, until, stopAll } from './ios_harness.mjs';

after(stopAll);

const TRUSTED = '00008110-001A2B3C4D5E6F70';
const STRANGER = '00008030-000F1E2D3C4B5A69';
const RESET = '00008101-0009A8B7C6D5E4F3';

const apps = [
  { bundle_id: 'com.acme.notes', display_name: 'Acme Notes', version: '412', static: 1000, dynamic: 5 },
  { bundle_id: 'org.umber.radio', display_name: 'Umber Radio', version: '77', static: 2000 },
];
const phone = (udid, more = {}) => ({ udid, name: `Phone ${udid.slice(-4)}`, apps, generate: { count: 9, seed: 4 }, page_size: 4, ...more });

// "CFBundleIdentifier, ..." header, then one app per line: gives the identifiers listed.
const listed = (stdout) => stdout.split('\n').slice(1).filter(Boolean).map((line) => line.split(',')[0]);

test('the tools list, describe and manage the simulated phones', async (t) => {
  const sim = await startIosSim({ phones: [phone(TRUSTED), phone(STRANGER, { never_trusted: true }), phone(RESET, { trust_reset: true })] });

  await t.test('idevice_id lists every phone on the cable', async () => {
    const r = await sim.tool('idevice_id', '-l');
    assert.deepEqual([r.code, r.stdout], [0, `${TRUSTED}\n${STRANGER}\n${RESET}\n`]);
  });

  await t.test('only trusted phones have a pair record on disk', () => {
    assert.deepEqual([TRUSTED, STRANGER, RESET].map((u) => existsSync(join(sim.pairDir, `${u}.plist`))), [true, false, true]);
    const record = readFileSync(join(sim.pairDir, `${TRUSTED}.plist`), 'utf8');
    for (const key of ['HostID', 'SystemBUID', 'HostCertificate', 'HostPrivateKey', 'RootCertificate', 'RootPrivateKey', 'DeviceCertificate', 'WiFiMACAddress', 'EscrowBag', 'UDID'])
      assert.match(record, new RegExp(`<key>${key}</key>`));
  });

  await t.test('ideviceinfo reads the name through a session, and without one from any phone', async () => {
    const cases = [
      { args: ['-u', TRUSTED, '-k', 'DeviceName'], code: 0, out: `Phone 6F70\n`, session: true },
      { args: ['-s', '-u', STRANGER, '-k', 'DeviceName'], code: 0, out: `Phone 5A69\n`, session: false },
      { args: ['-u', STRANGER, '-k', 'DeviceName'], code: 255, out: '', session: false },
      { args: ['-u', RESET, '-k', 'DeviceName'], code: 255, out: '', session: false },
    ];
    for (const c of cases) {
      sim.clearLog();
      const r = await sim.tool('ideviceinfo', ...c.args);
      assert.deepEqual([r.code, r.stdout], [c.code, c.out], c.args.join(' '));
      // A session means TLS with the SHA-1 record worked both ways, up to StopSession.
      assert.equal(sim.log().some((l) => l.endsWith('lockdown StopSession')), c.session, c.args.join(' '));
    }
    assert.ok(sim.log().includes(`${RESET} lockdown StartSession`));
  });

  await t.test('ideviceinstaller lists every page, uninstalls, and the app is gone after', async () => {
    sim.clearLog();
    const before = await sim.tool('ideviceinstaller', '-u', TRUSTED, '-l');
    assert.equal(before.code, 0, before.stderr);
    const ids = listed(before.stdout);
    assert.equal(ids.length, 11);
    assert.deepEqual(ids.slice(0, 2), ['com.acme.notes', 'org.umber.radio']);
    assert.match(before.stdout, /^com\.acme\.notes, "412", "Acme Notes"$/m);
    assert.deepEqual(sim.log().filter((l) => / (StartService|installation_proxy) /.test(l)),
      [`${TRUSTED} lockdown StartService com.apple.mobile.installation_proxy`, `${TRUSTED} installation_proxy Browse`]);

    const removed = await sim.tool('ideviceinstaller', '-u', TRUSTED, '-U', 'org.umber.radio');
    assert.equal(removed.code, 0, removed.stderr);
    assert.match(removed.stdout, /Uninstall: Complete/);
    const later = await sim.tool('ideviceinstaller', '-u', TRUSTED, '-l');
    assert.deepEqual(listed(later.stdout), ids.filter((id) => id !== 'org.umber.radio'));
  });

  await t.test('a phone without a pair record, or one that forgot it, cannot be read', async () => {
    for (const udid of [STRANGER, RESET]) {
      const r = await sim.tool('ideviceinstaller', '-u', udid, '-l');
      assert.notEqual(r.code, 0, udid);
      assert.doesNotMatch(r.stdout, /com\.acme\.notes/);
    }
  });
  await sim.stop();
});

test('the tools read replies in binary form, service TLS and SHA-256 records alike', async (t) => {
  const cases = [{ binary_plists: true }, { service_tls: true }, { digest: 'sha256' }];
  const sim = await startIosSim({ phones: cases.map((more, i) => phone(`0000811${i}-00000000000000A${i}`, more)) });
  for (const [i, more] of cases.entries()) {
    await t.test(JSON.stringify(more), async () => {
      const r = await sim.tool('ideviceinstaller', '-u', `0000811${i}-00000000000000A${i}`, '-l');
      assert.equal(r.code, 0, r.stderr);
      assert.equal(listed(r.stdout).length, 11);
    });
  }
  await sim.stop();
});

// Last: it hides /run for the rest of this file's private mount namespace.
test("Debian's usbmuxd with no phone gives an empty device list", async () => {
  assert.equal((await run('mount', ['-t', 'tmpfs', 'tmpfs', '/run'])).code, 0);
  const daemon = spawn('usbmuxd', ['-f', '-U', 'root'], { stdio: 'ignore' });
  try {
    await until('usbmuxd to listen', () => existsSync('/run/usbmuxd'));
    const r = await run('idevice_id', ['-l']);
    assert.deepEqual([r.code, r.stdout], [0, '']);
  } finally {
    daemon.kill('SIGTERM');
  }
});
