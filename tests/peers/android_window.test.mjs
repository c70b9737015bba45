// The real window with a simulated phone behind Debian's adb server: the page finds the phone
// by itself and shows its apps, names and sizes from the core.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { App, makeHome, startDisplay } from '../e2e/harness.mjs';
import { startSim, startServer, connect, waitForState, stopAll } from './harness.mjs';

let display;
before(async () => {
  display = await startDisplay();
  await startServer();
});
after(async () => {
  await stopAll();
  display.stop();
});

test('the window lists the phone and its apps through the adb server', async () => {
  const sim = await startSim({
    scenario: {
      props: { 'ro.product.marketname': 'Quillon Five', 'ro.build.version.release': '14' },
      packages: [
        { name: 'org.umber.radio', app: 2000000, data: 300000, cache: 45 },
        { name: 'com.cobalt.notes', file_size: 4321000, in_diskstats: false },
        { name: 'com.android.settings', system: true },
      ],
    },
  });
  await connect(sim.serial);
  await waitForState(sim.serial, 'device');
  const home = makeHome();
  const app = await App.start({ display: display.display, home: home.home });
  try {
    const rows = await app.waitFor(`(() => {
      const names = [...document.querySelectorAll('#list li.row')].map((li) => [li.dataset.id, li.querySelector('.name').textContent]);
      return names.length === 2 && names;
    })()`);
    assert.deepEqual(Object.fromEntries(rows), { 'org.umber.radio': 'Umber Radio', 'com.cobalt.notes': 'Cobalt Notes' });
    assert.equal(await app.eval(`document.querySelector('#phone-name').textContent`), 'Quillon Five');
  } finally {
    await app.stop();
    home.remove();
  }
});
