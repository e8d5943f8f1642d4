// The engine's operating-system calls on Windows: a pass-through to kernel32 for volumes
// (\\.\E:), and for an image file the answers a disk would give, the same ones the Linux
// layer gives (a file answers none of the disk control codes on Windows).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/OperatingSystem.h"

namespace velkor::windows_platform {

class WindowsOperatingSystem : public OperatingSystem {
public:
    HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, void* security,
                       DWORD creationDisposition, DWORD flagsAndAttributes,
                       HANDLE templateFile) override;
    BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                         DWORD outSize, LPDWORD returned, void* overlapped) override;
    BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPointer,
                          DWORD method) override;
    // On an image file a write that would pass its end is refused: a format never grows it.
    BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytes, LPDWORD written,
                   void* overlapped) override;
    BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD read,
                  void* overlapped) override;
    BOOL FlushFileBuffers(HANDLE file) override;
    BOOL CloseHandle(HANDLE object) override;
    LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect) override;
    BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD type) override;
    BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) override;
    BOOL QueryPerformanceCounter(LARGE_INTEGER* count) override;
    ULONGLONG VerSetConditionMask(ULONGLONG mask, DWORD typeMask, BYTE condition) override;
    BOOL VerifyVersionInfoW(OSVERSIONINFOEXW* info, DWORD typeMask, DWORDLONG mask) override;
    void GetLocalTime(SYSTEMTIME* time) override;
    DWORD GetLastError() override;

    // Remembers which file path names now, so that a later open of the same path finds that
    // file and nothing else (one put in its place since the user confirmed fails to open).
    void PinIdentity(const std::string& path);

    // Why the most recent call was refused, in the system's words; empty after a success.
    const std::string& LastFailureReason() const { return lastFailure_; }

private:
    struct Target;
    static Target* TargetOf(HANDLE handle);
    BOOL Fail(DWORD error);
    template <typename T>
    BOOL AnswerWith(LPVOID out, DWORD outSize, const T& value, LPDWORD returned);
    BOOL Refuse(std::string reason, DWORD error);
    // The reason from the error the system just reported.
    BOOL RefuseWithSystemError(const std::string& context);
    BOOL AnswerForImage(Target& target, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                        DWORD outSize, LPDWORD returned);
    BOOL TakeImageExclusively(Target& target);
    BOOL BeginWriting(Target& target, std::uint64_t offset, std::uint64_t bytes);

    struct FileIdentity {
        DWORD volumeSerial = 0;
        DWORD indexHigh = 0;
        DWORD indexLow = 0;
        // A file index can be reused once its file is gone; its creation time is not.
        FILETIME created{};
    };
    std::map<std::string, FileIdentity> pinned_;
    std::string lastFailure_;
    DWORD lastError_ = ERROR_SUCCESS;
};

}  // namespace velkor::windows_platform
