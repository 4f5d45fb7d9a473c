#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and the pinned
# npm packages; safe to run again.
# Usage: scripts/deps.sh [native|windows|all]   (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."

# native: what the build and every suite a user can run need.
# python3-numpy, -pandas, -dask, -distributed, -pytest: the Python package
# and its suite (tests/python), run by Debian's /usr/bin/python3.
# librsvg2-bin (rsvg-convert): tests/tool renders the plot's SVG to a picture.
# pkg-config: tests/package builds a consumer from qvdjnl.pc.
# nodejs, npm: the charting library djnl view embeds (npm ci below); chromium:
# the browser tests of the view's page (tests/view).
# mono-mcs (mcs), mono-runtime (mono), libmono-system4.0-cil and
# libmono-system-core4.0-cil (System, System.Core): the C# binding's tests.
# python3-h5py: bench/python_bench.py only, its HDF5 comparison (the package
# does not use it).
native=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev googletest
        libbenchmark-dev libboost-dev libsqlite3-dev libcli11-dev nlohmann-json3-dev python3 valgrind pkg-config
        python3-numpy python3-pandas python3-dask python3-distributed python3-pytest python3-h5py
        librsvg2-bin nodejs npm chromium
        mono-mcs mono-runtime libmono-system4.0-cil libmono-system-core4.0-cil)
# native_root: only tests/filesystem, which mounts small real file systems
# and skips without root, uses mount (mount, umount, losetup), e2fsprogs
# (mkfs.ext4), btrfs-progs (mkfs.btrfs) and xfsprogs (mkfs.xfs). Installed
# as root; without root their absence is said, not fatal.
native_root=(mount e2fsprogs btrfs-progs xfsprogs)
windows=(g++-mingw-w64-x86-64-posix wine wine64)

case "${1:-all}" in
  native) wanted=("${native[@]}") root_only=("${native_root[@]}") ;;
  windows) wanted=("${windows[@]}") root_only=() ;;
  all) wanted=("${native[@]}" "${windows[@]}") root_only=("${native_root[@]}") ;;
  *) echo "usage: $0 [native|windows|all]" >&2; exit 2 ;;
esac

# The npm packages pinned by a package-lock.json, installed beside it (no
# root needed) when node_modules is missing or older than the lock file:
# tools/djnl/view (the library djnl view embeds; the build needs it) and
# tests/view (the browser tests).
npm_packages() {
  [ "${1:-all}" = windows ] && return 0
  local dir npm_home=()
  # npm keeps its cache and logs in the home folder; a user without a
  # writable one (a service account, nobody) gets them under build/.
  if [ ! -w "${HOME:-/nonexistent}" ]; then
    npm_home=(--cache "$PWD/build/npm/cache" --logs-dir "$PWD/build/npm/logs" --update-notifier=false)
  fi
  for dir in tools/djnl/view tests/view; do
    [ -f "$dir/package-lock.json" ] || continue
    if [ ! -f "$dir/node_modules/.package-lock.json" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
      echo "npm ci in $dir"
      (cd "$dir" && npm ci --no-audit --no-fund "${npm_home[@]}" >/dev/null)
    fi
  done
}

installed() {
  # python3, node and npm may come from outside Debian's packages; a working one is enough.
  if [ "$1" = python3 ] && command -v python3 >/dev/null 2>&1; then return 0; fi
  if [ "$1" = nodejs ] && command -v node >/dev/null 2>&1; then return 0; fi
  if [ "$1" = npm ] && command -v npm >/dev/null 2>&1; then return 0; fi
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)" = "install ok installed" ]
}
missing=() missing_root_only=()
for pkg in "${wanted[@]}"; do installed "$pkg" || missing+=("$pkg"); done
for pkg in "${root_only[@]}"; do installed "$pkg" || missing_root_only+=("$pkg"); done

if [ "$(id -u)" -ne 0 ]; then
  if [ ${#missing_root_only[@]} -ne 0 ]; then
    echo "not installed, needed only by the root-only suite tests/filesystem: ${missing_root_only[*]}" >&2
  fi
  if [ ${#missing[@]} -ne 0 ]; then
    echo "missing Debian packages; install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  npm_packages "${1:-all}"
  exit 0
fi
missing+=("${missing_root_only[@]}")
if [ ${#missing[@]} -ne 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null
  apt-get install -y -q "${missing[@]}" >/dev/null
fi
npm_packages "${1:-all}"
