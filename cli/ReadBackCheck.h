// Reads back what a format wrote and compares it byte for byte: cards that acknowledge writes
// they never store are caught here.
#pragma once

#include <cstdint>
#include <string>

#include "cli/ObservedVolume.h"
#include "platform/VolumeInspection.h"

namespace velkor::cli {

struct ReadBackResult {
    bool matches = false;
    std::uint64_t bytesChecked = 0;
    std::string problem;  // where the first difference or read failure lies
};

ReadBackResult CheckReadBack(const WrittenImage& written, std::uint32_t bytesPerSector,
                             SectorReader& reader);

}  // namespace velkor::cli
