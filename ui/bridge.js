// The way to the program: the bridge object its window puts in place, or, without it, the
// sample answers of demo mode. Also what the page knows of the system it runs on.
const Bridge = (() => {
  'use strict';

  const native = window.voxtrel || null;
  const demo = !native;
  const UA = navigator.userAgent || '';

  const onWindows = demo ? location.hash === '#empty-win' : /windows/i.test(UA);
  // Without a system title bar (Windows, and Linux under GTK) the page draws its own controls.
  const ownControls = onWindows || (!demo && native.ownWindowControls === true);
  const onLinux = !onWindows &&
    ((UA.includes('Linux') && !UA.includes('Android')) || (!demo && native.ownWindowControls === true));

  // A core command; rejects with the core's one-line text.
  function call(cmd, args = {}) {
    if (!demo) {
      try {
        return Promise.resolve(native.invoke(cmd, args));
      } catch (e) {
        return Promise.reject(errText(e));
      }
    }
    return new Promise((ok, fail) => setTimeout(() => {
      try { ok(Demo.answer(cmd, args)); } catch (e) { fail(e); }
    }, cmd === 'uninstall_app' ? 900 : 250));
  }

  // Demo mode has no events.
  function listen(event, cb) {
    if (demo) return;
    try {
      native.listen(event, cb);
    } catch (e) {
      console.warn(`No ${event} events:`, e);
    }
  }

  function version() {
    if (demo) return Promise.resolve('preview');
    return Promise.resolve().then(() => native.version());
  }

  // minimize, toggleMaximize or close; nothing in demo mode.
  function windowOp(name) {
    if (demo) return;
    Promise.resolve().then(() => native[name]()).catch((e) => console.warn(`Window ${name} failed:`, e));
  }

  return { demo, onWindows, onLinux, ownControls, call, listen, version, windowOp };
})();
