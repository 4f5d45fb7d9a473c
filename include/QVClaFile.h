// A column archive file: typed global values and rows of typed sample values.
#pragma once

#include <QVClaExport.h>
#include <QVClaFeature.h>
#include <QVClaHealth.h>
#include <QVClaMappedRows.h>
#include <QVClaRowVisitor.h>
#include <QVClaStatus.h>
#include <QVClaTypeTraits.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

namespace Cla {
class FileCore;
}

// Fills nRows rows of a run, packed (nRows times the row size bytes at
// pBuffer): the run's rows nFirst .. nFirst + nRows - 1, counted from its
// start. It must not call the file it fills rows for, nor throw.
using QVClaRowSource = std::function<void(size_t nFirst, size_t nRows, uint8_t* pBuffer)>;

// Fills the values of nRows rows that the file placed for an append, in
// place: row k (the append's row nFirst + k, counted from its start) has
// its row size of value bytes at pRows + k * nStride, every one of which
// the fill must write (the bytes between rows are the file's). pContext is
// the caller's, passed through. It must not call the file, nor throw.
using QVClaRowFill = void (*)(const void* pContext, size_t nFirst, size_t nRows, uint8_t* pRows, size_t nStride);
// The same for the single row of an append of one: its values at pRow.
using QVClaOneRowFill = void (*)(const void* pContext, uint8_t* pRow);

// One column archive file, opened for reading or created for writing.
//
// A created file is written through a shared memory mapping (or, on a
// copy-on-write file system, where a mapping cannot be promised disk space,
// with positional writes): every committed row and global value is in the
// OS's page cache when the call returns, so it survives a kill of the
// process. Flush makes everything durable on disk. A row is
// committed, and so visible to readers and kept after a crash, once every
// sample feature of it has been set (or when a later row is started, or
// the file is flushed or closed: then unset values are zero bytes).
//
// At most one writer per path (an OS lock); a create on a path that a live
// writer or reader has open fails and leaves the file as it is. A create
// that made the file (nothing was at the path) and then fails, on a full
// disk say, removes it again; a file that was there is never removed.
// Readers may open a file while it is being written and see every
// committed row.
//
// An object whose open or create failed is invalid: IsValid() is false,
// ReadHeaderAndFeatures returns false, the feature counts are 0,
// GetNrOfSamples() is -1, and every data operation, SetSampleRate and Flush
// return false. No operation throws for an expected condition; a failed
// read leaves the caller's buffer as it was.
//
// The trailing size argument of the constructors is a hint in bytes: for a
// create, how much space to reserve on disk beyond the header at once (0 =
// the default growth step); for an open it is ignored.
class QVCLA_API QVClaFile {
public:
    QVClaFile(const std::filesystem::path& path, size_t nReserved);  // open
    QVClaFile(const std::filesystem::path& path, uint16_t nContentType, uint16_t nContentVersion,
              size_t nReserved);  // create
    QVClaFile(const QVClaFile&) = delete;
    QVClaFile& operator=(const QVClaFile&) = delete;
    // Keeps every write: commits a pending row, trims preallocated space and
    // releases the file. Does not wait for the disk (use Flush for that).
    virtual ~QVClaFile();
    // What the destructor does, with its outcome: false when a created
    // file could not be completed (its clean-close state or a layout could
    // not be written, on a full disk say: it then reads as a file whose
    // writer did not close it; GetStatus eIoError). The object is invalid
    // afterwards (GetStatus eOk after a complete close); a second Close
    // does nothing and gives the first one's outcome. False too for a file
    // cut under its writer by another process, and for an object that was
    // never valid.
    bool Close();
    virtual bool IsValid() const;
    // Why the object is invalid, or the last I/O failure or damage a valid one met.
    QVClaStatus GetStatus() const;
    // The OS's error number behind a GetStatus of eOpenFailed or eIoError
    // (errno; on Windows the system error code of GetLastError); 0 for any
    // other status, and when the failure had no OS call behind it.
    int GetOsError() const;
    // What the open found in the file's head (a sound file for a writer or
    // an invalid object); a file that is not sound has GetStatus eDamaged
    // from its open on.
    QVClaHealth GetHealth() const;

    // True when the header and both feature lists are loaded (an opened
    // valid file loads them in its constructor; this confirms it).
    bool ReadHeaderAndFeatures();
    // (content type, content version)
    std::pair<uint16_t, uint16_t> GetContentInfo() const;
    size_t GetNrOfGlobalFeatures() const;
    size_t GetNrOfSampleFeatures() const;
    bool GetGlobalFeature(size_t nPosition, QVClaFeature* pFeature) const;
    bool GetSampleFeature(size_t nPosition, QVClaFeature* pFeature) const;
    // The id of the feature at a position, as GetGlobalFeature and
    // GetSampleFeature would give it, without building the feature (its name
    // is not decoded): what a caller that finds its features by id needs.
    // False, and *pnId untouched, for a position out of range, a null
    // pointer or an invalid object.
    bool GetGlobalFeatureId(size_t nPosition, int32_t* pnId) const;
    bool GetSampleFeatureId(size_t nPosition, int32_t* pnId) const;

    // Created files only. ClearData removes every feature, value and row.
    // Features can be added until WriteHeaderAndFeatures fixes the layout;
    // an add then returns -1. Data set before WriteHeaderAndFeatures is kept
    // and written out by it. When WriteHeaderAndFeatures fails (GetStatus
    // eIoError), data operations fail until a later call succeeds.
    void ClearData();
    int32_t AddGlobalFeature(const QVClaFeature& feature);  // its position, or -1
    int32_t AddSampleFeature(const QVClaFeature& feature);  // its position, or -1
    void WriteHeaderAndFeatures();

    // Rows so far: committed rows, plus a row being filled by this writer.
    int64_t GetNrOfSamples() const;  // -1 on failure
    double GetSampleRate() const;    // every bit pattern kept; 0 on an invalid object
    // The same, false (and *pdRate 0) when the object is invalid or the
    // rate's slots fail their checks (GetStatus is then eDamaged).
    bool GetSampleRate(double* pdRate) const;
    bool SetSampleRate(double dRate);

    // The byte count must be the width of the feature at nIndex.
    bool GetGlobalData(int32_t nIndex, uint8_t* pBuffer, size_t nBytes) const;
    bool SetGlobalData(int32_t nIndex, const uint8_t* pBuffer, size_t nBytes);

    // Typed access: the value goes through a zeroed buffer of its width.
    template <class T>
    bool GetGlobalData(int32_t nIndex, T* pValue) const {
        typename QVClaTypeTraits<T>::Bytes aBytes{};
        const bool bOk = GetGlobalDataImpl(nIndex, aBytes.data(), aBytes.size());
        QVClaTypeTraits<T>::Convert2Type(pValue, &aBytes);
        return bOk;
    }
    template <class T>
    bool SetGlobalData(int32_t nIndex, const T& value) {
        typename QVClaTypeTraits<T>::Bytes aBytes{};
        QVClaTypeTraits<T>::Convert2Bytes(&aBytes, value);
        return SetGlobalDataImpl(nIndex, aBytes.data(), aBytes.size());
    }
    template <class T>
    bool GetSampleData(int32_t nIndex, int64_t nRow, T* pValue) const {
        typename QVClaTypeTraits<T>::Bytes aBytes{};
        const bool bOk = GetSampleDataImpl(nIndex, nRow, aBytes.data(), aBytes.size());
        QVClaTypeTraits<T>::Convert2Type(pValue, &aBytes);
        return bOk;
    }
    template <class T>
    bool SetSampleData(int32_t nIndex, int64_t nRow, const T& value) {
        typename QVClaTypeTraits<T>::Bytes aBytes{};
        QVClaTypeTraits<T>::Convert2Bytes(&aBytes, value);
        return SetSampleDataImpl(nIndex, nRow, aBytes.data(), aBytes.size());
    }

    // Whole rows. A row's bytes are the values of every sample feature in
    // position order, each of its width, without padding or checksum: the
    // layout of a row in the file. GetRowSize() is their count (0 on an
    // invalid object); GetSampleLayout gives where the feature at a
    // position lies in them. Every row call takes the row size it expects
    // (nRowBytes) and refuses any other, so a caller built for one layout
    // cannot misread another.
    size_t GetRowSize() const;
    bool GetSampleLayout(size_t nPosition, size_t* pnOffset, size_t* pnWidth) const;
    // Reads and checks one row: true with its bytes, or false with the
    // buffer untouched (a row out of range, or one that fails its checksum:
    // GetStatus is then eDamaged).
    bool GetSampleRow(int64_t nRow, uint8_t* pBuffer, size_t nRowBytes) const;
    // Rows nFirst .. nFirst + nRows - 1 into pBuffer (nRows * nRowBytes
    // bytes); stops at the last row or before a row that fails its check
    // (GetStatus eDamaged). The number of rows read; 0 for nFirst out of
    // range.
    size_t GetSampleRows(int64_t nFirst, size_t nRows, uint8_t* pBuffer, size_t nRowBytes) const;
    // The same rows without a copy: an opened file checks each row where it
    // lies in its mapping and hands runs of checked rows to pfnVisit (a
    // created file hands out its rows one at a time). The number of rows
    // read, with GetSampleRows' rules; rows the visitor saw past that
    // number are not results (the file was cut or began a new life under
    // the call), so a visitor fills records the caller looks at only up to
    // the number returned. 0 for a null visitor or another row size.
    size_t VisitSampleRows(int64_t nFirst, size_t nRows, size_t nRowBytes, QVClaRowVisitor pfnVisit,
                           void* pContext) const;
    // An opened file: one row checked where it lies in the mapping (as
    // GetSampleRow checks it), without a copy or a visitor: its values in
    // the row layout, or null (GetSampleRow's rules; null too for a created
    // or invalid object or another row size). The pointer is valid until
    // the next call on this object and must not be written. The file may
    // be cut under the reads from it: what they gave is a result only when
    // HoldsSampleRow(nRow), called after them, is true.
    const uint8_t* PeekSampleRow(int64_t nRow, size_t nRowBytes) const;
    // An opened file: row nRow is among the rows it holds, a cut found only
    // now included; false for a created or invalid object.
    bool HoldsSampleRow(int64_t nRow) const;
    // An opened file: rows nFirst .. nFirst + nRows - 1, every one of them
    // in the file, mapped on their own (see QVClaMappedRows) and each
    // checked there: the run, or null with *pnSound the rows before the
    // first that failed its check or was cut off during the call (GetStatus
    // eDamaged), or the rows the file holds when it holds fewer. Null too
    // for a created or invalid object or another row size (*pnSound 0).
    std::unique_ptr<QVClaMappedRows> MapSampleRows(int64_t nFirst, size_t nRows, size_t nRowBytes,
                                                   size_t* pnSound) const;
    // An opened file: the first row at or after nFrom that passes its
    // check, GetNrOfSamples() when none does; the holes of a sparse file
    // are passed without reading them. -1 for a created or invalid object.
    int64_t FindSoundRow(int64_t nFrom) const;
    // Sets every value of one row and commits it. nRow == GetNrOfSamples()
    // appends; the row being filled value by value, if any, is replaced
    // whole; an earlier committed row is overwritten (refused when it fails
    // its check, so damage is never sealed over).
    bool SetSampleRow(int64_t nRow, const uint8_t* pBuffer, size_t nRowBytes);
    // Appends nRows rows from pBuffer (nRows * nRowBytes bytes) from row
    // nFirst, which must be a row SetSampleRow would append or replace
    // whole, with one commit for the run. The number of rows stored, all of
    // them committed: a full disk stops the run, the rows before it are kept.
    size_t SetSampleRows(int64_t nFirst, size_t nRows, const uint8_t* pBuffer, size_t nRowBytes);
    // As SetSampleRows, with rows the source gives a bounded part at a time
    // (no buffer of the run's size): the run is sealed in the file as it
    // comes and committed at its end with one count, so a reader or a
    // reopen after a kill sees none of its rows or all of them. A full disk
    // stops the run: the rows before it are committed together, and their
    // number is returned.
    size_t AppendSampleRows(int64_t nFirst, size_t nRows, size_t nRowBytes, const QVClaRowSource& source);
    // Appends after every row so far (a row being filled value by value is
    // committed first), with no copy: the file places the rows where they
    // go, pfnFill writes their values there, and the file seals them and
    // commits them. One row: its index, or -1 when nothing was stored.
    int64_t AppendRowInPlace(size_t nRowBytes, QVClaOneRowFill pfnFill, const void* pContext);
    // nRows rows, committed as AppendSampleRows commits a run (one count at
    // its end; a full disk stops it and the rows before it are committed
    // together): the number stored. The fill is called for a bounded part
    // of the run at a time.
    size_t AppendRowsInPlace(size_t nRows, size_t nRowBytes, QVClaRowFill pfnFill, const void* pContext);

    // True only when everything set so far is on stable storage.
    bool Flush();

private:
    bool GetGlobalDataImpl(int32_t nIndex, uint8_t* pBuffer, size_t nBytes) const;
    bool SetGlobalDataImpl(int32_t nIndex, const uint8_t* pBuffer, size_t nBytes);
    bool GetSampleDataImpl(int32_t nIndex, int64_t nRow, uint8_t* pBuffer, size_t nBytes) const;
    bool SetSampleDataImpl(int32_t nIndex, int64_t nRow, const uint8_t* pBuffer, size_t nBytes);

    std::unique_ptr<Cla::FileCore> m_pCore;  // never null once constructed
};
