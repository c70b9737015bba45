// Room on an Android phone without deleting anything: the caches its apps hold and the "Clear
// caches" action (the freed figure is the phone's own free space before and after, never an
// estimate), and "Remove, keep data" (archiving, Android 15 and later) beside Delete in the dock,
// for the picked apps the phone can archive. iPhones offer a computer neither.
import { $, fmt, plural, errText, isAndroidId } from './util.js';
import { Bridge } from './bridge.js';
import { Listing } from './listing.js';
import { Shell } from './shell.js';
import { AppsView } from './apps.js';
import { HistoryView } from './history.js';
import { Announce } from './announce.js';

const ARM_MS = 4000;
const LEAVE_MS = 200;

let cachesArmed = null;   // the listing whose clearing waits for its second press
let cachesTimer = null;
let cachesBusy = false;
let archiveArmed = false;
let archiveTimer = null;
let archiveBusy = false;
// What each listed phone said about archiving: { supported, reason, apps: {id: null | why not} },
// or 'asking' while the question runs; dropped with the listing.
const support = new WeakMap();

const cacheOf = (a) => (Number.isFinite(a.cache_bytes) ? a.cache_bytes : 0);
const phoneName = (listing) => listing.device.name || 'the phone';

/* ---------- Caches ---------- */

// After a listing: the caches line under the figure, on Android phones only.
function listed(listing) {
  disarmCaches();
  disarmArchive();
  paintCaches(listing, null);
}

function paintCaches(listing, said) {
  const box = $('#caches');
  if (!listing || !isAndroidId(listing.udid)) {
    box.hidden = true;
    return;
  }
  box.hidden = false;
  const caches = listing.apps.reduce((s, a) => s + cacheOf(a), 0);
  const known = listing.apps.some((a) => Number.isFinite(a.cache_bytes));
  $('#caches-text').textContent = said ??
    (caches > 0 ? `${fmt(caches)} of it is caches the phone can clear; app data stays`
      : known ? 'The phone has no caches to speak of' : 'The phone can clear its apps\u2019 caches; app data stays');
  const button = $('#clear-caches');
  button.textContent = cachesBusy ? 'Clearing caches\u2026' : cachesArmed === listing ? `Clear caches on ${phoneName(listing)}?` : 'Clear caches';
  button.classList.toggle('armed', cachesArmed === listing);
  button.setAttribute('aria-disabled', String(cachesBusy));
}

function disarmCaches() {
  cachesArmed = null;
  clearTimeout(cachesTimer);
}

function clearCachesClick() {
  const listing = Listing.now();
  if (cachesBusy || !listing || !isAndroidId(listing.udid) || listing.udid !== Shell.chosen()) return;
  if (cachesArmed !== listing) {
    cachesArmed = listing;
    paintCaches(listing, null);
    Announce.say(`Clear the caches on ${phoneName(listing)}? App data stays. Press again within ${ARM_MS / 1000} seconds.`);
    clearTimeout(cachesTimer);
    cachesTimer = setTimeout(() => {
      cachesArmed = null;
      if (Listing.now() === listing) paintCaches(listing, null);
    }, ARM_MS);
    return;
  }
  disarmCaches();
  clearCaches(listing);
}

async function clearCaches(listing) {
  cachesBusy = true;
  paintCaches(listing, `Clearing the caches on ${phoneName(listing)}\u2026`);
  Announce.say(`Clearing the caches on ${phoneName(listing)}`);
  let said;
  try {
    const answer = await Bridge.call('clear_caches', { udid: listing.udid });
    const freed = Math.max(0, Number(answer?.freed) || 0);
    said = freed > 0 ? `Caches cleared: ${fmt(freed)} freed` : 'Caches cleared: the phone had nothing more to free';
    HistoryView.rememberCaches(phoneName(listing), freed);
    // The phone's statistics still count the cleared caches until it measures again; the list
    // counts them gone.
    for (const a of listing.apps) {
      if (cacheOf(a) && Number.isFinite(a.data_bytes)) a.data_bytes = Math.max(0, a.data_bytes - cacheOf(a));
      if (Number.isFinite(a.cache_bytes)) a.cache_bytes = 0;
    }
    if (Listing.now() === listing) {
      AppsView.setHeader();
      AppsView.rebuild();
    }
    Announce.say(`${said} on ${phoneName(listing)}`);
  } catch (e) {
    said = `Caches not cleared: ${errText(e)}`;
    Announce.alert(said);
  } finally {
    cachesBusy = false;
    if (Listing.now() === listing) paintCaches(listing, said);
  }
}

/* ---------- Remove, keep data ---------- */

// At most this many apps in one question: the phone reads each app's record for it.
const ASK_AT_MOST = 100;

// What the listed phone said so far: whether it can archive at all, and for each app asked
// about null (it can go) or why not. Only picked apps are asked about, once each.
function stateOf(listing) {
  let known = support.get(listing);
  if (!known) {
    known = { supported: null, reason: null, apps: new Map(), asking: false };
    support.set(listing, known);
  }
  return known;
}

async function ask(listing, picked) {
  if (!isAndroidId(listing.udid)) return;
  const known = stateOf(listing);
  if (known.asking || known.supported === false) return;
  const ids = picked.map((a) => a.bundle_id).filter((id) => !known.apps.has(id)).slice(0, ASK_AT_MOST);
  if (!ids.length) return;
  known.asking = true;
  try {
    const answer = await Bridge.call('archive_support', { udid: listing.udid, bundleIds: ids });
    known.supported = !!answer?.supported;
    known.reason = typeof answer?.reason === 'string' ? answer.reason : null;
    const apps = answer && typeof answer.apps === 'object' && answer.apps ? answer.apps : {};
    for (const id of ids) known.apps.set(id, Object.hasOwn(apps, id) && (apps[id] === null || typeof apps[id] === 'string') ? apps[id] : 'the phone did not say');
  } catch (e) {
    // Asked once: an app the phone could not be asked about is not offered, with the reason.
    for (const id of ids) known.apps.set(id, `the phone could not be asked (${errText(e)})`);
  } finally {
    known.asking = false;
  }
  if (Listing.now() === listing) AppsView.updateSelection();
}

// The picked apps split into those the phone can archive and the others with why not; apps not
// answered yet are in neither.
function split(listing, picked) {
  const known = support.get(listing);
  if (!known || !known.supported) return null;
  const can = [];
  const cannot = [];
  for (const a of picked) {
    if (!known.apps.has(a.bundle_id)) continue;
    const why = known.apps.get(a.bundle_id);
    if (why === null) can.push(a); else cannot.push([a, String(why)]);
  }
  return { can, cannot };
}

// Called whenever the dock is painted: the button and the note naming the apps that cannot go.
function paintDock(picked) {
  const listing = Listing.now();
  const button = $('#archive');
  const note = $('#archive-note');
  if (!listing || !picked.length) {
    button.hidden = true;
    note.hidden = true;
    return;
  }
  ask(listing, picked);
  const known = support.get(listing);
  if (known && known.supported === false) {
    // The phone cannot archive at all: said once, in its own words ("Needs Android 15").
    button.hidden = true;
    note.hidden = false;
    note.textContent = `Remove, keep data: ${known.reason || 'not on this phone'}`;
    return;
  }
  const parts = split(listing, picked);
  if (!parts || (!parts.can.length && !archiveBusy)) {
    button.hidden = true;
    note.hidden = !parts || !parts.cannot.length;
    if (parts) note.textContent = `Cannot keep data: ${parts.cannot.map(([a, why]) => `${a.name} (${why})`).join('; ')}`;
    return;
  }
  button.hidden = false;
  if (!archiveBusy) {
    const n = parts.can.length;
    button.textContent = archiveArmed ? `Remove ${n === 1 ? 'it' : `all ${n}`} and keep the data?` : `Remove, keep data (${n})`;
  }
  button.setAttribute('aria-disabled', String(archiveBusy));
  note.hidden = !parts.cannot.length;
  note.textContent = parts.cannot.length
    ? `Not for ${parts.cannot.map(([a, why]) => `${a.name} (${why})`).join('; ')}` : '';
}

function disarmArchive() {
  archiveArmed = false;
  clearTimeout(archiveTimer);
}

function archiveClick() {
  const listing = Listing.now();
  if (archiveBusy || !listing || listing.udid !== Shell.chosen()) return;
  const parts = split(listing, listing.apps.filter((a) => listing.picks.has(a.bundle_id)));
  if (!parts || !parts.can.length) return;
  if (!archiveArmed) {
    archiveArmed = true;
    AppsView.updateSelection();
    Announce.say(`${$('#archive').textContent} The phone keeps them greyed out to restore. Press again within ${ARM_MS / 1000} seconds.`);
    clearTimeout(archiveTimer);
    archiveTimer = setTimeout(() => {
      archiveArmed = false;
      AppsView.updateSelection();
      Announce.say('Nothing was removed: the second press did not come.');
    }, ARM_MS);
    return;
  }
  disarmArchive();
  archiveAll(listing, parts.can);
}

// One app at a time, each on the list's own phone; only apps the phone said it can archive.
async function archiveAll(listing, list) {
  archiveBusy = true;
  AppsView.updateSelection();
  let done = 0;
  Announce.say(`Removing ${plural(list.length, 'app')}, keeping their data`);
  try {
    for (const a of list) {
      $('#archive').textContent = `Removing ${a.name}`;
      let failure = null;
      try {
        await Bridge.call('archive_app', { udid: listing.udid, bundleId: a.bundle_id });
      } catch (e) {
        failure = errText(e);
      }
      listing.picks.delete(a.bundle_id);
      if (failure === null) {
        listing.apps = listing.apps.filter((x) => x.bundle_id !== a.bundle_id);
        const row = AppsView.row(a.bundle_id);
        if (row) {
          row.classList.add('leaving');
          setTimeout(() => row.remove(), LEAVE_MS);
        }
        AppsView.dropRow(a.bundle_id);
        HistoryView.remember(a, true, 'archived');
        done += 1;
        Announce.say(`Removed ${a.name}; its data stays on the phone`);
      } else {
        a.error = failure.startsWith('Not archived') ? failure : `Not archived: ${failure}`;
        AppsView.renewRow(a);
        Announce.alert(`${a.name}: ${a.error}`);
      }
    }
    Announce.say(`Done: ${plural(done, 'app')} removed with their data kept` +
      (done < list.length ? `; ${plural(list.length - done, 'app')} not removed` : ''));
  } finally {
    archiveBusy = false;
    if (Listing.now() === listing) AppsView.setHeader();
  }
}

function wire() {
  $('#clear-caches').addEventListener('click', clearCachesClick);
  $('#archive').addEventListener('click', archiveClick);
  // As with Delete, the second press must be a press of its own, never a held key's repeat.
  for (const id of ['#clear-caches', '#archive']) $(id).addEventListener('keydown', (e) => { if (e.repeat) e.preventDefault(); });
  // Escape takes back a first press, as it does for Delete.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    if (archiveArmed) {
      disarmArchive();
      AppsView.updateSelection();
      Announce.say('Removing cancelled');
    }
    if (cachesArmed) {
      const listing = cachesArmed;
      disarmCaches();
      if (Listing.now() === listing) paintCaches(listing, null);
      Announce.say('Clearing caches cancelled');
    }
  });
}

export const Space = {
  get busy() { return cachesBusy || archiveBusy; },
  listed, paintDock, disarm: disarmArchive, wire,
};
