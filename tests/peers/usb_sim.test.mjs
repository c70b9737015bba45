// The simulated USB phones as libusb clients see them: Google's own adb (its libusb route),
// and a small libusb probe for what adb does not show (order, strings, refusals, transfers).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, copyFileSync } from 'node:fs';
import { join } from 'node:path';
import { phone, run, probe, tempDir, removeAll } from './usb_harness.mjs';

after(removeAll);

const model = 'QX-5120';
const scenario = {
  props: { 'ro.product.model': model },
  packages: [{ name: 'org.umber.radio' }, { name: 'com.cobalt.notes' }, { name: 'com.android.settings', system: true }],
};

// Starts an adb server on libusb with its own HOME, waits for SERIAL, lists, runs two shell
// commands on it, stops the server. The unauthorized phones must show up before the listing.
const adbScript = `
set -u
adb start-server >/dev/null 2>&1 || exit 10
timeout 120 adb -s "$1" wait-for-device || exit 11
shift
for other in "$@"; do
  for i in $(seq 1200); do adb devices | grep -q "^$other" && break; sleep 0.1; done
done
adb devices -l
echo "-- model"
adb -s "$SERIAL" shell getprop ro.product.model
echo "-- packages"
adb -s "$SERIAL" shell pm list packages -3
adb kill-server
`;

test('Google\'s adb finds the phones over libusb, authenticates, and runs shell commands', async () => {
  const home = tempDir('voxtrel-adb-home-');
  mkdirSync(join(home, '.android'));
  // A key the server will use and one phone already trusts.
  execFileSync('adb', ['keygen', join(home, 'known')], { env: { ...process.env, HOME: home }, stdio: 'ignore' });
  copyFileSync(join(home, 'known'), join(home, '.android/adbkey'));
  copyFileSync(join(home, 'known.pub'), join(home, '.android/adbkey.pub'));

  const accepting = phone({ serial: 'QXACCEPT01', auth: 'accept', scenario });
  const stranger = phone({ serial: 'QXSTRANGE1', auth: 'known', known_keys: join(home, 'nobody.pub') });
  const trusting = phone({ serial: 'QXTRUST001', auth: 'known', known_keys: join(home, 'known.pub') });
  const mtpOnly = phone({ serial: 'QXMTPONLY1', interface: 'none' });
  const result = await run([accepting, stranger, trusting, mtpOnly],
    ['bash', '-c', adbScript, 'adb-script', 'QXACCEPT01', 'QXSTRANGE1', 'QXTRUST001'],
    { env: { HOME: home, ADB_LIBUSB: '1', SERIAL: 'QXACCEPT01' }, timeout: 300000 });
  assert.equal(result.status, 0, result.stdout + result.stderr);

  const [listing, rest] = result.stdout.split('-- model\n');
  const states = Object.fromEntries(listing.split('\n').slice(1).filter(Boolean).map((l) => l.split(/\s+/).slice(0, 2)));
  assert.deepEqual(states, { QXACCEPT01: 'device', QXSTRANGE1: 'unauthorized', QXTRUST001: 'device' });
  assert.match(listing, /QXACCEPT01 +device usb:\S+ product:\S+ model:QX_5120 /);
  assert.equal(rest, `${model}\n-- packages\npackage:org.umber.radio\npackage:com.cobalt.notes\n`);

  // The server's key is new to the accepting phone: its signature fails, the key is offered and taken.
  assert.deepEqual(accepting.events().slice(0, 5), ['opened', 'claimed', 'connection', 'signature-rejected', 'public-key-accepted']);
  assert.deepEqual(accepting.services().map((s) => s.replace(/^[^:]*:/, '')), ['getprop ro.product.model', 'pm list packages -3']);
  assert.deepEqual(stranger.events().slice(0, 5), ['opened', 'claimed', 'connection', 'signature-rejected', 'public-key-ignored']);
  assert.deepEqual(trusting.events().slice(0, 4), ['opened', 'claimed', 'connection', 'signature-accepted']);
  assert.deepEqual(mtpOnly.events(), [], 'a phone without ADB is never opened');
});

test('libusb lists the phones in the order given, with their strings and their refusals', async () => {
  const phones = [
    phone({ serial: 'FIRST', vendor: 0x1234, product: 0x5678 }),
    phone({ serial: 'SECOND', strings: 'fail' }),
    phone({ serial: 'THIRD', open: 'denied' }),
    phone({ manufacturer: 'Quillon', product_name: null, serial: null, claim: 'busy' }),
    phone({ serial: 'FIFTH', interface: 'none', max_packet: 64 }),
  ];
  const { status, stderr, devices } = await probe(phones);
  assert.equal(status, 0, stderr);
  const fail = '!LIBUSB_ERROR_PIPE';
  assert.deepEqual(devices.map(({ address, bus, ...rest }) => rest), [
    { vendor: 0x1234, product: 0x5678, adb_interface: 1, open: 'ok', manufacturer: 'Quillon', product_name: 'QX-5120', serial: 'FIRST', claim: 'ok' },
    { vendor: 0x2e17, product: 0x4ee7, adb_interface: 1, open: 'ok', manufacturer: fail, product_name: fail, serial: fail, claim: 'ok' },
    { vendor: 0x2e17, product: 0x4ee7, adb_interface: 1, open: 'LIBUSB_ERROR_ACCESS' },
    { vendor: 0x2e17, product: 0x4ee7, adb_interface: 1, open: 'ok', manufacturer: 'Quillon', product_name: null, serial: null, claim: 'LIBUSB_ERROR_BUSY' },
    { vendor: 0x2e17, product: 0x4ee7, adb_interface: null, open: 'ok', manufacturer: 'Quillon', product_name: 'QX-5120', serial: 'FIFTH' },
  ]);
  assert.equal(new Set(devices.map((d) => `${d.bus}/${d.address}`)).size, phones.length);
  assert.deepEqual(phones[3].events(), ['opened', 'claim-busy']);
});

// Phones of one model differ only in their serial numbers, if at all.
test('phones of one model show libusb their own serial numbers, the same one, or none', async () => {
  const serials = ['QXA', null, 'QXA', 'QX 51:20'];
  const { status, stderr, devices } = await probe(serials.map((serial) => phone({ serial })));
  assert.equal(status, 0, stderr);
  assert.deepEqual(devices.map((d) => [d.vendor, d.product, d.serial]), serials.map((s) => [0x2e17, 0x4ee7, s]));
  assert.equal(new Set(devices.map((d) => `${d.bus}/${d.address}`)).size, serials.length);
});

test('bulk IN transfers carry a header or a payload, never both, and every CNXN is a fresh connection', async () => {
  for (const [readSize, start] of [[65536, [24]], [16, [16, 8, 16]], [24, [24, 24]]]) {
    const p = phone({ serial: 'FRESH' });
    const { status, stderr, devices } = await probe([p], ['--connect', '2', '--read-size', String(readSize)]);
    assert.equal(status, 0, stderr);
    const [{ connections }] = devices;
    assert.equal(connections.length, 2);
    for (const c of connections) {
      assert.equal(c.command, 'CNXN');
      assert.deepEqual(c.in.slice(0, start.length), start, `read size ${readSize}: ${c.in}`);
      assert.ok(c.in.every((n) => n > 0 && n <= readSize));
    }
    assert.deepEqual(p.events(), ['opened', 'claimed', 'connection', 'released', 'claimed', 'connection', 'released']);
  }
});

test('the command\'s output and status pass through; a bad phone file is refused', async () => {
  const ok = await run([phone()], ['bash', '-c', 'echo out; echo err >&2; exit 3']);
  assert.deepEqual(ok, { status: 3, stdout: 'out\n', stderr: 'err\n' });
  const bad = await run([phone({ interface: 'mtp' })], ['true']);
  assert.equal(bad.status, 2);
  assert.match(bad.stderr, /"interface" takes adb, adb-dc, none/);
});
