#include "platform/linux/DriveLetters.h"
#include "platform/ModuleLookup.h"
#include "platform/linux/LinuxOperatingSystem.h"
#include "platform/PlatformNotes.h"

namespace velkor {

namespace {
linux_platform::LinuxOperatingSystem& TheOperatingSystem() {
    static linux_platform::LinuxOperatingSystem os;
    return os;
}
}  // namespace

OperatingSystem& DefaultOperatingSystem() { return TheOperatingSystem(); }

std::string LastFailureReason() { return TheOperatingSystem().LastFailureReason(); }

std::vector<std::string> TakeUnmountedFileSystems() { return TheOperatingSystem().TakeUnmounted(); }

namespace {
// Linux has no kernel32 and none of its library-search functions.
class NoSystemModules : public ModuleLookup {
public:
    HMODULE GetModuleHandleW(LPCWSTR) override { return nullptr; }
    FARPROC GetProcAddress(HMODULE, LPCSTR) override { return nullptr; }
};
}  // namespace

ModuleLookup& DefaultModuleLookup() {
    static NoSystemModules modules;
    return modules;
}

DriveEnumeration& DefaultDriveEnumeration() {
    static linux_platform::LinuxDriveEnumeration drives;
    return drives;
}

}  // namespace velkor
