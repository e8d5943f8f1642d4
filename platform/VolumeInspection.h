// What the command line learns about targets besides formatting them: the removable drives,
// whether a target is a whole disk with a partition table, and reading a volume back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velkor {

struct DriveDescription {
    char letter = 0;
    std::string device;
    std::uint64_t sizeBytes = 0;
    std::string model;
    std::string fileSystem;
};

std::vector<DriveDescription> DescribeRemovableDrives();

struct TargetDescription {
    bool found = false;
    std::string device;             // the device node or file behind the target
    bool wholeDisk = false;         // a whole block device or an image file
    std::string partitionTable;     // "dos", "gpt", ... when the target carries one
    bool imageFile = false;
    bool fixedDisk = false;         // on a disk that is neither removable nor a loop device
    std::string systemUse;          // why the running system needs its disk, or empty
    std::uint64_t sizeBytes = 0;
    std::string model;
    std::string fileSystem;         // "vfat", "ext4", ... or empty
};

// target is a device path as the engine takes it (\\.\E: or a POSIX path). From then on the
// default operating system opens target only while it names what was described.
TargetDescription DescribeTarget(const std::string& target);

class SectorReader {
public:
    virtual ~SectorReader() = default;
    // Reads bytes at offset into buffer; both are whole sectors, buffer page-aligned.
    virtual bool Read(std::uint64_t offset, void* buffer, std::uint32_t bytes) = 0;
};

// Opens the target read-only, past any cache where the system allows, or null.
std::unique_ptr<SectorReader> OpenForReadBack(const std::string& target);

}  // namespace velkor
