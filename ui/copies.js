// Copies of Android apps kept on this computer before they are deleted: copying one first (with
// its progress), asking what to do when the copy fails, which History entries still have a copy,
// and putting an app back. An iPhone does not hand out its apps: nothing here applies to one.
import { $, esc, fmt, errText, isAndroidId } from './util.js';
import { Bridge } from './bridge.js';
import { Stored } from './storage.js';
import { Announce } from './announce.js';

// bundle_id -> the newest kept copy ({bundle_id, name, udid, phone, copied_at, bytes}).
let kept = new Map();
const progressOf = new Map();  // `${udid} ${bundle_id}` -> callback
let listening = false;

const enabled = () => Stored.prefs.copies !== false;

function listen() {
  if (listening) return;
  listening = true;
  Bridge.listen('copy-progress', (p) => {
    const cb = progressOf.get(`${p?.udid} ${p?.bundle_id}`);
    if (cb && Number.isFinite(p.done) && Number.isFinite(p.total)) cb(p.done, p.total);
  });
}

async function refresh() {
  try {
    const list = await Bridge.call('list_copies', {});
    const next = new Map();
    if (Array.isArray(list)) for (const c of list) if (c && typeof c.bundle_id === 'string' && !next.has(c.bundle_id)) next.set(c.bundle_id, c);
    kept = next;
  } catch {
    // No copies can be read (no data folder, or no program behind the page): History shows none.
  }
  return kept;
}

const percent = (done, total) => (total > 0 ? Math.min(100, Math.floor((done / total) * 100)) : 0);

// The two buttons in the dock: resolves true for "Delete anyway", false for "Keep the app".
function ask(name, failure) {
  return new Promise((done) => {
    const box = $('#copy-ask');
    box.innerHTML = `<span class="ask-text">The copy of ${esc(name)} failed: ${esc(failure)}</span>` +
      '<button type="button" class="btn ghost small" id="copy-keep">Keep the app</button>' +
      '<button type="button" class="btn ember small" id="copy-anyway">Delete anyway</button>';
    box.hidden = false;
    const finish = (answer) => {
      box.hidden = true;
      box.innerHTML = '';
      done(answer);
    };
    $('#copy-keep').addEventListener('click', () => finish(false), { once: true });
    $('#copy-anyway').addEventListener('click', () => finish(true), { once: true });
    $('#copy-keep').focus();
  });
}

// Before an Android app is deleted: copies it when the setting is on. Resolves true when the
// deletion may go ahead (copied, copies off, or the user chose to delete anyway).
async function beforeDelete(udid, app, showProgress) {
  if (!enabled() || !isAndroidId(udid)) return true;
  listen();
  const key = `${udid} ${app.bundle_id}`;
  let lastSaid = -1;
  progressOf.set(key, (done, total) => {
    const p = percent(done, total);
    showProgress(`Copying ${app.name} ${p}%`);
    // Announced in quarters, not at every event.
    if (p >= lastSaid + 25) {
      lastSaid = p - (p % 25);
      Announce.say(`Copying ${app.name}: ${p}%`);
    }
  });
  showProgress(`Copying ${app.name}`);
  try {
    await Bridge.call('copy_app', { udid, bundleId: app.bundle_id });
    Announce.say(`${app.name} copied to this computer`);
    return true;
  } catch (e) {
    const failure = errText(e);
    Announce.alert(`The copy of ${app.name} failed: ${failure}. Delete anyway, or keep the app?`);
    return ask(app.name, failure);
  } finally {
    progressOf.delete(key);
  }
}

// History's "Put back": installs the kept copy on the phone shown now.
async function putBack(entry, udid) {
  const copy = kept.get(entry.bundle_id);
  if (!copy) return { ok: false, text: `No copy of ${entry.name} is kept on this computer` };
  try {
    await Bridge.call('put_back', { udid, bundleId: entry.bundle_id });
    const text = `${entry.name} is back, without its data`;
    Announce.say(text);
    return { ok: true, text };
  } catch (e) {
    const text = `${entry.name} was not put back: ${errText(e)}`;
    Announce.alert(text);
    return { ok: false, text };
  }
}

const describe = (copy) => `Copy kept · ${fmt(copy.bytes)}`;

// The armed Delete button's question; on an Android phone with copies on it says what comes back.
function confirmText(n, udid) {
  if (enabled() && isAndroidId(udid)) {
    return n === 1 ? 'Delete it? You can put the app back later; its data goes.'
      : `Delete all ${n}? You can put the apps back later; their data goes.`;
  }
  return n === 1 ? 'Delete it and their data?' : `Delete all ${n} and their data?`;
}

export const Copies = {
  enabled,
  refresh,
  beforeDelete,
  putBack,
  has: (bundleId) => kept.has(bundleId),
  copyOf: (bundleId) => kept.get(bundleId),
  describe,
  confirmText,
};
