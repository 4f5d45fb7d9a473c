// Writing a created file's layout (the empty one of a create or ClearData,
// the real one of WriteHeaderAndFeatures) so that a kill leaves a file that
// opens, and the features that go into it. The values staged before the
// layout exists go out with it (globals, the sample rate); rows are set
// again by the caller once the layout is in.
#pragma once

#include "FileState.h"
#include "RowWriter.h"
#include "Staging.h"
#include "ValueSlots.h"

#include <QVClaFeature.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Cla {

class LayoutWriter {
public:
    LayoutWriter(FileState& file, RowWriter& writer, Staging& staging, ValueSlots& slots)
        : m_file(file), m_writer(writer), m_staging(staging), m_slots(slots) {}

    // Tests only: every later create or ClearData uses this salt instead of
    // a random one (0 restores random salts), so a file's bytes are fixed.
    static void SetSaltForTesting(uint32_t nSalt);

    // Room asked for the rows of the real layout (best effort).
    void SetReservedHint(size_t nBytes) { m_nReservedHint = nBytes; }
    // The row area's offset in the layout the file holds; 0 before the first write.
    uint64_t FileRowArea() const { return m_nFileRowArea; }

    // A new life: no features, nothing staged, no rows, a new salt, and the
    // file a valid archive of that. False (the file keeps the layout it
    // had, and its salt) when it could not be written.
    [[nodiscard]] bool WriteEmpty();
    // The staged layout with its offsets placed, its globals and sample
    // rate; false when it could not be placed or written (the file keeps
    // its empty layout, and the staged values stay).
    [[nodiscard]] bool WriteFixed();

    // A feature for the layout being staged: its position, or -1 when the
    // list is full, the type or name cannot be stored, or (samples) the
    // row would be too wide.
    int32_t AddGlobalFeature(const QVClaFeature& feature);
    int32_t AddSampleFeature(const QVClaFeature& feature);

private:
    uint32_t AddableWidth(const QVClaFeature& feature, size_t nListSize) const;
    uint32_t NewSalt();
    [[nodiscard]] bool PrepareHead(uint64_t nBytes);
    // bFixed: the real layout, for which the size hint is honoured.
    [[nodiscard]] bool WriteLayout(bool bFixed);

    FileState& m_file;
    RowWriter& m_writer;
    Staging& m_staging;
    ValueSlots& m_slots;
    uint64_t m_nFileRowArea = 0;
    size_t m_nReservedHint = 0;
};

}  // namespace Cla
