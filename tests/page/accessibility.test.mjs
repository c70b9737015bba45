// The page against axe-core's WCAG 2.x A/AA and best-practice rules, in every sample state and the
// states between them (an armed delete, a deletion running, a failed row, the phone menu open),
// with and without glass, at the full width and at each width where the style sheet changes the
// layout; and the page under the high-contrast and forced-colour preferences.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { resolve } from 'node:path';
import { pageSuite, bridgeScript, eventually, settle, waitForCalls } from './harness.mjs';

const suite = pageSuite();
const AXE = await readFile(resolve(import.meta.dirname, '../../node_modules/axe-core/axe.min.js'), 'utf8');
const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'];

// Moderate findings that stay, by rule id, with the reason; anything serious or critical fails.
const ALLOWED_MODERATE = new Map();

// The widths the style sheet lays out differently: full, below 860 px, below 760 px and 640 px.
const WIDTHS = [1100, 800, 600];

const IPHONE = { udid: '00008110-000A', name: 'Ana’s iPhone', os: 'iOS 18.1', platform: 'ios' };
const APPS = [
  { bundle_id: 'com.t.alpha', name: 'Alpha', version: '1.0', app_bytes: 3e9, data_bytes: 1e9 },
  { bundle_id: 'com.t.bravo', name: 'Bravo', version: '1.0', app_bytes: 2e9, data_bytes: 2e8 },
  { bundle_id: 'com.t.charlie', name: 'Charlie', version: '1.0', app_bytes: 1e9, data_bytes: 0 },
];
// A scripted phone whose deletions wait for the test, so the running loop holds still.
const scripted = () => ({
  init: bridgeScript({ auto: { list_devices: { value: [IPHONE] }, list_apps: { value: APPS } } }),
  storage: { 'voxtrel.keep': JSON.stringify(['com.t.charlie']) },
});

const waitFor = (selector) => (page) => page.locator(selector).first().waitFor();
const pickTwo = async (page) => {
  await page.locator('#list li.row').first().waitFor();
  for (const id of ['com.t.alpha', 'com.t.bravo']) await page.click(`#list li.row[data-id="${id}"] .name`);
};

const STATES = [
  { name: 'apps', hash: '#', ready: waitFor('#list li.row') },
  { name: 'many', hash: '#many', ready: (page) => eventually(async () => (await page.locator('#list li.row').count()) === 150) },
  { name: 'pick', hash: '#pick', ready: (page) => eventually(async () => (await page.locator('#list li.row.on').count()) === 3) },
  // An Android phone's rows with when each app was last used, and the step that picks the unused.
  { name: 'android usage', hash: '#android', ready: waitFor('#list li.row .used') },
  { name: 'history', hash: '#history', ready: waitFor('#history li.row.past') },
  { name: 'settings', hash: '#settings', ready: waitFor('#view-settings:not([hidden])') },
  { name: 'empty', hash: '#empty', ready: waitFor('#list li.state.setup') },
  { name: 'waiting', hash: '#waiting', ready: waitFor('#list li.state.setup') },
  { name: 'error', hash: '#error', ready: waitFor('#list li.state h2') },
  {
    // Caches under the figure, and "Remove, keep data" beside Delete with the app it cannot take named.
    name: 'android, keep data', hash: '#android',
    ready: async (page) => {
      await page.locator('#caches:not([hidden])').waitFor();
      await page.locator('#list li.row').first().waitFor();
      for (const i of [0, 1]) await page.locator('#list li.row .name').nth(i).click();
      await page.locator('#archive:not([hidden])').waitFor();
      await page.locator('#archive-note:not([hidden])').waitFor();
    },
  },
  {
    name: 'phone menu open', hash: '#multi',
    ready: async (page) => {
      await page.locator('#phone:not([disabled])').waitFor();
      await page.click('#phone');
      await page.locator('#phone-menu:not([hidden]) button').first().waitFor();
    },
  },
  {
    name: 'delete armed', ...scripted(),
    ready: async (page) => {
      await pickTwo(page);
      await page.click('#del');
      await eventually(async () => (await page.textContent('#del')).startsWith('Delete all 2'));
    },
  },
  {
    name: 'deleting', ...scripted(),
    ready: async (page) => {
      await pickTwo(page);
      await page.click('#del');
      await page.click('#del');
      await waitForCalls(page, 'uninstall_app');
      await page.locator('#list li.row.busy').waitFor();
    },
  },
  {
    name: 'failed row', ...scripted(),
    ready: async (page) => {
      await pickTwo(page);
      await page.click('#del');
      await page.click('#del');
      await settle(page, 'uninstall_app', { error: 'Device busy' }, { bundleId: 'com.t.alpha' });
      await page.locator('#list li.row .id.err').waitFor();
    },
  },
];

// Runs axe over the whole document; gives the findings that fail, one line each.
async function findings(page, where) {
  const violations = await page.evaluate((tags) => window.axe.run(document, { runOnly: tags, resultTypes: ['violations'] })
    .then((r) => r.violations.map((v) => ({ id: v.id, impact: v.impact, targets: v.nodes.map((n) => n.target.join(' ')) }))), TAGS);
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical' || (v.impact === 'moderate' && !ALLOWED_MODERATE.has(v.id)))
    .map((v) => `${where}: ${v.id} (${v.impact}) at ${v.targets.slice(0, 6).join(' | ')}${v.targets.length > 6 ? ` and ${v.targets.length - 6} more` : ''}`);
}

// Plain, glass, and the page for someone who asked for more contrast (which shows no glass).
for (const [mode, glass, contrast] of [['plain', false, null], ['glass', true, null], ['more contrast', true, 'more']]) {
  test(`axe finds nothing serious in any state, ${mode}`, async () => {
    const failed = [];
    for (const s of STATES) {
      const page = await suite.open({
        preview: !s.init, init: s.init, storage: s.storage, hash: s.hash === '#' ? '' : s.hash, reducedMotion: 'reduce',
        viewport: { width: WIDTHS[0], height: 760 },
      });
      // This browser has no WebGL, so the glass layer never starts by itself: the page is put in
      // its glass mode as glass.js does, which takes away the style sheet's own glass and light.
      if (glass) await page.evaluate(() => document.documentElement.classList.add('glass'));
      if (contrast) await page.emulateMedia({ contrast });
      await s.ready(page);
      await page.evaluate(AXE);
      for (const width of WIDTHS) {
        await page.setViewportSize({ width, height: 760 });
        failed.push(...await findings(page, `${s.name} (${mode}, ${width} px)`));
      }
      assert.deepEqual(page.problems, [], s.name);
      await page.context().close();
    }
    assert.deepEqual(failed, []);
  });
}

// Opens the scripted phone with Charlie kept; gives the page once its rows show.
async function openRows(options = {}) {
  const page = await suite.open({ ...scripted(), ...options });
  await page.locator('#list li.row[data-id="com.t.charlie"].kept').waitFor();
  return page;
}

test('each row is a list item holding the pick, named by the app, its sizes and keeping, beside its own lock', async () => {
  const page = await openRows();
  const shape = await page.$$eval('#list > *', (items) => items.map((li) => [li.tagName, [...li.children].map((c) => c.getAttribute('role') || c.tagName)]));
  assert.deepEqual(shape, Array(3).fill(['LI', ['checkbox', 'BUTTON']]));
  const pick = (name) => page.getByRole('checkbox', { name, exact: true });
  assert.equal(await pick('Alpha, 4.0 GB, 1.0 GB data').getAttribute('aria-checked'), 'false');
  assert.equal(await pick('Charlie, 1.0 GB, 1 KB data, kept').getAttribute('aria-disabled'), 'true');
  assert.equal(await page.getByRole('button', { name: 'Unlock Charlie', exact: true }).getAttribute('aria-pressed'), 'true');
  assert.equal(await page.getByRole('listitem').count(), 3);

  // A click anywhere on the row but the lock picks; the lock keeps and leaves the pick alone.
  await page.click('#list li.row[data-id="com.t.alpha"] .size');
  assert.equal(await pick('Alpha, 4.0 GB, 1.0 GB data').getAttribute('aria-checked'), 'true');
  await page.click('#list li.row[data-id="com.t.bravo"] .lock');
  assert.equal(await pick('Bravo, 2.2 GB, 200 MB data, kept').getAttribute('aria-checked'), 'false');
  // Enter on the lock is the lock's own: it unkeeps without picking.
  await page.getByRole('button', { name: 'Unlock Bravo', exact: true }).focus();
  await page.keyboard.press('Enter');
  assert.equal(await pick('Bravo, 2.2 GB, 200 MB data').getAttribute('aria-checked'), 'false');
  assert.deepEqual(page.problems, []);
});

const styleOf = (page, selector, props) => page.locator(selector).first().evaluate((e, [p, pseudo]) => {
  const c = getComputedStyle(e, pseudo);
  return Object.fromEntries(p.map((k) => [k, c.getPropertyValue(k)]));
}, [props, null]);

// The contrast of the colour text `selector` is drawn in against the canvas.
const inkContrast = (page, selector) => page.locator(selector).first().evaluate((e) => {
  const rgb = (text) => text.match(/[\d.]+/g).slice(0, 3).map(Number);
  const lum = (c) => c.map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
    .reduce((s, v, i) => s + v * [0.2126, 0.7152, 0.0722][i], 0);
  const [a, b] = [lum(rgb(getComputedStyle(e).color)), lum(rgb(getComputedStyle(document.body).backgroundColor))].sort((x, y) => y - x);
  return (a + 0.05) / (b + 0.05);
});

test('asked for more contrast: stronger ink and edges, no light or glass, picked rows edged', async () => {
  const page = await openRows();
  await page.evaluate(() => {
    document.documentElement.classList.add('glass');
    const layer = document.createElement('canvas');
    layer.id = 'glass';
    document.body.prepend(layer);
  });
  await page.click('#list li.row[data-id="com.t.alpha"] .name');
  const look = async () => ({
    subtle: await inkContrast(page, '#list li.row .id'),
    bg: (await styleOf(page, '.bg', ['display'])).display,
    glass: (await styleOf(page, '#glass', ['display'])).display,
    picked: (await styleOf(page, '#list li.row.on', ['box-shadow']))['box-shadow'],
    edge: (await styleOf(page, '.toolbar', ['border-bottom-color']))['border-bottom-color'],
  });
  const usual = await look();
  await page.emulateMedia({ contrast: 'more' });
  const more = await look();
  assert.ok(usual.subtle >= 4.5 && usual.subtle < 7, `usual subtle ink ${usual.subtle}`);
  assert.ok(more.subtle >= 7, `subtle ink with more contrast ${more.subtle}`);
  assert.deepEqual([usual.glass, more.bg, more.glass], ['block', 'none', 'none']);
  assert.equal(usual.picked, 'none');
  assert.match(more.picked, /rgb\(255, 122, 61\).*inset|inset.*rgb\(255, 122, 61\)/);
  assert.notEqual(more.edge, usual.edge);
});

test('forced colours: the picked row keeps a border and a filled check, the focused row a ring', async () => {
  const page = await openRows();
  await page.emulateMedia({ forcedColors: 'active' });
  await page.click('#list li.row[data-id="com.t.alpha"] .name');
  const rows = await page.$$eval('#list li.row', (els) => els.map((li) => {
    const row = getComputedStyle(li);
    const check = getComputedStyle(li.querySelector('.check'));
    return { on: li.classList.contains('on'), border: row.borderTopStyle, check: check.backgroundColor };
  }));
  const [picked, other] = [rows.find((r) => r.on), rows.find((r) => !r.on)];
  assert.equal(picked.border, 'solid');
  assert.equal(other.border, 'none');
  assert.notEqual(picked.check, other.check);

  // The keyboard reaches the picks in order after the toolbar; the row of the focused one is ringed.
  await page.locator('#refresh').focus();
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.closest('li.row')?.dataset.id), 'com.t.alpha');
  const ring = await styleOf(page, '#list li.row[data-id="com.t.alpha"]', ['outline-style']);
  assert.equal(ring['outline-style'], 'solid');
  assert.equal((await styleOf(page, '#list li.row[data-id="com.t.bravo"]', ['outline-style']))['outline-style'], 'none');
  assert.deepEqual(page.problems, []);
});
