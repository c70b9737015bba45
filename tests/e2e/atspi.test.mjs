// What a screen reader gets of the real window: the program runs with the accessibility bus of
// its own session (at-spi2-core's bus launcher, started on demand by the session bus), and
// atspi_probe.py reads the accessible tree from that bus with pyatspi, as Orca would. The page
// lists the apps of a simulated phone on USB.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync, readlinkSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { App, BINARY, BUILD, makeHome, startDisplay } from './harness.mjs';

const PHONES = join(BUILD, 'tests/sim/voxtrel-usb-phones');
const PROBE = join(import.meta.dirname, 'atspi_probe.py');

let display;
before(async () => { display = await startDisplay(); });
after(() => display.stop());

// The processes started below `pid`, nearest first.
function descendants(pid) {
  const found = [];
  const queue = [pid];
  while (queue.length) {
    const next = queue.shift();
    let children = '';
    try { children = readFileSync(`/proc/${next}/task/${next}/children`, 'utf8'); } catch { /* gone */ }
    for (const child of children.trim().split(/\s+/).filter(Boolean).map(Number)) {
      found.push(child);
      queue.push(child);
    }
  }
  return found;
}

// The program's process below the launcher, and the session bus it was started on.
function programOf(app) {
  const binary = realpathSync(BINARY);
  const pid = descendants(app.child.pid).find((p) => {
    try { return readlinkSync(`/proc/${p}/exe`) === binary; } catch { return false; }
  });
  assert.ok(pid, 'the program\'s process');
  const environ = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
  const bus = environ.find((v) => v.startsWith('DBUS_SESSION_BUS_ADDRESS='))?.slice('DBUS_SESSION_BUS_ADDRESS='.length);
  assert.ok(bus, 'the program runs on a session bus');
  return { pid, bus };
}

// Runs the probe until the tree shows what `want` asks for; gives what it read.
function probe(program, { rows = [], checked = [], button, said } = {}) {
  const args = [PROBE, '--pid', String(program.pid), ...rows.flatMap((r) => ['--row', r]),
    ...checked.flatMap((r) => ['--checked', r]), ...(button ? ['--button', button] : []), ...(said ? ['--said', said] : [])];
  return new Promise((ok, fail) => {
    // Debian's python, where python3-pyatspi lives, whatever python3 comes first on PATH.
    execFile('/usr/bin/python3', args, {
      env: { PATH: process.env.PATH, DBUS_SESSION_BUS_ADDRESS: program.bus }, maxBuffer: 16 * 1024 * 1024,
    }, (error, stdout, stderr) => (error ? fail(new Error(`${error.message}\n${stderr}`)) : ok(JSON.parse(stdout))));
  });
}

const APPS = [
  { id: 'org.umber.radio', name: 'Umber Radio' },
  { id: 'com.cobalt.notes', name: 'Cobalt Notes' },
  { id: 'net.velvet.player', name: 'Velvet Player' },
];

test('a screen reader finds the window, the app rows as check boxes that follow picking, and the Delete button', { timeout: 600000 }, async (t) => {
  const phoneDir = makeHome();
  const phonePath = join(phoneDir.home, 'phone.json');
  writeFileSync(phonePath, JSON.stringify({
    vendor: 0x18d1, product: 0x4ee7, manufacturer: 'Quillon', product_name: 'Five Phone', serial: 'QX5120A', auth: 'accept',
    log: join(phoneDir.home, 'services.log'), events: join(phoneDir.home, 'events'),
    scenario: { packages: APPS.map((a, i) => ({ name: a.id, app: 1000000 * (i + 1), data: 5000 })) },
  }));
  const home = makeHome();
  // Nothing in the launch touches accessibility: no GTK_A11Y, no NO_AT_BRIDGE.
  const app = await App.start({ display: display.display, home: home.home, binary: PHONES,
    // The phones' wrapper shows the program a /sys of its own, without what WebKit's sandbox
    // mounts: the web process runs unsandboxed here, as nothing but our page loads.
    args: ['--phone', phonePath, '--', BINARY], env: { LANG: 'C', WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1' } });
  try {
    const rows = await app.waitFor(`(() => {
      const names = [...document.querySelectorAll('#list li .name')].map((n) => n.textContent);
      return names.length === ${APPS.length} && names;
    })()`);
    assert.deepEqual([...rows].sort(), APPS.map((a) => a.name).sort());
    const program = programOf(app);
    const seen = await probe(program, { rows: APPS.map((a) => a.name) });
    assert.equal(seen.application.pid, program.pid);
    assert.deepEqual(seen.application.frames, ['Voxtrel']);
    assert.deepEqual(seen.page.document, { role: 'document web', name: 'Voxtrel' });
    t.diagnostic(`the rows as a screen reader reads them: ${JSON.stringify(seen.list)}`);
    // One check box per app, named with the app's name, none picked yet.
    for (const a of APPS) {
      const boxes = seen.checkBoxes.filter((b) => b.name.includes(a.name));
      assert.equal(boxes.length, 1, `${a.name}: ${JSON.stringify(seen.checkBoxes)}`);
      assert.equal(boxes[0].checked, false, a.name);
    }

    // Picking through the page's own control (the row, or the check box inside it).
    const picked = APPS[1];
    const control = `(() => {
      const row = [...document.querySelectorAll('#list li')].find((li) => li.querySelector('.name')?.textContent === ${JSON.stringify(picked.name)});
      return row.matches('[role=checkbox]') ? row : row.querySelector('[role=checkbox]');
    })()`;
    await app.eval(`${control}.click()`);
    await app.waitFor(`${control}.getAttribute('aria-checked') === 'true'`);
    // The Delete button, in the dock that shows once an app is picked, says what it frees.
    const freeText = await app.eval(`document.querySelector('#del').textContent`);
    assert.match(freeText, /^Free /);
    // The pick is also said, once, in the page's polite status region.
    const saying = `${picked.name} picked. 1 app, ${freeText.slice('Free '.length)} to free`;
    const picking = await probe(program, { checked: [picked.name], button: freeText, said: saying });
    for (const a of APPS) {
      const box = picking.checkBoxes.find((b) => b.name.includes(a.name));
      assert.equal(box.checked, a === picked, a.name);
    }
    assert.ok(picking.pushButtons.includes(freeText), JSON.stringify(picking.pushButtons));
    const status = picking.live.filter((r) => r.text.includes(saying));
    assert.deepEqual(status.map((r) => [r.role, r.live]), [['status bar', 'polite']], JSON.stringify(picking.live));

    // A first press only asks again: the button's new question is what the screen reader reads.
    await app.eval(`document.querySelector('#del').click()`);
    const question = await app.waitFor(`(() => { const t = document.querySelector('#del').textContent; return t !== ${JSON.stringify(freeText)} && t; })()`);
    // An Android app is copied before it goes (the setting is on by default): the question says so.
    assert.equal(question, 'Delete it? You can put the app back later; its data goes.');
    const asking = await probe(program, { checked: [picked.name], button: question, said: `${question} Press again` });
    assert.ok(!asking.pushButtons.includes(freeText), JSON.stringify(asking.pushButtons));
  } finally {
    await app.stop();
    home.remove();
    phoneDir.remove();
  }
});
