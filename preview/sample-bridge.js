// A stand-in for the program's bridge, for looking at the page without the program: it answers
// the page's commands on sample data, one state per address hash, as `window.voxtrel` does in the
// window. It runs before the page's scripts: preview/serve.mjs puts it first in index.html, the
// page tests and tools/screenshots add it as an init script. Never part of the program.
//
//   (none)       one iPhone with twelve sample apps
//   #many        150 apps
//   #pick        the three largest picked
//   #empty       no phone: the set-up steps       #empty-win   the same as on Windows
//   #waiting     an Android phone waiting for "Allow USB debugging?"
//   #waiting-ios an iPhone waiting for "Trust"
//   #multi       an iPhone and an Android phone   #error       the list cannot be read
//   #android     an Android 15 phone: when its apps were last used, its caches, "Clear caches",
//                "Remove, keep data" for the apps its store can restore; each deletion copies
//                the app first, and History puts it back
//   #history     the History view, with sample entries when none are stored
//   #settings    the Settings view
//   #copy-fails  #android, but every copy fails (the page asks whether to delete anyway)
(() => {
  'use strict';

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

  const IPHONE = { udid: 'demo', name: 'iPhone', os: 'iOS 27.2', platform: 'ios' };
  const ANDROID = { udid: 'adb:demo', name: 'Pixel 9', os: 'Android 16', platform: 'android' };
  const STORE_PAGE = 'https://apps.apple.com/app/id0';
  const LOOKUP = 'https://itunes.apple.com/lookup';
  const hash = () => location.hash;
  // An Android app's cache: a share of its data, as the phone's statistics would show it.
  const cacheOf = (a) => Math.round(a.data_bytes * 0.3);
  let cleared = false;
  // The apps whose store cannot restore them, in #android: every fourth, from the second.
  const REFUSED = new Set(SAMPLE_APPS.filter((_, i) => i % 4 === 1).map((a) => a.bundle_id));

  function answer(cmd, args) {
    switch (cmd) {
      case 'list_devices':
        if (hash() === '#empty' || hash() === '#empty-win') return [];
        if (hash() === '#waiting') return [{ ...ANDROID, note: 'Unlock the phone and tap Allow on “Allow USB debugging?”' }];
        if (hash() === '#waiting-ios') return [{ ...IPHONE, note: 'Unlock the iPhone and tap Trust' }];
        if (hash() === '#multi') return [{ ...IPHONE }, { ...ANDROID }];
        if (hash() === '#android' || hash() === '#copy-fails') return [{ ...ANDROID }];
        return [{ ...IPHONE }];
      case 'list_apps':
        if (hash() === '#error') throw 'Lost connection to the phone';
        if (String(args.udid).startsWith('adb:')) return SAMPLE_APPS.map((a) => ({ ...a, cache_bytes: cacheOf(a) }));
        return (hash() === '#many' ? MANY_APPS : SAMPLE_APPS).map((a) => ({ ...a }));
      case 'app_usage':
        return usageOf(args.bundleIds);
      case 'clear_caches': {
        // What the phone's free space would show: every cache the list counted, once.
        const freed = cleared ? 0 : SAMPLE_APPS.reduce((s, a) => s + cacheOf(a), 0);
        cleared = true;
        return { free_before: 20 * GB, free_after: 20 * GB + freed, freed };
      }
      case 'archive_support':
        return {
          supported: true, reason: null,
          apps: Object.fromEntries(args.bundleIds.map((id) => [id, REFUSED.has(id) ? 'its installer cannot restore it' : null])),
        };
      case 'open_store':
        console.log('open_store', args.url);
        return null;
      case 'list_copies':
        return [...copies.values()];
      case 'put_back':
        if (!copies.has(args.bundleId)) throw `no copy of ${args.bundleId} is kept on this computer`;
        return null;
      default:  // app_icons sends nothing; uninstall_app and archive_app succeed
        return null;
    }
  }

  // When the sample apps were last used: some this week, some months ago, some never since installed.
  const DAY = 86400000;
  const USED_DAYS = [2, 0, null, 130, 9, 210, null, 45, 1, 400, null, 95];
  const INSTALLED_DAYS = [700, 300, 40, 500, 600, 800, 250, 90, 30, 900, 15, 1200];
  function usageOf(ids) {
    const now = Date.now();
    const since = now - 300 * DAY;
    return {
      now, since,
      apps: (ids || []).map((id, i) => {
        const used = USED_DAYS[i % USED_DAYS.length];
        return { bundle_id: id, last_used: used === null || used >= 300 ? null : now - used * DAY,
          installed: now - INSTALLED_DAYS[i % INSTALLED_DAYS.length] * DAY };
      }),
    };
  }

  // #pick: once a list has been drawn, the three largest sample apps are picked as a user would,
  // by their rows (a kept one refuses, as it does for a user).
  function pickSamples() {
    for (const a of SAMPLE_APPS.slice(0, 3)) document.querySelector(`#list li.row[data-id="${a.bundle_id}"]`)?.click();
  }

  // Copies made this session, and the page's event listeners (copy-progress).
  const copies = new Map();
  const listeners = new Map();
  const emit = (event, payload) => (listeners.get(event) || []).forEach((cb) => cb(payload));

  // A copy in four steps of progress, then done (or the phone's file service failing).
  function copyApp(args) {
    const app = [...SAMPLE_APPS, ...MANY_APPS].find((a) => a.bundle_id === args.bundleId);
    const total = app ? app.app_bytes : 1;
    return new Promise((ok, fail) => {
      let step = 0;
      const tick = () => {
        emit('copy-progress', { udid: args.udid, bundle_id: args.bundleId, done: Math.round((total * step) / 4), total });
        if (hash() === '#copy-fails' && step === 2) return fail("base.apk: the phone's file service refused: read failed: I/O error");
        if (step === 4) {
          copies.set(args.bundleId, { bundle_id: args.bundleId, name: app?.name ?? args.bundleId, udid: args.udid, phone: ANDROID.name,
            copied_at: Math.floor(Date.now() / 1000), bytes: total });
          return ok({ bytes: total, files: 1 });
        }
        step += 1;
        setTimeout(tick, 150);
      };
      tick();
    });
  }

  window.voxtrel = {
    invoke(cmd, args) {
      if (cmd === 'copy_app') return copyApp(args);
      return new Promise((ok, fail) => setTimeout(() => {
        try { ok(answer(cmd, args)); } catch (e) { fail(e); }
        // The page draws the list in the same task as the answer arrives.
        if (cmd === 'list_apps' && hash() === '#pick') setTimeout(pickSamples);
      }, cmd === 'uninstall_app' || cmd === 'archive_app' || cmd === 'clear_caches' ? 900 : 250));
    },
    listen(event, cb) {
      listeners.set(event, [...(listeners.get(event) || []), cb]);
      return () => {};
    },
    version: () => Promise.resolve('preview'),
    ownWindowControls: false,
    minimize() {},
    toggleMaximize() {},
    close() {},
  };

  // The page tells Windows by the browser's name for its system.
  if (hash() === '#empty-win') {
    const ua = navigator.userAgent.replace(/\([^)]*\)/, '(Windows NT 10.0; Win64; x64)');
    Object.defineProperty(navigator, 'userAgent', { get: () => ua });
  }

  // #history: sample entries in place of a stored history that is missing or empty; nothing is
  // written, so other states keep an empty one.
  if (hash() === '#history') {
    const day = 86400000;
    const samples = SAMPLE_APPS.slice(0, 4).map((a, i) => ({
      name: a.name, bundle_id: a.bundle_id, android: false, bytes: a.app_bytes + a.data_bytes, at: Date.now() - i * day,
      icon: null, url: i === 2 ? null : STORE_PAGE, looked: true,
    }));
    const getItem = Storage.prototype.getItem;
    Storage.prototype.getItem = function (key) {
      const value = getItem.call(this, key);
      if (this !== localStorage || key !== 'voxtrel.history') return value;
      let stored = null;
      try { stored = JSON.parse(value); } catch { /* unreadable: the samples stand in */ }
      return Array.isArray(stored) && stored.length ? value : JSON.stringify(samples);
    };
  }

  // The App Store's lookup answers every app with the same page, without leaving this computer.
  const fetchFromNetwork = window.fetch;
  window.fetch = function (input, init) {
    const url = String(input instanceof Request ? input.url : input);
    if (!url.startsWith(LOOKUP)) return fetchFromNetwork.call(this, input, init);
    const body = JSON.stringify({ resultCount: 1, results: [{ trackViewUrl: STORE_PAGE }] });
    return Promise.resolve(new Response(body, { headers: { 'Content-Type': 'application/json' } }));
  };

  // #history and #settings open on their view, once the page has wired its controls.
  if (hash() === '#history' || hash() === '#settings') {
    document.addEventListener('DOMContentLoaded', () => {
      document.querySelector(`button.nav[data-view="${hash().slice(1)}"]`)?.click();
    });
  }
})();
