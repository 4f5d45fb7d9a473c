#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; safe to run again.
# Usage: scripts/deps.sh [native|windows|all]   (default: all)
set -euo pipefail

# mount (mount, umount, losetup), e2fsprogs (mkfs.ext4) and btrfs-progs
# (mkfs.btrfs): tests/filesystem mounts small real file systems (as root).
# python3-numpy, -pandas, -dask, -distributed, -pytest: the Python package
# and its suite (tests/python), run by Debian's /usr/bin/python3.
# librsvg2-bin (rsvg-convert): tests/tool renders the plot's SVG to a picture.
# pkg-config: tests/package builds a consumer from qvdjnl.pc.
# nodejs, npm: the charting library djnl view embeds (npm ci below); chromium:
# the browser tests of the view's page (tests/view).
native=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev googletest
        libbenchmark-dev libboost-dev libsqlite3-dev libcli11-dev nlohmann-json3-dev python3 valgrind pkg-config
        python3-numpy python3-pandas python3-dask python3-distributed python3-pytest
        mount e2fsprogs btrfs-progs librsvg2-bin nodejs npm chromium)
windows=(g++-mingw-w64-x86-64-posix wine wine64)

case "${1:-all}" in
  native) wanted=("${native[@]}") ;;
  windows) wanted=("${windows[@]}") ;;
  all) wanted=("${native[@]}" "${windows[@]}") ;;
  *) echo "usage: $0 [native|windows|all]" >&2; exit 2 ;;
esac

# The npm packages pinned by a package-lock.json, installed beside it (no
# root needed) when node_modules is missing or older than the lock file:
# tools/djnl/view (the library djnl view embeds; the build needs it) and
# tests/view (the browser tests), when that folder has one.
npm_packages() {
  local dir
  for dir in tools/djnl/view tests/view; do
    [ -f "$dir/package-lock.json" ] || continue
    if [ ! -f "$dir/node_modules/.package-lock.json" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
      echo "npm ci in $dir"
      (cd "$dir" && npm ci --no-audit --no-fund >/dev/null)
    fi
  done
}
cd "$(dirname "$0")/.."

missing=()
for pkg in "${wanted[@]}"; do
  # python3, node and npm may come from outside Debian's packages; a working one is enough.
  if [ "$pkg" = python3 ] && command -v python3 >/dev/null 2>&1; then continue; fi
  if [ "$pkg" = nodejs ] && command -v node >/dev/null 2>&1; then continue; fi
  if [ "$pkg" = npm ] && command -v npm >/dev/null 2>&1; then continue; fi
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done
if [ ${#missing[@]} -eq 0 ]; then
  [ "${1:-all}" = windows ] || npm_packages
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "missing Debian packages; install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q >/dev/null
apt-get install -y -q "${missing[@]}" >/dev/null
[ "${1:-all}" = windows ] || npm_packages
