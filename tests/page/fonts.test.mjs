// The page's fonts: every family in each weight and style the page uses, loaded from ui/fonts under
// the program's content security policy, and the latin-ext files fetched only for text that needs
// them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from './harness.mjs';

const suite = pageSuite();

// Per family and style: the weights asked for, and the weight the face that answers declares.
const FACES = [
  { family: 'Fraunces', style: 'normal', weights: [300, 400, 500, 600], declared: () => '300 600' },
  { family: 'Fraunces', style: 'italic', weights: [300, 450, 600], declared: () => '300 600' },
  { family: 'Hanken Grotesk', style: 'normal', weights: [400, 500, 600, 800], declared: String },
  { family: 'JetBrains Mono', style: 'normal', weights: [400, 500, 700], declared: String },
];

const FILES = {
  'Fraunces normal': { latin: 'Fraunces-normal-latin-3.woff2', ext: 'Fraunces-normal-latin-ext-2.woff2' },
  'Fraunces italic': { latin: 'Fraunces-italic-latin-1.woff2', ext: null },
  'Hanken Grotesk normal': { latin: 'HankenGrotesk-normal-latin-5.woff2', ext: 'HankenGrotesk-normal-latin-ext-4.woff2' },
  'JetBrains Mono normal': { latin: 'JetBrainsMono-normal-latin-7.woff2', ext: 'JetBrainsMono-normal-latin-ext-6.woff2' },
};

const font = (f, weight) => `${f.style} ${weight} 20px "${f.family}"`;

// The font files the page has fetched since it opened, by name, in order.
function fontsFetched(page) {
  return page.evaluate(() => performance.getEntriesByType('resource')
    .map((e) => new URL(e.name).pathname)
    .filter((path) => path.startsWith('/fonts/') && path.endsWith('.woff2'))
    .map((path) => path.slice('/fonts/'.length)));
}

// Messages of a font refused by the content security policy or a file that fails to parse.
const fontProblems = (page) => page.problems.filter((m) => /font/i.test(m));

async function openSettled() {
  const page = await suite.open({ preview: true });
  await page.evaluate(() => document.fonts.ready);
  return page;
}

test('each family loads in every weight and style the page uses, from the face declared for it', async () => {
  const page = await openSettled();
  const cases = FACES.flatMap((f) => f.weights.map((weight) => ({ spec: font(f, weight), want: { family: f.family, style: f.style, weight: f.declared(weight) } })));
  const got = await page.evaluate((specs) => Promise.all(specs.map(async (spec) => {
    const faces = await document.fonts.load(spec, 'Ag');
    return {
      faces: faces.map((x) => ({ family: x.family.replace(/"/g, ''), style: x.style, weight: x.weight, display: x.display, status: x.status })),
      check: document.fonts.check(spec, 'Ag'),
    };
  })), cases.map((c) => c.spec));
  cases.forEach((c, i) => {
    assert.deepEqual(got[i].faces, [{ ...c.want, display: 'swap', status: 'loaded' }], c.spec);
    assert.equal(got[i].check, true, c.spec);
  });
  assert.deepEqual(fontProblems(page), []);
});

// The files are variable: each declared weight has to draw heavier than the one below it, or the
// weights would all look alike.
test('heavier weights draw more ink in every family', async () => {
  const page = await openSettled();
  for (const f of FACES) {
    const specs = f.weights.map((w) => font(f, w).replace('20px', '40px'));
    const ink = await page.evaluate((list) => Promise.all(list.map(async (spec) => {
      await document.fonts.load(spec, 'Hamburgefonstiv');
      const canvas = document.createElement('canvas');
      canvas.width = 600; canvas.height = 80;
      const g = canvas.getContext('2d', { willReadFrequently: true });
      g.font = spec;
      g.fillText('Hamburgefonstiv', 4, 56);
      const { data } = g.getImageData(0, 0, canvas.width, canvas.height);
      let sum = 0;
      for (let i = 3; i < data.length; i += 4) sum += data[i];
      return sum;
    })), specs);
    for (let i = 1; i < ink.length; ++i) {
      assert.ok(ink[i] > ink[i - 1] * 1.03, `${f.family} ${f.style}: ${f.weights[i]} draws no heavier than ${f.weights[i - 1]} (${ink})`);
    }
  }
});

// Which subset of a family answers for a character, told by the unicode-range of the faces the
// browser picks for it. Italic is latin only, so its latin-ext characters come from a fallback.
const CHARACTERS = [
  { ch: 'é', subsets: ['latin'] },
  { ch: 'ʼ', subsets: ['latin'] },           // U+02BC
  { ch: 'ˆ', subsets: ['latin'] },           // U+02C6
  { ch: '–', subsets: ['latin'] },
  { ch: '€', subsets: ['latin'] },           // U+20AC
  { ch: '−', subsets: ['latin'] },           // U+2212, minus
  { ch: 'ő', subsets: ['latin-ext'] },
  { ch: 'Ł', subsets: ['latin-ext'] },
  { ch: 'ș', subsets: ['latin-ext'] },       // U+0219
  { ch: 'ẞ', subsets: ['latin-ext'] },       // U+1E9E
  { ch: '₫', subsets: ['latin-ext'] },       // U+20AB
  { ch: '₺', subsets: ['latin-ext'] },       // U+20BA
  { ch: 'ℓ', subsets: ['latin-ext'] },       // U+2113
  // The ranges overlap here: both faces answer.
  { ch: 'ı', subsets: ['latin', 'latin-ext'] },        // U+0131, dotless i
  { ch: 'œ', subsets: ['latin', 'latin-ext'] },
  { ch: '\u0308', subsets: ['latin', 'latin-ext'] },   // combining diaeresis
];

test('each character is served by the subset whose range holds it', async () => {
  const page = await openSettled();
  for (const f of FACES) {
    const subsets = await page.evaluate(([spec, chars]) => Promise.all(chars.map(async (ch) => {
      const faces = await document.fonts.load(spec, ch);
      return faces.map((x) => (/^U\+0-FF\b/i.test(x.unicodeRange) ? 'latin' : /^U\+100-2BA\b/i.test(x.unicodeRange) ? 'latin-ext' : x.unicodeRange)).sort();
    })), [font(f, f.weights[0]), CHARACTERS.map((c) => c.ch)]);
    CHARACTERS.forEach((c, i) => {
      const want = f.style === 'italic' ? c.subsets.filter((s) => s === 'latin') : c.subsets;
      assert.deepEqual(subsets[i], want, `${f.family} ${f.style} for U+${c.ch.codePointAt(0).toString(16).toUpperCase()}`);
    });
  }
});

test('the page fetches a latin-ext file only once its text needs one, and then that family’s alone', async () => {
  const page = await openSettled();
  // The page's own text is English: only latin files.
  let requested = await fontsFetched(page);
  const ext = new Set(Object.values(FILES).map((x) => x.ext).filter(Boolean));
  assert.ok(requested.length > 0, 'the page fetched no font at all');
  assert.deepEqual(requested.filter((n) => ext.has(n)), [], 'latin-ext fetched for English text');

  for (const f of FACES) {
    const files = FILES[`${f.family} ${f.style}`];
    const before = requested.length;
    const loaded = await page.evaluate(async (spec) => {
      const faces = await document.fonts.load(spec, 'Łódź, Győr');
      return { faces: faces.map((x) => x.status), check: document.fonts.check(spec, 'Łódź, Győr') };
    }, font(f, f.weights[0]));
    requested = await fontsFetched(page);
    const fetched = requested.slice(before).filter((n) => ext.has(n));
    if (files.ext) {
      assert.deepEqual(fetched, [files.ext], `${f.family} ${f.style}`);
      assert.equal(loaded.check, true, `${f.family} ${f.style}`);
    } else {
      assert.deepEqual(fetched, [], `${f.family} ${f.style} has no latin-ext file`);
    }
    assert.ok(loaded.faces.every((s) => s === 'loaded'), `${f.family} ${f.style}: ${loaded.faces}`);
  }
  // Every file the page fetched is one of ours, and none twice.
  const ours = new Set(Object.values(FILES).flatMap((x) => [x.latin, x.ext]).filter(Boolean));
  assert.deepEqual(requested.filter((n) => !ours.has(n)), []);
  assert.equal(new Set(requested).size, requested.length, `fetched twice: ${requested}`);
  assert.deepEqual(fontProblems(page), []);
});
