// Deleting the picked apps: the delete button that asks twice, and the loop that deletes one app
// after the other on the phone whose list they were picked from.
import { $, sleep, reducedMotion, errText, isAndroidId, total, sumOf, splitSize, plural, fmt } from './util.js';
import { Bridge } from './bridge.js';
import { Stored } from './storage.js';
import { Listing } from './listing.js';
import { Shell } from './shell.js';
import { AppsView } from './apps.js';
import { HistoryView } from './history.js';
import { Announce } from './announce.js';
import { Space } from './space.js';
import { Copies } from './copies.js';

const ARM_MS = 4000;
const LAST_COUNT_MS = 650;  // lets the last count (600 ms) finish before the stack lifts
const COUNT_MS = 600;
const LEAVE_MS = 200;

let armed = false;
let armTimer = null;
let busy = false;

function disarm() {
  armed = false;
  clearTimeout(armTimer);
  armTimer = null;
}

function removeSelected() {
  if (busy || Space.busy) return;
  const listing = Listing.now();
  if (!listing) return;
  const list = listing.apps.filter((a) => listing.picks.has(a.bundle_id) && !Stored.keep.has(a.bundle_id));
  if (!list.length) return;
  // Picks are only ever made on the chosen phone's own list; should the two ever part, nothing
  // is sent to either phone.
  if (listing.udid !== Shell.chosen()) {
    disarm();
    AppsView.phoneChanged(listing);
    return;
  }
  if (!armed) {
    armed = true;
    AppsView.updateSelection();
    // The button's own text already says whether the apps can be put back.
    Announce.say(`${$('#del').textContent} Press again within ${ARM_MS / 1000} seconds to delete.`);
    armTimer = setTimeout(() => {
      armed = false;
      armTimer = null;
      AppsView.updateSelection();
      Announce.say('Nothing was deleted: the second press did not come.');
    }, ARM_MS);
    return;
  }
  disarm();
  deleteAll(listing, list);
}

// Strictly one app at a time: the next uninstall is sent only after the previous one answered,
// and every app of the list is tried once whatever happened to the ones before. Every call goes
// to the list's own phone.
async function deleteAll(listing, list) {
  const { stack } = AppsView;
  busy = true;
  AppsView.updateSelection();
  stack.busy(true);
  let toFree = sumOf(list);
  let deleted = 0;
  let freed = 0;
  Announce.say(`Deleting ${plural(list.length, 'app')}`);
  try {
    for (const a of list) {
      const id = a.bundle_id;
      const startRow = AppsView.row(id);
      let failure = null;
      try {
        a.busy = true;
        AppsView.paintRow(startRow, a);
        $('#del').textContent = `Deleting ${a.name}`;
      } catch (e) { console.warn(e); }
      // An Android app is copied first (when the setting is on); a failed copy asks before deleting.
      const goOn = await Copies.beforeDelete(listing.udid, a, (text) => { $('#del').textContent = text; });
      if (!goOn) {
        a.busy = false;
        AppsView.renewRow(a, startRow);
        Announce.say(`Kept ${a.name}`);
        continue;
      }
      $('#del').textContent = `Deleting ${a.name}`;
      try {
        await Bridge.call('uninstall_app', { udid: listing.udid, bundleId: id });
      } catch (e) {
        failure = errText(e);
      }
      try {
        listing.picks.delete(id);
        if (failure === null) {
          const before = sumOf(listing.apps);
          listing.apps = listing.apps.filter((x) => x.bundle_id !== id);
          countTo($('#figure'), before, before - total(a), $('#figure small'));
          countTo($('#stack-big'), toFree, toFree - total(a), $('#stack-small'));
          toFree -= total(a);
          // A search may have rebuilt the rows meanwhile; whichever row shows the app leaves.
          for (const li of new Set([startRow, AppsView.row(id)])) {
            if (!li) continue;
            li.classList.add('leaving');
            setTimeout(() => li.remove(), LEAVE_MS);
          }
          AppsView.dropRow(id);
          HistoryView.remember(a, isAndroidId(listing.udid));
          deleted += 1;
          freed += total(a);
          Announce.say(`Deleted ${a.name}`);
        } else {
          a.busy = false;
          a.error = `Not deleted: ${failure}`;
          AppsView.renewRow(a, startRow);
          Announce.alert(`${a.name}: ${a.error}`);
        }
      } catch (e) { console.warn(e); }
    }
    const failed = list.length - deleted;
    Announce.say(`Done: ${plural(deleted, 'app')} deleted, ${fmt(freed)} freed` +
      (failed ? `; ${plural(failed, 'app')} not deleted` : ''));
    await sleep(LAST_COUNT_MS);
    stack.busy(false);
    await stack.lift();
  } finally {
    busy = false;
    AppsView.loopEnded(listing);
  }
}

const counting = new WeakMap();

// Counts a shown size towards its new value, ease-out cubic; only text changes.
function countTo(el, from, to, unitEl) {
  if (!el) return;
  let node = el.firstChild;
  if (!node || node.nodeType !== Node.TEXT_NODE) {
    node = document.createTextNode('');
    el.prepend(node);
  }
  const write = (value) => {
    const [num, unit] = splitSize(value);
    node.nodeValue = num;
    if (unitEl) unitEl.textContent = unit;
  };
  const token = {};
  counting.set(el, token);
  if (reducedMotion()) { write(to); return; }
  let start = null;
  const frame = (now) => {
    if (counting.get(el) !== token) return;  // a newer count took over this element
    if (start === null) start = now;
    const k = Math.min(1, (now - start) / COUNT_MS);
    write(from + (to - from) * (1 - (1 - k) ** 3));
    if (k < 1) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

export const Deleting = {
  get busy() { return busy; },
  get armed() { return armed; },
  disarm,
  removeSelected,
};
