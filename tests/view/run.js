// Runs one browser suite of djnl view (suites/<name>.js, node:test):
//   node run.js NAME --djnl PATH --work DIR --artefacts DIR [--library PATH] [--python PATH]
// Without chromium, tests/view/node_modules (npm ci there) or, for the suites that write logs,
// Python with numpy, it reports skipped (exit 77) unless QVDJNL_REQUIRE_BROWSER=1, then it fails.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { missing } = require('./lib/browser');

const g_nSkipped = 77;
const g_aSuites = { Demo: 'demo', Large: 'large', Damage: 'damage', Odd: 'odd', YScale: 'yscale', Page: 'page',
                    Serve: 'serve' };
const g_aWritesLogs = ['Large', 'Damage', 'Odd', 'YScale', 'Page', 'Serve'];

const name = process.argv[2];
if (!(name in g_aSuites)) {
  process.stderr.write('run.js: the suite is one of ' + Object.keys(g_aSuites).join(', ') + '\n');
  process.exit(2);
}
process.argv.splice(2, 1);

function pythonProblem() {
  const i = process.argv.indexOf('--python');
  const python = i > 0 ? process.argv[i + 1] : '/usr/bin/python3';
  if (!fs.existsSync(python)) return python + ' (Debian\'s python3)';
  const r = spawnSync(python, ['-c', 'import numpy'], { encoding: 'utf8' });
  return r.status === 0 ? '' : 'numpy for ' + python + ' (python3-numpy)';
}

let lacks = missing();
if (g_aWritesLogs.includes(name)) {
  const p = pythonProblem();
  if (p) lacks = lacks ? lacks + ', ' + p : p;
}
if (lacks) {
  if (process.env.QVDJNL_REQUIRE_BROWSER === '1') {
    process.stderr.write('djnl view ' + name + ': needs ' + lacks + ' (QVDJNL_REQUIRE_BROWSER=1)\n');
    process.exit(1);
  }
  process.stdout.write('djnl view ' + name + ': skipped, no ' + lacks + '\n');
  process.exit(g_nSkipped);
}
require(path.join(__dirname, 'suites', g_aSuites[name] + '.js'));
