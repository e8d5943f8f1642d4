#include "platform/linux/LinuxTargetInspection.h"

#include <sys/stat.h>

#include "platform/linux/DriveLetters.h"
#include "platform/linux/PartitionTable.h"
#include "platform/linux/VolumeUsers.h"

namespace velkor::linux_platform {

std::vector<DriveDescription> LinuxTargetInspection::DescribeRemovableDrives() {
    std::vector<DriveDescription> drives;
    for (const LetteredVolume& entry : AssignDriveLetters(roots_)) {
        drives.push_back({entry.letter, entry.volume.devicePath, entry.volume.sizeBytes,
                          entry.volume.model, FileSystemTypeOf(entry.volume.devicePath)});
    }
    return drives;
}

namespace {
void DescribeBlockDevice(const SystemRoots& roots, dev_t number, TargetDescription* description) {
    const auto facts = FactsForDevice(roots, number);
    if (!facts) return;
    description->wholeDisk = !facts->isPartition;
    description->sizeBytes = facts->size512 * 512;
    const std::string disk = roots.sysfs + "/block/" + facts->diskName;
    description->model = ReadSysfsLine(disk + "/device/model");
    if (description->model.empty()) description->model = ReadSysfsLine(disk + "/device/name");
    description->fixedDisk =
        facts->diskName.rfind("loop", 0) != 0 && !IsRemovableDisk(roots, facts->diskName);
    for (const std::string& beneath : DisksBeneath(roots, number)) {
        description->systemUse = SystemUseOfDisk(roots, beneath);
        if (!description->systemUse.empty()) break;
    }
}
}  // namespace

TargetDescription LinuxTargetInspection::DescribeTarget(const std::string& target) {
    TargetDescription description;
    // What is described here is what the format must open: nothing swapped in between.
    os_.PinIdentity(target);
    description.device = os_.ResolvePath(target);
    struct stat info {};
    if (description.device.empty() || stat(description.device.c_str(), &info) != 0) {
        return description;
    }
    description.found = S_ISBLK(info.st_mode) || S_ISREG(info.st_mode);
    if (S_ISREG(info.st_mode)) {
        description.wholeDisk = description.imageFile = true;
        description.sizeBytes = static_cast<std::uint64_t>(info.st_size);
    } else if (S_ISBLK(info.st_mode)) {
        DescribeBlockDevice(roots_, info.st_rdev, &description);
    }
    if (!description.found) return description;
    description.fileSystem = FileSystemTypeOf(description.device);
    if (description.wholeDisk) {
        switch (PartitionTableOf(description.device)) {
            case TableStyle::Mbr: description.partitionTable = "dos"; break;
            case TableStyle::Gpt: description.partitionTable = "gpt"; break;
            case TableStyle::Other: description.partitionTable = "other"; break;
            case TableStyle::None: break;
        }
    }
    return description;
}

std::string LinuxTargetInspection::LastFailureReason() { return os_.LastFailureReason(); }

std::vector<std::string> LinuxTargetInspection::TakeUnmountedFileSystems() {
    return os_.TakeUnmounted();
}

}  // namespace velkor::linux_platform
