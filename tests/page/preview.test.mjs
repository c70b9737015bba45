// The page on sample data (preview/sample-bridge.js in place of the program's bridge), one state
// per hash, as designers look at it; and what the program embeds holds none of it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import { join, relative, resolve } from 'node:path';
import { pageSuite, eventually, launchBrowser, openPage, textsOf, UI } from './harness.mjs';
import { servePage } from '../../preview/serve.mjs';

const suite = pageSuite();

const SAMPLE_NAMES = [
  'Frontline Siege', 'Reel Cutter', 'Nightshow', 'Waveform', 'Snapshot Social', 'Wayfinder Maps', 'Clipstream',
  'Lingo Daily', 'Paperdesk', 'Stillmind', 'Name That Tune', 'A very long app name that will not fit on one line at all',
];

const rowNames = (page) => textsOf(page, '#list li.row .name');
const text = (page, selector) => page.locator(selector).first().textContent().then((t) => t.trim());
const visible = (page, selector) => page.locator(selector).first().isVisible();

const open = (hash) => suite.open({ preview: true, hash });

test('without a hash: one iPhone with the twelve sample apps, largest first', async () => {
  const page = await open('');
  await eventually(async () => (await rowNames(page)).length === 12);
  // Sizes differ enough that largest-first is also the sample table's order.
  assert.deepEqual(await rowNames(page), SAMPLE_NAMES);
  assert.equal(await text(page, '#phone-name'), 'iPhone');
  assert.equal(await text(page, '#phone-sub'), 'iOS 27.2');
  assert.equal(await page.locator('#dot').evaluate((e) => e.classList.contains('live')), true);
  assert.equal(await page.locator('#phone').isDisabled(), true, 'one phone: the chip cannot be pressed');
  assert.equal(await text(page, '#nav-count'), '12');
  // 7.14 GB of apps and 8.062 GB of data.
  assert.equal((await text(page, '#figure')).replace(/\s+/g, ''), '15.2GB');
  assert.equal(await text(page, '#figure small'), 'GB');
  assert.equal(await page.locator('body').evaluate((b) => b.classList.contains('nodev')), false);
  assert.deepEqual(page.problems, []);
});

// The panels that show in place of the list.
const PANELS = [
  {
    hash: '#empty', title: 'Plug in your phone', phone: ['No phone', 'Connect with a cable'], win: false,
    texts: ['Connect the iPhone with a USB cable.', 'In Settings › Developer options, turn on USB debugging.'],
  },
  {
    hash: '#empty-win', title: 'Plug in your phone', phone: ['No phone', 'Connect with a cable'], win: true,
    texts: ['Install Apple Devices from the Microsoft Store (or iTunes), so Windows can talk to the iPhone.',
      'Phone not showing up? Install your phone maker’s USB driver (Google USB Driver for Pixel).'],
  },
  {
    hash: '#waiting', title: 'Almost there', phone: ['Pixel 9', 'Android 16'], win: false,
    texts: ['Unlock the phone and tap Allow on “Allow USB debugging?”', 'Pixel 9', 'Unlock the phone.',
      'Tap Allow on “Allow USB debugging?” and tick Always allow.'],
  },
  {
    hash: '#waiting-ios', title: 'Almost there', phone: ['iPhone', 'iOS 27.2'], win: false,
    texts: ['Unlock the iPhone and tap Trust', 'Unlock the iPhone.', 'Tap Trust This Computer and enter your passcode.'],
  },
  {
    hash: '#error', title: 'Could not read the phone', phone: ['iPhone', 'iOS 27.2'], win: false,
    texts: ['Lost connection to the phone. Unlock it and check the cable.', 'Try again'],
  },
];

// The panel and what goes with it, read in one go once a panel shows: in the waiting states a
// load cycle runs every 3 s and puts skeleton rows in for a moment, and separate readings could
// fall on both sides of one.
const panelShown = (page) => eventually(() => page.evaluate(() => {
  const list = document.getElementById('list');
  const panel = list.querySelector('li.state');
  if (!panel) return null;
  return {
    title: panel.querySelector('h2').textContent.trim(),
    items: list.children.length,
    text: panel.innerText.replace(/[ \t]+/g, ' '),
    phone: [document.getElementById('phone-name').textContent.trim(), document.getElementById('phone-sub').textContent.trim()],
    nodev: document.body.classList.contains('nodev'),
    search: document.getElementById('q').disabled,
    links: list.querySelectorAll('a[data-store]').length,
  };
}));

for (const c of PANELS) {
  test(`${c.hash}: ${c.title}`, async () => {
    const page = await open(c.hash);
    const shown = await panelShown(page);
    assert.equal(shown.title, c.title);
    assert.equal(shown.items, 1, 'one panel in place of the rows');
    for (const t of c.texts) assert.ok(shown.text.includes(t), `panel shows "${t}"; it reads:\n${shown.text}`);
    assert.deepEqual(shown.phone, c.phone);
    assert.equal(shown.nodev, true);
    assert.equal(shown.search, true);
    assert.equal(await visible(page, '#win-controls'), c.win);
    assert.equal(await page.locator('body').evaluate((b) => b.classList.contains('win')), c.win);
    assert.equal(shown.links, c.win ? 1 : 0, 'the Apple Devices link only on Windows');
    assert.deepEqual(page.problems, []);
  });
}

test('#multi: two phones, the chip opens a menu with both', async () => {
  const page = await open('#multi');
  await eventually(async () => (await rowNames(page)).length === 12);
  assert.equal(await page.locator('#phone').isDisabled(), false);
  assert.equal(await visible(page, '#caret'), true);
  assert.equal(await visible(page, '#phone-menu'), false);
  await page.click('#phone');
  assert.equal(await visible(page, '#phone-menu'), true);
  assert.equal(await page.getAttribute('#phone', 'aria-expanded'), 'true');
  const items = await page.$$eval('#phone-menu [role="menuitemradio"]', (els) =>
    els.map((e) => {
      const sub = e.querySelector('.sub').textContent;
      return [e.dataset.udid, e.getAttribute('aria-checked'), e.textContent.replace(sub, '').trim(), sub.trim()];
    }));
  assert.deepEqual(items, [['demo', 'true', 'iPhone', 'iOS 27.2'], ['adb:demo', 'false', 'Pixel 9', 'Android 16']]);
  await page.click('.mark');  // a click elsewhere closes it
  assert.equal(await visible(page, '#phone-menu'), false);
  assert.deepEqual(page.problems, []);
});

// The generated list: sizes 3.2 / (i+1)^0.9 × (0.7 + 0.6 × ((37 i) mod 11) / 10) GB.
test('#many: 150 generated apps, largest first', async () => {
  const page = await open('#many');
  await eventually(async () => (await rowNames(page)).length === 150);
  const expected = Array.from({ length: 150 }, (_, i) => ({
    name: `Sample App ${String(i + 1).padStart(3, '0')}`,
    size: (3.2 / (i + 1) ** 0.9) * (0.7 + (0.6 * ((37 * i) % 11)) / 10),
  })).sort((a, b) => b.size - a.size).map((a) => a.name);
  assert.deepEqual(await rowNames(page), expected);
  assert.equal(await text(page, '#nav-count'), '150');
  const first = await page.locator('#list li.row').first().getAttribute('data-id');
  assert.equal(first, 'com.example.app1');
  assert.deepEqual(page.problems, []);
});

test('#pick: the first three apps are picked and the dock shows', async () => {
  const page = await open('#pick');
  await eventually(async () => (await page.locator('#list li.row.on').count()) === 3);
  assert.deepEqual(await textsOf(page, '#list li.row.on .name'), ['Frontline Siege', 'Reel Cutter', 'Nightshow']);
  assert.deepEqual(await page.$$eval('#list li.row.on', (els) => els.map((e) => e.querySelector('[role="checkbox"]').getAttribute('aria-checked'))),
    ['true', 'true', 'true']);
  assert.equal(await page.locator('#list li.row:not(.on) [role="checkbox"][aria-checked="true"]').count(), 0);
  assert.equal(await page.locator('#dock').evaluate((d) => d.classList.contains('show')), true);
  // 6.0 + 2.92 + 1.58 GB
  assert.equal(await text(page, '#del'), 'Free 10.5 GB');
  assert.match(await text(page, '#count'), /^3 apps/);
  assert.equal(await text(page, '#count b'), '10.5 GB');
  assert.deepEqual(page.problems, []);
});

test('#settings: the Settings view at start, version "preview"', async () => {
  const page = await open('#settings');
  await page.locator('#view-settings').waitFor();
  assert.equal(await visible(page, '#view-settings'), true);
  assert.equal(await visible(page, '#view-apps'), false);
  assert.equal(await visible(page, '#view-history'), false);
  assert.deepEqual(await page.$$eval('button.nav.on', (els) => els.map((e) => e.dataset.view)), ['settings']);
  await eventually(async () => (await text(page, '#version')) === 'preview');
  assert.deepEqual(page.problems, []);
});

test('#history: four sample entries, the third not in the App Store, nothing asked', async () => {
  const requests = [];
  const page = await suite.open({ preview: true });
  page.on('request', (r) => { if (!r.url().startsWith(suite.base)) requests.push(r.url()); });
  await page.goto(`${suite.base}/index.html#history`);
  await page.reload();  // a hash change alone does not reload the page
  await eventually(async () => (await page.locator('#history li.row.past').count()) === 4);
  assert.equal(await visible(page, '#view-history'), true);
  assert.deepEqual(await textsOf(page, '#history .name'), ['Frontline Siege', 'Reel Cutter', 'Nightshow', 'Waveform']);
  const rows = await page.$$eval('#history li.row.past', (els) => els.map((li) => {
    const button = li.querySelector('button[data-store]');
    const val = li.querySelector('.val');
    return button ? button.textContent.trim() : val && val.textContent.trim();
  }));
  assert.deepEqual(rows, ['App Store', 'App Store', 'Not in the App Store', 'App Store']);
  const sizes = await page.$$eval('#history .id', (els) => els.map((e) => e.textContent.split('·').pop().trim()));
  assert.deepEqual(sizes, ['6.0 GB', '2.9 GB', '1.6 GB', '1.3 GB']);
  assert.deepEqual(requests, []);
  assert.deepEqual(page.problems, []);
});

// What designers run (node preview/serve.mjs): the sample bridge goes into the page as served.
test('the preview server puts the sample bridge first in the page; the plain server leaves it out', async () => {
  const sample = await servePage({ sample: true });
  const browser = await launchBrowser();
  try {
    const page = await openPage(browser, sample.base, { hash: '#many' });
    await eventually(async () => (await rowNames(page)).length === 150);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  } finally {
    await browser.close();
    await sample.stop();
  }
  // The page without any bridge: no sample data, only the failure to reach the program.
  const page = await suite.open();
  await eventually(async () => (await text(page, '#list li.state h2')) === 'Could not read the phone');
  assert.match(await text(page, '#list li.state p'), /^Not connected to Voxtrel\./);
  assert.equal(await text(page, '#phone-name'), 'No phone');
  assert.deepEqual(await rowNames(page), []);
});

// The program embeds every file under ui/ (the glob in CMakeLists.txt): none of it may be the
// preview's, hold sample data or choose what to show by the address hash, and every script the
// page ships is one its modules load.
test('the embedded page holds no preview code, and ships only the scripts its modules load', async () => {
  const root = resolve(UI, '..');
  const cmake = await readFile(join(root, 'CMakeLists.txt'), 'utf8');
  const glob = cmake.match(/file\(GLOB_RECURSE UI_FILES CONFIGURE_DEPENDS \$\{CMAKE_SOURCE_DIR\}\/([^)\s]+)\)/);
  assert.equal(glob?.[1], 'ui/*', 'the program embeds ui/ as a whole');
  const shipped = (await readdir(UI, { recursive: true, withFileTypes: true }))
    .filter((e) => e.isFile()).map((e) => relative(UI, join(e.parentPath ?? e.path, e.name)));
  const previewFiles = await readdir(join(root, 'preview'));
  assert.ok(previewFiles.includes('sample-bridge.js'));
  for (const file of shipped) {
    assert.ok(!previewFiles.includes(file.split('/').pop()), `ui/${file} is a preview file`);
    if (!/\.(js|html|css)$/.test(file)) continue;
    const body = await readFile(join(UI, file), 'utf8');
    for (const banned of [/demo/i, /location\.hash/, /sample[-_ ]?bridge/i, /SAMPLE_APPS/]) {
      assert.doesNotMatch(body, banned, `ui/${file}`);
    }
  }

  const html = await readFile(join(UI, 'index.html'), 'utf8');
  const tags = [...html.matchAll(/<script\b([^>]*)>/g)].map((m) => m[1]);
  assert.ok(tags.length > 0);
  for (const attrs of tags) assert.match(attrs, /type="module"/, `a classic script in index.html: ${attrs}`);
  const loaded = new Set();
  const visit = async (file) => {
    if (loaded.has(file)) return;
    loaded.add(file);
    const code = await readFile(join(UI, file), 'utf8');
    for (const m of code.matchAll(/^import\s+(?:[^'"]*\sfrom\s+)?['"]\.\/([^'"]+)['"]/gm)) await visit(m[1]);
  };
  for (const attrs of tags) await visit(attrs.match(/src="([^"]+)"/)[1]);
  const scripts = shipped.filter((f) => f.endsWith('.js')).sort();
  assert.deepEqual([...loaded].sort(), scripts);
});
