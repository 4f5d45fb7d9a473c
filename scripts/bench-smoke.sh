#!/usr/bin/env bash
# Runs every benchmark once at the tiny size, so the suite cannot rot, and
# the Python speed script on a thousand events; fails only when a benchmark
# reports an error (or the report cannot be made) or the script fails.
# No timing is checked. Usage: scripts/bench-smoke.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: $0 BUILD_DIR}
bench=$build/bin/qv_bench
if [ ! -x "$bench" ]; then
  echo "bench-smoke: $bench was not built" >&2
  exit 1
fi

results=$(mktemp)
log=$(mktemp)
trap 'rm -f "$results" "$log"' EXIT
if ! QV_BENCH_SCALE=tiny "$bench" --benchmark_min_time=0.001 \
  --benchmark_out="$results" --benchmark_out_format=json >"$log" 2>&1; then
  cat "$log" >&2
  echo "bench-smoke: $bench failed" >&2
  exit 1
fi
if ! grep -q '"run_type": "iteration"' "$results"; then
  echo "bench-smoke: no benchmark ran" >&2
  exit 1
fi
if grep -q '"error_occurred": true' "$results"; then
  cat "$log" >&2
  echo "bench-smoke: benchmarks failed" >&2
  python3 bench/report.py "$results" >/dev/null || true
  exit 1
fi
python3 bench/report.py "$results" >/dev/null
echo "bench-smoke: $(grep -c '"run_type": "iteration"' "$results") benchmarks ran"

# The Python package's speed script, on a thousand events (Debian's
# interpreter, where the package's numpy, pandas and Dask are).
if ! /usr/bin/python3 bench/python_bench.py --build "$build" --dir "$build/python-bench-smoke" \
  --events 1000 --logs-events 1000 --repeat 1 >"$log" 2>&1; then
  cat "$log" >&2
  echo "bench-smoke: bench/python_bench.py failed" >&2
  exit 1
fi
echo "bench-smoke: bench/python_bench.py ran"
