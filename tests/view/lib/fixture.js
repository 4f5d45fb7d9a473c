// What every browser suite of djnl view shares: the command line (run.js passes it on), running
// the djnl tool and the log writer, one browser for the suite, and the checks on what a page drew.
'use strict';
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { PNG } = require('pngjs');
const { launch, openView } = require('./browser');

// --djnl PATH --work DIR --artefacts DIR [--library PATH] [--python PATH] [--source DIR]
function options() {
  const o = { python: '/usr/bin/python3', source: path.resolve(__dirname, '..', '..', '..') };
  const argv = process.argv.slice(2);
  for (let i = 0; i + 1 < argv.length; i += 2) o[argv[i].replace(/^--/, '')] = argv[i + 1];
  for (const k of ['djnl', 'work', 'artefacts']) assert.ok(o[k], 'run.js passes --' + k);
  fs.mkdirSync(o.work, { recursive: true });
  fs.mkdirSync(o.artefacts, { recursive: true });
  return o;
}

const o = options();

function run(program, args, opts = {}) {
  const r = spawnSync(program, args, { cwd: o.work, encoding: 'utf8', maxBuffer: 1 << 30, ...opts });
  if (r.error) throw r.error;
  return r;
}

// Runs djnl; expect: the exit code it must give (0 unless told).
function djnl(args, expect = 0) {
  const r = run(o.djnl, args);
  assert.equal(r.status, expect, 'djnl ' + args.join(' ') + ' exits ' + r.status + ':\n' + r.stderr);
  return r;
}

// Runs make_logs.py with the built library.
function makeLogs(args) {
  const env = { ...process.env, PYTHONPATH: path.join(o.source, 'python'), PYTHONDONTWRITEBYTECODE: '1' };
  if (o.library) env.QVDJNL_LIBRARY = o.library;
  const r = run(o.python, [path.join(__dirname, '..', 'make_logs.py'), ...args], { env });
  assert.equal(r.status, 0, 'make_logs.py ' + args.join(' ') + ':\n' + r.stderr);
  return r.stdout.trim() ? JSON.parse(r.stdout) : null;
}

function work(name) {
  return path.join(o.work, name);
}

// djnl view of log into work/<name>.html; returns the page's path. expect: djnl's exit code.
function viewPage(log, name, args = [], expect = 0) {
  const html = work(name + '.html');
  fs.rmSync(html, { force: true });
  djnl(['view', log, '--output', html, ...args], expect);
  return html;
}

// `djnl info`'s lines as {label: value}: the label fills 14 columns (the first line of each label).
function infoFields(text) {
  const fields = {};
  for (const line of text.split('\n')) {
    const label = line.slice(0, 14).trim();
    if (label && !(label in fields)) fields[label] = line.slice(14);
  }
  return fields;
}

// The device ids that have an event in the log (as `djnl dump --format csv` lists them), ascending.
function devicesOf(log, expect = 0) {
  const csv = djnl(['dump', log, '--format', 'csv'], expect).stdout.trim().split('\n');
  const column = csv[0].split(',').indexOf('device');
  assert.ok(column >= 0, csv[0]);
  const timeColumn = csv[0].split(',').indexOf('time_ns');
  const ids = new Set();
  for (const line of csv.slice(1)) {
    const cells = line.split(',');
    if (timeColumn < 0 || cells[timeColumn] !== '-1') ids.add(Number(cells[column]));
  }
  return [...ids].sort((a, b) => a - b);
}

// One event as `djnl dump --format jsonl` gives it.
function eventAt(log, index) {
  const line = djnl(['dump', log, '--format', 'jsonl', '--from', String(index), '--count', '1']).stdout.trim();
  const e = JSON.parse(line);
  assert.equal(e.index, index);
  return e;
}

let g_browser = null;

async function browser() {
  if (!g_browser) g_browser = await launch();
  return g_browser;
}

async function closeBrowser() {
  if (g_browser) await g_browser.close();
  g_browser = null;
}

// Opens a page and checks what every page must hold to: it drew, said nothing on the console,
// threw nothing, asked for nothing outside itself.
async function open(html) {
  const b = await browser();
  const { page, log } = await openView(b.context, html);
  const error = await page.evaluate(() => (document.getElementById('djnl-error') || {}).textContent || '');
  assert.equal(error, '', 'the viewer stopped');
  assert.equal(await page.evaluate(() => window.djnlView.ready), true);
  assert.deepEqual(log.errors, [], 'page errors');
  assert.deepEqual(log.console.filter(m => m.type === 'error' || m.type === 'warning'), [], 'console');
  assert.deepEqual(log.foreign, [], 'requests outside the page');
  return { page, log };
}

function artefact(name) {
  return path.join(o.artefacts, name);
}

// Pixels of a lane's plot area that carry ink: a colour, not the white, grey and black of the
// background, grid, axes and text (every series and mark colour is saturated).
function inkOf(png) {
  let ink = 0;
  const colours = new Set();
  for (let i = 0; i < png.data.length; i += 4) {
    const r = png.data[i], g = png.data[i + 1], b = png.data[i + 2];
    colours.add((r << 16) | (g << 8) | b);
    if (Math.max(r, g, b) - Math.min(r, g, b) > 40) ++ink;
  }
  return { ink, colours: colours.size };
}

// Per pixel column of png, its pixels of colour rgb: the colour itself or, where a line's edge is
// smoothed, the colour over white at a coverage of 0.3 or more (each channel within 24 of that).
function columnsOf(png, rgb) {
  const out = new Uint32Array(png.width);
  const deepest = [0, 1, 2].reduce((a, c) => (255 - rgb[c] > 255 - rgb[a] ? c : a), 0);
  for (let i = 0; i < png.data.length; i += 4) {
    const cover = (255 - png.data[i + deepest]) / (255 - rgb[deepest]);
    if (cover < 0.3 || cover > 1.1) continue;
    let near = true;
    for (let c = 0; c < 3; ++c) near = near && Math.abs(png.data[i + c] - (255 - cover * (255 - rgb[c]))) <= 24;
    if (near) ++out[(i / 4) % png.width];
  }
  return out;
}

// Per lane (in page order) its device id and the ink of its plot area.
async function laneInk(page) {
  const lanes = page.locator('.djnl-lane');
  const out = [];
  for (let i = 0; i < await lanes.count(); ++i) {
    const lane = lanes.nth(i);
    await lane.scrollIntoViewIfNeeded();
    const shot = await lane.locator('.u-over').screenshot();
    out.push({ device: Number(await lane.getAttribute('data-device')), ...inkOf(PNG.sync.read(shot)) });
  }
  return out;
}

// Keeps a full-page screenshot as artefacts/<name>.png and fails when any lane drew nothing
// (a plot area of one colour, or without ink), except the lanes in blankDevices.
async function screenshotChecked(page, name, blankDevices = []) {
  await page.mouse.move(0, 0);
  await page.screenshot({ path: artefact(name + '.png'), fullPage: true });
  const lanes = await laneInk(page);
  for (const lane of lanes) {
    if (blankDevices.includes(lane.device)) {
      assert.equal(lane.ink, 0, name + ': device ' + lane.device + ' has nothing to draw, yet drew');
    } else {
      assert.ok(lane.colours > 1 && lane.ink > 0, name + ': the lane of device ' + lane.device + ' is blank');
    }
  }
  return lanes;
}

// Client coordinates of time t (seconds since the start) in a lane's plot, at height fraction y.
async function pointOf(page, device, t, y = 0.5) {
  const over = page.locator('.djnl-lane[data-device="' + device + '"] .u-over');
  await over.scrollIntoViewIfNeeded();
  const box = await over.boundingBox();
  const [a, b] = await page.evaluate(() => window.djnlView.xRange());
  // An event on the very edge of the view is hovered two pixels inside it.
  const x = Math.min(box.x + box.width - 2, Math.max(box.x + 2, box.x + (t - a) / (b - a) * box.width));
  return { x, y: box.y + box.height * y };
}

async function tooltip(page) {
  return page.evaluate(() => {
    const t = document.getElementById('djnl-tooltip');
    return { visible: !!t && !t.hidden && t.offsetWidth > 0, index: t ? t.dataset.index : undefined,
             bucket: t ? t.dataset.bucket : undefined, text: t ? t.innerText : '' };
  });
}

// The page's embedded data, as the viewer reads it.
async function pageData(page) {
  return page.evaluate(() => JSON.parse(document.getElementById('djnl-data').textContent));
}

function note(line) {
  process.stdout.write('# ' + line + '\n');
}

module.exports = {
  o, djnl, makeLogs, work, viewPage, infoFields, devicesOf, eventAt, browser, closeBrowser, open, artefact,
  columnsOf, laneInk, screenshotChecked, pointOf, tooltip, pageData, note,
};
