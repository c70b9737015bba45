// Small helpers every part of the page shares: elements, mark-up, words, sizes. Plain functions
// without state; the parts of the page each keep their state in their own module.

export const $ = (selector) => document.querySelector(selector);
const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
// Every text from a phone, an APK or storage passes through this before it becomes mark-up.
export const esc = (s) => String(s ?? '').replace(/[&<>"']/g, (c) => ESCAPES[c]);
export const plural = (n, w) => `${n} ${w}${n === 1 ? '' : 's'}`;
export const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
export const reducedMotion = () => matchMedia('(prefers-reduced-motion: reduce)').matches;
// The bridge rejects with the core's text; anything else is turned into one line.
export const errText = (e) => (typeof e === 'string' ? e : (e && e.message) || String(e));
export const isAndroidId = (id) => String(id ?? '').startsWith('adb:');

export const total = (a) => (Number(a.app_bytes) || 0) + (Number(a.data_bytes) || 0);
// An Android app installed since the phone last measured its apps' data: its data is not known
// (null), and sizes and totals count what is known.
export const dataUnknown = (a) => a.data_bytes === null;
// Where else on the phone the app has a copy that deleting this one leaves (an Android work
// profile, a second user), in words; empty when nowhere.
export function alsoIn(a) {
  const names = Array.isArray(a.also_in) ? a.also_in.filter((n) => typeof n === 'string' && n) : [];
  if (!names.length) return '';
  const words = names.map((n) => (/\bwork\b/i.test(n) ? 'your work profile' : n));
  return `Also in ${words.join(' and ')}: that copy stays`;
}
export const sumOf = (list) => list.reduce((s, a) => s + total(a), 0);

// Decimal units; never "0 KB", and a size just under a gigabyte stays in megabytes.
export function fmt(bytes) {
  const b = Number(bytes) || 0;
  if (b >= 1e9) return `${(Math.round(b / 1e8) / 10).toFixed(1)} GB`;
  if (b >= 1e6) return `${Math.round(b / 1e6)} MB`;
  return `${Math.max(1, Math.round(b / 1e3))} KB`;
}

// The number and the unit of a size text, for places that show them apart.
export const splitSize = (bytes) => {
  const text = fmt(bytes);
  const at = text.indexOf(' ');
  return [text.slice(0, at), text.slice(at + 1)];
};

// An app's or a history entry's icon, or the placeholder while there is none.
export const iconHTML = (icon) => (typeof icon === 'string' && icon
  ? `<img class="icon" src="${esc(icon)}" alt="" decoding="async">`
  : '<span class="icon" aria-hidden="true"></span>');
