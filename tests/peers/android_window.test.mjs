// The real window with a simulated phone behind Debian's adb server: the page finds the phone
// by itself and shows its apps, names and sizes from the core, in the user's locale too.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { App, makeHome, startDisplay } from '../e2e/harness.mjs';
import { adb, startSim, startServer, connect, waitForState, stopAll } from './harness.mjs';
import { tempDir, removeAll } from './usb_harness.mjs';
import { buildApk } from './apks.mjs';

let display;
before(async () => {
  // No usbmuxd in this file's private mount namespace, whatever runs on the machine: the iPhone
  // side then fails with a message of the system's own.
  execFileSync('mount', ['-t', 'tmpfs', 'tmpfs', '/run']);
  display = await startDisplay();
  await startServer();
});
after(async () => {
  await stopAll();
  display.stop();
  removeAll();
});

test('the window lists the phone and its apps through the adb server', async () => {
  const sim = await startSim({
    scenario: {
      props: { 'ro.product.marketname': 'Quillon Five', 'ro.build.version.release': '14' },
      packages: [
        { name: 'org.umber.radio', app: 2000000, data: 300000, cache: 45 },
        { name: 'com.cobalt.notes', file_size: 4321000, in_diskstats: false },
        { name: 'com.android.settings', system: true },
      ],
    },
  });
  await connect(sim.serial);
  await waitForState(sim.serial, 'device');
  const home = makeHome();
  const app = await App.start({ display: display.display, home: home.home });
  try {
    const rows = await app.waitFor(`(() => {
      const names = [...document.querySelectorAll('#list li.row')].map((li) => [li.dataset.id, li.querySelector('.name').textContent]);
      return names.length === 2 && names;
    })()`);
    assert.deepEqual(Object.fromEntries(rows), { 'org.umber.radio': 'Umber Radio', 'com.cobalt.notes': 'Cobalt Notes' });
    assert.equal(await app.eval(`document.querySelector('#phone-name').textContent`), 'Quillon Five');
  } finally {
    await app.stop();
    home.remove();
  }
});

// A Galaxy with a Secure Folder closed to the shell and a work profile: the window shows the
// owner's apps, and an app the phone has not measured yet says so.
test('the window lists the owner\'s apps of a phone with a Secure Folder and a work profile', async () => {
  const sim = await startSim({ scenario: { personality: 'galaxy-s22-secure-folder' } });
  await adb('disconnect');  // this phone alone
  await connect(sim.serial);
  await waitForState(sim.serial, 'device');
  const home = makeHome();
  const app = await App.start({ display: display.display, home: home.home });
  try {
    const rows = await app.waitFor(`(() => {
      const rows = [...document.querySelectorAll('#list li.row')].map((li) => [li.dataset.id, li.querySelector('.size span').textContent]);
      return rows.length === 6 && rows;
    })()`);
    assert.deepEqual(rows.map(([id]) => id).sort(), ['com.fernway.notes', 'com.glimmer.camera', 'com.umber.guard',
      'io.nimbus.weather', 'net.velvet.player', 'org.kestrel.maps']);
    assert.equal(Object.fromEntries(rows)['io.nimbus.weather'], 'data not measured yet');
  } finally {
    await app.stop();
    home.remove();
    await sim.stop();
  }
});

// GTK puts the window's process in the user's locale. Text from phones and the ADB server is
// classified and passed on as it came, in any locale; only the system's own messages (here a
// socket error) follow the user's language.
test('under a German locale the listing and the texts from the phone and the adb server are unchanged', async () => {
  const sim = await startSim({
    scenario: {
      props: { 'ro.product.marketname': 'Quillön Fünf İ', 'ro.build.version.release': '14' },
      packages: [
        { name: 'org.umber.radio', app: 2000000, data: 300000, cache: 45 },
        { name: 'io.inkwell.istanbul', app: 1500000 },
        { name: 'net.dune.wallet', app: 5, uninstall_failure: 'Failure [DELETE_FAILED_INTERNAL_ERROR: Gerät gesperrt]' },
        { name: 'com.android.settings', system: true },
      ],
    },
  });
  await adb('disconnect');  // this phone alone
  await connect(sim.serial);
  await waitForState(sim.serial, 'device');
  const udid = `adb:s:${sim.serial}`;
  const home = makeHome();
  const app = await App.start({ display: display.display, home: home.home, env: { LANG: 'de_DE.UTF-8' } });
  const outcome = (cmd, args) => app.eval(`voxtrel.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)}).then(r => ['ok', r], e => ['rejected', e])`);
  try {
    // The window really runs in German: a system message says so.
    assert.deepEqual(await outcome('list_apps', { udid: '00008110-001A2B3C4D5E6F70' }),
      ['rejected', 'Socket("Datei oder Verzeichnis nicht gefunden")'], 'the window did not run under the German locale');

    const rows = await app.waitFor(`(() => {
      const names = [...document.querySelectorAll('#list li.row')].map((li) => [li.dataset.id, li.querySelector('.name').textContent]);
      return names.length === 3 && names;
    })()`, 20000);
    assert.deepEqual(Object.fromEntries(rows),
      { 'org.umber.radio': 'Umber Radio', 'io.inkwell.istanbul': 'Inkwell Istanbul', 'net.dune.wallet': 'Dune Wallet' });
    assert.equal(await app.eval(`document.querySelector('#phone-name').textContent`), 'Quillön Fünf İ');
    assert.deepEqual(await outcome('list_devices', {}),
      ['ok', [{ udid, name: 'Quillön Fünf İ', os: 'Android 14', platform: 'android', note: null }]]);
    const [, apps] = await outcome('list_apps', { udid });
    assert.deepEqual(apps.map((a) => [a.bundle_id, a.name, a.app_bytes, a.data_bytes]).sort(), [
      ['io.inkwell.istanbul', 'Inkwell Istanbul', 1500000, 0],
      ['net.dune.wallet', 'Dune Wallet', 5, 0],
      ['org.umber.radio', 'Umber Radio', 2000000, 300045],
    ]);

    assert.deepEqual(await outcome('list_apps', { udid: 'adb:s:no-such-phone' }),
      ['rejected', "ADB request failed - device 'no-such-phone' not found"]);
    assert.deepEqual(await outcome('uninstall_app', { udid, bundleId: 'net.dune.wallet' }),
      ['rejected', 'The phone could not remove the app: restart the phone, then try again (Failure [DELETE_FAILED_INTERNAL_ERROR: Gerät gesperrt])']);
  } finally {
    await app.stop();
    home.remove();
  }
});

// The rows first show names made from the package names; the apps' own names and icons, read
// from their APKs on the phone, take their place as they come.
test('Android apps show their own names and icons once read from their package files', async () => {
  const dir = tempDir('voxtrel-apks-');
  const apps = [
    { package: 'com.cobalt.clock', label: 'Alarm Clock', labels: { de: 'Wecker' }, version: '4.2.0', icon: 'bitmap', colour: '#d9534f' },
    { package: 'org.umber.radio', label: 'Umber Radio FM', version: '2.0', icon: 'vector', colour: '#3366cc' },
    { package: 'net.dune.maps', label: 'Dune Maps', version: '10.1', icon: 'adaptive', colour: '#33aa66' },
  ];
  const sim = await startSim({
    scenario: {
      props: { 'ro.product.marketname': 'Quillon Five', 'ro.build.version.release': '14' },
      packages: apps.map((a, i) => ({ name: a.package, apk: buildApk(dir, a), app: (3 - i) * 1000000, data: 20000 })),
    },
  });
  await adb('disconnect');
  await connect(sim.serial);
  await waitForState(sim.serial, 'device');
  const home = makeHome();
  const app = await App.start({ display: display.display, home: home.home, env: { LANG: 'de_DE.UTF-8' } });
  try {
    const rows = await app.waitFor(`(() => {
      const rows = [...document.querySelectorAll('#list li.row')].map((li) =>
        [li.dataset.id, li.querySelector('.name').textContent, li.querySelector('img.icon')?.src.slice(0, 22) || '']);
      return rows.length === 3 && rows.every((r) => r[2]) && !rows.some((r) => r[1] === 'Cobalt Clock') && rows;
    })()`, 60000);
    assert.deepEqual(rows, [
      ['com.cobalt.clock', 'Wecker', 'data:image/png;base64,'],
      ['org.umber.radio', 'Umber Radio FM', 'data:image/svg+xml;bas'],
      ['net.dune.maps', 'Dune Maps', 'data:image/svg+xml;bas'],
    ]);
    // Searching finds an app by the name it now shows.
    await app.eval(`(() => { const q = document.querySelector('#q'); q.value = 'weck'; q.dispatchEvent(new Event('input', { bubbles: true })); })()`);
    assert.deepEqual(await app.waitFor(`(() => {
      const ids = [...document.querySelectorAll('#list li.row')].map((li) => li.dataset.id);
      return ids.length === 1 && ids;
    })()`), ['com.cobalt.clock']);
    await app.eval(`(() => { const q = document.querySelector('#q'); q.value = ''; q.dispatchEvent(new Event('input', { bubbles: true })); })()`);
    await app.waitFor(`document.querySelectorAll('#list li.row img.icon').length === 3`);
    if (process.env.VOXTREL_SCREENSHOTS) {
      // Entrances settled first; the light's endless drift is left running.
      await app.waitFor(`document.fonts.status === 'loaded' &&
        document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity)`);
      writeFileSync(`${process.env.VOXTREL_SCREENSHOTS}/android-labels.png`, await app.snapshot());
    }
  } finally {
    await app.stop();
    home.remove();
  }
});
