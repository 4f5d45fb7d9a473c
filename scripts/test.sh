#!/usr/bin/env bash
# Builds everything and runs every test: the Linux build (warnings are
# errors), then the Windows x64 cross build under Wine where its script
# exists. Safe to run again; reuses build/ folders.
# Usage: scripts/test.sh [--linux]
#   --linux  the Linux build and its suites only: no Wine, no MinGW, and
#            only the native packages of scripts/deps.sh (the suites that
#            need root report skipped without it)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

linux_only=false
case "${1:-}" in
  --linux) linux_only=true ;;
  "") ;;
  *) echo "usage: $0 [--linux]" >&2; exit 2 ;;
esac

if $linux_only; then
  scripts/deps.sh native
else
  scripts/deps.sh all
fi

# In CI every part is required (QV_REQUIRE_ALL); elsewhere configure names
# each part it leaves out. Said each time: the folder may be reused.
require_all=OFF
case "${CI:-}" in ""|0|false|FALSE|no|NO|off|OFF) ;; *) require_all=ON ;; esac
cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON -DQV_REQUIRE_ALL=$require_all
cmake --build build/linux -j "$jobs"
ctest --test-dir build/linux --output-on-failure -j "$jobs" --timeout 600

if $linux_only; then
  echo "all Linux tests passed"
  exit 0
fi
scripts/windows-test.sh
echo "all tests passed"
