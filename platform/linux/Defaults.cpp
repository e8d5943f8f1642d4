#include "platform/linux/DriveLetters.h"
#include "platform/ModuleLookup.h"
#include "platform/linux/LinuxOperatingSystem.h"

namespace velkor {

OperatingSystem& DefaultOperatingSystem() {
    static linux_platform::LinuxOperatingSystem os;
    return os;
}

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
