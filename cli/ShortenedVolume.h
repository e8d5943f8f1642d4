// A volume that ends earlier than the device says: the engine formats only the part of a
// counterfeit card that holds data. The partition queries answer the shorter length, and no
// transfer or zeroing reaches past it, whatever asks.
#pragma once

#include <cstdint>
#include <map>

#include "engine/OperatingSystemWrapper.h"

namespace velkor::cli {

class ShortenedVolume : public OperatingSystemWrapper {
public:
    ShortenedVolume(OperatingSystem& inner, std::uint64_t length);

    BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                         DWORD outSize, LPDWORD returned, void* overlapped) override;
    BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPointer,
                          DWORD method) override;
    BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytes, LPDWORD written,
                   void* overlapped) override;
    // Reads end at the shorter length, as they end at a volume's end.
    BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD read,
                  void* overlapped) override;
    BOOL CloseHandle(HANDLE object) override;
    DWORD GetLastError() override;

private:
    BOOL Refuse(DWORD error);

    std::uint64_t length_;
    std::map<HANDLE, std::uint64_t> positions_;
    DWORD refusal_ = ERROR_SUCCESS;  // this wrapper's own refusal, until the next call
};

}  // namespace velkor::cli
