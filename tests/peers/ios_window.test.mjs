// The real window with a simulated iPhone where usbmuxd listens (a tmpfs over /run in this file's
// private mount namespace), paired as Linux pairs: the page finds the phone by itself, shows its
// apps from the core, and the icons arrive from the phone and, the next time, from the icon cache.
// A phone plugged in before the user trusted the computer says what to do, and is read by itself
// once the user taps Trust.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { App, makeHome, startDisplay } from '../e2e/harness.mjs';
import { startIosSim, run, stopAll } from './ios_harness.mjs';

const UDID = '00008110-001A2B3C4D5E6F70';
let display;
before(async () => {
  assert.equal((await run('mount', ['-t', 'tmpfs', 'tmpfs', '/run'])).code, 0, 'a tmpfs over /run');
  display = await startDisplay();
});
after(async () => {
  await stopAll();
  display.stop();
});

// id -> [name, whether its icon is an image from a PNG data URL]
const ROWS = `(() => {
  const rows = [...document.querySelectorAll('#list li.row')].map((li) => {
    const img = li.querySelector('img.icon');
    return [li.dataset.id, [li.querySelector('.name').textContent, !!img && img.src.startsWith('data:image/png;base64,iVBOR')]];
  });
  return rows.length === 3 && rows.every(([, [, icon]]) => icon) && rows;
})()`;

test('the window lists the iPhone, its apps and their icons', async () => {
  const sim = await startIosSim({
    phones: [{
      udid: UDID, name: "Quillon's iPhone", version: '17.5.1', page_size: 2,
      apps: [
        { bundle_id: 'com.acme.notes', display_name: 'Acme Notes', static: 3000000, dynamic: 500 },
        { bundle_id: 'org.umber.radio', display_name: 'Umber Radio', static: 2000000 },
        { bundle_id: 'net.pebble.maps', display_name: null, name: 'Maps', static: 1000, icon: { latency_ms: 100 } },
        { bundle_id: 'com.apple.Maps', type: 'System', static: 9e9 },
      ],
    }],
  }, { socket: '/var/run/usbmuxd' });
  const home = makeHome();
  const expected = {
    'com.acme.notes': ['Acme Notes', true], 'org.umber.radio': ['Umber Radio', true], 'net.pebble.maps': ['Maps', true],
  };
  try {
    for (const round of ['from the phone', 'from the cache']) {
      const app = await App.start({ display: display.display, home: home.home });
      try {
        assert.deepEqual(Object.fromEntries(await app.waitFor(ROWS)), expected, round);
        assert.equal(await app.eval(`document.querySelector('#phone-name').textContent`), "Quillon's iPhone");
      } finally {
        await app.stop();
      }
      const fetched = sim.log().filter((l) => l.includes('springboardservices getIconPNGData')).length;
      assert.equal(fetched, round === 'from the phone' ? 3 : 0, round);
      sim.clearLog();
      const icons = join(home.home, '.cache/co.bimo.voxtrel/icons');
      assert.ok(existsSync(icons), round);
      assert.equal(readdirSync(icons).filter((f) => /^[0-9a-f]{64}\.png$/.test(f)).length, 3, round);
    }
  } finally {
    home.remove();
    await sim.stop();
  }
});

test('an iPhone waiting for Trust says what to do, then is read by itself once the user taps Trust', async () => {
  const sim = await startIosSim({
    phones: [{
      udid: UDID, name: "Quillon's iPhone", version: '26.2', trust_pending: true,
      apps: [
        { bundle_id: 'com.acme.notes', display_name: 'Acme Notes', static: 3000000 },
        { bundle_id: 'com.acme.cloudy', display_name: 'Cloudy', static: 0, dynamic: 9000000, offloaded: true },
      ],
    }],
  }, { socket: '/var/run/usbmuxd' });
  const home = makeHome();
  try {
    const app = await App.start({ display: display.display, home: home.home });
    try {
      const note = await app.waitFor(`document.querySelector('#list li.state.setup > p')?.textContent`);
      assert.equal(note, 'Unlock the iPhone and tap Trust');
      await sim.trust(UDID);
      const rows = await app.waitFor(`(() => {
        const rows = [...document.querySelectorAll('#list li.row')].map((li) => [li.dataset.id, li.querySelector('.id').textContent]);
        return rows.length === 2 && rows;
      })()`);
      assert.deepEqual(rows, [['com.acme.cloudy', 'Offloaded: only its data is on the phone'], ['com.acme.notes', 'com.acme.notes']]);
    } finally {
      await app.stop();
    }
  } finally {
    home.remove();
    await sim.stop();
  }
});
