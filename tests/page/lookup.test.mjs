// Store pages of deleted apps: Google Play without asking anyone, the App Store through Apple's lookup.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  pageSuite, bridgeScript, eventually, callsOf, waitForCalls, settle, drained,
} from './harness.mjs';

const suite = pageSuite();

const IPHONE = { udid: '00008110-000A', name: 'Ana’s iPhone', os: 'iOS 18.1', platform: 'ios' };
const PIXEL = { udid: 'adb:s:R58N', name: 'Pixel 8', os: 'Android 15', platform: 'android' };
const LOOKUP = 'https://itunes.apple.com/lookup**';
const CORS = { 'Access-Control-Allow-Origin': '*' };

const text = (page, selector) => page.locator(selector).first().textContent().then((t) => t.trim());
const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('voxtrel.history') || 'null'));
const showHistory = (page) => page.click('button.nav[data-view="history"]');
// What each History row offers: its store button's label, or its text without one.
const offers = (page) => page.$$eval('#history li.row.past', (els) => els.map((li) => {
  const b = li.querySelector('button[data-store]');
  return b ? b.textContent.trim() : (li.querySelector('.val')?.textContent.trim() ?? '');
}));
const entry = (name, bundleId, extra = {}) => ({
  name, bundle_id: bundleId, android: false, bytes: 5e8, at: Date.UTC(2025, 5, 1), icon: null, url: null, looked: false, ...extra,
});

async function open({ devices = [IPHONE], apps = [], history, auto = {} } = {}) {
  const init = bridgeScript({ auto: { list_devices: { value: devices }, list_apps: { value: apps }, uninstall_app: { value: null }, ...auto } });
  const storage = history ? { 'voxtrel.history': JSON.stringify(history) } : undefined;
  const page = await suite.open({ init, storage });
  await eventually(async () => (await page.locator('#list > li:not(.skeleton)').count()) > 0);
  return page;
}

test('an Android deletion gets its Google Play page at once, with no request', async () => {
  const app = { bundle_id: 'org.b.drift', name: 'Drift', version: '3', app_bytes: 4e8, data_bytes: 1e8 };
  // The app is copied before it is deleted: here the copy succeeds at once.
  const page = await open({ devices: [PIXEL], apps: [app], auto: { copy_app: { value: { bytes: 1, files: 1 } } } });
  const lookups = [];
  await page.route(LOOKUP, (route) => { lookups.push(route.request().url()); route.abort(); });
  await page.click('#list li.row .name');
  await page.click('#del');
  await page.click('#del');
  await waitForCalls(page, 'uninstall_app', 1);
  await eventually(async () => (await stored(page))?.length === 1);

  await showHistory(page);
  assert.deepEqual(await offers(page), ['Google Play']);
  const [saved] = await stored(page);
  assert.equal(saved.android, true);
  assert.equal(saved.looked, true);
  const url = new URL(saved.url);
  assert.deepEqual([url.hostname, url.pathname, url.searchParams.get('id')], ['play.google.com', '/store/apps/details', 'org.b.drift']);

  await page.click('#history button[data-store]');
  const [opened] = await waitForCalls(page, 'open_store', 1);
  assert.deepEqual(opened.args, { url: saved.url });
  assert.deepEqual(lookups, []);
  assert.deepEqual(page.problems, []);
});

// Apple's answers per bundle id; null holds the answer back until the test releases it.
const REPLIES = {
  'com.i.found': { resultCount: 1, results: [{ trackViewUrl: 'https://apps.apple.com/us/app/found/id123', trackName: 'Found' }] },
  'com.i.none': { resultCount: 0, results: [] },
  'com.i.blank': { resultCount: 1, results: [{ trackViewUrl: '' }] },
  'com.i.garbled': 'this is not JSON',
};

test('iPhone entries are looked up by bundle id only; found, not found, blank and unreadable replies', async () => {
  const history = Object.keys(REPLIES).map((id) => entry(id.slice(6), id));
  const page = await open({ history, auto: { open_store: null } });
  const held = [];
  await page.route(LOOKUP, (route) => { held.push(route); });
  await showHistory(page);
  assert.deepEqual(await offers(page), ['Looking it up…', 'Looking it up…', 'Looking it up…', 'Looking it up…']);
  await eventually(() => held.length === 4);

  for (const route of held) {
    const url = new URL(route.request().url());
    assert.equal(route.request().method(), 'GET');
    assert.equal(`${url.origin}${url.pathname}`, 'https://itunes.apple.com/lookup');
    assert.deepEqual([...url.searchParams.keys()], ['bundleId'], 'only the bundle id is sent');
    const reply = REPLIES[url.searchParams.get('bundleId')];
    await route.fulfill({
      status: 200, headers: CORS, contentType: 'application/json',
      body: typeof reply === 'string' ? reply : JSON.stringify(reply),
    });
  }
  await eventually(async () => (await offers(page)).filter((o) => o === 'Looking it up…').length === 1);
  assert.deepEqual(await offers(page), ['App Store', 'Not in the App Store', 'Not in the App Store', 'Looking it up…']);
  const saved = await stored(page);
  assert.deepEqual(saved.map((e) => [e.bundle_id, e.looked, e.url || null]), [
    ['com.i.found', true, 'https://apps.apple.com/us/app/found/id123'],
    ['com.i.none', true, null],
    ['com.i.blank', true, null],
    ['com.i.garbled', false, null],
  ]);

  // Opening the page that was found; when the core refuses, the button says so.
  await page.click('#history button[data-store]');
  const [call] = await waitForCalls(page, 'open_store', 1);
  assert.deepEqual(call.args, { url: 'https://apps.apple.com/us/app/found/id123' });
  await settle(page, 'open_store', { error: 'Not a store address' });
  await eventually(async () => (await text(page, '#history button[data-store]')) === 'Could not open');
});

test('offline: "Looking it up…" stays, and the entry is looked up again when History is shown again', async () => {
  const page = await open({ history: [entry('Lost', 'com.i.lost')] });
  let requests = 0;
  let online = false;
  await page.route(LOOKUP, (route) => {
    requests += 1;
    if (!online) return route.abort('internetdisconnected');
    return route.fulfill({
      status: 200, headers: CORS, contentType: 'application/json',
      body: JSON.stringify({ resultCount: 1, results: [{ trackViewUrl: 'https://apps.apple.com/us/app/lost/id9' }] }),
    });
  });
  const failed = page.waitForEvent('requestfailed', (r) => r.url().startsWith('https://itunes.apple.com/'));
  await showHistory(page);
  await failed;
  await drained(page);
  assert.equal(requests, 1);
  assert.deepEqual(await offers(page), ['Looking it up…']);
  assert.equal((await stored(page))[0].looked, false);

  online = true;
  await page.click('button.nav[data-view="apps"]');
  await showHistory(page);
  await eventually(async () => (await offers(page))[0] === 'App Store');
  assert.equal(requests, 2);
  assert.equal((await stored(page))[0].url, 'https://apps.apple.com/us/app/lost/id9');
  assert.equal((await callsOf(page, 'open_store')).length, 0);
});

test('a store button opens its own entry\'s page after a deletion added an entry while History showed', async () => {
  const history = [
    entry('Xylo', 'com.i.xylo', { looked: true, url: 'https://apps.apple.com/app/id1' }),
    entry('Yarn', 'com.i.yarn', { looked: true, url: 'https://apps.apple.com/app/id2' }),
  ];
  const app = { bundle_id: 'com.i.zest', name: 'Zest', version: '1', app_bytes: 1e8, data_bytes: 0 };
  const page = await open({ apps: [app], history, auto: { uninstall_app: null } });
  await page.route(LOOKUP, () => {});  // the lookup of the new entry never answers
  await page.click('#list li.row .name');
  await page.click('#del');
  await page.click('#del');
  await waitForCalls(page, 'uninstall_app', 1);
  await showHistory(page);
  assert.deepEqual(await offers(page), ['App Store', 'App Store']);

  await settle(page, 'uninstall_app', { value: null });
  await eventually(async () => (await stored(page))?.length === 3);
  await drained(page);
  assert.equal(await text(page, '#nav-history'), '3');
  await page.locator('#history button[data-store]').nth(1).click();
  const [second] = await waitForCalls(page, 'open_store', 1);
  assert.equal(second.args.url, 'https://apps.apple.com/app/id2');
  await page.locator('#history button[data-store]').nth(0).click();
  const calls = await waitForCalls(page, 'open_store', 2);
  assert.equal(calls[1].args.url, 'https://apps.apple.com/app/id1');
  assert.deepEqual(page.problems, []);
});
