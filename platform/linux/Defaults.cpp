#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ModuleLookup.h"
#include "platform/PlatformNotes.h"
#include "platform/ProcessSetup.h"
#include "platform/linux/DriveLetters.h"
#include "platform/linux/LinuxOperatingSystem.h"

namespace velkor {

namespace {
linux_platform::LinuxOperatingSystem& TheOperatingSystem() {
    static linux_platform::LinuxOperatingSystem os;
    return os;
}
}  // namespace

OperatingSystem& DefaultOperatingSystem() { return TheOperatingSystem(); }

void GuardStandardStreams() {
    for (int stream = 0; stream <= 2; ++stream) {
        if (fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is this stream's, since the ones below it are open.
        const int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != stream) close(opened);
    }
}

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
