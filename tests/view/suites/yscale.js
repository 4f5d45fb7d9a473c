// djnl view's y scales: by default each numeric line's scale fits the values in the view (from the
// raw events or the summary buckets drawn there), so a slow signal's small moves show when zoomed
// in; the key y switches every lane to the whole log's ranges and back. The log (make_logs.py
// yscale): a ramp of 20 to 40 over 200 s, of which any 2 s hold 0.2, beside a dense burst at 150 s.
'use strict';
const assert = require('node:assert/strict');
const { test, before, after } = require('node:test');
const f = require('../lib/fixture');

let g_strHtml, g_data;

before(async () => {
  const log = f.work('yscale.djnl');
  f.makeLogs(['yscale', log]);
  g_strHtml = f.viewPage(log, 'yscale');
});

after(() => f.closeBrowser());

// A fresh page, its data, and every lane's y scales at the first draw (the whole window).
async function fresh() {
  const { page } = await f.open(g_strHtml);
  if (!g_data) g_data = await f.pageData(page);
  return { page, whole: await yScales(page) };
}

// Per lane, per series, its chart's y scale [min, max].
function yScales(page) {
  return page.evaluate(() => window.djnlView.laneYRanges());
}

// The lane and series index of a device's signal id on the page.
function at(device, signal) {
  const l = g_data.lanes.findIndex(x => x.device === device);
  assert.ok(l >= 0, 'a lane of device ' + device);
  const s = g_data.lanes[l].series.findIndex(x => x.signal === signal);
  assert.ok(s >= 0, 'a series of signal ' + signal + ' in the lane of device ' + device);
  return [l, s];
}

// [lo, hi] of the ramp's drawable values with a time in [a, b] (20 + 0.1 t every 10 ms, 1 us late;
// the NaNs at 51 s and 150.2 s and the invalid values 5 ms after them are no values to draw); null
// when none.
function rampExtent(a, b) {
  let lo = Infinity, hi = -Infinity;
  for (let k = 0; k <= 20000; ++k) {
    const t = k * 0.01 + 1e-6;
    if (t < a || t > b || k === 5100 || k === 15020) continue;
    const v = 20 + 0.1 * (k * 0.01);
    lo = Math.min(lo, v);
    hi = Math.max(hi, v);
  }
  return lo <= hi ? [lo, hi] : null;
}

// The y scale holds every value [lo, hi] and is not much wider than they are (the whole log's
// range is a hundred times as wide). slack: what edge buckets of a summary may add.
function assertFits(scale, [lo, hi], where, slack = 0) {
  assert.ok(scale[0] <= lo && scale[1] >= hi, where + ': ' + scale.join(' .. ') + ' holds ' + lo + ' .. ' + hi);
  assert.ok(scale[1] - scale[0] <= 2 * (hi - lo) + slack,
            where + ': ' + scale.join(' .. ') + ' spans about ' + lo + ' .. ' + hi);
}

// What the page says of the y scales ('' when it says nothing).
function modeText(page) {
  return page.evaluate(() => (document.getElementById('djnl-yscale') || {}).textContent || '');
}

test('at the first draw every lane has the whole log\'s range, the page says fit to view and lists the key', async () => {
  const { page, whole } = await fresh();
  assert.match(await modeText(page), /fit to view/);
  assert.match(await page.locator('.djnl-help').textContent(), /\by: fit to view or whole log\b/);
  g_data.lanes.forEach((lane, l) => lane.series.forEach((s, i) => {
    const where = 'device ' + lane.device + ' signal ' + s.signal;
    if (s.kind === 'bool') {
      assert.deepEqual(whole[l][i], [-0.25, 1.25], where);
    } else {
      assertFits(whole[l][i], [s.min, s.max], where);
    }
  }));
  await page.close();
});

// A view inside the summary and one inside the raw run, each holding a NaN and an invalid value.
const g_aViews = [
  { mode: 'summary', view: [50, 52] },
  { mode: 'raw', view: [150.1, 150.25] },
];

for (const c of g_aViews) {
  test('zoomed in, ' + c.mode + ': the ramp\'s y scale fits the values in view; y shows the whole log again', async () => {
    const { page, whole } = await fresh();
    await page.evaluate(([a, b]) => window.djnlView.setXRange(a, b), c.view);
    assert.equal(await page.evaluate(() => window.djnlView.mode()), c.mode);
    const [a, b] = await page.evaluate(() => window.djnlView.xRange());
    const fitted = await yScales(page);
    const [l, s] = at(1, 10);
    const [lb, sb] = at(1, 11);
    const extent = rampExtent(a, b);
    // (every level's buckets are narrower than the 10 ms between two values)
    assertFits(fitted[l][s], extent, c.mode + ' ' + a + ' .. ' + b);
    assert.ok(fitted[l][s][1] - fitted[l][s][0] < (whole[l][s][1] - whole[l][s][0]) / 20, 'not the whole range');
    assert.deepEqual(fitted[lb][sb], whole[lb][sb], 'a boolean keeps its range');
    assert.match(await modeText(page), /fit to view/);
    // The legend still names the whole log's range.
    const legend = page.locator('.djnl-lane[data-device="1"] .u-legend .u-series', { hasText: 'signal 10 ' });
    assert.match(await legend.textContent(), /signal 10 \(double\) 20 … 40, 2 NaN, 2 invalid/);

    await page.keyboard.press('y');
    assert.match(await modeText(page), /whole log/);
    assert.deepEqual(await page.evaluate(() => window.djnlView.xRange()), [a, b], 'y leaves the view as it is');
    assert.deepEqual(await yScales(page), whole);
    await page.keyboard.press('y');
    assert.match(await modeText(page), /fit to view/);
    assert.deepEqual(await yScales(page), fitted);
    await page.close();
  });
}

test('whole log mode holds across zooms; a series with no value in view keeps the range it had', async () => {
  const { page, whole } = await fresh();
  const [l, s] = at(2, 20);
  const [lr, sr] = at(1, 10);
  // Device 2 reports every second from 0 s to 10 s: 3 and 4 lie in view.
  await page.evaluate(() => window.djnlView.setXRange(2.5, 4.5));
  const small = await yScales(page);
  assertFits(small[l][s], [3, 4], 'device 2 in 2.5 .. 4.5');
  await page.evaluate(() => window.djnlView.setXRange(50, 52));
  const later = await yScales(page);
  assert.deepEqual(later[l][s], small[l][s], 'device 2 has no value in 50 .. 52');
  assertFits(later[lr][sr], rampExtent(50, 52), 'the ramp in 50 .. 52');
  await page.keyboard.press('y');
  assert.deepEqual(await yScales(page), whole);
  await page.evaluate(() => window.djnlView.setXRange(60, 61));
  assert.deepEqual(await yScales(page), whole, 'whole log mode keeps to it when the view moves');
  await page.keyboard.press('y');
  assertFits((await yScales(page))[lr][sr], rampExtent(60, 61), 'the ramp in 60 .. 61');
  await page.keyboard.press('0');
  assert.deepEqual(await yScales(page), whole, 'the whole window shows the whole range');
  await page.close();
});

// A drag in the ramp's own lane (uPlot sets that chart's x scale itself), and in another lane.
for (const device of [1, 2]) {
  test('a drag in the lane of device ' + device + ' zooms, and the ramp\'s y scale fits the new view', async () => {
    const { page } = await fresh();
    const p1 = await f.pointOf(page, device, 60);
    const p2 = await f.pointOf(page, device, 63);
    await page.mouse.move(p1.x, p1.y);
    await page.mouse.down();
    await page.mouse.move(p2.x, p2.y, { steps: 5 });
    await page.mouse.up();
    const [a, b] = await page.evaluate(() => window.djnlView.xRange());
    assert.ok(a > 55 && b < 68, [a, b].join(' '));
    assert.equal(await page.evaluate(() => window.djnlView.mode()), 'summary');
    const [l, s] = at(1, 10);
    assertFits((await yScales(page))[l][s], rampExtent(a, b), 'after the drag to ' + a + ' .. ' + b);
    await page.close();
  });
}
