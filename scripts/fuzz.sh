#!/usr/bin/env bash
# Builds the libFuzzer targets over a column archive file (clang,
# AddressSanitizer + UndefinedBehaviorSanitizer) in build/fuzz and runs each
# for the given number of seconds from its committed seed corpus:
#   qv_fuzz_cla_open        arbitrary bytes opened and read in every way
#   qv_fuzz_cla_structured  layout-aware mutations, checksums resealed, the
#                           library compared with the format oracle
# Fails on any finding; the input is left in build/fuzz/findings/ (named
# after the target).
# Usage: scripts/fuzz.sh SECONDS [open|structured]   (both when not named)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:?usage: $0 SECONDS [open|structured]}"
case "$seconds" in ''|*[!0-9]*) echo "SECONDS must be a whole number" >&2; exit 2 ;; esac
which="${2:-both}"
case "$which" in open|structured|both) ;; *) echo "target must be open or structured" >&2; exit 2 ;; esac

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON -DQV_FUZZ=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DQV_BUILD_BENCH=OFF -DQV_BUILD_TOOLS=OFF >/dev/null
cmake --build build/fuzz --target qv_fuzz_cla_open qv_fuzz_cla_structured

# run NAME SEEDS...: the fuzzer adds inputs to its first corpus folder, so
# it works on a copy and the committed seeds stay as they are.
run() {
  local name="$1"
  shift
  local work="build/fuzz/corpus-$name"
  rm -rf "$work"
  mkdir -p "$work" build/fuzz/findings
  for seeds in "$@"; do cp "$seeds"/* "$work"/; done
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "build/fuzz/bin/qv_fuzz_cla_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -artifact_prefix="build/fuzz/findings/$name-" "$work"
  echo "fuzzing $name ran ${seconds}s without a finding"
}
if [ "$which" != structured ]; then run open tests/fuzz/corpus; fi
if [ "$which" != open ]; then run structured tests/fuzz/corpus-structured tests/fuzz/corpus; fi
