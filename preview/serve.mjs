#!/usr/bin/env node
// Serves the page's files (ui/) over HTTP on 127.0.0.1, with the content security policy the
// program sends: browsers load the page's modules only from a served origin, never from file://.
//
//   node preview/serve.mjs [PORT]    the page on sample data (sample-bridge.js put first in
//                                    index.html); prints its address (default port 8000)
//
// The page tests serve the page with servePage() too, without the sample bridge.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const UI = resolve(import.meta.dirname, '../ui');
export const SAMPLE_BRIDGE = resolve(import.meta.dirname, 'sample-bridge.js');
// Where a sample page finds the sample bridge: outside every path of ui/.
const SAMPLE_PATH = '/.preview/sample-bridge.js';

// The same policy the program sends with its page (src/shell/scheme.cpp).
export const POLICY =
  "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src https://itunes.apple.com; base-uri 'none'; form-action 'none'; object-src 'none'";

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.css': 'text/css; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.jpg': 'image/jpeg', '.png': 'image/png', '.woff2': 'font/woff2', '.svg': 'image/svg+xml',
};

// The sample bridge goes before everything else in the page, so that it is in place when the
// page's modules run.
const withSampleBridge = (html) => html.toString().replace('<head>', `<head>\n  <script src="${SAMPLE_PATH}"></script>`);

// Serves ui/ on `port` of 127.0.0.1 (0: a free one); gives its base address and a stop function.
// `sample`: index.html loads the sample bridge first.
export async function servePage({ port = 0, sample = false } = {}) {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
    if (path === '/favicon.ico') { res.writeHead(204).end(); return; }  // a browser asks by itself
    const page = path === '/' || path === '/index.html';
    const file = sample && path === SAMPLE_PATH ? SAMPLE_BRIDGE : join(UI, page ? 'index.html' : path);
    if (file !== SAMPLE_BRIDGE && !file.startsWith(UI)) { res.writeHead(404).end('Not found'); return; }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] || 'application/octet-stream', 'Content-Security-Policy': POLICY });
      res.end(sample && page ? withSampleBridge(body) : body);
    } catch {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end('Not found');
    }
  });
  await new Promise((ok, fail) => {
    server.once('error', fail);
    server.listen(port, '127.0.0.1', ok);
  });
  return { base: `http://127.0.0.1:${server.address().port}`, stop: () => new Promise((ok) => server.close(ok)) };
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const port = Number(process.argv[2] ?? 8000);
  const { base } = await servePage({ port, sample: true });
  console.log(`The page on sample data: ${base}/  (other states: ${base}/#empty, #many, #pick, #history, #settings…; see preview/sample-bridge.js)`);
  console.log('Ctrl-C stops it.');
}
