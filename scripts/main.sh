#!/usr/bin/env bash
# Builds the library, the djnl tool and the example programs, records a
# sample log, reads it back and writes its timeline page.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh native
cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_EXAMPLES=ON
cmake --build build/linux -j "$(nproc)" --target djnl qvdjnl_example_recorder qvdjnl_example_analysis

log=build/demo.djnl
build/linux/bin/djnl demo "$log" --force  # a second run replaces the log of the first
build/linux/bin/djnl dump "$log" --count 10
build/linux/bin/djnl view "$log" --output build/demo.html
echo "open build/demo.html in a browser: the log's timeline (djnl view)"
