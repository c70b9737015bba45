// What the page keeps on this computer, in the web view's local storage: the preferences, the
// kept apps and the history of deleted apps. Each key is read once at start and written on
// every change.
const PREFIX = 'voxtrel.';

function get(name, fallback) {
  try {
    const text = localStorage.getItem(PREFIX + name);
    if (text === null) return fallback;
    const value = JSON.parse(text);
    return value === null ? fallback : value;
  } catch {
    return fallback;
  }
}

// Gives true when the value was written; a refused write leaves the old value in place.
function set(name, value) {
  try {
    localStorage.setItem(PREFIX + name, JSON.stringify(value));
    return true;
  } catch (e) {
    console.warn(`Could not store ${name}:`, e);
    return false;
  }
}

const isQuotaError = (e) => e instanceof DOMException &&
  (e.name === 'QuotaExceededError' || e.name === 'NS_ERROR_DOM_QUOTA_REACHED' || e.code === 22 || e.code === 1014);

function tryWrite(name, value) {
  try {
    localStorage.setItem(PREFIX + name, JSON.stringify(value));
    return null;
  } catch (e) {
    return e;
  }
}

// Smallest n in [lo, hi] for which fits(n) holds, given fits is monotone; hi + 1 when none does.
function firstFit(lo, hi, fits) {
  let best = hi + 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (fits(mid)) { best = mid; hi = mid - 1; } else lo = mid + 1;
  }
  return best;
}

const DEFAULT_PREFS = { order: 'size', ids: true, copies: true };
// Fields the page does not know are carried along and written back.
let prefs = { ...DEFAULT_PREFS };
const keep = new Set();
let history = [];

function read() {
  const stored = get('prefs', {});
  prefs = { ...DEFAULT_PREFS, ...(stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {}) };
  if (typeof prefs.ids !== 'boolean') prefs.ids = DEFAULT_PREFS.ids;
  if (typeof prefs.copies !== 'boolean') prefs.copies = DEFAULT_PREFS.copies;
  const kept = get('keep', []);
  keep.clear();
  if (Array.isArray(kept)) for (const k of kept) if (typeof k === 'string') keep.add(k);
  const past = get('history', []);
  history = Array.isArray(past)
    ? past.filter((e) => e && typeof e === 'object' && typeof e.bundle_id === 'string')
    : [];
}

// The history is by far the largest stored value. When the storage is full, the record of what
// was deleted matters more than its pictures: drop icons from the oldest entries first, then the
// oldest entries themselves, just as far as needed for the write to fit.
function saveHistory() {
  const first = tryWrite('history', history);
  if (!first) return true;
  if (!isQuotaError(first)) { console.warn('Could not store the history:', first); return false; }
  const withIcon = [];
  history.forEach((e, i) => { if (e.icon) withIcon.push(i); });
  withIcon.reverse();  // oldest first
  const stripped = (k) => {
    const drop = new Set(withIcon.slice(0, k));
    return history.map((e, i) => (drop.has(i) ? { ...e, icon: null } : e));
  };
  const k = firstFit(1, withIcon.length, (n) => !tryWrite('history', stripped(n)));
  if (k <= withIcon.length) {
    history = stripped(k);
    tryWrite('history', history);
    return true;
  }
  const bare = stripped(withIcon.length);
  const keepCount = firstFit(0, bare.length - 1, (n) => !tryWrite('history', bare.slice(0, bare.length - 1 - n)));
  if (keepCount <= bare.length - 1) {
    history = bare.slice(0, bare.length - 1 - keepCount);
    tryWrite('history', history);
    return true;
  }
  console.warn('Could not store the history: storage is full');
  return false;
}

export const Stored = {
  read,
  get prefs() { return prefs; },
  savePrefs: () => set('prefs', prefs),
  // A set of bundle ids over every phone ever used here; changed in place, then saved.
  keep,
  saveKeep: () => set('keep', [...keep]),
  // Newest first. Setting it changes only the page's copy; saveHistory() writes it. Saving may
  // drop icons or the oldest entries to fit, so read it again afterwards.
  get history() { return history; },
  set history(list) { history = list; },
  saveHistory,
  clearHistory() {
    history = [];
    set('history', []);
  },
};
