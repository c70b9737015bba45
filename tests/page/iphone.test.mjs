// What only iPhones bring to the page: offloaded apps in the list, and the notes of a phone that
// does not trust the computer (yet, or any more) with the steps each one needs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, bridgeScript, eventually, callsOf, textsOf, freezeClock } from './harness.mjs';

const suite = pageSuite();

const IPHONE = { udid: '00008110-000A', name: 'Ana’s iPhone', os: 'iOS 26.2', platform: 'ios', note: null };
const app = (name, bundleId, appBytes, dataBytes, offloaded = false) =>
  ({ bundle_id: bundleId, name, version: '1.0', app_bytes: appBytes, data_bytes: dataBytes, offloaded });
const APPS = [
  app('Atlas', 'com.a.atlas', 3e9, 1e9),
  app('One Bite', 'com.a.onebite', 0, 2.4e9, true),
  app('Beacon', 'com.a.beacon', 2e9, 0),
];
const OFFLOADED = 'Offloaded: only its data is on the phone';

const open = (auto, options = {}) => suite.open({ ...options, init: bridgeScript({ auto }) });
const setAuto = (page, cmd, answer) => page.evaluate(([c, a]) => { window.__bridge.auto[c] = a; }, [cmd, answer]);

for (const ids of [true, false]) {
  test(`an offloaded app says so in its row, with its data as its size (ids ${ids ? 'shown' : 'hidden'})`, async () => {
    const page = await open({ list_devices: { value: [IPHONE] }, list_apps: { value: APPS } },
      ids ? {} : { storage: { 'voxtrel.prefs': '{"ids":false}' } });
    await eventually(async () => (await textsOf(page, '#list li.row .name')).length === 3);
    const row = page.locator('#list li.row[data-id="com.a.onebite"]');
    assert.equal((await row.locator('.id').textContent()).trim(), OFFLOADED);
    assert.equal(await row.locator('.id').isVisible(), true, 'the state shows even where ids are hidden');
    assert.match((await row.locator('.size').textContent()).trim(), /^2\.4 GB/);
    // The other rows keep their ids as the setting says.
    assert.equal(await page.locator('#list li.row[data-id="com.a.atlas"] .id').isVisible(), ids);
    assert.deepEqual(await textsOf(page, '#list li.row .id.off'), [OFFLOADED]);
    assert.deepEqual(page.problems, []);
  });
}

const NOTES = [
  { note: 'Unlock the iPhone and tap Trust', steps: ['Unlock the iPhone.', 'Tap Trust This Computer and enter your passcode.'] },
  {
    note: 'Unplug the iPhone, unlock it, plug it in again',
    steps: ['Unplug the iPhone.', 'Unlock it, then plug it in again.', 'Tap Trust This Computer and enter your passcode.'],
  },
  {
    note: 'This iPhone no longer trusts this computer. Unplug it, unlock it, plug it in again and tap Trust',
    steps: ['Unplug the iPhone.', 'Unlock it, then plug it in again.', 'Tap Trust This Computer and enter your passcode.'],
  },
  { note: 'Unlock the iPhone to read its apps', steps: ['Unlock the iPhone with its passcode.'] },
  // A note the page does not know (a newer core) still shows, with the usual steps.
  { note: 'constructor', steps: ['Unlock the iPhone.', 'Tap Trust This Computer and enter your passcode.'] },
];

for (const { note, steps } of NOTES) {
  test(`an iPhone noted "${note}" shows what to do, and is listed by itself once it can be read`, async () => {
    const page = await open({ list_devices: { value: [{ ...IPHONE, note }] }, list_apps: { value: APPS } });
    await page.locator('#list li.state.setup').waitFor();
    await freezeClock(page);
    assert.equal((await page.locator('#list li.state.setup > p').textContent()).trim(), note);
    assert.deepEqual(await textsOf(page, '#list li.state.setup ol li'), steps);
    assert.equal((await callsOf(page, 'list_apps')).length, 0, 'nothing is read of a phone that cannot be read');

    await setAuto(page, 'list_devices', { value: [IPHONE] });
    await page.clock.runFor(3500);
    await eventually(async () => (await textsOf(page, '#list li.row .name')).length === 3);
    assert.equal((await callsOf(page, 'list_apps')).length, 1);
    assert.deepEqual(page.problems, []);
  });
}
