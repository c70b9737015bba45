// CPU used by the real window's web content (WebKit's processes under the program) over 10 s at
// 1100x760 with a simulated iPhone's apps listed, in four states: at rest, the light drifting,
// the dock moving in and out, and reduced motion. Reported as a share of one core, next to the
// goals; the light is drawn in software here (no GPU under Xvfb), so drifting costs far more than
// on a desktop with a graphics card. Never fails a build.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { App, makeHome, startDisplay } from '../tests/e2e/harness.mjs';
import { startIosSim, stopAll } from '../tests/peers/ios_harness.mjs';

const SECONDS = Number(process.env.SECONDS_PER_STATE || 10);
const TICK = 100;  // clock ticks per second of /proc's times

// Every process below `root`, with its name.
function descendants(root) {
  const parent = new Map();
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      parent.set(Number(pid), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone */ }
  }
  const out = [];
  const walk = (p) => { for (const [c, pp] of parent) if (pp === p) { out.push(c); walk(c); } };
  walk(root);
  return out;
}

// CPU seconds so far of the web content: the processes WebKit starts for the page.
function webCpu(root) {
  let ticks = 0;
  for (const pid of descendants(root)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      if (!/^WebKit(Web|GPU)/.test(name)) continue;
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);  // utime, stime
    } catch { /* gone */ }
  }
  return ticks / TICK;
}

async function measure(app, what) {
  const before = webCpu(app.child.pid);
  await new Promise((ok) => setTimeout(ok, SECONDS * 1000));
  const share = (webCpu(app.child.pid) - before) / SECONDS;
  console.log(`${what}: ${(share * 100).toFixed(1)} % of one core`);
  return share;
}

const goal = (share, limit) => `(goal: under ${limit * 100} %) ${share < limit ? 'met' : 'NOT MET'}`;

execFileSync('mount', ['-t', 'tmpfs', 'tmpfs', '/run']);
const display = await startDisplay();
const home = makeHome();
try {
  const apps = Array.from({ length: 40 }, (_, i) => ({ bundle_id: `com.bench.app${i}`, static: (41 - i) * 50_000_000 }));
  await startIosSim({ phones: [{ udid: '00008110-001A2B3C4D5E6F70', name: 'Bench', apps }] }, { socket: '/var/run/usbmuxd' });
  const listed = `document.querySelectorAll('#list li.row').length === 40`;

  let app = await App.start({ display: display.display, home: home.home });
  try {
    app.xdotool('windowsize', app.windowId(), '1100', '760');
    await app.waitFor(listed, 20000);
    const glass = await app.eval(`document.documentElement.classList.contains('glass')`);
    console.log(`glass layer ${glass ? 'on (WebGL)' : 'off (no WebGL): the style sheet alone'}`);
    await new Promise((ok) => setTimeout(ok, 1500));  // entrances over
    await app.eval(`document.documentElement.classList.add('rest'), true`);
    const rest = await measure(app, 'at rest');
    console.log(`  ${goal(rest, 0.01)}`);
    await app.eval(`document.documentElement.classList.remove('rest'), true`);
    const drift = await measure(app, 'drifting');
    console.log(`  ${goal(drift, 0.15)}`);
    await app.eval(`window.__dockTimer = setInterval(() => document.querySelector('#dock').classList.toggle('show'), 400), true`);
    await measure(app, 'dock moving (in or out every 400 ms)');
    await app.eval(`clearInterval(window.__dockTimer), true`);
  } finally {
    await app.stop();
  }

  // Reduced motion, as GTK's "no animations" setting asks for it.
  const settings = join(home.home, '.config/gtk-4.0');
  mkdirSync(settings, { recursive: true });
  writeFileSync(join(settings, 'settings.ini'), '[Settings]\ngtk-enable-animations=false\n');
  app = await App.start({ display: display.display, home: home.home });
  try {
    app.xdotool('windowsize', app.windowId(), '1100', '760');
    await app.waitFor(listed, 20000);
    const reduced = await app.eval(`matchMedia('(prefers-reduced-motion: reduce)').matches`);
    await new Promise((ok) => setTimeout(ok, 1500));
    await measure(app, `reduced motion (${reduced ? 'asked for' : 'NOT taken up by the web view'})`);
  } finally {
    await app.stop();
  }
} finally {
  await stopAll();
  display.stop();
  home.remove();
}
