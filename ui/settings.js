// The Settings view: the list's order, the kept apps, the app-id switch and the version line.
import { $, plural } from './util.js';
import { Bridge } from './bridge.js';
import { Stored } from './storage.js';
import { Listing } from './listing.js';
import { AppsView } from './apps.js';

function paint() {
  const { prefs } = Stored;
  for (const el of document.querySelectorAll('[data-set]')) el.setAttribute('aria-checked', String(prefs[el.dataset.set] === true));
  for (const b of document.querySelectorAll('[data-order]')) b.setAttribute('aria-pressed', String(b.dataset.order === prefs.order));
  document.body.classList.toggle('no-ids', prefs.ids === false);
  $('#sort').textContent = { name: 'A to Z', used: 'Least used first' }[AppsView.order()] || 'Largest first';
  paintKept();
}

function paintKept() {
  const n = Stored.keep.size;
  $('#kept-count').textContent = n ? plural(n, 'app') : 'None';
  $('#kept-clear').hidden = n === 0;
}

function wire() {
  for (const el of document.querySelectorAll('[data-set]')) {
    el.addEventListener('click', () => {
      Stored.prefs[el.dataset.set] = !Stored.prefs[el.dataset.set];
      Stored.savePrefs();
      paint();
    });
  }
  for (const b of document.querySelectorAll('[data-order]')) {
    b.addEventListener('click', () => {
      Stored.prefs.order = b.dataset.order;
      Stored.savePrefs();
      paint();
      if (Listing.apps().length) AppsView.rebuild();
    });
  }
  $('#kept-clear').addEventListener('click', () => {
    Stored.keep.clear();
    Stored.saveKeep();
    paintKept();
    AppsView.repaintRows();
  });
}

function showVersion() {
  Bridge.version().then((v) => { $('#version').textContent = String(v); }, () => {});
}

export const SettingsView = { paint, paintKept, wire, showVersion };
