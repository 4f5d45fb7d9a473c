// How fast djnl view's page is: for logs of 1e6 and 1e7 events (tests/view/make_logs.py large),
// the time djnl view takes to write the page, the page's size, the viewer's first draw in
// headless chromium (window.djnlView.firstDrawMs: milliseconds since the page began loading),
// best of a few loads, and the time of one wheel step and of one pan step (median and max).
// A step is timed in the page from just before its event is dispatched to when every lane's
// canvas holds the new drawing: the handler, uPlot's commit (a microtask) and the rasterizing
// of the canvases, which getImageData forces (else it happens in the next frame's paint).
// Needs what the browser tests need (tests/view: npm ci; chromium).
//
//   node bench/view_bench.js --djnl build/linux/bin/djnl --library build/linux/lib/libQVDjnl.so
//        [--events 1000000,10000000] [--loads 3] [--work DIR]
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { missing, launch, openView } = require('../tests/view/lib/browser');

function options(argv) {
  const o = { events: '1000000,10000000', loads: '3', python: '/usr/bin/python3' };
  for (let i = 0; i + 1 < argv.length; i += 2) o[argv[i].replace(/^--/, '')] = argv[i + 1];
  if (!o.djnl) throw new Error('usage: node bench/view_bench.js --djnl PATH [--library PATH] [--events N,N] [--loads K]');
  return o;
}

function run(program, args, env) {
  const t0 = process.hrtime.bigint();
  const r = spawnSync(program, args, { encoding: 'utf8', env: { ...process.env, ...env }, maxBuffer: 1 << 26 });
  if (r.error || r.status !== 0) throw new Error(program + ' ' + args.join(' ') + ': ' + (r.error || r.stderr));
  return Number(process.hrtime.bigint() - t0) / 1e6;
}

// Wheel steps in and out at a few places (crossing from the summary into the raw run and back),
// then pan steps (shift+drag, one mousemove each) at a few zoom depths. Milliseconds per step.
function interactionTimes(page) {
  return page.evaluate(async () => {
    const over = document.querySelector('.djnl-lane .u-over');
    const box = over.getBoundingClientRect();
    const y = box.top + box.height / 2;
    const nextFrame = () => new Promise(r => requestAnimationFrame(() => r()));
    // A task after the current one: every microtask (uPlot's commit) has run by then.
    const afterTasks = () => new Promise(r => { const c = new MessageChannel(); c.port1.onmessage = () => r(); c.port2.postMessage(0); });
    const rasterize = () => {
      for (const c of document.querySelectorAll('.djnl-lane canvas')) c.getContext('2d').getImageData(0, 0, 1, 1);
    };
    const timed = async fire => {
      await nextFrame();
      const t0 = performance.now();
      fire();
      await afterTasks();
      rasterize();
      return performance.now() - t0;
    };
    const wheel = [], pan = [];
    const at = fx => box.left + fx * box.width;
    for (const [fx, steps] of [[0.5, 40], [0.25, 25], [0.8, 25]]) {
      for (const dir of [-100, 100]) {
        for (let k = 0; k < steps; ++k) {
          wheel.push(await timed(() => over.dispatchEvent(new WheelEvent('wheel', {
            deltaY: dir, clientX: at(fx), clientY: y, bubbles: true, cancelable: true }))));
        }
      }
      window.djnlView.setXRange(...window.djnlView.xRange());
    }
    for (const depth of [0, 10, 25]) {
      window.djnlView.setXRange(-Infinity, Infinity);
      for (let k = 0; k < depth; ++k) {
        over.dispatchEvent(new WheelEvent('wheel', { deltaY: -100, clientX: at(0.5), clientY: y, bubbles: true, cancelable: true }));
      }
      await nextFrame();
      over.dispatchEvent(new MouseEvent('mousedown', { clientX: at(0.5), clientY: y, shiftKey: true, button: 0, bubbles: true, cancelable: true }));
      for (let k = 1; k <= 30; ++k) {
        const x = at(0.5 + (k <= 15 ? k : 30 - k) * 0.01);
        pan.push(await timed(() => document.dispatchEvent(new MouseEvent('mousemove', { clientX: x, clientY: y, shiftKey: true, bubbles: true }))));
      }
      document.dispatchEvent(new MouseEvent('mouseup', { clientX: at(0.5), clientY: y, bubbles: true }));
    }
    return { wheel, pan };
  });
}

function median(a) {
  const s = [...a].sort((x, y) => x - y);
  return s.length ? s[(s.length - 1) >> 1] : NaN;
}

function summary(name, times) {
  return name + ' median ' + median(times).toFixed(1) + ' ms, max ' + Math.max(...times).toFixed(1) + ' ms (' +
         times.length + ' steps)';
}

async function main() {
  const o = options(process.argv.slice(2));
  const lacks = missing();
  if (lacks) throw new Error('needs ' + lacks);
  const work = o.work || fs.mkdtempSync(path.join(os.tmpdir(), 'djnl-view-bench-'));
  fs.mkdirSync(work, { recursive: true });
  const source = path.resolve(__dirname, '..');
  const env = { PYTHONPATH: path.join(source, 'python'), PYTHONDONTWRITEBYTECODE: '1' };
  if (o.library) env.QVDJNL_LIBRARY = path.resolve(o.library);
  const b = await launch();
  try {
    for (const n of o.events.split(',').map(Number)) {
      const log = path.join(work, 'bench-' + n + '.djnl');
      const html = path.join(work, 'bench-' + n + '.html');
      // A log kept in --work from an earlier run is used again (writing 1e7 events takes a while).
      const writeMs = o.work && fs.existsSync(log) ? 0
        : run(o.python, [path.join(source, 'tests', 'view', 'make_logs.py'), 'large', String(n), log], env);
      const viewMs = run(path.resolve(o.djnl), ['view', log, '--output', html]);
      const draws = [];
      for (let k = 0; k < Number(o.loads); ++k) {
        const { page, log: said } = await openView(b.context, html, { timeout: 600000 });
        const ms = await page.evaluate(() => window.djnlView.firstDrawMs);
        if (!Number.isFinite(ms) || said.errors.length) throw new Error('the page did not draw: ' + said.errors.join('; '));
        draws.push(ms);
        await page.close();
      }
      const { page } = await openView(b.context, html, { timeout: 600000 });
      // The raw events and the levels decode while the page is idle after the first draw.
      await page.waitForFunction(() => window.djnlView.idle === true, null, { timeout: 600000 });
      const steps = await interactionTimes(page);
      await page.close();
      const mb = fs.statSync(html).size / 1e6;
      process.stdout.write(n.toExponential(0) + ' events: log written in ' + writeMs.toFixed(0) + ' ms, djnl view ' +
                           viewMs.toFixed(0) + ' ms, page ' + mb.toFixed(1) + ' MB, first draw ' +
                           Math.min(...draws).toFixed(0) + ' ms (best of ' + draws.length + ': ' +
                           draws.map(d => d.toFixed(0)).join(', ') + ')\n' +
                           '  ' + summary('wheel step', steps.wheel) + '; ' + summary('pan step', steps.pan) + '\n');
      if (!o.work) fs.rmSync(log, { force: true });
    }
  } finally {
    await b.close();
    if (!o.work) fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch(e => { process.stderr.write('view_bench: ' + (e && e.message || e) + '\n'); process.exitCode = 1; });
