// djnl view of the demo log: what the page says and draws, and how it answers the mouse.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test, before, after } = require('node:test');
const f = require('../lib/fixture');

let g_strLog, g_strHtml, g_info, g_aDevices;

before(() => {
  g_strLog = f.work('demo.djnl');
  f.djnl(['demo', g_strLog, '--force']);
  g_info = f.infoFields(f.djnl(['info', g_strLog]).stdout);
  g_aDevices = f.devicesOf(g_strLog);
  g_strHtml = f.viewPage(g_strLog, 'demo');
});

after(() => f.closeBrowser());

async function fresh() {
  return (await f.open(g_strHtml)).page;
}

test('the page holds no http: or https: reference', () => {
  const text = fs.readFileSync(g_strHtml, 'utf8');
  for (const scheme of ['http:', 'https:']) {
    const at = text.toLowerCase().indexOf(scheme);
    assert.equal(at, -1, scheme + ' at ' + at + ': ' + text.slice(Math.max(0, at - 60), at + 60));
  }
});

test('one lane per device of the log, ascending, and every lane drew', async () => {
  const page = await fresh();
  const lanes = await page.locator('.djnl-lane').evaluateAll(es => es.map(e => Number(e.dataset.device)));
  assert.deepEqual(lanes, g_aDevices);
  assert.equal(await page.evaluate(() => window.djnlView.lanes), g_aDevices.length);
  assert.equal(await page.evaluate(() => window.djnlView.mode()), 'raw', 'the demo log is embedded whole');
  assert.equal(await page.locator('#djnl-banner').isVisible(), false, 'a sound log has no banner');
  await f.screenshotChecked(page, 'demo');
  await page.close();
});

test('each lane heading counts its commands and signals, a count of one in the singular', async () => {
  // Device 1 has one command and one signal in its first second; over the whole log no device has one of either.
  const pages = [g_strHtml, f.viewPage(g_strLog, 'demo-device-1', ['--device', '1', '--to', '1'])];
  const word = (n, w) => n + ' ' + w + (n === 1 ? '' : 's');
  const headings = [];
  for (const html of pages) {
    const { page } = await f.open(html);
    const data = await f.pageData(page);
    const texts = await page.locator('.djnl-lane h2').allTextContents();
    assert.deepEqual(texts, data.lanes.map(l => 'device ' + l.device + ' · ' + word(l.commands, 'command') + ' · ' +
                                                   word(l.signals, 'signal')));
    headings.push(...texts);
    await page.close();
  }
  assert.ok(headings.includes('device 1 · 1 command · 1 signal'), headings.join(' | '));
  assert.ok(headings.some(h => / 0 commands · /.test(h)) && headings.some(h => / \d\d+ signals$/.test(h)),
            headings.join(' | '));
});

test('the header says what djnl info says', async () => {
  const page = await fresh();
  const field = name => page.locator('#djnl-header [data-field="' + name + '"]').textContent();
  assert.equal(await field('events'), g_info.events);
  assert.equal(await field('start'), g_info['start time']);
  // info: "10.000000000 s (10000000000 ns)"; the page: the seconds.
  assert.equal(await field('duration'), g_info.duration.replace(/ \(.*\)$/, ''));
  assert.equal(await field('rate'), g_info['sample rate']);
  await page.close();
});

test('a wheel step zooms in around the cursor, the other way out again, every lane along', async () => {
  const page = await fresh();
  const [a, b] = await page.evaluate(() => window.djnlView.xRange());
  const t = a + (b - a) * 0.7;
  const p = await f.pointOf(page, g_aDevices[1], t);
  await page.mouse.move(p.x, p.y);
  await page.mouse.wheel(0, -100);
  await page.waitForFunction(w => window.djnlView.xRange()[1] - window.djnlView.xRange()[0] < w, b - a);
  const [a1, b1] = await page.evaluate(() => window.djnlView.xRange());
  assert.ok(a1 > a && b1 < b && a1 < t && t < b1, [a1, b1].join(' '));
  // The time under the cursor stays where it was.
  assert.ok(Math.abs((t - a1) / (b1 - a1) - 0.7) < 0.01, [a1, b1].join(' '));
  const lanes = await page.evaluate(() => window.djnlView.laneXRanges());
  assert.deepEqual(lanes, lanes.map(() => [a1, b1]));
  await page.mouse.wheel(0, 100);
  await page.waitForFunction(w => window.djnlView.xRange()[1] - window.djnlView.xRange()[0] > w, b1 - a1);
  const [a2, b2] = await page.evaluate(() => window.djnlView.xRange());
  assert.ok(Math.abs(a2 - a) < 1e-9 * (b - a) && Math.abs(b2 - b) < 1e-9 * (b - a), [a2, b2].join(' '));
  await page.close();
});

test('hovering over an event shows its index, in the whole window and zoomed in', async () => {
  const page = await fresh();
  // The sparse device: its events lie far apart even over the whole window.
  const sparse = g_aDevices[0];
  const events = f.djnl(['dump', g_strLog, '--format', 'jsonl', '--device', String(sparse)]).stdout
    .trim().split('\n').map(l => JSON.parse(l));
  assert.ok(events.length >= 3);
  for (const e of events) {
    const p = await f.pointOf(page, sparse, e.time_s);
    await page.mouse.move(p.x, p.y);
    const tip = await f.tooltip(page);
    assert.equal(tip.visible, true, 'at ' + e.time_s + ' s');
    assert.equal(tip.index, String(e.index), 'at ' + e.time_s + ' s: ' + tip.text);
    assert.match(tip.text, new RegExp('^event\\s+' + e.index + '\\s'));
    assert.match(tip.text, new RegExp('\\sdevice\\s+' + sparse + '\\s'));
  }
  // A dense device's events lie a pixel apart over the whole window: zoom in first.
  const dense = g_aDevices[g_aDevices.length - 2];
  const all = f.djnl(['dump', g_strLog, '--format', 'jsonl', '--device', String(dense)]).stdout
    .trim().split('\n').map(l => JSON.parse(l));
  const e = all[Math.floor(all.length / 2)];
  await page.evaluate(t => window.djnlView.setXRange(t - 0.2, t + 0.2), e.time_s);
  const p = await f.pointOf(page, dense, e.time_s);
  await page.mouse.move(p.x, p.y);
  const tip = await f.tooltip(page);
  assert.equal(tip.index, String(e.index), tip.text);
  assert.match(tip.text, new RegExp('\\stime\\s+' + e.time_s.toFixed(9).replace('.', '\\.') + ' s\\s'));
  await page.mouse.move(p.x, 2);
  assert.equal((await f.tooltip(page)).visible, false, 'the tooltip goes with the mouse');
  await page.close();
});

test('a legend toggle hides its series and shows it again', async () => {
  const page = await fresh();
  // A device with one series and neither commands nor invalid values: the series is all it draws.
  const data = await f.pageData(page);
  const lane = data.lanes.find(l => l.series.length === 1 && l.commands === 0 && l.series[0].invalid === 0);
  assert.ok(lane, 'the demo log has a device with one signal only');
  const entry = page.locator('.djnl-lane[data-device="' + lane.device + '"] .u-legend .u-series',
                             { hasText: 'signal ' + lane.series[0].signal });
  const ink = async () => (await f.laneInk(page)).find(l => l.device === lane.device).ink;
  const before = await ink();
  assert.ok(before > 0);
  await entry.click();
  assert.match(await entry.getAttribute('class'), /\bu-off\b/);
  assert.equal(await ink(), 0, 'the hidden series is not drawn');
  await entry.click();
  assert.doesNotMatch(await entry.getAttribute('class'), /\bu-off\b/);
  assert.equal(await ink(), before);
  await page.close();
});

test('dragging zooms to the range, shift+drag pans, double-click shows the whole window', async () => {
  const page = await fresh();
  const [a, b] = await page.evaluate(() => window.djnlView.xRange());
  const device = g_aDevices[1];
  const p1 = await f.pointOf(page, device, a + (b - a) * 0.25);
  const p2 = await f.pointOf(page, device, a + (b - a) * 0.5);
  await page.mouse.move(p1.x, p1.y);
  await page.mouse.down();
  await page.mouse.move(p2.x, p2.y, { steps: 5 });
  await page.mouse.up();
  const [a1, b1] = await page.evaluate(() => window.djnlView.xRange());
  const px = (b - a) / (await page.locator('.djnl-lane .u-over').first().boundingBox()).width;
  assert.ok(Math.abs(a1 - (a + (b - a) * 0.25)) < 2 * px && Math.abs(b1 - (a + (b - a) * 0.5)) < 2 * px,
            [a1, b1].join(' '));
  const lanes = await page.evaluate(() => window.djnlView.laneXRanges());
  assert.deepEqual(lanes, lanes.map(() => [a1, b1]));

  // Shift+drag to the left by a quarter of the plot: the range moves right by a quarter.
  const q1 = await f.pointOf(page, device, a1 + (b1 - a1) * 0.75);
  const q2 = await f.pointOf(page, device, a1 + (b1 - a1) * 0.5);
  await page.keyboard.down('Shift');
  await page.mouse.move(q1.x, q1.y);
  await page.mouse.down();
  await page.mouse.move(q2.x, q2.y, { steps: 4 });
  await page.mouse.up();
  await page.keyboard.up('Shift');
  const [a2, b2] = await page.evaluate(() => window.djnlView.xRange());
  const shift = (b1 - a1) * 0.25;
  assert.ok(Math.abs(a2 - (a1 + shift)) < 2 * px && Math.abs(b2 - (b1 + shift)) < 2 * px, [a2, b2].join(' '));

  await page.keyboard.press('ArrowLeft');
  const [a3, b3] = await page.evaluate(() => window.djnlView.xRange());
  assert.ok(a3 < a2 && Math.abs((b3 - a3) - (b2 - a2)) < 1e-9, 'the left key pans left');

  await page.mouse.dblclick(q2.x, q2.y);
  assert.deepEqual(await page.evaluate(() => window.djnlView.xRange()), [a, b]);
  await page.close();
});
