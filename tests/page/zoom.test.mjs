// Low vision: the page zoomed to 200 % (a 1100 by 760 window shows 550 by 380 CSS pixels) and to
// 400 % of a 1280 px window (320 CSS pixels, the width pages must reflow to): nothing spills
// sideways, no two controls overlap, and every control of the bar, the toolbar, the rows and the
// dock stays inside the window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, bridgeScript } from './harness.mjs';

const suite = pageSuite();

const IPHONE = { udid: '00008110-000A', name: 'Ana’s iPhone', os: 'iOS 18.1', platform: 'ios' };
const PIXEL = { udid: 'adb:s:R58M', name: 'Ben’s Pixel', os: 'Android 14', platform: 'android' };
const LONG = 'An app name so long that no window of any width could ever show it on one line';
const APPS = [
  { bundle_id: 'com.example.long', name: LONG, version: '1.0', app_bytes: 3e9, data_bytes: 1e9 },
  { bundle_id: 'com.example.notes', name: 'Notes', version: '2.0', app_bytes: 2e8, data_bytes: null },
  { bundle_id: 'com.example.maps', name: 'Maps', version: '2.0', app_bytes: 9e8, data_bytes: 1e8 },
];

// The controls that must stay usable, each group checked for overlaps among its own members.
const GROUPS = {
  bar: ['.bar .nav', '#phone', '.win-controls button'],
  toolbar: ['#q', '#sort', '#refresh'],
  row: ['#list li.row:first-child .name', '#list li.row:first-child .size', '#list li.row:first-child .lock'],
  dock: ['#count', '#clear', '#del'],
};

function layout(page) {
  return page.evaluate((groups) => {
    const box = (e) => e.getBoundingClientRect();
    const visible = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
    const overlap = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
    const problems = [];
    if (document.documentElement.scrollWidth > innerWidth + 1) problems.push(`the page spills sideways: ${document.documentElement.scrollWidth} > ${innerWidth}`);
    for (const [group, selectors] of Object.entries(groups)) {
      const shown = selectors.flatMap((s) => [...document.querySelectorAll(s)].filter(visible).map((e) => [s, e]));
      if (!shown.length) problems.push(`${group}: nothing shows`);
      for (const [s, e] of shown) {
        const r = box(e);
        if (r.left < -0.5 || r.right > innerWidth + 0.5) problems.push(`${s} is outside the window: ${Math.round(r.left)}..${Math.round(r.right)} of ${innerWidth}`);
      }
      for (let i = 0; i < shown.length; i++) {
        for (let j = i + 1; j < shown.length; j++) {
          if (overlap(box(shown[i][1]), box(shown[j][1]))) problems.push(`${shown[i][0]} overlaps ${shown[j][0]}`);
        }
      }
    }
    return problems;
  }, GROUPS);
}

// `controls`: the page draws the window's own controls in its bar, as on Linux.
const ZOOMS = [
  { label: '200 % of a 1100 px window', viewport: { width: 550, height: 380 }, scale: 2 },
  { label: '200 % of a 1100 px window with its own window controls', viewport: { width: 550, height: 380 }, scale: 2, controls: true },
  { label: '400 % of a 1280 px window', viewport: { width: 320, height: 256 }, scale: 4 },
  { label: '400 % of a 1280 px window with its own window controls', viewport: { width: 320, height: 256 }, scale: 4, controls: true },
];

for (const z of ZOOMS) {
  test(`at ${z.label}: nothing spills, overlaps or leaves the window`, async () => {
    const bridge = bridgeScript({ auto: { list_devices: { value: [IPHONE, PIXEL] }, list_apps: { value: APPS } }, ownWindowControls: !!z.controls });
    const page = await suite.open({ viewport: z.viewport, scale: z.scale, init: bridge });
    await page.waitForFunction(() => document.querySelectorAll('#list li.row').length === 3);
    // With an app picked the dock shows too.
    await page.locator('#list li.row .name').first().click();
    await page.waitForFunction(() => document.querySelector('#dock').classList.contains('show'));
    assert.deepEqual(await layout(page), []);
    // Every row can still be picked and kept: the lock is reachable beside the size.
    const lock = page.locator('#list li.row .lock').nth(1);
    await lock.focus();
    await page.keyboard.press('Enter');
    assert.equal(await lock.getAttribute('aria-pressed'), 'true');
    assert.deepEqual(page.problems, []);
  });
}
