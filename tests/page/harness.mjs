// Page tests: the files of ui/ served over a local HTTP server with the program's own content
// security policy, in Debian's headless chromium driven by playwright-core (never a downloaded
// browser).
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, resolve } from 'node:path';
import { chromium } from 'playwright-core';

export const UI = resolve(import.meta.dirname, '../../ui');

// The same policy the program sends with its page.
export const POLICY =
  "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src https://itunes.apple.com";

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.css': 'text/css; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.jpg': 'image/jpeg', '.png': 'image/png', '.woff2': 'font/woff2', '.svg': 'image/svg+xml',
};

// Serves ui/ on a free port of 127.0.0.1; gives its base address and a stop function.
export async function serveUi() {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
    if (path === '/favicon.ico') { res.writeHead(204).end(); return; }  // a browser asks by itself
    const file = join(UI, path === '/' ? 'index.html' : path);
    if (!file.startsWith(UI)) { res.writeHead(404).end('Not found'); return; }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] || 'application/octet-stream', 'Content-Security-Policy': POLICY });
      res.end(body);
    } catch {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end('Not found');
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return { base: `http://127.0.0.1:${server.address().port}`, stop: () => new Promise((ok) => server.close(ok)) };
}

// Flags that keep chromium quiet on a machine with a closed network.
const FLAGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage'];

export function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: FLAGS });
}

// Opens the page in a fresh context (fresh storage). Options:
//   hash:    the demo hash, such as '#many'
//   storage: values put into localStorage before the page's scripts run ({key: value text})
//   init:    script text (or function) run before the page's scripts, such as a scripted bridge
//   viewport, reducedMotion, locale
// Page errors and console errors are collected in `page.problems`.
export async function openPage(browser, base, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport || { width: 1100, height: 760 },
    reducedMotion: options.reducedMotion || 'no-preference',
    locale: options.locale || 'en-US',
  });
  if (options.storage) {
    await context.addInitScript((values) => {
      if (sessionStorage.getItem('__seeded')) return;
      for (const [key, value] of Object.entries(values)) localStorage.setItem(key, value);
      sessionStorage.setItem('__seeded', '1');
    }, options.storage);
  }
  if (options.init) await context.addInitScript(options.init);
  const page = await context.newPage();
  page.problems = [];
  page.on('pageerror', (e) => page.problems.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') page.problems.push(m.text()); });
  await page.goto(`${base}/index.html${options.hash || ''}`);
  return page;
}
