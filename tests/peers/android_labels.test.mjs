// Android apps' own names, versions and icons: voxtrel-cli app_icons against simulated phones
// whose package files are real APKs built by aapt, on the server route (Debian's adb server)
// and on the direct USB route. The phones run the reading command lines with toybox, an
// Android phone's own shell tools.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { startSim, startServer, connect, waitForState, stopAll, voxtrel } from './harness.mjs';
import { phone as usbPhone, cliRuns, tempDir, removeAll } from './usb_harness.mjs';
import { buildApk, badging, bigGame } from './apks.mjs';
import { makeHome } from '../e2e/harness.mjs';

const dir = tempDir('voxtrel-apks-');
const APPS = [
  { package: 'com.cobalt.clock', label: 'Alarm Clock', labels: { de: 'Wecker' }, version: '4.2.0', icon: 'bitmap', colour: '#cc3333' },
  { package: 'org.umber.radio', label: 'Umber Radio', version: '2.0', icon: 'vector', colour: '#3366cc' },
  { package: 'net.dune.maps', label: 'Dune Maps & Routes', version: '10.1', icon: 'adaptive', colour: '#33aa66' },
];
const files = Object.fromEntries(APPS.map((a) => [a.package, buildApk(dir, a)]));
// A package file cut short: that app keeps the name made from its package name.
const broken = join(dir, 'broken.apk');
writeFileSync(broken, readFileSync(files['com.cobalt.clock']).subarray(0, 400));

// A 1.5 GB game whose resources lie after its assets: read by seeking, it costs its own entries.
const GAME = { package: 'com.cobalt.quest', label: 'Cobalt Quest', version: '3.1', icon: 'bitmap', colour: '#aa8833' };
const game = bigGame(dir, buildApk(dir, GAME), 1_500_000_000);

// A store app: every translation of its name in a language split, the German one installed.
const STORE = { package: 'com.cobalt.calc', label: 'Calculator', labels: { de: 'Rechner', fr: 'Calculatrice' }, version: '8.0',
  icon: 'bitmap', colour: '#5544cc', splits: ['de', 'fr'] };
const storeBase = buildApk(dir, STORE);

const pathOf = (name) => `/data/app/~~Xy3==/${name}-Ab9==/base.apk`;
const scenario = {
  props: { 'ro.product.marketname': 'Quillon Five', 'ro.build.version.release': '14' },
  packages: [
    ...APPS.map((a) => ({ name: a.package, path: pathOf(a.package), apk: files[a.package], app: 4096 })),
    { name: GAME.package, path: pathOf(GAME.package), apk: game, app: 1_500_100_000 },
    { name: STORE.package, path: pathOf(STORE.package), apk: storeBase, app: 20000,
      splits: [{ name: 'config.de', apk: storeBase.replace(/\.apk$/, '_de.apk') },
        { name: 'config.fr', apk: storeBase.replace(/\.apk$/, '_fr.apk') }] },
    { name: 'com.cobalt.broken', path: pathOf('com.cobalt.broken'), apk: broken, app: 400 },
    { name: 'com.cobalt.plain', app: 100 },  // no package file on the phone at all
  ],
};
const IDS = [...APPS.map((a) => a.package), 'com.cobalt.broken', 'com.cobalt.plain', GAME.package, STORE.package];

// What aapt reads from each APK, in the user's language or by default.
function expectedLabels(udid, lang) {
  return APPS.map((a) => {
    const b = badging(files[a.package]);
    return { udid, bundle_id: a.package, name: (lang && b.labels[lang]) || b.label, version: b.version };
  });
}

const OWN_CHECKS = [GAME.package, STORE.package];
const labelsOf = (events) => events.filter((e) => 'name' in e && !OWN_CHECKS.includes(e.bundle_id))
  .sort((x, y) => x.bundle_id.localeCompare(y.bundle_id));
const iconsOf = (events) => Object.fromEntries(events.filter((e) => 'data' in e && !OWN_CHECKS.includes(e.bundle_id))
  .map((e) => [e.bundle_id, e.data]));
const byId = (list) => list.sort((x, y) => x.bundle_id.localeCompare(y.bundle_id));
const pngWidth = (url) => Buffer.from(url.split(',')[1], 'base64').readUInt32BE(16);
const reads = (services) => services.filter((s) => /\bdd if=/.test(s));

function checkIcons(events) {
  const icons = iconsOf(events);
  assert.deepEqual(Object.keys(icons).sort(), APPS.map((a) => a.package).sort());
  // The bitmap of the density that suits a 40 px row on a 2x screen: the 96 px one.
  assert.match(icons['com.cobalt.clock'], /^data:image\/png;base64,/);
  assert.equal(pngWidth(icons['com.cobalt.clock']), 96);
  // The vector and the adaptive icon are drawn as SVG, in their colours.
  for (const [id, colour] of [['org.umber.radio', '#3366cc'], ['net.dune.maps', '#33aa66']]) {
    assert.match(icons[id], /^data:image\/svg\+xml;base64,/, id);
    const svg = Buffer.from(icons[id].split(',')[1], 'base64').toString('utf8');
    assert.ok(svg.toLowerCase().includes(colour.slice(1)), `${id}: ${svg.slice(0, 200)}`);
  }
}

test('server route: names in the user\'s language, versions and icons; a second time from the cache', async () => {
  await startServer();
  try {
    const sim = await startSim({ scenario });
    await connect(sim.serial);
    await waitForState(sim.serial, 'device');
    const udid = `adb:s:${sim.serial}`;

    const first = await voxtrel(['app_icons', udid, ...IDS], { env: { LANG: 'de_DE.UTF-8' } });
    assert.equal(first.status, 0, first.err);
    assert.equal(first.result, null);
    assert.deepEqual(labelsOf(first.events), byId(expectedLabels(udid, 'de')));
    checkIcons(first.events);
    assert.ok(expectedLabels(udid, 'de').some((l) => l.name === 'Wecker'));
    // Every line the phone ran reads byte ranges of safe paths, raw through the exec service;
    // the cut file was asked about too.
    // The file the phone does not have shortens the first line, which is then asked again range
    // by range.
    const asked = reads(sim.log());
    assert.ok(asked.length > 0 && asked.length <= 16, asked.join('\n'));
    assert.ok(asked.every((s) => s.startsWith('exec:') && !s.includes('base64')), asked.join('\n'));
    assert.ok(asked.some((s) => s.includes(pathOf('com.cobalt.broken'))));
    // The game is named, and what crossed for its ranges is a few hundred kilobytes at most.
    assert.deepEqual(first.events.find((e) => e.bundle_id === GAME.package && 'name' in e),
      { udid, bundle_id: GAME.package, name: 'Cobalt Quest', version: '3.1' });
    assert.match(first.events.find((e) => e.bundle_id === GAME.package && 'data' in e).data, /^data:image\/png;base64,/);
    // The store app's German name is in its language split only; its icon in base.apk.
    assert.equal(badging(storeBase).labels.de, undefined);
    const store = (events) => events.find((e) => e.bundle_id === STORE.package && 'name' in e)?.name;
    assert.equal(store(first.events), 'Rechner');
    assert.match(first.events.find((e) => e.bundle_id === STORE.package && 'data' in e).data, /^data:image\/png;base64,/);
    const gameBytes = sim.replies().filter((r) => r.service.includes(pathOf(GAME.package)) && r.service.startsWith('exec:'))
      .reduce((sum, r) => sum + r.bytes, 0);
    assert.ok(gameBytes > 0 && gameBytes < 512 * 1024, `${gameBytes} bytes`);

    // Again: only the files' identities are asked for; every answer comes from the cache.
    const before = sim.log().length;
    const second = await voxtrel(['app_icons', udid, ...IDS], { env: { LANG: 'de_DE.UTF-8' } });
    assert.equal(second.status, 0, second.err);
    assert.deepEqual(labelsOf(second.events), labelsOf(first.events));
    assert.deepEqual(iconsOf(second.events), iconsOf(first.events));
    const later = sim.log().slice(before);
    assert.deepEqual(later.map((s) => s.replace(/^shell[^:]*:/, '').split(' ').slice(0, 3).join(' ')).sort(),
      ['am get-current-user', 'getprop persist.sys.locale; getprop', 'pm list packages', "stat -c '%s"]);
    assert.deepEqual(reads(sim.log().slice(before)), []);

    // Another language: the default names.
    const english = await voxtrel(['app_icons', udid, ...IDS], { env: { LANG: 'en_GB.UTF-8' } });
    assert.deepEqual(labelsOf(english.events), byId(expectedLabels(udid, '')));
    assert.equal(store(english.events), 'Calculator');
  } finally {
    await stopAll();
  }
});

test('USB route: the same events over streams of one connection', async () => {
  const UDID = 'adb:u:18d1:4ee7:QX5120A';
  const p = usbPhone({ vendor: 0x18d1, product: 0x4ee7, manufacturer: 'Quillon', product_name: 'Five Phone', serial: 'QX5120A',
    auth: 'accept', scenario });
  // No language set: the default names.
  const { results } = await cliRuns([p], [['app_icons', UDID, ...IDS]], { env: { LC_ALL: '', LC_MESSAGES: '', LANG: 'C' } });
  assert.equal(results[0].status, 0, results[0].err);
  assert.deepEqual(labelsOf(results[0].events), byId(expectedLabels(UDID, '')));
  checkIcons(results[0].events);
});

// Launcher icons as apps ship them: gradients, a framework colour, a layer list, none at all.
test('every kind of launcher icon is drawn, and an app without one gets the default icon', async () => {
  const kinds = [
    { package: 'com.kind.gradient', label: 'Gradient', version: '1', icon: 'gradient', colour: '#22aa55' },
    { package: 'com.kind.framework', label: 'Framework', version: '1', icon: 'framework', colour: '#aa2255' },
    { package: 'com.kind.layers', label: 'Layers', version: '1', icon: 'layers', colour: '#2255aa' },
    { package: 'com.kind.none', label: 'None', version: '1', icon: 'none' },
  ];
  await startServer();
  try {
    const sim = await startSim({ scenario: { packages: kinds.map((k) => ({ name: k.package, apk: buildApk(dir, k), app: 4096 })) } });
    await connect(sim.serial);
    await waitForState(sim.serial, 'device');
    const run = await voxtrel(['app_icons', `adb:s:${sim.serial}`, ...kinds.map((k) => k.package)], { env: { LANG: 'C' } });
    assert.equal(run.status, 0, run.err);
    const svgOf = (id) => {
      const icon = run.events.find((e) => e.bundle_id === id && 'data' in e)?.data ?? '';
      assert.match(icon, /^data:image\/svg\+xml;base64,/, id);
      return Buffer.from(icon.split(',')[1], 'base64').toString('utf8').toLowerCase();
    };
    for (const k of kinds) {
      assert.equal(run.events.find((e) => e.bundle_id === k.package && 'name' in e)?.name, k.label);
      const svg = svgOf(k.package);
      if (k.colour) assert.ok(svg.includes(k.colour.slice(1)), `${k.package}: ${svg.slice(0, 300)}`);
    }
    assert.match(svgOf('com.kind.gradient'), /gradient/);
    assert.ok(svgOf('com.kind.framework').includes('ffffff'));
  } finally {
    await stopAll();
  }
});

// Android 6: no base64 and no shell protocol; Android 5: not even stat (toolbox's ls -l tells the
// files' sizes and times). The exec service carries the ranges raw on both. The phone's own
// language names the apps, whatever the computer's.
for (const personality of ['android-6-toybox', 'android-5-toolbox']) {
  test(`${personality}: names and icons through the exec service, in the phone's language`, async () => {
    await startServer();
    try {
      const sim = await startSim({ scenario: { ...scenario, personality,
        props: { ...scenario.props, 'persist.sys.locale': 'de-DE' },
        packages: scenario.packages.map((p) => ({ ...p, path: p.path?.replace(/~~Xy3==\/(.*)-Ab9==/, '$1-1') })) } });
      await connect(sim.serial);
      await waitForState(sim.serial, 'device');
      const udid = `adb:s:${sim.serial}`;
      const run = await voxtrel(['app_icons', udid, ...IDS], { env: { LANG: 'en_GB.UTF-8' } });
      assert.equal(run.status, 0, run.err);
      assert.deepEqual(labelsOf(run.events), byId(expectedLabels(udid, 'de')));
      checkIcons(run.events);
      assert.ok(reads(sim.log()).every((s) => s.startsWith('exec:')));
      assert.equal(sim.log().some((s) => s.includes('ls -l ')), personality === 'android-5-toolbox');
      // Again, from the cache: the identities alone.
      const before = sim.log().length;
      const again = await voxtrel(['app_icons', udid, ...IDS], { env: { LANG: 'en_GB.UTF-8' } });
      assert.deepEqual(labelsOf(again.events), labelsOf(run.events));
      assert.deepEqual(reads(sim.log().slice(before)), []);
    } finally {
      await stopAll();
    }
  });
}

// Android 4.4 has neither the exec service nor base64 (AOSP's notes; adbd's services.cpp): its
// apps keep the names made from their package names, the listing goes on, and nothing is
// remembered as nameless, so a later phone or tool gets its chance.
test('an Android 4.4 phone keeps the package names and nothing is cached as nameless', async () => {
  await startServer();
  try {
    const sim = await startSim({ scenario: { ...scenario, sdk: 19,
      packages: scenario.packages.map((p) => ({ ...p, path: p.path?.replace(/~~Xy3==\/(.*)-Ab9==\/base/, '$1-1') })) } });
    await connect(sim.serial);
    await waitForState(sim.serial, 'device');
    const udid = `adb:s:${sim.serial}`;
    for (let round = 0; round < 2; round++) {
      const before = sim.log().length;
      const run = await voxtrel(['app_icons', udid, ...IDS], { env: { LANG: 'C' } });
      assert.equal(run.status, 0, run.err);
      assert.equal(run.events, undefined);
      const asked = sim.log().slice(before);
      assert.ok(asked.includes('exec:echo -'), asked.join('\n'));
      // Asked again each time: nothing was taken for a package without a name.
      assert.ok(asked.some((s) => s.includes('dd if=') && s.includes('| base64')), asked.join('\n'));
    }
  } finally {
    await stopAll();
  }
});

// A phone that reports every package file as new on every listing: each reading stores every app's
// name and icon anew. Icons of about 250 KB (just under what is kept) make each reading store 4 MB:
// twenty readings would hold 80 MB, but the folder stays under its 64 MiB cap, the oldest going first.
test('a phone that reports new files on every listing cannot fill the disk', async (t) => {
  const CAP = 64 * 1024 * 1024;
  const noisy = Array.from({ length: 16 }, (_, i) => ({ package: `com.noisy.app${i}`, label: `Noisy ${i}`, version: '1',
    icon: 'noise', noise: 216 }));
  const home = makeHome();
  await startServer();
  try {
    const sim = await startSim({ scenario: { ...scenario, failures: { stat: 'new_times' },
      packages: noisy.map((a) => ({ name: a.package, path: pathOf(a.package), apk: buildApk(dir, a), app: 300000 })) } });
    await connect(sim.serial);
    await waitForState(sim.serial, 'device');
    const udid = `adb:s:${sim.serial}`;
    const folder = join(home.home, '.cache/co.bimo.voxtrel/android-labels');
    const held = () => readdirSync(folder).reduce((sum, name) => sum + statSync(join(folder, name)).size, 0);
    let stored = 0;
    for (let round = 0; round < 20; round++) {
      const asked = sim.log().length;
      const run = await voxtrel(['app_icons', udid, ...noisy.map((a) => a.package)], { env: { LANG: 'C', HOME: home.home } });
      assert.equal(run.status, 0, run.err);
      const icons = run.events.filter((e) => 'data' in e);
      assert.equal(icons.length, noisy.length, `round ${round}`);
      // Every reading reads the packages again, and stores them anew: the files' times changed.
      assert.ok(reads(sim.log().slice(asked)).length > 0, `round ${round}`);
      stored += icons.reduce((sum, e) => sum + e.data.length, 0);
      assert.ok(held() <= CAP, `round ${round}: ${held()} bytes`);
    }
    assert.ok(stored > CAP, `${stored} bytes of icons stored`);
    // The newest reading is still there whole.
    assert.ok(held() >= 16 * 240_000, `${held()} bytes`);
    t.diagnostic(`${stored} bytes of icons stored in 20 readings; the folder holds ${held()} bytes`);
  } finally {
    await stopAll();
    home.remove();
  }
});

after(removeAll);
