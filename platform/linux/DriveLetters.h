// Drive letters for removable volumes: D upward, in the order of their device names.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/DriveEnumeration.h"
#include "platform/linux/BlockDevices.h"

namespace velkor::linux_platform {

struct LetteredVolume {
    char letter;
    RemovableVolume volume;
};

std::vector<LetteredVolume> AssignDriveLetters(const SystemRoots& roots);

// The letter of a device path of the form \\.\X: (either case), or nothing.
std::optional<char> DriveLetterOfPath(const std::string& path);

// The device node behind a letter, or nothing when it names no removable volume.
std::optional<std::string> DevicePathForLetter(const SystemRoots& roots, char letter);

class LinuxDriveEnumeration : public DriveEnumeration {
public:
    explicit LinuxDriveEnumeration(SystemRoots roots = {}) : roots_(std::move(roots)) {}
    DWORD GetLogicalDriveStringsW(DWORD bufferLength, WCHAR* buffer) override;
    unsigned GetDriveTypeW(const WCHAR* rootPathName) override;

private:
    SystemRoots roots_;
};

}  // namespace velkor::linux_platform
