// What the window costs the machine, next to WebKitGTK's own MiniBrowser showing the same page
// (on sample data, #many, served by preview/serve.mjs) in the same run: start-up, memory, and the CPU of
// the program and its WebKit processes, as a share of one core, while the user uses the window
// (the first 60 s after an input), while the dock moves, at real rest (60 s after the last input)
// and under reduced motion, each measured once the work before it (start-up, the last state) is
// over, so that it holds only its own cost. Then each contributor to the cost alone, the others
// switched off from inside the page, so that a change can be weighed before it is made. On this machine
// WebKitGTK renders and composites in software (Xvfb, no GPU), as on many real desktops.
// Then a hand on the mouse: the pointer moving over the list and over the bar, the wheel
// scrolling the list, and rows picked one after another, at 20 moves a second as xdotool makes
// them, each beside MiniBrowser showing a plain page of the same size (bench/floor: a dark
// background, a heading and forty rows, nothing that reacts to the pointer), the engine's floor
// for the same input, measured in the same run and reported as a ratio.
// Prints figures next to the goals; never fails a build.
//
//   SECONDS_PER_STATE  seconds measured per state (default 10)
//   INPUT_ONLY=1       only the pointer, wheel and picking states, beside the plain page
//   VOXTREL_BUILD      the build whose program is measured (default build/)
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { App, makeHome, startDisplay, until } from '../tests/e2e/harness.mjs';
import { startIosSim, stopAll } from '../tests/peers/ios_harness.mjs';
import { servePage } from '../preview/serve.mjs';

const SECONDS = Number(process.env.SECONDS_PER_STATE || 10);
const TICK = 100;  // clock ticks per second of /proc's times
const PAGE = 1024 * 1024;
const WIDTH = 1100;
const HEIGHT = 760;
const REST_AFTER = 60;  // seconds without input before the page rests
const INPUT_ONLY = process.env.INPUT_ONLY === '1';
const MOVES_PER_SECOND = 20;
const FLOOR = new URL('floor/index.html', import.meta.url).href;
const MINIBROWSER = ['/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser', '/usr/libexec/webkitgtk-6.0/MiniBrowser']
  .find((p) => existsSync(p));

// ---- The processes of one running window ----

function processes() {
  const all = new Map();
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      all.set(Number(pid), {
        pid: Number(pid), name: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')), parent: Number(fields[1]),
        cpu: (Number(fields[11]) + Number(fields[12])) / TICK,  // utime + stime, in seconds
      });
    } catch { /* gone */ }
  }
  return all;
}

// The program under `root` (the session bus wrapper) and its WebKit processes, each tagged as
// the program's own process or web content (the page's WebKitWebProcess and any GPU process).
function windowProcesses(root, program) {
  const all = processes();
  const out = [];
  const walk = (p) => {
    for (const c of all.values()) {
      if (c.parent !== p) continue;
      if (c.name.startsWith(program.slice(0, 15))) out.push({ ...c, part: 'program' });
      else if (/^WebKit(Web|GPU)/.test(c.name)) out.push({ ...c, part: 'web' });
      else if (c.name.startsWith('WebKit')) out.push({ ...c, part: 'other' });
      walk(c.pid);
    }
  };
  walk(root);
  return out;
}

const cpuOf = (procs) => ({
  total: procs.reduce((s, p) => s + p.cpu, 0),
  web: procs.filter((p) => p.part === 'web').reduce((s, p) => s + p.cpu, 0),
});

// Resident memory of those processes, summed (shared pages counted in each), and their
// proportional share (shared pages split between the processes that map them).
function memoryOf(procs) {
  let rss = 0;
  let pss = 0;
  for (const p of procs) {
    try {
      const rollup = readFileSync(`/proc/${p.pid}/smaps_rollup`, 'utf8');
      rss += Number(rollup.match(/^Rss:\s+(\d+)/m)[1]) * 1024;
      pss += Number(rollup.match(/^Pss:\s+(\d+)/m)[1]) * 1024;
    } catch { /* gone */ }
  }
  return { rss: rss / PAGE, pss: pss / PAGE };
}

// Waits until the processes are quiet (two half-second samples in a row at most 2 % of a core:
// the start-up's work, or the last state's, is over) and returns the seconds that took.
async function settle(procs, cap = 120) {
  const from = Date.now();
  let quiet = 0;
  let last = cpuOf(procs()).total;
  while (quiet < 2 && Date.now() - from < cap * 1000) {
    await sleep(500);
    const now = cpuOf(procs()).total;
    quiet = now - last <= 0.01 ? quiet + 1 : 0;
    last = now;
  }
  return (Date.now() - from) / 1000;
}

const load = () => Number(readFileSync('/proc/loadavg', 'utf8').split(' ')[0]);

// ---- One window: the program or MiniBrowser ----

// Helpers installed in the page to switch contributors on and off. Options of set():
//   drift:  'product' (as the style sheet has it), 'on' (drifting), 'off' (paused),
//           or a number of steps per second (a low frame rate)
//   look:   'product', 'sheet' (the style sheet's look: no glass layer shown), 'glass'
//   steps:  whether the glass layer's draws happen (its timer still runs)
//   mask:   whether the mask over the scroll area applies (glass look only)
//   dock:   whether the dock moves in and out, back to back
const HELPERS = `(() => {
  if (window.__bench) return true;
  const root = document.documentElement;
  const style = document.head.appendChild(document.createElement('style'));
  const canvas = document.getElementById('glass');
  const gl = typeof WebGLRenderingContext !== 'undefined' && WebGLRenderingContext.prototype;
  const draw = gl && gl.drawArrays;
  const dock = document.getElementById('dock');
  let moving = false;
  // The plain page has no dock.
  if (dock) dock.addEventListener('transitionend', (e) => {
    if (moving && e.target === dock && e.propertyName === 'opacity') dock.classList.toggle('show');
  });
  window.__bench = {
    glass: Boolean(canvas),
    set({ drift = 'product', look = 'product', steps = true, mask = true, dock: move = false } = {}) {
      const rules = [];
      if (look === 'sheet' && canvas) { root.classList.remove('glass'); rules.push('#glass { display: none !important; }'); }
      if (look !== 'sheet' && canvas) root.classList.add('glass');
      if (drift === 'off') rules.push('.bg { animation-play-state: paused !important; }');
      if (drift === 'on' || typeof drift === 'number') {
        rules.push('.bg { animation: bg-drift 80s ' + (drift === 'on' ? 'ease-in-out' : 'steps(' + 80 * drift + ')') + ' infinite alternate !important; }');
      }
      if (!mask) rules.push('.main { -webkit-mask-image: none !important; mask-image: none !important; }');
      style.textContent = rules.join('\\n');
      if (gl) gl.drawArrays = steps ? draw : function () {};
      moving = move && Boolean(dock);
      if (moving) dock.classList.toggle('show');
      return true;
    },
    // The dock back where it rests, hidden.
    still() {
      moving = false;
      if (!dock) return Promise.resolve(true);
      if (!dock.classList.contains('show') && getComputedStyle(dock).opacity === '0') return Promise.resolve(true);
      dock.classList.remove('show');
      return new Promise((done) => {
        const check = () => (getComputedStyle(dock).opacity === '0' ? done(true) : requestAnimationFrame(check));
        check();
      });
    },
  };
  return true;
})()`;

// A window: its start-up figures, and measure() of a state.
async function open(target, display, home, { reducedMotion = false } = {}) {
  const settings = join(home.home, '.config/gtk-4.0');
  mkdirSync(settings, { recursive: true });
  // Reduced motion, as GTK's "no animations" setting asks for it.
  writeFileSync(join(settings, 'settings.ini'), `[Settings]\ngtk-enable-animations=${reducedMotion ? 'false' : 'true'}\n`);
  const started = Date.now();
  const app = await App.start({ display: display.display, home: home.home, ...target.start });
  // The first paint of the page, and the first paint after the list is there (or, when the list
  // came before the inspector could look, at most now).
  const listed = `document.querySelectorAll('#list li.row').length > 0`;
  const startup = await app.eval(`new Promise((done) => {
    const at = () => performance.timeOrigin + performance.now();
    const already = ${listed};
    const painted = () => requestAnimationFrame(() => setTimeout(() => done({ list: at(), already }), 0));
    if (already) { painted(); return; }
    new MutationObserver((_, o) => { if (${listed}) { o.disconnect(); painted(); } })
      .observe(document.getElementById('list'), { childList: true });
  }).then((r) => ({ ...r, first: performance.timeOrigin + (performance.getEntriesByType('paint')
    .find((e) => e.name === 'first-contentful-paint')?.startTime ?? NaN) }))`);
  const win = app.windowId();
  app.xdotool('windowsize', win, String(WIDTH), String(HEIGHT));
  const [iw, ih] = await app.waitFor(`innerWidth > ${WIDTH - 40} && [innerWidth, innerHeight]`);
  if (target.page) {
    // The same page area as in the program's window: MiniBrowser adds its tool bar.
    const { width, height } = target.page;
    app.xdotool('windowsize', win, String(WIDTH + width - iw), String(HEIGHT + height - ih));
    await app.waitFor(`innerWidth === ${width} && innerHeight === ${height}`);
  }
  await app.eval(HELPERS);
  const procs = () => windowProcesses(app.child.pid, target.program);
  // The CPU of the window's processes while `during` runs, as a share of one core.
  const sampled = async (what, during) => {
    const before = cpuOf(procs());
    const from = process.hrtime.bigint();
    const loadBefore = load();
    await during();
    const seconds = Number(process.hrtime.bigint() - from) / 1e9;
    const after = cpuOf(procs());
    return { what, total: (after.total - before.total) / seconds, web: (after.web - before.web) / seconds, load: Math.max(loadBefore, load()) };
  };
  const w = {
    app,
    startup: { first: startup.first - started, list: startup.list - started, upperBound: startup.already },
    size: await app.eval('[innerWidth, innerHeight]'),
    glass: await app.eval('window.__bench.glass'),
    soft: await app.eval(`document.documentElement.classList.contains('soft')`),
    memory: () => memoryOf(procs()),
    // An input the page sees (it wakes the page from rest), over the hero, away from anything
    // that reacts to the pointer; once what came before it is over.
    async input() {
      await settle(procs);
      app.xdotool('mousemove', '--window', win, '60', '330');
      app.xdotool('mousemove', '--window', win, '64', '332');
      return app.waitFor(`!document.documentElement.classList.contains('rest')`);
    },
    // The page woken as an input would wake it, but without a pointer: what WebKit itself does
    // when the pointer enters the page (seconds of repaints here, in MiniBrowser too) is left
    // out, so that a state holds only the page's own cost.
    async wake() {
      await settle(procs);
      await app.eval(`window.dispatchEvent(new PointerEvent('pointermove')) || true`);
      return app.waitFor(`!document.documentElement.classList.contains('rest')`);
    },
    // A hand on the mouse for SECONDS: `kind` of input over the page's `band` (page
    // coordinates: x from, x to, y from, y to), one xdotool process making every move.
    async drive(what, band, kind) {
      await settle(procs);
      const dy = target.page ? await app.eval('outerHeight - innerHeight') : 0;  // MiniBrowser's tool bar
      const args = handPath(win, band, kind, dy);
      const figure = await sampled(what, () => new Promise((done, fail) => {
        const hand = spawn('xdotool', args, { env: { ...process.env, DISPLAY: display.display }, stdio: 'ignore' });
        hand.on('error', fail);
        hand.on('exit', done);
      }));
      // Whatever was picked is let go again, so the next state starts from the same page.
      await app.eval(`(() => { const b = document.getElementById('clear'); if (b && b.offsetParent) b.click(); return true; })()`);
      return figure;
    },
    async measure(what, config) {
      await app.eval(`window.__bench.set(${JSON.stringify(config || {})})`);
      await sleep(1000);  // what the change set off (a last frame of the old state) is not counted
      const figure = await sampled(what, () => sleep(SECONDS * 1000));
      await app.eval(`window.__bench.set({})`);
      await app.eval(`window.__bench.still()`);
      return figure;
    },
  };
  await app.waitFor(listed);
  // What starting costs before the window is quiet: loading, the first list, its icons.
  await settle(procs);
  w.startup.quiet = Date.now() - started;
  w.startup.cpu = cpuOf(procs()).total;
  return w;
}

// ---- A hand on the mouse ----

// The moves of one input state, as xdotool's chained commands: the pointer sweeps the band three
// times across and once down and up, at MOVES_PER_SECOND; 'wheel' adds a wheel step at each move
// (down for a second and a half, then up), 'pick' a click on the row under the pointer every
// half second, its path going down the rows one after another.
function handPath(win, [x0, x1, y0, y1], kind, dy) {
  const args = [];
  const n = SECONDS * MOVES_PER_SECOND;
  for (let i = 0; i < n; i++) {
    const t = i / n;
    let x = x0 + (x1 - x0) * (0.5 - 0.5 * Math.cos(t * Math.PI * 6));
    let y = y0 + (y1 - y0) * (0.5 - 0.5 * Math.cos(t * Math.PI * 2));
    const halfSecond = MOVES_PER_SECOND / 2;
    if (kind === 'pick') {
      // A new row every half second, crossed left to right meanwhile.
      const row = Math.floor(i / halfSecond);
      x = x0 + (x1 - x0) * ((i % halfSecond) / halfSecond);
      y = y0 + 32 + 64 * (row % Math.floor((y1 - y0) / 64));
    }
    args.push('mousemove', '--window', win, String(Math.round(x)), String(Math.round(y + dy)));
    if (kind === 'wheel') args.push('click', i % 60 < 30 ? '5' : '4');
    if (kind === 'pick' && i % halfSecond === 0) args.push('click', '1');
    args.push('sleep', String(1 / MOVES_PER_SECOND));
  }
  return args;
}

// Page coordinates of a 1092 x 752 page: the rows begin below 440 in the program's page and
// below 180 in the plain page, so the list's band lies over rows in both.
const LIST_BAND = [150, 900, 460, 740];
const BAR_BAND = [100, 1000, 10, 45];
const INPUTS = [
  { key: 'list', what: 'pointer moving over the list', band: LIST_BAND, kind: 'move' },
  { key: 'bar', what: 'pointer moving over the bar', band: BAR_BAND, kind: 'move' },
  { key: 'wheel', what: 'wheel scrolling the list', band: LIST_BAND, kind: 'wheel' },
  { key: 'pick', what: 'rows picked one after another', band: LIST_BAND, kind: 'pick' },
];

// Each input state twice in a row: the first after the pointer comes from another part of the
// window (what WebKit does then, in MiniBrowser too, counts), the second with the hand already
// there.
async function hand(w, figures) {
  for (const input of INPUTS) {
    figures.inputs[input.key] = await w.drive(input.what, input.band, input.kind);
    figures.inputs[`${input.key} again`] = await w.drive(input.what, input.band, input.kind);
  }
}

// ---- The run ----

const pct = (x) => (x === undefined ? '—' : `${(x * 100).toFixed(1)} %`);
const cell = (m) => (m ? `${pct(m.total)} (web ${pct(m.web)})` : '—');
const goal = (m, limit) => (m ? `goal ≤ ${limit * 100} %: ${m.total <= limit ? 'met' : 'NOT MET'}` : '');

// Each contributor alone: the state named, everything else switched off.
const CONTRIBUTORS = [
  { what: 'nothing moving (all off)', config: { look: 'sheet', drift: 'off', steps: false } },
  { what: 'background drift, every frame (style-sheet look)', config: { look: 'sheet', drift: 'on', steps: false } },
  { what: 'background drift, 2 steps a second', config: { look: 'sheet', drift: 2, steps: false } },
  { what: 'glass layer: light steps, no mask', glass: true, config: { look: 'glass', drift: 'off', mask: false } },
  { what: 'glass layer: light steps and the mask', glass: true, config: { look: 'glass', drift: 'off' } },
  { what: 'glass layer: canvas shown, still, no mask', glass: true, config: { look: 'glass', drift: 'off', steps: false, mask: false } },
  { what: 'glass layer: canvas shown, still, with the mask', glass: true, config: { look: 'glass', drift: 'off', steps: false } },
  { what: 'dock moving (style-sheet look)', config: { look: 'sheet', drift: 'off', steps: false, dock: true } },
  { what: 'dock moving (glass look, no light steps)', glass: true, config: { look: 'glass', drift: 'off', steps: false, dock: true } },
];

async function run(target, display) {
  const home = makeHome();
  const figures = { name: target.name, states: {}, contributors: {}, inputs: {} };
  try {
    let w = await open(target, display, home);
    try {
      Object.assign(figures, { startup: w.startup, size: w.size, glass: w.glass, soft: w.soft });
      figures.memory = w.memory();
      await hand(w, figures);
      if (target.floor || INPUT_ONLY) return figures;
      await w.input();
      figures.states.use = await w.measure('in use');
      await w.wake();
      figures.states.usePage = await w.measure('in use, the page alone');
      await w.wake();
      figures.states.dock = await w.measure('dock moving', { dock: true });
      for (const c of CONTRIBUTORS) {
        if (c.glass && !w.glass) continue;
        await w.wake();
        figures.contributors[c.what] = await w.measure(c.what, c.config);
      }
      // Real rest: no input for a minute, as a user reading the list.
      await w.input();
      const last = Date.now();
      await w.app.waitFor(`document.documentElement.classList.contains('rest')`, (REST_AFTER + 60) * 1000);
      figures.restAfter = (Date.now() - last) / 1000;
      figures.states.rest = await w.measure('at rest');
    } finally {
      await w.app.stop();
    }
    w = await open(target, display, home, { reducedMotion: true });
    try {
      figures.reducedTaken = await w.app.eval(`matchMedia('(prefers-reduced-motion: reduce)').matches`);
      await w.input();
      figures.states.reduced = await w.measure('reduced motion');
      await w.wake();
      figures.states.reducedPage = await w.measure('reduced motion, the page alone');
    } finally {
      await w.app.stop();
    }
  } finally {
    home.remove();
  }
  return figures;
}

execFileSync('mount', ['-t', 'tmpfs', 'tmpfs', '/run']);
const display = await startDisplay();
const results = [];
try {
  const apps = Array.from({ length: 40 }, (_, i) => ({ bundle_id: `com.bench.app${i}`, static: (41 - i) * 50_000_000 }));
  await startIosSim({ phones: [{ udid: '00008110-001A2B3C4D5E6F70', name: 'Bench', apps }] }, { socket: '/var/run/usbmuxd' });
  console.log(`${SECONDS} s per state; load average ${load()} at the start (figures taken under load are too low or noisy)`);
  const voxtrel = await run({ name: 'Voxtrel', program: 'voxtrel', start: {} }, display);
  results.push(voxtrel);
  if (MINIBROWSER) {
    const page = { width: voxtrel.size[0], height: voxtrel.size[1] };
    const sample = await servePage({ sample: true });
    try {
      const start = { binary: MINIBROWSER, args: [`${sample.base}/#many`], scheme: 'http:' };
      if (!INPUT_ONLY) results.push(await run({ name: 'MiniBrowser', program: 'MiniBrowser', page, start }, display));
    } finally {
      await sample.stop();
    }
    const start = { binary: MINIBROWSER, args: [FLOOR], scheme: 'file:' };
    results.push(await run({ name: 'plain page', program: 'MiniBrowser', page, start, floor: true }, display));
  } else {
    console.log('MiniBrowser not found (it comes with the WebKitGTK runtime package): no side-by-side figures');
  }
} finally {
  await stopAll();
  display.stop();
}

// ---- The report ----

const v = results.find((r) => r.name === 'Voxtrel');
const m = results.find((r) => r.name === 'MiniBrowser');
const f = results.find((r) => r.name === 'plain page');
const row = (label, a, b, extra = '') => console.log(`${label.padEnd(52)}${a.padEnd(26)}${(b ?? '').padEnd(26)}${extra}`);
console.log('');
row('', 'Voxtrel', m ? 'MiniBrowser (#many)' : '');
for (const r of results) {
  console.log(`${r.name}: page ${r.size.join('x')}, glass layer ${r.glass ? 'drawn (WebGL)' : 'not drawn'}${r.soft ? ', software renderer: still light' : ''}`);
}
const ms = (x) => `${Math.round(x)} ms`;
row('start-up to the first paint', ms(v.startup.first), m && ms(m.startup.first));
row('start-up to the list painted', `${v.startup.upperBound ? '≤ ' : ''}${ms(v.startup.list)}`, m && `${m.startup.upperBound ? '≤ ' : ''}${ms(m.startup.list)}`);
row('start-up until quiet, and the CPU it took', `${ms(v.startup.quiet)}, ${v.startup.cpu.toFixed(1)} core-s`,
  m && `${ms(m.startup.quiet)}, ${m.startup.cpu.toFixed(1)} core-s`);
const mem = (x) => `${x.rss.toFixed(0)} MiB (PSS ${x.pss.toFixed(0)})`;
row('memory, RSS of the program and its WebKit processes', mem(v.memory), m && mem(m.memory));
console.log(`A hand on the mouse, ${MOVES_PER_SECOND} moves a second: CPU, share of one core (web content)`);
row('', 'Voxtrel', f ? 'MiniBrowser, plain page' : '', f ? 'ratio to the plain page (goal ≤ 2)' : '');
for (const input of INPUTS) {
  for (const key of [input.key, `${input.key} again`]) {
    const a = v.inputs[key];
    const b = f && f.inputs[key];
    const ratio = b && b.total > 0 ? a.total / b.total : undefined;
    const verdict = ratio === undefined ? '' : `${ratio.toFixed(2)} ${ratio <= 2 ? 'met' : 'NOT MET'}`;
    row(`  ${input.what}${key.endsWith('again') ? ', again' : ''}`, cell(a), b ? cell(b) : '', verdict);
  }
}
if (m && Object.keys(m.inputs).length) {
  console.log('The same input on the program\'s own page (#many) in MiniBrowser, as WebKit composites it there');
  row('', 'first', 'again');
  for (const input of INPUTS) row(`  ${input.what}`, cell(m.inputs[input.key]), cell(m.inputs[`${input.key} again`]));
}
if (!INPUT_ONLY) {
  console.log('CPU, share of one core: program and WebKit processes (web content)');
  row('  in use (the first 60 s after a pointer move)', cell(v.states.use), m && cell(m.states.use), goal(v.states.use, 0.15));
  row('  in use, the page alone (woken without a pointer)', cell(v.states.usePage), m && cell(m.states.usePage), goal(v.states.usePage, 0.15));
  row('  dock moving in and out', cell(v.states.dock), m && cell(m.states.dock), goal(v.states.dock, 0.6));
  row(`  at rest (${Math.round(v.restAfter)} s after the last input)`, cell(v.states.rest), m && cell(m.states.rest), goal(v.states.rest, 0.01));
  row(`  reduced motion${v.reducedTaken ? '' : ' (NOT taken up)'}, after a pointer move`, cell(v.states.reduced), m && cell(m.states.reduced), goal(v.states.reduced, 0.01));
  row('  reduced motion, the page alone', cell(v.states.reducedPage), m && cell(m.states.reducedPage), goal(v.states.reducedPage, 0.01));
  console.log('Each contributor alone, the others switched off from inside the page');
  for (const c of CONTRIBUTORS) {
    const a = v.contributors[c.what];
    const b = m && m.contributors[c.what];
    if (!a && !b) continue;
    row(`  ${c.what}`, a ? cell(a) : 'no glass layer', m && (b ? cell(b) : 'no glass layer'));
  }
}
const loads = results.flatMap((r) => [...Object.values(r.states), ...Object.values(r.contributors), ...Object.values(r.inputs)].map((x) => x.load));
console.log(`load average while measuring: ${Math.min(...loads).toFixed(2)} to ${Math.max(...loads).toFixed(2)}`);
