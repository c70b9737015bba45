// The keyboard alone: picking two apps, keeping a third, deleting with two presses of their own,
// opening a deleted app's store page and clearing the history, with the focus checked after each
// time the rows are built anew (a name arriving, a deletion, the dock going away).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, bridgeScript, eventually, callsOf, waitForCalls } from './harness.mjs';

const suite = pageSuite();

const PIXEL = { udid: 'adb:s:R58M', name: 'Ben’s Pixel', os: 'Android 14', platform: 'android' };
const app = (name, bundleId, appBytes) => ({ bundle_id: bundleId, name, version: '1.0', app_bytes: appBytes, data_bytes: 1e6 });
const APPS = [app('Alpha', 'com.t.alpha', 3e9), app('Bravo', 'com.t.bravo', 2e9), app('Charlie', 'com.t.charlie', 1e9)];

// What has the focus: the app and which of its controls, else the element's id or tag.
const focused = (page) => page.evaluate(() => {
  const e = document.activeElement;
  const row = e.closest('#list li.row');
  if (row) return `${row.dataset.id}:${e.matches('[data-act="keep"]') ? 'lock' : e.matches('[role="checkbox"]') ? 'pick' : e.tagName}`;
  return e.id || e.dataset.view || e.dataset.store || e.tagName;
});

// Presses Tab until `want` has the focus; a page whose Tab order never reaches it fails.
async function tabTo(page, want, key = 'Tab') {
  const seen = [];
  for (let i = 0; i < 60; i++) {
    const now = await focused(page);
    if (now === want) return;
    seen.push(now);
    await page.keyboard.press(key);
  }
  assert.fail(`${want} is never reached with ${key}: ${seen.join(' → ')}`);
}

test('clearing two apps and keeping one, opening a store page and clearing the history, all without a pointer', async () => {
  const auto = { list_devices: { value: [PIXEL] }, list_apps: { value: APPS }, uninstall_app: { value: null } };
  // No copies before deleting here: the copy's own flow is copies.test.mjs's.
  const page = await suite.open({ init: bridgeScript({ auto }), storage: { 'voxtrel.prefs': JSON.stringify({ order: 'name', copies: false }) } });
  await eventually(async () => (await page.locator('#list li.row').count()) === 3);

  await tabTo(page, 'com.t.alpha:pick');
  await page.keyboard.press('Space');
  // Up and down go from app to app on the same control, and stop at the ends.
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(page), 'com.t.bravo:pick');
  await page.keyboard.press('Space');
  await page.keyboard.press('End');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(page), 'com.t.charlie:pick');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'com.t.charlie:lock');
  await page.keyboard.press('Home');
  assert.equal(await focused(page), 'com.t.alpha:lock');
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('#list li.row[data-id="com.t.charlie"] [data-act="keep"]').getAttribute('aria-pressed'), 'true');
  assert.equal(await focused(page), 'com.t.charlie:lock');

  // A name arriving rebuilds the rows (the order is by name): the focus stays on its control.
  await page.evaluate((udid) => window.__bridge.emit('app-label', { udid, bundle_id: 'com.t.alpha', name: 'Zulu', version: '1.0' }), PIXEL.udid);
  await eventually(async () => (await page.locator('#list li.row .name').last().textContent()) === 'Zulu');
  assert.equal(await focused(page), 'com.t.charlie:lock');
  await tabTo(page, 'com.t.bravo:pick', 'Shift+Tab');
  await page.evaluate((udid) => window.__bridge.emit('app-label', { udid, bundle_id: 'com.t.bravo', name: 'Bravo Two', version: '1.0' }), PIXEL.udid);
  await eventually(async () => (await page.locator('#list li.row[data-id="com.t.bravo"] .name').textContent()) === 'Bravo Two');
  assert.equal(await focused(page), 'com.t.bravo:pick');
  assert.deepEqual(await page.$$eval('#list li.row [role="checkbox"][aria-checked="true"]', (l) => l.map((e) => e.closest('li').dataset.id)),
    ['com.t.bravo', 'com.t.alpha']);

  // Delete asks twice; each press is a press of its own.
  await tabTo(page, 'del');
  await page.keyboard.press('Enter');
  assert.equal((await page.textContent('#del')).trim(), 'Delete all 2 and their data?');
  await page.keyboard.press('Enter');
  await waitForCalls(page, 'uninstall_app', 2);
  assert.deepEqual((await callsOf(page, 'uninstall_app')).map((c) => c.args.bundleId), ['com.t.alpha', 'com.t.bravo']);
  // The dock goes with the picks; the focus goes back to the list, to the app that is left.
  await eventually(async () => (await page.locator('#list li.row').count()) === 1);
  await eventually(async () => (await focused(page)) === 'com.t.charlie:pick');

  // History: the deleted apps' store pages open from the keyboard.
  await tabTo(page, 'history', 'Shift+Tab');
  await page.keyboard.press('Enter');
  await eventually(async () => (await page.locator('#history button[data-store]').count()) === 2);
  await tabTo(page, 'com.t.bravo');
  await page.keyboard.press('Enter');
  await waitForCalls(page, 'open_store', 1);
  assert.deepEqual((await callsOf(page, 'open_store')).map((c) => c.args.url), ['https://play.google.com/store/apps/details?id=com.t.bravo']);

  // Settings: clearing the history asks again, and the second press clears it.
  await tabTo(page, 'settings', 'Shift+Tab');
  await page.keyboard.press('Enter');
  await tabTo(page, 'history-clear');
  await page.keyboard.press('Enter');
  assert.equal((await page.textContent('#history-clear')).trim(), 'Clear it?');
  await page.keyboard.press('Enter');
  assert.equal((await page.textContent('#history-clear')).trim(), 'Cleared');
  assert.equal(await page.evaluate(() => localStorage.getItem('voxtrel.history')), '[]');
  assert.deepEqual(page.problems, []);
});
