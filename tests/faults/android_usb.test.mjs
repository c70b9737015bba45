// Android phones on the direct USB route that misbehave, end to end: voxtrel-cli among simulated
// USB phones that are unplugged in the middle of a command, go silent, answer just too late or
// with garbage, or come two of one model. Every command must return with its one-line text,
// and what it reports must be what the phone holds afterwards.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { phone, cliRuns, removeAll } from '../peers/usb_harness.mjs';

after(removeAll);

const GONE = 'USB Error: No such device (it may have been disconnected)\n';
const TIMED_OUT = 'USB Error: Operation timed out';
const SAME_MODEL = 'Several phones of this model are connected and cannot be told apart: keep only one plugged in';
const APPS = ['com.cobalt.notes', 'net.dune.wallet', 'org.umber.radio'];

// A phone of one model (18d1:4ee7) that lets any computer in; `serial` null for none.
const quillon = (serial, scenario = {}, usb = {}) => phone({
  vendor: 0x18d1, product: 0x4ee7, manufacturer: 'Quillon', product_name: 'Five Phone', serial, auth: 'off',
  scenario: {
    props: { 'ro.product.marketname': `Quillon ${serial ?? 'plain'}`, 'ro.build.version.release': '14' },
    packages: APPS.map((name) => ({ name })),
    ...scenario,
  },
  ...usb,
});

const ids = (result) => result.map((a) => a.bundle_id).sort();
const uninstalls = (p) => p.services().filter((s) => s.includes('pm uninstall'));

test('a phone unplugged in the middle of listing its apps gives no half list, and all of it once back', async () => {
  const p = quillon('QXA', { unplug: { 'pm list packages': 40 } });
  const { results } = await cliRuns([p], [['list_apps', 'adb:u:18d1:4ee7:QXA'], ['list_apps', 'adb:u:18d1:4ee7:QXA']]);
  assert.deepEqual(results[0], { status: 1, result: undefined, err: GONE });
  assert.equal(results[1].status, 0, results[1].err);
  assert.deepEqual(ids(results[1].result), APPS);
  assert.ok(p.events().includes('unplugged'));
});

// The uninstall's answer is lost with the cable; the phone, plugged in again, says what happened.
test('a phone unplugged during an uninstall: reported as it happened on the phone', async (t) => {
  const cases = [
    { label: 'before the command ran', when: 'before', status: 1, err: GONE, left: APPS },
    { label: 'after it ran, before its answer', when: 0, status: 0, err: '', left: ['com.cobalt.notes', 'net.dune.wallet'] },
  ];
  for (const c of cases) {
    await t.test(c.label, async () => {
      const p = quillon('QXA', { unplug: { 'pm uninstall': c.when } });
      const id = 'adb:u:18d1:4ee7:QXA';
      const { results } = await cliRuns([p], [['uninstall_app', id, 'org.umber.radio'], ['list_apps', id]]);
      assert.deepEqual([results[0].status, results[0].err], [c.status, c.err]);
      assert.deepEqual(ids(results[1].result), c.left);
      assert.ok(p.services().includes('shell:pm list packages --user 0 org.umber.radio'), 'the phone was asked');
    });
  }
});

// One phone that never answers the handshake, one whose property query never returns, one
// whose answer comes just after its few seconds: the list still comes, with what is known.
test('silent and late phones are listed with what is known, and a late answer confuses nothing after', async () => {
  const mute = quillon('QXS', {}, { handshake: 'silent' });
  const silent = quillon('QXM', { latency_ms: { getprop: 600000 } });
  const late = quillon('QXL', { latency_ms: { getprop: 3500 } });
  const { results } = await cliRuns([mute, silent, late], [['list_devices'], ['list_apps', 'adb:u:18d1:4ee7:QXL']]);
  assert.deepEqual(results[0], {
    status: 0,
    err: '',
    result: [
      { udid: 'adb:u:18d1:4ee7:QXS', name: 'Quillon Five Phone', os: 'Android', platform: 'android', note: TIMED_OUT },
      { udid: 'adb:u:18d1:4ee7:QXM', name: 'Android phone', os: 'Android', platform: 'android', note: null },
      { udid: 'adb:u:18d1:4ee7:QXL', name: 'Android phone', os: 'Android', platform: 'android', note: null },
    ],
  });
  assert.equal(results[1].status, 0, results[1].err);
  assert.deepEqual(ids(results[1].result), APPS);
});

test('garbage instead of a reply is a clear error, and the app stays', async () => {
  const p = quillon('QXG', { garbage: ['pm uninstall', 'getprop'] });
  const id = 'adb:u:18d1:4ee7:QXG';
  const { results } = await cliRuns([p], [['list_devices'], ['uninstall_app', id, 'org.umber.radio'], ['list_apps', id]]);
  assert.deepEqual(results[0].result, [{ udid: id, name: 'Android phone', os: 'Android', platform: 'android', note: null }]);
  assert.deepEqual([results[1].status, results[1].err], [1, 'Conversion error\n']);
  assert.deepEqual(ids(results[2].result), APPS);
});

test('two phones of one model: each reached by its serial number, and never a guess', async (t) => {
  await t.test('with serial numbers, each is its own phone', async () => {
    const first = quillon('QXA');
    const second = quillon('QXB');
    const { results } = await cliRuns([first, second], [
      ['list_devices'], ['uninstall_app', 'adb:u:18d1:4ee7:QXB', 'org.umber.radio'],
      ['list_apps', 'adb:u:18d1:4ee7:QXA'], ['list_apps', 'adb:u:18d1:4ee7:QXB'],
    ]);
    assert.deepEqual(results[0].result.map((d) => [d.udid, d.name, d.note]), [
      ['adb:u:18d1:4ee7:QXA', 'Quillon QXA', null], ['adb:u:18d1:4ee7:QXB', 'Quillon QXB', null],
    ]);
    assert.deepEqual(results[1], { status: 0, result: null, err: '' });
    assert.deepEqual(ids(results[2].result), APPS);
    assert.deepEqual(ids(results[3].result), ['com.cobalt.notes', 'net.dune.wallet']);
    assert.deepEqual(uninstalls(first), []);
  });

  await t.test('without serial numbers, or with the same one, neither is opened', async () => {
    for (const serial of [null, 'QXA']) {
      const first = quillon(serial);
      const second = quillon(serial);
      const id = serial ? `adb:u:18d1:4ee7:${serial}` : 'adb:u:18d1:4ee7';
      const { results } = await cliRuns([first, second], [
        ['list_devices'], ['uninstall_app', id, 'org.umber.radio'], ['list_apps', id],
      ]);
      const listed = { udid: id, name: 'Quillon Five Phone', os: 'Android', platform: 'android', note: SAME_MODEL };
      assert.deepEqual(results[0].result, [listed, listed]);
      assert.deepEqual(results.slice(1).map((r) => [r.status, r.err]), [[1, `${SAME_MODEL}\n`], [1, `${SAME_MODEL}\n`]]);
      assert.deepEqual([first.services(), second.services()], [[], []]);
    }
  });

  await t.test('one with a serial number and one without: the short identifier is the one without', async () => {
    const withSerial = quillon('QXA');
    const without = quillon(null);
    const { results } = await cliRuns([withSerial, without], [
      ['list_devices'], ['uninstall_app', 'adb:u:18d1:4ee7', 'org.umber.radio'], ['list_apps', 'adb:u:18d1:4ee7:QXA'],
    ]);
    assert.deepEqual(results[0].result.map((d) => [d.udid, d.name]), [
      ['adb:u:18d1:4ee7:QXA', 'Quillon QXA'], ['adb:u:18d1:4ee7', 'Quillon plain'],
    ]);
    assert.deepEqual(results[1], { status: 0, result: null, err: '' });
    assert.deepEqual(uninstalls(withSerial), []);
    assert.deepEqual(uninstalls(without), ['shell:pm uninstall --user 0 org.umber.radio']);
    assert.deepEqual(ids(results[2].result), APPS);
  });

  await t.test('a serial number an identifier cannot carry counts as none', async () => {
    const odd = quillon('QX 51:20');
    const { results } = await cliRuns([odd], [['list_devices'], ['list_apps', 'adb:u:18d1:4ee7']]);
    assert.deepEqual(results[0].result.map((d) => d.udid), ['adb:u:18d1:4ee7']);
    assert.deepEqual(ids(results[1].result), APPS);
  });
});
