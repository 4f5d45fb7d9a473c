#!/usr/bin/env bash
# Checks that every prerequisite of every suite is here, as CI needs it
# (.ci/run calls it after scripts/deps.sh): one line on standard error per
# missing one, naming it and what needs it, and exit 1 if any is missing.
# The build's own packages (GoogleTest, CLI11, nlohmann_json, ...) are
# required by the configure step itself in CI (QV_REQUIRE_ALL, cmake/QVParts.cmake).
# Usage: scripts/require.sh
set -uo pipefail
cd "$(dirname "$0")/.."

missing=0
lacks() { echo "missing: $1 ($2)" >&2; missing=1; }

[ "$(id -u)" -eq 0 ] || lacks "root" "tests/filesystem and the full-disk demo test mount file systems"
for tool in mount umount losetup mkfs.ext4 mkfs.btrfs; do
  command -v "$tool" >/dev/null 2>&1 || lacks "$tool" "tests/filesystem; scripts/deps.sh installs it"
done
if command -v losetup >/dev/null 2>&1 && [ "$(id -u)" -eq 0 ] && ! losetup --find >/dev/null 2>&1; then
  lacks "a free loop device" "tests/filesystem attaches its disk images to one"
fi
for tool in node chromium rsvg-convert pkg-config wine x86_64-w64-mingw32-g++-posix clang++; do
  command -v "$tool" >/dev/null 2>&1 || lacks "$tool" "scripts/deps.sh installs it"
done
for tool in mcs mono; do
  command -v "$tool" >/dev/null 2>&1 || lacks "$tool" "the C# binding's tests (tests/bindings/csharp); scripts/deps.sh installs it"
done
for module in pytest numpy pandas dask distributed; do
  /usr/bin/python3 -c "import $module" >/dev/null 2>&1 ||
    lacks "the Python module $module of /usr/bin/python3" "tests/python; scripts/deps.sh installs it"
done
[ -f tools/djnl/view/node_modules/uplot/dist/uPlot.iife.min.js ] ||
  lacks "tools/djnl/view/node_modules" "djnl view and its tests; run scripts/deps.sh"
[ -f tests/view/node_modules/playwright-core/package.json ] ||
  lacks "tests/view/node_modules" "the browser tests of djnl view; run scripts/deps.sh"
exit "$missing"
