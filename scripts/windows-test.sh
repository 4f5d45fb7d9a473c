#!/usr/bin/env bash
# Cross-builds the libraries, the djnl tool and the tests as Windows x64
# programs and DLLs (MinGW-w64, posix thread model) into build/windows and
# runs them under Wine, headless, in a Wine prefix of their own:
#   1. every test through ctest;
#   2. the export tables of the three DLLs (the exported classes,
#      Djnl::g_tmInvalid and the C interface, nothing internal);
#   3. a program built outside the tree against the import libraries, and
#      the same program against the installed package (find_package); the
#      C interface's test program built by the MinGW C compiler alone;
#   4. logs moved between platforms: Linux write -> Windows check and
#      Windows write -> Linux check;
#   5. the djnl tool's process tests with djnl.exe, on logs written by Linux.
# Steps 4 and 5 use build/linux of scripts/test.sh, or build/windows-linux.
# Safe to run again; reuses build/windows (the Wine prefix takes ~700 MB).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
build=build/windows
triple=x86_64-w64-mingw32
cxx=$triple-g++-posix

scripts/deps.sh all

step() { printf '\n== windows: %s\n' "$*"; }

step "cross build"
cmake --no-warn-unused-cli -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"

# The compiler's runtime DLLs beside the programs: a missing one makes a
# program exit with 53 and print nothing.
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  src=$("$cxx" -print-file-name="$dll")
  if [ ! -f "$src" ]; then
    echo "runtime DLL $dll not found by $cxx" >&2
    exit 1
  fi
  cp -u "$src" "$build/bin/"
done

# Wine: own prefix, no display, no menu entries, no Mono or Gecko
# installers when the prefix is made, quiet. A persistent
# wineserver keeps each program start short (without it ctest crawls or
# hangs); the trap stops it however this script ends.
export WINEPREFIX="$root/$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  step "new Wine prefix"
  wineboot --init >/dev/null 2>&1
  wineserver -w
fi
# A server of this prefix still shutting down (an earlier run) turns away
# the next client: stop it and wait before starting the persistent one.
wineserver -k >/dev/null 2>&1 || true
wineserver -w
wineserver -p >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine cmd /c exit >/dev/null 2>&1

# Under load Wine now and then fails to start a program: it ends at once
# with exit 1 and no output, which none of our programs does (each says
# why it fails). Such a run gets one more try, said on stderr; the same
# programs run natively and under the sanitizers without any retry. The
# program's output and errors go out after it ends, each to its stream.
wine_run() {
  local out err rc=0
  out=$(mktemp)
  err=$(mktemp)
  wine "$@" >"$out" 2>"$err" || rc=$?
  if [ "$rc" -eq 1 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
    echo "Wine did not start $1 (exit 1, no output): once more" >&2
    rc=0
    wine "$@" >"$out" 2>"$err" || rc=$?
  fi
  cat "$out"
  cat "$err" >&2
  rm -f "$out" "$err"
  return "$rc"
}

step "tests under Wine"
# A test that Wine did not start ends in a few milliseconds with no
# output: every case gets one more run.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 120 --repeat until-pass:2

step "export tables of the DLLs"
# Demangled names of a DLL's export table.
exports_of() {
  "$triple-objdump" -p "$build/bin/$1.dll" | "$triple-c++filt" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\t\[ *[0-9]*\] //p'
}
require_exports() {
  local dll=$1 exports symbol
  shift
  exports=$(exports_of "$dll")
  for symbol in "$@"; do
    if ! grep -qxF -- "$symbol" <<<"$exports"; then
      echo "$dll.dll does not export: $symbol" >&2
      exit 1
    fi
  done
  # Only what the export macros mark leaves a DLL (with no dllexport at all,
  # the MinGW linker would export everything).
  if grep -v -e QVCmn -e QVCla -e QVDjnl -e '^Djnl::g_tmInvalid$' -e '^qvdjnl_[a-z_]*$' <<<"$exports" >&2; then
    echo "$dll.dll exports internal symbols (above)" >&2
    exit 1
  fi
  echo "$dll.dll: $(wc -l <<<"$exports") exports, the required ones among them, nothing internal"
}
require_exports QVCmn \
  'QVCmnTime::QVCmnTime(QVCmnTime::EInit)' \
  'operator==(QVCmnTime const&, QVCmnTime const&)'
require_exports QVCla \
  'QVClaFile::QVClaFile(std::filesystem::__cxx11::path const&, unsigned long long)' \
  'QVClaFile::QVClaFile(std::filesystem::__cxx11::path const&, unsigned short, unsigned short, unsigned long long)' \
  'QVClaTypeTraits<QVCmnTime>::Convert2Bytes(std::array<unsigned char, 64ull>*, QVCmnTime const&)' \
  'QVClaVerifyFile(std::filesystem::__cxx11::path const&)'
require_exports QVDjnl \
  'Djnl::g_tmInvalid' \
  'QVDjnlDeviceJournalCreator::QVDjnlDeviceJournalCreator(std::filesystem::__cxx11::path const&)' \
  'QVDjnlDeviceJournalCreator::AddEvent(QVDjnlEvent const&)' \
  'QVDjnlDeviceJournalCreator::IsFeatureDefined(QVClaFeature const&)' \
  'QVDjnlDeviceJournal::QVDjnlDeviceJournal(std::filesystem::__cxx11::path const&)' \
  'QVDjnlDeviceJournal::GetEvent(long long, QVDjnlEvent*) const' \
  'QVDjnlEvent::QVDjnlEvent()' \
  'QVDjnlSignalValue::Clear()' \
  'QVDjnlDeviceInfo::Read(std::array<unsigned char, 12ull> const&)' \
  'QVDjnlFeatureIndices::QVDjnlFeatureIndices()' \
  'operator==(QVDjnlEvent const&, QVDjnlEvent const&)' \
  'vtable for QVDjnlDeviceJournal' \
  $(sed -n 's/^QVDJNL_API [^(]*[ *]\(qvdjnl_[a-z_]*\)(.*/\1/p' include/qvdjnl_c.h)

step "program outside the tree, linked against the import libraries"
consumer=$build/consumer
mkdir -p "$consumer"
# The Boost headers only, through the cross build's link folder (the
# host's /usr/include must stay off a MinGW compile line).
"$cxx" -std=c++17 -Wall -Wextra -Wpedantic -Werror -O1 \
  -I include -I "$build/include" -isystem "$build/mingw-host-links/include" \
  tests/package/consumer/main.cpp -o "$consumer/qvdjnl_consumer.exe" \
  -L "$build/lib" -lQVDjnl -lQVCla -lQVCmn
# The DLLs come from the build's bin folder, found through WINEPATH.
rm -f "$consumer/consumer.djnl"
(cd "$consumer" && WINEPATH="$(winepath -w "$root/$build/bin")" wine_run ./qvdjnl_consumer.exe consumer.djnl)

step "C interface: its test program built by the MinGW C compiler, linked against the import library"
# Plain C, no C++ runtime of its own: only QVDjnl.dll's C functions.
"$triple-gcc-posix" -std=c99 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -x c -I include -I "$build/include" include/qvdjnl_c.h
"$triple-gcc-posix" -std=c11 -Wall -Wextra -Wpedantic -Werror -O1 -I include -I "$build/include" \
  -DQV_EXPECTED_VERSION="\"$(sed -n 's/^project(QVDjnl VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)\"" \
  tests/capi/QVDjnlCApiTest.c -o "$consumer/qvdjnl_c_test.exe" -L "$build/lib" -lQVDjnl
capi_cases=$(sed -n 's/^    {"\([a-z_]*\)", Case[A-Za-z]*},$/\1/p' tests/capi/QVDjnlCApiTest.c)
for capi_case in $capi_cases; do
  rm -rf "$consumer/capi-$capi_case"
  mkdir -p "$consumer/capi-$capi_case"
  (cd "$consumer/capi-$capi_case" && WINEPATH="$(winepath -w "$root/$build/bin")" wine_run ../qvdjnl_c_test.exe "$capi_case")
done

step "installed package: find_package(QVDjnl) in a Windows build of its own"
package=$build/package
rm -rf "$package"
cmake --install "$build" --prefix "$root/$package/prefix" >/dev/null
mkdir -p "$package/src"
cp tests/package/consumer/CMakeLists.txt tests/package/consumer/main.cpp "$package/src/"
# QVDjnl_DIR names the package directly: the toolchain's find roots hold
# only the MinGW sysroot and the host's header-only libraries.
cmake --no-warn-unused-cli -S "$package/src" -B "$package/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQVDjnl_DIR="$root/$package/prefix/lib/cmake/QVDjnl" >/dev/null
cmake --build "$package/build"
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  cp "$build/bin/$dll" "$package/build/"
done
# The library's DLLs from the installed bin folder only.
(cd "$package/build" && WINEPATH="$(winepath -w "$root/$package/prefix/bin")" \
  wine_run ./qvdjnl_consumer.exe consumer.djnl)

step "logs between Linux and Windows"
# The Linux build of scripts/test.sh when there is one, else one of our own.
linux_build=build/linux
if [ ! -f "$linux_build/CMakeCache.txt" ]; then
  linux_build=build/windows-linux
  cmake -S . -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON \
    -DQV_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$linux_build" -j "$jobs" --target QVCrossPlatformLog djnl_test_logs
linux_log_tool=$linux_build/bin/QVCrossPlatformLog
windows_log_tool=$root/$build/bin/QVCrossPlatformLog.exe
exchange=$build/crossplat
rm -rf "$exchange"
mkdir -p "$exchange"
(
  cd "$exchange"
  "$root/$linux_log_tool" write from-linux.djnl
  wine_run "$windows_log_tool" check from-linux.djnl
  wine_run "$windows_log_tool" write from-windows.djnl
  "$root/$linux_log_tool" check from-windows.djnl
  # A name outside ASCII (and outside any ANSI code page) through djnl.exe.
  cp from-linux.djnl "Gerät-日本.djnl"
  wine_run "$root/$build/bin/djnl.exe" verify "Gerät-日本.djnl" >/dev/null
  wine_run "$root/$build/bin/djnl.exe" dump "Gerät-日本.djnl" --format csv --output "Ereignisse-日本.csv"
  test "$(wc -l <"Ereignisse-日本.csv")" -eq 49  # header and 48 events
  echo "djnl.exe read and wrote files named outside ASCII"
)

step "djnl.exe as a process, on logs the Linux build wrote"
# The tool's process tests, with djnl.exe under Wine as the program. One is
# left out: on a terminal, Wine redraws the console with its own cursor
# escapes, so the progress bar's text cannot be compared there.
tooltest=$build/tooltest
rm -rf "$tooltest"
mkdir -p "$tooltest"
printf '#!/bin/sh\nexec wine "%s" "$@"\n' "$root/$build/bin/djnl.exe" >"$tooltest/djnl"
chmod +x "$tooltest/djnl"
# One run per command's file, with the test names of its classes.
version="$(sed -n 's/^project(QVDjnl VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
for command in command_line info dump verify plot demo follow view; do
  file=tests/tool/djnl_${command}_test.py
  tool_tests=$(awk '/^class [A-Za-z]+Test\(/ { name = $2; sub(/\(.*/, "", name) }
                    /^    def test_/ { test = $2; sub(/\(.*/, "", test); print name "." test }' \
               "$file" | grep -v -e '^LargeDumpTest.test_progress_bar_on_a_terminal$' \
                 -e '^ViewWithoutAssetsTest\.')  # djnl.exe is built with its charting library
  # shellcheck disable=SC2086  # one argument per test name
  python3 "$file" --djnl "$root/$tooltest/djnl" --logs "$root/$linux_build/bin/djnl_test_logs" \
    --version "$version" --work "$root/$tooltest" $tool_tests
done
# Files that are no plain log (what Wine cannot give a program is skipped).
python3 tests/tool/odd_files_test.py --djnl "$root/$tooltest/djnl" --logs "$root/$linux_build/bin/djnl_test_logs" \
  --work "$root/$tooltest"

echo "windows tests passed"
