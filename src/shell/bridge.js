// The bridge between the page and the core, injected before the page's scripts run. The shell
// replaces __VERSION__, __RENDERER__ and __OWN_CONTROLS__ before injecting it.
(() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.voxtrelInvoke) return;

  const text = (e) => (e && typeof e === 'object' && 'message' in e ? String(e.message) : String(e));
  const windowOp = (op) => handlers.voxtrelWindow.postMessage({ op }).then(() => undefined, (e) => { throw text(e); });
  const listeners = new Map();

  const bridge = Object.freeze({
    // Runs a core command; resolves with its JSON result, rejects with its error text.
    invoke(cmd, args) {
      const message = { cmd: String(cmd), args: args === undefined ? {} : args };
      return handlers.voxtrelInvoke.postMessage(message).catch((e) => { throw text(e); });
    },
    // Calls `cb(payload)` for each event named `event`; returns a function that stops it.
    listen(event, cb) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = (payload) => cb(payload);
      listeners.get(name).add(entry);
      return () => listeners.get(name).delete(entry);
    },
    version: () => Promise.resolve('__VERSION__'),
    // The display's OpenGL renderer ("" for none): WebKit shows pages a made-up name, and the
    // glass layer must know whether a graphics processor or the main processor draws it.
    renderer: __RENDERER__,
    // The page draws its own window controls where the system shows no title bar.
    ownWindowControls: __OWN_CONTROLS__,
    minimize: () => windowOp('minimize'),
    toggleMaximize: () => windowOp('toggleMaximize'),
    close: () => windowOp('close'),
    startDrag: () => windowOp('startDrag'),
  });

  const fixed = { value: bridge, writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, 'voxtrel', fixed);
  // The shell delivers events here, on the page's own thread.
  Object.defineProperty(window, '__voxtrelEmit', {
    ...fixed,
    value: (name, payload) => {
      for (const cb of listeners.get(name) || []) {
        try { cb(payload); } catch (e) { console.error(e); }
      }
    },
  });

  // Drag regions: a press on an element that itself carries data-drag-region, followed by a
  // move of a few pixels with the button held, moves the window. Starting on the move rather
  // than the press keeps clicks and double-clicks working.
  const DRAG_SLOP = 4;
  let press = null;
  window.addEventListener('mousedown', (e) => {
    press = e.button === 0 && e.target instanceof Element && e.target.hasAttribute('data-drag-region')
      ? { x: e.screenX, y: e.screenY } : null;
  }, true);
  window.addEventListener('mousemove', (e) => {
    if (!press) return;
    if (!(e.buttons & 1)) { press = null; return; }
    if (Math.abs(e.screenX - press.x) + Math.abs(e.screenY - press.y) < DRAG_SLOP) return;
    press = null;
    bridge.startDrag().catch((err) => console.error(err));
  }, true);
  window.addEventListener('mouseup', () => { press = null; }, true);
})();
