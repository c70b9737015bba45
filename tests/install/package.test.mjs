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

// How far a window icon is from the picture, pixel by pixel, in premultiplied colour (the
// window system's copy went through premultiplied textures, so faint pixels round differently).
function largestDifference(argb, rgba) {
  let worst = 0;
  argb.forEach((v, i) => {
    const a = v >>> 24;
    const ours = [(v >>> 16) & 255, (v >>> 8) & 255, v & 255].map((c) => (c * a) / 255);
    const pa = rgba[4 * i + 3];
    const theirs = [rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2]].map((c) => (c * pa) / 255);
    worst = Math.max(worst, Math.abs(a - pa), ...ours.map((c, k) => Math.abs(c - theirs[k])));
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
    // The udev rule gives the user at the computer any USB interface of the ADB kind.
    const rule = readFileSync('/usr/lib/udev/rules.d/70-voxtrel-android.rules', 'utf8');
    assert.match(rule, /^ENV\{ID_USB_INTERFACES\}=="\*:ff4201:\*", TAG\+="uaccess"$/m);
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
        assert.ok(largestDifference(argb, pngPixels(picture)) <= 2, `the ${size} px icon differs from ${picture}`);
      }
    } finally {
      await app.stop();
      home.remove();
    }
  });

  test('the installed voxtrel-cli lists the phone', () => {
    const home = makeHome();
    try {
      const r = spawnSync('voxtrel-cli', ['list_devices'], { env: { PATH: process.env.PATH, HOME: home.home }, encoding: 'utf8', timeout: 60000 });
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
  });
});
