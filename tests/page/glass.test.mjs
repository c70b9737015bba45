// The glass layer: one WebGL canvas that draws the background light and the glass of the pill,
// the phone chip and the dock, in chromium's software WebGL (SwiftShader), so the real pixel
// program compiles, links and draws here. The layer declines software renderers, so the page is
// shown a graphics processor's name wherever a test needs the layer drawn. Draws are counted by
// wrapping drawArrays before the page's scripts run. This file starts its own chromium with WebGL,
// whatever the other page tests use. Software rendering of a whole window takes a good part of a
// second a draw, so the tests that count draws use a small window, and the size tests count draws
// without carrying them out.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { PATIENCE, SAMPLE_BRIDGE, bridgeScript, eventually, freezeClock, serveUi } from './harness.mjs';

// SwiftShader asked for by name: chromium no longer falls back to it on its own everywhere.
const FLAGS = ['--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage'];
const SMALL = { width: 400, height: 300 };

// Runs in the page before its scripts: every drawArrays call is kept in window.__draws with its
// time and the animation frame it ran in (the frame's time; null outside frames, as the timer's
// light steps are); when window.__probe holds canvas pixels
// ([x, y], y up), each draw also reads them into window.__seen. With window.__noPaint set the
// draws are counted but not carried out.
function counter() {
  window.__draws = [];
  if (typeof WebGLRenderingContext === 'undefined') return;
  let frame = null;
  const raf = window.requestAnimationFrame;
  window.requestAnimationFrame = (cb) => raf.call(window, (t) => {
    frame = t;
    try { cb(t); } finally { frame = null; }
  });
  const drawArrays = WebGLRenderingContext.prototype.drawArrays;
  WebGLRenderingContext.prototype.drawArrays = function (...args) {
    window.__draws.push({ at: performance.now(), frame });
    if (window.__noPaint) return undefined;
    const result = drawArrays.apply(this, args);
    if (window.__probe) {
      window.__seen = window.__probe.map(([x, y]) => {
        const px = new Uint8Array(4);
        this.readPixels(x, y, 1, 1, this.RGBA, this.UNSIGNED_BYTE, px);
        return [px[0], px[1], px[2]];
      });
    }
    return result;
  };
}

// A graphics processor's name, as WebGL gives it on a desktop with one.
const HARDWARE = 'ANGLE (Intel, Mesa Intel(R) UHD Graphics 620 (KBL GT2), OpenGL 4.6)';

// Runs in the page before its scripts: WebGL names `name` as its renderer (the debug renderer
// info's UNMASKED_RENDERER_WEBGL), and every WebGL context the page asks for is kept in
// window.__contexts.
function presentRenderer(name) {
  window.__contexts = [];
  if (typeof WebGLRenderingContext === 'undefined') return;
  const UNMASKED_RENDERER_WEBGL = 0x9246;
  const getParameter = WebGLRenderingContext.prototype.getParameter;
  WebGLRenderingContext.prototype.getParameter = function (p) {
    return p === UNMASKED_RENDERER_WEBGL ? name : getParameter.call(this, p);
  };
  const getContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (...args) {
    const context = getContext.apply(this, args);
    if (context && /webgl/.test(args[0])) window.__contexts.push(context);
    return context;
  };
}

let server;
let browser;
const contexts = [];
before(async () => {
  server = await serveUi();
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: FLAGS });
});
after(async () => {
  await browser?.close();
  await server?.stop();
});
afterEach(async () => {
  for (const c of contexts.splice(0)) await c.close();
});

// Opens the page on sample data with the draw counter. Options: viewport, scale (device pixel ratio),
// reducedMotion, paint (false: count draws without carrying them out), renderer (the name WebGL
// gives; a graphics processor's unless told), init (more script run before the page's, such as
// a bridge in place of the sample one), on
// (another browser).
// clock: the page's timers, frames and time on a fake clock (installed before the counter, so the
// counter still tells frames from timer steps), stopped once the page is listed and settled.
async function open({ viewport = SMALL, scale = 1, reducedMotion = 'no-preference', paint = true, renderer = HARDWARE, init, on = browser, clock = false } = {}) {
  const context = await on.newContext({ viewport, deviceScaleFactor: scale, reducedMotion });
  context.setDefaultTimeout(PATIENCE);
  contexts.push(context);
  if (clock) await context.clock.install();
  await context.addInitScript(counter);
  await context.addInitScript(presentRenderer, renderer);
  if (!paint) await context.addInitScript(() => { window.__noPaint = true; });
  await context.addInitScript({ path: SAMPLE_BRIDGE });
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  await page.goto(`${server.base}/index.html`);
  return page;
}

// Waits `n` animation frames of the page (real ones: slower on a loaded machine, never fewer) and
// gives the draws made meanwhile.
const drawsOverFrames = (page, n) => page.evaluate((n) => new Promise((done) => {
  const from = window.__draws.length;
  let left = n;
  const tick = () => { if (--left <= 0) done(window.__draws.slice(from)); else requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
}), n);

// Waits until the sample phone and its apps are listed (the pill's counter changes its size) and the
// fonts have arrived, and then until a few frames pass without a layout redraw, so that none comes
// while a test counts. On the fake clock, the clock is run for the sample answers, then stopped.
async function settled(page, { clock = false } = {}) {
  const listed = () => page.evaluate(() => document.getElementById('phone-name').textContent === 'iPhone' &&
    document.querySelectorAll('#list li.row').length > 0);
  if (clock) {
    await freezeClock(page, { installed: true });
    await eventually(async () => { await page.clock.runFor(500); return listed(); });
  } else {
    await eventually(listed);
  }
  await page.evaluate(async () => { await document.fonts.ready; });
  if (clock) {
    await eventually(async () => { await page.clock.runFor(100); return (await framesSince(page, 100)) === 0; });
  } else {
    await eventually(async () => (await drawsOverFrames(page, 10)).every((d) => d.frame === null));
  }
}

const draws = (page) => page.evaluate(() => window.__draws.length);

// On the fake clock: the draws made in frames during the last `ms` of the page's time.
const framesSince = (page, ms) => page.evaluate((ms) => window.__draws.filter((d) => d.frame !== null && d.at > performance.now() - ms).length, ms);

// On the fake clock: runs the page's time on by `ms` and gives the draws made meanwhile.
async function drawsOver(page, ms) {
  const from = await draws(page);
  await page.clock.runFor(ms);
  return page.evaluate((i) => window.__draws.slice(i), from);
}

// Of those, the light's steps: the timer's draws, outside animation frames.
const steps = (made) => made.filter((d) => d.frame === null);

// The drawing program's inputs as last set.
function inputs(page) {
  return page.evaluate(() => {
    const gl = document.getElementById('glass').getContext('webgl');
    const program = gl.getParameter(gl.CURRENT_PROGRAM);
    const get = (name) => gl.getUniform(program, gl.getUniformLocation(program, name));
    return {
      res: [...get('uRes')], time: get('uTime'), amp: get('uAmp'), dpr: get('uDpr'),
      rects: [0, 1, 2].map((i) => [...get(`uRect[${i}]`)]), alpha: [0, 1, 2].map((i) => get(`uAlpha[${i}]`)),
    };
  });
}

// A shape's rectangle as the layer should measure it: centre and half size in canvas pixels, y up.
function expectedRect(page, selector, scale, canvasHeight) {
  return page.evaluate(([s, k, h]) => {
    const b = document.querySelector(s).getBoundingClientRect();
    return [(b.left + b.width / 2) * k, h - (b.top + b.height / 2) * k, b.width / 2 * k, b.height / 2 * k];
  }, [selector, scale, canvasHeight]);
}

function assertClose(actual, expected, tolerance, what) {
  assert.equal(actual.length, expected.length, what);
  actual.forEach((v, i) => assert.ok(Math.abs(v - expected[i]) <= tolerance, `${what}[${i}]: ${v} vs ${expected[i]}`));
}

describe('start', () => {
  test('a WebGL canvas first in the body, asked for without antialiasing, alpha or power, and the root in glass mode', async () => {
    const page = await open({ reducedMotion: 'reduce' });
    const found = await page.evaluate(() => {
      const canvas = document.body.firstElementChild;
      const attrs = canvas.getContext('webgl').getContextAttributes();
      return {
        tag: canvas.tagName, id: canvas.id, hidden: canvas.getAttribute('aria-hidden'),
        canvases: document.querySelectorAll('canvas#glass').length, glass: document.documentElement.classList.contains('glass'),
        antialias: attrs.antialias, alpha: attrs.alpha, power: attrs.powerPreference,
      };
    });
    assert.deepEqual(found, {
      tag: 'CANVAS', id: 'glass', hidden: 'true', canvases: 1, glass: true, antialias: false, alpha: false, power: 'low-power',
    });
    const set = await inputs(page);
    assert.equal(set.amp, Math.fround(0.9));
    assert.ok(await draws(page) >= 1);
    assert.deepEqual(page.errors, []);
  });

  // Each way WebGL can be missing leaves the page to the style sheet: no class, no canvas, no draw.
  const missing = [
    { name: 'no WebGL context', init: () => {
      const getContext = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (type, ...rest) {
        return /webgl/.test(type) ? null : getContext.call(this, type, ...rest);
      };
    } },
    { name: 'WebGL switched off in the browser', flags: ['--disable-webgl'] },
    { name: 'a program that does not link', init: () => {
      const get = WebGLRenderingContext.prototype.getProgramParameter;
      WebGLRenderingContext.prototype.getProgramParameter = function (program, name) {
        return name === this.LINK_STATUS ? false : get.call(this, program, name);
      };
    } },
  ];
  for (const c of missing) {
    test(`${c.name}: the root never gets glass and no canvas is left`, async () => {
      const other = c.flags && await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: [...FLAGS, ...c.flags] });
      try {
        const page = await open({ init: c.init, on: other || browser });
        await settled(page);
        const found = await page.evaluate(() => ({
          glass: document.documentElement.classList.contains('glass'),
          canvases: document.querySelectorAll('canvas').length,
          draws: window.__draws.length,
          first: document.body.firstElementChild.className,
        }));
        assert.deepEqual(found, { glass: false, canvases: 0, draws: 0, first: 'bg' });
        assert.deepEqual(page.errors, []);
      } finally {
        await other?.close();
      }
    });
  }

  // Software renderers draw every pixel on the main processor: the layer declines them and marks
  // the root `soft`, giving back any context it asked for. The window's shell names the renderer
  // where there is one (WebKit shows pages a made-up name), and then its name decides.
  const SWIFTSHADER = 'ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)';
  const renderers = [
    { webgl: HARDWARE, glass: true },
    { webgl: 'NVIDIA GeForce RTX 3060/PCIe/SSE2', glass: true },
    { webgl: 'AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)', glass: true },  // LLVM, yet a GPU
    { webgl: 'Apple GPU', glass: true },  // WebKit's made-up name: nothing known, the look stays
    { webgl: SWIFTSHADER, glass: false },
    { webgl: 'ANGLE (Mesa, llvmpipe (LLVM 15.0.6, 256 bits), OpenGL 4.5)', glass: false },
    { webgl: 'softpipe', glass: false },
    { webgl: 'ANGLE (Microsoft, Microsoft Basic Render Driver Direct3D11 vs_5_0 ps_5_0, D3D11)', glass: false },
    { webgl: 'Apple Software Renderer', glass: false },
    { shell: 'llvmpipe (LLVM 15.0.6, 256 bits)', webgl: HARDWARE, glass: false },
    { shell: '', webgl: HARDWARE, glass: false },  // the display has no OpenGL at all
    { shell: 'Mesa Intel(R) UHD Graphics 620 (KBL GT2)', webgl: SWIFTSHADER, glass: true },
  ];
  for (const r of renderers) {
    const from = r.shell === undefined ? `WebGL naming ${JSON.stringify(r.webgl)}` : `the shell naming ${JSON.stringify(r.shell)}`;
    test(`${from}: ${r.glass ? 'the glass layer' : 'no glass layer, the root soft'}`, async () => {
      const shell = r.shell === undefined ? undefined
        : `${bridgeScript({ auto: { list_devices: { value: [] } } })} window.voxtrel.renderer = ${JSON.stringify(r.shell)};`;
      const page = await open({ renderer: r.webgl, init: shell, paint: false });
      const found = await page.evaluate(() => ({
        glass: document.documentElement.classList.contains('glass'),
        soft: document.documentElement.classList.contains('soft'),
        canvases: document.querySelectorAll('canvas').length,
        asked: window.__contexts.length,
        lost: window.__contexts.filter((c) => c.isContextLost()).length,
      }));
      // Asked WebGL only when the shell named no renderer; gave back what it declined.
      const asked = r.shell === undefined || r.glass ? 1 : 0;
      assert.deepEqual(found, r.glass
        ? { glass: true, soft: false, canvases: 1, asked, lost: 0 }
        : { glass: false, soft: true, canvases: 0, asked, lost: asked });
      assert.deepEqual(page.errors, []);
    });
  }

  test('a lost context gives the page back to the style sheet and stops drawing', async () => {
    const page = await open();
    await settled(page);
    await page.evaluate(() => document.getElementById('glass').getContext('webgl').getExtension('WEBGL_lose_context').loseContext());
    await eventually(() => page.evaluate(() => !document.documentElement.classList.contains('glass')));
    assert.equal(await page.evaluate(() => document.querySelectorAll('canvas#glass').length), 0);
    await drawsOverFrames(page, 2);  // a frame asked for before the loss
    // Sixty frames: a second at least, in which the light would have stepped ten times.
    assert.deepEqual(await drawsOverFrames(page, 60), []);
  });
});

describe('size', () => {
  // The canvas never has more than about 2.6 million pixels nor more than two per page pixel.
  const sizes = [
    { width: 3000, height: 2000, ratio: 2, scale: 0.6583, canvas: [1975, 1317] },
    { width: 1280, height: 800, ratio: 2, scale: 1.5934, canvas: [2040, 1275] },
    { width: 1100, height: 760, ratio: 1, scale: 1, canvas: [1100, 760] },
    { width: 800, height: 600, ratio: 3, scale: 2, canvas: [1600, 1200] },
  ];
  for (const s of sizes) {
    test(`${s.width}x${s.height} at ratio ${s.ratio}: scale ${s.scale}, canvas ${s.canvas.join('x')}`, async () => {
      // Sizes and inputs only: software rendering of millions of pixels would take seconds a draw.
      const page = await open({ viewport: { width: s.width, height: s.height }, scale: s.ratio, reducedMotion: 'reduce', paint: false });
      await settled(page);
      const canvas = await page.evaluate(() => [document.getElementById('glass').width, document.getElementById('glass').height]);
      assert.deepEqual(canvas, s.canvas);
      // The shapes in canvas pixels with y up; the hidden dock is transparent, so no glass. A large
      // window's frames come late in software, and with them the redraw after the fonts arrive.
      await eventually(async () => {
        const set = await inputs(page);
        assert.deepEqual(set.res, s.canvas);
        assert.ok(Math.abs(set.dpr - s.scale) < 1e-3, `scale ${set.dpr}`);
        assertClose(set.rects[0], await expectedRect(page, '.pill', set.dpr, s.canvas[1]), 0.01, 'pill');
        assertClose(set.rects[1], await expectedRect(page, '#phone', set.dpr, s.canvas[1]), 0.01, 'phone chip');
        assert.deepEqual(set.alpha, [1, 1, 0]);
        return true;
      });
    });
  }

  test('a resize sizes the canvas again and draws at once, with the same still light under reduced motion', async () => {
    const page = await open({ reducedMotion: 'reduce' });
    await settled(page);
    const before = await draws(page);
    await page.setViewportSize({ width: 520, height: 360 });
    await eventually(() => page.evaluate(() => document.getElementById('glass').width === 520));
    assert.ok(await draws(page) > before);
    const set = await inputs(page);
    assert.deepEqual(set.res, [520, 360]);
    assert.equal(set.time, 20);
  });
});

describe('pixels', () => {
  // Under reduced motion the light stands still, so two draws differ only where the glass does.
  test('the glass is drawn where the shapes are, and a hidden dock leaves neither glass nor shadow', async () => {
    const page = await open({ viewport: { width: 800, height: 500 }, reducedMotion: 'reduce' });
    await settled(page);
    // Probe points in canvas pixels (scale 1 here): the pill's top rim and middle, and for the
    // dock where it stands when shown: its top rim, its middle, just under it, and far away.
    const probe = await page.evaluate(() => {
      const h = innerHeight;
      const pill = document.querySelector('.pill').getBoundingClientRect();
      const dock = document.getElementById('dock');
      dock.style.transition = 'none';
      dock.classList.add('show');
      const d = dock.getBoundingClientRect();
      dock.classList.remove('show');
      const x = (b) => Math.round(b.left + b.width / 2);
      const row = (y) => Math.round(h - y - 0.5);  // the canvas row whose centre is nearest page y
      return [
        [x(pill), row(pill.top)], [x(pill), row(pill.top + pill.height / 2)],
        [x(d), row(d.top)], [x(d), row(d.top + d.height / 2)], [x(d), row(d.bottom + 6)], [x(d), row(d.top - 120)],
      ];
    });
    const look = async (show, gone = false) => {
      await page.evaluate((c) => {
        window.__probe = c.probe;
        window.__seen = null;
        const dock = document.getElementById('dock');
        dock.classList.toggle('show', c.show);
        dock.style.display = c.gone ? 'none' : '';
        document.body.classList.toggle('probe');  // a layout redraw either way
      }, { probe, show, gone });
      return eventually(() => page.evaluate(() => window.__seen));
    };
    const sum = (p) => p[0] + p[1] + p[2];
    // The plain light where the dock would be: a dock not laid out has no box and gets no glass,
    // shown or not.
    const plain = await look(true, true);
    assert.equal((await inputs(page)).alpha[2], 0);
    const hidden = await look(false);
    assert.deepEqual(hidden, plain);
    const [pillRim, pillMid, dockRim, dockMid, underDock, far] = hidden;
    assert.ok(sum(pillRim) > sum(pillMid) + 40, `pill rim ${pillRim} over its middle ${pillMid}`);

    const shown = await look(true);
    assert.deepEqual(await page.evaluate(() => document.getElementById('dock').classList.contains('show')), true);
    assert.ok(sum(shown[2]) > sum(dockRim) + 40, `shown dock rim ${shown[2]} over ${dockRim}`);
    assert.ok(sum(shown[3]) > sum(dockMid) + 3, `the glass lifts the light: ${shown[3]} over ${dockMid}`);
    assert.ok(sum(shown[4]) < sum(underDock), `a shadow under the dock: ${shown[4]} under ${underDock}`);
    assert.deepEqual(shown[5], far);
    assert.deepEqual(shown[0], pillRim);

    const again = await look(false);
    assert.deepEqual(again, hidden);
    assert.deepEqual(page.errors, []);
  });
});

describe('when it draws', () => {
  // On the page's fake clock, so that the light's timer is counted in the page's own time.
  test('drifting: a light step every 100 ms of the page\'s time', async () => {
    const page = await open({ clock: true });
    await settled(page, { clock: true });
    assert.equal(steps(await drawsOver(page, 1000)).length, 10);
    // The light moves on with the page's clock, from 20 s at the start.
    const set = await inputs(page);
    const now = await page.evaluate(() => performance.now() / 1000);
    assert.ok(set.time > 20 && set.time <= now + 20, `time ${set.time}`);
  });

  // Each of these stops the light's steps (layout changes still draw).
  const still = [
    { name: 'the root rests', setup: (page) => page.evaluate(() => document.documentElement.classList.add('rest')) },
    { name: 'the document is hidden', setup: (page) => page.evaluate(() => Object.defineProperty(document, 'hidden', { configurable: true, get: () => true })) },
    { name: 'reduced motion is asked for', reducedMotion: 'reduce' },
  ];
  for (const c of still) {
    test(`no light steps while ${c.name}`, async () => {
      const page = await open({ reducedMotion: c.reducedMotion, clock: true });
      await settled(page, { clock: true });
      await c.setup?.(page);
      assert.deepEqual(steps(await drawsOver(page, 2000)), []);
      assert.ok(await draws(page) >= 1);
    });
  }

  test('the reduced-motion still is the light at exactly 20 s', async () => {
    const page = await open({ reducedMotion: 'reduce' });
    await settled(page);
    assert.equal((await inputs(page)).time, 20);
  });

  test('the first input after a rest resumes the drift', async () => {
    const page = await open({ clock: true });
    await settled(page, { clock: true });
    await page.evaluate(() => document.documentElement.classList.add('rest'));
    assert.deepEqual(steps(await drawsOver(page, 1000)), []);
    await page.mouse.move(20, 150);
    await eventually(() => page.evaluate(() => !document.documentElement.classList.contains('rest')));
    assert.equal(steps(await drawsOver(page, 1000)).length, 10);
  });

  test('layout changes within one frame give one redraw at the next frame, with the shapes measured again', async () => {
    const page = await open();
    await settled(page);
    await page.evaluate(() => document.documentElement.classList.add('rest'));
    await drawsOverFrames(page, 2);  // a light step already under way
    // The change, then its redraw, then a few more frames in which nothing else may come.
    const made = async (change) => {
      const from = await draws(page);
      await page.evaluate(change);
      await eventually(async () => (await draws(page)) > from);
      await drawsOverFrames(page, 5);
      return page.evaluate((i) => window.__draws.slice(i), from);
    };
    // Three changes, each seen by the layer apart (the observer runs between them), in one task.
    const toggled = await made(async () => {
      for (let i = 0; i < 3; i++) {
        document.body.classList.toggle('probe');
        await new Promise((ok) => queueMicrotask(ok));
      }
    });
    assert.deepEqual(toggled.map((d) => d.frame !== null), [true]);
    const grown = await made(() => { document.querySelector('.pill').style.paddingInline = '40px'; });
    assert.deepEqual(grown.map((d) => d.frame !== null), [true]);
    const set = await inputs(page);
    const canvasHeight = await page.evaluate(() => document.getElementById('glass').height);
    assertClose(set.rects[0], await expectedRect(page, '.pill', 1, canvasHeight), 0.01, 'grown pill');
  });
});

describe('the dock', () => {
  // The page rests, so the timer draws nothing and every draw seen is the layer following the
  // dock. The dock's transitions are held and moved on by hand, a twelfth of the way each frame,
  // so that they span the same frames however busy the machine is.
  test('showing and hiding, the glass follows the dock every frame, then stops', async () => {
    const page = await open();
    await settled(page);
    await page.evaluate(() => {
      document.documentElement.classList.add('rest');
      const dock = document.getElementById('dock');
      // Each start and end is noted as the number of frames run before it: a frame's time is when
      // it was due, and on a busy machine the next frame can be due before an event of this one.
      const note = (key) => (e) => { if (e.target === dock) window.__moves[key].push(window.__ticks.length); };
      dock.addEventListener('transitionstart', note('starts'));
      dock.addEventListener('transitionend', note('ends'));
      window.__ticks = [];
      const tick = (t) => { window.__ticks.push(t); requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
    });
    await drawsOverFrames(page, 2);
    for (const show of [true, false]) {
      const from = await draws(page);
      await page.evaluate((s) => {
        window.__moves = { starts: [], ends: [] };
        const dock = document.getElementById('dock');
        dock.classList.toggle('show', s);
        const runs = dock.getAnimations().filter((a) => a instanceof CSSTransition);
        for (const a of runs) a.pause();
        let step = 0;
        const move = () => {
          step += 1;
          for (const a of runs) {
            const end = a.effect.getComputedTiming().endTime;
            a.currentTime = Math.min(end, (end * step) / 12);
          }
          if (step < 12) requestAnimationFrame(move);
          else for (const a of runs) a.finish();
        };
        requestAnimationFrame(move);
      }, show);
      await eventually(() => page.evaluate(() => window.__moves.starts.length > 0 && window.__moves.ends.length === window.__moves.starts.length));
      await drawsOverFrames(page, 2);  // the redraw where the dock came to rest
      const seen = await page.evaluate((i) => ({ made: window.__draws.slice(i), ticks: window.__ticks, moves: window.__moves }), from);
      // Every frame after the one the first start came in, up to the one the last end came in,
      // has its draw.
      const during = seen.ticks.slice(Math.min(...seen.moves.starts) + 1, Math.max(...seen.moves.ends) + 1);
      const drawn = new Set(seen.made.map((d) => d.frame));
      assert.ok(during.length >= 5, `${during.length} frames while the dock moved`);
      assert.deepEqual(during.filter((t) => !drawn.has(t)), [], `frames without a draw, of ${during.length}`);
      assert.deepEqual(steps(seen.made), []);
      assert.ok(seen.made.length >= during.length);
      // Then it stops, with the dock measured where it came to rest.
      assert.deepEqual(await drawsOverFrames(page, 30), []);
      const set = await inputs(page);
      const canvasHeight = await page.evaluate(() => document.getElementById('glass').height);
      assert.equal(set.alpha[2], show ? 1 : 0);
      if (show) assertClose(set.rects[2], await expectedRect(page, '#dock', 1, canvasHeight), 0.01, 'dock');
    }
  });

  test('without transitions (reduced motion) the dock is drawn as soon as it shows or hides', async () => {
    const page = await open({ reducedMotion: 'reduce' });
    await settled(page);
    for (const show of [true, false]) {
      const from = await draws(page);
      await page.evaluate((s) => document.getElementById('dock').classList.toggle('show', s), show);
      await eventually(() => page.evaluate((i) => window.__draws.length > i, from));
      assert.equal((await inputs(page)).alpha[2], show ? 1 : 0);
    }
  });

  // On the fake clock: frames and the light's timer both run on the page's time.
  test('while the dock moves the timer does not draw; only the dock\'s own transitions count', async () => {
    const page = await open({ clock: true });
    await settled(page, { clock: true });
    const fire = (type, target) => page.evaluate(([t, s]) => {
      document.querySelector(s).dispatchEvent(new TransitionEvent(t, { bubbles: true, propertyName: 'opacity' }));
    }, [type, target]);
    const since = (ms) => drawsOver(page, ms);
    // Followed: a draw each frame and no light step; drifting: light steps again.
    const framesOnly = (made) => made.length >= 3 && steps(made).length === 0;
    const timerOnly = (made) => steps(made).length >= 3;

    // A transition of a button inside the dock does not move it.
    await fire('transitionstart', '#del');
    assert.ok(timerOnly(await since(600)), 'a child transition leaves the drift alone');

    // Two transitions start: followed until both have ended; meanwhile no timer step.
    await fire('transitionstart', '#dock');
    await fire('transitionstart', '#dock');
    assert.ok(framesOnly(await since(600)), 'followed frame by frame');
    await fire('transitionend', '#dock');
    assert.ok(framesOnly(await since(600)), 'still followed while one transition runs');
    await fire('transitioncancel', '#dock');
    await since(100);
    assert.ok(timerOnly(await since(600)), 'back to the drift');

    // An end too many does not count below zero: the next start is followed again.
    await fire('transitionend', '#dock');
    await fire('transitionstart', '#dock');
    assert.ok(framesOnly(await since(600)), 'followed after a stray end');
    assert.deepEqual(page.errors, []);
  });
});
