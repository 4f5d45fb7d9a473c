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
];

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
