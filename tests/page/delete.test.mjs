// The delete flow over a scripted bridge: asking twice, the loop, the history and a full storage.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  pageSuite, bridgeScript, eventually, callsOf, waitForCalls, settle, textsOf, freezeClock, drained,
} from './harness.mjs';

const suite = pageSuite();

const IPHONE = { udid: '00008110-000A', name: 'Ana’s iPhone', os: 'iOS 18.1', platform: 'ios' };
const app = (name, bundleId, appBytes, dataBytes = 0) =>
  ({ bundle_id: bundleId, name, version: '1.0', app_bytes: appBytes, data_bytes: dataBytes });
const APPS = [app('Alpha', 'com.t.alpha', 3e9, 1e9), app('Bravo', 'com.t.bravo', 2e9), app('Charlie', 'com.t.charlie', 1e9)];

const rowNames = (page) => textsOf(page, '#list li.row .name');
const text = (page, selector) => page.locator(selector).first().textContent().then((t) => t.trim());
const hasClass = (page, selector, name) => page.locator(selector).first().evaluate((e, n) => e.classList.contains(n), name);
const pick = (page, id) => page.click(`#list li.row[data-id="${id}"] .name`);
const storedHistory = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('voxtrel.history') || 'null'));

// Store lookups stay inside the test: nobody is found.
async function noStore(page) {
  await page.route('https://itunes.apple.com/**', (route) => route.fulfill({
    status: 200, contentType: 'application/json', headers: { 'Access-Control-Allow-Origin': '*' },
    body: JSON.stringify({ resultCount: 0, results: [] }),
  }));
}

// Deletions wait for the test to answer them, unless `deletes` is true: then they all succeed.
async function openPhone(apps, { storage, quota, deletes } = {}) {
  const auto = { list_devices: { value: [IPHONE] }, list_apps: { value: apps } };
  if (deletes) auto.uninstall_app = { value: null };
  const init = bridgeScript({ auto, quota });
  const page = await suite.open({ init, storage });
  await noStore(page);
  await eventually(async () => (await rowNames(page)).length === apps.length);
  return page;
}

// Waits until the loop has ended: nothing picked, the dock gone, the buttons usable again.
async function loopEnded(page) {
  await eventually(async () => !(await hasClass(page, '#dock', 'show')) && !(await page.locator('#del').isDisabled()));
}

const ARMING = [
  {
    name: 'a second click within 4 s deletes (three picked)',
    async run(page) {
      for (const a of APPS) await pick(page, a.bundle_id);
      await page.click('#del');
      assert.equal(await text(page, '#del'), 'Delete all 3 and their data?');
      await page.clock.runFor(3900);
      assert.equal(await text(page, '#del'), 'Delete all 3 and their data?');
      assert.equal((await callsOf(page, 'uninstall_app')).length, 0, 'one click deletes nothing');
      await page.click('#del');
      await page.clock.runFor(50);
      const [first] = await waitForCalls(page, 'uninstall_app', 1);
      assert.deepEqual(first.args, { udid: IPHONE.udid, bundleId: 'com.t.alpha' });
      return 'deleted';
    },
  },
  {
    name: 'after 4 s the button is back to "Free" and a click arms again',
    async run(page) {
      await pick(page, 'com.t.alpha');
      await page.click('#del');
      assert.equal(await text(page, '#del'), 'Delete it and their data?');
      await page.clock.runFor(4000);
      assert.equal(await text(page, '#del'), 'Free 4.0 GB');
      await page.click('#del');
      assert.equal(await text(page, '#del'), 'Delete it and their data?');
    },
  },
  {
    name: 'Escape disarms',
    async run(page) {
      await pick(page, 'com.t.alpha');
      await page.click('#del');
      await page.keyboard.press('Escape');
      assert.equal(await text(page, '#del'), 'Free 4.0 GB');
      await page.click('#del');
      assert.equal(await text(page, '#del'), 'Delete it and their data?');
    },
  },
  {
    name: 'a pick disarms',
    async run(page) {
      await pick(page, 'com.t.alpha');
      await page.click('#del');
      await pick(page, 'com.t.bravo');
      assert.equal(await text(page, '#del'), 'Free 6.0 GB');
      await page.click('#del');
      assert.equal(await text(page, '#del'), 'Delete all 2 and their data?');
    },
  },
  {
    name: '"Clear" disarms',
    async run(page) {
      await pick(page, 'com.t.alpha');
      await page.click('#del');
      await page.click('#clear');
      assert.equal(await page.locator('#list li.row.on').count(), 0);
      assert.equal(await hasClass(page, '#dock', 'show'), false);
      await pick(page, 'com.t.alpha');
      assert.equal(await text(page, '#del'), 'Free 4.0 GB');
      await page.click('#del');
      assert.equal(await text(page, '#del'), 'Delete it and their data?');
    },
  },
];

for (const c of ARMING) {
  test(`arming: ${c.name}`, async () => {
    const page = await openPhone(APPS);
    await freezeClock(page);
    const outcome = await c.run(page);
    if (outcome !== 'deleted') {
      await page.clock.runFor(100);
      assert.equal((await callsOf(page, 'uninstall_app')).length, 0, 'nothing deleted');
    }
    assert.deepEqual(page.problems, []);
  });
}

test('the second of three deletions fails: first and third gone, the second marked, calls one after the other', async () => {
  const page = await openPhone(APPS);
  for (const a of APPS) await pick(page, a.bundle_id);
  await page.click('#del');
  await page.click('#del');

  await waitForCalls(page, 'uninstall_app', 1);
  assert.equal(await text(page, '#del'), 'Deleting Alpha');
  assert.equal(await page.locator('#del').isDisabled(), true);
  assert.equal(await page.locator('#clear').isDisabled(), true);
  await drained(page);
  assert.equal((await callsOf(page, 'uninstall_app')).length, 1, 'the next waits for the answer');
  await settle(page, 'uninstall_app', { value: null });

  await waitForCalls(page, 'uninstall_app', 2);
  await drained(page);
  assert.equal((await callsOf(page, 'uninstall_app')).length, 2, 'the next waits for the answer');
  await settle(page, 'uninstall_app', { error: 'Device busy (ApplicationVerificationFailed)' });

  await waitForCalls(page, 'uninstall_app', 3);
  await settle(page, 'uninstall_app', { value: null });
  await loopEnded(page);
  await eventually(async () => (await rowNames(page)).length === 1);

  assert.deepEqual((await callsOf(page, 'uninstall_app')).map((c) => c.args),
    APPS.map((a) => ({ udid: IPHONE.udid, bundleId: a.bundle_id })));
  assert.deepEqual(await rowNames(page), ['Bravo']);
  assert.equal(await text(page, '#list li.row .id'), 'Not deleted: Device busy (ApplicationVerificationFailed)');
  assert.equal(await hasClass(page, '#list li.row .id', 'err'), true);
  assert.equal(await page.locator('#list li.row.on, #list li.row [role="checkbox"][aria-checked="true"]').count(), 0, 'nothing stays picked');
  assert.equal(await text(page, '#del'), 'Free 1 KB');
  await eventually(async () => (await text(page, '#figure')).replace(/\s+/g, '') === '2.0GB');
  assert.deepEqual((await storedHistory(page)).map((e) => e.bundle_id), ['com.t.charlie', 'com.t.alpha']);
  assert.equal(await text(page, '#nav-history'), '2');
  assert.deepEqual(page.problems, []);
});

const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const bigIcon = (length) => `data:image/png;base64,${'A'.repeat(length - 22)}`;
const pastEntry = (i, extra = {}) => ({
  name: `Old ${i}`, bundle_id: `com.old.n${i}`, android: false, bytes: 1e6 * (i + 1), at: Date.UTC(2025, 0, 1) - i * 60000,
  icon: null, url: `https://apps.apple.com/app/id${i + 1}`, looked: true, ...extra,
});

test('history holds 200: the 201st distinct deletion drops the oldest, a re-deleted app moves to the top', async () => {
  const seeded = Array.from({ length: 200 }, (_, i) => pastEntry(i));
  seeded[50] = pastEntry(50, { name: 'Again (old)', bundle_id: 'com.x.again' });
  const apps = [app('Newcomer', 'com.x.new', 3e9, 5e8), app('Again', 'com.x.again', 1e9, 2e8)];
  const page = await openPhone(apps, { storage: { 'voxtrel.history': JSON.stringify(seeded) }, deletes: true });
  assert.equal(await text(page, '#nav-history'), '200');
  const emit = (p) => page.evaluate((payload) => window.__bridge.emit('app-icon', payload), p);
  await emit({ udid: IPHONE.udid, bundle_id: 'com.x.new', data: PNG });
  await emit({ udid: IPHONE.udid, bundle_id: 'com.x.again', data: bigIcon(60000) });

  const t0 = Date.now();
  for (const a of apps) await pick(page, a.bundle_id);
  await page.click('#del');
  await page.click('#del');
  await loopEnded(page);
  const t1 = Date.now();

  const history = await storedHistory(page);
  const expectedIds = ['com.x.again', 'com.x.new', ...seeded.slice(0, 199).map((e) => e.bundle_id).filter((id) => id !== 'com.x.again')];
  assert.deepEqual(history.map((e) => e.bundle_id), expectedIds);
  const [again, fresh] = history;
  assert.deepEqual({ ...fresh, at: 0, url: null, looked: false },
    { name: 'Newcomer', bundle_id: 'com.x.new', android: false, bytes: 3.5e9, at: 0, icon: PNG, url: null, looked: false });
  assert.ok(fresh.at >= t0 - 1000 && fresh.at <= t1 + 1000, 'dated now');
  assert.equal(again.name, 'Again');
  assert.equal(again.bytes, 1.2e9);
  assert.equal(again.icon, null, 'an icon of 60000 characters is not kept');

  assert.equal(await text(page, '#nav-history'), '200');
  await page.click('button.nav[data-view="history"]');
  await eventually(async () => (await page.locator('#history li.row.past').count()) === 200);
  assert.deepEqual((await textsOf(page, '#history li.row.past .name')).slice(0, 3), ['Again', 'Newcomer', 'Old 0']);
  assert.equal(await page.locator('#history li.row.past').first().locator('img.icon').count(), 0, 'placeholder for the dropped icon');
  assert.equal(await page.locator('#history li.row.past').nth(1).locator('img.icon').getAttribute('src'), PNG);
  assert.deepEqual(page.problems, []);
});

test('a full storage: the loop completes and the entries are kept, icons dropped from the oldest first', async () => {
  const QUOTA = 20000;
  const seeded = Array.from({ length: 10 }, (_, i) => pastEntry(i, { icon: bigIcon(3000) }));
  const apps = [app('Pine', 'com.q.pine', 2e9), app('Quill', 'com.q.quill', 1e9)];
  const page = await openPhone(apps, { storage: { 'voxtrel.history': JSON.stringify(seeded) }, quota: QUOTA, deletes: true });
  for (const a of apps) {
    await page.evaluate((p) => window.__bridge.emit('app-icon', p), { udid: IPHONE.udid, bundle_id: a.bundle_id, data: bigIcon(3000) });
  }
  for (const a of apps) await pick(page, a.bundle_id);
  await page.click('#del');
  await page.click('#del');
  await loopEnded(page);

  assert.equal((await callsOf(page, 'uninstall_app')).length, 2);
  await eventually(async () => (await text(page, '#list li.state h2')) === 'Nothing to clear');
  assert.equal(await text(page, '#list li.state p'), 'This phone has no apps you installed yourself.');

  const history = await storedHistory(page);
  assert.deepEqual(history.map((e) => e.bundle_id), ['com.q.quill', 'com.q.pine', ...seeded.map((e) => e.bundle_id)]);
  assert.deepEqual(history.map((e) => e.name), ['Quill', 'Pine', ...seeded.map((e) => e.name)]);
  const withIcon = history.map((e) => Boolean(e.icon));
  assert.equal(withIcon[0], true, 'the newest entry keeps its icon');
  assert.ok(withIcon.includes(false), 'some icons had to go');
  assert.equal(withIcon.indexOf(false) > 0 && withIcon.slice(withIcon.indexOf(false)).every((k) => !k), true,
    `icons go from the oldest entries first: ${withIcon}`);
  assert.ok(JSON.stringify(history).length <= QUOTA);

  assert.equal(await text(page, '#nav-history'), '12');
  await page.click('button.nav[data-view="history"]');
  await eventually(async () => (await page.locator('#history li.row.past').count()) === 12);
});

test('history names with mark-up show literally', async () => {
  const MARKUP = ['<img src=x onerror=alert(1)>', '"><b>x</b>'];
  const seeded = [
    pastEntry(0, { name: MARKUP[0], bundle_id: 'com.m.one' }),
    pastEntry(1, { name: MARKUP[1], bundle_id: 'com.m.two', android: true, url: 'https://play.google.com/store/apps/details?id=com.m.two' }),
  ];
  const page = await openPhone(APPS, { storage: { 'voxtrel.history': JSON.stringify(seeded) } });
  const dialogs = [];
  page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); });
  await page.click('button.nav[data-view="history"]');
  await eventually(async () => (await page.locator('#history li.row.past').count()) === 2);
  assert.deepEqual(await textsOf(page, '#history .name'), MARKUP);
  const injected = await page.evaluate(() => ({
    imgs: document.querySelectorAll('img[src="x"]').length,
    bolds: [...document.querySelectorAll('b')].filter((b) => b.textContent === 'x').length,
  }));
  assert.deepEqual(injected, { imgs: 0, bolds: 0 });
  assert.deepEqual(await textsOf(page, '#history button[data-store]'), ['App Store', 'Google Play']);
  assert.deepEqual(dialogs, []);
  assert.deepEqual(page.problems, []);
});

const setAuto = (page, cmd, answer) => page.evaluate(([c, a]) => { window.__bridge.auto[c] = a; }, [cmd, answer]);
// Per tier, the share of its lit edge.
const litShare = (page) => page.$$eval('#stack g.tier path.lit', (els) => els.map((e) => e.getAttribute('stroke-dasharray')));

// Records every panel title the list ever shows, with the phone chip beside it at that moment.
function watchPanels(page) {
  return page.evaluate(() => {
    window.__panels = [];
    const list = document.getElementById('list');
    const note = () => {
      for (const h of list.querySelectorAll('li.state h2')) {
        window.__panels.push([h.textContent, document.getElementById('phone-name').textContent]);
      }
    };
    new MutationObserver(note).observe(list, { childList: true, subtree: true, characterData: true });
  });
}
const panelsSeen = (page) => page.evaluate(() => window.__panels);

const LOOP_ENDINGS = [
  { name: 'the phone left', devices: { value: [] }, panel: 'Plug in your phone', phone: 'No phone' },
  {
    name: 'the phones cannot be listed',
    devices: { error: 'iOS: Connection refused (usbmuxd); Android: no devices/emulators found' },
    panel: 'Could not read the phone',
    phone: IPHONE.name,
  },
];

for (const c of LOOP_ENDINGS) {
  test(`Refresh during the loop waits for it; the view then shows the phone as it is: ${c.name}`, async () => {
    const page = await openPhone(APPS);
    await watchPanels(page);
    await pick(page, 'com.t.alpha');
    await pick(page, 'com.t.bravo');
    await page.click('#del');
    await page.click('#del');
    await waitForCalls(page, 'uninstall_app', 1);
    const lit = await litShare(page);
    assert.ok(lit.some((d) => !d.startsWith('0.00')), `a lit share: ${lit}`);
    const listings = (await callsOf(page, 'list_devices')).length;

    await page.click('#refresh');
    await drained(page);
    assert.equal((await callsOf(page, 'list_devices')).length, listings, 'the refresh waits for the loop');
    assert.deepEqual(await rowNames(page), ['Alpha', 'Bravo', 'Charlie'], 'the rows stay');
    assert.equal(await hasClass(page, '#list li.row[data-id="com.t.alpha"]', 'busy'), true, 'the row being deleted stays dimmed');
    assert.deepEqual(await litShare(page), lit, 'the stack keeps its lit share');
    assert.equal(await hasClass(page, '#stack', 'busy'), true);
    assert.equal(await text(page, '#del'), 'Deleting Alpha');

    // The phone goes while its deletions are under way.
    await setAuto(page, 'list_devices', c.devices);
    await settle(page, 'uninstall_app', { error: 'DeviceNotFound' });
    await waitForCalls(page, 'uninstall_app', 2);
    await settle(page, 'uninstall_app', { error: 'DeviceNotFound' });
    await eventually(async () => (await page.locator('#list li.state h2').count()) === 1 &&
      (await text(page, '#list li.state h2')) === c.panel);
    assert.equal(await text(page, '#phone-name'), c.phone);
    assert.deepEqual(await rowNames(page), []);
    assert.equal(await hasClass(page, 'body', 'nodev'), true);
    await loopEnded(page);
    assert.equal(await storedHistory(page), null, 'nothing was deleted, nothing remembered');
    assert.equal(await text(page, '#nav-history'), '');
    assert.deepEqual((await panelsSeen(page)).filter(([title]) => title === 'Nothing to clear'), []);
    assert.deepEqual(page.problems, []);
  });
}

const OTHER = { udid: '00008030-0B2C', name: 'Work iPhone', os: 'iOS 17.5', platform: 'ios' };
const PIXEL = { udid: 'adb:s:R58N', name: 'Pixel 8', os: 'Android 15', platform: 'android' };
const OTHER_APPS = [app('Delta', 'com.o.delta', 5e8), app('Echo', 'com.o.echo', 2e8)];

// The phone disappears after the first of three deletions; the next two fail with the core's texts.
const VANISHING = [
  { name: 'an iPhone unplugged', phone: IPHONE, error: 'DeviceNotFound', after: [], panel: 'Plug in your phone', chip: 'No phone' },
  { name: 'an Android phone unplugged (ADB server)', phone: PIXEL, error: "device 'R58N' not found", after: [], panel: 'Plug in your phone', chip: 'No phone' },
  {
    name: 'an Android phone unplugged (USB), another phone stays',
    phone: PIXEL,
    error: 'Device not found: cannot find USB device with vendor_id=6353 and product_id=20199',
    after: [OTHER],
    rows: ['Delta', 'Echo'],
    chip: OTHER.name,
  },
];

for (const c of VANISHING) {
  test(`a phone that leaves mid-loop: only the apps really gone are remembered, and the view shows it gone (${c.name})`, async () => {
    // An Android app is copied before it is deleted: here every copy succeeds at once.
    const init = bridgeScript({ auto: { list_devices: { value: [c.phone] }, list_apps: { value: APPS },
      copy_app: { value: { bytes: 1, files: 1 } } } });
    const page = await suite.open({ init });
    await noStore(page);
    await eventually(async () => (await rowNames(page)).length === APPS.length);
    await watchPanels(page);
    for (const a of APPS) await pick(page, a.bundle_id);
    await page.click('#del');
    await page.click('#del');
    await settle(page, 'uninstall_app', { value: null });

    await setAuto(page, 'list_devices', { value: c.after });
    await setAuto(page, 'list_apps', { value: OTHER_APPS });
    await settle(page, 'uninstall_app', { error: c.error });
    await waitForCalls(page, 'uninstall_app', 3);
    await settle(page, 'uninstall_app', { error: c.error });

    if (c.panel) {
      await eventually(async () => (await page.locator('#list li.state h2').count()) === 1 &&
        (await text(page, '#list li.state h2')) === c.panel);
      assert.deepEqual(await rowNames(page), []);
    } else {
      await eventually(async () => (await text(page, '#phone-name')) === c.chip && (await rowNames(page)).length === c.rows.length);
      assert.deepEqual(await rowNames(page), c.rows);
    }
    assert.equal(await text(page, '#phone-name'), c.chip);
    await loopEnded(page);
    assert.deepEqual((await callsOf(page, 'uninstall_app')).map((x) => x.args),
      APPS.map((a) => ({ udid: c.phone.udid, bundleId: a.bundle_id })));
    const history = await storedHistory(page);
    assert.deepEqual(history.map((e) => [e.bundle_id, e.android]), [['com.t.alpha', c.phone.platform === 'android']]);
    assert.equal(await text(page, '#nav-history'), '1');
    assert.deepEqual((await panelsSeen(page)).filter(([title]) => title === 'Nothing to clear'), []);
    assert.deepEqual(page.problems, []);
  });
}
