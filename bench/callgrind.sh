#!/usr/bin/env bash
# Instructions per event, counted by callgrind: repeatable where timings are
# not (a shared, noisy machine). Each operation runs in its own qv_bench
# process at a reduced size; only the instructions inside the named function
# (and everything it calls) are collected, then divided by the number of
# events that benchmark handled (its iterations times the events per call).
# Kernel work (page faults, system calls) is not counted. For the log's own
# operations the instructions are then broken down by function (self cost,
# per event), which shows where they go.
# Usage: bench/callgrind.sh BUILD_DIR   (scripts/bench.sh --callgrind builds first)
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
bench=$build/bin/qv_bench
command -v valgrind >/dev/null || { echo "callgrind: valgrind is not installed" >&2; exit 1; }
[ -x "$bench" ] || { echo "callgrind: $bench was not built" >&2; exit 1; }

# 1e5 rows (and 1e4 random reads) at this factor.
export QV_BENCH_SCALE=${QV_BENCH_SCALE:-0.01}
export QV_BENCH_DIR=${QV_BENCH_DIR:-$build}
# Functions listed per breakdown, and where the raw callgrind files go
# (kept when set, for callgrind_annotate by hand).
top=${QV_CALLGRIND_TOP:-12}
if [ -n "${QV_CALLGRIND_KEEP:-}" ]; then
  out=$QV_CALLGRIND_KEEP
  mkdir -p "$out"
else
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
fi

rows=$(awk -v s="$QV_BENCH_SCALE" 'BEGIN { printf "%d", 1e7 * s + 0.5 }')
batch=$((rows < 4096 ? rows : 4096))
# The C interface's benchmarks run at a tenth of the log's size.
crows=$(awk -v s="$QV_BENCH_SCALE" 'BEGIN { printf "%d", 1e6 * s + 0.5 }')
cbatch=$((crows < 4096 ? crows : 4096))

# what | benchmark | function collected | events per call | target (instructions per event; - for none) | broken down
# [| extra qv_bench arguments: a benchmark without a fixed iteration count
# runs one round of one iteration, so that every collected call is counted)
# A pattern names the overload the benchmark calls and no other: collection
# toggles on every entry of a matching function, so an overload that calls
# another matching one would switch it off inside.
cases=(
  "log AddEvent|BM_AddEvent/events:$rows/|QVDjnlDeviceJournalCreator::AddEvent(*|1|120|yes"
  "log AddEvents, $batch per call|BM_AddEvents/events:$rows/batch:$batch/|QVDjnlDeviceJournalCreator::AddEvents(std::vector*|$batch|80|yes"
  "C add_events, $cbatch per call|BM_CAddEvents/events:$crows/batch:$cbatch/|qvdjnl_writer_add_events|$cbatch|85|yes"
  "raw mapped append|BM_RawMappedAppend/events:$rows/|Bench::RawMappedWriter::Append(*|1|-|no"
  "buffered fwrite|BM_FwriteAppend/events:$rows/|Bench::FwriteWriter::Append(*|1|-|no"
  "SQLite insert|BM_SqliteInsert/events:$rows/|Bench::SqliteWriter::Append(*|1|-|no"
  "log GetEvent, sequential|BM_GetEventSequential/|QVDjnlDeviceJournal::GetEvent(*|1|-|no"
  "log GetEvent, random|BM_GetEventRandom/|QVDjnlDeviceJournal::GetEvent(*|1|100|yes"
  "log GetEvents, $batch per call|BM_GetEventsSequential/|QVDjnlDeviceJournal::GetEvents(long, unsigned long, std::vector*|$batch|60|yes"
  "raw mapped read, sequential|BM_RawMappedReadSequential/|Bench::RawMappedReader::Get(*|1|-|no"
  "raw mapped read, random|BM_RawMappedReadRandom/|Bench::RawMappedReader::Get(*|1|-|no"
  "SQLite cursor step|BM_SqliteScan/|Bench::SqliteScanReader::Get(*|1|-|no"
  "SQLite SELECT by rowid, random|BM_SqliteSelectRandom/|Bench::SqliteReader::Get(*|1|-|no"
  "log open of a 10-row log, per open|BM_Open/events:10/|QVDjnlDeviceJournal::QVDjnlDeviceJournal(*|1|-|yes|--benchmark_min_time=0.001"
  "log create and destroy, per log|BM_CreateDestroy/|QVDjnlDeviceJournalCreator::*QVDjnlDeviceJournalCreator(*|1|-|yes|--benchmark_min_time=0.001"
)

table="| operation | instructions per event | target | status |
|---|---|---|---|"
breakdowns=""
for entry in "${cases[@]}"; do
  IFS='|' read -r what filter function per_call target broken extra <<<"$entry"
  file=$out/callgrind.$(echo "$what" | tr -c 'A-Za-z0-9\n' '_')
  valgrind --tool=callgrind --collect-atstart=no --toggle-collect="$function" \
    --callgrind-out-file="$file" "$bench" --benchmark_filter="^$filter" ${extra:+"$extra"} \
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
  iterations=$(awk -F'[:,]' '/"iterations":/ { gsub(/ /, "", $2); print $2; exit }' "$file.json")
  events=$((iterations * per_call))
  total=$(awk '/^(summary|totals):/ { print $2; exit }' "$file")
  table+=$'\n'$(awk -v w="$what" -v t="${total:-0}" -v e="$events" -v g="$target" 'BEGIN {
    v = t / e
    s = g == "-" ? "-" : (v <= g ? "met" : "MISSED")
    printf "| %s | %.1f | %s | %s |", w, v, g == "-" ? "-" : "<= " g, s }')
  if [ "$broken" = yes ]; then
    # Self cost of each function, per event: "Ir file:function" lines.
    breakdowns+=$'\n'"### $what: instructions per event by function (self cost; $events events)"$'\n\n'
    breakdowns+="| instructions per event | share | function |"$'\n'"|---|---|---|"$'\n'
    breakdowns+=$(callgrind_annotate --inclusive=no --threshold=100 "$file" 2>/dev/null |
      awk -v e="$events" -v t="${total:-0}" -v n="$top" '
        /^ *[0-9,]+ +\(/ && / [^ ]+:/ && !/PROGRAM TOTALS/ {
          ir = $1; gsub(",", "", ir)
          fn = $0; sub(/^ *[0-9,]+ +\([^)]*\) +/, "", fn)
          sub(/^[^:]*:/, "", fn); sub(/ \[[^]]*\]$/, "", fn)
          if (++k <= n) printf "| %.1f | %.0f %% | `%s` |\n", ir / e, 100 * ir / t, fn
        }')
    breakdowns+=$'\n'
  fi
done

echo "instructions per event (callgrind, $rows-row logs, scale $QV_BENCH_SCALE)"
echo
echo "$table"
echo "$breakdowns"
