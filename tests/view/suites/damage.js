// djnl view of damaged logs: a byte flipped inside a row, a closed log cut inside a row, and one
// copy of a device table entry damaged.
// The banner says what `djnl verify` says (in the one line info and dump print), and the events
// before the damage are drawn.
'use strict';
const assert = require('node:assert/strict');
const { test, before, after } = require('node:test');
const f = require('../lib/fixture');

let g_rows;

before(() => {
  g_rows = f.makeLogs(['damaged', f.o.work]);
});

after(() => f.closeBrowser());

// The events `djnl dump` writes of a log ({index, time_s, device}), and its one line on stderr.
function soundPart(log, expect) {
  const r = f.djnl(['dump', log, '--format', 'csv'], expect);
  const rows = r.stdout.trim().split('\n');
  const head = rows[0].split(',');
  const at = name => head.indexOf(name);
  const events = rows.slice(1).map(l => l.split(',')).map(c => ({
    index: Number(c[at('index')]), time_s: Number(c[at('time_s')]), device: Number(c[at('device')]) }));
  return { events, line: r.stderr.trim() };
}

// row: the events that read, up to the damage; shows: what the banner says of them.
const g_aCases = [
  { name: 'flipped', what: 'a log with a byte flipped inside a row', row: () => g_rows.flipped,
    shows: n => 'shows the ' + n + ' events before the damage' },
  { name: 'cut', what: 'a closed log cut inside a row', row: () => g_rows.cut,
    shows: n => 'shows all ' + n + ' events the file holds' },
  { name: 'copy', what: 'a log with one copy of a device table entry damaged', row: () => g_rows.copy,
    shows: n => 'shows all ' + n + ' events the file holds' },
];

for (const c of g_aCases) {
  test('the banner of ' + c.what + ' names the damage, the events before it are drawn', async () => {
    const log = f.work(c.name + '.djnl');
    const verify = f.djnl(['verify', log], 1);
    assert.match(verify.stdout, /^result\s+damaged$/m);
    const summary = /^summary\s+(.*)$/m.exec(verify.stdout)[1];
    const sound = soundPart(log, 1);
    assert.deepEqual(sound.events.map(e => e.index), [...Array(c.row()).keys()], 'dump writes the rows before the damage');
    assert.equal(sound.line, "djnl: '" + log + "': damaged: " + summary);

    const html = f.viewPage(log, c.name, [], 1);
    const { page } = await f.open(html);
    const banner = page.locator('#djnl-banner');
    assert.equal(await banner.isVisible(), true);
    const text = await banner.textContent();
    assert.ok(text.includes(sound.line), text);
    assert.ok(text.includes(c.shows(sound.events.length)), text);
    assert.equal(await page.locator('#djnl-header [data-field="events"]').textContent(),
                 f.infoFields(f.djnl(['info', log], 1).stdout).events);

    // Lanes of the devices the sound part holds, each drawn; the last sound event is there to hover.
    const data = await f.pageData(page);
    const devices = [...new Set(sound.events.map(e => e.device))].sort((a, b) => a - b);
    assert.deepEqual(data.lanes.map(l => l.device), devices);
    await f.screenshotChecked(page, 'damage-' + c.name);
    const last = sound.events[sound.events.length - 1];
    await page.evaluate(t => window.djnlView.setXRange(t - 0.01, t + 0.01), last.time_s);
    const p = await f.pointOf(page, last.device, last.time_s);
    await page.mouse.move(p.x, p.y);
    assert.equal((await f.tooltip(page)).index, String(last.index));
    await page.close();
  });
}

test('a sound log has no banner', async () => {
  const log = f.work('sound.djnl');
  f.djnl(['verify', log]);
  const { page } = await f.open(f.viewPage(log, 'sound'));
  assert.equal(await page.locator('#djnl-banner').isVisible(), false);
  await page.close();
});
