// voxtrel-cli on the same core: JSON on standard output and exit status 0 on success, the error
// text on standard error and exit status 1 on failure, usage and exit status 2 for bad words.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { BUILD, makeHome } from './harness.mjs';

function cli(...args) {
  const home = makeHome();
  try {
    const r = spawnSync(join(BUILD, 'voxtrel-cli'), args, { env: { PATH: process.env.PATH, HOME: home.home }, encoding: 'utf8', timeout: 120000 });
    return { status: r.status, out: r.stdout, err: r.stderr };
  } finally {
    home.remove();
  }
}

test('voxtrel-cli answers as the page would be answered', () => {
  const cases = [
    // No ADB server answers in the test's network namespace, and no phone is on USB.
    [['list_devices'], 0, '[]\n', ''],
    [['list_apps', 'adb:u:18d1:4ee7'], 1, '', 'Device not found: cannot find USB device with vendor_id=6353 and product_id=20199\n'],
    [['app_icons', 'adb:s:R58M', 'com.a', 'com.b'], 1, '', 'Connection refused\n'],
    [['list_apps', 'adb:s:R58M'], 1, '', 'Connection refused\n'],
    [['uninstall_app', 'adb:s:R58M', 'com.a b'], 1, '', 'bad package name\n'],
    [['list_apps', 'adb:u:18d1'], 1, '', 'bad Android id\n'],
    [['open_store', 'https://example.com/'], 1, '', 'Not a store link\n'],
  ];
  for (const [args, status, out, err] of cases) {
    assert.deepEqual(cli(...args), { status, out, err }, args.join(' '));
  }
});

test('voxtrel-cli refuses words that name no command', () => {
  for (const args of [[], ['list_apps'], ['uninstall_app', 'u'], ['app_icons', 'u'], ['format_phone']]) {
    const r = cli(...args);
    assert.equal(r.status, 2, args.join(' '));
    assert.match(r.err, /^usage: voxtrel-cli list_devices/);
  }
});
