// When each Android app was last used: the words for each age, the rows' line, the order "Least
// used first" and the step that picks the apps unused for three months. An iPhone says nothing
// of it, and its list is unchanged.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, bridgeScript, eventually, callsOf, settle, textsOf } from './harness.mjs';
import { readUsage, usageText, idleSince, unusedFor } from '../../ui/usage.js';

const DAY = 86_400_000;
const NOW = Date.UTC(2026, 11, 18, 12);
const record = (since, apps) => ({ now: NOW, since: since === null ? null : NOW - since * DAY,
  apps: apps.map(([id, used, installed]) => ({ bundle_id: id, last_used: used === null ? null : NOW - used * DAY,
    installed: installed === null ? null : NOW - installed * DAY })) });

test('the words for each age, and since when an app has gone unused', () => {
  // [statistics' beginning, last use, install, words, days unused, unused for 90 days]
  const cases = [
    [300, 0, 10, 'Opened today', 0, false],
    [300, 1.2, 10, 'Opened yesterday', 1, false],
    [300, 59, 100, 'Opened 59 days ago', 59, false],
    [300, 60, 100, 'Not opened in 2 months', 60, false],
    [300, 150, 200, 'Not opened in 5 months', 150, true],
    [300, null, 40, 'Never opened since installed 40 days ago', 40, false],
    [300, null, 250, 'Never opened since installed 8 months ago', 250, true],
    // Installed before the statistics begin: unused since they begin, at least.
    [300, null, 900, 'Not opened in 10 months', 300, true],
    [300, null, null, 'Not opened in 10 months', 300, true],
    [1000, 800, 900, 'Not opened in 2 years', 800, true],
    // Statistics the phone could not give (Android 8 and older): the install alone, no judgement.
    [null, null, 250, 'Installed 8 months ago', null, false],
    [null, null, null, '', null, false],
    // Statistics that begin now say nothing yet.
    [0, null, 900, '', 0, false],
  ];
  for (const [since, used, installed, words, idle, unused] of cases) {
    const usage = readUsage(record(since, [['com.x', used, installed]]));
    const label = JSON.stringify([since, used, installed]);
    assert.equal(usageText(usage, 'com.x'), words, label);
    const t = idleSince(usage, 'com.x');
    assert.equal(t === null ? null : Math.floor((NOW - t) / DAY), idle, label);
    assert.equal(unusedFor(usage, 'com.x'), unused, label);
  }
  // An app the record does not name, and records that tell nothing.
  assert.equal(usageText(readUsage(record(300, [])), 'com.y'), '');
  for (const bad of [null, {}, { now: 'x', apps: [] }, { now: NOW }, { now: NOW, apps: [null, 3, { bundle_id: 7 }] }])
    assert.ok(readUsage(bad) === null || readUsage(bad).apps.size === 0, JSON.stringify(bad));
});

const suite = pageSuite();
const PIXEL = { udid: 'adb:s:R58M', name: 'Ben’s Pixel', os: 'Android 14', platform: 'android' };
const IPHONE = { udid: '00008110-000A', name: 'Ana’s iPhone', os: 'iOS 18.1', platform: 'ios' };
const app = (name, id, bytes) => ({ bundle_id: id, name, version: '1.0', app_bytes: bytes, data_bytes: 0 });
const APPS = [app('Alpha', 'com.t.alpha', 3e9), app('Bravo', 'com.t.bravo', 2e9), app('Charlie', 'com.t.charlie', 1e9),
  app('Delta', 'com.t.delta', 5e8), app('Echo', 'com.t.echo', 2e8), app('Foxtrot', 'com.t.foxtrot', 3e8)];
const USAGE = record(300, [['com.t.alpha', 3, 90], ['com.t.bravo', 150, 400], ['com.t.charlie', null, 40],
  ['com.t.delta', null, 500], ['com.t.foxtrot', 95, 100]]);

async function open(device) {
  const page = await suite.open({
    init: bridgeScript({ auto: { list_devices: { value: [device] }, list_apps: { value: APPS } } }),
    storage: { 'voxtrel.keep': JSON.stringify(['com.t.delta']) },
  });
  await eventually(async () => (await page.locator('#list li.row').count()) === APPS.length);
  return page;
}
const ids = (page) => page.$$eval('#list li.row', (rows) => rows.map((r) => r.dataset.id.slice(6)));

test('an Android phone: each row says when its app was opened; the list never waits for it', async () => {
  const page = await open(PIXEL);
  // The rows are there before the phone answered.
  assert.equal(await page.locator('#list .used').count(), 0);
  assert.equal(await page.locator('#unused').isHidden(), true);
  const [asked] = await callsOf(page, 'app_usage');
  assert.deepEqual(asked.args, { udid: PIXEL.udid, bundleIds: APPS.map((a) => a.bundle_id) });
  await settle(page, 'app_usage', { value: USAGE });
  await eventually(async () => (await page.locator('#list .used').count()) === 5);
  const words = await page.$$eval('#list li.row', (rows) => rows.map((r) => [r.dataset.id.slice(6), r.querySelector('.used')?.textContent ?? '']));
  assert.deepEqual(words, [['alpha', 'Opened 3 days ago'], ['bravo', 'Not opened in 5 months'],
    ['charlie', 'Never opened since installed 40 days ago'], ['delta', 'Not opened in 10 months'], ['foxtrot', 'Not opened in 3 months'],
    ['echo', '']]);
  // A screen reader hears it with the app's id.
  const described = await page.$eval('#list li.row[data-id="com.t.bravo"] .pick', (p) =>
    p.getAttribute('aria-describedby').split(' ').map((id) => document.getElementById(id).textContent).join(' / '));
  assert.equal(described, 'com.t.bravo / Not opened in 5 months');

  // Largest first, A to Z, Least used first (longest unused first, apps nothing is known of last).
  await page.click('#sort');
  await page.click('#sort');
  assert.equal(await page.textContent('#sort'), 'Least used first');
  assert.deepEqual(await ids(page), ['delta', 'bravo', 'foxtrot', 'charlie', 'alpha', 'echo']);
  await page.click('#sort');
  assert.equal(await page.textContent('#sort'), 'Largest first');

  // One step picks the apps unused for three months; a kept one is not among them.
  assert.equal(await page.textContent('#unused'), 'Not used in 3 months: 2 apps, 2.3 GB');
  await page.click('#unused');
  assert.deepEqual(await page.$$eval('#list li.row.on', (rows) => rows.map((r) => r.dataset.id)), ['com.t.bravo', 'com.t.foxtrot']);
  assert.equal((await textsOf(page, '#count'))[0], '2 apps2.3 GB');
  assert.equal(await page.getAttribute('#unused', 'aria-disabled'), 'true');
  assert.match(await page.textContent('#say'), /^Picked 2 apps not used in 3 months\. 2 apps, 2\.3 GB to free/);
  assert.deepEqual(page.problems, []);
});

test('an iPhone: nothing is asked, no line, no step, and no "Least used first"', async () => {
  const page = await open(IPHONE);
  await page.click('#sort');
  assert.equal(await page.textContent('#sort'), 'A to Z');
  await page.click('#sort');
  assert.equal(await page.textContent('#sort'), 'Largest first');
  assert.deepEqual(await callsOf(page, 'app_usage'), []);
  assert.equal(await page.locator('#list .used').count(), 0);
  assert.equal(await page.locator('#unused').isHidden(), true);
});
