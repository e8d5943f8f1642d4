// What one format will write, worked out once by the engine before its first write: the layout
// and every write in the order it is made. Front ends show it (a dry run), follow it (progress)
// and check it (read-back) without working anything out again.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/Layout.h"

namespace velkor {

struct PlannedWrite {
    std::uint32_t firstSector = 0;
    std::uint32_t sectorCount = 0;
    // The record written there, sectorCount sectors long; null where zeros are written. Valid
    // until FormatVolume returns.
    const std::uint8_t* record = nullptr;
};

struct FormatPlan {
    FatLayout layout;
    std::vector<PlannedWrite> writes;
    // The type byte of the volume's partition entry is set after the writes: a volume with an
    // MBR entry in front of it.
    bool setsPartitionType = false;

    std::uint64_t BytesToWrite() const;
};

// The writes of a format over layout: the system area cleared, the boot sector and FSInfo
// sector at 0 and 1 and their copies at backupBootSector, the FAT head at the start of each FAT.
std::vector<PlannedWrite> PlanWrites(const FatLayout& layout, std::uint32_t backupBootSector,
                                     const std::uint8_t* bootSector,
                                     const std::uint8_t* fsInfoSector, const std::uint8_t* fatHead);

}  // namespace velkor
