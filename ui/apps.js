// The Apps view: finding the chosen phone, listing its apps with their sizes, searching, sorting,
// picking and keeping, and the icons. While no phone can be listed a panel (panels.js) shows instead.
import { $, esc, plural, reducedMotion, errText, total, dataUnknown, alsoIn, sumOf, fmt, splitSize, iconHTML } from './util.js';
import { StorageStack } from './stack.js';
import { Bridge } from './bridge.js';
import { Stored } from './storage.js';
import { Listing } from './listing.js';
import { Shell } from './shell.js';
import { Panels } from './panels.js';
import { Copies } from './copies.js';
import { Deleting } from './deleting.js';
import { SettingsView } from './settings.js';
import { Announce } from './announce.js';
import { readUsage, usageText, idleSince, unusedFor, UNUSED_DAYS } from './usage.js';
import { Space } from './space.js';

const LOOK_AGAIN_MS = 3000;
const SEARCH_MS = 80;

// A stack graphic that fails to draw leaves the page working, only undrawn.
function makeStack() {
  try { return StorageStack($('#stack')); } catch (e) { console.warn('Storage stack:', e); }
  return { set() {}, settle() {}, lifted() {}, lift: () => Promise.resolve(), busy() {} };
}
const stack = makeStack();

const rowEl = new Map();  // bundle id → the row now shown for it
// The listing whose rows (or "Nothing to clear", "No match") fill the list; null while a
// panel or the skeleton does.
let shown = null;
let pollTimer = null;
let loadSeq = 0;
let searchTimer = null;
// Set when a load cycle was asked for while a deletion ran; it runs when the loop ends.
let loadWanted = false;

// Puts mark-up in place of whatever the list showed: no listing's rows show any more.
function fill(html) {
  rowEl.clear();
  shown = null;
  $('#list').innerHTML = html;
}

// Drops the listed phone's list, so nothing of it can show or be deleted under another phone.
function forget() {
  Listing.clear();
  Space.listed(null);
  $('#nav-count').textContent = '';
}

// Shows a panel in place of the rows while no phone can be listed, and looks again later.
function noPhone(panel) {
  forget();
  document.body.classList.add('nodev');
  fill(panel);
  pollTimer = setTimeout(watchForPhone, LOOK_AGAIN_MS);
}

/* ---------- Load cycle ---------- */

// While a deletion runs it owns the view: a load asked for then (Refresh, a panel's button, the
// look-again poll) runs once the loop has ended.
function load() {
  if (Deleting.busy) {
    loadWanted = true;
    return;
  }
  loadWanted = false;
  cycle();
}

async function cycle() {
  const seq = ++loadSeq;
  const before = Listing.now();
  if (before) {
    before.picks.clear();
    if (before.udid !== Shell.chosen()) forget();
  }
  Deleting.disarm();
  clearTimeout(pollTimer);
  pollTimer = null;
  document.body.classList.remove('nodev');
  $('#figure').textContent = '—';
  $('#figure-sub').textContent = '\u00a0';
  $('#q').disabled = true;
  $('#sort').disabled = true;
  fill(Panels.SKELETON);
  updateSelection();
  Announce.say('Loading apps');
  try {
    const listed = await Bridge.call('list_devices');
    if (seq !== loadSeq) return;
    const dev = Shell.setDevices(listed);
    if (Listing.now() && Listing.now().udid !== Shell.chosen()) forget();
    if (!dev) {
      noPhone(Panels.setup());
      Announce.say('No phone found. Plug in your phone; Voxtrel finds it by itself.');
      return;
    }
    if (dev.note) {
      noPhone(Panels.waiting(dev));
      Announce.say(`${dev.name || 'The phone'}: ${dev.note}`);
      return;
    }
    const answer = await Bridge.call('list_apps', { udid: dev.udid });
    // Another cycle (a phone chosen meanwhile, a refresh) has taken over.
    if (seq !== loadSeq || Shell.chosen() !== dev.udid) return;
    const listing = Listing.replace(dev, answer);
    $('#q').disabled = false;
    $('#sort').disabled = false;
    setHeader();
    buildList();
    Space.listed(listing);
    loadIcons(listing);
    if (dev.platform === 'android') loadUsage(listing);
    Announce.say(`${plural(listing.apps.length, 'app')} on ${dev.name || 'the phone'}, ${fmt(sumOf(listing.apps))}`);
  } catch (e) {
    if (seq !== loadSeq) return;
    // The list of the phone that failed keeps its count, but its rows are gone with the panel.
    document.body.classList.add('nodev');
    fill(Panels.state('Could not read the phone', `${errText(e)}. Unlock it and check the cable.`, 'Try again'));
    Announce.alert(`Could not read the phone: ${errText(e)}`);
  }
}

async function watchForPhone() {
  pollTimer = null;
  const seq = loadSeq;
  let listed = null;
  try { listed = await Bridge.call('list_devices'); } catch { listed = null; }
  if (seq !== loadSeq) return;  // a load cycle started meanwhile and does its own looking
  if (Array.isArray(listed) && listed.length) load();
  else pollTimer = setTimeout(watchForPhone, LOOK_AGAIN_MS);
}

// The delete loop gives the view back. A load asked for meanwhile runs now. Otherwise the list
// stays and the phone is asked whether it is still there: one that left during the loop shows
// as gone, not as a phone with nothing left to clear.
function loopEnded(listing) {
  if (loadWanted || Listing.now() !== listing || shown !== listing) {
    load();
    return;
  }
  setHeader();
  if (!listing.apps.length) buildList();
  checkPhone(listing);
}

async function checkPhone(listing) {
  const seq = loadSeq;
  let listed = null;
  try { listed = await Bridge.call('list_devices'); } catch { listed = null; }
  if (seq !== loadSeq || Deleting.busy || Listing.now() !== listing) return;
  const dev = Array.isArray(listed) ? listed.find((d) => d && d.udid === listing.udid) : null;
  if (!dev || dev.note) load();
}

// The delete loop refuses a list whose phone is no longer the chosen one.
function phoneChanged(listing) {
  const from = listing.device.name || 'another phone';
  listing.picks.clear();
  forget();
  document.body.classList.add('nodev');
  $('#q').disabled = true;
  $('#sort').disabled = true;
  const why = `The apps you picked were listed on ${from}, which is no longer the chosen phone. Look again to list the phone now chosen.`;
  fill(Panels.state('Nothing was deleted', why, 'Look again'));
  updateSelection();
  Announce.alert(`Nothing was deleted. ${why}`);
}

/* ---------- Header and rows ---------- */

function setHeader() {
  const apps = Listing.apps();
  const [num, unit] = splitSize(sumOf(apps));
  $('#figure').innerHTML = `${esc(num)}<small>${esc(unit)}</small>`;
  const unmeasured = apps.filter(dataUnknown).length;
  $('#figure-sub').textContent = `in ${plural(apps.length, 'app')} you installed` +
    (unmeasured ? `, not counting the data of ${unmeasured} the phone has not measured yet` : '') +
    '. Pick the ones you can let go.';
  $('#nav-count').textContent = apps.length ? String(apps.length) : '';
  stack.set(0);
  if (!reducedMotion()) stack.settle();
  updateSelection();
}

function buildList() {
  const listing = Listing.now();
  if (!listing) return;
  const { apps } = listing;
  const query = $('#q').value.trim().toLowerCase();
  const matching = query
    ? apps.filter((a) => String(a.name ?? '').toLowerCase().includes(query) || String(a.bundle_id).toLowerCase().includes(query))
    : apps.slice();
  const order = effectiveOrder(listing);
  if (order === 'size') matching.sort((x, y) => total(y) - total(x));
  else if (order === 'used') matching.sort(byIdleness(listing.usage));
  else matching.sort((x, y) => String(x.name ?? '').localeCompare(String(y.name ?? '')));
  const focus = focusedRow();
  rowEl.clear();
  shown = listing;
  const list = $('#list');
  if (!apps.length) {
    list.innerHTML = Panels.state('Nothing to clear', 'This phone has no apps you installed yourself.');
  } else if (!matching.length) {
    list.innerHTML = Panels.state('No match', `No app name or id contains “${query}”.`);
  } else {
    const frag = document.createDocumentFragment();
    for (const a of matching) {
      const li = buildRow(a);
      rowEl.set(a.bundle_id, li);
      frag.append(li);
    }
    list.replaceChildren(frag);
  }
  restoreFocus(focus);
}

// The stored order, but "Least used first" only where the phone told when its apps were used
// (an iPhone never does): by size otherwise.
function effectiveOrder(listing) {
  const order = Stored.prefs.order;
  return order === 'used' && !listing?.usage ? 'size' : order;
}

// Longest unused first; apps the records say nothing about last, the largest of them first.
function byIdleness(usage) {
  return (x, y) => {
    const a = idleSince(usage, x.bundle_id);
    const b = idleSince(usage, y.bundle_id);
    if (a === null || b === null) return a === null && b === null ? total(y) - total(x) : a === null ? 1 : -1;
    return a - b || total(y) - total(x);
  };
}

/* ---------- Focus across rebuilds ---------- */

// The row control that has the keyboard focus: its app, whether it is the lock, and the order
// of the rows then, to find the next one should the app leave the list.
function focusedRow() {
  const el = document.activeElement;
  const row = el?.closest?.('#list li.row');
  if (!row) return null;
  return { id: row.dataset.id, lock: !!el.closest('[data-act="keep"]'), order: [...rowEl.keys()] };
}

const pickControl = (row) => (row.matches('[role="checkbox"]') ? row : row.querySelector('[role="checkbox"]'));

// Puts the focus back on the same app's same control after its row was built anew; on the next
// app (else the one before) when it left the list; on the search field when no row is left.
function restoreFocus(at) {
  if (!at || (document.activeElement && document.activeElement !== document.body &&
    document.activeElement.isConnected && !document.activeElement.closest('#list'))) return;
  let row = rowEl.get(at.id);
  if (!row) {
    const i = at.order.indexOf(at.id);
    const near = [...at.order.slice(i + 1), ...at.order.slice(0, Math.max(0, i)).reverse()].find((id) => rowEl.has(id));
    row = near === undefined ? null : rowEl.get(near);
  }
  const target = row ? (at.lock ? row.querySelector('[data-act="keep"]') : pickControl(row)) : $('#q');
  if (target && !target.disabled) target.focus();
}

// A search, an order change: rebuilds only the listed phone's rows, and only while they show.
function rebuild() {
  if (shown && shown === Listing.now() && shown.udid === Shell.chosen()) buildList();
}

const LOCK_ICON = '<svg viewBox="0 0 16 16" aria-hidden="true"><rect x="3" y="7" width="10" height="7" rx="2"/>' +
  '<path d="M5.5 7V5a2.5 2.5 0 0 1 5 0v2"/></svg>';

// Each row holds two sibling controls: the pick (a checkbox whose name says the app, its sizes and
// whether it is kept) and the lock. Nesting the lock inside the pick would hide it from assistive
// technology.
let rowSeq = 0;

function buildRow(a) {
  const li = document.createElement('li');
  li.className = 'row';
  li.dataset.id = a.bundle_id;
  const lineId = `row-line-${++rowSeq}`;
  const used = usageText(Listing.now()?.usage, a.bundle_id);
  const usedLine = used ? `<div class="used" id="${lineId}-used">${esc(used)}</div>` : '';
  const idLine = a.error ? `<div class="id err" id="${lineId}">${esc(a.error)}</div>`
    : a.offloaded === true ? `<div class="id off" id="${lineId}" title="${esc(a.bundle_id)}">Offloaded: only its data is on the phone</div>`
      : alsoIn(a) ? `<div class="id off" id="${lineId}" title="${esc(a.bundle_id)}">${esc(alsoIn(a))}</div>`
        : `<div class="id" id="${lineId}">${esc(a.bundle_id)}</div>`;
  li.innerHTML = `<div class="pick" role="checkbox" tabindex="0" aria-describedby="${lineId}${used ? ` ${lineId}-used` : ''}">` +
    '<span class="check" aria-hidden="true"></span>' + iconHTML(a.icon) +
    `<span class="meta"><div class="name">${esc(a.name)}</div>${idLine}${usedLine}</span>` +
    `<span class="size">${esc(fmt(total(a)))}<span>${esc(dataLine(a))}</span></span></div>` +
    `<button type="button" class="lock" data-act="keep" title="Keep: never pick this app">${LOCK_ICON}</button>`;
  paintRow(li, a);
  return li;
}

const dataLine = (a) => (dataUnknown(a) ? 'data not measured yet'
  : `${fmt(a.data_bytes)} data${a.cache_bytes > 0 ? ` (${fmt(a.cache_bytes)} of it cache)` : ''}`);

function paintRow(li, a) {
  if (!li || !a) return;
  const listing = Listing.now();
  const on = !!listing && listing.picks.has(a.bundle_id);
  const kept = Stored.keep.has(a.bundle_id);
  li.classList.toggle('on', on);
  li.classList.toggle('kept', kept);
  li.classList.toggle('busy', !!a.busy);
  const pick = li.querySelector('.pick');
  pick.setAttribute('aria-checked', String(on));
  // A kept app cannot be picked, nor one being deleted.
  pick.setAttribute('aria-disabled', String(kept || !!a.busy));
  pick.setAttribute('aria-label', `${a.name ?? ''}, ${fmt(total(a))}, ${dataLine(a)}${kept ? ', kept' : ''}`);
  const lock = li.querySelector('button.lock');
  lock.setAttribute('aria-pressed', String(kept));
  lock.setAttribute('aria-label', `${kept ? 'Unlock' : 'Keep'} ${a.name}`);
}

function repaintRows() {
  for (const [id, li] of rowEl) paintRow(li, Listing.app(shown?.udid, id));
}

// Builds an app's row afresh where it shows, after its error (or, later, its name) changed.
function renewRow(a, fallback) {
  const row = rowEl.get(a.bundle_id) || (fallback && fallback.isConnected ? fallback : null);
  if (!row) return;
  const focus = focusedRow();
  const fresh = buildRow(a);
  row.replaceWith(fresh);
  rowEl.set(a.bundle_id, fresh);
  restoreFocus(focus);
}

// The app's row leaves the list (deleted): the focus, if it was there, moves on to the next app.
function dropRow(id) {
  const focus = focusedRow();
  rowEl.delete(id);
  if (focus?.id === id) restoreFocus(focus);
}

/* ---------- Picking and keeping ---------- */

function toggle(id) {
  const listing = shown;
  if (Deleting.busy || !listing || listing !== Listing.now() || Stored.keep.has(id)) return;
  const a = Listing.app(listing.udid, id);
  if (!a) return;
  if (listing.picks.has(id)) listing.picks.delete(id); else listing.picks.add(id);
  Deleting.disarm();
  Space.disarm();
  paintRow(rowEl.get(id), a);
  updateSelection();
  Announce.say(`${a.name} ${listing.picks.has(id) ? 'picked' : 'not picked'}. ${pickedSummary()}`);
}

// "3 apps, 2.4 GB to free", as the dock shows it.
function pickedSummary() {
  const picked = selection();
  return picked.length ? `${plural(picked.length, 'app')}, ${fmt(sumOf(picked))} to free` : 'Nothing picked';
}

function toggleKeep(id) {
  if (Deleting.busy) return;
  if (Stored.keep.has(id)) Stored.keep.delete(id);
  else {
    Stored.keep.add(id);
    Listing.now()?.picks.delete(id);
  }
  Stored.saveKeep();
  Deleting.disarm();
  const a = Listing.app(shown?.udid, id);
  paintRow(rowEl.get(id), a);
  updateSelection();
  SettingsView.paintKept();
  const name = a ? a.name : id;
  Announce.say(Stored.keep.has(id) ? `${name} kept: it cannot be picked` : `${name} no longer kept`);
}

// The picked apps of the listed phone, in the core's order.
function selection() {
  const listing = Listing.now();
  return listing ? listing.apps.filter((a) => listing.picks.has(a.bundle_id)) : [];
}

function paintDock() {
  const dock = $('#dock');
  const show = (selection().length > 0 || Deleting.busy) && Shell.view() === 'apps';
  dock.classList.toggle('show', show);
  // A dock that hides would take the keyboard focus with it: the focus goes back to the list.
  if (!show && dock.contains(document.activeElement)) {
    const first = rowEl.values().next().value;
    const target = first ? pickControl(first) : $('#q');
    if (target && !target.disabled) target.focus();
  }
}

function updateSelection() {
  const apps = Listing.apps();
  const picked = selection();
  const busy = Deleting.busy;
  const selBytes = sumOf(picked);
  const phoneBytes = sumOf(apps);
  const n = picked.length;
  if (!busy) stack.set(phoneBytes > 0 ? selBytes / phoneBytes : 0);
  $('#strip-key').innerHTML = n
    ? `<span><b>${esc(fmt(selBytes))}</b> to free</span><span>${esc(fmt(phoneBytes - selBytes))} stays</span>`
    : '<span>Pick apps to light their share</span>';
  if (!busy) {
    if (!apps.length) {
      $('#stack-big').textContent = '–';
      $('#stack-small').textContent = 'no apps';
    } else {
      const [num, unit] = splitSize(n ? selBytes : phoneBytes);
      $('#stack-big').textContent = num;
      $('#stack-small').textContent = `${unit} ${n ? 'to free' : 'used'}`;
    }
  }
  $('#stack').classList.toggle('idle', !n && !busy);
  paintDock();
  Space.paintDock(picked);
  $('#count').innerHTML = `${esc(plural(n, 'app'))}<b>${esc(fmt(selBytes))}</b>`;
  if (!busy) {
    const del = $('#del');
    if (Deleting.armed) del.textContent = Copies.confirmText(n, Listing.now()?.udid);
    else del.textContent = `Free ${fmt(selBytes)}`;
  }
  // Not `disabled` while the loop runs: a disabled button drops the keyboard focus, and whoever
  // pressed Delete would be left nowhere. They answer nothing instead (both check the loop).
  $('#del').setAttribute('aria-disabled', String(busy));
  $('#clear').setAttribute('aria-disabled', String(busy));
  paintUnused();
}

/* ---------- Last use ---------- */

// The listed apps unused for three months that could be picked (not kept), with what they hold.
function unusedApps() {
  const listing = Listing.now();
  if (!listing?.usage || listing.udid !== Shell.chosen()) return [];
  return listing.apps.filter((a) => !Stored.keep.has(a.bundle_id) && !a.busy && unusedFor(listing.usage, a.bundle_id));
}

// "Not used in 3 months: 4 apps, 3.2 GB", the one step that picks them; shown while there are such apps.
function paintUnused() {
  const button = $('#unused');
  const apps = unusedApps();
  const unpicked = apps.filter((a) => !Listing.now().picks.has(a.bundle_id));
  button.hidden = !apps.length;
  if (!apps.length) return;
  button.textContent = `Not used in ${UNUSED_DAYS / 30} months: ${plural(apps.length, 'app')}, ${fmt(sumOf(apps))}`;
  button.setAttribute('aria-disabled', String(Deleting.busy || !unpicked.length));
}

function pickUnused() {
  const listing = Listing.now();
  const apps = unusedApps();
  if (Deleting.busy || !listing || listing !== shown || !apps.length) return;
  for (const a of apps) listing.picks.add(a.bundle_id);
  Deleting.disarm();
  repaintRows();
  updateSelection();
  Announce.say(`Picked ${plural(apps.length, 'app')} not used in ${UNUSED_DAYS / 30} months. ${pickedSummary()}`);
}

// When each app was last used: asked after the list, so the list never waits for it; the rows
// gain a line and "Least used first" its order when it comes.
function loadUsage(listing) {
  Bridge.call('app_usage', { udid: listing.udid, bundleIds: listing.apps.map((a) => a.bundle_id) }).then((record) => {
    if (Listing.now() !== listing) return;
    listing.usage = readUsage(record);
    if (!listing.usage) return;
    SettingsView.paint();
    rebuild();
    paintUnused();
  }, () => {});
}

/* ---------- Icons ---------- */

function placeIcon(forUdid, bundleId, data) {
  if (typeof data !== 'string' || !data) return;
  const a = Listing.app(forUdid, bundleId);
  if (!a || a.icon) return;
  a.icon = Listing.sharedIcon(data);
  const holder = rowEl.get(bundleId)?.querySelector('span.icon');
  if (!holder) return;
  const img = document.createElement('img');
  img.className = 'icon';
  img.alt = '';
  img.decoding = 'async';
  img.src = a.icon;
  holder.replaceWith(img);
}

/* ---------- Names ---------- */

// An Android app's own name and version, read from its package after the list came (until
// then its row shows a name made from its id). A name can move the row, or make it match the
// search, so the list is built again where the name decides that; else only the row changes.
function placeLabel(forUdid, bundleId, name, version) {
  const a = Listing.app(forUdid, bundleId);
  if (!a) return;
  if (typeof version === 'string') a.version = version;
  if (typeof name !== 'string' || !name.trim() || name === a.name) return;
  a.name = name;
  if (shown !== Listing.now()) return;
  if ($('#q').value.trim() || Stored.prefs.order === 'name') rebuild();
  else renewRow(a);
}

function loadIcons(listing) {
  const need = listing.apps.filter((a) => !a.icon).sort((x, y) => total(y) - total(x));
  if (!need.length) return;
  Bridge.call('app_icons', {
    udid: listing.udid,
    bundleIds: need.map((a) => a.bundle_id),
    versions: need.map((a) => (a.version ? String(a.version) : '')),
  }).catch(() => {});
}

/* ---------- Wiring ---------- */

function wire() {
  const list = $('#list');
  list.addEventListener('click', (e) => {
    if (e.target.closest('[data-act="refresh"]')) { load(); return; }
    const row = e.target.closest('li.row');
    if (!row || !list.contains(row)) return;
    if (e.target.closest('[data-act="keep"]')) toggleKeep(row.dataset.id);
    else toggle(row.dataset.id);
  });
  list.addEventListener('keydown', (e) => {
    const row = e.target.closest('li.row');
    if (!row || !list.contains(row) || e.altKey || e.ctrlKey || e.metaKey) return;
    // Up and down go from app to app, on the same control (the pick or the lock), as in a list.
    const rows = [...rowEl.values()];
    const at = rows.indexOf(row);
    const to = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: rows.length - 1 }[e.key];
    if (to !== undefined && at >= 0) {
      e.preventDefault();
      const next = rows[Math.max(0, Math.min(rows.length - 1, to))];
      (e.target.closest('[data-act="keep"]') ? next.querySelector('[data-act="keep"]') : pickControl(next))?.focus();
      return;
    }
    if (e.key !== ' ' && e.key !== 'Enter') return;
    const pick = e.target.closest('.pick');
    if (!pick || !list.contains(pick)) return;
    e.preventDefault();
    toggle(row.dataset.id);
  });
  $('#q').addEventListener('input', () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(rebuild, SEARCH_MS);
  });
  $('#unused').addEventListener('click', pickUnused);
  $('#sort').addEventListener('click', () => {
    // Largest first, A to Z, and Least used first where the phone tells when apps were used.
    const order = effectiveOrder(Listing.now());
    Stored.prefs.order = order === 'size' ? 'name' : order === 'name' && Listing.now()?.usage ? 'used' : 'size';
    Stored.savePrefs();
    SettingsView.paint();
    rebuild();
  });
  $('#refresh').addEventListener('click', () => load());
  $('#clear').addEventListener('click', () => {
    if (Deleting.busy) return;
    Listing.now()?.picks.clear();
    Deleting.disarm();
    Space.disarm();
    repaintRows();
    updateSelection();
    Announce.say('Nothing picked');
  });
  $('#del').addEventListener('click', () => Deleting.removeSelected());
  // The second press must be a press of its own: a held key's repeats never confirm a deletion.
  $('#del').addEventListener('keydown', (e) => {
    if (e.repeat) e.preventDefault();
  });
}

export const AppsView = {
  stack, wire, load, loopEnded, phoneChanged,
  setHeader, rebuild, updateSelection, paintDock, repaintRows,
  row: (id) => rowEl.get(id),
  dropRow,
  paintRow, renewRow, placeIcon, placeLabel,
  // The order the list shows now (see effectiveOrder).
  order: () => effectiveOrder(Listing.now()),
};
