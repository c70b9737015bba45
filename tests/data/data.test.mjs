// The desktop-integration files: the launcher entry and the AppStream metadata pass the
// freedesktop and AppStream validators, `cmake --install` lays everything out where desktops
// and udev look for it, and the version is the same everywhere it is written.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative, resolve } from 'node:path';
import { gunzipSync } from 'node:zlib';

const ROOT = resolve(import.meta.dirname, '../..');
const BUILD = resolve(process.env.VOXTREL_BUILD || join(ROOT, 'build'));
const APP_ID = 'co.bimo.voxtrel';
const DESKTOP = join(ROOT, `data/${APP_ID}.desktop`);
const METAINFO = join(ROOT, `data/${APP_ID}.metainfo.xml`);
const ICON_SIZES = [16, 24, 32, 48, 64, 128, 256, 512];

const stages = [];
after(() => { for (const dir of stages) rmSync(dir, { recursive: true, force: true }); });

function run(program, ...args) {
  const r = spawnSync(program, args, { encoding: 'utf8' });
  return { status: r.status, out: `${r.stdout}${r.stderr}`.trim() };
}

// Installs the build into a fresh folder as if under `prefix`; gives the folder.
function stagedInstall(prefix, ...options) {
  const stage = mkdtempSync(join(tmpdir(), 'voxtrel-stage-'));
  stages.push(stage);
  execFileSync('cmake', ['--install', BUILD, '--prefix', prefix, ...options], { env: { ...process.env, DESTDIR: stage }, stdio: 'pipe' });
  return stage;
}

function filesUnder(dir) {
  return readdirSync(dir, { recursive: true }).map((p) => join(dir, p)).filter((p) => statSync(p).isFile())
    .map((p) => `/${relative(dir, p)}`).sort();
}

test('the launcher entry and the metadata pass their validators', () => {
  // Hints and warnings fail too: a desktop shows what it can make of a file, silently.
  assert.deepEqual(run('desktop-file-validate', DESKTOP), { status: 0, out: '' });
  const appstream = run('appstreamcli', 'validate', '--no-net', '--pedantic', METAINFO);
  assert.equal(appstream.status, 0, appstream.out);
  assert.doesNotMatch(appstream.out, /^\s*[WEIP]: /m);
});

test('every screenshot the metadata names is in data/screenshots, at the size it gives', () => {
  const images = [...readFileSync(METAINFO, 'utf8').matchAll(/<image type="source" width="(\d+)" height="(\d+)">([^<]+)<\/image>/g)];
  assert.ok(images.length >= 1);
  for (const [, width, height, url] of images) {
    // Published at the address the metadata gives, from this folder.
    const name = /^https:\/\/bimo\.co\/voxtrel\/screenshots\/([\w-]+\.png)$/.exec(url)?.[1];
    assert.ok(name, url);
    const size = execFileSync('identify', ['-format', '%w %h', join(ROOT, 'data/screenshots', name)], { encoding: 'utf8' });
    assert.equal(size, `${width} ${height}`, name);
  }
});

test('cmake --install lays out the programs, launcher, metadata, icons, manual pages and udev rule', () => {
  const expected = (prefix, rules) => [
    `${prefix}/bin/voxtrel`,
    `${prefix}/bin/voxtrel-cli`,
    `${prefix}/share/applications/${APP_ID}.desktop`,
    `${prefix}/share/metainfo/${APP_ID}.metainfo.xml`,
    ...ICON_SIZES.map((s) => `${prefix}/share/icons/hicolor/${s}x${s}/apps/${APP_ID}.png`),
    `${prefix}/share/icons/hicolor/scalable/apps/${APP_ID}.svg`,
    `${rules}/70-voxtrel-android.rules`,
    `${prefix}/share/man/man1/voxtrel.1.gz`,
    `${prefix}/share/man/man1/voxtrel-cli.1.gz`,
    `${prefix}/share/doc/voxtrel/copyright`,
    `${prefix}/share/doc/voxtrel/changelog.gz`,
  ].sort();
  // udev reads rules under /usr/lib and /usr/local/lib; elsewhere the rule's folder is a setting.
  const cases = [
    ['/usr', [], '/usr/lib/udev/rules.d'],
    ['/usr/local', [], '/usr/local/lib/udev/rules.d'],
  ];
  for (const [prefix, options, rules] of cases) {
    const stage = stagedInstall(prefix, ...options);
    assert.deepEqual(filesUnder(stage), expected(prefix, rules), prefix);
    assert.equal(statSync(join(stage, prefix, 'bin/voxtrel')).mode & 0o777, 0o755);
    assert.equal(statSync(join(stage, prefix, `share/applications/${APP_ID}.desktop`)).mode & 0o777, 0o644);
  }

  // Installed together, the metadata finds its launcher entry and icon.
  const tree = run('appstreamcli', 'validate-tree', '--no-net', '--pedantic', stagedInstall('/usr'));
  assert.equal(tree.status, 0, tree.out);
  assert.doesNotMatch(tree.out, /^\s*[WEIP]: /m);
});

test('the version is the same in the build, the program, the metadata, the change log and the manual pages', () => {
  const project = /project\(voxtrel VERSION (\S+)/.exec(readFileSync(join(ROOT, 'CMakeLists.txt'), 'utf8'))[1];
  const sources = {
    program: /VERSION = "([^"]+)"/.exec(readFileSync(join(ROOT, 'src/identity.hpp'), 'utf8'))[1],
    metainfo: /<release version="([^"]+)"/.exec(readFileSync(METAINFO, 'utf8'))[1],
    changelog: /^voxtrel \(([^)]+)\)/.exec(readFileSync(join(ROOT, 'data/debian/changelog'), 'utf8'))[1],
    'voxtrel.1': /"Voxtrel ([^"]+)"/.exec(readFileSync(join(ROOT, 'data/man/voxtrel.1'), 'utf8'))[1],
    'voxtrel-cli.1': /"Voxtrel ([^"]+)"/.exec(readFileSync(join(ROOT, 'data/man/voxtrel-cli.1'), 'utf8'))[1],
  };
  assert.deepEqual(sources, Object.fromEntries(Object.keys(sources).map((k) => [k, project])));
  // The release date in the metadata is the change log's.
  const date = /<release version="[^"]+" date="([^"]+)"/.exec(readFileSync(METAINFO, 'utf8'))[1];
  const logged = /^ -- .*> {2}(.+)$/m.exec(readFileSync(join(ROOT, 'data/debian/changelog'), 'utf8'))[1];
  assert.equal(new Date(logged).toISOString().slice(0, 10), date);
  // What is installed compressed is the source, unchanged.
  assert.equal(gunzipSync(readFileSync(join(BUILD, 'generated/voxtrel.1.gz'))).toString(), readFileSync(join(ROOT, 'data/man/voxtrel.1'), 'utf8'));
});

test('the icon pictures are the renderings of the SVG source at every size', () => {
  const source = join(ROOT, `data/icons/hicolor/scalable/apps/${APP_ID}.svg`);
  for (const size of ICON_SIZES) {
    const committed = join(ROOT, `data/icons/hicolor/${size}x${size}/apps/${APP_ID}.png`);
    const rendered = execFileSync('rsvg-convert', ['--width', `${size}`, '--height', `${size}`, '--format', 'png', source]);
    const pixels = (input) => execFileSync('convert', ['png:-', '-depth', '8', 'rgba:-'], { input, maxBuffer: 64 * 1024 * 1024 });
    assert.ok(pixels(readFileSync(committed)).equals(pixels(rendered)), `${committed} is not the SVG rendered at ${size} px: run tools/render-icons`);
  }
});
