#!/usr/bin/env bash
# The installed package as a build without CMake meets it: `cmake --install`
# into a fresh prefix, then the consumer program compiled and linked by the
# compiler alone with the flags `pkg-config --cflags --libs qvdjnl` gives,
# and run. A C file of the C interface's headers compiles the same way.
# Usage: PkgConfigTest.sh BUILD-DIR SOURCE-DIR WORK-DIR CXX CC VERSION [SANITIZE-FLAGS]
set -euo pipefail
build=$1 source=$2 work=$3 cxx=$4 cc=$5 version=$6 sanitize=${7:-}

rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null

pc=$(find "$work/prefix" -name qvdjnl.pc -path '*/pkgconfig/*')
[ -n "$pc" ] || { echo "FAILED: the package holds no pkgconfig/qvdjnl.pc" >&2; exit 1; }
export PKG_CONFIG_PATH=$(dirname "$pc")
export PKG_CONFIG_LIBDIR=$PKG_CONFIG_PATH   # no system .pc file can answer instead
got=$(pkg-config --modversion qvdjnl)
[ "$got" = "$version" ] || { echo "FAILED: qvdjnl.pc says version $got, the project is $version" >&2; exit 1; }
libdir=$(pkg-config --variable=libdir qvdjnl)
[ -f "$libdir/libQVDjnl.so" ] || { echo "FAILED: no libQVDjnl.so in the .pc file's libdir $libdir" >&2; exit 1; }

# Not a word of the build or source tree on the compile line: the package only.
cp "$source/tests/package/consumer/main.cpp" "$work/main.cpp"
# shellcheck disable=SC2046,SC2086
"$cxx" -std=c++17 -Wall -Wextra -Wpedantic -Werror $sanitize "$work/main.cpp" -o "$work/qvdjnl_consumer" \
  $(pkg-config --cflags --libs qvdjnl) -Wl,-rpath,"$libdir"
out=$("$work/qvdjnl_consumer" "$work/consumer.djnl")
echo "$out"
if grep -q FAILED <<<"$out" || ! grep -q "consumer passed" <<<"$out"; then
  echo "FAILED: the consumer's output is not a pass" >&2
  exit 1
fi

printf '#include <qvdjnl_c.h>\n#include <QVDjnlVersion.h>\nint main(void) { return qvdjnl_version()[0] == QVDJNL_VERSION_STRING[0] ? 0 : 1; }\n' \
  >"$work/version.c"
# Linked by the C++ driver: a library built with the sanitizers needs the
# C++ part of their runtime (UBSan's vptr checks), which the C driver omits.
# shellcheck disable=SC2046,SC2086
"$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror $sanitize -c "$work/version.c" -o "$work/version.o" \
  $(pkg-config --cflags qvdjnl)
# shellcheck disable=SC2046,SC2086
"$cxx" $sanitize "$work/version.o" -o "$work/version" $(pkg-config --libs qvdjnl) -Wl,-rpath,"$libdir"
"$work/version"
echo "pkg-config consumer passed"
