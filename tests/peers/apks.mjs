// Small APKs built by Debian's aapt (Android's own packaging tool) for the simulated phones: a
// name per language, a version, and an icon as a bitmap, a vector or an adaptive icon.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { crc32, deflateSync } from 'node:zlib';

const FRAMEWORK = '/usr/share/android-framework-res/framework-res.apk';
const ANDROID = 'xmlns:android="http://schemas.android.com/apk/res/android"';

function chunk(type, data) {
  const head = Buffer.alloc(4);
  head.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc32(body) >>> 0);
  return Buffer.concat([head, body, tail]);
}

// A PNG of one colour ('#rrggbb'), size by size.
export function solidPng(size, colour) {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(colour.slice(i, i + 2), 16));
  const row = Buffer.alloc(1 + size * 4);
  for (let x = 0; x < size; x++) row.set([r, g, b, 255], 1 + x * 4);
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(Array(size).fill(row)))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const xmlText = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/'/g, "\\'");

// Builds one APK in `dir` and returns its path. `app`: {package, label, labels: {de: '…'},
// version, icon: 'bitmap' | 'vector' | 'adaptive', colour: '#rrggbb'}.
export function buildApk(dir, app) {
  const root = join(dir, `${app.package}.src`);
  const put = (path, content) => {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), content);
  };
  const colour = app.colour || '#3366cc';
  const iconRef = app.icon === 'adaptive' ? '@mipmap/ic_launcher' : '@drawable/ic';
  put('AndroidManifest.xml', `<manifest ${ANDROID} package="${app.package}" android:versionName="${app.version}">
  <application android:label="@string/app" android:icon="${iconRef}"/>
</manifest>\n`);
  put('res/values/strings.xml', `<resources><string name="app">${xmlText(app.label)}</string><color name="bg">${colour}</color></resources>\n`);
  for (const [lang, label] of Object.entries(app.labels || {})) {
    put(`res/values-${lang}/strings.xml`, `<resources><string name="app">${xmlText(label)}</string></resources>\n`);
  }
  const vector = `<vector ${ANDROID} android:width="108dp" android:height="108dp" android:viewportWidth="108" android:viewportHeight="108">
  <path android:fillColor="#FFFFFF" android:pathData="M30,54a24,24 0 1,0 48,0a24,24 0 1,0 -48,0z"/>
</vector>\n`;
  if (app.icon === 'adaptive') {
    put('res/mipmap-anydpi-v26/ic_launcher.xml', `<adaptive-icon ${ANDROID}>
  <background android:drawable="@color/bg"/><foreground android:drawable="@drawable/fg"/>
</adaptive-icon>\n`);
    put('res/drawable/fg.xml', vector);
    put('res/mipmap-xhdpi/ic_launcher.png', solidPng(96, colour));
  } else if (app.icon === 'vector') {
    put('res/drawable/ic.xml', vector.replace('#FFFFFF', colour));
  } else {
    for (const [folder, size] of [['mdpi', 48], ['xhdpi', 96], ['xxhdpi', 144]]) put(`res/drawable-${folder}/ic.png`, solidPng(size, colour));
  }
  const apk = join(dir, `${app.package}.apk`);
  execFileSync('aapt', ['package', '-f', '-M', join(root, 'AndroidManifest.xml'), '-S', join(root, 'res'), '-I', FRAMEWORK, '-F', apk], { stdio: 'pipe' });
  return apk;
}

// What aapt itself reads from an APK: the default label, the version, the label per language.
export function badging(apk) {
  const out = execFileSync('aapt', ['dump', 'badging', apk], { encoding: 'utf8' });
  const labels = {};
  for (const m of out.matchAll(/^application-label-([^:]+):'(.*)'$/gm)) labels[m[1]] = m[2];
  return {
    label: /^application-label:'(.*)'$/m.exec(out)?.[1] ?? '',
    version: /versionName='([^']*)'/.exec(out)?.[1] ?? '',
    labels,
  };
}
