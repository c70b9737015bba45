// The Apps view over a scripted bridge: failures, stale answers, icons, sizes, order, mark-up in names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  pageSuite, bridgeScript, eventually, callsOf, waitForCalls, settle, textsOf, freezeClock, drained,
} from './harness.mjs';

const suite = pageSuite();

const IPHONE = { udid: '00008110-000A', name: 'Ana’s iPhone', os: 'iOS 18.1', platform: 'ios' };
const PIXEL = { udid: 'adb:s:R58N', name: 'Pixel 8', os: 'Android 15', platform: 'android' };
const app = (name, bundleId, appBytes, dataBytes = 0, version = '1.0') =>
  ({ bundle_id: bundleId, name, version, app_bytes: appBytes, data_bytes: dataBytes });

const APPS_A = [app('Atlas', 'com.a.atlas', 3e9, 1e9), app('Beacon', 'com.a.beacon', 2e9)];
const APPS_B = [app('Drift', 'org.b.drift', 5e8, 1e8), app('Ember', 'org.b.ember', 4e8), app('Fable', 'org.b.fable', 1e8)];

const rowNames = (page) => textsOf(page, '#list li.row .name');
const text = (page, selector) => page.locator(selector).first().textContent().then((t) => t.trim());
const hasClass = (page, selector, name) => page.locator(selector).first().evaluate((e, n) => e.classList.contains(n), name);

function open(auto, options = {}) {
  return suite.open({ ...options, init: bridgeScript({ auto }) });
}

const setAuto = (page, cmd, answer) => page.evaluate(([c, a]) => { window.__bridge.auto[c] = a; }, [cmd, answer]);

const FAILURES = [
  { cmd: 'list_devices', error: 'iOS: Connection refused (usbmuxd); Android: no devices/emulators found' },
  { cmd: 'list_apps', error: 'Device locked (PasswordProtected)' },
];

for (const f of FAILURES) {
  test(`a failed ${f.cmd} shows "Could not read the phone" with the core's text and no retry by itself`, async () => {
    const page = await open({ list_devices: { value: [IPHONE] }, list_apps: { value: APPS_A } });
    await eventually(async () => (await rowNames(page)).length === 2);
    const devicesCalls = (await callsOf(page, 'list_devices')).length;
    await freezeClock(page);
    await setAuto(page, f.cmd, { error: f.error });
    await page.click('#refresh');
    await page.locator('#list li.state h2').waitFor();
    assert.equal(await text(page, '#list li.state h2'), 'Could not read the phone');
    assert.equal(await text(page, '#list li.state p'), `${f.error}. Unlock it and check the cable.`);
    assert.equal(await text(page, '#list li.state button'), 'Try again');
    assert.equal(await hasClass(page, 'body', 'nodev'), true);
    assert.equal(await page.locator('#q').isDisabled(), true);
    assert.equal(await page.locator('#sort').isDisabled(), true);
    assert.equal(await text(page, '#nav-count'), '2', 'the counter keeps what it held');

    await page.clock.runFor(10000);
    assert.equal((await callsOf(page, 'list_devices')).length, devicesCalls + 1, 'no look-again timer after a failure');

    await setAuto(page, f.cmd, f.cmd === 'list_devices' ? { value: [IPHONE] } : { value: APPS_A });
    await page.click('#list li.state button');
    await eventually(async () => (await rowNames(page)).length === 2);
    assert.equal(await hasClass(page, 'body', 'nodev'), false);
    assert.deepEqual(page.problems, []);
  });
}

// list_apps of the first phone answers after the second phone was chosen (late) or before the
// second phone's own answer (early); either way only the second phone's apps show.
for (const order of ['late', 'early']) {
  test(`a stale list_apps answer (${order}) of the phone left behind is dropped`, async () => {
    const page = await open({ list_devices: { value: [IPHONE, PIXEL] } });
    await waitForCalls(page, 'list_apps', 1);
    await page.click('#phone');
    await page.click(`#phone-menu [data-udid="${PIXEL.udid}"]`);
    const calls = await waitForCalls(page, 'list_apps', 2);
    assert.deepEqual(calls.map((c) => c.args.udid), [IPHONE.udid, PIXEL.udid]);
    if (order === 'late') {
      await settle(page, 'list_apps', { value: APPS_B }, { udid: PIXEL.udid });
      await eventually(async () => (await rowNames(page)).length === 3);
      await settle(page, 'list_apps', { value: APPS_A }, { udid: IPHONE.udid });
    } else {
      await settle(page, 'list_apps', { value: APPS_A }, { udid: IPHONE.udid });
      await drained(page);
      assert.deepEqual(await rowNames(page), [], 'the first phone\'s apps never show');
      await settle(page, 'list_apps', { value: APPS_B }, { udid: PIXEL.udid });
    }
    await eventually(async () => (await rowNames(page)).length === 3);
    await drained(page);
    assert.deepEqual(await rowNames(page), ['Drift', 'Ember', 'Fable']);
    assert.equal(await text(page, '#phone-name'), 'Pixel 8');
    assert.equal(await text(page, '#nav-count'), '3');
    assert.deepEqual((await callsOf(page, 'app_icons')).map((c) => c.args.udid), [PIXEL.udid]);
    assert.deepEqual(page.problems, []);
  });
}

const PNG1 = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const PNG2 = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

test('icons: asked largest first; one for another phone, an unknown app or an app that has one changes nothing', async () => {
  const apps = [app('Small', 'com.small', 1e6, 0, '7'), app('Big', 'com.big', 9e8, 1e8, '2.1'), app('Mid', 'com.mid', 5e8, 0, '')];
  const page = await open({ list_devices: { value: [IPHONE] }, list_apps: { value: apps } });
  const [icons] = await waitForCalls(page, 'app_icons', 1);
  assert.deepEqual(icons.args, { udid: IPHONE.udid, bundleIds: ['com.big', 'com.mid', 'com.small'], versions: ['2.1', '', '7'] });
  await eventually(async () => (await rowNames(page)).length === 3);
  assert.equal(await page.locator('#list img.icon').count(), 0);

  const emitThenList = async (payload) => {
    await page.evaluate((p) => window.__bridge.emit('app-icon', p), payload);
    await drained(page);
    return page.locator('#list').innerHTML();
  };
  const before0 = await page.locator('#list').innerHTML();
  assert.equal(await emitThenList({ udid: PIXEL.udid, bundle_id: 'com.big', data: PNG1 }), before0, 'another phone');
  assert.equal(await emitThenList({ udid: IPHONE.udid, bundle_id: 'com.unknown', data: PNG1 }), before0, 'an unknown app');

  await page.evaluate((p) => window.__bridge.emit('app-icon', p), { udid: IPHONE.udid, bundle_id: 'com.big', data: PNG1 });
  await eventually(async () => (await page.locator('#list li[data-id="com.big"] img.icon').count()) === 1);
  assert.equal(await page.getAttribute('#list li[data-id="com.big"] img.icon', 'src'), PNG1);
  assert.equal(await page.getAttribute('#list li[data-id="com.big"] img.icon', 'alt'), '');
  assert.equal(await page.locator('#list li[data-id="com.big"] span.icon').count(), 0, 'the placeholder is replaced');
  assert.equal(await page.locator('#list img.icon').count(), 1, 'the other rows keep their placeholders');

  const before1 = await page.locator('#list').innerHTML();
  assert.equal(await emitThenList({ udid: IPHONE.udid, bundle_id: 'com.big', data: PNG2 }), before1, 'an app that has one');
  // Rows built afresh (here by a search) still show the first icon.
  await page.fill('#q', 'big');
  await eventually(async () => (await rowNames(page)).length === 1);
  assert.equal(await page.getAttribute('#list li[data-id="com.big"] img.icon', 'src'), PNG1);
  assert.deepEqual(page.problems, []);
});

// The page's JavaScript strings that begin with `prefix`, counted in a heap snapshot (taken
// after a full collection, so copies no longer held are not counted).
async function heapStringsStartingWith(page, prefix) {
  const cdp = await page.context().newCDPSession(page);
  const chunks = [];
  cdp.on('HeapProfiler.addHeapSnapshotChunk', ({ chunk }) => chunks.push(chunk));
  await cdp.send('HeapProfiler.enable');
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
  await cdp.detach();
  const { snapshot: { meta }, nodes, strings } = JSON.parse(chunks.join(''));
  const width = meta.node_fields.length;
  const typeAt = meta.node_fields.indexOf('type');
  const nameAt = meta.node_fields.indexOf('name');
  const stringType = meta.node_types[typeAt].indexOf('string');
  let count = 0;
  for (let i = 0; i < nodes.length; i += width) {
    if (nodes[i + typeAt] === stringType && strings[nodes[i + nameAt]].startsWith(prefix)) count += 1;
  }
  return count;
}

test('icons: apps with the same icon share one copy of it, and a new list lets the old ones go', async () => {
  const apps = [app('Atlas', 'com.a.atlas', 3e9), app('Beacon', 'com.a.beacon', 2e9), app('Comet', 'com.a.comet', 1e9)];
  const page = await open({ list_devices: { value: [IPHONE] }, list_apps: { value: apps } });
  await waitForCalls(page, 'app_icons', 1);
  await eventually(async () => (await rowNames(page)).length === 3);
  // An icon of a realistic size, marked so that its copies can be told from anything else.
  const shared = `data:image/png;base64,SHAREDx${'A'.repeat(20000)}`;
  const own = `data:image/png;base64,OWNx${'B'.repeat(20000)}`;
  // Each event arrives as its own parsed text, as the bridge delivers them.
  for (const [id, data] of [['com.a.atlas', shared], ['com.a.beacon', shared], ['com.a.comet', own]]) {
    await page.evaluate((p) => window.__bridge.emit('app-icon', JSON.parse(p)), JSON.stringify({ udid: IPHONE.udid, bundle_id: id, data }));
  }
  await eventually(async () => (await page.locator('#list img.icon').count()) === 3);
  assert.equal(await page.getAttribute('#list li[data-id="com.a.beacon"] img.icon', 'src'), shared);
  assert.equal(await page.getAttribute('#list li[data-id="com.a.comet"] img.icon', 'src'), own);
  assert.equal(await heapStringsStartingWith(page, 'data:image/png;base64,SHAREDx'), 1, 'one copy for both rows');
  assert.equal(await heapStringsStartingWith(page, 'data:image/png;base64,OWNx'), 1);

  // A new list (no icons yet): the earlier list's icons are no longer held.
  await page.click('#refresh');
  await waitForCalls(page, 'app_icons', 2);
  await eventually(async () => (await page.locator('#list img.icon').count()) === 0);
  assert.equal(await heapStringsStartingWith(page, 'data:image/png;base64,SHAREDx'), 0);
  assert.deepEqual(page.problems, []);
});

// Bytes and the size text an app row shows for them (decimal units).
const SIZES = [
  [0, '1 KB'], [499, '1 KB'], [1500, '2 KB'], [2_500_000, '3 MB'], [999_600_000, '1000 MB'],
  [1_000_000_000, '1.0 GB'], [1_450_000_000, '1.5 GB'], [12_449_999_999, '12.4 GB'],
];

test('size texts', async () => {
  const apps = SIZES.map(([bytes], i) => app(`App ${i}`, `com.size${i}`, bytes));
  const page = await open({ list_devices: { value: [IPHONE] }, list_apps: { value: apps } });
  await eventually(async () => (await rowNames(page)).length === SIZES.length);
  const shown = await page.$$eval('#list li.row', (rows) => Object.fromEntries(rows.map((li) => {
    const size = li.querySelector('.size');
    const inner = size.querySelector('span');
    return [li.dataset.id, [size.textContent.replace(inner.textContent, '').trim(), inner.textContent.trim()]];
  })));
  for (const [i, [bytes, want]] of SIZES.entries()) {
    assert.deepEqual(shown[`com.size${i}`], [want, '1 KB data'], `${bytes} bytes`);
  }
  // The page's own helper says the same where it is reachable.
  if (await page.evaluate(() => typeof fmt === 'function')) {
    for (const [bytes, want] of SIZES) assert.equal(await page.evaluate((b) => fmt(b), bytes), want, `fmt(${bytes})`);
  }
  assert.deepEqual(page.problems, []);
});

const ORDERS = [
  {
    order: 'name',
    apps: [app('zebra', 'com.z', 1e6), app('Apple', 'com.apple', 2e6), app('Äpfel', 'com.aepfel', 3e6)],
    want: ['Äpfel', 'Apple', 'zebra'],
  },
  {
    order: 'size',  // equal sizes keep the core's order
    apps: [app('Kilo', 'com.k', 100, 900), app('Lima', 'com.l', 1000), app('Mike', 'com.m', 500, 500), app('Big', 'com.b', 5000)],
    want: ['Big', 'Kilo', 'Lima', 'Mike'],
  },
];

for (const c of ORDERS) {
  test(`order "${c.order}" in an en-US locale`, async () => {
    const page = await open({ list_devices: { value: [IPHONE] }, list_apps: { value: c.apps } },
      { locale: 'en-US', storage: { 'voxtrel.prefs': JSON.stringify({ order: c.order }) } });
    await eventually(async () => (await rowNames(page)).length === c.apps.length);
    assert.deepEqual(await rowNames(page), c.want);
    assert.deepEqual(page.problems, []);
  });
}

const MARKUP = ['<img src=x onerror=alert(1)>', '"><b>x</b>'];

test('names, ids and phone texts with mark-up show literally in the list, the chip and the phone menu', async () => {
  const devices = [
    { udid: 'ios-markup', name: MARKUP[0], os: MARKUP[1], platform: 'ios' },
    { udid: 'adb:s:markup', name: MARKUP[1], os: '<i>15</i>', platform: 'android' },
  ];
  const apps = [app(MARKUP[0], 'com.one"><b>x</b>', 2e6), app(MARKUP[1], 'com.two<img src=x>', 1e6)];
  const page = await open({ list_devices: { value: devices }, list_apps: { value: apps } });
  const dialogs = [];
  page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); });
  await eventually(async () => (await rowNames(page)).length === 2);
  await page.click('#phone');
  assert.deepEqual(await rowNames(page), MARKUP);
  assert.deepEqual(await textsOf(page, '#list li.row .id'), ['com.one"><b>x</b>', 'com.two<img src=x>']);
  assert.deepEqual(await page.$$eval('#list li.row', (els) => els.map((e) => e.dataset.id)), ['com.one"><b>x</b>', 'com.two<img src=x>']);
  assert.equal(await text(page, '#phone-name'), MARKUP[0]);
  assert.equal(await text(page, '#phone-sub'), MARKUP[1]);
  const items = await page.$$eval('#phone-menu [role="menuitemradio"]', (els) => els.map((e) => e.textContent));
  assert.ok(items[0].includes(MARKUP[0]) && items[0].includes(MARKUP[1]), items[0]);
  assert.ok(items[1].includes(MARKUP[1]) && items[1].includes('<i>15</i>'), items[1]);
  const injected = await page.evaluate(() => ({
    imgs: document.querySelectorAll('img[src="x"]').length,
    bolds: [...document.querySelectorAll('b')].filter((b) => b.textContent === 'x').length,
    italics: document.querySelectorAll('#phone-menu i').length,
  }));
  assert.deepEqual(injected, { imgs: 0, bolds: 0, italics: 0 });
  assert.deepEqual(dialogs, []);
  assert.deepEqual(page.problems, []);
});

// A list belongs to its phone. Whatever rebuilds rows (the order in Settings, the sort button)
// must never bring back a list that is not the chosen phone's shown list: here once after
// another phone was chosen and could not be read, once after the same phone failed a refresh.
const UNSHOWN = [
  {
    name: 'another phone chosen, its list_apps failed',
    async reach(page) {
      await page.click('#phone');
      await page.click(`#phone-menu [data-udid="${PIXEL.udid}"]`);
      await settle(page, 'list_apps', { error: 'Device locked (PasswordProtected)' }, { udid: PIXEL.udid });
    },
    phone: 'Pixel 8',
    count: '',
  },
  {
    name: 'the same phone failed a refresh',
    async reach(page) {
      await page.click('#refresh');
      await settle(page, 'list_apps', { error: 'Device locked (PasswordProtected)' }, { udid: IPHONE.udid });
    },
    phone: IPHONE.name,
    count: '2',  // the failed phone's own count stays
  },
];

for (const c of UNSHOWN) {
  test(`a list that is not shown stays hidden when the order changes: ${c.name}`, async () => {
    const page = await open({ list_devices: { value: [IPHONE, PIXEL] } });
    await settle(page, 'list_apps', { value: APPS_A }, { udid: IPHONE.udid });
    await eventually(async () => (await rowNames(page)).length === 2);
    await c.reach(page);
    await page.locator('#list li.state h2').waitFor();
    assert.equal(await text(page, '#list li.state h2'), 'Could not read the phone');

    await page.click('button.nav[data-view="settings"]');
    await page.click('[data-order="name"]');
    await page.click('[data-order="size"]');
    await page.click('button.nav[data-view="apps"]');
    await drained(page);
    assert.deepEqual(await rowNames(page), [], 'no rows under the chip');
    assert.equal(await text(page, '#list li.state h2'), 'Could not read the phone');
    assert.equal(await text(page, '#phone-name'), c.phone);
    assert.equal(await text(page, '#nav-count'), c.count);
    assert.equal(await hasClass(page, '#dock', 'show'), false);

    // Chosen (again) and listed, the first phone's list is its own: its deletions go to it.
    if (c.phone !== IPHONE.name) {
      await page.click('#phone');
      await page.click(`#phone-menu [data-udid="${IPHONE.udid}"]`);
    } else {
      await page.click('#list li.state button');
    }
    await settle(page, 'list_apps', { value: APPS_A }, { udid: IPHONE.udid });
    await eventually(async () => (await rowNames(page)).length === 2);
    await page.click('#list li.row[data-id="com.a.beacon"] .name');
    await page.click('#del');
    await page.click('#del');
    const [call] = await waitForCalls(page, 'uninstall_app', 1);
    assert.deepEqual(call.args, { udid: IPHONE.udid, bundleId: 'com.a.beacon' });
    assert.deepEqual(page.problems, []);
  });
}

test('should the chosen phone ever change under a shown list, Delete refuses, says so and sends nothing', async () => {
  // No control of the page changes the phone without a new list; this stands in for one that would.
  const page = await open({ list_devices: { value: [IPHONE, PIXEL] }, list_apps: { value: APPS_A } });
  await eventually(async () => (await rowNames(page)).length === 2);
  await page.click('#list li.row[data-id="com.a.atlas"] .name');
  await page.evaluate(async (pixel) => (await import(new URL('shell.js', location.href))).Shell.setDevices([pixel]), PIXEL);
  await page.click('#del');
  await drained(page);
  assert.equal(await text(page, '#list li.state h2'), 'Nothing was deleted');
  assert.equal(await text(page, '#list li.state p'),
    `The apps you picked were listed on ${IPHONE.name}, which is no longer the chosen phone. Look again to list the phone now chosen.`);
  assert.deepEqual(await rowNames(page), []);
  assert.equal(await hasClass(page, '#dock', 'show'), false);
  assert.equal(await text(page, '#nav-count'), '');
  assert.deepEqual(await callsOf(page, 'uninstall_app'), []);

  await page.click('#list li.state button');
  await eventually(async () => (await rowNames(page)).length === 2);
  assert.equal(await text(page, '#phone-name'), 'Pixel 8');
  assert.deepEqual((await callsOf(page, 'list_apps')).map((c) => c.args.udid), [IPHONE.udid, PIXEL.udid]);
  assert.deepEqual(page.problems, []);
});

// An Android list comes with names made from the package ids; each app's own name and version
// arrive afterwards as "app-label" events, for the list of that phone only.
test('an Android app\'s own name replaces the made-up one in its row, the search, the order and its history entry', async () => {
  const apps = [
    app('Zhiliaoapp Musically', 'com.zhiliaoapp.musically', 3e8, 0, ''),
    app('Whatsapp', 'com.whatsapp', 2e8, 0, ''),
    app('Example Notes', 'com.example.notes', 1e8, 0, ''),
  ];
  // Each Android app is copied before it is deleted: here the copy succeeds at once.
  const page = await open({ list_devices: { value: [PIXEL] }, list_apps: { value: apps }, uninstall_app: { value: null },
    copy_app: { value: { bytes: 1, files: 1 } } });
  await eventually(async () => (await rowNames(page)).length === 3);
  const label = async (payload) => {
    await page.evaluate((p) => window.__bridge.emit('app-label', p), payload);
    await drained(page);
  };
  const listed = () => page.locator('#list').innerHTML();

  const before = await listed();
  const ignored = [
    { udid: IPHONE.udid, bundle_id: 'com.whatsapp', name: 'Other phone', version: '1' },
    { udid: PIXEL.udid, bundle_id: 'com.unknown', name: 'Unknown app', version: '1' },
    { udid: PIXEL.udid, bundle_id: 'com.whatsapp', name: '  ', version: '' },
    { udid: PIXEL.udid, bundle_id: 'com.whatsapp', name: 42, version: '' },
  ];
  for (const p of ignored) {
    await label(p);
    assert.equal(await listed(), before, JSON.stringify(p));
  }

  // Ordered by size, the row changes in place; mark-up in a name shows literally.
  await label({ udid: PIXEL.udid, bundle_id: 'com.zhiliaoapp.musically', name: 'TikTok <b>Lite</b>', version: '35.1.3' });
  assert.deepEqual(await rowNames(page), ['TikTok <b>Lite</b>', 'Whatsapp', 'Example Notes']);
  assert.equal(await page.locator('#list li.row b').count(), 0);

  // The search finds the app by its own name (and still by its id).
  await page.fill('#q', 'tiktok');
  await eventually(async () => (await rowNames(page)).join() === 'TikTok <b>Lite</b>');
  await page.fill('#q', 'chat');
  await eventually(async () => (await page.locator('#list li.state h2').count()) === 1);
  await label({ udid: PIXEL.udid, bundle_id: 'com.whatsapp', name: 'WhatsApp Chat', version: '2.24' });
  assert.deepEqual(await rowNames(page), ['WhatsApp Chat'], 'a name that arrives while searching can make a row match');
  await page.fill('#q', '');

  // Ordered by name, a name that arrives moves its row.
  await page.click('button.nav[data-view="settings"]');
  await page.click('[data-order="name"]');
  await page.click('button.nav[data-view="apps"]');
  await eventually(async () => (await rowNames(page)).length === 3);
  assert.deepEqual(await rowNames(page), ['Example Notes', 'TikTok <b>Lite</b>', 'WhatsApp Chat']);
  await label({ udid: PIXEL.udid, bundle_id: 'com.example.notes', name: 'Zettel', version: '9' });
  assert.deepEqual(await rowNames(page), ['TikTok <b>Lite</b>', 'WhatsApp Chat', 'Zettel']);

  // The history keeps the name the user saw when deleting.
  await page.click('#list li.row[data-id="com.zhiliaoapp.musically"] .name');
  await page.click('#del');
  await page.click('#del');
  const [call] = await waitForCalls(page, 'uninstall_app', 1);
  assert.deepEqual(call.args, { udid: PIXEL.udid, bundleId: 'com.zhiliaoapp.musically' });
  await eventually(async () => (await rowNames(page)).length === 2);
  const history = await page.evaluate(() => JSON.parse(localStorage.getItem('voxtrel.history') || '[]'));
  assert.deepEqual(history.map((e) => [e.bundle_id, e.name]), [['com.zhiliaoapp.musically', 'TikTok <b>Lite</b>']]);
  assert.deepEqual(page.problems, []);
});
