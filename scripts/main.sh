#!/usr/bin/env bash
# Builds the library and the djnl tool, records a sample log and reads it back.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh native
cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/linux -j "$(nproc)" --target djnl

log=build/demo.djnl
build/linux/bin/djnl demo "$log" --force  # a second run replaces the log of the first
build/linux/bin/djnl dump "$log" --count 10
