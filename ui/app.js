'use strict';
// A first page over the bridge: lists the phones the core finds, or says why it cannot.
const bridge = window.voxtrel;
const $ = (selector) => document.querySelector(selector);
const esc = (s) => String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);

async function load() {
  const status = $('#status');
  const list = $('#devices');
  if (!bridge) {
    status.textContent = 'Open this page in Voxtrel to see your phones.';
    return;
  }
  status.classList.remove('error');
  status.textContent = 'Looking for phones…';
  try {
    const devices = await bridge.invoke('list_devices', {});
    list.innerHTML = devices.map((d) =>
      `<li>${esc(d.name || 'Phone')} · ${esc(d.os)}${d.note ? ` <span class="note">${esc(d.note)}</span>` : ''}</li>`).join('');
    status.textContent = devices.length ? `${devices.length} phone${devices.length === 1 ? '' : 's'}` : 'No phone connected';
  } catch (error) {
    list.innerHTML = '';
    status.classList.add('error');
    status.textContent = String(error);
  }
}

if (bridge) {
  bridge.version().then((v) => { $('#version').textContent = v; }, () => {});
  if (bridge.ownWindowControls) {
    $('#win-controls').hidden = false;
    const ops = { min: bridge.minimize, max: bridge.toggleMaximize, close: bridge.close };
    for (const button of document.querySelectorAll('[data-win]')) {
      button.addEventListener('click', () => ops[button.dataset.win]().catch((e) => console.error(e)));
    }
    $('.bar').addEventListener('dblclick', (e) => {
      if (e.target.hasAttribute('data-drag-region')) bridge.toggleMaximize().catch((err) => console.error(err));
    });
  }
}
$('#refresh').addEventListener('click', load);
load();
