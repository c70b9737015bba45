// Copies of apps before they are deleted, and putting them back, on both routes: through Debian's
// adb server and straight over USB. The app's files are copied whole (base and splits), the app
// deleted, installed again from the copy in one session, and the phone then has the same bytes.
// A copy the phone's file service breaks off keeps nothing and leaves the app alone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildApk } from './apks.mjs';
import { startSim, startServer, connect, waitForState, stopAll, voxtrel, adb } from './harness.mjs';
import { phone, cliRuns, removeAll } from './usb_harness.mjs';

const dir = mkdtempSync(join(tmpdir(), 'voxtrel-copy-apks-'));
before(startServer);
after(async () => {
  await stopAll();
  removeAll();
  rmSync(dir, { recursive: true, force: true });
});

const STORE = { package: 'com.cobalt.calc', label: 'Calculator', labels: { de: 'Rechner', fr: 'Calculatrice' }, version: '8.0',
  icon: 'bitmap', colour: '#5544cc', splits: ['de', 'fr'] };
const base = buildApk(dir, STORE);
const originals = { 'base.apk': base, 'split_config.de.apk': base.replace(/\.apk$/, '_de.apk'), 'split_config.fr.apk': base.replace(/\.apk$/, '_fr.apk') };
const other = buildApk(dir, { package: 'org.umber.radio', label: 'Radio', version: '1', icon: 'bitmap', colour: '#112233' });
const totalBytes = Object.values(originals).reduce((sum, f) => sum + readFileSync(f).length, 0);

const pathOf = (name) => `/data/app/~~Xy3==/${name}-Ab9==/base.apk`;
const scenario = {
  props: { 'ro.product.marketname': 'Quillon Five', 'ro.build.version.release': '14' },
  packages: [
    { name: STORE.package, path: pathOf(STORE.package), apk: base, app: 20000, data: 5000,
      splits: [{ name: 'config.de', apk: originals['split_config.de.apk'] }, { name: 'config.fr', apk: originals['split_config.fr.apk'] }] },
    // The phone's storage errs in the middle of the file, or the stream ends inside it.
    { name: 'org.umber.radio', path: pathOf('org.umber.radio'), apk: other, recv_failure: 'read failed: Input/output error' },
    { name: 'org.umber.clock', path: pathOf('org.umber.clock'), apk: other, recv_cut: 1000 },
  ],
};

// The kept copy's files as bytes, by name.
function keptFiles(dataHome) {
  const root = join(dataHome, 'co.bimo.voxtrel', 'app-copies');
  const folders = readdirSync(root).filter((f) => f.startsWith(`${STORE.package}--`));
  assert.equal(folders.length, 1, `copies: ${readdirSync(root)}`);
  const folder = join(root, folders[0]);
  return Object.fromEntries(readdirSync(folder).filter((f) => f.endsWith('.apk')).map((f) => [f, readFileSync(join(folder, f))]));
}

function checkCopy(copy, udid) {
  assert.equal(copy.status, 0, copy.err);
  assert.deepEqual(copy.result, { bytes: totalBytes, files: 3 });
  const progress = copy.events;
  assert.ok(progress.length >= 2, JSON.stringify(progress));
  assert.deepEqual(progress[0], { udid, bundle_id: STORE.package, done: 0, total: totalBytes });
  assert.deepEqual(progress.at(-1), { udid, bundle_id: STORE.package, done: totalBytes, total: totalBytes });
}

function checkFailedCopies(results) {
  const [failing, cut] = results;
  assert.equal(failing.status, 1);
  assert.match(failing.err, /^base\.apk: the phone's file service refused: read failed: Input\/output error\n$/);
  assert.equal(cut.status, 1);
  assert.match(cut.err, /^base\.apk: the phone's file service stopped before the end of the file\n$/);
}

const sameBytes = (kept) => {
  for (const [name, file] of Object.entries(originals)) assert.ok(kept[name]?.equals(readFileSync(file)), `${name} differs`);
  assert.deepEqual(Object.keys(kept).sort(), Object.keys(originals).sort());
};

test('through the adb server: copied, deleted, put back with the same files; broken copies keep nothing', async () => {
  const sim = await startSim({ scenario });
  await connect(sim.serial);
  await waitForState(sim.serial, 'device');
  const udid = `adb:s:${sim.serial}`;
  const dataHome = mkdtempSync(join(dir, 'data-'));
  const cli = (...args) => voxtrel(args, { env: { XDG_DATA_HOME: dataHome } });

  checkCopy(await cli('copy_app', udid, STORE.package), udid);
  sameBytes(keptFiles(dataHome));
  assert.ok(sim.log().includes('sync:'), sim.log().join('\n'));

  assert.equal((await cli('uninstall_app', udid, STORE.package)).status, 0);
  assert.ok(!(await cli('list_apps', udid)).result.some((a) => a.bundle_id === STORE.package));

  const copies = await cli('list_copies');
  assert.equal(copies.status, 0, copies.err);
  assert.equal(copies.result.length, 1);
  const [kept] = copies.result;
  assert.deepEqual({ ...kept, copied_at: 0 },
    { bundle_id: STORE.package, name: 'Calculator', udid, phone: 'Quillon Five', copied_at: 0, bytes: totalBytes });
  assert.ok(Math.abs(kept.copied_at - Date.now() / 1000) < 3600);

  const back = await cli('put_back', udid, STORE.package);
  assert.deepEqual(back, { status: 0, result: null, err: '' });
  const log = sim.log().filter((l) => l.includes('install-'));
  assert.match(log[0], /^(shell,v2,raw:|exec:)cmd package install-create -S \d+ --user 0$/);
  assert.equal(log.filter((l) => /^exec:cmd package install-write -S \d+ \d+ (base|split_config\.(de|fr))\.apk -$/.test(l)).length, 3);
  assert.match(log.at(-1), /^exec:cmd package install-commit \d+$/);

  // Back in the list, without its data, and the phone's files are the originals byte for byte
  // (read back through adb's own pull).
  const apps = (await cli('list_apps', udid)).result;
  const app = apps.find((a) => a.bundle_id === STORE.package);
  assert.ok(app, JSON.stringify(apps));
  assert.equal(app.data_bytes, 0);
  const paths = (await adb('-s', sim.serial, 'shell', 'pm', 'path', STORE.package)).stdout.split('\n')
    .filter((l) => l.startsWith('package:')).map((l) => l.slice(8).trim());
  assert.equal(paths.length, 3);
  const pulled = {};
  for (const path of paths) {
    const to = join(dataHome, `pulled-${path.split('/').pop()}`);
    const pull = await adb('-s', sim.serial, 'pull', path, to);
    assert.equal(pull.code, 0, pull.stderr);
    pulled[path.split('/').pop()] = readFileSync(to);
  }
  sameBytes(pulled);

  checkFailedCopies([await cli('copy_app', udid, 'org.umber.radio'), await cli('copy_app', udid, 'org.umber.clock')]);
  const after = await cli('list_copies');
  assert.deepEqual(after.result.map((c) => c.bundle_id), [STORE.package]);
  assert.ok((await cli('list_apps', udid)).result.some((a) => a.bundle_id === 'org.umber.radio'));
});

test('straight over USB: copied, deleted, put back with the same files; broken copies keep nothing', async () => {
  const UDID = 'adb:u:18d1:4ee7:QX5120A';
  const p = phone({ vendor: 0x18d1, product: 0x4ee7, manufacturer: 'Quillon', product_name: 'Five Phone', serial: 'QX5120A', auth: 'accept', scenario });
  const dataHome = mkdtempSync(join(dir, 'data-'));
  const { results } = await cliRuns([p], [
    ['copy_app', UDID, STORE.package], ['uninstall_app', UDID, STORE.package], ['list_apps', UDID],
    ['put_back', UDID, STORE.package], ['list_apps', UDID], ['copy_app', UDID, 'org.umber.radio'], ['copy_app', UDID, 'org.umber.clock'],
    ['list_apps', UDID], ['list_copies'], ['copy_app', UDID, STORE.package],
  ], { env: { XDG_DATA_HOME: dataHome } });
  const [copy, removed, without, back, withIt, failing, cut, still, copies, again] = results;
  checkCopy(copy, UDID);
  // The second copy, made after the app was put back, replaced the first: the phone's files are
  // the originals byte for byte.
  checkCopy(again, UDID);
  sameBytes(keptFiles(dataHome));
  assert.equal(removed.status, 0, removed.err);
  assert.ok(!without.result.some((a) => a.bundle_id === STORE.package));
  assert.deepEqual(back, { status: 0, result: null, err: '' });
  assert.equal(withIt.result.find((a) => a.bundle_id === STORE.package)?.data_bytes, 0, JSON.stringify(withIt.result));
  checkFailedCopies([failing, cut]);
  assert.ok(still.result.some((a) => a.bundle_id === 'org.umber.radio'));
  assert.ok(still.result.some((a) => a.bundle_id === 'org.umber.clock'));
  assert.deepEqual(copies.result.map((c) => c.bundle_id), [STORE.package]);
  assert.ok(p.services().includes('sync:'), p.services().join('\n'));
  assert.equal(p.services().filter((s) => s.startsWith('exec:cmd package install-write')).length, 3);
});

test('a put-back the phone refuses says the phone\'s words and gives the session up', async () => {
  const sim = await startSim({ scenario: { ...scenario, install_failure: 'INSTALL_FAILED_INSUFFICIENT_STORAGE' } });
  await connect(sim.serial);
  await waitForState(sim.serial, 'device');
  const udid = `adb:s:${sim.serial}`;
  const dataHome = mkdtempSync(join(dir, 'data-'));
  const cli = (...args) => voxtrel(args, { env: { XDG_DATA_HOME: dataHome } });
  checkCopy(await cli('copy_app', udid, STORE.package), udid);
  assert.equal((await cli('uninstall_app', udid, STORE.package)).status, 0);
  const back = await cli('put_back', udid, STORE.package);
  assert.deepEqual(back, { status: 1, result: undefined, err: 'Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n' });
  assert.match(sim.log().at(-1), /^exec:cmd package install-abandon \d+$/);
  // A package that was never copied has nothing to put back.
  const none = await cli('put_back', udid, 'org.umber.radio');
  assert.deepEqual(none, { status: 1, result: undefined, err: 'no copy of org.umber.radio is kept on this computer\n' });
});
