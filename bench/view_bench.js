// How fast djnl view's page is: for logs of 1e6 and 1e7 events (tests/view/make_logs.py large),
// the time djnl view takes to write the page, the page's size, and the viewer's first draw in
// headless chromium (window.djnlView.firstDrawMs: milliseconds since the page began loading),
// best of a few loads. Needs what the browser tests need (tests/view: npm ci; chromium).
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
      const writeMs = run(o.python, [path.join(source, 'tests', 'view', 'make_logs.py'), 'large', String(n), log], env);
      const viewMs = run(path.resolve(o.djnl), ['view', log, '--output', html]);
      const draws = [];
      for (let k = 0; k < Number(o.loads); ++k) {
        const { page, log: said } = await openView(b.context, html, { timeout: 600000 });
        const ms = await page.evaluate(() => window.djnlView.firstDrawMs);
        if (!Number.isFinite(ms) || said.errors.length) throw new Error('the page did not draw: ' + said.errors.join('; '));
        draws.push(ms);
        await page.close();
      }
      const mb = fs.statSync(html).size / 1e6;
      process.stdout.write(n.toExponential(0) + ' events: log written in ' + writeMs.toFixed(0) + ' ms, djnl view ' +
                           viewMs.toFixed(0) + ' ms, page ' + mb.toFixed(1) + ' MB, first draw ' +
                           Math.min(...draws).toFixed(0) + ' ms (best of ' + draws.length + ': ' +
                           draws.map(d => d.toFixed(0)).join(', ') + ')\n');
      if (!o.work) fs.rmSync(log, { force: true });
    }
  } finally {
    await b.close();
    if (!o.work) fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch(e => { process.stderr.write('view_bench: ' + (e && e.message || e) + '\n'); process.exitCode = 1; });
