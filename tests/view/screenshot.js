// Writes a screenshot of the demo log's page: node tests/view/screenshot.js DJNL OUT.png
// (DJNL: the built djnl; docs/view-demo.png is made this way).
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { missing, launch, openView } = require('./lib/browser');

async function main(argv) {
  if (argv.length !== 2) {
    process.stderr.write('usage: node screenshot.js DJNL OUT.png\n');
    return 2;
  }
  const djnl = path.resolve(argv[0]), out = path.resolve(argv[1]);
  const lacks = missing();
  if (lacks) {
    process.stderr.write('screenshot.js: needs ' + lacks + '\n');
    return 1;
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'djnl-view-shot-'));
  try {
    for (const args of [['demo', 'demo.djnl'], ['view', 'demo.djnl', '--output', 'demo.html']]) {
      const r = spawnSync(djnl, args, { cwd: dir, encoding: 'utf8' });
      if (r.error || r.status !== 0) {
        process.stderr.write('djnl ' + args.join(' ') + ': ' + (r.error || r.stderr) + '\n');
        return 1;
      }
    }
    const b = await launch({ viewport: { width: 1200, height: 800 } });
    try {
      const { page } = await openView(b.context, path.join(dir, 'demo.html'));
      await page.screenshot({ path: out, fullPage: true });
    } finally {
      await b.close();
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  return 0;
}

main(process.argv.slice(2)).then(code => { process.exitCode = code; },
                                  e => { process.stderr.write(String(e && e.stack || e) + '\n'); process.exitCode = 1; });
