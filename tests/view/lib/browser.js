// Debian's chromium, headless, driven through playwright-core (which never downloads a browser),
// with a fresh profile per launch. Every page opened here records its console messages, page
// errors and every request that is not the page's own file (file:) or inline data (data:, blob:).
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const g_aArgs = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                 '--disable-component-update', '--disable-sync'];

// The chromium to drive: $DJNL_CHROMIUM, /usr/bin/chromium, or a chromium on PATH; null when none.
function findChromium() {
  const candidates = [];
  if (process.env.DJNL_CHROMIUM) candidates.push(process.env.DJNL_CHROMIUM);
  candidates.push('/usr/bin/chromium');
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (dir) candidates.push(path.join(dir, 'chromium'), path.join(dir, 'chromium-browser'));
  }
  for (const c of candidates) {
    try {
      fs.accessSync(c, fs.constants.X_OK);
      if (fs.statSync(c).isFile()) return c;
    } catch (e) { /* not this one */ }
  }
  return null;
}

// What a run needs and lacks (chromium, playwright-core, pngjs), '' when nothing.
function missing() {
  const lacks = [];
  if (!findChromium()) lacks.push('chromium (apt-get install chromium, or set DJNL_CHROMIUM)');
  for (const m of ['playwright-core', 'pngjs']) {
    try { require.resolve(m); } catch (e) { lacks.push(m + ' (npm ci in tests/view)'); }
  }
  return lacks.join(', ');
}

async function launch(opts = {}) {
  const { chromium } = require('playwright-core');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'djnl-view-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(),
    headless: true,
    args: g_aArgs,
    viewport: opts.viewport || { width: 1280, height: 900 },
    deviceScaleFactor: 1,
    offline: opts.offline !== false,  // a page of djnl serve asks its own server (127.0.0.1) for data
  });
  const close = async () => {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { context, close };
}

// Opens file (a path) in a new page and waits for the viewer's first draw. The page's log tells
// what the page said and asked for.
async function openView(context, file, opts = {}) {
  const page = await context.newPage();
  const log = { console: [], errors: [], requests: [], foreign: [] };
  page.on('console', m => log.console.push({ type: m.type(), text: m.text() }));
  page.on('pageerror', e => log.errors.push(String(e)));
  await page.route('**/*', route => {
    const url = route.request().url();
    log.requests.push(url);
    if (/^(file|data|blob):/.test(url)) return route.continue();
    log.foreign.push(url);
    return route.abort();
  });
  page.on('request', r => {
    if (!/^(file|data|blob):/.test(r.url()) && !log.foreign.includes(r.url())) log.foreign.push(r.url());
  });
  await page.goto('file://' + path.resolve(file), { waitUntil: 'load', timeout: opts.timeout || 120000 });
  await page.waitForFunction(() => document.body.dataset.ready === '1' || document.getElementById('djnl-error'),
                             null, { timeout: opts.timeout || 120000 });
  return { page, log };
}

module.exports = { findChromium, missing, launch, openView };
