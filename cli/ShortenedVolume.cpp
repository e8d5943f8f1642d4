#include "cli/ShortenedVolume.h"

#include <algorithm>

#include "platform/ControlRequests.h"

namespace velkor::cli {

ShortenedVolume::ShortenedVolume(OperatingSystem& inner, std::uint64_t length)
    : OperatingSystemWrapper(inner), length_(length) {}

BOOL ShortenedVolume::Refuse(DWORD error) {
    refusal_ = error;
    return FALSE;
}

DWORD ShortenedVolume::GetLastError() {
    return refusal_ != ERROR_SUCCESS ? refusal_ : OperatingSystemWrapper::GetLastError();
}

BOOL ShortenedVolume::DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize,
                                      LPVOID out, DWORD outSize, LPDWORD returned,
                                      void* overlapped) {
    refusal_ = ERROR_SUCCESS;
    const auto shorter = [this](LARGE_INTEGER& partitionLength) {
        const auto limit = static_cast<LONGLONG>(length_);
        partitionLength.QuadPart = std::min(partitionLength.QuadPart, limit);
    };
    // A malformed range is the layer below's to refuse; this layer adds only its length.
    if (code == FSCTL_SET_ZERO_DATA) {
        const auto range = control::ZeroRangeOf(in, inSize);
        if (range && range->offset + range->bytes > length_) {
            return Refuse(ERROR_INVALID_PARAMETER);
        }
    }
    if (!OperatingSystemWrapper::DeviceIoControl(device, code, in, inSize, out, outSize, returned,
                                                 overlapped)) {
        return FALSE;
    }
    if (code == IOCTL_DISK_GET_PARTITION_INFO && outSize >= sizeof(PARTITION_INFORMATION)) {
        shorter(static_cast<PARTITION_INFORMATION*>(out)->PartitionLength);
    }
    if (code == IOCTL_DISK_GET_PARTITION_INFO_EX && outSize >= sizeof(PARTITION_INFORMATION_EX)) {
        shorter(static_cast<PARTITION_INFORMATION_EX*>(out)->PartitionLength);
    }
    return TRUE;
}

BOOL ShortenedVolume::SetFilePointerEx(HANDLE file, LARGE_INTEGER distance,
                                       LARGE_INTEGER* newPointer, DWORD method) {
    refusal_ = ERROR_SUCCESS;
    // Only positions counted from the start can be kept track of here.
    if (method != FILE_BEGIN || distance.QuadPart < 0) return Refuse(ERROR_INVALID_PARAMETER);
    if (!OperatingSystemWrapper::SetFilePointerEx(file, distance, newPointer, method)) {
        positions_.erase(file);
        return FALSE;
    }
    positions_[file] = static_cast<std::uint64_t>(distance.QuadPart);
    return TRUE;
}

BOOL ShortenedVolume::WriteFile(HANDLE file, const void* buffer, DWORD bytes, LPDWORD written,
                                void* overlapped) {
    refusal_ = ERROR_SUCCESS;
    if (written != nullptr) *written = 0;
    const auto at = positions_.find(file);
    if (at == positions_.end() || at->second + bytes > length_) {
        return Refuse(ERROR_INVALID_PARAMETER);
    }
    DWORD done = 0;
    const BOOL ok = OperatingSystemWrapper::WriteFile(file, buffer, bytes, &done, overlapped);
    at->second += done;
    if (written != nullptr) *written = done;
    return ok;
}

BOOL ShortenedVolume::ReadFile(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD read,
                               void* overlapped) {
    refusal_ = ERROR_SUCCESS;
    if (read != nullptr) *read = 0;
    const auto at = positions_.find(file);
    if (at == positions_.end()) return Refuse(ERROR_INVALID_PARAMETER);
    const auto allowed = static_cast<DWORD>(
        std::min<std::uint64_t>(bytes, at->second < length_ ? length_ - at->second : 0));
    if (allowed == 0) return TRUE;
    DWORD done = 0;
    const BOOL ok = OperatingSystemWrapper::ReadFile(file, buffer, allowed, &done, overlapped);
    at->second += done;
    if (read != nullptr) *read = done;
    return ok;
}

BOOL ShortenedVolume::CloseHandle(HANDLE object) {
    positions_.erase(object);
    return OperatingSystemWrapper::CloseHandle(object);
}

}  // namespace velkor::cli
