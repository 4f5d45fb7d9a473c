#!/usr/bin/env bash
# Builds the speed suite (Release, build/bench) and runs it in full beside
# its baselines (raw mapped rows, buffered fwrite, pwrite, SQLite), then
# prints the table of every figure with its ratio to the raw limit and to
# SQLite, and the targets met or missed. Nothing fails on speed.
#
# Usage: scripts/bench.sh [qv_bench options]   e.g. --benchmark_filter=Open
#        scripts/bench.sh --callgrind          instructions per event operation
#                                              (valgrind; repeatable on a noisy machine)
# The run's files (about 1.6 GB at the largest) go to $QV_BENCH_DIR, by
# default build/bench, and are removed at the end; the results stay in
# build/bench/results.json.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/deps.sh native

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_WERROR=ON \
  -DQV_BUILD_TESTS=OFF -DQV_BUILD_TOOLS=OFF -DQV_BUILD_BENCH=ON >/dev/null
cmake --build build/bench --target qv_bench -j "$jobs"

if [ "${1:-}" = --callgrind ]; then
  shift
  exec bench/callgrind.sh build/bench "$@"
fi

if [ -z "${QV_BENCH_DIR:-}" ]; then
  export QV_BENCH_DIR=$PWD/build/bench
  # Work folders that an interrupted run left in this build folder.
  rm -rf "$QV_BENCH_DIR"/qv_bench.??????
fi
results=build/bench/results.json
build/bench/bin/qv_bench --benchmark_out="$results" --benchmark_out_format=json "$@"
python3 bench/report.py "$results"
