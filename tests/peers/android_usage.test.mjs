// When each Android app was last used: voxtrel-cli list_apps --usage adds the phone's usage statistics and
// install times to each app, on the server route (Debian's adb server) and over USB, for phones
// of each generation of the statistics' dump. The phones run the command lines' grep and date
// with toybox, an Android phone's own shell tools.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSim, startServer, connect, waitForState, stopAll, voxtrel } from './harness.mjs';
import { phone as usbPhone, cliRuns, removeAll } from './usb_harness.mjs';

after(removeAll);

const DAY = 86_400_000;
// Opened three days ago; run only by a service yesterday, installed 20 days ago; opened 150 days
// ago; never opened and installed before the statistics' year began (300 days ago).
const scenario = (sdk) => ({
  sdk,
  packages: [{ name: 'com.cobalt.daily' }, { name: 'com.cobalt.service' }, { name: 'com.cobalt.spring' },
    { name: 'com.cobalt.ancient' }],
  usage: {
    since_days: 300,
    apps: {
      'com.cobalt.daily': { used_days: 3, installed_days: 90 },
      'com.cobalt.service': { component_days: 1, installed_days: 20 },
      'com.cobalt.spring': { used_days: 150, installed_days: 200 },
      'com.cobalt.ancient': { installed_days: 500 },
    },
  },
});

// Days before now, to the nearest day; null for no time.
const ago = (ms) => (ms === null ? null : Math.round((Date.now() - ms) / DAY));

function checkApps(apps, { stats }) {
  const byId = Object.fromEntries(apps.map((a) => [a.bundle_id, a]));
  const seen = Object.fromEntries(Object.entries(byId).map(([id, a]) => [id, [ago(a.last_used), ago(a.installed)]]));
  assert.deepEqual(seen, stats
    ? { 'com.cobalt.daily': [3, 90], 'com.cobalt.service': [null, 20], 'com.cobalt.spring': [150, 200], 'com.cobalt.ancient': [null, 500] }
    // Statistics printed as localised text (Android 7 and 8) say nothing; install times still count.
    : { 'com.cobalt.daily': [null, 90], 'com.cobalt.service': [null, 20], 'com.cobalt.spring': [null, 200], 'com.cobalt.ancient': [null, 500] });
  for (const a of apps) assert.equal(ago(a.usage_since), stats ? 300 : null, a.bundle_id);
}

// Android 14 keeps install times per user; 11 and 9 on the package; 9 names the field "lastTime";
// 7.1 has no compact form of the statistics.
for (const [sdk, stats] of [[34, true], [30, true], [28, true], [25, false]]) {
  test(`server route, API level ${sdk}: last use and install time in each app's record`, async () => {
    await startServer();
    try {
      const sim = await startSim({ scenario: scenario(sdk) });
      await connect(sim.serial);
      await waitForState(sim.serial, 'device');
      const udid = `adb:s:${sim.serial}`;
      const listed = await voxtrel(['list_apps', udid, '--usage']);
      assert.equal(listed.status, 0, listed.err);
      checkApps(listed.result, { stats });
      // Without the flag the list is the window's; any other word is refused.
      assert.ok((await voxtrel(['list_apps', udid])).result.every((a) => !('last_used' in a)));
      assert.equal((await voxtrel(['list_apps', udid, '--use'])).status, 2);
      // One round of four commands beside the list's own.
      const usage = sim.log().filter((s) => /dumpsys usagestats|dumpsys package --checkin|date \+%s/.test(s));
      assert.equal(usage.length, 3, usage.join('\n'));

      const asked = await voxtrel(['app_usage', udid, 'com.cobalt.daily', 'com.nowhere']);
      assert.equal(asked.status, 0, asked.err);
      assert.ok(Math.abs(asked.result.now - Date.now()) < DAY, String(asked.result.now));
      assert.deepEqual(asked.result.apps.map((a) => [a.bundle_id, ago(a.last_used), ago(a.installed)]),
        [['com.cobalt.daily', stats ? 3 : null, 90], ['com.nowhere', null, null]]);
    } finally {
      await stopAll();
    }
  });
}

test('USB route: the same record; an iPhone is told it has none', async () => {
  const UDID = 'adb:u:18d1:4ee7:QX5120B';
  const p = usbPhone({ vendor: 0x18d1, product: 0x4ee7, manufacturer: 'Quillon', product_name: 'Five Phone', serial: 'QX5120B',
    auth: 'accept', scenario: scenario(34) });
  const { results } = await cliRuns([p], [['list_apps', UDID, '--usage'], ['app_usage', '00008110-000A']]);
  assert.equal(results[0].status, 0, results[0].err);
  checkApps(results[0].result, { stats: true });
  assert.equal(results[1].status, 1);
  assert.equal(results[1].err.trim(), 'An iPhone does not tell a computer when its apps were last used');
});
