#include "engine/FormatPlan.h"

namespace velkor {

std::uint64_t FormatPlan::BytesToWrite() const {
    std::uint64_t sectors = 0;
    for (const PlannedWrite& write : writes) sectors += write.sectorCount;
    return sectors * layout.bytesPerSector;
}

std::vector<PlannedWrite> PlanWrites(const FatLayout& layout, std::uint32_t backupBootSector,
                                     const std::uint8_t* bootSector,
                                     const std::uint8_t* fsInfoSector, const std::uint8_t* fatHead) {
    std::vector<PlannedWrite> writes{{0, layout.systemAreaSectors, nullptr}};
    for (const std::uint32_t base : {0u, backupBootSector}) {
        writes.push_back({base, 1, bootSector});
        writes.push_back({base + 1, 1, fsInfoSector});
    }
    for (std::uint32_t i = 0; i < layout.numberOfFats; ++i) {
        writes.push_back({layout.reservedSectors + i * layout.fatSize, 1, fatHead});
    }
    return writes;
}

}  // namespace velkor
