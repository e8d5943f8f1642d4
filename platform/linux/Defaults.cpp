#include "platform/linux/DriveLetters.h"
#include "platform/linux/LinuxOperatingSystem.h"

namespace velkor {

OperatingSystem& DefaultOperatingSystem() {
    static linux_platform::LinuxOperatingSystem os;
    return os;
}

DriveEnumeration& DefaultDriveEnumeration() {
    static linux_platform::LinuxDriveEnumeration drives;
    return drives;
}

}  // namespace velkor
