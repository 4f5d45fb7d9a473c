// djnl view's page as a user works it: the tooltip agrees with the line under the cursor, the
// picker, collapsing lanes, the overview, only lanes on screen redrawing, jumping, measuring, the
// keys list, the UTC axis, an empty window that says why, and the hook a served page uses
// (window.djnlViewer). Logs: the demo, and make_logs.py many (D devices of S signals each).
'use strict';
const assert = require('node:assert/strict');
const { test, before, after } = require('node:test');
const f = require('../lib/fixture');

let g_strDemoLog, g_strDemo, g_aDemoEvents, g_strMany8, g_strMany64;

before(() => {
  g_strDemoLog = f.work('demo.djnl');
  f.djnl(['demo', g_strDemoLog, '--force']);
  g_strDemo = f.viewPage(g_strDemoLog, 'demo');
  g_aDemoEvents = f.djnl(['dump', g_strDemoLog, '--format', 'jsonl']).stdout.trim().split('\n').map(l => JSON.parse(l));
  const many8 = f.work('many-8x8.djnl');
  f.makeLogs(['many', '8', '8', many8]);
  g_strMany8 = f.viewPage(many8, 'many-8x8');
  const many64 = f.work('many-64x8.djnl');
  f.makeLogs(['many', '64', '8', many64]);
  g_strMany64 = f.viewPage(many64, 'many-64x8');
});

after(() => f.closeBrowser());

async function fresh(html) {
  return (await f.open(html)).page;
}

function xRange(page) {
  return page.evaluate(() => window.djnlView.xRange());
}

function laneOf(page, device) {
  return page.locator('.djnl-lane[data-device="' + device + '"]');
}

async function hover(page, device, t, y = 0.5) {
  const p = await f.pointOf(page, device, t, y);
  await page.mouse.move(p.x, p.y);
  return f.tooltip(page);
}

// The value the step line of device 1's signal 10 (a boolean) shows at t: its last event at or before t.
function heldAt(t) {
  const steps = g_aDemoEvents.filter(e => e.device === 1 && e.signal === 10 && e.time_s <= t);
  return steps[steps.length - 1];
}

// Views of the demo with and without an event of device 1 in them; the cursor at fractions of each.
const g_aTooltipViews = [
  { view: [6.6, 7.3], name: 'no event of device 1 in view' },
  { view: [6.3, 7.3], name: 'one event in view, one just beyond it' },
  { view: null, name: 'the whole window' },
];

for (const c of g_aTooltipViews) {
  test('the tooltip names an event the lane draws in view (' + c.name + ')', async () => {
    const page = await fresh(g_strDemo);
    if (c.view) await page.evaluate(([a, b]) => window.djnlView.setXRange(a, b), c.view);
    const [a, b] = await xRange(page);
    const inView = g_aDemoEvents.filter(e => e.device === 1 && e.time_s >= a && e.time_s <= b);
    for (const fx of [0.1, 0.5, 0.9]) {
      const t = a + (b - a) * fx;
      const tip = await hover(page, 1, t, 0.5);
      assert.equal(tip.visible, true, 'at ' + t);
      const e = g_aDemoEvents.find(x => x.index === Number(tip.index));
      assert.ok(e, tip.text);
      if (inView.length) {
        assert.ok(e.time_s >= a && e.time_s <= b, 'event ' + e.index + ' at ' + e.time_s + ' s lies outside ' + a + ' .. ' + b);
      } else {
        // The step line holds the value of the last event before the view: the tooltip names that one.
        assert.equal(e.index, heldAt(t).index, tip.text);
        assert.match(tip.text, new RegExp('\\svalue\\s+' + (heldAt(t).value ? 'true' : 'false') + '\\s'));
      }
    }
    await page.close();
  });
}

test('the tooltip never names a series that is switched off', async () => {
  const page = await fresh(g_strDemo);
  const entry = laneOf(page, 1).locator('.u-legend .u-series', { hasText: 'signal 10 ' });
  await entry.click();
  const [a, b] = await xRange(page);
  for (const e of g_aDemoEvents.filter(x => x.device === 1)) {
    const tip = await hover(page, 1, e.time_s);
    if (!tip.visible) continue;
    const named = g_aDemoEvents.find(x => x.index === Number(tip.index));
    assert.notEqual(named.signal, 10, 'hovering at ' + e.time_s + ' of ' + a + ' .. ' + b + ': ' + tip.text);
  }
  await page.close();
});

test('the picker lists every lane and series, finds by id, and switches them off and on', async () => {
  const page = await fresh(g_strMany8);
  const data = await f.pageData(page);
  const picker = page.locator('#djnl-picker');
  await picker.locator('summary').click();
  assert.equal(await picker.locator('.djnl-picker-list > li').count(), data.lanes.length);
  assert.equal(await picker.locator('input[data-series]').count(), data.lanes.reduce((n, l) => n + l.series.length, 0));
  const search = page.locator('#djnl-picker-search');
  const visible = () => picker.locator('.djnl-picker-list > li:visible').evaluateAll(es => es.map(e => Number(e.dataset.device)));
  // Signal ids are 10 d + s: "53" is signal 3 of device 5, "5" device 5, "5/" device 5 as well.
  for (const [q, devices] of [['53', [5]], ['5', [5]], ['5/3', [5]], ['99', []], ['', data.lanes.map(l => l.device)]]) {
    await search.fill(q);
    assert.deepEqual(await visible(), devices, 'search ' + JSON.stringify(q));
  }
  // A series off in the picker is off in its legend, and back.
  const box = picker.locator('input[data-series="3/32"]');
  const legend = laneOf(page, 3).locator('.u-legend .u-series', { hasText: 'signal 32 ' });
  await box.uncheck();
  assert.match(await legend.getAttribute('class'), /\bu-off\b/);
  await legend.click();
  assert.equal(await box.isChecked(), true, 'the legend toggle shows in the picker');
  // A lane off in the picker is gone from the page; "show all" brings it back.
  await picker.locator('input[data-lane="1"]').uncheck();
  assert.equal(await laneOf(page, 2).isVisible(), false);
  await picker.locator('button[data-action="all"]').click();
  assert.equal(await laneOf(page, 2).isVisible(), true);
  await page.close();
});

test('the picker says what the data leaves out', async () => {
  const page = await fresh(g_strMany64);
  const data = await f.pageData(page);
  assert.ok(data.omitted.signals > 0, 'the budget leaves signals out');
  const note = await page.locator('#djnl-picker [data-field="filter"]').textContent();
  assert.match(note, new RegExp('\\b' + data.omitted.signals + ' signal ids\\b.*--signal'));
  await page.close();
});

test('a collapsed lane keeps its heading, stops redrawing, and catches up when expanded', async () => {
  const page = await fresh(g_strDemo);
  const heading = laneOf(page, 2).locator('h2');
  const [a, b] = await xRange(page);
  await heading.click();
  assert.equal(await heading.getAttribute('aria-expanded'), 'false');
  assert.equal(await laneOf(page, 2).locator('.uplot').isVisible(), false);
  await page.evaluate(() => window.djnlView.setXRange(2, 4));
  const ranges = await page.evaluate(() => window.djnlView.laneXRanges());
  const l2 = (await f.pageData(page)).lanes.findIndex(l => l.device === 2);
  ranges.forEach((r, l) => assert.deepEqual(r, l === l2 ? [a, b] : [2, 4], 'lane ' + l));
  await heading.click();
  assert.deepEqual((await page.evaluate(() => window.djnlView.laneXRanges()))[l2], [2, 4]);
  await f.screenshotChecked(page, 'page-demo-expanded');
  await page.close();
});

test('collapse all leaves 64 lanes as headings on one screen; expand all brings the charts back', async () => {
  const page = await fresh(g_strMany64);
  await page.locator('#djnl-picker summary').click();
  const height = () => page.evaluate(() => document.getElementById('djnl-lanes').getBoundingClientRect().height);
  const tall = await height();
  await page.locator('#djnl-picker button[data-action="collapse"]').click();
  const short = await height();
  assert.ok(short < tall / 5 && short < 64 * 40, tall + ' px, collapsed ' + short + ' px');
  assert.equal(await page.locator('.djnl-lane .uplot:visible').count(), 0);
  await page.evaluate(() => window.djnlView.setXRange(3, 4));
  await page.locator('#djnl-picker button[data-action="expand"]').click();
  assert.equal(await page.locator('.djnl-lane .uplot:visible').count(), 64);
  assert.deepEqual((await page.evaluate(() => window.djnlView.laneXRanges()))[0], [3, 4]);
  await page.close();
});

test('only lanes on screen redraw; a lane scrolled to takes the view', async () => {
  const page = await fresh(g_strMany64);
  await page.evaluate(() => window.scrollTo(0, 0));
  const [a, b] = await xRange(page);
  await page.evaluate(() => window.djnlView.setXRange(3, 4));
  const ranges = await page.evaluate(() => window.djnlView.laneXRanges());
  assert.deepEqual(ranges[0], [3, 4], 'the first lane is on screen');
  assert.deepEqual(ranges[63], [a, b], 'the last lane is far below the screen and keeps its drawing');
  await laneOf(page, 64).scrollIntoViewIfNeeded();
  await page.waitForFunction(() => window.djnlView.laneXRanges()[63][0] === 3);
  await page.close();
});

test('the overview shows the view on the whole window; a click there moves the view', async () => {
  const page = await fresh(g_strDemo);
  const overview = page.locator('#djnl-overview');
  assert.equal(await overview.getAttribute('data-view'), '0.0000 1.0000');
  await page.evaluate(() => window.djnlView.setXRange(2, 3));
  const [x0, x1] = (await overview.getAttribute('data-view')).split(' ').map(Number);
  const w = (await f.pageData(page)).window;
  const [lo, hi] = [w.from - (w.to - w.from) * 0.01, w.to + (w.to - w.from) * 0.01];  // the window and its margins
  assert.ok(Math.abs(x0 - (2 - lo) / (hi - lo)) < 2e-4 && Math.abs(x1 - (3 - lo) / (hi - lo)) < 2e-4, [x0, x1].join(' '));
  const box = await overview.boundingBox();
  await page.mouse.click(box.x + box.width * 0.75, box.y + box.height / 2);
  const [a, b] = await xRange(page);
  const mid = lo + (hi - lo) * 0.75;
  assert.ok(Math.abs((a + b) / 2 - mid) < (hi - lo) / box.width * 2 && Math.abs(b - a - 1) < 1e-9, [a, b].join(' '));
  await page.close();
});

// A number as the page writes it: 7 significant digits at most.
function fmt(v) {
  return String(Number(v.toPrecision(7)));
}

test('the range bar names the part of the window shown, never the margins', async () => {
  const page = await fresh(g_strDemo);
  const w = (await f.pageData(page)).window;
  const whole = fmt(w.from) + ' s … ' + fmt(w.to) + ' s';
  assert.equal(await page.locator('#djnl-range').textContent(), 'showing ' + whole + ' of ' + whole + ': every event');
  await page.evaluate(() => window.djnlView.setXRange(-1, 1));
  assert.match(await page.locator('#djnl-range').textContent(), new RegExp('^showing ' + fmt(w.from).replace('.', '\\.') + ' s … '));
  await page.close();
});

test('an empty window says why', async () => {
  const html = f.viewPage(g_strDemoLog, 'demo-empty', ['--from', '50', '--to', '60']);
  const page = await fresh(html);
  assert.equal(await page.locator('.djnl-empty').textContent(), 'no events between 50 s and 60 s; the log spans 0 to 10 s');
  await page.close();
});

test('a view without events says why in the notice', async () => {
  // Device 1 reports at x.5 s only: 6.6 .. 7.3 s holds none of its events.
  const page = await fresh(f.viewPage(g_strDemoLog, 'demo-device-1', ['--device', '1']));
  const notice = page.locator('#djnl-notice');
  assert.equal(await notice.isVisible(), false);
  await page.evaluate(() => window.djnlView.setXRange(6.6, 7.3));
  assert.equal(await notice.isVisible(), true);
  assert.equal(await notice.textContent(), 'no events between 6.6 s and 7.3 s; the log spans 0 to 10 s');
  await page.evaluate(() => window.djnlView.setXRange(6.4, 7.3));
  assert.equal(await notice.isVisible(), false);
  await page.close();
});

// The data a page of djnl view embeds.
function embedded(html) {
  const text = require('node:fs').readFileSync(html, 'utf8');
  const open = '<script type="application/json" id="djnl-data">';
  const at = text.indexOf(open) + open.length;
  return JSON.parse(text.slice(at, text.indexOf('</script>', at)));
}

test('replaceData of the same lanes and series keeps the charts and draws the new data', async () => {
  const half = embedded(f.viewPage(g_strDemoLog, 'demo-to-5', ['--to', '5']));
  const page = await fresh(g_strDemo);
  const whole = await f.pageData(page);
  assert.deepEqual(half.lanes.map(l => [l.device, l.series.map(s => s.signal)]),
                   whole.lanes.map(l => [l.device, l.series.map(s => s.signal)]), 'the demo to 5 s has every series');
  await page.evaluate(() => { for (const e of document.querySelectorAll('.djnl-lane')) e.dataset.kept = '1'; });
  await page.evaluate(d => window.djnlViewer.replaceData(d), half);
  assert.equal(await page.locator('.djnl-lane[data-kept="1"]').count(), half.lanes.length, 'the charts stay');
  // The whole window stays the whole window: the new one.
  const [a, b] = await xRange(page);
  const w = half.window;
  assert.ok(Math.abs(a - (w.from - (w.to - w.from) * 0.01)) < 1e-9 && Math.abs(b - (w.to + (w.to - w.from) * 0.01)) < 1e-9,
            [a, b].join(' '));
  assert.match(await page.locator('#djnl-range').textContent(), new RegExp(' of .* … ' + fmt(w.to).replace('.', '\\.') + ' s'));
  const last = g_aDemoEvents.filter(e => e.device === 2 && e.time_s <= 5).pop();
  await page.evaluate(t => window.djnlView.setXRange(t - 0.05, t + 0.05), last.time_s);
  assert.equal((await hover(page, 2, last.time_s)).index, String(last.index));
  // Back to the whole log: the view stays where it is.
  const view = await xRange(page);
  await page.evaluate(d => window.djnlViewer.replaceData(d), whole);
  assert.deepEqual(await xRange(page), view);
  assert.equal((await hover(page, 2, last.time_s)).index, String(last.index));
  assert.equal(await page.locator('.djnl-lane[data-kept="1"]').count(), whole.lanes.length);
  await page.close();
});

test('replaceData refuses data of another format and keeps what it shows', async () => {
  const page = await fresh(g_strDemo);
  await page.evaluate(() => window.djnlView.setXRange(2, 3));
  const said = await page.evaluate(() => {
    try { window.djnlViewer.replaceData({ format: 'djnl-view', version: 2 }); return ''; } catch (e) { return e.message; }
  });
  assert.match(said, /data version 2/);
  assert.deepEqual(await xRange(page), [2, 3]);
  assert.equal(await page.evaluate(() => window.djnlView.ready), true);
  assert.equal(await page.locator('.djnl-lane').count(), 4);
  await page.close();
});

test('? lists the keys, Esc closes the list', async () => {
  const page = await fresh(g_strDemo);
  const keys = page.locator('#djnl-keys');
  assert.equal(await keys.isVisible(), false);
  await page.keyboard.press('?');
  assert.equal(await keys.isVisible(), true);
  for (const k of ['wheel', 'y', 'm', 'g', '?']) assert.ok((await keys.locator('th').allTextContents()).some(t => t.includes(k)), k);
  await page.keyboard.press('Escape');
  assert.equal(await keys.isVisible(), false);
  await page.close();
});

test('go to: an event index or a time centres the view on it, or says why not', async () => {
  const page = await fresh(g_strDemo);
  const w = (await f.pageData(page)).window;
  const e = g_aDemoEvents[200];
  const cases = [
    ['#' + e.index, e.time_s, new RegExp('^event ' + e.index + ' at ')],
    ['event ' + e.index, e.time_s, new RegExp('^event ' + e.index + ' at ')],
    ['7.25', 7.25, /^7\.25 s$/],
    ['#999999', null, /^event 999999 is not on the page/],
    ['50', null, new RegExp('^50 s lies outside the window, ' + fmt(w.from).replace('.', '\\.') + ' s to ')],
  ];
  for (const [text, t, said] of cases) {
    const before = await xRange(page);
    await page.keyboard.press('g');
    await page.locator('#djnl-goto').fill(text);
    await page.keyboard.press('Enter');
    assert.match(await page.locator('#djnl-goto-status').textContent(), said, text);
    const [a, b] = await xRange(page);
    if (t === null) {
      assert.deepEqual([a, b], before, text + ' leaves the view');
    } else {
      assert.ok(Math.abs((a + b) / 2 - t) < 1e-9 && b - a <= 0.1021, text + ': ' + [a, b].join(' '));
    }
    await page.locator('#djnl-goto').blur();
  }
  await page.close();
});

test('m at two points measures Δt and Δvalue between them', async () => {
  const page = await fresh(g_strDemo);
  // Device 2 reports a double; two of its values, zoomed in so that each is apart from the others.
  const values = g_aDemoEvents.filter(e => e.device === 2 && e.kind === 'signal' && typeof e.value === 'number');
  const [p, q] = [values[3], values[7]];
  await page.evaluate(([a, b]) => window.djnlView.setXRange(a, b), [p.time_s - 0.05, q.time_s + 0.05]);
  for (const e of [p, q]) {
    const tip = await hover(page, 2, e.time_s, 0.5);
    assert.equal(tip.index, String(e.index), tip.text);
    await page.keyboard.press('m');
  }
  const out = page.locator('#djnl-measure');
  const dt = Number(await out.getAttribute('data-dt'));
  const dv = Number(await out.getAttribute('data-dv'));
  assert.ok(Math.abs(dt - (q.time_s - p.time_s)) < 1e-9, String(dt));
  assert.ok(Math.abs(dv - (q.value - p.value)) < 1e-9 * Math.max(1, Math.abs(q.value)), String(dv));
  assert.match(await out.textContent(), /^Δt = .* s, Δvalue = /);
  await page.keyboard.press('Escape');
  assert.equal(await out.textContent(), '');
  await page.close();
});

test('the x axis shows the UTC time of day beneath the seconds', async () => {
  const page = await fresh(g_strDemo);
  const data = await f.pageData(page);
  await page.evaluate(() => window.djnlView.setXRange(2, 4));
  const labels = (await page.evaluate(() => window.djnlView.laneXLabels()))[0].filter(Boolean);
  assert.ok(labels.length >= 3, labels.join(' | '));
  for (const label of labels) {
    const [seconds, utc] = label.split('\n');
    const ns = BigInt(data.info.startNs) + BigInt(Math.round(Number(seconds) * 1e9));
    const iso = new Date(Number(ns / 1000000n)).toISOString();
    assert.equal(utc, iso.slice(11, 11 + utc.length), label);
    assert.match(utc, /^\d\d:\d\d:\d\d(\.\d+)?$/, label);
  }
  await page.close();
});

// Per legend entry of a lane ('signal 12', 'commands', ...), its opacity.
function legendOpacity(page, device) {
  return laneOf(page, device).locator('.u-legend .u-series').evaluateAll(es => Object.fromEntries(es.map(e => [
    e.textContent.trim().replace(/^(signal \d+).*$/, '$1'), Number(getComputedStyle(e).opacity)])));
}

test('a lane of 8 series gives the series under the cursor the left y axis; the others fade', async () => {
  const page = await fresh(g_strMany8);
  const data = await f.pageData(page);
  const lane = data.lanes[0];
  assert.equal(lane.series.length, 8);
  await page.evaluate(() => window.djnlView.setXRange(4, 6));
  const over = laneOf(page, lane.device).locator('.u-over');
  for (const s of [5, 2, 7]) {
    // Series s runs about 10 s (its own y scale): hover at its line's height at 5 s.
    const y = await page.evaluate(([l, i]) => {
      const [lo, hi] = window.djnlView.laneYRanges()[l][i];
      return (hi - (10 * i + Math.sin((i + 1) * 100 / 20))) / (hi - lo);
    }, [0, s]);
    const tip = await hover(page, lane.device, 5, y);
    assert.match(tip.text, new RegExp('\\ssignal id\\s+' + lane.series[s].signal + '\\s'), 'series ' + s);
    const left = (await page.evaluate(() => window.djnlView.laneYAxes()))[0][0];
    assert.equal(left.scale, 'y' + s);
    const ticks = left.labels.map(Number).filter(Number.isFinite);
    assert.ok(ticks.length && ticks.every(v => v >= 10 * s - 2 && v <= 10 * s + 2), 'labels ' + left.labels.join(' '));
    // The other series fade (their legend entries too).
    const opacity = await legendOpacity(page, lane.device);
    lane.series.forEach((x, i) => assert.equal(opacity['signal ' + x.signal], i === s ? 1 : 0.3,
                                               'series ' + i + ' with ' + s + ' named'));
  }
  await page.mouse.move(0, 0);
  const after = Object.values(await legendOpacity(page, lane.device));
  assert.ok(after.length >= 8 && after.every(o => o === 1), 'no series fades once the mouse has left: ' + after.join(' '));
  assert.ok(await over.isVisible());
  await page.mouse.move(0, 0);
  await page.locator('#djnl-picker summary').click();
  await page.screenshot({ path: f.artefact('page-many-8x8.png'), fullPage: false });
  await page.close();
});

test('replaceData of other lanes keeps the view, the series switched off and the lanes collapsed; onRangeChange rests first', async () => {
  const page = await fresh(g_strDemo);
  await page.evaluate(() => window.djnlView.setXRange(2, 3));
  await laneOf(page, 2).locator('h2').click();
  await laneOf(page, 1).locator('.u-legend .u-series', { hasText: 'signal 10 ' }).click();
  // Other lanes: the page is built anew.
  const data = embedded(f.viewPage(g_strDemoLog, 'demo-devices-1-2', ['--device', '1', '--device', '2']));
  assert.equal(data.lanes.length, 2);
  await page.evaluate(d => window.djnlViewer.replaceData(d), data);
  assert.deepEqual(await xRange(page), [2, 3]);
  assert.deepEqual(await page.evaluate(() => window.djnlViewer.visibleRange()), { from: 2, to: 3 });
  assert.equal(await laneOf(page, 2).locator('h2').getAttribute('aria-expanded'), 'false');
  assert.match(await laneOf(page, 1).locator('.u-legend .u-series', { hasText: 'signal 10 ' }).getAttribute('class'), /\bu-off\b/);
  assert.equal(await page.locator('.djnl-lane').count(), data.lanes.length, 'the old lanes are gone');

  const calls = await page.evaluate(() => new Promise(resolve => {
    const seen = [];
    window.djnlViewer.onRangeChange(r => seen.push(r));
    for (let k = 1; k <= 5; ++k) window.djnlView.setXRange(k, k + 1);
    setTimeout(() => resolve(seen), 600);
  }));
  const width = (await page.locator('.djnl-lane .u-over').first().boundingBox()).width;
  assert.equal(calls.length, 1, 'one call, after the view rested: ' + JSON.stringify(calls));
  assert.deepEqual({ from: calls[0].from, to: calls[0].to }, { from: 5, to: 6 });
  assert.ok(Math.abs(calls[0].width - width) <= 1, 'the plot\'s width: ' + calls[0].width + ', ' + width);
  await page.close();
});
