// Facts about block devices from sysfs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/SystemRoots.h"

namespace velkor::linux_platform {

struct BlockDeviceFacts {
    std::string name;        // kernel name: sdb1, mmcblk0p1, loop0
    std::string diskName;    // the whole disk it belongs to (itself for a whole disk)
    bool isPartition = false;
    int partitionNumber = 0;
    std::uint64_t start512 = 0;  // partition start, in 512-byte units whatever the sector size
    std::uint64_t size512 = 0;
};

// The device with this device number, or nothing when sysfs does not know it.
std::optional<BlockDeviceFacts> FactsForDevice(const SystemRoots& roots, dev_t device);

// A removable volume, as the drive letters see it.
struct RemovableVolume {
    std::string name;        // kernel name of the volume
    std::string diskName;
    std::string devicePath;  // under the dev root
    std::uint64_t sizeBytes = 0;
    std::string model;
};

// Every partition of a removable disk, or the whole disk when it has no partitions, in the
// order of the device names. Never loop, ram, zram, device-mapper, md, optical, nbd devices or
// eMMC boot areas.
std::vector<RemovableVolume> ListRemovableVolumes(const SystemRoots& roots);

// First line of a small sysfs file, or empty.
std::string ReadSysfsLine(const std::string& path);

}  // namespace velkor::linux_platform
