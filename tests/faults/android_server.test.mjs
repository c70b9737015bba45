// Android phones behind Debian's real adb server that misbehave, end to end: voxtrel-cli against
// simulated phones whose connection drops in the middle of a command, that go silent, answer just
// too late or with garbage. Every command must return with its one-line text, and what it
// reports must be what the phone holds afterwards.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSim, startServer, connect, waitForState, stopAll, voxtrel } from '../peers/harness.mjs';

before(startServer);
after(stopAll);

const CUT_OFF = 'the connection to the phone ended before its command finished\n';
const APPS = ['com.cobalt.notes', 'net.dune.wallet', 'org.umber.radio'];

async function onlinePhone(scenario) {
  const sim = await startSim({
    scenario: { props: { 'ro.product.marketname': 'Quillon Five' }, packages: APPS.map((name) => ({ name })), ...scenario },
  });
  await connect(sim.serial);
  await waitForState(sim.serial, 'device');
  return sim;
}

// After the phone's connection dropped, the server has it back once it is connected again.
async function plugBackIn(sim) {
  await connect(sim.serial);
  await waitForState(sim.serial, 'device');
}

const ids = (result) => result.map((a) => a.bundle_id).sort();

test('a phone whose connection drops in the middle of listing its apps gives no half list', async () => {
  const sim = await onlinePhone({ unplug: { 'pm list packages': 40 } });
  const udid = `adb:s:${sim.serial}`;
  assert.deepEqual(await voxtrel(['list_apps', udid]), { status: 1, result: undefined, err: CUT_OFF });
  await plugBackIn(sim);
  const again = await voxtrel(['list_apps', udid]);
  assert.equal(again.status, 0, again.err);
  assert.deepEqual(ids(again.result), APPS);
  await sim.stop();
});

test('a phone whose connection drops as an uninstall goes out keeps the app, and the uninstall says so', async () => {
  const sim = await onlinePhone({ unplug: { 'pm uninstall': 'before' } });
  const udid = `adb:s:${sim.serial}`;
  // The phone never opened the command's stream: the server says so.
  const result = await voxtrel(['uninstall_app', udid, 'org.umber.radio']);
  assert.deepEqual(result, { status: 1, result: undefined, err: 'ADB request failed - closed\n' });
  await plugBackIn(sim);
  assert.deepEqual(ids((await voxtrel(['list_apps', udid])).result), APPS);
  await sim.stop();
});

test('a phone that never describes itself, and one that does just too late, are listed with what is known', async () => {
  const silent = await onlinePhone({ latency_ms: { getprop: 600000 } });
  const late = await onlinePhone({ latency_ms: { getprop: 3500 } });
  const devices = await voxtrel(['list_devices']);
  assert.equal(devices.status, 0, devices.err);
  const byUdid = Object.fromEntries(devices.result.map((d) => [d.udid, d]));
  for (const sim of [silent, late]) {
    const udid = `adb:s:${sim.serial}`;
    assert.deepEqual(byUdid[udid], { udid, name: 'Android phone', os: 'Android', platform: 'android', note: null });
  }
  // The late answer is nobody's: the next command gets its own.
  const apps = await voxtrel(['list_apps', `adb:s:${late.serial}`]);
  assert.equal(apps.status, 0, apps.err);
  assert.deepEqual(ids(apps.result), APPS);
  await silent.stop();
  await late.stop();
});

test('garbage instead of the answer to an uninstall is a clear error, and the app stays', async () => {
  const sim = await onlinePhone({ garbage: ['pm uninstall'] });
  const udid = `adb:s:${sim.serial}`;
  assert.deepEqual(await voxtrel(['uninstall_app', udid, 'org.umber.radio']), { status: 1, result: undefined, err: CUT_OFF });
  await plugBackIn(sim);
  assert.deepEqual(ids((await voxtrel(['list_apps', udid])).result), APPS);
  await sim.stop();
});
