// The real program in a real window: its embedded page, the bridge to the core, the page's
// security policy, editing keys, storage that outlives the program, and start-up pruning.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, utimesSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { App, BINARY, makeHome, startDisplay, until } from './harness.mjs';

const POLICY = "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src https://itunes.apple.com; base-uri 'none'; form-action 'none'; object-src 'none'";

let display;
before(async () => { display = await startDisplay(); });
after(() => display.stop());

describe('one running window', () => {
  let home;
  let app;
  before(async () => {
    home = makeHome();
    app = await App.start({ display: display.display, home: home.home });
  });
  after(async () => {
    await app.stop();
    home.remove();
  });

  test('shows its embedded page at its start size with the core\'s answer to list_devices', async () => {
    assert.equal(await app.eval('location.href'), 'voxtrel://localhost/index.html');
    assert.equal(await app.eval('document.title'), 'Voxtrel');
    assert.match(app.xdotool('getwindowgeometry', app.windowId()), /Geometry: 1100x760/);
    // Without a compositor the frame's resize edge is drawn inside the window, a few pixels wide.
    const [width, height] = await app.eval('[innerWidth, innerHeight]');
    assert.ok(width <= 1100 && width >= 1090 && 1100 - width === 760 - height, `page ${width}x${height}`);
    // The page asked the core by itself and shows what came back: in the test's network
    // namespace no ADB server answers, and no phone is on USB.
    assert.equal(await app.waitFor(`document.querySelector('#list li.state h2')?.textContent === 'Plug in your phone'`), true);
    assert.deepEqual(await app.eval(`voxtrel.invoke('list_devices', {}).then(r => ['ok', r], e => ['rejected', e])`), ['ok', []]);
    // The bridge was there before the page's own scripts ran: they read the version through it.
    assert.equal(await app.waitFor(`document.querySelector('#version').textContent === '1.0.0'`), true);
    assert.equal(await app.eval('voxtrel.version()'), '1.0.0');
    assert.equal(await app.eval('voxtrel.ownWindowControls'), true);
  });

  test('the bridge answers commands and refuses bad calls with its own texts', async () => {
    const outcome = (cmd, args) => app.eval(`voxtrel.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)}).then(r => ['ok', r], e => ['rejected', e])`);
    assert.deepEqual(await outcome('app_icons', { udid: 'adb:s:X', bundleIds: [] }), ['ok', null]);
    assert.deepEqual(await outcome('app_icons', { udid: 'adb:s:X', bundleIds: ['com.a'] }), ['rejected', 'Connection refused']);
    assert.deepEqual(await outcome('list_apps', {}), ['rejected', 'list_apps: missing argument "udid"']);
    assert.deepEqual(await outcome('uninstall_app', { udid: 'u', bundleId: 7 }), ['rejected', 'uninstall_app: argument "bundleId" must be a string']);
    assert.deepEqual(await outcome('format_phone', {}), ['rejected', 'unknown command "format_phone"']);
    assert.deepEqual(await outcome('open_store', { url: 'https://example.com/' }), ['rejected', 'Not a store link']);
    // Window operations answer; with no window manager on this display they change nothing.
    for (const op of ['minimize', 'toggleMaximize', 'startDrag']) {
      assert.equal(await app.eval(`voxtrel.${op}().then(() => 'done', (e) => e)`), 'done', op);
    }
    // The bridge cannot be replaced by the page.
    assert.equal(await app.eval(`(() => { try { window.voxtrel = null } catch {} return typeof window.voxtrel.invoke })()`), 'function');
  });

  test('the page is held to its security policy and reaches nothing but the core and the lookup service', async () => {
    const requests = [];
    const server = createServer((req, res) => { requests.push(req.url); res.end('x'); });
    await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
    const origin = `http://127.0.0.1:${server.address().port}`;
    try {
      // Every request has failed and both refusals have been reported (the lookup service is
      // allowed, and fails only for want of a network here).
      const violations = await app.eval(`new Promise((ok) => {
        const seen = [];
        let failed = 0;
        const check = () => { if (failed === 3 && seen.length >= 2) ok(seen); };
        addEventListener('securitypolicyviolation', (e) => { seen.push([e.violatedDirective, e.blockedURI, e.originalPolicy]); check(); });
        const done = () => { failed += 1; check(); };
        fetch('${origin}/fetch').then(done, done);
        const img = new Image(); img.onload = done; img.onerror = done; img.src = '${origin}/img.png';
        fetch('https://itunes.apple.com/lookup?bundleId=com.example').then(done, done);
      })`);
      assert.deepEqual(violations.map((v) => v.slice(0, 2)).sort(), [['connect-src', `${origin}/fetch`], ['img-src', `${origin}/img.png`]]);
      for (const v of violations) assert.equal(v[2], POLICY);
      // The page cannot be navigated away to another origin either.
      await app.eval(`location.href = '${origin}/navigate'`);
      // Two round trips through the program's main loop, which decided on the navigation first.
      for (let i = 0; i < 2; i++) await app.eval(`voxtrel.invoke('list_devices', {}).then(() => true, () => true)`);
      assert.equal(await app.eval('location.href'), 'voxtrel://localhost/index.html');
      // Mark-up slipped into the page can neither move its links elsewhere, nor send a form, nor
      // embed an object, even one of its own files.
      const refused = await app.eval(`new Promise((ok) => {
        const seen = [];
        addEventListener('securitypolicyviolation', (e) => { seen.push(e.violatedDirective); if (seen.length === 3) ok(seen.sort()); });
        const base = document.createElement('base');
        base.href = '${origin}/base/';
        document.head.append(base);
        const form = document.createElement('form');
        form.method = 'post';
        form.action = '${origin}/form';
        document.body.append(form);
        form.submit();
        const object = document.createElement('object');
        object.data = '/index.html';
        document.body.append(object);
      })`);
      assert.deepEqual(refused, ['base-uri', 'form-action', 'object-src']);
      for (let i = 0; i < 2; i++) await app.eval(`voxtrel.invoke('list_devices', {}).then(() => true, () => true)`);
      assert.deepEqual(await app.eval(`[location.href, document.baseURI, document.querySelector('object').contentDocument]`),
        ['voxtrel://localhost/index.html', 'voxtrel://localhost/index.html', null]);
      await app.eval(`document.querySelectorAll('base, form, object').forEach((e) => e.remove())`);
      assert.deepEqual(requests, []);
    } finally {
      server.close();
    }
    // Its own files and data URLs load; a path that is not embedded does not.
    const loads = await app.eval(`Promise.all([
      new Promise((ok) => { const l = document.createElement('link'); l.rel = 'stylesheet'; l.href = '/app.css'; l.onload = () => ok('loaded'); l.onerror = () => ok('failed'); document.head.append(l); }),
      new Promise((ok) => { const l = document.createElement('link'); l.rel = 'stylesheet'; l.href = '/missing.css'; l.onload = () => ok('loaded'); l.onerror = () => ok('failed'); document.head.append(l); }),
      new Promise((ok) => { const i = new Image(); i.onload = () => ok(i.naturalWidth); i.onerror = () => ok('failed');
        i.src = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='; }),
    ])`);
    assert.deepEqual(loads, ['loaded', 'failed', 1]);
  });

  test('without a compositor the frame draws no border line and no shadow band, only the page background', async () => {
    // Bare Xvfb has no compositor: GTK marks the window solid-csd and would draw its shadow and
    // border as grey bands inside the window, around the page.
    const id = app.windowId();
    const g = Object.fromEntries(app.xdotool('getwindowgeometry', '--shell', id).trim().split('\n').map((l) => l.split('=')));
    const [width, height] = [Number(g.WIDTH), Number(g.HEIGHT)];
    const [pageWidth] = await app.eval('[innerWidth, innerHeight]');
    const frame = (width - pageWidth) / 2;
    assert.ok(frame >= 1, `a frame of ${frame} px`);
    const BACKGROUND = [7, 7, 10];  // #07070A, the window's background colour
    // The frame around the page, as the screen shows it (the web view draws through GL: only the
    // screen has its pixels). A frame not drawn yet is looked at again.
    const wrongPixels = () => {
      const rgb = execFileSync('import', ['-window', 'root', '-crop', `${width}x${height}+${g.X}+${g.Y}`, '+repage', '-depth', '8', 'rgb:-'],
        { env: { ...process.env, DISPLAY: display.display }, maxBuffer: 64 * 1024 * 1024 });
      const wrong = [];
      for (let y = 0; y < height; y++) {
        for (let x = 0; x < width; x++) {
          if (x >= frame && x < width - frame && y >= frame && y < height - frame) continue;
          const at = 3 * (y * width + x);
          if (BACKGROUND.some((c, k) => rgb[at + k] !== c)) wrong.push(`${x},${y}: ${[...rgb.subarray(at, at + 3)]}`);
        }
      }
      return wrong;
    };
    let wrong = [];
    await until('the frame to be drawn', async () => (wrong = wrongPixels()).length === 0).catch(() => {});
    assert.deepEqual(wrong.slice(0, 5), [], `${wrong.length} frame pixels are not the background`);
  });

  // Xvfb's OpenGL is llvmpipe. An overlay scroll bar would show itself over the list at each move
  // of the pointer and fade again, each frame a repaint of the whole window there: the scroll
  // bar keeps its place beside the list instead, taking its own width.
  test('on a software renderer the scroll bar keeps its place beside the list', async () => {
    const widths = await app.eval(`(() => {
      const main = document.getElementById('main');
      const tall = main.appendChild(Object.assign(document.createElement('div'), { style: 'height: 5000px' }));
      const bar = main.offsetWidth - main.clientWidth;
      tall.remove();
      return { soft: document.documentElement.classList.contains('soft'), bar, without: main.offsetWidth - main.clientWidth };
    })()`);
    assert.equal(widths.soft, true);
    assert.ok(widths.bar > 0, `the scroll bar takes ${widths.bar} px`);
    assert.equal(widths.without, 0);
  });

  test('the window keeps its smallest size and identity', () => {
    const id = app.windowId();
    const props = execFileSync('xprop', ['-id', id, 'WM_NORMAL_HINTS', 'WM_NAME', 'WM_CLASS'], { env: { ...process.env, DISPLAY: display.display } }).toString();
    assert.match(props, /program specified minimum size: 720 by 520/);
    assert.match(props, /WM_NAME\(\w+\) = "Voxtrel"/);
    assert.match(props, /WM_CLASS\(STRING\) = "co\.bimo\.voxtrel"/);
  });

  test('undo, redo, cut, copy, paste and select all work in a text field', async () => {
    await app.eval(`(() => { const i = document.createElement('input'); i.id = 'typing'; document.body.append(i); i.focus(); return true; })()`);
    // Each step waits for the field to show its outcome, and a cut or copy for the clipboard to
    // hold the text, before the next keys go.
    const field = (text) => app.waitFor(`document.querySelector('#typing').value === ${JSON.stringify(text)}`);
    const clipboard = (text) => until(`the clipboard to hold ${JSON.stringify(text)}`, () => app.clipboard().then((c) => c === text));
    const keys = (...k) => { for (const key of k) app.xdotool('key', key); };
    app.xdotool('windowfocus', '--sync', app.windowId());
    app.xdotool('type', '--delay', '30', 'hello');
    await field('hello');
    keys('ctrl+z');
    await field('');
    keys('ctrl+shift+z');
    await field('hello');
    keys('ctrl+a', 'ctrl+x');
    await field('');
    await clipboard('hello');
    keys('ctrl+v');
    await field('hello');
    keys('ctrl+v');
    await field('hellohello');
    keys('ctrl+z');
    await field('hello');
    keys('ctrl+y');
    await field('hellohello');
    keys('ctrl+a', 'ctrl+c');
    await clipboard('hellohello');
    keys('End', 'ctrl+v');
    await field('hellohellohellohello');
  });
});

test('what the page stores outlives the program, under the application identifier whatever the binary is called', async () => {
  const home = makeHome();
  try {
    const first = await App.start({ display: display.display, home: home.home });
    await first.eval(`localStorage.setItem('voxtrel.test', JSON.stringify({ kept: ['com.a'] }))`);
    first.eval('voxtrel.close()').catch(() => {});  // the page's own close button; the page goes with it
    assert.deepEqual(await first.exited, { code: 0, signal: null }, first.output);
    assert.ok(existsSync(join(home.home, '.local/share/co.bimo.voxtrel')));

    const renamed = join(home.home, 'some-other-name');
    copyFileSync(BINARY, renamed);
    execFileSync('chmod', ['+x', renamed]);
    const second = await App.start({ display: display.display, home: home.home, binary: renamed });
    try {
      assert.equal(await second.eval(`localStorage.getItem('voxtrel.test')`), '{"kept":["com.a"]}');
    } finally {
      await second.stop();
    }
  } finally {
    home.remove();
  }
});

test('without a display the program stops with a plain message', () => {
  const home = makeHome();
  try {
    const r = spawnSync(BINARY, [], { env: { PATH: process.env.PATH, HOME: home.home }, encoding: 'utf8', timeout: 120000 });
    assert.equal(r.status, 1);
    assert.match(r.stderr, /^error while running Voxtrel: cannot open the display/m);
  } finally {
    home.remove();
  }
});

test('start-up prunes icons older than 60 days from the cache folder', async () => {
  const home = makeHome();
  try {
    const icons = join(home.home, 'cache/co.bimo.voxtrel/icons');
    mkdirSync(icons, { recursive: true });
    const now = Date.now() / 1000;
    for (const [name, age] of [['old.png', 61 * 86400], ['recent.png', 59 * 86400]]) {
      writeFileSync(join(icons, name), 'png');
      utimesSync(join(icons, name), now - age, now - age);
    }
    const app = await App.start({ display: display.display, home: home.home, env: { XDG_CACHE_HOME: join(home.home, 'cache') } });
    try {
      await until('the old icon to be pruned', async () => !existsSync(join(icons, 'old.png')));
      assert.equal(existsSync(join(icons, 'recent.png')), true);
    } finally {
      await app.stop();
    }
  } finally {
    home.remove();
  }
});
