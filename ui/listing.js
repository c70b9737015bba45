// The listed phone and its apps, in one record: { udid, device, apps, picks, usage }. A new list
// replaces the record as a whole, and a phone change drops it, so the rows, the picks and every
// deletion always belong to the phone whose list they came from.
let current = null;
// One copy of each icon for the whole list: many apps of one maker, or every app without an icon
// of its own, share one picture, and each event brings its own copy of the text. Emptied with the
// list, so icons of earlier lists are not kept.
let icons = new Map();

// An app on the page is the core's record plus the page's own fields: its icon (a data URL),
// busy while it is being deleted, and the error of a failed deletion.
function replace(device, apps) {
  icons = new Map();
  current = {
    udid: device.udid,
    device,
    apps: (Array.isArray(apps) ? apps : []).filter((a) => a && typeof a === 'object' && typeof a.bundle_id === 'string')
      .map((a) => ({ ...a, icon: null, busy: false, error: null })),
    picks: new Set(),
    usage: null,  // when each app was last used, once the phone told (usage.js)
  };
  return current;
}

// The app of that phone's list, or null when that phone is not the listed one (an answer or an
// event of another phone) or the app is not in its list.
function app(udid, bundleId) {
  if (!current || current.udid !== udid) return null;
  return current.apps.find((a) => a.bundle_id === bundleId) || null;
}

export const Listing = {
  now: () => current,
  replace,
  clear() {
    current = null;
    icons = new Map();
  },
  // The list's own copy of this icon's text (the first one that came), to hold instead of `data`.
  sharedIcon(data) {
    const held = icons.get(data);
    if (held !== undefined) return held;
    icons.set(data, data);
    return data;
  },
  app,
  // The apps of the record in the core's order, or none.
  apps: () => (current ? current.apps : []),
};
