// Sample data for the page opened in a plain browser, without the program (demo mode): the
// answers the program would give, one state per address hash, and sample history entries.
const Demo = (() => {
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

  function answer(cmd, args) {
    const hash = location.hash;
    switch (cmd) {
      case 'list_devices':
        if (hash === '#empty' || hash === '#empty-win') return [];
        if (hash === '#waiting') return [{ ...ANDROID, note: 'Unlock the phone and tap Allow on “Allow USB debugging?”' }];
        if (hash === '#waiting-ios') return [{ ...IPHONE, note: 'Unlock the iPhone and tap Trust' }];
        if (hash === '#multi') return [{ ...IPHONE }, { ...ANDROID }];
        return [{ ...IPHONE }];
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

  function history() {
    const day = 86400000;
    return SAMPLE_APPS.slice(0, 4).map((a, i) => ({
      name: a.name, bundle_id: a.bundle_id, android: false, bytes: total(a), at: Date.now() - i * day,
      icon: null, url: i === 2 ? null : STORE_PAGE, looked: true,
    }));
  }

  return { answer, history, STORE_PAGE };
})();
