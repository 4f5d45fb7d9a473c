#!/usr/bin/env bash
# The first program of docs/csharp.md, taken from the document: compiled
# with Mono against Qvdjnl.cs and run, and what it prints compared with the
# lines the document shows after it. "checkout": the binding of the
# checkout and the built library (on LD_LIBRARY_PATH). "installed": what
# cmake --install puts in a fresh prefix, the library found through a
# dllmap beside the program, as the document says.
# Usage: ExampleTest.sh checkout|installed SOURCE_DIR BUILD_DIR WORK_DIR MCS MONO LIB_DIR
set -euo pipefail
mode=$1 source=$2 build=$3 work=$4 mcs=$5 mono=$6 libdir=$7
doc=$source/docs/csharp.md

rm -rf "$work"
mkdir -p "$work"
# The first ```csharp block, and the ```text block that follows it.
awk '/^```csharp$/ { inside = 1; next } inside && /^```$/ { exit } inside' "$doc" >"$work/first.cs"
awk '/^```csharp$/ { seen = 1 } seen && /^```text$/ { inside = 1; next } inside && /^```$/ { exit } inside' "$doc" >"$work/expected.txt"
[ -s "$work/first.cs" ] || { echo "no C# program in $doc" >&2; exit 1; }
[ -s "$work/expected.txt" ] || { echo "no output after the C# program in $doc" >&2; exit 1; }

case "$mode" in
  checkout)
    binding=$source/bindings/csharp/Qvdjnl.cs
    run_env=(env "LD_LIBRARY_PATH=$libdir")
    ;;
  installed)
    prefix=$work/prefix
    cmake --install "$build" --prefix "$prefix" >"$work/install.log"
    dir=$prefix/share/qvdjnl/bindings/csharp
    for file in Qvdjnl.cs Qvdjnl.csproj; do
      [ -f "$dir/$file" ] || { echo "cmake --install did not put $file in $dir" >&2; exit 1; }
    done
    binding=$dir/Qvdjnl.cs
    library=$(find "$prefix" -name libQVDjnl.so -print -quit)
    [ -n "$library" ] || { echo "no libQVDjnl.so under $prefix" >&2; exit 1; }
    printf '<configuration>\n  <dllmap dll="QVDjnl" target="%s"/>\n</configuration>\n' "$library" >"$work/first.exe.config"
    # Only the dllmap points at the library.
    run_env=(env -u LD_LIBRARY_PATH)
    ;;
  *) echo "usage: $0 checkout|installed ..." >&2; exit 2 ;;
esac

"$mcs" -warnaserror+ -warn:4 -nologo -out:"$work/first.exe" "$work/first.cs" "$binding"
cd "$work"
"${run_env[@]}" "$mono" first.exe >actual.txt
diff -u expected.txt actual.txt
echo "the first program of docs/csharp.md prints what the document shows ($mode)"
