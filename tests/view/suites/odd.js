// djnl view of logs of odd shapes: the page draws what there is, never stops, and answers wheel
// and hover without a page error.
'use strict';
const assert = require('node:assert/strict');
const { test, before, after } = require('node:test');
const { PNG } = require('pngjs');
const f = require('../lib/fixture');

before(() => {
  f.makeLogs(['odd', f.o.work]);
});

after(() => f.closeBrowser());

// name: the log make_logs.py writes; blank: the devices with nothing to draw; check: what else holds.
const g_aCases = [
  { name: 'extremes', check: async (page, data) => {
    // As djnl info prints them.
    const field = name => page.locator('#djnl-header [data-field="' + name + '"]').textContent();
    assert.equal(await field('duration'), '9223372036.854775807 s');
    assert.equal(await field('rate'), 'Infinity Hz');
    assert.equal(data.info.durationNs, '9223372036854775807');
    const headings = await page.locator('.djnl-lane h2').allTextContents();
    assert.deepEqual(headings.map(h => h.split(' · ')[0]), ['device -2', 'no device', 'device 3']);
    // Every y label fits its gutter, measured here in the label's own font.
    const cut = await page.evaluate(() => {
      const ctx = document.createElement('canvas').getContext('2d');
      const out = [];
      window.djnlView.laneYAxes().forEach((axes, lane) => axes.forEach(a => {
        ctx.font = a.font;
        for (const label of a.labels) {
          const need = ctx.measureText(label).width / devicePixelRatio + a.tick + a.gap;
          if (need > a.size) out.push(lane + ': ' + label + ' needs ' + need + ' of ' + a.size);
        }
      }));
      return out;
    });
    assert.deepEqual(cut, []);
    const labels = (await page.evaluate(() => window.djnlView.laneYAxes()))[2][0].labels;
    assert.ok(labels.some(l => l.length >= 12), 'long labels: ' + labels.join(' '));
  } },
  { name: 'empty', check: async (page, data) => {
    assert.equal(await page.locator('.djnl-lane').count(), 0);
    assert.match(await page.locator('#djnl-lanes').textContent(), /no events/);
    const [a, b] = await page.evaluate(() => window.djnlView.xRange());
    assert.ok(Number.isFinite(a) && Number.isFinite(b) && a < b, [a, b].join(' '));
    assert.equal(await page.locator('#djnl-header [data-field="events"]').textContent(), String(data.info.events));
  } },
  { name: 'one-event', check: async page => {
    const [a, b] = await page.evaluate(() => window.djnlView.xRange());
    assert.ok(a < 0.005 && 0.005 < b, 'the one event lies inside the view: ' + [a, b].join(' '));
    const p = await f.pointOf(page, 2, 0.005);
    await page.mouse.move(p.x, p.y);
    assert.equal((await f.tooltip(page)).index, '0');
  } },
  { name: 'commands-only-lane', check: async (page, data) => {
    const lane = data.lanes.find(l => l.device === 5);
    assert.deepEqual([lane.commands, lane.series.length], [100, 0]);
  } },
  { name: 'all-nan', blank: [7], check: async page => {
    assert.match(await page.locator('.djnl-lane[data-device="7"] .u-legend').textContent(), /300 NaN/);
  } },
  { name: 'zero-width', check: async page => {
    const [a, b] = await page.evaluate(() => window.djnlView.xRange());
    assert.ok(a < 2 && 2 < b && b - a >= 1, 'a window of one instant is widened: ' + [a, b].join(' '));
  } },
  { name: 'forty-lanes', check: async page => {
    assert.equal(await page.evaluate(() => window.djnlView.lanes), 40);
  } },
  { name: 'backwards-untimed-no-device', check: async (page, data) => {
    assert.equal(await page.locator('#djnl-header [data-field="untimed"]').textContent(), String(data.info.untimed));
    assert.ok(data.info.untimed > 0);
    assert.equal(await page.locator('.djnl-lane[data-device="-1"]').count(), 1);
  } },
  { name: 'huge-values', check: async (page, data) => {
    const s = data.lanes.find(l => l.device === 11).series[0];
    assert.deepEqual([s.min, s.max], [-1.7e308, 1.7e308]);
  } },
  { name: 'both-ids', check: async page => {
    // An event with both ids is no command: no command mark in raw (nor summary) view.
    const shot = PNG.sync.read(await page.locator('.djnl-lane[data-device="12"] .u-over').screenshot());
    assert.equal(pixelsOf(shot, [0x1f, 0x3f, 0x8f]), 0, 'command marks drawn');
    assert.ok(pixelsOf(shot, [0xd7, 0x19, 0x1c]) > 0, 'no invalid marks drawn');
  } },
  { name: 'nan-before-the-run', check: async page => {
    // Zoomed to the NaN before the raw run: a summary, and a bucket with no finite value says so.
    await page.evaluate(() => window.djnlView.setXRange(0, 9.5));
    assert.equal(await page.evaluate(() => window.djnlView.mode()), 'summary');
    const p = await f.pointOf(page, 13, 4);
    await page.mouse.move(p.x, p.y);
    const tip = await f.tooltip(page);
    assert.ok(tip.visible && tip.bucket !== undefined, JSON.stringify(tip));
    assert.match(tip.text, /signal 130\s+no finite value/);
    await page.evaluate(() => window.djnlView.setXRange(-Infinity, Infinity));
  } },
  // A pause of 30 s in a 100 ms pace breaks the line; a lone value inside a pause is a dot. The whole
  // window of a small log: every event, raw; then on a page so narrow that the plot has fewer than a
  // quarter as many pixel columns as values, which draws column by column.
  { name: 'dropout', check: async page => {
    await gapsChecked(page, [{ view: null, mode: 'raw' }, { view: null, mode: 'raw', width: 400 }]);
  } },
  // The same drawn from the summary at two levels (the raw budget holds a burst after 150 s).
  { name: 'dropout-summary', check: async page => {
    const buckets = await gapsChecked(page, [{ view: [0, 150], mode: 'summary' },
                                             { view: [40, 110], mode: 'summary' }]);
    assert.notEqual(buckets[0], buckets[1], 'the two views draw two levels');
    await page.evaluate(() => window.djnlView.setXRange(-Infinity, Infinity));
  } },
];

// Per device of the dropout logs: the spans (seconds) where its line draws in every pixel column,
// and those where it draws in none.
const g_aDropouts = [
  { device: 14, signal: 140, ink: [[0, 59.9], [90, 149.9]], blank: [[63, 87]] },
  { device: 15, signal: 150, ink: [[0, 149.9]], blank: [] },
  { device: 16, signal: 160, ink: [[0, 59.9], [74.9, 75.1], [90, 149.9]], blank: [[63, 72], [78, 87]] },
];

// For each view ([a, b], or null for the whole window; width: of the page, css px) in the mode it
// must draw in, checks every device of g_aDropouts column by column, in the colour its legend
// shows. Returns the bucket width the notice names per view ('' in raw mode).
async function gapsChecked(page, views) {
  const buckets = [];
  const wide = page.viewportSize();
  for (const v of views) {
    const width = v.width || wide.width;
    if (width !== page.viewportSize().width) {
      await page.setViewportSize({ width, height: wide.height });
      // The charts follow on the next animation frame.
      await page.waitForFunction(w => document.querySelector('.djnl-lane .u-over').clientWidth < w, width);
    }
    if (v.view) await page.evaluate(([a, b]) => window.djnlView.setXRange(a, b), v.view);
    assert.equal(await page.evaluate(() => window.djnlView.mode()), v.mode, JSON.stringify(v.view));
    const notice = page.locator('#djnl-notice');
    const said = await notice.isVisible() ? await notice.textContent() : '';
    buckets.push((/buckets of (\S+) s/.exec(said) || ['', ''])[1]);
    const [a, b] = await page.evaluate(() => window.djnlView.xRange());
    for (const d of g_aDropouts) {
      const lane = page.locator('.djnl-lane[data-device="' + d.device + '"]');
      await lane.scrollIntoViewIfNeeded();
      const colour = await lane.locator('.u-legend .u-series', { hasText: 'signal ' + d.signal + ' ' })
        .locator('.u-marker').evaluate(m => getComputedStyle(m).borderTopColor);
      const rgb = colour.match(/\d+/g).slice(0, 3).map(Number);
      const cols = f.columnsOf(PNG.sync.read(await lane.locator('.u-over').screenshot()), rgb);
      // (1200 values at least per series: more than 4 a column takes the path column by column)
      if (v.width) assert.ok(1200 > 4 * cols.length, 'a plot of ' + cols.length + ' columns is not dense');
      const col = t => Math.floor((t - a) / (b - a) * cols.length);
      const where = 'device ' + d.device + ' in ' + v.mode + ' view ' + [a, b].join(' .. ') + ', ';
      // The columns of [t0, t1] within the view; ink spans lose a column at either end (where the
      // line's last value lies within one).
      const columns = ([t0, t1], inset) => {
        const out = [];
        const c1 = Math.min(cols.length - 1, col(Math.min(t1, b)) - inset);
        for (let c = Math.max(0, col(Math.max(t0, a)) + inset); c <= c1; ++c) out.push(c);
        return out;
      };
      for (const span of d.ink) {
        const inset = span[1] - span[0] < 1 ? 0 : 1;
        const bare = columns(span, inset).filter(c => cols[c] === 0);
        assert.deepEqual(bare, [], where + 'no line in columns of ' + span.join(' .. ') + ' s');
      }
      for (const span of d.blank) {
        const inked = columns(span, 0).filter(c => cols[c] > 0);
        assert.deepEqual(inked, [], where + 'a line across the pause, columns of ' + span.join(' .. ') + ' s');
      }
    }
  }
  if (page.viewportSize().width !== wide.width) {
    await page.setViewportSize(wide);
    await page.waitForFunction(w => document.querySelector('.djnl-lane .u-over').clientWidth > w / 2, wide.width);
  }
  return buckets;
}

// Pixels of exactly one colour.
function pixelsOf(png, rgb) {
  let n = 0;
  for (let i = 0; i < png.data.length; i += 4) {
    if (png.data[i] === rgb[0] && png.data[i + 1] === rgb[1] && png.data[i + 2] === rgb[2]) ++n;
  }
  return n;
}

for (const c of g_aCases) {
  test('the page of the ' + c.name + ' log draws what there is and takes wheel and hover', async () => {
    const log = f.work(c.name + '.djnl');
    const html = f.viewPage(log, 'odd-' + c.name);
    const { page, log: said } = await f.open(html);
    const data = await f.pageData(page);
    const lanes = await page.locator('.djnl-lane').evaluateAll(es => es.map(e => Number(e.dataset.device)));
    assert.deepEqual(lanes, f.devicesOf(log));
    assert.equal(await page.evaluate(() => window.djnlView.lanes), lanes.length);
    await c.check(page, data);
    await f.screenshotChecked(page, 'odd-' + c.name, c.blank || []);
    // Wheel in and out and hover over every lane's middle.
    for (const device of lanes) {
      const [a, b] = await page.evaluate(() => window.djnlView.xRange());
      const p = await f.pointOf(page, device, (a + b) / 2);
      await page.mouse.move(p.x, p.y);
      await page.mouse.wheel(0, -100);
      await page.mouse.wheel(0, 100);
    }
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('0');
    assert.deepEqual(said.errors, []);
    assert.deepEqual(said.console.filter(m => m.type === 'error' || m.type === 'warning'), []);
    await page.close();
  });
}
