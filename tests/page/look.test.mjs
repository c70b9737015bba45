// The look at the widths the page is made for: one-line rows that keep their height, what
// narrow windows drop, locks, the keyboard-only focus ring, reduced motion and the still light of
// software renderers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, bridgeScript, eventually } from './harness.mjs';

const suite = pageSuite();

const IPHONE = { udid: '00008110-000A', name: 'Ana’s iPhone', os: 'iOS 18.1', platform: 'ios' };
const LONG = 'An app name so long that no window of any width could ever show it on one line without cutting it';
const APPS = [
  { bundle_id: `com.example.${'verylongidentifier'.repeat(8)}`, name: LONG, version: '1.0', app_bytes: 3e9, data_bytes: 1e9 },
  { bundle_id: 'com.example.notes', name: 'Notes', version: '2.0', app_bytes: 2e8, data_bytes: 0 },
];

// `renderer`: the graphics renderer the shell names to the page.
async function open({ renderer, ...options } = {}) {
  const bridge = bridgeScript({ auto: { list_devices: { value: [IPHONE] }, list_apps: { value: APPS } } });
  const named = renderer === undefined ? '' : `window.voxtrel.renderer = ${JSON.stringify(renderer)};`;
  const page = await suite.open({ ...options, init: bridge + named });
  await page.waitForFunction(() => document.querySelectorAll('#list li.row').length === 2);
  return page;
}

// Whether each element is shown: present, displayed, not invisible and not clipped down to a
// pixel for assistive technology only.
const shown = (page, selectors) => page.evaluate((list) => Object.fromEntries(list.map((s) => {
  const e = document.querySelector(s);
  const box = e?.getBoundingClientRect();
  const visible = !!e && e.getClientRects().length > 0 && box.width > 1 && box.height > 1 &&
    getComputedStyle(e).visibility !== 'hidden';
  return [s, visible];
})), selectors);

test('a very long name and id end in an ellipsis on one line; the row stays 64 px high', async () => {
  const page = await open();
  const row = await page.locator('#list li.row').first().evaluate((li) => {
    const cut = (e) => ({ cut: e.scrollWidth > e.clientWidth, overflow: getComputedStyle(e).textOverflow, lines: Math.round(e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight)) });
    return { height: li.getBoundingClientRect().height, name: cut(li.querySelector('.name')), id: cut(li.querySelector('.id')), sizeRight: li.querySelector('.size').getBoundingClientRect().right <= li.getBoundingClientRect().right };
  });
  assert.deepEqual(row, { height: 64, name: { cut: true, overflow: 'ellipsis', lines: 1 }, id: { cut: true, overflow: 'ellipsis', lines: 1 }, sizeRight: true });
});

const WIDTHS = [
  { width: 1100, stack: 232, figure: '96px', expect: { '.mark': true, '#phone-name': true, '#phone-sub': true, '#stack': true, '#list .id': true, '#dot': true } },
  { width: 700, stack: 160, figure: '72px', expect: { '.mark': true, '#phone-name': true, '#phone-sub': false, '#stack': true, '#list .id': true, '#dot': true } },
  { width: 600, stack: null, figure: '72px', expect: { '.mark': false, '#phone-name': false, '#phone-sub': false, '#stack': false, '#list .id': false, '#dot': true } },
];
for (const w of WIDTHS) {
  test(`at ${w.width} px: what the bar, the hero and the rows show`, async () => {
    const page = await open({ viewport: { width: w.width, height: 760 } });
    assert.deepEqual(await shown(page, Object.keys(w.expect)), w.expect);
    const sizes = await page.evaluate(() => ({
      stack: document.querySelector('#stack').getClientRects().length ? document.querySelector('#stack').getBoundingClientRect().width : null,
      figure: getComputedStyle(document.querySelector('#figure')).fontSize,
    }));
    assert.deepEqual(sizes, { stack: w.stack, figure: w.figure });
    if (w.width === 600) {
      // Error lines go too at this width.
      await page.evaluate(() => { document.querySelector('#list .id').classList.add('err'); });
      assert.deepEqual(await shown(page, ['#list .id']), { '#list .id': false });
    }
  });
}

test('a kept row shows its lock at rest; another row only on hover or keyboard focus', async () => {
  const page = await open({ storage: { 'voxtrel.keep': JSON.stringify([APPS[1].bundle_id]) } });
  const opacity = (i) => page.locator('#list li.row .lock').nth(i).evaluate((e) => getComputedStyle(e).opacity);
  await page.mouse.move(5, 5);
  const kept = await page.locator('#list li.row').nth(1).evaluate((li) => li.classList.contains('kept'));
  assert.equal(kept, true, 'the stored lock applies');
  // Past the state transitions, whatever the machine's speed.
  await eventually(async () => (await opacity(0)) === '0' && (await opacity(1)) === '1');
  await page.locator('#list li.row').first().hover();
  await eventually(async () => (await opacity(0)) === '1');
});

test('the focus ring shows for the keyboard, not for a click', async () => {
  const page = await open();
  const ring = () => page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
  await page.locator('#refresh').click();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'refresh');
  assert.equal(await ring(), 'none');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'refresh');
  assert.equal(await ring(), 'solid');
});

test('with reduced motion the dock, rows, buttons and the background change at once', async () => {
  for (const [motion, still] of [['reduce', true], ['no-preference', false]]) {
    const page = await open({ reducedMotion: motion });
    // The drift belongs to the background image, which glass mode replaces: look at it without.
    const timings = await page.evaluate(() => document.documentElement.classList.remove('glass') || ['#dock', '#list li.row', '#refresh', '.nav', '.bg'].map((s) => {
      const c = getComputedStyle(document.querySelector(s));
      return s === '.bg' ? c.animationName === 'none' : c.transitionDuration.split(', ').every((d) => d === '0s');
    }));
    assert.deepEqual(timings, Array(5).fill(still), motion);
  }
});

// Where the renderer draws on the main processor the page is marked soft: the background image
// stands still, the dock fades in steps without sliding, a change of state shows at once, and the
// style sheet's own glass is what the pill and the dock wear.
test('on a software renderer the light stands still and the style sheet\'s glass stays', async () => {
  for (const [renderer, soft] of [['llvmpipe (LLVM 15.0.6, 256 bits)', true], [undefined, false]]) {
    const page = await open({ renderer });
    const look = await page.evaluate(() => {
      const style = (s) => getComputedStyle(document.querySelector(s));
      return {
        soft: document.documentElement.classList.contains('soft'),
        drift: style('.bg').animationName,
        bg: style('.bg').display !== 'none' && style('.bg').backgroundImage.includes('bg.jpg'),
        pill: style('.pill').backgroundImage.startsWith('linear-gradient') && style('.pill').boxShadow !== 'none',
        dock: style('#dock').backgroundImage.startsWith('linear-gradient') && style('#dock').boxShadow !== 'none',
        mask: style('#main').webkitMaskImage,
        dockStepped: style('#dock').transitionTimingFunction.split(', ').every((f) => f.startsWith('steps(')),
        // A change of state: a row's hover, a pick's check, a button, the stack's light.
        stateGlides: ['.row', '.check', '.btn', '.stack-art .lit'].map((s) => style(s).transitionDuration.split(', ')[0]),
        dockSlides: (() => {
          const dock = document.querySelector('#dock');
          dock.style.transition = 'none';  // the end of each movement, not its first frame
          const hidden = getComputedStyle(dock).transform;
          dock.classList.add('show');
          const shown = getComputedStyle(dock).transform;
          dock.classList.remove('show');
          dock.style.transition = '';
          return hidden !== shown;
        })(),
      };
    });
    assert.deepEqual(look, { soft, drift: soft ? 'none' : 'bg-drift', bg: true, pill: true, dock: true, mask: 'none',
      dockStepped: soft, dockSlides: !soft, stateGlides: Array(4).fill(soft ? '0s' : '0.25s') }, String(renderer));
  }
});
