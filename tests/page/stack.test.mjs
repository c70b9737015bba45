// The storage stack on its own: a small fixture page of the served origin (under the program's
// policy) that loads only the style sheet and the stack.js module, so that the rest of the page cannot
// disturb it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { PATIENCE, POLICY, freezeClock, launchBrowser, serveUi } from './harness.mjs';

const FIXTURE = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><link rel="stylesheet" href="app.css"></head>
<body><div class="stack idle" id="stack" aria-hidden="true"><div class="label"><b id="stack-big">0</b><span id="stack-small">used</span></div></div>
</body></html>`;

let server;
let browser;
before(async () => {
  server = await serveUi();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

// A fresh page with the stack made on #stack as `window.s`. Tier i (0 the top) is
// `window.tier(i)`.
async function open({ reducedMotion = 'no-preference', viewport = { width: 1100, height: 760 }, clock = false } = {}) {
  const context = await browser.newContext({ viewport, reducedMotion });
  context.setDefaultTimeout(PATIENCE);
  const page = await context.newPage();
  if (clock) await page.clock.install();
  page.problems = [];
  page.on('pageerror', (e) => page.problems.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') page.problems.push(m.text()); });
  await page.route(`${server.base}/stack-fixture.html`, (route) => route.fulfill({
    status: 200, contentType: 'text/html; charset=utf-8', headers: { 'Content-Security-Policy': POLICY }, body: FIXTURE,
  }));
  await page.goto(`${server.base}/stack-fixture.html`);
  await page.evaluate(async () => {
    const { StorageStack } = await import(new URL('stack.js', location.href));
    window.s = StorageStack(document.getElementById('stack'));
    window.tier = (i) => document.querySelectorAll('#stack g.tier')[2 - i];
  });
  if (clock) await freezeClock(page, { installed: true });
  return page;
}

// Per tier, top first: the dash pattern and the lit classes.
function lights(page) {
  return page.evaluate(() => [0, 1, 2].map((i) => {
    const g = window.tier(i);
    const slots = g.querySelectorAll('rect.slot');
    return {
      dash: g.querySelector('path.lit').getAttribute('stroke-dasharray'),
      touched: g.classList.contains('touched'),
      full: g.classList.contains('full'),
      slots: [slots[0].classList.contains('on'), slots[1].classList.contains('on')],
    };
  }));
}

const DARK = { dash: '0.00 100', touched: false, full: false, slots: [false, false] };
const FULL = { dash: '100.00 100', touched: true, full: true, slots: [true, true] };

describe('drawing', () => {
  let page;
  before(async () => { page = await open(); });
  after(() => page.context().close());

  test('the drawing is the first child of the host, before the label, hidden from assistive technology', async () => {
    const art = await page.evaluate(() => {
      const host = document.getElementById('stack');
      const svg = host.firstElementChild;
      return {
        tag: svg.tagName, ns: svg.namespaceURI, cls: svg.getAttribute('class'), box: svg.getAttribute('viewBox'),
        hidden: svg.getAttribute('aria-hidden'), next: svg.nextElementSibling.className, count: host.children.length,
      };
    });
    assert.deepEqual(art, {
      tag: 'svg', ns: 'http://www.w3.org/2000/svg', cls: 'stack-art', box: '0 0 200 150',
      hidden: 'true', next: 'label', count: 2,
    });
    assert.deepEqual(page.problems, []);
  });

  test('three tiers, bottom tier first, each with its parts and exact geometry', async () => {
    const groups = await page.evaluate(() => [...document.querySelectorAll('#stack svg > g')].map((g) => ({
      cls: g.getAttribute('class'),
      i: g.style.getPropertyValue('--i'),
      parts: [...g.children].map((c) => `${c.tagName}.${c.getAttribute('class')}`),
      body: g.querySelector('.body').getAttribute('d'),
      top: ['cx', 'cy', 'rx', 'ry'].map((a) => g.querySelector('.top').getAttribute(a)),
      track: g.querySelector('.track').getAttribute('d'),
      lit: ['d', 'pathLength', 'stroke-dasharray'].map((a) => g.querySelector('.lit').getAttribute(a)),
      slots: [...g.querySelectorAll('.slot')].map((r) => ['x', 'y', 'width', 'height', 'rx'].map((a) => r.getAttribute(a))),
    })));
    const parts = ['path.body', 'ellipse.top', 'path.track', 'path.lit', 'rect.slot', 'rect.slot'];
    // Bottom, middle, top: yt 98, 60, 22 and yb 128, 90, 52.
    const expected = [[98, 128, '125.75', '122.70'], [60, 90, '87.75', '84.70'], [22, 52, '49.75', '46.70']];
    assert.equal(groups.length, 3);
    groups.forEach((g, n) => {
      const [yt, yb, y1, y2] = expected[n];
      assert.deepEqual(g, {
        cls: 'tier',
        i: String(n),
        parts,
        body: `M25 ${yt}V${yb}A75 18 0 0 0 175 ${yb}V${yt}Z`,
        top: ['100', String(yt), '75', '18'],
        track: `M25 ${yb}A75 18 0 0 0 175 ${yb}`,
        lit: [`M25 ${yb}A75 18 0 0 0 175 ${yb}`, '100', '0 100'],
        slots: [['138', y1, '10', '4', '2'], ['152', y2, '10', '4', '2']],
      }, `group ${n}`);
    });
  });

  test('each tier paints over the one below it', async () => {
    // A point on the top tier's lower edge that also lies inside the middle tier's top ellipse.
    const hit = await page.evaluate(() => {
      const svg = document.querySelector('#stack svg');
      const m = svg.getScreenCTM();
      const at = (x, y) => document.elementFromPoint(m.a * x + m.e, m.d * y + m.f);
      return [at(100, 65), at(100, 100)].map((e) => [...e.parentNode.parentNode.children].indexOf(e.parentNode));
    });
    // (100, 65) is the top tier's body (group 2) over the middle tier's top; (100, 100) the
    // middle tier's body (group 1) over the bottom tier's top.
    assert.deepEqual(hit, [2, 1]);
  });
});

describe('lighting a share', () => {
  let page;
  before(async () => { page = await open(); });
  after(() => page.context().close());

  const cases = [
    ['nothing', 0, [DARK, DARK, DARK]],
    ['a third', 1 / 3, [FULL, DARK, DARK]],
    ['a half', 0.5, [FULL, { dash: '50.00 100', touched: true, full: false, slots: [true, false] }, DARK]],
    ['two thirds and a bit', 0.7, [FULL, FULL, { dash: '10.00 100', touched: true, full: false, slots: [true, false] }]],
    ['0.9997, the bottom tier lit to 0.9991 counts as full', 0.9997, [FULL, FULL, { ...FULL, dash: '99.91 100' }]],
    ['everything', 1, [FULL, FULL, FULL]],
    ['more than everything', 1.5, [FULL, FULL, FULL]],
    ['less than nothing', -0.2, [DARK, DARK, DARK]],
    ['a tiny share', 0.0001, [{ dash: '0.03 100', touched: true, full: false, slots: [true, false] }, DARK, DARK]],
  ];
  for (const [name, share, expected] of cases) {
    test(`set(${share}): ${name}`, async () => {
      await page.evaluate((f) => window.s.set(f), share);
      assert.deepEqual(await lights(page), expected);
    });
  }

  test('going back down unlights the tiers and their slots', async () => {
    await page.evaluate(() => { window.s.set(1); window.s.set(0.2); });
    assert.deepEqual(await lights(page), [
      { dash: '60.00 100', touched: true, full: false, slots: [true, false] }, DARK, DARK]);
  });

  test('the lit line shows only on touched tiers, in the accent colour; lit slots too', async () => {
    // The line's opacity and the slots' fill glide on different curves: read the colours only
    // once every glide on the stack has finished.
    await page.evaluate(async () => {
      window.s.set(0.5);
      await Promise.all(document.getElementById('stack').getAnimations({ subtree: true })
        .filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => {})));
    });
    assert.equal(await page.evaluate(() => [0, 1, 2].map((i) => getComputedStyle(window.tier(i).querySelector('.lit')).opacity).join()), '1,1,0');
    const colours = await page.evaluate(() => {
      const g = window.tier(1);
      const [on, off] = g.querySelectorAll('.slot');
      return [getComputedStyle(g.querySelector('.lit')).stroke, getComputedStyle(on).fill, getComputedStyle(off).fill];
    });
    assert.deepEqual(colours, ['rgb(255, 122, 61)', 'rgb(255, 122, 61)', 'rgb(244, 241, 234)']);
  });
});

describe('lifting after a deletion', () => {
  test('with the share 0.5 the top tier lifts, the middle fades, the bottom stays; then all dark and settling', async () => {
    const page = await open();
    try {
      // As on the page: the tiers settled when the list arrived, then apps were picked.
      await page.evaluate(async () => {
        window.s.settle();
        await Promise.all(document.getElementById('stack').getAnimations({ subtree: true }).map((a) => a.finished));
      });
      const during = await page.evaluate(() => {
        window.s.set(0.5);
        window.done = false;
        window.s.lift().then(() => {
          // The tiers come back unlit at once: nothing may glide back from the lifted look.
          window.gliding = document.getElementById('stack').getAnimations({ subtree: true })
            .filter((a) => a instanceof CSSTransition).map((a) => a.transitionProperty);
          window.done = true;
        });
        return [0, 1, 2].map((i) => ['lift', 'fade'].filter((c) => window.tier(i).classList.contains(c)).join());
      });
      assert.deepEqual(during, ['lift', 'fade', '']);

      // The full tier rises 16 units and fades out; the partly lit one stays but its light goes.
      await page.waitForFunction(() => {
        const top = getComputedStyle(window.tier(0));
        return window.done || (top.opacity === '0' && new DOMMatrix(top.transform).f === -16);
      });
      await page.waitForFunction(() => window.done, null, { timeout: PATIENCE });

      assert.deepEqual(await lights(page), [DARK, DARK, DARK]);
      assert.deepEqual(await page.evaluate(() => window.gliding), []);
      const after = await page.evaluate(() => [0, 1, 2].map((i) => {
        const g = window.tier(i);
        return [[...g.classList].join(' '), getComputedStyle(g).animationName, getComputedStyle(g).animationDelay];
      }));
      // Bottom lands first, the top tier 120 ms later.
      assert.deepEqual(after, [
        ['tier settle', 'stack-drop', '0.12s'],
        ['tier settle', 'stack-drop', '0.06s'],
        ['tier settle', 'stack-drop', '0s'],
      ]);
      assert.deepEqual(page.problems, []);
    } finally {
      await page.context().close();
    }
  });

  test('lifted(on) puts the lifted look on and takes it off', async () => {
    const page = await open();
    try {
      const looks = await page.evaluate(() => {
        const classes = () => [0, 1, 2].map((i) => ['lift', 'fade'].filter((c) => window.tier(i).classList.contains(c)).join());
        window.s.set(0.9);
        window.s.lifted(true);
        const on = classes();
        window.s.lifted(false);
        return [on, classes()];
      });
      assert.deepEqual(looks, [['lift', 'lift', 'fade'], ['', '', '']]);
      // The fading tier's lit slot goes back to the unlit colour.
      await page.evaluate(() => window.s.lifted(true));
      await page.waitForFunction(() => getComputedStyle(window.tier(2).querySelector('.slot.on')).fill === 'rgb(244, 241, 234)');
    } finally {
      await page.context().close();
    }
  });

  // On the page's fake clock: resolved exactly when its time is up, whatever the machine's speed.
  for (const [reducedMotion, ms] of [['reduce', 300], ['no-preference', 600]]) {
    test(`lift() resolves after ${ms} ms (${reducedMotion})`, async () => {
      const page = await open({ reducedMotion, clock: true });
      try {
        await page.evaluate(() => {
          window.s.set(1);
          window.lifted = false;
          window.s.lift().then(() => { window.lifted = true; });
        });
        await page.clock.runFor(ms - 1);
        assert.equal(await page.evaluate(() => window.lifted), false, `still lifting after ${ms - 1} ms`);
        await page.clock.runFor(1);
        assert.equal(await page.evaluate(() => window.lifted), true, `done after ${ms} ms`);
      } finally {
        await page.context().close();
      }
    });
  }

  test('with reduced motion a lifted tier fades without moving and the tiers fade in without moving', async () => {
    const page = await open({ reducedMotion: 'reduce' });
    try {
      await page.evaluate(() => { window.s.set(1); window.s.lifted(true); });
      await page.waitForFunction(() => getComputedStyle(window.tier(0)).opacity === '0', null, { timeout: PATIENCE });
      const lifted = await page.evaluate(() => [0, 1, 2].map((i) => getComputedStyle(window.tier(i)).transform));
      assert.deepEqual(lifted, ['none', 'none', 'none']);
      await page.evaluate(() => { window.s.lifted(false); window.s.settle(); });
      const settle = await page.evaluate(() => getComputedStyle(window.tier(0)).animationName);
      assert.equal(settle, 'stack-appear');
      const moves = await page.evaluate(() => window.tier(0).getAnimations()
        .flatMap((a) => a.effect.getKeyframes()).some((k) => 'transform' in k));
      assert.equal(moves, false);
    } finally {
      await page.context().close();
    }
  });
});

describe('settling and breathing', () => {
  let page;
  before(async () => { page = await open(); });
  after(() => page.context().close());

  test('settle() restarts the drop-in animation even while it is still running', async () => {
    const restarted = await page.evaluate(async () => {
      window.s.settle();
      const first = window.tier(0).getAnimations()[0];
      first.currentTime = 100;  // well into the drop, however slow the machine
      window.s.settle();
      const second = window.tier(0).getAnimations()[0];
      return [first?.animationName, second?.animationName, first !== second, first.playState];
    });
    assert.deepEqual(restarted, ['stack-drop', 'stack-drop', true, 'idle']);
  });

  test('busy(on) sets the class on the host; only lit slots breathe, and only while busy', async () => {
    const states = await page.evaluate(() => {
      const host = document.getElementById('stack');
      const breathing = () => [...host.querySelectorAll('.slot')].filter((r) => getComputedStyle(r).animationName === 'stack-breathe').length;
      window.s.set(0.5);
      const out = [];
      for (const on of [true, false, 1, 0]) {
        window.s.busy(on);
        out.push([host.classList.contains('busy'), breathing()]);
      }
      return out;
    });
    // At 0.5 three slots are lit: both of the top tier, the first of the middle tier.
    assert.deepEqual(states, [[true, 3], [false, 0], [true, 3], [false, 0]]);
  });

  test('with reduced motion the slots do not breathe', async () => {
    const still = await open({ reducedMotion: 'reduce' });
    try {
      const n = await still.evaluate(() => {
        window.s.set(1);
        window.s.busy(true);
        return [...document.querySelectorAll('#stack .slot')].filter((r) => getComputedStyle(r).animationName !== 'none').length;
      });
      assert.equal(n, 0);
    } finally {
      await still.context().close();
    }
  });
});

describe('size', () => {
  const sizes = [
    ['a wide window', 1100, { display: 'grid', width: 232, height: 232, art: 232 }],
    ['under 860 px', 700, { display: 'grid', width: 160, height: 160, art: 160 }],
    ['under 640 px', 600, { display: 'none', width: 0, height: 0, art: 0 }],
  ];
  for (const [name, width, expected] of sizes) {
    test(`the host in ${name}`, async () => {
      const page = await open({ viewport: { width, height: 700 } });
      try {
        const box = await page.evaluate(() => {
          const host = document.getElementById('stack');
          const r = host.getBoundingClientRect();
          return {
            display: getComputedStyle(host).display, width: Math.round(r.width), height: Math.round(r.height),
            art: Math.round(host.querySelector('svg').getBoundingClientRect().width),
          };
        });
        assert.deepEqual(box, expected);
      } finally {
        await page.context().close();
      }
    });
  }
});
