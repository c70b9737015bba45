// The storage stack: a three-tier storage cylinder whose tiers light up with the share of the
// used space that the user has picked. It knows nothing of apps or phones; the page gives it a
// share and tells it when to settle, breathe and lift.
export function StorageStack(host) {
  const NS = 'http://www.w3.org/2000/svg';
  const X0 = 25, X1 = 175, RX = 75, RY = 18;
  const H = 30, STEP = 38, TOP = 22, TIERS = 3;
  const SLOTS = [138, 152], SLOT_W = 10, SLOT_H = 4;
  const FULL = 0.999;

  const el = (name, attrs) => {
    const node = document.createElementNS(NS, name);
    for (const [key, value] of Object.entries(attrs)) node.setAttribute(key, String(value));
    return node;
  };

  const svg = el('svg', { class: 'stack-art', viewBox: '0 0 200 150', 'aria-hidden': 'true', focusable: 'false' });

  // Index 0 is the top tier. Groups are appended bottom first so each tier paints over the one
  // below it.
  const tiers = [];
  for (let i = TIERS - 1; i >= 0; i--) {
    const yt = TOP + STEP * i;
    const yb = yt + H;
    const g = el('g', { class: 'tier' });
    g.style.setProperty('--i', String(TIERS - 1 - i));
    g.append(
      el('path', { class: 'body', d: `M${X0} ${yt}V${yb}A${RX} ${RY} 0 0 0 ${X1} ${yb}V${yt}Z` }),
      el('ellipse', { class: 'top', cx: 100, cy: yt, rx: RX, ry: RY }),
      el('path', { class: 'track', d: `M${X0} ${yb}A${RX} ${RY} 0 0 0 ${X1} ${yb}` }),
    );
    const lit = el('path', {
      class: 'lit', d: `M${X0} ${yb}A${RX} ${RY} 0 0 0 ${X1} ${yb}`, pathLength: 100, 'stroke-dasharray': '0 100',
    });
    g.append(lit);
    // Each slot sits half a tier below the front edge of the upper ellipse at the slot's centre.
    const slots = SLOTS.map((x) => {
      const u = (x + SLOT_W / 2 - 100) / RX;
      const y = yt + RY * Math.sqrt(Math.max(0, 1 - u * u)) + H / 2 - SLOT_H / 2;
      const slot = el('rect', { class: 'slot', x, y: y.toFixed(2), width: SLOT_W, height: SLOT_H, rx: 2 });
      g.append(slot);
      return slot;
    });
    svg.append(g);
    tiers[i] = { g, lit, slots, p: 0 };
  }
  host.insertBefore(svg, host.firstChild);

  function set(f) {
    const share = Number.isFinite(f) ? f : 0;
    tiers.forEach((t, i) => {
      const p = Math.min(1, Math.max(0, 3 * share - i));
      t.p = p;
      t.lit.setAttribute('stroke-dasharray', `${(100 * p).toFixed(2)} 100`);
      t.g.classList.toggle('touched', p > 0);
      t.g.classList.toggle('full', p > FULL);
      t.slots[0].classList.toggle('on', p > 0);
      t.slots[1].classList.toggle('on', p > FULL);
    });
  }

  // Removing and re-adding the class only restarts the animation if the style is recomputed
  // in between, hence the layout read.
  function settle() {
    for (const t of tiers) {
      t.g.classList.remove('settle');
      void t.g.getBoundingClientRect();
      t.g.classList.add('settle');
    }
  }

  function lifted(on) {
    for (const t of tiers) {
      t.g.classList.toggle('lift', !!on && t.p > FULL);
      t.g.classList.toggle('fade', !!on && t.p > 0 && t.p <= FULL);
    }
  }

  // The lifted tiers come back unlit without a transition, then drop into place.
  function lift() {
    lifted(true);
    const reduced = window.matchMedia('(prefers-reduced-motion: reduce)').matches;
    return new Promise((resolve) => {
      setTimeout(() => {
        for (const t of tiers) t.g.classList.add('instant');
        lifted(false);
        set(0);
        void svg.getBoundingClientRect();
        for (const t of tiers) t.g.classList.remove('instant');
        settle();
        resolve();
      }, reduced ? 300 : 600);
    });
  }

  function busy(on) {
    host.classList.toggle('busy', !!on);
  }

  return { set, settle, lifted, lift, busy };
}
