// Stands between the engine and the operating system to watch a format: it notes what the
// device answered and every byte written, reports progress, and in a dry run keeps every
// write and every change of state from reaching the device.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "engine/OperatingSystemWrapper.h"

namespace velkor::cli {

// What a format wrote, in the order it was written.
struct WrittenImage {
    struct ZeroRun {
        std::uint64_t offset;
        std::uint64_t bytes;
    };
    std::vector<ZeroRun> zeroRuns;
    std::map<std::uint64_t, std::vector<std::uint8_t>> records;  // last write at each offset wins
    std::uint64_t bytesWritten = 0;
    std::uint64_t end = 0;  // one past the last byte written
};

class ObservedVolume : public OperatingSystemWrapper {
public:
    ObservedVolume(OperatingSystem& inner, bool dryRun)
        : OperatingSystemWrapper(inner), dryRun_(dryRun) {}

    void OnProgress(std::function<void(std::uint64_t bytesWritten)> callback) {
        progress_ = std::move(callback);
    }

    const WrittenImage& written() const { return written_; }
    const std::optional<DISK_GEOMETRY>& geometry() const { return geometry_; }
    // The placement the engine used, from whichever partition query answered.
    std::optional<std::int64_t> partitionLength() const { return partitionLength_; }
    std::int64_t startingOffset() const { return startingOffset_; }
    bool partitionTypeAsked() const { return partitionTypeAsked_; }
    bool gptOrRaw() const { return gptOrRaw_; }

    HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, void* security, DWORD disposition,
                       DWORD flags, HANDLE templateFile) override;
    BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                         DWORD outSize, LPDWORD returned, void* overlapped) override;
    BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPointer,
                          DWORD method) override;
    BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytes, LPDWORD written,
                   void* overlapped) override;
private:
    bool dryRun_;
    std::function<void(std::uint64_t)> progress_;
    WrittenImage written_;
    std::uint64_t position_ = 0;
    std::optional<DISK_GEOMETRY> geometry_;
    std::optional<std::int64_t> partitionLength_;
    std::int64_t startingOffset_ = 0;
    bool partitionTypeAsked_ = false;
    bool gptOrRaw_ = false;
};

}  // namespace velkor::cli
