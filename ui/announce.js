// What a screen reader says when something changes that a sighted user sees change: picks, the
// delete button arming, each deletion, phones coming and going, lists and errors. Two regions
// (index.html): polite ones wait for the reader to finish, errors interrupt it. Each region is
// written only when something happened, never by a repaint, so nothing is said twice.
import { $ } from './util.js';

function write(region, text) {
  const el = $(region);
  if (!el || !text) return;
  // The same words twice in a row are still news (a second app picked, the same size): a changed
  // text is what makes the reader speak, so the repeat differs by an invisible space.
  el.textContent = el.textContent === text ? `${text}\u00a0` : text;
}

export const Announce = {
  say: (text) => write('#say', text),
  alert: (text) => write('#say-now', text),
};
