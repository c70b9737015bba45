// voxtrel-cli on the same core: JSON on standard output and exit status 0 on success, the error
// text on standard error and exit status 1 on failure, usage and exit status 2 for bad words.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createServer } from 'node:net';
import { once } from 'node:events';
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
    // A deletion lists the phone's apps first, to delete only one of them.
    [['uninstall_app', 'adb:s:R58M', 'com.a b'], 1, '', 'Connection refused\n'],
    [['list_apps', 'adb:u:18d1'], 1, '', 'bad Android id\n'],
    [['open_store', 'https://example.com/'], 1, '', 'Not a store link\n'],
    [['--version'], 0, 'voxtrel-cli 1.0.0\n', ''],
  ];
  for (const [args, status, out, err] of cases) {
    assert.deepEqual(cli(...args), { status, out, err }, args.join(' '));
  }
});

test('voxtrel-cli refuses words that name no command', () => {
  for (const args of [[], ['list_apps'], ['uninstall_app', 'u'], ['app_icons', 'u'], ['format_phone'], ['--version', 'x']]) {
    const r = cli(...args);
    assert.equal(r.status, 2, args.join(' '));
    assert.match(r.err, /^usage: voxtrel-cli list_devices/);
  }
});

// Whether the bytes are UTF-8 holding nothing a terminal would act on: no C0 control but line
// feeds, no DEL, no C1 control (a lone byte 0x80 to 0x9F is not UTF-8 and fails too).
function inert(bytes) {
  let text;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return false;
  }
  return !/[\u0000-\u0009\u000b-\u001f\u007f-\u009f]/.test(text);
}

test("an ADB server's failure text reaches the terminal inert, on one line", async () => {
  // An ADB server on its usual port that fails every request with text a terminal would act on:
  // write the clipboard (OSC 52), a C1 CSI as UTF-8 and as a lone byte, a line feed.
  const hostile = Buffer.concat([
    Buffer.from('device offline \x1b]52;c;cm0gLXJmIH4K\x07 \u009b31m red \u009d0;title\u009c', 'utf8'),
    Buffer.from([0x9b, 0x32, 0x4a]), Buffer.from('\nsecond line', 'utf8'),
  ]);
  const server = createServer((socket) => {
    socket.once('data', () => {
      const length = Buffer.from(hostile.length.toString(16).padStart(4, '0'));
      socket.end(Buffer.concat([Buffer.from('FAIL'), length, hostile]));
    });
  });
  server.listen(5037, '127.0.0.1');
  await once(server, 'listening');
  const home = makeHome();
  try {
    const child = spawn(join(BUILD, 'voxtrel-cli'), ['list_apps', 'adb:s:R58M'], { env: { PATH: process.env.PATH, HOME: home.home } });
    const out = [];
    const err = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => err.push(d));
    const [status] = await once(child, 'close');
    const text = Buffer.concat(err);
    assert.equal(status, 1);
    assert.equal(Buffer.concat(out).length, 0);
    assert.ok(inert(text), text.toString('latin1'));
    const line = text.toString('utf8');
    assert.equal(line.split('\n').length, 2, 'one line');
    assert.match(line, /device offline \\x1b\]52;c;cm0gLXJmIH4K\\x07 \\u\{9b\}31m red \\u\{9d\}0;title\\u\{9c\}(\\x9b|\uFFFD)2J\\x0asecond line\n$/);
  } finally {
    home.remove();
    server.close();
  }
});
