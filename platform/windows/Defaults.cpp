// The Windows platform's single instances and process-wide calls.
#include "platform/Platform.h"
#include "platform/windows/WindowsOperatingSystem.h"
#include "platform/windows/WindowsTargetInspection.h"

namespace velkor {

namespace {
windows_platform::WindowsOperatingSystem& TheOperatingSystem() {
    static windows_platform::WindowsOperatingSystem os;
    return os;
}

class Kernel32Drives : public DriveEnumeration {
public:
    DWORD GetLogicalDriveStringsW(DWORD bufferLength, WCHAR* buffer) override {
        return ::GetLogicalDriveStringsW(bufferLength, buffer);
    }
    unsigned GetDriveTypeW(const WCHAR* rootPathName) override {
        return ::GetDriveTypeW(rootPathName);
    }
};

class Kernel32Modules : public ModuleLookup {
public:
    HMODULE GetModuleHandleW(LPCWSTR moduleName) override { return ::GetModuleHandleW(moduleName); }
    FARPROC GetProcAddress(HMODULE module, LPCSTR procName) override {
        return ::GetProcAddress(module, procName);
    }
};
}  // namespace

OperatingSystem& DefaultOperatingSystem() { return TheOperatingSystem(); }

DriveEnumeration& DefaultDriveEnumeration() {
    static Kernel32Drives drives;
    return drives;
}

ModuleLookup& DefaultModuleLookup() {
    static Kernel32Modules modules;
    return modules;
}

TargetInspection& DefaultTargetInspection() {
    static windows_platform::WindowsTargetInspection inspection(TheOperatingSystem(),
                                                                DefaultDriveEnumeration());
    return inspection;
}

bool IsTerminal(StandardStream stream) {
    const DWORD which = stream == StandardStream::Input    ? STD_INPUT_HANDLE
                        : stream == StandardStream::Output ? STD_OUTPUT_HANDLE
                                                           : STD_ERROR_HANDLE;
    // Only a console has a console mode; the NUL device and pipes have none.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != FALSE;
}

// Windows gives a volume's handle no number a standard stream could have had, and a closed
// pipe fails the write instead of ending the program: there is nothing to guard.
void GuardStandardStreams() {}

}  // namespace velkor
