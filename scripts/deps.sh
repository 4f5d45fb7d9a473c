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
native=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev googletest
        libbenchmark-dev libboost-dev libsqlite3-dev libcli11-dev nlohmann-json3-dev python3 valgrind pkg-config
        python3-numpy python3-pandas python3-dask python3-distributed python3-pytest
        mount e2fsprogs btrfs-progs librsvg2-bin)
windows=(g++-mingw-w64-x86-64-posix wine wine64)

case "${1:-all}" in
  native) wanted=("${native[@]}") ;;
  windows) wanted=("${windows[@]}") ;;
  all) wanted=("${native[@]}" "${windows[@]}") ;;
  *) echo "usage: $0 [native|windows|all]" >&2; exit 2 ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
  # python3 may come from outside Debian's packages; a working one is enough.
  if [ "$pkg" = python3 ] && command -v python3 >/dev/null 2>&1; then continue; fi
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing Debian packages; install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q >/dev/null
apt-get install -y -q "${missing[@]}" >/dev/null
