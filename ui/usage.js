// When each Android app was last used, in words, and since when it has gone unused: from the
// core's "app_usage" record ({ now, since, apps: [{ bundle_id, last_used, installed }] }), with
// every time on the phone's own clock. Plain functions; the listing keeps the record.

const DAY = 86_400_000;
// Android's own line between used and unused (its hibernation of unused apps waits 90 days).
export const UNUSED_DAYS = 90;

const num = (v) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : null);

// The record as the page keeps it: a map by app, or null when it tells nothing.
export function readUsage(record) {
  if (!record || typeof record !== 'object' || !num(record.now) || !Array.isArray(record.apps)) return null;
  const apps = new Map();
  for (const a of record.apps)
    if (a && typeof a === 'object' && typeof a.bundle_id === 'string')
      apps.set(a.bundle_id, { lastUsed: num(a.last_used), installed: num(a.installed) });
  return { now: record.now, since: num(record.since), apps };
}

const days = (usage, t) => Math.max(0, Math.floor((usage.now - t) / DAY));

// "1 day", "12 days", "5 months", "2 years": how long, at the unit a person uses (months and
// years from 60 days on, so never "1 month").
function span(d) {
  if (d < 60) return d === 1 ? '1 day' : `${d} days`;
  const months = Math.round(d / 30.44);
  if (months < 24) return `${months} months`;
  return `${Math.round(d / 365.25)} years`;
}
const agoText = (d) => (d === 0 ? 'today' : d === 1 ? 'yesterday' : `${span(d)} ago`);

// Since when the app has not been opened: its last use; else its install, if that came after the
// records began; else the records' beginning (it was not opened since then, at least). Null when
// the phone's records say nothing about it.
export function idleSince(usage, id) {
  const u = usage?.apps.get(id);
  if (!u) return null;
  if (u.lastUsed) return u.lastUsed;
  if (!usage.since) return null;
  return u.installed && u.installed >= usage.since ? u.installed : usage.since;
}

// "Opened 3 days ago", "Not opened in 5 months", "Never opened since installed 8 months ago";
// "Installed 8 months ago" when the phone keeps no usable statistics; '' when nothing is known.
export function usageText(usage, id) {
  const u = usage?.apps.get(id);
  if (!u) return '';
  if (u.lastUsed) {
    const d = days(usage, u.lastUsed);
    return d < 60 ? `Opened ${agoText(d)}` : `Not opened in ${span(d)}`;
  }
  if (usage.since) {
    if (u.installed && u.installed >= usage.since) return `Never opened since installed ${agoText(days(usage, u.installed))}`;
    const d = days(usage, usage.since);
    return d === 0 ? '' : `Not opened in ${span(d)}`;
  }
  return u.installed ? `Installed ${agoText(days(usage, u.installed))}` : '';
}

// Whether the app has gone unused for at least `limit` days.
export function unusedFor(usage, id, limit = UNUSED_DAYS) {
  const t = idleSince(usage, id);
  return t !== null && usage.now - t >= limit * DAY;
}
