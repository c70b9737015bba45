// Android rows: an app installed since the phone last measured its apps has no known data size (its
// row says so, the totals count what is known and say what they leave out), and an app with a copy
// in another profile says that copy stays.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, bridgeScript, eventually, textsOf } from './harness.mjs';

const suite = pageSuite();

const PIXEL = { udid: 'adb:s:R58N', name: 'Pixel 8', os: 'Android 15', platform: 'android', note: null };
const app = (name, bundleId, appBytes, dataBytes) =>
  ({ bundle_id: bundleId, name, version: '', app_bytes: appBytes, data_bytes: dataBytes, offloaded: false });

for (const [label, apps, sub] of [
  ['one app not measured', [app('Atlas', 'com.a.atlas', 3e9, 1e9), app('Newcomer', 'com.a.new', 2e9, null)],
    'in 2 apps you installed, not counting the data of 1 the phone has not measured yet. Pick the ones you can let go.'],
  ['every app measured', [app('Atlas', 'com.a.atlas', 3e9, 1e9), app('Beacon', 'com.a.beacon', 2e9, 0)],
    'in 2 apps you installed. Pick the ones you can let go.'],
]) {
  test(`the header and rows with ${label}`, async () => {
    const page = await suite.open({ init: bridgeScript({ auto: { list_devices: { value: [PIXEL] }, list_apps: { value: apps } } }) });
    await eventually(async () => (await textsOf(page, '#list li.row .name')).length === 2);
    assert.equal((await page.locator('#figure-sub').textContent()).trim(), sub);
    assert.equal((await page.locator('#figure').textContent()).trim(), '6.0GB', 'the total counts what is known');
    const sizes = await textsOf(page, '#list li.row .size span');
    assert.deepEqual(sizes, apps.map((a) => (a.data_bytes === null ? 'data not measured yet' : `${a.data_bytes ? '1.0 GB' : '1 KB'} data`)));
    assert.deepEqual(page.problems, []);
  });
}

test('an app with a copy in a work profile or another user says that copy stays', async () => {
  const apps = [
    { ...app('Atlas', 'com.a.atlas', 3e9, 1e9), also_in: ['Work profile'] },
    { ...app('Beacon', 'com.a.beacon', 2e9, 0), also_in: ['Work profile', 'Dual Messenger'] },
    { ...app('Cinder', 'com.a.cinder', 1e9, 0), also_in: [] },
  ];
  const page = await suite.open({ init: bridgeScript({ auto: { list_devices: { value: [PIXEL] }, list_apps: { value: apps } } }) });
  await eventually(async () => (await textsOf(page, '#list li.row .name')).length === 3);
  assert.deepEqual(await textsOf(page, '#list li.row .id'), [
    'Also in your work profile: that copy stays',
    'Also in your work profile and Dual Messenger: that copy stays',
    'com.a.cinder',
  ]);
  assert.deepEqual(page.problems, []);
});
