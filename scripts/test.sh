#!/usr/bin/env bash
# Builds everything and runs every test: the Linux build (warnings are
# errors), then the Windows x64 cross build under Wine where its script
# exists. Safe to run again; reuses build/ folders.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/deps.sh all

cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON
cmake --build build/linux -j "$jobs"
ctest --test-dir build/linux --output-on-failure -j "$jobs" --timeout 600

if [ -x scripts/windows-test.sh ]; then
  scripts/windows-test.sh
fi
echo "all tests passed"
