// Drive letters for removable volumes: D upward, in the order their media arrived.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/linux/BlockDevices.h"

namespace velkor::linux_platform {

struct LetteredVolume {
    char letter;
    RemovableVolume volume;
};

// The letters as they stand now, binding nothing.
std::vector<LetteredVolume> AssignDriveLetters(const SystemRoots& roots);

// Lists the removable volumes with their letters and binds each letter to its medium for the
// rest of the process. A bound medium keeps its letter; any other takes, in arrival order, the
// lowest letter that is not bound, so a bound letter never passes to another medium.
std::vector<LetteredVolume> BindDriveLetters(const SystemRoots& roots);

// The volume a letter names. A letter bound by an earlier listing names its bound medium only
// while that medium is still present under that letter (same device number and diskseq), else
// nothing; an unbound letter names what it names now, and is bound by this call.
std::optional<RemovableVolume> VolumeForLetter(const SystemRoots& roots, char letter);

// The letter of a device path of the form \\.\X: (either case), or nothing.
std::optional<char> DriveLetterOfPath(const std::string& path);

class LinuxDriveEnumeration : public DriveEnumeration {
public:
    explicit LinuxDriveEnumeration(SystemRoots roots = {}) : roots_(std::move(roots)) {}
    DWORD GetLogicalDriveStringsW(DWORD bufferLength, WCHAR* buffer) override;
    unsigned GetDriveTypeW(const WCHAR* rootPathName) override;

private:
    SystemRoots roots_;
};

}  // namespace velkor::linux_platform
