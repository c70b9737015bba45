// Small APKs built by Debian's aapt (Android's own packaging tool) for the simulated phones: a
// name per language, a version, and an icon as a bitmap, a vector or an adaptive icon.
import { execFileSync } from 'node:child_process';
import { closeSync, mkdirSync, openSync, readFileSync, writeFileSync, writeSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { randomBytes } from 'node:crypto';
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

// A size-by-size RGBA PNG of the rows (each with its filter byte).
function png(size, rows) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// A PNG of one colour ('#rrggbb'), size by size.
export function solidPng(size, colour) {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(colour.slice(i, i + 2), 16));
  const row = Buffer.alloc(1 + size * 4);
  for (let x = 0; x < size; x++) row.set([r, g, b, 255], 1 + x * 4);
  return png(size, Buffer.concat(Array(size).fill(row)));
}

// A PNG of random pixels, size by size: it compresses to nothing, so it weighs about 4 bytes a pixel.
export function noisePng(size) {
  const rows = randomBytes((1 + size * 4) * size);
  for (let y = 0; y < size; y++) rows[y * (1 + size * 4)] = 0;  // filter: none
  return png(size, rows);
}

const xmlText = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/'/g, "\\'");

// Builds one APK in `dir` and returns its path. `app`: {package, label, labels: {de: '…'},
// version, icon: 'bitmap' | 'vector' | 'adaptive' | 'gradient' | 'framework' | 'layers' | 'none' |
// 'noise' (one bitmap of random pixels, `noise` pixels square), colour: '#rrggbb', splits: ['de', ...]}.
export function buildApk(dir, app) {
  const root = join(dir, `${app.package}.src`);
  const put = (path, content) => {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), content);
  };
  const colour = app.colour || '#3366cc';
  const adaptive = ['adaptive', 'gradient', 'framework'].includes(app.icon);
  const iconAttr = app.icon === 'none' ? '' : ` android:icon="${adaptive ? '@mipmap/ic_launcher' : '@drawable/ic'}"`;
  put('AndroidManifest.xml', `<manifest ${ANDROID} package="${app.package}" android:versionName="${app.version}">
  <application android:label="@string/app"${iconAttr}/>
</manifest>\n`);
  put('res/values/strings.xml', `<resources><string name="app">${xmlText(app.label)}</string><color name="bg">${colour}</color></resources>\n`);
  for (const [lang, label] of Object.entries(app.labels || {})) {
    put(`res/values-${lang}/strings.xml`, `<resources><string name="app">${xmlText(label)}</string></resources>\n`);
  }
  const vector = `<vector ${ANDROID} android:width="108dp" android:height="108dp" android:viewportWidth="108" android:viewportHeight="108">
  <path android:fillColor="#FFFFFF" android:pathData="M30,54a24,24 0 1,0 48,0a24,24 0 1,0 -48,0z"/>
</vector>\n`;
  const circle = 'M30,54a24,24 0 1,0 48,0a24,24 0 1,0 -48,0z';
  if (app.icon === 'gradient') {
    // A shape with a gradient behind a vector whose fill is an inline gradient (aapt:attr), the
    // way Android Studio's launcher icons come.
    put('res/mipmap-anydpi-v26/ic_launcher.xml', `<adaptive-icon ${ANDROID}>
  <background android:drawable="@drawable/bg"/><foreground android:drawable="@drawable/fg"/>
</adaptive-icon>\n`);
    put('res/drawable/bg.xml', `<shape ${ANDROID} android:shape="rectangle">
  <gradient android:type="linear" android:angle="90" android:startColor="${colour}" android:endColor="#000000"/>
</shape>\n`);
    put('res/drawable/fg.xml', `<vector ${ANDROID} xmlns:aapt="http://schemas.android.com/aapt" android:width="108dp"
    android:height="108dp" android:viewportWidth="108" android:viewportHeight="108">
  <path android:pathData="${circle}">
    <aapt:attr name="android:fillColor">
      <gradient android:type="radial" android:centerX="54" android:centerY="54" android:gradientRadius="24">
        <item android:offset="0" android:color="#FFFFFFFF"/><item android:offset="1" android:color="${colour.replace('#', '#FF')}"/>
      </gradient>
    </aapt:attr>
  </path>
</vector>\n`);
  } else if (app.icon === 'framework') {
    // The background is one of the framework's own colours.
    put('res/mipmap-anydpi-v26/ic_launcher.xml', `<adaptive-icon ${ANDROID}>
  <background android:drawable="@android:color/white"/><foreground android:drawable="@drawable/fg"/>
</adaptive-icon>\n`);
    put('res/drawable/fg.xml', vector.replace('#FFFFFF', colour));
  } else if (app.icon === 'layers') {
    put('res/drawable/ic.xml', `<layer-list ${ANDROID}>
  <item><shape android:shape="oval"><solid android:color="${colour}"/></shape></item>
  <item android:left="8dp" android:top="8dp" android:right="8dp" android:bottom="8dp" android:drawable="@drawable/fg"/>
</layer-list>\n`);
    put('res/drawable/fg.xml', vector);
  } else if (app.icon === 'none') {
    // No icon at all: the launcher's default.
  } else if (app.icon === 'adaptive') {
    put('res/mipmap-anydpi-v26/ic_launcher.xml', `<adaptive-icon ${ANDROID}>
  <background android:drawable="@color/bg"/><foreground android:drawable="@drawable/fg"/>
</adaptive-icon>\n`);
    put('res/drawable/fg.xml', vector);
    put('res/mipmap-xhdpi/ic_launcher.png', solidPng(96, colour));
  } else if (app.icon === 'noise') {
    put('res/drawable-xhdpi/ic.png', noisePng(app.noise));
  } else if (app.icon === 'vector') {
    put('res/drawable/ic.xml', vector.replace('#FFFFFF', colour));
  } else {
    for (const [folder, size] of [['mdpi', 48], ['xhdpi', 96], ['xxhdpi', 144]]) put(`res/drawable-${folder}/ic.png`, solidPng(size, colour));
  }
  const apk = join(dir, `${app.package}.apk`);
  // With `splits` (['de', ...]) aapt moves those languages into configuration splits beside the
  // base, APK_de.apk, as bundletool moves every language of a store app into split_config.*.apk.
  const split = (app.splits || []).flatMap((lang) => ['--split', lang]);
  execFileSync('aapt', ['package', '-f', '-M', join(root, 'AndroidManifest.xml'), '-S', join(root, 'res'), '-I', FRAMEWORK, '-F', apk, ...split],
    { stdio: 'pipe' });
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

// A game's package: `apk`'s entries after one stored asset of `assetBytes` bytes, the way large
// games keep their data in the APK and their resources after it. The asset is a hole in the file
// (zeros that take no disk), its CRC computed as a zip reader would check it.
export function bigGame(dir, apk, assetBytes) {
  const from = readFileSync(apk);
  let end = from.length - 22;
  while (end >= 0 && from.readUInt32LE(end) !== 0x06054b50) end--;
  const count = from.readUInt16LE(end + 10);
  let at = from.readUInt32LE(end + 16);
  const records = [];
  for (let i = 0; i < count; i++) {
    const nameLength = from.readUInt16LE(at + 28);
    const recordLength = 46 + nameLength + from.readUInt16LE(at + 30) + from.readUInt16LE(at + 32);
    const local = from.readUInt32LE(at + 42);
    const localLength = 30 + from.readUInt16LE(local + 26) + from.readUInt16LE(local + 28) + from.readUInt32LE(at + 20);
    records.push({ central: Buffer.from(from.subarray(at, at + recordLength)), local: from.subarray(local, local + localLength) });
    at += recordLength;
  }
  const name = Buffer.from('assets/world.pak');
  let crc = 0;
  const zeros = Buffer.alloc(64 << 20);
  for (let left = assetBytes; left > 0; left -= zeros.length) crc = crc32(zeros.subarray(0, Math.min(left, zeros.length)), crc);
  const localHeader = Buffer.alloc(30);
  localHeader.writeUInt32LE(0x04034b50, 0);
  localHeader.writeUInt16LE(10, 4);
  localHeader.writeUInt32LE(crc >>> 0, 14);
  localHeader.writeUInt32LE(assetBytes, 18);
  localHeader.writeUInt32LE(assetBytes, 22);
  localHeader.writeUInt16LE(name.length, 26);
  const central = Buffer.alloc(46);
  central.writeUInt32LE(0x02014b50, 0);
  central.writeUInt16LE(10, 4);
  central.writeUInt16LE(10, 6);
  central.writeUInt32LE(crc >>> 0, 16);
  central.writeUInt32LE(assetBytes, 20);
  central.writeUInt32LE(assetBytes, 24);
  central.writeUInt16LE(name.length, 28);
  const file = join(dir, `game-${assetBytes}.apk`);
  const fd = openSync(file, 'w');
  try {
    writeSync(fd, Buffer.concat([localHeader, name]), 0, 30 + name.length, 0);
    let offset = 30 + name.length + assetBytes;  // the asset's bytes are left unwritten: a hole
    const centrals = [Buffer.concat([central, name])];
    for (const r of records) {
      writeSync(fd, r.local, 0, r.local.length, offset);
      r.central.writeUInt32LE(offset, 42);
      centrals.push(r.central);
      offset += r.local.length;
    }
    const directory = Buffer.concat(centrals);
    const endRecord = Buffer.alloc(22);
    endRecord.writeUInt32LE(0x06054b50, 0);
    endRecord.writeUInt16LE(count + 1, 8);
    endRecord.writeUInt16LE(count + 1, 10);
    endRecord.writeUInt32LE(directory.length, 12);
    endRecord.writeUInt32LE(offset, 16);
    const tail = Buffer.concat([directory, endRecord]);
    writeSync(fd, tail, 0, tail.length, offset);
  } finally {
    closeSync(fd);
  }
  return file;
}
