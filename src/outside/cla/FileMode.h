// The modes of an open or created file and the moves between them. Every
// part asks the mode (through FileState) instead of combining flags; the
// moves are checked here, in one place.
//
//   eInvalid --Open--> eReader
//   eInvalid --Create--> eStaging
//   eStaging --WriteHeaderAndFeatures--> eFixed, or eStagingFailed when the write failed
//   eStagingFailed --WriteHeaderAndFeatures--> eFixed (or stays)
//   eStaging, eStagingFailed, eFixed --ClearData--> eStaging
//   any --a failed open or create, Close--> eInvalid
#pragma once

namespace Cla {

enum class FileMode {
    eInvalid,        // no file: the open or create failed, or it was closed
    eReader,         // opened: rows and values are read from the mapped file
    eStaging,        // created: the file holds an empty layout; features are added and values kept in memory
    eStagingFailed,  // as eStaging, but the last layout write failed: what was kept stays, new values are refused
    eFixed,          // created: the layout is in the file; values and rows go into it
};

constexpr bool CanEnter(FileMode eFrom, FileMode eTo) {
    switch (eTo) {
        case FileMode::eInvalid:
            return true;
        case FileMode::eReader:
            return eFrom == FileMode::eInvalid;
        case FileMode::eStaging:
            return eFrom != FileMode::eReader;
        case FileMode::eStagingFailed:
            return eFrom == FileMode::eStaging || eFrom == FileMode::eStagingFailed;
        case FileMode::eFixed:
            return eFrom == FileMode::eStaging || eFrom == FileMode::eStagingFailed;
    }
    return false;
}

// How a writer's bytes reach the file: an I/O strategy chosen once at the
// create, not a mode. A copy-on-write file system may need new blocks for
// every store, so a store into a mapping could fault on a full disk there:
// such files are written with positional writes, which report it. A reader
// always maps.
enum class WriteIo {
    eMapping,
    ePositional,
};

}  // namespace Cla
