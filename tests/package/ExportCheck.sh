#!/usr/bin/env bash
# Checks the dynamic symbol tables of the three shared libraries: what the
# export macros mark is there, nothing internal is.
# Usage: ExportCheck.sh NM libQVCmn.so libQVCla.so libQVDjnl.so
set -euo pipefail
nm_tool=$1 cmn=$2 cla=$3 djnl=$4
failures=0

symbols() { "$nm_tool" -D --defined-only -C "$1" | cut -d' ' -f3-; }

expect() {  # expect LIB SYMBOL-PREFIX...
    local lib=$1; shift
    local table; table=$(symbols "$lib")
    for want in "$@"; do
        if ! grep -qF -- "$want" <<<"$table"; then
            echo "missing from $(basename "$lib"): $want"
            failures=$((failures + 1))
        fi
    done
}

expect "$cmn" \
    'QVCmnTime::QVCmnTime(QVCmnTime::EInit)' \
    'QVCmnTime::QVCmnTime(std::chrono::time_point<std::chrono::_V2::system_clock' \
    'QVCmnTime::IsValid() const' \
    'QVCmnTime::FromNanosecondsSinceEpoch(long)' \
    'operator==(QVCmnTime const&, QVCmnTime const&)' \
    'operator!=(QVCmnTime const&, QVCmnTime const&)'

expect "$cla" \
    'QVClaFile::QVClaFile(std::filesystem::__cxx11::path const&, unsigned long)' \
    'QVClaFile::QVClaFile(std::filesystem::__cxx11::path const&, unsigned short, unsigned short, unsigned long)' \
    'QVClaFile::IsValid() const' \
    'QVClaFile::ReadHeaderAndFeatures()' \
    'QVClaFile::Flush()' \
    'vtable for QVClaFile' \
    'QVClaFeature::QVClaFeature()' \
    'vtable for QVClaFeature' \
    'operator==(QVClaFeature const&, QVClaFeature const&)' \
    'QVClaFeatureSetupCt::GetAsFeature() const' \
    'QVClaTypeTraits<QVCmnTime>::Convert2Bytes(' \
    'QVClaTypeTraits<QVCmnTime>::Convert2Type('

expect "$djnl" \
    'Djnl::g_tmInvalid' \
    'QVDjnlSignalValue::QVDjnlSignalValue()' \
    'QVDjnlSignalValue::Clear()' \
    'operator==(QVDjnlSignalValue const&, QVDjnlSignalValue const&)' \
    'QVDjnlEvent::QVDjnlEvent()' \
    'QVDjnlEvent::IsValid() const' \
    'QVDjnlEvent::operator=(QVDjnlEvent&&)' \
    'operator==(QVDjnlEvent const&, QVDjnlEvent const&)' \
    'QVDjnlDeviceInfo::Read(' \
    'QVDjnlDeviceInfo::Write(' \
    'QVDjnlDeviceInfo::IsValid() const' \
    'operator==(QVDjnlDeviceInfo const&, QVDjnlDeviceInfo const&)' \
    'QVDjnlFeatureIndices::QVDjnlFeatureIndices()' \
    'QVDjnlFeatureIndices::IsValid() const' \
    'QVDjnlDeviceJournalCreator::QVDjnlDeviceJournalCreator(' \
    'QVDjnlDeviceJournalCreator::AddEvent(QVDjnlEvent const&)' \
    'QVDjnlDeviceJournalCreator::IsFeatureDefined(QVClaFeature const&)' \
    'vtable for QVDjnlDeviceJournalCreator' \
    'QVDjnlDeviceJournal::QVDjnlDeviceJournal(' \
    'QVDjnlDeviceJournal::GetEvent(long, QVDjnlEvent*) const' \
    'QVDjnlDeviceJournal::GetStartTime() const' \
    'vtable for QVDjnlDeviceJournal'

# The C interface: every function of qvdjnl_c.h, by its plain C name.
c_functions=$(sed -n 's/^QVDJNL_API [^(]*[ *]\(qvdjnl_[a-z_]*\)(.*/\1/p' "$(dirname "$0")/../../include/qvdjnl_c.h")
if [ "$(wc -w <<<"$c_functions")" -lt 19 ]; then
    echo "found only $(wc -w <<<"$c_functions") functions in qvdjnl_c.h"
    failures=$((failures + 1))
fi
table=$(symbols "$djnl")
for function in $c_functions; do
    if ! grep -qxF -- "$function" <<<"$table"; then
        echo "missing from $(basename "$djnl"): $function"
        failures=$((failures + 1))
    fi
done

# Internal code lives in Cla::, Plat:: and Djnl::; only Djnl::g_tmInvalid
# of them is exported. An internal name anywhere in a symbol (a member, a
# template argument, a parameter type) means internal code leaked.
for lib in "$cmn" "$cla" "$djnl"; do
    leaked=$(symbols "$lib" | grep -E '(^|[^A-Za-z0-9_])(Cla|Plat|Djnl|Cmn)::|testing::|gtest|gmock' |
             grep -vxF 'Djnl::g_tmInvalid' || true)
    if [ -n "$leaked" ]; then
        echo "internal symbols exported by $(basename "$lib"):"
        sed 's/^/  /' <<<"$leaked"
        failures=$((failures + 1))
    fi
done

if [ "$failures" -ne 0 ]; then
    echo "$failures export check(s) failed"
    exit 1
fi
echo "exports of $(basename "$cmn"), $(basename "$cla"), $(basename "$djnl") as expected"
