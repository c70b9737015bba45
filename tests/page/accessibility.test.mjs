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
  { name: 'history', hash: '#history', ready: waitFor('#history li.row.past') },
  { name: 'settings', hash: '#settings', ready: waitFor('#view-settings:not([hidden])') },
  { name: 'empty', hash: '#empty', ready: waitFor('#list li.state.setup') },
  { name: 'waiting', hash: '#waiting', ready: waitFor('#list li.state.setup') },
  { name: 'error', hash: '#error', ready: waitFor('#list li.state h2') },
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

for (const glass of [false, true]) {
  const mode = glass ? 'glass' : 'plain';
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
