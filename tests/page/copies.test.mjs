// Copies of Android apps before deletion, over a scripted bridge: the copy comes first with its
// progress, a failed copy asks (keep or delete anyway), the setting turns it off, and History
// puts an app back from its copy or says why it could not.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, bridgeScript, eventually, callsOf, waitForCalls, settle, textsOf } from './harness.mjs';

const suite = pageSuite();

const ANDROID = { udid: 'adb:s:127.0.0.1:5555', name: 'Quillon Five', os: 'Android 14', platform: 'android' };
const IPHONE = { udid: '00008110-000A', name: 'Ana’s iPhone', os: 'iOS 18.1', platform: 'ios' };
const app = (name, bundleId, appBytes) => ({ bundle_id: bundleId, name, version: '1.0', app_bytes: appBytes, data_bytes: 0 });
const APPS = [app('Alpha', 'com.t.alpha', 3e9), app('Bravo', 'com.t.bravo', 2e9)];

const text = (page, selector) => page.locator(selector).first().textContent().then((t) => t.trim());
const pick = (page, id) => page.click(`#list li.row[data-id="${id}"] .name`);
const rowIds = (page) => page.$$eval('#list li.row', (els) => els.map((e) => e.dataset.id));

async function openPhone({ device = ANDROID, storage, auto = {} } = {}) {
  const init = bridgeScript({ auto: { list_devices: { value: [device] }, list_apps: { value: APPS }, ...auto } });
  const page = await suite.open({ init, storage });
  await eventually(async () => (await rowIds(page)).length === APPS.length);
  return page;
}

// Picks Alpha and presses Delete twice; gives the armed button's text.
async function deleteAlpha(page) {
  await pick(page, 'com.t.alpha');
  await page.click('#del');
  const asked = await text(page, '#del');
  await page.click('#del');
  return asked;
}

test('an Android app is copied first, with its progress, then deleted', async () => {
  const page = await openPhone({ auto: { uninstall_app: { value: null } } });
  assert.equal(await deleteAlpha(page), 'Delete it? You can put the app back later; its data goes.');
  const [copy] = await waitForCalls(page, 'copy_app');
  assert.deepEqual(copy.args, { udid: ANDROID.udid, bundleId: 'com.t.alpha' });
  assert.equal((await callsOf(page, 'uninstall_app')).length, 0, 'nothing is deleted while the copy runs');
  await page.evaluate((u) => window.__bridge.emit('copy-progress', { udid: u, bundle_id: 'com.t.alpha', done: 512, total: 1024 }), ANDROID.udid);
  await eventually(async () => (await text(page, '#del')) === 'Copying Alpha 50%');
  await eventually(async () => (await text(page, '#say')).startsWith('Copying Alpha: 50%'));
  await settle(page, 'copy_app', { value: { bytes: 1024, files: 2 } });
  const [removal] = await waitForCalls(page, 'uninstall_app');
  assert.deepEqual(removal.args, { udid: ANDROID.udid, bundleId: 'com.t.alpha' });
  await eventually(async () => !(await rowIds(page)).includes('com.t.alpha'));
  assert.deepEqual(page.problems, []);
});

test('a failed copy asks before deleting: "Keep the app" keeps it, "Delete anyway" deletes it', async () => {
  for (const [choice, deletes] of [['#copy-keep', false], ['#copy-anyway', true]]) {
    const page = await openPhone({ auto: { uninstall_app: { value: null } } });
    await deleteAlpha(page);
    await settle(page, 'copy_app', { error: "base.apk: the phone's file service refused: <b>read failed</b>" });
    await eventually(() => page.locator('#copy-ask').isVisible());
    assert.deepEqual(await textsOf(page, '#copy-ask button'), ['Keep the app', 'Delete anyway']);
    // The phone's words are shown as text, never as mark-up.
    assert.match(await text(page, '#copy-ask .ask-text'), /refused: <b>read failed<\/b>$/);
    assert.match(await text(page, '#say-now'), /^The copy of Alpha failed: .*Delete anyway, or keep the app\?/);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'copy-keep');
    assert.equal((await callsOf(page, 'uninstall_app')).length, 0, 'nothing is deleted before the answer');
    await page.click(choice);
    await eventually(() => page.locator('#copy-ask').isHidden());
    if (deletes) {
      await waitForCalls(page, 'uninstall_app');
      await eventually(async () => !(await rowIds(page)).includes('com.t.alpha'));
    } else {
      await eventually(async () => (await text(page, '#say')) === 'Kept Alpha' || (await text(page, '#say')).startsWith('Done'));
      assert.equal((await callsOf(page, 'uninstall_app')).length, 0);
      assert.ok((await rowIds(page)).includes('com.t.alpha'));
    }
    await page.context().close();
  }
});

test('with copies turned off, and on an iPhone, nothing is copied', async () => {
  const cases = [
    { device: ANDROID, storage: { 'voxtrel.prefs': JSON.stringify({ copies: false }) }, asks: 'Delete it and their data?' },
    { device: IPHONE, storage: undefined, asks: 'Delete it and their data?' },
  ];
  for (const c of cases) {
    const page = await openPhone({ device: c.device, storage: c.storage, auto: { uninstall_app: { value: null } } });
    assert.equal(await deleteAlpha(page), c.asks);
    await waitForCalls(page, 'uninstall_app');
    assert.equal((await callsOf(page, 'copy_app')).length, 0);
    await page.context().close();
  }
});

const HISTORY = [
  { name: 'Alpha', bundle_id: 'com.t.alpha', android: true, bytes: 3e9, at: Date.now(), icon: null, url: null, looked: false },
  { name: 'Bravo', bundle_id: 'com.t.bravo', android: true, bytes: 2e9, at: Date.now(), icon: null, url: null, looked: false },
  { name: 'Echo', bundle_id: 'com.t.echo', android: false, bytes: 1e9, at: Date.now(), icon: null, url: null, looked: true },
];
const COPIES = [
  { bundle_id: 'com.t.alpha', name: 'Alpha', udid: ANDROID.udid, phone: 'Quillon Five', copied_at: 1, bytes: 3e9 },
  // An iPhone entry of the same id never offers a put-back.
  { bundle_id: 'com.t.echo', name: 'Echo', udid: ANDROID.udid, phone: 'Quillon Five', copied_at: 1, bytes: 1e9 },
];

async function openHistory(auto) {
  const page = await openPhone({ storage: { 'voxtrel.history': JSON.stringify(HISTORY) }, auto: { list_copies: { value: COPIES }, ...auto } });
  await page.click('button.nav[data-view="history"]');
  await eventually(async () => (await page.locator('#history button[data-put-back]').count()) === 1);
  return page;
}

test('History marks the entry with a kept copy and puts it back, without its data', async () => {
  const page = await openHistory();
  assert.match(await text(page, '#history li:nth-child(1) .id'), /Copy kept · 3(\.0)? GB/);
  assert.doesNotMatch(await text(page, '#history li:nth-child(2) .id'), /Copy kept/);
  await page.click('#history button[data-put-back="com.t.alpha"]');
  const [call] = await waitForCalls(page, 'put_back');
  assert.deepEqual(call.args, { udid: ANDROID.udid, bundleId: 'com.t.alpha' });
  await settle(page, 'put_back', { value: null });
  await eventually(async () => (await text(page, '#history .back-state')) === 'Alpha is back, without its data');
  await eventually(async () => (await text(page, '#say')) === 'Alpha is back, without its data');
  assert.deepEqual(page.problems, []);
});

test('a put-back the phone refuses says its words, as text', async () => {
  const page = await openHistory();
  await page.click('#history button[data-put-back="com.t.alpha"]');
  await settle(page, 'put_back', { error: 'Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE: <i>full</i>]' });
  const said = 'Alpha was not put back: Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE: <i>full</i>]';
  await eventually(async () => (await text(page, '#history .back-state')) === said);
  assert.equal(await text(page, '#say-now'), said);
  assert.equal(await page.locator('#history .back-state i').count(), 0);
  assert.equal(await text(page, '#history button[data-put-back]'), 'Try again');
});
