// djnl view of a log of a million events: the page draws, holds every event of its densest run
// one by one and a summary of the rest, and switches between the two by the visible range.
// The first-draw time is written to the output and to artefacts/first-draw.txt; it is not checked
// here (bench/view_bench.js measures it).
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test, before, after } = require('node:test');
const f = require('../lib/fixture');

const g_nEvents = 1000000;
let g_strLog, g_strHtml, g_page, g_data;

before(async () => {
  g_strLog = f.work('large.djnl');
  f.makeLogs(['large', String(g_nEvents), g_strLog]);
  g_strHtml = f.viewPage(g_strLog, 'large');
  g_page = (await f.open(g_strHtml)).page;
  g_data = await f.pageData(g_page);
});

after(() => f.closeBrowser());

test('the page of a million events draws every lane, in summary over the whole window', async () => {
  const ms = await g_page.evaluate(() => window.djnlView.firstDrawMs);
  const bytes = fs.statSync(g_strHtml).size;
  const line = g_nEvents + ' events: first draw ' + ms.toFixed(0) + ' ms after the page began loading, page ' +
               bytes + ' bytes';
  f.note(line);
  fs.writeFileSync(f.artefact('first-draw.txt'), line + '\n');
  assert.ok(Number.isFinite(ms) && ms > 0, 'firstDrawMs is a time');
  assert.deepEqual(await g_page.locator('.djnl-lane').evaluateAll(es => es.map(e => Number(e.dataset.device))),
                   f.devicesOf(g_strLog));
  assert.equal(g_data.raw.complete, false, 'a million events do not fit the raw budget');
  assert.equal(await g_page.evaluate(() => window.djnlView.mode()), 'summary');
  await f.screenshotChecked(g_page, 'large-whole');
});

test('inside the raw run every event is there: hovering one shows its index', async () => {
  const raw = g_data.raw;
  // Events from the middle and both ends of the embedded run.
  for (const index of [raw.first, raw.first + Math.floor(raw.n / 2), raw.first + raw.n - 1]) {
    const e = f.eventAt(g_strLog, index);
    // (raw.from and raw.to are ns times 1e-9, the dump's time is decimal: they may differ in the last bit)
    assert.ok(e.time_s >= raw.from - 1e-9 && e.time_s <= raw.to + 1e-9, index + ' at ' + e.time_s + ' s');
    // A millisecond around it (the run's pace is 10 us), kept inside the run.
    const a = Math.max(raw.from, e.time_s - 0.0005), b = Math.min(raw.to, a + 0.001);
    await g_page.evaluate(([x, y]) => window.djnlView.setXRange(x, y), [a, b]);
    assert.equal(await g_page.evaluate(() => window.djnlView.mode()), 'raw', 'at ' + a + ' .. ' + b);
    assert.equal(await g_page.locator('#djnl-notice').isVisible(), false, 'no summary notice on raw events');
    const p = await f.pointOf(g_page, e.device, e.time_s);
    await g_page.mouse.move(p.x, p.y);
    const tip = await f.tooltip(g_page);
    assert.equal(tip.index, String(index), tip.text);
  }
  await f.screenshotChecked(g_page, 'large-raw');
});

test('outside the raw run the page shows a summary and says where every event is', async () => {
  const raw = g_data.raw;
  // The first tenth of the window: paced at 1 ms, before the dense run.
  const w = g_data.window;
  const a = w.from, b = w.from + (w.to - w.from) / 10;
  assert.ok(b < raw.from);
  await g_page.evaluate(([x, y]) => window.djnlView.setXRange(x, y), [a, b]);
  assert.equal(await g_page.evaluate(() => window.djnlView.mode()), 'summary');
  const notice = g_page.locator('#djnl-notice');
  assert.equal(await notice.isVisible(), true);
  const text = await notice.textContent();
  const numbers = (/every event is embedded between (\S+) s and (\S+) s; here: summary, buckets of (\S+) s/
    .exec(text) || []).slice(1).map(Number);
  assert.equal(numbers.length, 3, text);
  assert.ok(Math.abs(numbers[0] - raw.from) <= 1e-6 * Math.abs(raw.from) && Math.abs(numbers[1] - raw.to) <= 1e-6 * raw.to,
            text);
  assert.ok(g_data.levels.some(l => Math.abs(l.bucket - numbers[2]) <= 1e-6 * l.bucket), text);
  // The level drawn has at most two buckets per pixel of the plot.
  const px = (await g_page.locator('.djnl-lane .u-over').first().boundingBox()).width;
  assert.ok((b - a) / numbers[2] <= 2 * px, (b - a) / numbers[2] + ' buckets on ' + px + ' px');
  // Hovering shows a bucket, not an event.
  const p = await f.pointOf(g_page, g_data.lanes[0].device, (a + b) / 2);
  await g_page.mouse.move(p.x, p.y);
  const tip = await f.tooltip(g_page);
  assert.equal(tip.visible, true);
  assert.equal(tip.index, undefined, tip.text);
  assert.match(tip.bucket, /^\d+$/);
  assert.match(tip.text, /^bucket\s/);
  await f.screenshotChecked(g_page, 'large-summary');
});
