// The Debian package as a user gets it: installed with apt (so its Depends are honoured), the
// program started from the launcher entry's Exec line on a private X server with a simulated
// Android phone behind Debian's adb server, the installed voxtrel-cli run, then the package
// purged, leaving nothing behind. Needs root, a private network namespace, and the package's
// path in VOXTREL_DEB (scripts/test install does all three).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, lstatSync, readFileSync } from 'node:fs';
import { delimiter, join } from 'node:path';
import { App, makeHome, startDisplay } from '../e2e/harness.mjs';
import { connect, startServer, startSim, stopAll, waitForState } from '../peers/harness.mjs';

const DEB = process.env.VOXTREL_DEB;
const PACKAGE = 'voxtrel';
const APP_ID = 'co.bimo.voxtrel';
const DESKTOP_FILE = `/usr/share/applications/${APP_ID}.desktop`;
const ICON_SIZES = [16, 24, 32, 48, 64, 128, 256, 512];

// Every file the package installs, no more, no less.
const EXPECTED_FILES = [
  '/usr/bin/voxtrel',
  '/usr/bin/voxtrel-cli',
  DESKTOP_FILE,
  `/usr/share/metainfo/${APP_ID}.metainfo.xml`,
  ...ICON_SIZES.map((s) => `/usr/share/icons/hicolor/${s}x${s}/apps/${APP_ID}.png`),
  `/usr/share/icons/hicolor/scalable/apps/${APP_ID}.svg`,
  '/usr/lib/udev/rules.d/70-voxtrel-android.rules',
  '/usr/share/man/man1/voxtrel.1.gz',
  '/usr/share/man/man1/voxtrel-cli.1.gz',
  '/usr/share/doc/voxtrel/copyright',
  '/usr/share/doc/voxtrel/changelog.gz',
].sort();

function apt(...args) {
  // Another apt or dpkg on the machine holds the lock for a while at most: wait for it.
  const r = spawnSync('apt-get', ['-y', '-q', '-o', 'DPkg::Lock::Timeout=600', ...args], {
    env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' }, encoding: 'utf8',
  });
  assert.equal(r.status, 0, `apt-get ${args.join(' ')}:\n${r.stdout}\n${r.stderr}`);
}

// dpkg's word for the package's state ("installed", "config-files", ...), or null when dpkg
// knows nothing of it.
function packageState() {
  const r = spawnSync('dpkg-query', ['-W', '-f=${db:Status-Status}', PACKAGE], { encoding: 'utf8' });
  return r.status === 0 && r.stdout && r.stdout !== 'not-installed' ? r.stdout : null;
}

function purge() {
  if (packageState() !== null) apt('purge', PACKAGE);
}

// The paths dpkg lists for the package: what it owns, folders included.
const owned = () => execFileSync('dpkg', ['-L', PACKAGE], { encoding: 'utf8' }).split('\n').filter((l) => l.startsWith('/'));
const isFolder = (path) => lstatSync(path, { throwIfNoEntry: false })?.isDirectory() ?? false;
// Present in any form, a dangling link included.
const present = (path) => lstatSync(path, { throwIfNoEntry: false }) !== undefined;

// Simulated USB devices by port: a phone with USB debugging on, showing MTP and ADB interfaces
// (1-1); another maker's phone showing ADB alone, as when it only charges (1-2); a USB stick
// (1-4); a phone in its boot loader, with fastboot's interface (1-5).
const USB_DEVICES = join(import.meta.dirname, 'usb-devices.umockdev');
const PORTS = ['1-1', '1-2', '1-4', '1-5'];

// Whether udev, with the rules on this machine, gives the logged-in user each simulated device
// (the uaccess tag), by port. udevadm runs in a mount namespace of its own with its own /run
// and /dev, so nothing it writes reaches the machine; local rules in /etc are left out.
function udevGivesUser() {
  const script = `set -e
    mount --make-rprivate /
    mount -t tmpfs tmpfs /run
    mkdir /run/dev && mount --bind /dev /run/dev && mount -t tmpfs tmpfs /dev
    for n in null zero urandom random full; do touch /dev/$n; mount --bind /run/dev/$n /dev/$n; done
    if [ -d /etc/udev/rules.d ]; then mount -t tmpfs tmpfs /etc/udev/rules.d; fi
    for port in "$@"; do
      tags=$(umockdev-run --device "${USB_DEVICES}" -- udevadm test --action=add /sys/devices/pci0000:00/0000:00:14.0/usb1/$port 2>&1 | sed -n 's/^TAGS=//p')
      echo "$port $tags"
    done`;
  const out = execFileSync('unshare', ['--mount', 'sh', '-c', script, 'sh', ...PORTS], { encoding: 'utf8' });
  const lines = out.trim().split('\n').map((l) => l.split(' '));
  assert.deepEqual(lines.map(([port]) => port), PORTS, out);
  for (const [port, tags] of lines) assert.ok(tags, `udevadm gave no tags for ${port}:\n${out}`);
  return Object.fromEntries(lines.map(([port, tags]) => [port, tags.split(':').includes('uaccess')]));
}

// The [Desktop Entry] group of a desktop file as key -> value.
function desktopEntry(path) {
  const entry = {};
  let group = null;
  for (const line of readFileSync(path, 'utf8').split('\n')) {
    const header = /^\[(.+)\]$/.exec(line);
    if (header) { group = header[1]; continue; }
    const pair = /^([A-Za-z0-9-]+)=(.*)$/.exec(line);
    if (group === 'Desktop Entry' && pair) entry[pair[1]] = pair[2];
  }
  return entry;
}

// The program and its arguments from an Exec value: field codes such as %U are dropped, as a
// launcher with nothing to open does. (Our Exec needs no quoting rules beyond words.)
function execWords(exec) {
  return exec.split(/\s+/).filter((w) => w && !/^%[a-zA-Z]$/.test(w));
}

function onPath(program) {
  if (program.includes('/')) return program;
  for (const dir of process.env.PATH.split(delimiter)) {
    if (existsSync(join(dir, program))) return join(dir, program);
  }
  return null;
}

// The icons a window hands the window manager (_NET_WM_ICON): [{ size, argb: [...] }].
function windowIcons(display, windowId) {
  const text = execFileSync('xprop', ['-id', windowId, '-notype', '32c', '_NET_WM_ICON'],
    { env: { ...process.env, DISPLAY: display }, encoding: 'utf8', maxBuffer: 256 * 1024 * 1024 });
  const values = /=\s*(.*)$/s.exec(text)?.[1].split(',').map(Number) ?? [];
  const icons = [];
  for (let i = 0; i + 2 <= values.length;) {
    const [width, height] = values.slice(i, i + 2);
    assert.equal(width, height, 'icons are square');
    icons.push({ size: width, argb: values.slice(i + 2, i + 2 + width * height) });
    i += 2 + width * height;
  }
  return icons;
}

// A PNG's pixels as RGBA bytes, through ImageMagick.
const pngPixels = (path) => execFileSync('convert', [path, '-depth', '8', 'rgba:-'], { maxBuffer: 64 * 1024 * 1024 });

// How far a window icon is from the picture, pixel by pixel. GTK hands over its textures
// premultiplied colours (the window manager's convention would be straight ones), so the
// picture is compared premultiplied; faint pixels round differently.
function largestDifference(argb, rgba) {
  let worst = 0;
  argb.forEach((v, i) => {
    const ours = [v >>> 24, (v >>> 16) & 255, (v >>> 8) & 255, v & 255];
    const a = rgba[4 * i + 3];
    const theirs = [a, ...[0, 1, 2].map((k) => (rgba[4 * i + k] * a) / 255)];
    worst = Math.max(worst, ...ours.map((c, k) => Math.abs(c - theirs[k])));
  });
  return worst;
}

describe('the Debian package', { skip: !DEB && 'VOXTREL_DEB is not set (scripts/test install sets it)' }, () => {
  let display;
  let sim;
  let filesBeforeRemoval;
  let newPaths;  // what the package's files and folders add to this machine
  let ours = false;  // this run installed the package: it removes it again

  before(async () => {
    assert.equal(packageState(), null, `${PACKAGE} is already on this machine: remove it before this test`);
    display = await startDisplay();
    await startServer();
    sim = await startSim({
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
  });

  // Whatever failed, the machine is left without the package.
  after(async () => {
    try {
      if (ours) purge();
    } finally {
      await stopAll();
      display?.stop();
    }
  });

  test('installs with the dependencies dpkg-shlibdeps found and exactly its files', () => {
    const field = (name) => execFileSync('dpkg-deb', ['--field', DEB, name], { encoding: 'utf8' }).trim();
    // Versioned library dependencies are what dpkg-shlibdeps writes, from the linked libraries.
    const depends = field('Depends');
    for (const library of ['libwebkitgtk-6.0-4', 'libgtk-4-1', 'libusb-1.0-0', 'libplist3', 'libssl3', 'libicu72', 'libc6']) {
      assert.match(depends, new RegExp(`(^|, )${library.replace(/[.+]/g, '\\$&')} \\(>= [^)]+\\)`), `Depends: ${depends}`);
    }
    assert.equal(field('Recommends'), 'usbmuxd');

    const contents = execFileSync('dpkg-deb', ['--contents', DEB], { encoding: 'utf8' })
      .split('\n').filter(Boolean).map((l) => l.slice(l.indexOf('./') + 1).replace(/\/$/, '')).filter((p) => p !== '');
    newPaths = contents.filter((p) => !present(p));
    ours = true;
    apt('install', DEB);
    assert.equal(packageState(), 'installed');
    filesBeforeRemoval = owned();
    assert.deepEqual(filesBeforeRemoval.filter((p) => !isFolder(p)).sort(), EXPECTED_FILES);
    // udev gives the user at the computer every device with an interface of the ADB kind,
    // whatever its maker, and nothing else.
    assert.deepEqual(udevGivesUser(), { '1-1': true, '1-2': true, '1-4': false, '1-5': false });
  });

  test('the launcher entry starts the window, which lists the phone and shows the application icon', async () => {
    const entry = desktopEntry(DESKTOP_FILE);
    const [program, ...args] = execWords(entry.Exec);
    const binary = onPath(program);
    assert.equal(binary, '/usr/bin/voxtrel', `Exec=${entry.Exec}`);
    const home = makeHome();
    const app = await App.start({ display: display.display, home: home.home, binary, args });
    try {
      const rows = await app.waitFor(`(() => {
        const names = [...document.querySelectorAll('#list li.row')].map((li) => [li.dataset.id, li.querySelector('.name').textContent]);
        return names.length === 2 && names;
      })()`, 20000);
      assert.deepEqual(Object.fromEntries(rows), { 'org.umber.radio': 'Umber Radio', 'com.cobalt.notes': 'Cobalt Notes' });
      assert.equal(await app.eval(`document.querySelector('#phone-name').textContent`), 'Quillon Five');

      // The dock groups the window with its launcher by its class.
      const id = app.windowId();
      const wmClass = execFileSync('xprop', ['-id', id, 'WM_CLASS'], { env: { ...process.env, DISPLAY: display.display }, encoding: 'utf8' });
      assert.match(wmClass, new RegExp(`WM_CLASS\\(STRING\\) = "${entry.StartupWMClass.replace(/\./g, '\\.')}"`));

      // The window found the launcher's icon by name in the installed theme and hands its
      // pictures to the window manager.
      assert.equal(entry.Icon, APP_ID);
      const icons = windowIcons(display.display, id);
      assert.ok(icons.length > 0, 'the window has no icon');
      for (const { size, argb } of icons) {
        assert.ok(ICON_SIZES.includes(size), `an icon of ${size} px`);
        const picture = `/usr/share/icons/hicolor/${size}x${size}/apps/${entry.Icon}.png`;
        assert.ok(largestDifference(argb, pngPixels(picture)) <= 1, `the ${size} px icon differs from ${picture}`);
      }
    } finally {
      await app.stop();
      home.remove();
    }
  });

  test('the installed voxtrel-cli lists the phone', () => {
    const home = makeHome();
    try {
      const r = spawnSync('voxtrel-cli', ['list_devices'], { env: { PATH: process.env.PATH, HOME: home.home }, encoding: 'utf8', timeout: 120000 });
      assert.equal(r.status, 0, r.stderr);
      assert.deepEqual(JSON.parse(r.stdout),
        [{ udid: `adb:s:${sim.serial}`, name: 'Quillon Five', os: 'Android 14', platform: 'android', note: null }]);
    } finally {
      home.remove();
    }
  });

  test('purging the package leaves nothing of it behind', () => {
    assert.ok(filesBeforeRemoval?.length, 'the package was not installed');
    apt('purge', PACKAGE);
    assert.equal(packageState(), null);
    const left = filesBeforeRemoval.filter((p) => !isFolder(p) && present(p));
    assert.deepEqual(left, []);
    // Folders the package brought go with it; shared ones (/usr/bin, the icon theme) stay.
    assert.deepEqual(newPaths.filter(present), []);
    assert.equal(present('/usr/share/doc/voxtrel'), false);
    assert.equal(present('/usr/lib/udev/rules.d/70-voxtrel-android.rules'), false);
    // Without the rule a phone showing ADB alone is no longer the user's.
    assert.equal(udevGivesUser()['1-2'], false);
  });
});
