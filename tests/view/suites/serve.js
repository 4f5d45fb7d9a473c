// djnl serve in the browser: the page of a log of 1e7 events, fed by the server, reaches single
// events in a 1 s window in the middle of the log, equal to djnl dump's; a live recording's events
// appear in the page while they are written, and follow mode keeps the end in view. Each page may
// ask for nothing but its own server. The times from a new event to the page showing it are
// written to the output (not checked: bench/serve_bench.py measures the server's side).
'use strict';
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const readline = require('node:readline');
const path = require('node:path');
const { test, after } = require('node:test');
const f = require('../lib/fixture');
const { launch } = require('../lib/browser');

const g_nEvents = 10000000;
const g_nTimeoutMs = 120000;
let g_browser = null;
const g_aChildren = [];

// A child process whose stdout is read line by line: next() resolves with the next line.
function child(program, args) {
  const p = spawn(program, args, { cwd: f.o.work, stdio: ['pipe', 'pipe', 'pipe'],
                                   env: { ...process.env, PYTHONPATH: path.join(f.o.source, 'python'),
                                          PYTHONDONTWRITEBYTECODE: '1',
                                          ...(f.o.library ? { QVDJNL_LIBRARY: f.o.library } : {}) } });
  g_aChildren.push(p);
  let stderr = '';
  p.stderr.on('data', d => { stderr += d; });
  const lines = [];
  const waiting = [];
  readline.createInterface({ input: p.stdout }).on('line', line => {
    if (waiting.length) waiting.shift()(line); else lines.push(line);
  });
  p.next = () => (lines.length ? Promise.resolve(lines.shift()) : new Promise(r => waiting.push(r)));
  p.stderrText = () => stderr;
  return p;
}

// Serves log by its name in the work folder (the page's title shows the name as given).
async function serve(log) {
  const p = child(f.o.djnl, ['serve', path.relative(f.o.work, log)]);
  const line = await p.next();
  const m = /^serving (http:\/\/127\.0\.0\.1:\d+)\/$/.exec(line);
  assert.ok(m, 'the first line names the address: ' + line + p.stderrText());
  p.origin = m[1];
  return p;
}

function stop(p) {
  return new Promise(resolve => {
    if (p.exitCode !== null) { resolve(p.exitCode); return; }
    p.on('exit', code => resolve(code));
    p.kill('SIGINT');
  });
}

// Opens the served page: it may ask its own server for anything, and nothing else.
async function openServed(origin) {
  if (!g_browser) g_browser = await launch({ offline: false });
  const page = await g_browser.context.newPage();
  const log = { errors: [], console: [], foreign: [] };
  page.on('console', m => log.console.push({ type: m.type(), text: m.text() }));
  page.on('pageerror', e => log.errors.push(String(e)));
  await page.route('**/*', route => {
    const url = route.request().url();
    if (url.startsWith(origin + '/') || /^(data|blob):/.test(url)) return route.continue();
    log.foreign.push(url);
    return route.abort();
  });
  await page.goto(origin + '/', { waitUntil: 'load', timeout: g_nTimeoutMs });
  await page.waitForFunction(() => document.body.dataset.ready === '1' || document.getElementById('djnl-error'),
                             null, { timeout: g_nTimeoutMs });
  assert.equal(await page.evaluate(() => (document.getElementById('djnl-error') || {}).textContent || ''), '');
  return { page, log };
}

function checkQuiet(log) {
  assert.deepEqual(log.errors, [], 'page errors');
  assert.deepEqual(log.console.filter(m => m.type === 'error' || m.type === 'warning'), [], 'console');
  assert.deepEqual(log.foreign, [], 'requests beyond the server');
}

// Sets the view and waits until the server's answer for it is drawn.
async function viewAt(page, a, b) {
  const before = await page.evaluate(() => window.djnlView.served.answers());
  await page.evaluate(([x, y]) => window.djnlView.setXRange(x, y), [a, b]);
  await page.waitForFunction(([x, y, n]) => {
    const s = window.djnlView.served;
    if (s.answers() <= n) return false;  // (an answer for this view, not one from before)
    const d = s.data().served, w = s.data().window;
    // (the server's answer covers the view within the log's window)
    return !s.pending() && d && d.from <= Math.max(x, w.from) && d.to >= Math.min(y, w.to);
  }, [a, b, before], { timeout: g_nTimeoutMs });
}

// The raw events of the data the page draws: [index, time, device, id, value] each.
async function rawEvents(page) {
  return page.evaluate(() => {
    const d = window.djnlView.served.data();
    const r = d.raw;
    const col = (s, T) => {
      const bin = atob(s);
      const bytes = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; ++i) bytes[i] = bin.charCodeAt(i);
      return Array.from(new T(bytes.buffer, 0, r.n));
    };
    const index = col(r.index, Uint32Array), t = col(r.t, Float64Array), lane = col(r.lane, Uint16Array);
    const id = col(r.id, Int32Array), value = col(r.value, Float64Array);
    return index.map((x, i) => [r.first + x, t[i], d.lanes[lane[i]].device, id[i], value[i]]);
  });
}

after(async () => {
  for (const p of g_aChildren) if (p.exitCode === null) p.kill('SIGKILL');
  if (g_browser) await g_browser.close();
});


// Pixels of the overview strip that its bars coloured.
async function overviewBars(page) {
  return page.evaluate(() => {
    // Read from a copy: reading the page's own canvas back twice makes the browser warn.
    const c = document.getElementById('djnl-overview');
    const copy = document.createElement('canvas');
    copy.width = c.width;
    copy.height = c.height;
    const ctx = copy.getContext('2d', { willReadFrequently: true });
    ctx.drawImage(c, 0, 0);
    const px = ctx.getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 0; i < px.length; i += 4) {
      // The bars' blue-grey (#7f96b8) and its blends with white; not the view's pale fill or its
      // dark outline.
      if (px[i + 3] === 255 && px[i + 2] - px[i] >= 20 && px[i] >= 60) ++n;
    }
    return n;
  });
}
test('a 1 s window in the middle of 1e7 events shows single events, equal to djnl dump', async () => {
  const log = f.work('serve-large.djnl');
  f.makeLogs(['large', String(g_nEvents), log]);
  const server = await serve(log);
  const { page, log: pageLog } = await openServed(server.origin);
  // The index reads the whole log in the background; the page says so until it has.
  await page.waitForFunction(() => {
    const d = window.djnlView.served.data();
    return d.served && d.served.indexed === d.info.events;
  }, null, { timeout: g_nTimeoutMs });
  const [lo, hi] = await page.evaluate(() => [window.djnlView.served.data().window.from,
                                              window.djnlView.served.data().window.to]);
  await viewAt(page, lo, hi);
  assert.equal(await page.evaluate(() => window.djnlView.mode()), 'summary');
  await f.screenshotChecked(page, 'serve-whole');
  // The overview keeps the whole log's bars when an answer holds the buckets of a narrower view.
  const whole = await overviewBars(page);
  assert.ok(whole > 100, whole + ' pixels of the overview\'s bars');
  await viewAt(page, lo + (hi - lo) * 0.3, lo + (hi - lo) * 0.4);
  assert.equal(await page.evaluate(() => window.djnlView.mode()), 'summary');
  // (The view's pale rectangle covers the whole strip before and a tenth of it now, so the
  // counts differ by the pixels it blends; without the bars there would be none.)
  const zoomed = await overviewBars(page);
  assert.ok(zoomed > whole / 2, zoomed + ' pixels of the bars, against ' + whole + ' over the whole log');
  const a = (lo + hi) / 2, b = a + 1;
  await viewAt(page, a, b);
  assert.equal(await page.evaluate(() => window.djnlView.mode()), 'raw');
  const got = (await rawEvents(page)).filter(e => e[1] >= a && e[1] <= b);
  assert.ok(got.length > 1000, got.length + ' events in 1 s of the burst');
  // djnl dump of the same rows, event by event.
  const first = got[0][0], count = got[got.length - 1][0] - first + 1;
  const dumped = f.djnl(['dump', log, '--format', 'jsonl', '--from', String(first), '--count', String(count)])
    .stdout.trim().split('\n').map(l => JSON.parse(l)).filter(e => e.time_ns / 1e9 >= a && e.time_ns / 1e9 <= b);
  assert.equal(got.length, dumped.length);
  got.forEach((g, i) => {
    const e = dumped[i];
    assert.deepEqual(g.slice(0, 4), [e.index, e.time_ns / 1e9, e.device, e.kind === 'command' ? e.command : e.signal]);
  });
  // The tooltip names an event of the view that dump names at that index.
  const mid = got[Math.floor(got.length / 2)];
  const p = await f.pointOf(page, mid[2], mid[1]);
  await page.mouse.move(p.x, p.y);
  const tip = await f.tooltip(page);
  const e = f.eventAt(log, Number(tip.index));
  assert.ok(e.time_ns / 1e9 >= a && e.time_ns / 1e9 <= b, tip.text);
  await f.screenshotChecked(page, 'serve-1s');
  checkQuiet(pageLog);
  assert.equal(await stop(server), 130);
});

test('a live recording\'s events appear while it is written; follow keeps the end in view', async () => {
  const log = f.work('serve-live.djnl');
  const writer = child(f.o.python, [path.join(__dirname, '..', 'make_logs.py'), 'live', log]);
  assert.equal(await writer.next(), 'ready', writer.stderrText());
  writer.stdin.write('add 2000\n');
  assert.equal(await writer.next(), 'added 2000');
  const server = await serve(log);
  const { page, log: pageLog } = await openServed(server.origin);
  await page.waitForFunction(() => window.djnlView.served.data().info.events === 2000, null,
                             { timeout: g_nTimeoutMs });
  const [a0, b0] = await page.evaluate(() => window.djnlView.xRange());
  await viewAt(page, (a0 + b0) / 2, b0);  // the later half of the log, then following its end
  await page.click('#djnl-follow');
  assert.equal(await page.getAttribute('#djnl-follow', 'aria-pressed'), 'true');
  let count = 2000;
  for (const add of [1000, 1000, 2000]) {
    const began = Date.now();
    writer.stdin.write('add ' + add + '\n');
    count += add;
    assert.equal(await writer.next(), 'added ' + count);
    await page.waitForFunction(n => {
      const d = window.djnlView.served.data();
      return d.info.events === n && document.querySelector('#djnl-header [data-field="events"]').textContent === String(n);
    }, count, { timeout: g_nTimeoutMs });
    f.note(count + ' events: the page showed the new ones ' + (Date.now() - began) + ' ms after they were added');
    // Follow: the view ends at the log's end (its margin included), half the log wide as before.
    const [, b] = await page.evaluate(() => window.djnlView.xRange());
    const to = await page.evaluate(() => window.djnlView.served.data().window.to);
    assert.ok(b >= to, 'the end in view: ' + b + ' >= ' + to);
  }
  assert.match(await page.textContent('#djnl-serve-state'), /a writer is adding events/);
  writer.stdin.write('close\n');
  assert.equal(await writer.next(), 'closed');
  await page.waitForFunction(() => /closed/.test(document.getElementById('djnl-serve-state').textContent), null,
                             { timeout: g_nTimeoutMs });
  await f.screenshotChecked(page, 'serve-live');
  checkQuiet(pageLog);
  assert.equal(await stop(server), 130);
});
