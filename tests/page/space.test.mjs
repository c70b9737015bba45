// Room without deleting, over a scripted bridge: an Android phone's caches and "Clear caches"
// (asked twice, the phone's own freed figure shown, announced and kept in History), "Remove, keep
// data" beside Delete for the picked apps the phone can archive (the others named, nothing
// removed on one press), neither on iPhones, and History entries of every kind, old ones too.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, bridgeScript, eventually, callsOf, waitForCalls, settle, textsOf } from './harness.mjs';

const suite = pageSuite();

const PIXEL = { udid: 'adb:s:R58N', name: 'Pixel 8', os: 'Android 15', platform: 'android' };
const IPHONE = { udid: '00008110-000A', name: 'Ana’s iPhone', os: 'iOS 18.1', platform: 'ios' };
const app = (name, bundleId, appBytes, dataBytes, cacheBytes = null) =>
  ({ bundle_id: bundleId, name, version: '', app_bytes: appBytes, data_bytes: dataBytes, offloaded: false, also_in: [], cache_bytes: cacheBytes });
const APPS = [app('Alpha', 'com.t.alpha', 3e9, 1e9, 4e8), app('Bravo', 'com.t.bravo', 2e9, 5e8, 2e8), app('Charlie', 'com.t.charlie', 1e9, 0, 0)];

const text = (page, selector) => page.locator(selector).first().textContent().then((t) => t.trim());
const rowNames = (page) => textsOf(page, '#list li.row .name');
const pick = (page, id) => page.click(`#list li.row[data-id="${id}"] .name`);
const storedHistory = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('voxtrel.history') || 'null'));
const said = (page) => page.evaluate(() => document.querySelector('#say').textContent);

async function openPhone(phone, apps, options = {}) {
  const init = bridgeScript({ auto: { list_devices: { value: [phone] }, list_apps: { value: apps } } });
  const page = await suite.open({ init, ...options });
  await page.route('https://itunes.apple.com/**', (route) => route.fulfill({
    status: 200, contentType: 'application/json', headers: { 'Access-Control-Allow-Origin': '*' }, body: '{"results":[]}',
  }));
  await eventually(async () => (await rowNames(page)).length === apps.length);
  return page;
}

test('an Android phone shows its caches and clears them on a second press, with the measured figure', async () => {
  const page = await openPhone(PIXEL, APPS);
  assert.equal(await text(page, '#caches-text'), '600 MB of it is caches the phone can clear; app data stays');
  const sizes = await textsOf(page, '#list li.row .size span');
  assert.deepEqual(sizes, ['1.0 GB data (400 MB of it cache)', '500 MB data (200 MB of it cache)', '1 KB data']);

  await page.click('#clear-caches');
  assert.equal(await text(page, '#clear-caches'), 'Clear caches on Pixel 8?');
  assert.match(await said(page), /App data stays\. Press again within 4 seconds/);
  assert.deepEqual(await callsOf(page, 'clear_caches'), [], 'one press clears nothing');
  await page.click('#clear-caches');
  const [call] = await waitForCalls(page, 'clear_caches');
  assert.deepEqual(call.args, { udid: PIXEL.udid });
  assert.equal(await text(page, '#clear-caches'), 'Clearing caches…');
  // The phone freed more than the statistics counted: the figure is the phone's, not the sum.
  await settle(page, 'clear_caches', { value: { free_before: 2e10, free_after: 2.07e10, freed: 7e8 } });
  await eventually(async () => (await text(page, '#caches-text')) === 'Caches cleared: 700 MB freed');
  assert.equal(await said(page), 'Caches cleared: 700 MB freed on Pixel 8');
  // The list counts the cleared caches gone.
  assert.deepEqual(await textsOf(page, '#list li.row .size span'), ['600 MB data', '300 MB data', '1 KB data']);
  const [entry] = await storedHistory(page);
  assert.deepEqual([entry.kind, entry.name, entry.bytes], ['caches', 'Pixel 8', 7e8]);
  await page.click('button.nav[data-view="history"]');
  await eventually(async () => (await textsOf(page, '#history li .name'))[0] === 'Cleared caches on Pixel 8: 700 MB freed');
  assert.deepEqual(page.problems, []);
});

test('a failed clearing says why and records nothing', async () => {
  const page = await openPhone(PIXEL, APPS);
  await page.click('#clear-caches');
  await page.click('#clear-caches');
  await settle(page, 'clear_caches', { error: 'the phone did not say how much space is free' });
  await eventually(async () => (await text(page, '#caches-text')) === 'Caches not cleared: the phone did not say how much space is free');
  assert.equal(await page.evaluate(() => document.querySelector('#say-now').textContent),
    'Caches not cleared: the phone did not say how much space is free');
  assert.equal(await storedHistory(page), null);
});

test('an iPhone offers neither clearing caches nor keeping data', async () => {
  const page = await openPhone(IPHONE, APPS.map((a) => ({ ...a, cache_bytes: null })));
  assert.equal(await page.locator('#caches').isHidden(), true);
  await pick(page, 'com.t.alpha');
  await eventually(async () => (await text(page, '#del')).startsWith('Free'));
  assert.equal(await page.locator('#archive').isHidden(), true);
  assert.deepEqual(await callsOf(page, 'archive_support'), []);
});

test('"Remove, keep data" archives only what the phone can, on a second press, and History says so', async () => {
  const page = await openPhone(PIXEL, APPS);
  // Only picked apps are asked about, each once: the first pick, then the two picked meanwhile.
  for (const a of APPS) await pick(page, a.bundle_id);
  const [asked] = await waitForCalls(page, 'archive_support');
  assert.deepEqual(asked.args, { udid: PIXEL.udid, bundleIds: ['com.t.alpha'] });
  assert.equal(await page.locator('#archive').isHidden(), true, 'nothing offered before the phone answers');
  await settle(page, 'archive_support', { value: { supported: true, reason: null, apps: { 'com.t.alpha': null } } });
  const [, again] = await waitForCalls(page, 'archive_support', 2);
  assert.deepEqual(again.args.bundleIds, ['com.t.bravo', 'com.t.charlie']);
  await settle(page, 'archive_support', {
    value: { supported: true, reason: null, apps: { 'com.t.bravo': 'its installer cannot restore it', 'com.t.charlie': null } },
  });
  await eventually(async () => (await text(page, '#archive')) === 'Remove, keep data (2)');
  assert.equal(await text(page, '#archive-note'), 'Not for Bravo (its installer cannot restore it)');

  await page.click('#archive');
  assert.equal(await text(page, '#archive'), 'Remove all 2 and keep the data?');
  assert.deepEqual(await callsOf(page, 'archive_app'), [], 'one press removes nothing');
  await page.click('#archive');
  await settle(page, 'archive_app', { value: null }, { bundleId: 'com.t.alpha' });
  await settle(page, 'archive_app', { error: 'Not archived: The app com.t.charlie is opted out of archiving.' }, { bundleId: 'com.t.charlie' });
  await eventually(async () => (await rowNames(page)).join() === 'Bravo,Charlie');
  assert.equal(await text(page, '#list li.row[data-id="com.t.charlie"] .id'), 'Not archived: The app com.t.charlie is opted out of archiving.');
  assert.deepEqual((await callsOf(page, 'archive_app')).map((c) => c.args.bundleId), ['com.t.alpha', 'com.t.charlie']);
  assert.deepEqual(await callsOf(page, 'uninstall_app'), [], 'never a deletion in its place');
  const history = await storedHistory(page);
  assert.deepEqual(history.map((e) => [e.bundle_id, e.kind]), [['com.t.alpha', 'archived']]);
  // Picking and unpicking asks nothing again.
  await pick(page, 'com.t.bravo');
  await pick(page, 'com.t.bravo');
  assert.equal((await callsOf(page, 'archive_support')).length, 2);
  await page.click('button.nav[data-view="history"]');
  await eventually(async () => (await textsOf(page, '#history li .id'))[0]?.endsWith('Archived: its data stays on the phone'));
  assert.deepEqual(page.problems, []);
});

test('a phone older than Android 15 says so in the dock and offers no archiving', async () => {
  const page = await openPhone(PIXEL, APPS);
  await pick(page, 'com.t.alpha');
  await settle(page, 'archive_support', { value: { supported: false, reason: 'Needs Android 15', apps: { 'com.t.alpha': 'Needs Android 15' } } });
  await eventually(async () => (await text(page, '#archive-note')) === 'Remove, keep data: Needs Android 15');
  assert.equal(await page.locator('#archive').isHidden(), true);
});

test('History shows entries stored before kinds existed beside the new kinds', async () => {
  const day = 86400000;
  const stored = [
    { kind: 'caches', name: 'Pixel <8>', bundle_id: '', android: true, bytes: 1.2e9, at: Date.now(), icon: null, url: null, looked: true },
    { name: 'Old Notes', bundle_id: 'com.old.notes', android: true, bytes: 5e8, at: Date.now() - day, icon: null, url: null, looked: false },
  ];
  const init = bridgeScript({ auto: { list_devices: { value: [] } } });
  const page = await suite.open({ init, storage: { 'voxtrel.history': JSON.stringify(stored) } });
  await page.click('button.nav[data-view="history"]');
  await eventually(async () => (await textsOf(page, '#history li .name')).length === 2);
  assert.deepEqual(await textsOf(page, '#history li .name'), ['Cleared caches on Pixel <8>: 1.2 GB freed', 'Old Notes']);
  // The old entry is a deletion: its store button, made from its package name.
  assert.equal(await page.locator('#history li button[data-store]').count(), 1);
  assert.deepEqual(page.problems, []);
});

test('Escape takes back a first press of either action', async () => {
  const page = await openPhone(PIXEL, APPS);
  await page.click('#clear-caches');
  await page.keyboard.press('Escape');
  assert.equal(await text(page, '#clear-caches'), 'Clear caches');
  assert.equal(await said(page), 'Clearing caches cancelled');
  await pick(page, 'com.t.alpha');
  await settle(page, 'archive_support', { value: { supported: true, reason: null, apps: { 'com.t.alpha': null } } });
  await eventually(async () => (await text(page, '#archive')) === 'Remove, keep data (1)');
  await page.click('#archive');
  assert.equal(await text(page, '#archive'), 'Remove it and keep the data?');
  await page.keyboard.press('Escape');
  assert.equal(await text(page, '#archive'), 'Remove, keep data (1)');
  await page.click('#archive');
  assert.equal(await text(page, '#archive'), 'Remove it and keep the data?', 'a fresh first press arms again');
  assert.deepEqual(await callsOf(page, 'archive_app'), []);
  assert.deepEqual(await callsOf(page, 'clear_caches'), []);
});
