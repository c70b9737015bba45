'use strict';
// The page's behaviour: shell and navigation, the Apps view, deleting and history, settings and
// the page's own storage. Without the shell's bridge the page runs on sample data (demo mode).

/* ---------- Shared helpers and state ---------- */

const bridge = window.voxtrel || null;
const demo = !bridge;
const UA = navigator.userAgent || '';

const $ = (selector) => document.querySelector(selector);
const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
const esc = (s) => String(s ?? '').replace(/[&<>"']/g, (c) => ESCAPES[c]);
const plural = (n, w) => `${n} ${w}${n === 1 ? '' : 's'}`;
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
const reducedMotion = () => matchMedia('(prefers-reduced-motion: reduce)').matches;
// The bridge rejects with the core's text; anything else is turned into one line.
const errText = (e) => (typeof e === 'string' ? e : (e && e.message) || String(e));

const onWindows = demo ? location.hash === '#empty-win' : /windows/i.test(UA);
// Without a system title bar (Windows, and Linux under GTK) the page draws its own controls.
const ownControls = onWindows || (!demo && bridge.ownWindowControls === true);
const onLinux = !onWindows &&
  ((UA.includes('Linux') && !UA.includes('Android')) || (!demo && bridge.ownWindowControls === true));

let devices = [];
let udid = null;
let apps = [];
const picked = new Set();
let armed = false;
let armTimer = null;
let busy = false;
const rowEl = new Map();
let stack = null;
let pollTimer = null;
let loadSeq = 0;
let currentView = 'apps';
let searchTimer = null;

const total = (a) => (Number(a.app_bytes) || 0) + (Number(a.data_bytes) || 0);
const sumOf = (list) => list.reduce((s, a) => s + total(a), 0);
const appOf = (id) => apps.find((a) => a.bundle_id === id);
const isAndroidId = (id) => String(id ?? '').startsWith('adb:');

/* ---------- Storage ---------- */

const PREFIX = 'voxtrel.';
const store = {
  get(name, fallback) {
    try {
      const text = localStorage.getItem(PREFIX + name);
      if (text === null) return fallback;
      const value = JSON.parse(text);
      return value === null ? fallback : value;
    } catch {
      return fallback;
    }
  },
  // Gives true when the value was written; a refused write leaves the old value in place.
  set(name, value) {
    try {
      localStorage.setItem(PREFIX + name, JSON.stringify(value));
      return true;
    } catch (e) {
      console.warn(`Could not store ${name}:`, e);
      return false;
    }
  },
};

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

const DEFAULT_PREFS = { order: 'size', ids: true };
let prefs = { ...DEFAULT_PREFS };
let keep = new Set();
let history = [];

function readStorage() {
  const stored = store.get('prefs', {});
  prefs = { ...DEFAULT_PREFS, ...(stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {}) };
  if (typeof prefs.ids !== 'boolean') prefs.ids = DEFAULT_PREFS.ids;
  const kept = store.get('keep', []);
  keep = new Set(Array.isArray(kept) ? kept.filter((k) => typeof k === 'string') : []);
  const past = store.get('history', []);
  history = Array.isArray(past)
    ? past.filter((e) => e && typeof e === 'object' && typeof e.bundle_id === 'string')
    : [];
}

/* ---------- Demo mode ---------- */

const GB = 1e9;
const SAMPLE_APPS = [
  ['Frontline Siege', 'com.example.frontline', 4.1, 1.9],
  ['Reel Cutter', 'com.example.reelcutter', 0.62, 2.3],
  ['Nightshow', 'com.example.nightshow', 0.18, 1.4],
  ['Waveform', 'com.example.waveform', 0.21, 1.1],
  ['Snapshot Social', 'com.example.snapshot', 0.41, 0.64],
  ['Wayfinder Maps', 'com.example.wayfinder', 0.38, 0.32],
  ['Clipstream', 'com.example.clipstream', 0.52, 0.17],
  ['Lingo Daily', 'com.example.lingodaily', 0.31, 0.09],
  ['Paperdesk', 'com.example.paperdesk', 0.19, 0.08],
  ['Stillmind', 'com.example.stillmind', 0.12, 0.05],
  ['Name That Tune', 'com.example.namethattune', 0.07, 0.01],
  ['A very long app name that will not fit on one line at all', 'com.example.long.bundle.identifier.that.keeps.going', 0.03, 0.002],
].map(([name, bundle_id, app, data]) =>
  ({ name, bundle_id, version: '1.0', app_bytes: Math.round(app * GB), data_bytes: Math.round(data * GB) }));

// Sizes that fall off like those of a real phone.
const MANY_APPS = Array.from({ length: 150 }, (_, i) => {
  const bytes = 3.2 / (i + 1) ** 0.9 * (0.7 + 0.6 * ((37 * i) % 11) / 10) * GB;
  return {
    name: `Sample App ${String(i + 1).padStart(3, '0')}`, bundle_id: `com.example.app${i + 1}`, version: '1.0',
    app_bytes: Math.round(bytes * 0.6), data_bytes: Math.round(bytes * 0.4),
  };
});

const DEMO_IPHONE = { udid: 'demo', name: 'iPhone', os: 'iOS 27.2', platform: 'ios' };
const DEMO_ANDROID = { udid: 'adb:demo', name: 'Pixel 9', os: 'Android 16', platform: 'android' };
const DEMO_STORE_PAGE = 'https://apps.apple.com/app/id0';

function demoAnswer(cmd, args) {
  const hash = location.hash;
  switch (cmd) {
    case 'list_devices':
      if (hash === '#empty' || hash === '#empty-win') return [];
      if (hash === '#waiting') return [{ ...DEMO_ANDROID, note: 'Unlock the phone and tap Allow on “Allow USB debugging?”' }];
      if (hash === '#waiting-ios') return [{ ...DEMO_IPHONE, note: 'Unlock the iPhone and tap Trust' }];
      if (hash === '#multi') return [{ ...DEMO_IPHONE }, { ...DEMO_ANDROID }];
      return [{ ...DEMO_IPHONE }];
    case 'list_apps':
      if (hash === '#error') throw 'Lost connection to the phone';
      return (hash === '#many' ? MANY_APPS : SAMPLE_APPS).map((a) => ({ ...a }));
    case 'open_store':
      console.log('open_store', args.url);
      return null;
    default:  // app_icons sends nothing; uninstall_app succeeds
      return null;
  }
}

function demoHistory() {
  const day = 86400000;
  return SAMPLE_APPS.slice(0, 4).map((a, i) => ({
    name: a.name, bundle_id: a.bundle_id, android: false, bytes: total(a), at: Date.now() - i * day,
    icon: null, url: i === 2 ? null : DEMO_STORE_PAGE, looked: true,
  }));
}

function call(cmd, args = {}) {
  if (!demo) {
    try {
      return Promise.resolve(bridge.invoke(cmd, args));
    } catch (e) {
      return Promise.reject(errText(e));
    }
  }
  return new Promise((ok, fail) => setTimeout(() => {
    try { ok(demoAnswer(cmd, args)); } catch (e) { fail(e); }
  }, cmd === 'uninstall_app' ? 900 : 250));
}

/* ---------- Shell: views, phone chip, menu ---------- */

function show(view) {
  currentView = view;
  for (const b of document.querySelectorAll('button.nav')) b.classList.toggle('on', b.dataset.view === view);
  for (const s of document.querySelectorAll('section.view')) s.hidden = s.id !== `view-${view}`;
  $('#dock').classList.toggle('show', view === 'apps' && (picked.size > 0 || busy));
  if (view === 'history') renderHistory();
  $('#main').scrollTop = 0;
}

const currentDevice = () => devices.find((d) => d.udid === udid);

function setPhone() {
  const dev = currentDevice();
  $('#dot').classList.toggle('live', !!dev);
  $('#phone-name').textContent = dev ? (dev.name || 'Phone') : 'No phone';
  $('#phone-sub').textContent = dev ? String(dev.os ?? '') : 'Connect with a cable';
  const several = devices.length >= 2;
  $('#caret').hidden = !several;
  $('#phone').disabled = !several;
  if (!several) menu(false);
  $('#phone-menu').innerHTML = devices.map((d) => {
    const on = d.udid === udid;
    return `<button type="button" role="menuitemradio" aria-checked="${on}" data-udid="${esc(d.udid)}">` +
      `<span class="dot${on ? ' live' : ''}"></span>${esc(d.name || 'Phone')}<span class="sub">${esc(d.os)}</span></button>`;
  }).join('');
}

function menu(open) {
  $('#phone-menu').hidden = !open;
  $('#phone').setAttribute('aria-expanded', String(open));
}

/* ---------- Apps view ---------- */

function fmt(bytes) {
  const b = Number(bytes) || 0;
  if (b >= 1e9) return `${(Math.round(b / 1e8) / 10).toFixed(1)} GB`;
  if (b >= 1e6) return `${Math.round(b / 1e6)} MB`;
  return `${Math.max(1, Math.round(b / 1e3))} KB`;
}
const splitSize = (bytes) => {
  const text = fmt(bytes);
  const at = text.indexOf(' ');
  return [text.slice(0, at), text.slice(at + 1)];
};

const SKELETON = '<li class="skeleton" aria-hidden="true"><i></i><i></i><i></i><i></i></li>'.repeat(6);

function stateHTML(title, text, action) {
  return `<li class="state"><h2>${esc(title)}</h2><p>${esc(text)}</p>` +
    (action ? `<button type="button" class="btn solid" data-act="refresh">${esc(action)}</button>` : '') + '</li>';
}

const steps = (list) => `<ol>${list.map((s) => `<li><span>${s}</span></li>`).join('')}</ol>`;
const MS_STORE_PAGE = 'https://apps.microsoft.com/detail/9np83lwlpz9k';

function setupHTML() {
  const ios = [
    'Connect the iPhone with a <b>USB cable</b>.',
    '<b>Unlock</b> the iPhone.',
    'Tap <b>Trust This Computer</b> and enter your passcode.',
    'Still nothing? Try <b>another cable or port</b>.',
  ];
  if (onWindows) {
    ios.unshift(`Install <a class="ext-link" data-store href="${MS_STORE_PAGE}">Apple Devices</a> from the Microsoft Store (or iTunes), so Windows can talk to the iPhone.`);
  } else if (onLinux) {
    ios.unshift('Make sure the <b>usbmuxd</b> service is running, so Linux can talk to the iPhone.');
  }
  const android = [
    'Open <b>Settings › About phone</b> and tap <b>Build number</b> 7 times to unlock Developer options.',
    'In <b>Settings › Developer options</b>, turn on <b>USB debugging</b>.',
    'Connect with a <b>data cable</b> (some only charge), tap <b>Allow</b> on “Allow USB debugging?” and tick Always allow.',
    'Menu names vary by brand: search Settings for “Build number” or “USB debugging”.',
  ];
  let note = '';
  if (onWindows) {
    note = '<p class="setup-note">Phone not showing up? Install your phone maker’s USB driver (Google USB Driver for Pixel).</p>';
  } else if (onLinux) {
    note = '<p class="setup-note">Phone not showing up? Direct USB access to an Android phone needs a udev rule that lets you open it; with an ADB server running, it works without one.</p>';
  }
  return '<li class="state setup"><h2>Plug in your phone</h2>' +
    '<p>Follow the steps for your phone. Voxtrel finds it by itself as soon as it is ready.</p>' +
    '<div class="setup-cols">' +
    `<section class="setup-col" aria-labelledby="setup-ios"><h3 id="setup-ios">iPhone</h3>${steps(ios)}</section>` +
    `<section class="setup-col" aria-labelledby="setup-android"><h3 id="setup-android">Android</h3>${steps(android)}${note}</section>` +
    '</div><button type="button" class="btn solid" data-act="refresh">Look again</button></li>';
}

function waitingHTML(dev) {
  const android = dev.platform === 'android' || isAndroidId(dev.udid);
  const title = dev.name || (android ? 'Android' : 'iPhone');
  const list = android
    ? ['<b>Unlock</b> the phone.', 'Tap <b>Allow</b> on “Allow USB debugging?” and tick Always allow.']
    : ['<b>Unlock</b> the iPhone.', 'Tap <b>Trust This Computer</b> and enter your passcode.'];
  return `<li class="state setup"><h2>Almost there</h2><p>${esc(dev.note)}</p>` +
    `<div class="setup-cols one"><section class="setup-col" aria-labelledby="setup-wait"><h3 id="setup-wait">${esc(title)}</h3>${steps(list)}</section></div>` +
    '<button type="button" class="btn solid" data-act="refresh">Look again</button></li>';
}

// Shows a panel in place of the rows while no phone can be listed, and looks again later.
function noPhone(panel) {
  apps = [];
  document.body.classList.add('nodev');
  $('#nav-count').textContent = '';
  rowEl.clear();
  $('#list').innerHTML = panel;
  pollTimer = setTimeout(watchForPhone, 3000);
}

async function load() {
  const cycle = ++loadSeq;
  picked.clear();
  disarm();
  clearTimeout(pollTimer);
  pollTimer = null;
  document.body.classList.remove('nodev');
  $('#figure').textContent = '—';
  $('#figure-sub').textContent = '\u00a0';
  $('#q').disabled = true;
  $('#sort').disabled = true;
  rowEl.clear();
  $('#list').innerHTML = SKELETON;
  updateSelection();
  try {
    const listed = await call('list_devices');
    if (cycle !== loadSeq) return;
    devices = Array.isArray(listed) ? listed.filter((d) => d && typeof d.udid === 'string') : [];
    if (!devices.some((d) => d.udid === udid)) udid = devices.length ? devices[0].udid : null;
    setPhone();
    const dev = currentDevice();
    if (!dev) { noPhone(setupHTML()); return; }
    if (dev.note) { noPhone(waitingHTML(dev)); return; }
    const forUdid = udid;
    const answer = await call('list_apps', { udid: forUdid });
    if (cycle !== loadSeq || udid !== forUdid) return;
    apps = (Array.isArray(answer) ? answer : []).map((a) => ({ ...a, icon: null, busy: false, error: null }));
    $('#q').disabled = false;
    $('#sort').disabled = false;
    setHeader();
    buildList();
    if (demo && location.hash === '#pick') {
      for (const a of apps.slice(0, 3)) if (!keep.has(a.bundle_id)) picked.add(a.bundle_id);
      for (const [id, li] of rowEl) paintRow(li, appOf(id));
      updateSelection();
    }
    loadIcons(forUdid);
  } catch (e) {
    if (cycle !== loadSeq) return;
    document.body.classList.add('nodev');
    rowEl.clear();
    $('#list').innerHTML = stateHTML('Could not read the phone', `${errText(e)}. Unlock it and check the cable.`, 'Try again');
  }
}

async function watchForPhone() {
  pollTimer = null;
  const cycle = loadSeq;
  let listed = null;
  try { listed = await call('list_devices'); } catch { listed = null; }
  if (cycle !== loadSeq) return;  // a load cycle started meanwhile and does its own looking
  if (Array.isArray(listed) && listed.length) load();
  else pollTimer = setTimeout(watchForPhone, 3000);
}

function setHeader() {
  const [num, unit] = splitSize(sumOf(apps));
  $('#figure').innerHTML = `${esc(num)}<small>${esc(unit)}</small>`;
  $('#figure-sub').textContent = `in ${plural(apps.length, 'app')} you installed. Pick the ones you can let go.`;
  $('#nav-count').textContent = apps.length ? String(apps.length) : '';
  stack.set(0);
  if (!reducedMotion()) stack.settle();
  updateSelection();
}

function buildList() {
  const query = $('#q').value.trim().toLowerCase();
  const shown = query
    ? apps.filter((a) => String(a.name ?? '').toLowerCase().includes(query) || String(a.bundle_id).toLowerCase().includes(query))
    : apps.slice();
  if (prefs.order === 'size') shown.sort((x, y) => total(y) - total(x));
  else shown.sort((x, y) => String(x.name ?? '').localeCompare(String(y.name ?? '')));
  rowEl.clear();
  const list = $('#list');
  if (!apps.length) {
    list.innerHTML = stateHTML('Nothing to clear', 'This phone has no apps you installed yourself.');
  } else if (!shown.length) {
    list.innerHTML = stateHTML('No match', `No app name or id contains “${query}”.`);
  } else {
    const frag = document.createDocumentFragment();
    for (const a of shown) {
      const li = buildRow(a);
      rowEl.set(a.bundle_id, li);
      frag.append(li);
    }
    list.replaceChildren(frag);
  }
}

const LOCK_ICON = '<svg viewBox="0 0 16 16" aria-hidden="true"><rect x="3" y="7" width="10" height="7" rx="2"/>' +
  '<path d="M5.5 7V5a2.5 2.5 0 0 1 5 0v2"/></svg>';
const iconHTML = (icon) => (typeof icon === 'string' && icon
  ? `<img class="icon" src="${esc(icon)}" alt="" decoding="async">`
  : '<span class="icon" aria-hidden="true"></span>');

function buildRow(a) {
  const li = document.createElement('li');
  li.className = 'row';
  li.dataset.id = a.bundle_id;
  li.tabIndex = 0;
  li.setAttribute('role', 'checkbox');
  const idLine = a.error ? `<div class="id err">${esc(a.error)}</div>` : `<div class="id">${esc(a.bundle_id)}</div>`;
  li.innerHTML = '<span class="check" aria-hidden="true"></span>' + iconHTML(a.icon) +
    `<span class="meta"><div class="name">${esc(a.name)}</div>${idLine}</span>` +
    `<span class="size">${esc(fmt(total(a)))}<span>${esc(fmt(a.data_bytes))} data</span></span>` +
    `<button type="button" class="lock" data-act="keep" title="Keep: never pick this app">${LOCK_ICON}</button>`;
  paintRow(li, a);
  return li;
}

function paintRow(li, a) {
  if (!li || !a) return;
  const on = picked.has(a.bundle_id);
  const kept = keep.has(a.bundle_id);
  li.classList.toggle('on', on);
  li.classList.toggle('kept', kept);
  li.classList.toggle('busy', !!a.busy);
  li.setAttribute('aria-checked', String(on));
  li.setAttribute('aria-disabled', String(kept));
  const lock = li.querySelector('button.lock');
  lock.setAttribute('aria-pressed', String(kept));
  lock.setAttribute('aria-label', `${kept ? 'Unlock' : 'Keep'} ${a.name}`);
}

function toggle(id) {
  if (busy || keep.has(id) || !appOf(id)) return;
  if (picked.has(id)) picked.delete(id); else picked.add(id);
  disarm();
  paintRow(rowEl.get(id), appOf(id));
  updateSelection();
}

function toggleKeep(id) {
  if (busy) return;
  if (keep.has(id)) keep.delete(id);
  else { keep.add(id); picked.delete(id); }
  store.set('keep', [...keep]);
  disarm();
  paintRow(rowEl.get(id), appOf(id));
  updateSelection();
  paintKept();
}

function updateSelection() {
  const selection = apps.filter((a) => picked.has(a.bundle_id));
  const selBytes = sumOf(selection);
  const phoneBytes = sumOf(apps);
  const n = selection.length;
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
  $('#dock').classList.toggle('show', (n > 0 || busy) && currentView === 'apps');
  $('#count').innerHTML = `${esc(plural(n, 'app'))}<b>${esc(fmt(selBytes))}</b>`;
  if (!busy) {
    const del = $('#del');
    if (armed) del.textContent = n === 1 ? 'Delete it and their data?' : `Delete all ${n} and their data?`;
    else del.textContent = `Free ${fmt(selBytes)}`;
  }
  $('#del').disabled = busy;
  $('#clear').disabled = busy;
}

function placeIcon(forUdid, bundleId, data) {
  if (forUdid !== udid || typeof data !== 'string' || !data) return;
  const a = appOf(bundleId);
  if (!a || a.icon) return;
  a.icon = data;
  const holder = rowEl.get(bundleId)?.querySelector('span.icon');
  if (!holder) return;
  const img = document.createElement('img');
  img.className = 'icon';
  img.alt = '';
  img.decoding = 'async';
  img.src = data;
  holder.replaceWith(img);
}

function loadIcons(forUdid) {
  const need = apps.filter((a) => !a.icon).sort((x, y) => total(y) - total(x));
  if (!need.length) return;
  call('app_icons', {
    udid: forUdid,
    bundleIds: need.map((a) => a.bundle_id),
    versions: need.map((a) => (a.version ? String(a.version) : '')),
  }).catch(() => {});
}

/* ---------- Deleting ---------- */

function disarm() {
  armed = false;
  clearTimeout(armTimer);
  armTimer = null;
}

const deletable = () => apps.filter((a) => picked.has(a.bundle_id) && !keep.has(a.bundle_id));

function removeSelected() {
  if (busy) return;
  const list = deletable();
  if (!list.length) return;
  if (!armed) {
    armed = true;
    updateSelection();
    armTimer = setTimeout(() => { armed = false; armTimer = null; updateSelection(); }, 4000);
    return;
  }
  disarm();
  deleteAll(list);
}

// Strictly one app at a time: the next uninstall is sent only after the previous one answered,
// and every app of the list is tried once whatever happened to the ones before.
async function deleteAll(list) {
  busy = true;
  updateSelection();
  stack.busy(true);
  const forUdid = udid;
  let toFree = sumOf(list);
  try {
    for (const a of list) {
      const id = a.bundle_id;
      const startRow = rowEl.get(id);
      let failure = null;
      try {
        a.busy = true;
        paintRow(startRow, a);
        $('#del').textContent = `Deleting ${a.name}`;
      } catch (e) { console.warn(e); }
      try {
        await call('uninstall_app', { udid: forUdid, bundleId: id });
      } catch (e) {
        failure = errText(e);
      }
      try {
        picked.delete(id);
        if (failure === null) {
          const before = sumOf(apps);
          apps = apps.filter((x) => x.bundle_id !== id);
          countTo($('#figure'), before, before - total(a), $('#figure small'));
          countTo($('#stack-big'), toFree, toFree - total(a), $('#stack-small'));
          toFree -= total(a);
          // A search may have rebuilt the rows meanwhile; whichever row shows the app leaves.
          for (const li of new Set([startRow, rowEl.get(id)])) {
            if (!li) continue;
            li.classList.add('leaving');
            setTimeout(() => li.remove(), 200);
          }
          rowEl.delete(id);
          remember(a, isAndroidId(forUdid));
        } else {
          a.busy = false;
          a.error = `Not deleted: ${failure}`;
          const shown = rowEl.get(id) || (startRow && startRow.isConnected ? startRow : null);
          if (shown) {
            const fresh = buildRow(a);
            shown.replaceWith(fresh);
            rowEl.set(id, fresh);
          }
        }
      } catch (e) { console.warn(e); }
    }
    await sleep(650);
    stack.busy(false);
    await stack.lift();
  } finally {
    busy = false;
    setHeader();
    if (!apps.length) buildList();
  }
}

const counting = new WeakMap();

// Counts a shown size towards its new value, ease-out cubic over 600 ms; only text changes.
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
    const k = Math.min(1, (now - start) / 600);
    write(from + (to - from) * (1 - (1 - k) ** 3));
    if (k < 1) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

/* ---------- History ---------- */

const ICON_LIMIT = 60000;

function remember(a, android) {
  const entry = {
    name: String(a.name ?? ''), bundle_id: a.bundle_id, android, bytes: total(a), at: Date.now(),
    icon: typeof a.icon === 'string' && a.icon.length < ICON_LIMIT ? a.icon : null, url: null, looked: false,
  };
  history = [entry, ...history.filter((e) => e.bundle_id !== entry.bundle_id)].slice(0, 200);
  saveHistory();
  paintHistoryCount();
  lookup(entry);
}

const PLAY_PAGE = 'https://play.google.com/store/apps/details?id=';
const LOOKUP = 'https://itunes.apple.com/lookup?bundleId=';
const lookingUp = new Set();

// Store pages that need no request: Google Play's is built from the package name, and demo
// mode has a fixed App Store page.
function settleLocally(entry) {
  if (entry.looked) return false;
  if (entry.android) entry.url = PLAY_PAGE + encodeURIComponent(entry.bundle_id);
  else if (demo) entry.url = DEMO_STORE_PAGE;
  else return false;
  entry.looked = true;
  return true;
}

async function lookup(entry) {
  if (settleLocally(entry)) {
    saveHistory();
    if (currentView === 'history') renderHistory();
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
    if (history.includes(entry)) {
      saveHistory();
      if (currentView === 'history') renderHistory();
    }
  } catch {
    // Offline or an unreadable answer: the entry is tried again when History is shown again.
  } finally {
    lookingUp.delete(entry);
  }
}

function paintHistoryCount() {
  $('#nav-history').textContent = history.length ? String(history.length) : '';
}

const dateText = (at) => new Date(at).toLocaleDateString(undefined, { day: 'numeric', month: 'short', year: 'numeric' });

function renderHistory() {
  let settled = false;
  for (const e of history) settled = settleLocally(e) || settled;
  if (settled) saveHistory();
  const list = $('#history');
  if (!history.length) {
    list.innerHTML = '<li class="state"><h2>Nothing yet</h2>' +
      '<p>Apps you delete with Voxtrel show up here, with a way back to the store.</p></li>';
  } else {
    list.innerHTML = history.map((e, i) => {
      const action = e.url
        ? `<button type="button" class="btn ghost small" data-store="${i}">${e.android ? 'Google Play' : 'App Store'}</button>`
        : `<span class="val">${e.looked ? 'Not in the App Store' : 'Looking it up…'}</span>`;
      return `<li class="row past">${iconHTML(e.icon)}<span class="meta"><div class="name">${esc(e.name)}</div>` +
        `<div class="id">${esc(dateText(e.at))} · ${esc(fmt(e.bytes))}</div></span>${action}</li>`;
    }).join('');
  }
  for (const e of history) if (!e.looked) lookup(e);
}

let historyClearTimer = null;

function clearHistoryClick() {
  const button = $('#history-clear');
  if (button.classList.contains('armed')) {
    history = [];
    store.set('history', []);
    paintHistoryCount();
    button.textContent = 'Cleared';
    button.classList.remove('armed');
    return;
  }
  button.classList.add('armed');
  button.textContent = 'Clear it?';
  clearTimeout(historyClearTimer);
  historyClearTimer = setTimeout(() => {
    button.classList.remove('armed');
    button.textContent = 'Clear history';
  }, 3000);
}

/* ---------- Settings ---------- */

function paintSettings() {
  for (const el of document.querySelectorAll('[data-set]')) el.setAttribute('aria-checked', String(prefs[el.dataset.set] === true));
  for (const b of document.querySelectorAll('[data-order]')) b.setAttribute('aria-pressed', String(b.dataset.order === prefs.order));
  document.body.classList.toggle('no-ids', prefs.ids === false);
  $('#sort').textContent = prefs.order === 'size' ? 'Largest first' : 'A to Z';
  paintKept();
}

function paintKept() {
  $('#kept-count').textContent = keep.size ? plural(keep.size, 'app') : 'None';
  $('#kept-clear').hidden = keep.size === 0;
}

/* ---------- Wiring ---------- */

function wire() {
  for (const b of document.querySelectorAll('button.nav')) b.addEventListener('click', () => show(b.dataset.view));

  $('#phone').addEventListener('click', (e) => {
    e.stopPropagation();
    menu($('#phone-menu').hidden);
  });
  $('#phone-menu').addEventListener('click', (e) => {
    const item = e.target.closest('[data-udid]');
    if (!item) return;
    e.stopPropagation();
    menu(false);
    if (item.dataset.udid !== udid && !busy) {
      udid = item.dataset.udid;
      load();
    }
  });
  document.addEventListener('click', (e) => {
    const link = e.target.closest('a[data-store]');
    if (link) {
      e.preventDefault();
      call('open_store', { url: link.getAttribute('href') }).catch((err) => console.warn('Could not open the link:', err));
    }
    if (!$('#phone-menu').hidden) menu(false);
  });
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    if (!$('#phone-menu').hidden) {
      menu(false);
      $('#phone').focus();
    }
    if (armed) {
      disarm();
      updateSelection();
    }
  });

  const list = $('#list');
  list.addEventListener('click', (e) => {
    if (e.target.closest('[data-act="refresh"]')) { load(); return; }
    const row = e.target.closest('li.row');
    if (!row || !list.contains(row)) return;
    if (e.target.closest('[data-act="keep"]')) toggleKeep(row.dataset.id);
    else toggle(row.dataset.id);
  });
  list.addEventListener('keydown', (e) => {
    if (e.key !== ' ' && e.key !== 'Enter') return;
    if (!e.target.matches('li.row')) return;
    e.preventDefault();
    toggle(e.target.dataset.id);
  });
  $('#q').addEventListener('input', () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(buildList, 80);
  });
  $('#sort').addEventListener('click', () => {
    prefs.order = prefs.order === 'size' ? 'name' : 'size';
    store.set('prefs', prefs);
    paintSettings();
    buildList();
  });
  $('#refresh').addEventListener('click', () => load());
  $('#clear').addEventListener('click', () => {
    if (busy) return;
    picked.clear();
    disarm();
    for (const [id, li] of rowEl) paintRow(li, appOf(id));
    updateSelection();
  });
  $('#del').addEventListener('click', removeSelected);

  $('#history').addEventListener('click', (e) => {
    const button = e.target.closest('button[data-store]');
    if (!button) return;
    const entry = history[Number(button.dataset.store)];
    if (!entry || !entry.url) return;
    call('open_store', { url: entry.url }).catch((err) => {
      button.textContent = 'Could not open';
      console.warn('Could not open the store page:', err);
    });
  });
  $('#history-clear').addEventListener('click', clearHistoryClick);

  for (const el of document.querySelectorAll('[data-set]')) {
    el.addEventListener('click', () => {
      prefs[el.dataset.set] = !prefs[el.dataset.set];
      store.set('prefs', prefs);
      paintSettings();
    });
  }
  for (const b of document.querySelectorAll('[data-order]')) {
    b.addEventListener('click', () => {
      prefs.order = b.dataset.order;
      store.set('prefs', prefs);
      paintSettings();
      if (apps.length) buildList();
    });
  }
  $('#kept-clear').addEventListener('click', () => {
    keep.clear();
    store.set('keep', []);
    paintKept();
    for (const [id, li] of rowEl) paintRow(li, appOf(id));
  });
}

function startRest() {
  const root = document.documentElement;
  let restTimer = null;
  const wake = () => {
    root.classList.remove('rest');
    clearTimeout(restTimer);
    restTimer = setTimeout(() => root.classList.add('rest'), 60000);
  };
  for (const type of ['pointermove', 'pointerdown', 'keydown', 'wheel']) {
    window.addEventListener(type, wake, { passive: true });
  }
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) {
      clearTimeout(restTimer);
      root.classList.add('rest');
    } else {
      wake();
    }
  });
  wake();
}

function startWindowControls() {
  if (!ownControls) return;
  document.body.classList.add('win');
  $('#win-controls').hidden = false;
  const op = (name) => {
    if (demo) return;
    Promise.resolve().then(() => bridge[name]()).catch((e) => console.warn(`Window ${name} failed:`, e));
  };
  const names = { min: 'minimize', max: 'toggleMaximize', close: 'close' };
  for (const b of document.querySelectorAll('[data-win]')) b.addEventListener('click', () => op(names[b.dataset.win]));
  $('.bar').addEventListener('dblclick', (e) => {
    if (e.target.hasAttribute('data-drag-region')) op('toggleMaximize');
  });
}

// The stack graphic is a separate script; a page without it still works, only undrawn.
function makeStack() {
  if (typeof StorageStack === 'function') {
    try { return StorageStack($('#stack')); } catch (e) { console.warn('Storage stack:', e); }
  }
  return { set() {}, settle() {}, lifted() {}, lift: () => Promise.resolve(), busy() {} };
}

/* ---------- Start ---------- */

stack = makeStack();
readStorage();
if (demo && location.hash === '#history' && !history.length) history = demoHistory();
if (demo) {
  $('#version').textContent = 'preview';
} else {
  Promise.resolve().then(() => bridge.version())
    .then((v) => { $('#version').textContent = String(v); }, () => {});
  try {
    bridge.listen('app-icon', (p) => { if (p) placeIcon(p.udid, p.bundle_id, p.data); });
  } catch (e) {
    console.warn('No icon events:', e);
  }
}
wire();
paintSettings();
paintHistoryCount();
load();
if (demo && (location.hash === '#settings' || location.hash === '#history')) show(location.hash.slice(1));
startRest();
startWindowControls();
