// A run of a file's rows checked where they lie, in a mapping of its own.
#pragma once

#include <QVClaExport.h>

#include <cstddef>
#include <cstdint>

// Made by QVClaFile::MapSampleRows. The mapping is this object's: it stays
// mapped, read-only, for as long as the object lives, also after the file
// object that made it is gone, and is unmapped by its destructor.
//
// Every row in it passed its check when it was made. The rows are memory
// shared with the file: another process that cuts the file afterwards
// takes pages from under it. On POSIX the library's guard of mappings puts
// zero pages in their place on the first touch (no process dies of it) and
// WasCut() becomes true; what was read from the run since is then no data.
// On Windows a mapped file cannot be cut.
class QVCLA_API QVClaMappedRows {
public:
    virtual ~QVClaMappedRows();
    // The first row, nullptr for a run of no rows; row k at Data() + k * Stride().
    virtual const uint8_t* Data() const = 0;
    virtual size_t Stride() const = 0;  // bytes from one row to the next: the values, then the row's checksum
    virtual size_t Rows() const = 0;
    virtual bool WasCut() const = 0;     // a page of the run faulted since it was made
};
