#!/usr/bin/env bash
# Instructions per event operation, counted by callgrind: repeatable where
# timings are not (a shared, noisy machine). Each operation runs in its own
# qv_bench process at a reduced size; only the instructions inside the named
# function (and everything it calls) are collected, then divided by the
# number of calls. Kernel work (page faults, system calls) is not counted.
# Usage: bench/callgrind.sh BUILD_DIR   (scripts/bench.sh --callgrind builds first)
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
bench=$build/bin/qv_bench
command -v valgrind >/dev/null || { echo "callgrind: valgrind is not installed" >&2; exit 1; }
[ -x "$bench" ] || { echo "callgrind: $bench was not built" >&2; exit 1; }

# 1e5 rows (and 1e4 random reads) at this factor.
export QV_BENCH_SCALE=${QV_BENCH_SCALE:-0.01}
export QV_BENCH_DIR=${QV_BENCH_DIR:-$build}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# what | benchmark family | function collected | calls
# The calls are those of that benchmark at QV_BENCH_SCALE: every row once for
# appends and sequential reads, the random reads for random reads.
rows=$(awk -v s="$QV_BENCH_SCALE" 'BEGIN { printf "%d %d", 1e7 * s + 0.5, 1e6 * s + 0.5 }')
read -r n_rows n_reads <<<"$rows"
cases=(
  "log AddEvent|BM_AddEvent/events:$n_rows/|QVDjnlDeviceJournalCreator::AddEvent(*|$n_rows"
  "raw mapped append|BM_RawMappedAppend/events:$n_rows/|Bench::RawMappedWriter::Append(*|$n_rows"
  "buffered fwrite|BM_FwriteAppend/events:$n_rows/|Bench::FwriteWriter::Append(*|$n_rows"
  "SQLite insert|BM_SqliteInsert/events:$n_rows/|Bench::SqliteWriter::Append(*|$n_rows"
  "log GetEvent, sequential|BM_GetEventSequential/|QVDjnlDeviceJournal::GetEvent(*|$n_rows"
  "raw mapped read, sequential|BM_RawMappedReadSequential/|Bench::RawMappedReader::Get(*|$n_rows"
  "SQLite cursor step|BM_SqliteScan/|Bench::SqliteScanReader::Get(*|$n_rows"
  "log GetEvent, random|BM_GetEventRandom/|QVDjnlDeviceJournal::GetEvent(*|$n_reads"
  "raw mapped read, random|BM_RawMappedReadRandom/|Bench::RawMappedReader::Get(*|$n_reads"
  "SQLite SELECT by rowid, random|BM_SqliteSelectRandom/|Bench::SqliteReader::Get(*|$n_reads"
)

echo "instructions per call (callgrind, $n_rows-row logs, scale $QV_BENCH_SCALE)"
echo
echo "| operation | instructions per call |"
echo "|---|---|"
for entry in "${cases[@]}"; do
  IFS='|' read -r what filter function calls <<<"$entry"
  file=$out/callgrind.$RANDOM
  valgrind --tool=callgrind --collect-atstart=no --toggle-collect="$function" \
    --callgrind-out-file="$file" "$bench" --benchmark_filter="^$filter" \
    --benchmark_out="$file.json" --benchmark_out_format=json >/dev/null 2>"$file.log" || {
    echo "callgrind: $what failed:" >&2
    cat "$file.log" >&2
    exit 1
  }
  if ! grep -q '"run_type": "iteration"' "$file.json" || grep -q '"error_occurred": true' "$file.json"; then
    echo "callgrind: $what did not run cleanly:" >&2
    cat "$file.json" >&2
    exit 1
  fi
  total=$(awk '/^(summary|totals):/ { print $2; exit }' "$file")
  awk -v w="$what" -v t="${total:-0}" -v c="$calls" 'BEGIN { printf "| %s | %.0f |\n", w, t / c }'
done
