// The history of deleted apps: remembering each deletion, finding the app's store page, the
// History view and clearing it. Storing the list is storage.js's. Entries have a kind: none
// (a deletion; every entry stored before kinds existed), "archived" (removed, data kept on the
// phone) or "caches" (a phone's caches cleared, with the space the phone freed).
import { $, esc, total, fmt, iconHTML, isAndroidId } from './util.js';
import { Bridge } from './bridge.js';
import { Stored } from './storage.js';
import { Shell } from './shell.js';
import { Announce } from './announce.js';
import { Copies } from './copies.js';

const LIMIT = 200;
const ICON_LIMIT = 60000;
const CLEAR_ARM_MS = 3000;
const PLAY_PAGE = 'https://play.google.com/store/apps/details?id=';
const LOOKUP = 'https://itunes.apple.com/lookup?bundleId=';

const lookingUp = new Set();
// Each History row and the entry it shows: its store button opens that entry's page, however
// the list has changed since it was drawn.
const entryOf = new WeakMap();
let clearTimer = null;

function remember(a, android, kind) {
  const entry = {
    name: String(a.name ?? ''), bundle_id: a.bundle_id, android, bytes: total(a), at: Date.now(),
    icon: typeof a.icon === 'string' && a.icon.length < ICON_LIMIT ? a.icon : null, url: null, looked: false,
  };
  if (kind === 'archived') entry.kind = kind;
  Stored.history = [entry, ...Stored.history.filter((e) => e.kind === 'caches' || e.bundle_id !== entry.bundle_id)].slice(0, LIMIT);
  Stored.saveHistory();
  paintCount();
  lookup(entry);
}

// A phone's caches cleared: the phone's name and the space it freed, nothing to look up.
function rememberCaches(phone, freed) {
  const entry = { kind: 'caches', name: String(phone ?? ''), bundle_id: '', android: true, bytes: Number(freed) || 0,
    at: Date.now(), icon: null, url: null, looked: true };
  Stored.history = [entry, ...Stored.history].slice(0, LIMIT);
  Stored.saveHistory();
  paintCount();
}

// Store pages that need no request: Google Play's is built from the package name.
function settleLocally(entry) {
  if (entry.looked || !entry.android || entry.kind === 'caches') return false;
  entry.url = PLAY_PAGE + encodeURIComponent(entry.bundle_id);
  entry.looked = true;
  return true;
}

async function lookup(entry) {
  if (settleLocally(entry)) {
    Stored.saveHistory();
    if (Shell.view() === 'history') render();
    return;
  }
  if (entry.looked || lookingUp.has(entry)) return;
  lookingUp.add(entry);
  try {
    const reply = await fetch(LOOKUP + encodeURIComponent(entry.bundle_id),
      { credentials: 'omit', referrerPolicy: 'no-referrer', cache: 'no-store' });
    if (!reply.ok) throw new Error(`lookup answered ${reply.status}`);
    const data = await reply.json();
    const first = data && Array.isArray(data.results) ? data.results[0] : null;
    const url = first && typeof first.trackViewUrl === 'string' && first.trackViewUrl ? first.trackViewUrl : null;
    entry.url = url;
    entry.looked = true;
    if (Stored.history.includes(entry)) {
      Stored.saveHistory();
      if (Shell.view() === 'history') render();
    }
  } catch {
    // Offline or an unreadable answer: the entry is tried again when History is shown again.
  } finally {
    lookingUp.delete(entry);
  }
}

function paintCount() {
  $('#nav-history').textContent = Stored.history.length ? String(Stored.history.length) : '';
}

const dateText = (at) => new Date(at).toLocaleDateString(undefined, { day: 'numeric', month: 'short', year: 'numeric' });

// The kept copies as last drawn, so that a changed set redraws History once.
let drawnCopies = '';
const copyKey = () => Stored.history.filter((e) => e.android && Copies.has(e.bundle_id)).map((e) => e.bundle_id).join(' ');

function render() {
  drawnCopies = copyKey();
  Copies.refresh().then(() => {
    if (Shell.view() === 'history' && copyKey() !== drawnCopies) render();
  });
  let settled = false;
  for (const e of Stored.history) settled = settleLocally(e) || settled;
  if (settled) Stored.saveHistory();
  const entries = Stored.history;
  const list = $('#history');
  if (!entries.length) {
    list.innerHTML = '<li class="state"><h2>Nothing yet</h2>' +
      '<p>Apps you delete with Voxtrel show up here, with a way back to the store.</p></li>';
  } else {
    list.innerHTML = entries.map((e) => {
      if (e.kind === 'caches') {
        const freed = Number(e.bytes) > 0 ? `${fmt(e.bytes)} freed` : 'nothing freed';
        return `<li class="row past">${iconHTML(null)}<span class="meta"><div class="name">Cleared caches on ${esc(e.name)}: ` +
          `${esc(freed)}</div><div class="id">${esc(dateText(e.at))}</div></span></li>`;
      }
      const what = e.kind === 'archived' ? ' · Archived: its data stays on the phone' : '';
      const action = e.url
        ? `<button type="button" class="btn ghost small" data-store="${esc(e.bundle_id)}">${e.android ? 'Google Play' : 'App Store'}</button>`
        : `<span class="val">${e.looked ? 'Not in the App Store' : 'Looking it up…'}</span>`;
      // An Android app whose copy is kept here can be put back, without its data.
      const copy = e.android ? Copies.copyOf(e.bundle_id) : null;
      const back = copy ? `<button type="button" class="btn ghost small" data-put-back="${esc(e.bundle_id)}">Put back</button>` : '';
      const note = copy ? ` · <span class="copy-note">${esc(Copies.describe(copy))}</span>` : '';
      return `<li class="row past">${iconHTML(e.icon)}<span class="meta"><div class="name">${esc(e.name)}</div>` +
        `<div class="id">${esc(dateText(e.at))} · ${esc(fmt(e.bytes))}${esc(what)}${note}</div></span>${back}${action}</li>`;
    }).join('');
    [...list.children].forEach((li, i) => entryOf.set(li, entries[i]));
  }
  for (const e of entries) if (!e.looked && e.kind !== 'caches') lookup(e);
}

// Installs the entry's kept copy on the Android phone shown now; the button says how it went.
async function putBack(button) {
  const entry = entryOf.get(button.closest('li'));
  if (!entry || button.getAttribute('aria-disabled') === 'true') return;
  const udid = Shell.chosen();
  if (!isAndroidId(udid)) {
    button.textContent = 'Connect an Android phone';
    Announce.alert(`To put ${entry.name} back, connect an Android phone and choose it`);
    return;
  }
  button.setAttribute('aria-disabled', 'true');
  button.textContent = 'Putting back…';
  Announce.say(`Putting ${entry.name} back`);
  const outcome = await Copies.putBack(entry, udid);
  button.removeAttribute('aria-disabled');
  button.textContent = outcome.ok ? 'Put back' : 'Try again';
  const meta = button.closest('li')?.querySelector('.meta');
  if (meta) {
    let line = meta.querySelector('.back-state');
    if (!line) {
      line = document.createElement('div');
      line.className = 'id back-state';
      meta.append(line);
    }
    line.textContent = outcome.text;
  }
}

function clearClick() {
  const button = $('#history-clear');
  if (button.classList.contains('armed')) {
    Stored.clearHistory();
    paintCount();
    button.textContent = 'Cleared';
    button.classList.remove('armed');
    Announce.say('History cleared');
    return;
  }
  button.classList.add('armed');
  button.textContent = 'Clear it?';
  Announce.say(`Clear the history? Press again within ${CLEAR_ARM_MS / 1000} seconds to clear it.`);
  clearTimeout(clearTimer);
  clearTimer = setTimeout(() => {
    button.classList.remove('armed');
    button.textContent = 'Clear history';
  }, CLEAR_ARM_MS);
}

function wire() {
  $('#history').addEventListener('click', (e) => {
    const back = e.target.closest('button[data-put-back]');
    if (back) {
      putBack(back);
      return;
    }
    const button = e.target.closest('button[data-store]');
    if (!button) return;
    const entry = entryOf.get(button.closest('li'));
    if (!entry || !entry.url) return;
    Bridge.call('open_store', { url: entry.url }).catch((err) => {
      button.textContent = 'Could not open';
      Announce.alert(`Could not open the store page of ${entry.name}`);
      console.warn('Could not open the store page:', err);
    });
  });
  $('#history-clear').addEventListener('click', clearClick);
  // As with deleting apps, the second press must be a press of its own, never a held key's repeat.
  $('#history-clear').addEventListener('keydown', (e) => {
    if (e.repeat) e.preventDefault();
  });
}

export const HistoryView = { remember, rememberCaches, render, paintCount, wire };
