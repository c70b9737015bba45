// The real window with a phone on USB whose name reading never ends (a package whose ranges the
// phone never prints): the reading holds the phone, yet deleting that very app and listing the
// phones go through at once, while the reading is still under way.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { App, BINARY, makeHome, startDisplay, until } from '../e2e/harness.mjs';
import { PHONES, phone, tempDir, removeAll } from './usb_harness.mjs';
import { buildApk } from './apks.mjs';

let display;
before(async () => {
  execFileSync('mount', ['-t', 'tmpfs', 'tmpfs', '/run']);  // no usbmuxd: no iPhones
  display = await startDisplay();
});
after(() => {
  display.stop();
  removeAll();
});

test('deleting an app and listing phones go through while the name reading holds the phone', async (t) => {
  const dir = tempDir('voxtrel-apks-');
  const UDID = 'adb:u:18d1:4ee7:QX5120A';
  const hostile = { package: 'com.hostile.app', label: 'Hostile', version: '1', icon: 'bitmap', colour: '#aa0000' };
  const usb = phone({ vendor: 0x18d1, product: 0x4ee7, manufacturer: 'Quillon', product_name: 'Five Phone', serial: 'QX5120A',
    auth: 'accept',
    scenario: {
      packages: [{ name: hostile.package, apk: buildApk(dir, hostile), app: 4096 }],
      // The ranges of the package never come: the reading waits for them as long as it may.
      latency_ms: { dd: 3_600_000 },
    } });
  const home = makeHome();
  const app = await App.start({ display: display.display, home: home.home, binary: PHONES,
    // The phones' wrapper shows the program a /sys of its own, without what WebKit's own sandbox
    // (bubblewrap) mounts: the web process runs unsandboxed here, as nothing but our page loads.
    args: ['--phone', usb.path, '--', BINARY], env: { LANG: 'C', WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1' } });
  const invoke = (cmd, args) => `voxtrel.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`;
  try {
    // The page lists the phone and its app, then starts reading the names: wait for its ranges.
    await until('the reading to ask for ranges', async () => usb.services().some((s) => s.startsWith('exec:dd ')));
    await app.eval(`window.reading = ${invoke('app_icons', { udid: UDID, bundleIds: [hostile.package] })}` +
      `.then(() => 'done', () => 'failed'); window.readingOver = false; window.reading.then(() => { window.readingOver = true; }); true`);

    // How long each took is reported, not asserted: the reading has not ended either way.
    const timed = (call) => `(() => { const t0 = performance.now(); return ${call}` +
      `.then((r) => ['ok', r, window.readingOver, performance.now() - t0], (e) => ['rejected', e, window.readingOver, performance.now() - t0]); })()`;
    const devices = await app.eval(timed(`${invoke('list_devices', {})}.then((d) => d.map((x) => x.udid))`));
    assert.deepEqual(devices.slice(0, 3), ['ok', [UDID], false]);
    const deleted = await app.eval(timed(invoke('uninstall_app', { udid: UDID, bundleId: hostile.package })));
    assert.deepEqual(deleted.slice(0, 3), ['ok', null, false]);
    t.diagnostic(`while the reading held the phone: phones listed in ${Math.round(devices[3])} ms, the app deleted in ${Math.round(deleted[3])} ms`);
    assert.ok(usb.services().some((s) => s.includes(`pm uninstall`) && s.includes(hostile.package)), usb.services().join('\n'));
  } finally {
    await app.stop();
    home.remove();
  }
});
