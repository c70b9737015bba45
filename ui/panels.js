// The panels the Apps view shows in place of its rows: loading, a state with its reason, the
// setup steps while no phone is found, and the steps for a phone that waits for the user.
import { esc, isAndroidId } from './util.js';
import { Bridge } from './bridge.js';

const SKELETON = '<li class="skeleton" aria-hidden="true"><i></i><i></i><i></i><i></i></li>'.repeat(6);

function state(title, text, action) {
  return `<li class="state"><h2>${esc(title)}</h2><p>${esc(text)}</p>` +
    (action ? `<button type="button" class="btn solid" data-act="refresh">${esc(action)}</button>` : '') + '</li>';
}

const steps = (list) => `<ol>${list.map((s) => `<li><span>${s}</span></li>`).join('')}</ol>`;
const MS_STORE_PAGE = 'https://apps.microsoft.com/detail/9np83lwlpz9k';

function setup() {
  const ios = [
    'Connect the iPhone with a <b>USB cable</b>.',
    '<b>Unlock</b> the iPhone.',
    'Tap <b>Trust This Computer</b> and enter your passcode.',
    'Still nothing? Try <b>another cable or port</b>.',
  ];
  if (Bridge.onWindows) {
    ios.unshift(`Install <a class="ext-link" data-store href="${MS_STORE_PAGE}">Apple Devices</a> from the Microsoft Store (or iTunes), so Windows can talk to the iPhone.`);
  } else if (Bridge.onLinux) {
    ios.unshift('Make sure the <b>usbmuxd</b> service is running, so Linux can talk to the iPhone.');
  }
  const android = [
    'Open <b>Settings › About phone</b> and tap <b>Build number</b> 7 times to unlock Developer options.',
    'In <b>Settings › Developer options</b>, turn on <b>USB debugging</b>.',
    'Connect with a <b>data cable</b> (some only charge), tap <b>Allow</b> on “Allow USB debugging?” and tick Always allow.',
    'Menu names vary by brand: search Settings for “Build number” or “USB debugging”.',
  ];
  let note = '';
  if (Bridge.onWindows) {
    note = '<p class="setup-note">Phone not showing up? Install your phone maker’s USB driver (Google USB Driver for Pixel).</p>';
  } else if (Bridge.onLinux) {
    note = '<p class="setup-note">Phone not showing up? Direct USB access to an Android phone needs a udev rule that lets you open it; with an ADB server running, it works without one.</p>';
  }
  return '<li class="state setup"><h2>Plug in your phone</h2>' +
    '<p>Follow the steps for your phone. Voxtrel finds it by itself as soon as it is ready.</p>' +
    '<div class="setup-cols">' +
    `<section class="setup-col" aria-labelledby="setup-ios"><h3 id="setup-ios">iPhone</h3>${steps(ios)}</section>` +
    `<section class="setup-col" aria-labelledby="setup-android"><h3 id="setup-android">Android</h3>${steps(android)}${note}</section>` +
    '</div><button type="button" class="btn solid" data-act="refresh">Look again</button></li>';
}

// What to do for each note the core gives an iPhone. usbmuxd asks the phone for trust only when
// it is plugged in, so a phone that was locked then, or forgot this computer, is plugged in again.
const REPLUG = ['<b>Unplug</b> the iPhone.', '<b>Unlock</b> it, then plug it in again.',
  'Tap <b>Trust This Computer</b> and enter your passcode.'];
const TAP_TRUST = ['<b>Unlock</b> the iPhone.', 'Tap <b>Trust This Computer</b> and enter your passcode.'];
const IPHONE_STEPS = new Map([
  ['Unplug the iPhone, unlock it, plug it in again', REPLUG],
  ['This iPhone no longer trusts this computer. Unplug it, unlock it, plug it in again and tap Trust', REPLUG],
  ['Unlock the iPhone to read its apps', ['<b>Unlock</b> the iPhone with its passcode.']],
]);

function waiting(dev) {
  const android = dev.platform === 'android' || isAndroidId(dev.udid);
  const title = dev.name || (android ? 'Android' : 'iPhone');
  const list = android
    ? ['<b>Unlock</b> the phone.', 'Tap <b>Allow</b> on “Allow USB debugging?” and tick Always allow.']
    : (IPHONE_STEPS.get(dev.note) || TAP_TRUST);
  return `<li class="state setup"><h2>Almost there</h2><p>${esc(dev.note)}</p>` +
    `<div class="setup-cols one"><section class="setup-col" aria-labelledby="setup-wait"><h3 id="setup-wait">${esc(title)}</h3>${steps(list)}</section></div>` +
    '<button type="button" class="btn solid" data-act="refresh">Look again</button></li>';
}

export const Panels = { SKELETON, state, setup, waiting };
