// Settings and the page's stored preferences, kept apps and history clearing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, bridgeScript, eventually, textsOf, freezeClock } from './harness.mjs';

const suite = pageSuite();

const IPHONE = { udid: '00008110-000A', name: 'Ana’s iPhone', os: 'iOS 18.1', platform: 'ios' };
const app = (name, bundleId, appBytes, dataBytes = 0) =>
  ({ bundle_id: bundleId, name, version: '1.0', app_bytes: appBytes, data_bytes: dataBytes });
const APPS = [app('Yarrow', 'com.s.yarrow', 3e9), app('Birch', 'com.s.birch', 2e9), app('Maple', 'com.s.maple', 1e9)];

const rowNames = (page) => textsOf(page, '#list li.row .name');
const text = (page, selector) => page.locator(selector).first().textContent().then((t) => t.trim());
const hasClass = (page, selector, name) => page.locator(selector).first().evaluate((e, n) => e.classList.contains(n), name);
const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) || 'null'), key);

async function open(storage, apps = APPS) {
  const init = bridgeScript({ auto: { list_devices: { value: [IPHONE] }, list_apps: { value: apps } }, version: '4.2.0-test' });
  const page = await suite.open({ init, storage });
  await eventually(async () => (await rowNames(page)).length === apps.length);
  return page;
}

// What the Settings view and the list show of the preferences.
async function settingsShown(page) {
  return {
    size: await page.getAttribute('[data-order="size"]', 'aria-pressed'),
    name: await page.getAttribute('[data-order="name"]', 'aria-pressed'),
    ids: await page.getAttribute('[data-set="ids"]', 'aria-checked'),
    noIds: await hasClass(page, 'body', 'no-ids'),
    sort: await text(page, '#sort'),
    kept: await text(page, '#kept-count'),
    keptClear: await page.locator('#kept-clear').isVisible(),
  };
}

const DEFAULTS = { size: 'true', name: 'false', ids: 'true', noIds: false, sort: 'Largest first', kept: 'None', keptClear: false, idsVisible: true };

const STARTS = [
  { name: 'first start (empty storage)', storage: undefined, want: DEFAULTS },
  { name: 'prefs of only {"ids":false}', storage: { 'voxtrel.prefs': '{"ids":false}' }, want: { ...DEFAULTS, ids: 'false', noIds: true, idsVisible: false } },
  {
    name: 'prefs not JSON, keep readable',
    storage: { 'voxtrel.prefs': '{oops', 'voxtrel.keep': '["com.elsewhere"]' },
    want: { ...DEFAULTS, kept: '1 app', keptClear: true },
  },
];

for (const c of STARTS) {
  test(`start: ${c.name}`, async () => {
    const page = await open(c.storage);
    assert.deepEqual(await rowNames(page), ['Yarrow', 'Birch', 'Maple'], 'largest first');
    const idsVisible = await page.locator('#list li.row .id').first().isVisible();
    await page.click('button.nav[data-view="settings"]');
    assert.deepEqual({ ...await settingsShown(page), idsVisible }, c.want);
    await eventually(async () => (await text(page, '#version')) === '4.2.0-test');
    assert.deepEqual(page.problems, []);
  });
}

test('unknown stored fields are carried over when the preferences are written', async () => {
  const page = await open({ 'voxtrel.prefs': JSON.stringify({ ids: false, theme: 'dusk', columns: [1, 2] }) });
  await page.click('button.nav[data-view="settings"]');
  await page.click('[data-set="ids"]');
  assert.deepEqual(await stored(page, 'voxtrel.prefs'), { order: 'size', ids: true, copies: true, theme: 'dusk', columns: [1, 2] });
  assert.equal(await hasClass(page, 'body', 'no-ids'), false);

  await page.click('[data-order="name"]');
  assert.deepEqual(await stored(page, 'voxtrel.prefs'), { order: 'name', ids: true, copies: true, theme: 'dusk', columns: [1, 2] });
  assert.equal(await page.getAttribute('[data-order="name"]', 'aria-pressed'), 'true');
  assert.deepEqual(await rowNames(page), ['Birch', 'Maple', 'Yarrow'], 'the list follows the new order');

  await page.click('button.nav[data-view="apps"]');
  await page.click('#sort');
  assert.equal(await text(page, '#sort'), 'Largest first');
  assert.deepEqual(await stored(page, 'voxtrel.prefs'), { order: 'size', ids: true, copies: true, theme: 'dusk', columns: [1, 2] });
  assert.deepEqual(await rowNames(page), ['Yarrow', 'Birch', 'Maple']);
  assert.deepEqual(page.problems, []);
});

const HISTORY = [
  { name: 'Gone', bundle_id: 'com.h.gone', android: false, bytes: 1e8, at: Date.UTC(2025, 4, 1), icon: null, url: 'https://apps.apple.com/app/id1', looked: true },
  { name: 'Also gone', bundle_id: 'com.h.also', android: true, bytes: 2e8, at: Date.UTC(2025, 3, 1), icon: null, url: 'https://play.google.com/store/apps/details?id=com.h.also', looked: true },
];

test('"Clear history" clears on a second click within 3 s; "Cleared" until 3 s after the first click', async () => {
  const page = await open({ 'voxtrel.history': JSON.stringify(HISTORY) });
  assert.equal(await text(page, '#nav-history'), '2');
  await page.click('button.nav[data-view="settings"]');
  await freezeClock(page);
  await page.click('#history-clear');
  assert.equal(await text(page, '#history-clear'), 'Clear it?');
  await page.clock.runFor(2000);
  await page.click('#history-clear');
  assert.equal(await text(page, '#history-clear'), 'Cleared');
  assert.deepEqual(await stored(page, 'voxtrel.history'), []);
  assert.equal(await text(page, '#nav-history'), '');
  await page.clock.runFor(990);
  assert.equal(await text(page, '#history-clear'), 'Cleared');
  await page.clock.runFor(20);
  assert.equal(await text(page, '#history-clear'), 'Clear history');
  await page.click('button.nav[data-view="history"]');
  assert.equal(await text(page, '#history li.state h2'), 'Nothing yet');
  assert.deepEqual(page.problems, []);
});

test('"Clear history": a second click after 3 s only asks again', async () => {
  const page = await open({ 'voxtrel.history': JSON.stringify(HISTORY) });
  await page.click('button.nav[data-view="settings"]');
  await freezeClock(page);
  await page.click('#history-clear');
  await page.clock.runFor(3000);
  assert.equal(await text(page, '#history-clear'), 'Clear history');
  await page.click('#history-clear');
  assert.equal(await text(page, '#history-clear'), 'Clear it?');
  assert.equal((await stored(page, 'voxtrel.history')).length, 2);
  assert.equal(await text(page, '#nav-history'), '2');
  assert.deepEqual(page.problems, []);
});

test('kept apps: counted over all phones, never picked by click, Space or Enter; "Unlock all" releases them', async () => {
  const page = await open({ 'voxtrel.keep': JSON.stringify(['com.other.phone.app', 'com.s.birch']) });
  const row = (id) => page.locator(`#list li.row[data-id="${id}"]`);
  const pickOf = (id) => row(id).locator('[role="checkbox"]');
  const picked = async () => page.$$eval('#list li.row', (els) => els.filter((e) =>
    e.classList.contains('on') || e.querySelector('[role="checkbox"]').getAttribute('aria-checked') === 'true').map((e) => e.dataset.id));

  assert.equal(await hasClass(page, '#list li.row[data-id="com.s.birch"]', 'kept'), true);
  assert.equal(await pickOf('com.s.birch').getAttribute('aria-disabled'), 'true');
  assert.equal(await pickOf('com.s.maple').getAttribute('aria-disabled'), 'false');
  // aria-disabled keeps playwright from clicking by itself; the click must still reach the row.
  await row('com.s.birch').locator('.name').click({ force: true });
  await pickOf('com.s.birch').focus();
  await page.keyboard.press('Space');
  await page.keyboard.press('Enter');
  assert.deepEqual(await picked(), []);
  assert.equal(await hasClass(page, '#dock', 'show'), false);

  // The same keys do pick an app that is not kept.
  await pickOf('com.s.maple').focus();
  await page.keyboard.press('Space');
  assert.deepEqual(await picked(), ['com.s.maple']);
  await page.keyboard.press('Enter');
  assert.deepEqual(await picked(), []);

  await page.click('button.nav[data-view="settings"]');
  assert.equal(await text(page, '#kept-count'), '2 apps');
  assert.equal(await page.locator('#kept-clear').isVisible(), true);
  await page.click('#kept-clear');
  assert.equal(await text(page, '#kept-count'), 'None');
  assert.equal(await page.locator('#kept-clear').isVisible(), false);
  assert.deepEqual(await stored(page, 'voxtrel.keep'), []);

  await page.click('button.nav[data-view="apps"]');
  assert.equal(await hasClass(page, '#list li.row[data-id="com.s.birch"]', 'kept'), false);
  await row('com.s.birch').locator('.name').click();
  assert.deepEqual(await picked(), ['com.s.birch']);
  assert.deepEqual(page.problems, []);
});
