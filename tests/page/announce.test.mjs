// What a screen reader is told, and the keys that need no pointer: the live regions say each
// change once (picks, arming, each deletion, the end, phones, lists, errors); a held key never
// confirms a deletion; the phone menu works with arrows and Escape.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, bridgeScript, eventually, callsOf, waitForCalls, settle, drained } from './harness.mjs';

const suite = pageSuite();

const IPHONE = { udid: '00008110-000A', name: 'Ana’s iPhone', os: 'iOS 18.1', platform: 'ios' };
const PIXEL = { udid: 'adb:s:R58M', name: 'Ben’s Pixel', os: 'Android 14', platform: 'android' };
const app = (name, bundleId, appBytes, dataBytes = 0) =>
  ({ bundle_id: bundleId, name, version: '1.0', app_bytes: appBytes, data_bytes: dataBytes });
const APPS = [app('Alpha', 'com.t.alpha', 3e9, 1e9), app('Bravo', 'com.t.bravo', 2e9), app('Charlie', 'com.t.charlie', 1e9)];

// Every text written to the two regions, in order, as [region id, text]; installed before the
// page's own scripts run, so nothing said at start is missed.
const RECORD_SPEECH = `(() => {
  window.__said = [];
  new MutationObserver((records) => {
    for (const r of records) {
      const region = r.target.nodeType === 1 ? r.target : r.target.parentElement;
      if (region && (region.id === 'say' || region.id === 'say-now') && r.type === 'childList')
        window.__said.push([region.id, region.textContent.replace(/\\u00a0$/, '')]);
    }
  }).observe(document, { childList: true, subtree: true });
})();`;

async function open(devices, { deletes = false } = {}) {
  const auto = { list_devices: { value: devices }, list_apps: { value: APPS } };
  if (deletes) auto.uninstall_app = { value: null };
  const page = await suite.open({ init: bridgeScript({ auto }) + RECORD_SPEECH });
  // Store lookups after a deletion stay inside the test: nobody is found.
  await page.route('https://itunes.apple.com/**', (route) => route.fulfill({
    status: 200, contentType: 'application/json', headers: { 'Access-Control-Allow-Origin': '*' },
    body: JSON.stringify({ resultCount: 0, results: [] }),
  }));
  await eventually(async () => (await page.locator('#list li.row').count()) === APPS.length);
  return page;
}

const said = (page) => page.evaluate(() => window.__said.splice(0));
const pick = (page, id) => page.click(`#list li.row[data-id="${id}"] .name`);
async function saysNext(page, expected) {
  const heard = [];
  await eventually(async () => {
    heard.push(...await said(page));
    return heard.length >= expected.length;
  });
  assert.deepEqual(heard, expected);
}

test('the regions say a list, picks, arming, each deletion and the end, once each', async () => {
  const page = await open([IPHONE]);
  await saysNext(page, [['say', 'Loading apps'], ['say', 'Ana’s iPhone connected'], ['say', '3 apps on Ana’s iPhone, 7.0 GB']]);

  await pick(page, 'com.t.alpha');
  await pick(page, 'com.t.bravo');
  await pick(page, 'com.t.bravo');
  await pick(page, 'com.t.bravo');
  await saysNext(page, [
    ['say', 'Alpha picked. 1 app, 4.0 GB to free'], ['say', 'Bravo picked. 2 apps, 6.0 GB to free'],
    ['say', 'Bravo not picked. 1 app, 4.0 GB to free'], ['say', 'Bravo picked. 2 apps, 6.0 GB to free'],
  ]);
  // Repainting (an icon arriving) says nothing.
  await page.evaluate((udid) => window.__bridge.emit('app-icon', { udid, bundle_id: 'com.t.alpha', data: 'data:image/png;base64,AAAA' }), IPHONE.udid);
  await drained(page);
  assert.deepEqual(await said(page), []);

  await page.click('#del');
  await page.keyboard.press('Escape');
  await saysNext(page, [['say', 'Delete all 2 and their data? Press again within 4 seconds to delete.'], ['say', 'Delete cancelled']]);

  await page.click('#del');
  await page.click('#del');
  await settle(page, 'uninstall_app', { value: null });
  await settle(page, 'uninstall_app', { error: 'Device busy (ApplicationVerificationFailed)' });
  await saysNext(page, [
    ['say', 'Delete all 2 and their data? Press again within 4 seconds to delete.'],
    ['say', 'Deleting 2 apps'], ['say', 'Deleted Alpha'],
    ['say-now', 'Bravo: Not deleted: Device busy (ApplicationVerificationFailed)'],
    ['say', 'Done: 1 app deleted, 4.0 GB freed; 1 app not deleted'],
  ]);
  assert.deepEqual(page.problems, []);
});

test('phones coming and going, and a phone that cannot be read, are said', async () => {
  const page = await open([IPHONE, PIXEL]);
  await saysNext(page, [['say', 'Loading apps'], ['say', 'Ana’s iPhone connected. Ben’s Pixel connected'],
    ['say', '3 apps on Ana’s iPhone, 7.0 GB']]);
  await page.evaluate(() => {
    window.__bridge.auto.list_devices = { value: [{ udid: 'adb:s:R58M', name: 'Ben’s Pixel', os: 'Android 14', platform: 'android' }] };
    window.__bridge.auto.list_apps = { error: 'Device not found' };
  });
  await page.click('#refresh');
  await saysNext(page, [['say', 'Loading apps'], ['say', 'Ana’s iPhone disconnected'],
    ['say-now', 'Could not read the phone: Device not found']]);
});

test('a held Enter key never confirms a deletion: the second press must be a press of its own', async () => {
  const page = await open([IPHONE], { deletes: true });
  await pick(page, 'com.t.charlie');
  await page.focus('#del');
  await page.keyboard.down('Enter');
  await eventually(async () => (await page.textContent('#del')).trim() === 'Delete it and their data?');
  for (let i = 0; i < 5; i++) await page.keyboard.down('Enter');  // the key's repeats
  await drained(page);
  assert.equal((await callsOf(page, 'uninstall_app')).length, 0);
  assert.equal((await page.textContent('#del')).trim(), 'Delete it and their data?');
  await page.keyboard.up('Enter');
  await page.keyboard.press('Enter');
  await waitForCalls(page, 'uninstall_app', 1);
  assert.deepEqual((await callsOf(page, 'uninstall_app')).map((c) => c.args.bundleId), ['com.t.charlie']);
});

test('the phone menu: arrows open it on the chosen phone and move, Enter chooses, Escape closes', async () => {
  const page = await open([IPHONE, PIXEL]);
  const focused = () => page.evaluate(() => {
    const e = document.activeElement;
    return e.id || e.dataset.udid || e.tagName;
  });
  const menuOpen = () => page.locator('#phone-menu').isVisible();
  await page.focus('#phone');
  await page.keyboard.press('ArrowDown');
  assert.equal(await menuOpen(), true);
  assert.equal(await page.getAttribute('#phone', 'aria-expanded'), 'true');
  assert.equal(await focused(), IPHONE.udid, 'the chosen phone');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(), PIXEL.udid);
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(), IPHONE.udid, 'round again');
  await page.keyboard.press('End');
  assert.equal(await focused(), PIXEL.udid);
  await page.keyboard.press('Enter');
  assert.equal(await menuOpen(), false);
  assert.equal(await focused(), 'phone');
  await waitForCalls(page, 'list_apps', 2);
  assert.equal((await callsOf(page, 'list_apps')).at(-1).args.udid, PIXEL.udid);

  await page.keyboard.press('Enter');  // a click from the keyboard opens it too
  assert.equal(await focused(), PIXEL.udid, 'now the chosen one');
  await page.keyboard.press('Escape');
  assert.equal(await menuOpen(), false);
  assert.equal(await focused(), 'phone');
  assert.deepEqual(page.problems, []);
});
