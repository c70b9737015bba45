// The page around the views: the phones the core listed and the chosen one (the phone chip and
// its menu), switching views, Escape, links to outside pages, the idle "rest" state and the
// page's own window controls.
import { $, esc } from './util.js';
import { Bridge } from './bridge.js';
import { AppsView } from './apps.js';
import { Deleting } from './deleting.js';
import { HistoryView } from './history.js';
import { Announce } from './announce.js';

let devices = [];
let chosen = null;
let currentView = 'apps';

const device = () => devices.find((d) => d.udid === chosen) || null;

// Takes a list_devices answer. A phone once chosen stays chosen while it is listed; otherwise
// the first phone is. Paints the chip.
function setDevices(listed) {
  const before = devices;
  devices = Array.isArray(listed) ? listed.filter((d) => d && typeof d.udid === 'string') : [];
  sayComings(before, devices);
  if (!devices.some((d) => d.udid === chosen)) chosen = devices.length ? devices[0].udid : null;
  paintPhone();
  return device();
}

// Phones that came or went since the last list, said once each.
function sayComings(before, now) {
  const ids = (list) => new Set(list.map((d) => d.udid));
  const was = ids(before);
  const is = ids(now);
  const came = now.filter((d) => !was.has(d.udid)).map((d) => `${d.name || 'A phone'} connected`);
  const went = before.filter((d) => !is.has(d.udid)).map((d) => `${d.name || 'A phone'} disconnected`);
  if (came.length || went.length) Announce.say([...went, ...came].join('. '));
}

function paintPhone() {
  const dev = device();
  $('#dot').classList.toggle('live', !!dev);
  $('#phone-name').textContent = dev ? (dev.name || 'Phone') : 'No phone';
  $('#phone-sub').textContent = dev ? String(dev.os ?? '') : 'Connect with a cable';
  const several = devices.length >= 2;
  $('#caret').hidden = !several;
  $('#phone').disabled = !several;
  if (!several) menu(false);
  $('#phone-menu').innerHTML = devices.map((d) => {
    const on = d.udid === chosen;
    return `<button type="button" role="menuitemradio" aria-checked="${on}" data-udid="${esc(d.udid)}">` +
      `<span class="dot${on ? ' live' : ''}"></span>${esc(d.name || 'Phone')}<span class="sub">${esc(d.os)}</span></button>`;
  }).join('');
}

const menuItems = () => [...document.querySelectorAll('#phone-menu [data-udid]')];
const chosenIndex = () => Math.max(0, devices.findIndex((d) => d.udid === chosen));

function menu(open) {
  $('#phone-menu').hidden = !open;
  $('#phone').setAttribute('aria-expanded', String(open));
}

function show(view) {
  currentView = view;
  for (const b of document.querySelectorAll('button.nav')) b.classList.toggle('on', b.dataset.view === view);
  for (const s of document.querySelectorAll('section.view')) s.hidden = s.id !== `view-${view}`;
  AppsView.paintDock();
  if (view === 'history') HistoryView.render();
  $('#main').scrollTop = 0;
}

function wire() {
  for (const b of document.querySelectorAll('button.nav')) b.addEventListener('click', () => show(b.dataset.view));

  $('#phone').addEventListener('click', (e) => {
    e.stopPropagation();
    const open = $('#phone-menu').hidden;
    menu(open);
    // Opened from the keyboard (a click without a pointer): the chosen phone takes the focus.
    if (open && e.detail === 0) menuItems()[chosenIndex()]?.focus();
  });
  $('#phone').addEventListener('keydown', (e) => {
    if ((e.key !== 'ArrowDown' && e.key !== 'ArrowUp') || $('#phone').disabled) return;
    e.preventDefault();
    menu(true);
    menuItems()[chosenIndex()]?.focus();
  });
  $('#phone-menu').addEventListener('keydown', (e) => {
    const items = menuItems();
    const at = items.indexOf(document.activeElement);
    const to = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: items.length - 1 }[e.key];
    if (to !== undefined && items.length) {
      e.preventDefault();
      items[(to + items.length) % items.length].focus();
    } else if (e.key === 'Tab') {
      menu(false);
    }
  });
  $('#phone-menu').addEventListener('click', (e) => {
    const item = e.target.closest('[data-udid]');
    if (!item) return;
    e.stopPropagation();
    menu(false);
    $('#phone').focus();
    // No phone change while a deletion runs: its list and its phone stay on screen.
    if (item.dataset.udid !== chosen && !Deleting.busy) {
      chosen = item.dataset.udid;
      AppsView.load();
    }
  });
  document.addEventListener('click', (e) => {
    const link = e.target.closest('a[data-store]');
    if (link) {
      e.preventDefault();
      Bridge.call('open_store', { url: link.getAttribute('href') })
        .catch((err) => console.warn('Could not open the link:', err));
    }
    if (!$('#phone-menu').hidden) menu(false);
  });
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    if (!$('#phone-menu').hidden) {
      menu(false);
      $('#phone').focus();
    }
    if (Deleting.armed) {
      Deleting.disarm();
      AppsView.updateSelection();
      Announce.say('Delete cancelled');
    }
  });
}

function startRest() {
  const root = document.documentElement;
  let restTimer = null;
  const wake = () => {
    root.classList.remove('rest');
    clearTimeout(restTimer);
    restTimer = setTimeout(() => root.classList.add('rest'), 60000);
  };
  for (const type of ['pointermove', 'pointerdown', 'keydown', 'wheel']) {
    window.addEventListener(type, wake, { passive: true });
  }
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) {
      clearTimeout(restTimer);
      root.classList.add('rest');
    } else {
      wake();
    }
  });
  wake();
}

function startWindowControls() {
  if (!Bridge.ownControls) return;
  document.body.classList.add('win');
  $('#win-controls').hidden = false;
  const names = { min: 'minimize', max: 'toggleMaximize', close: 'close' };
  for (const b of document.querySelectorAll('[data-win]')) b.addEventListener('click', () => Bridge.windowOp(names[b.dataset.win]));
  $('.bar').addEventListener('dblclick', (e) => {
    if (e.target.hasAttribute('data-drag-region')) Bridge.windowOp('toggleMaximize');
  });
}

export const Shell = {
  wire, show, startRest, startWindowControls, setDevices,
  view: () => currentView,
  chosen: () => chosen,
  device,
};
