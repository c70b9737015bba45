// The way to the program: the bridge object its window puts in place as `window.voxtrel` before
// the page's scripts run. Also what the page knows of the system it runs on.
import { errText } from './util.js';

const native = window.voxtrel || null;
const UA = navigator.userAgent || '';

const onWindows = /windows/i.test(UA);
// Without a system title bar (Windows, and Linux under GTK) the page draws its own controls.
const ownControls = onWindows || native?.ownWindowControls === true;
const onLinux = !onWindows &&
  ((UA.includes('Linux') && !UA.includes('Android')) || native?.ownWindowControls === true);
// The display's OpenGL renderer as the window's shell names it ('' for none), or null where no
// shell says.
const renderer = typeof native?.renderer === 'string' ? native.renderer : null;

// A core command; rejects with the core's one-line text.
function call(cmd, args = {}) {
  if (!native) return Promise.reject('Not connected to Voxtrel');
  try {
    return Promise.resolve(native.invoke(cmd, args));
  } catch (e) {
    return Promise.reject(errText(e));
  }
}

function listen(event, cb) {
  if (!native) return;
  try {
    native.listen(event, cb);
  } catch (e) {
    console.warn(`No ${event} events:`, e);
  }
}

function version() {
  return Promise.resolve().then(() => native.version());
}

// minimize, toggleMaximize or close.
function windowOp(name) {
  Promise.resolve().then(() => native[name]()).catch((e) => console.warn(`Window ${name} failed:`, e));
}

export const Bridge = { onWindows, onLinux, ownControls, renderer, call, listen, version, windowOp };
