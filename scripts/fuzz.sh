#!/usr/bin/env bash
# Builds the libFuzzer target over opening and reading a column archive file
# (clang, AddressSanitizer + UndefinedBehaviorSanitizer) in build/fuzz and
# runs it for the given number of seconds from the committed seed corpus.
# Fails on any finding; the crashing input is left in build/fuzz/findings/.
# Usage: scripts/fuzz.sh SECONDS
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:?usage: $0 SECONDS}"
case "$seconds" in ''|*[!0-9]*) echo "SECONDS must be a whole number" >&2; exit 2 ;; esac

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON -DQV_FUZZ=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DQV_BUILD_BENCH=OFF -DQV_BUILD_TOOLS=OFF >/dev/null
cmake --build build/fuzz --target qv_fuzz_cla_open

# The fuzzer adds inputs to its first corpus folder: work on a copy so the
# committed seeds stay as they are.
work=build/fuzz/corpus
rm -rf "$work"
mkdir -p "$work" build/fuzz/findings
cp tests/fuzz/corpus/* "$work"/
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  build/fuzz/bin/qv_fuzz_cla_open -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=65536 -artifact_prefix=build/fuzz/findings/ "$work"
echo "fuzzing ran ${seconds}s without a finding"
