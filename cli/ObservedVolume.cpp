#include "cli/ObservedVolume.h"

#include <algorithm>
#include <cstring>

namespace velkor::cli {

HANDLE ObservedVolume::CreateFileA(LPCSTR name, DWORD access, DWORD share, void* security,
                                   DWORD disposition, DWORD flags, HANDLE templateFile) {
    // A dry run opens as the format would, so that a read-only device or file is refused the
    // same way; it writes nothing through the handle.
    return inner().CreateFileA(name, access, share, security, disposition, flags, templateFile);
}

BOOL ObservedVolume::DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize,
                                     LPVOID out, DWORD outSize, LPDWORD returned,
                                     void* overlapped) {
    if (dryRun_) {
        switch (code) {
            // The lock is asked for real (it changes nothing before the first write, and a busy
            // volume is refused there); these would change the device.
            case FSCTL_DISMOUNT_VOLUME:
            case FSCTL_UNLOCK_VOLUME:
                return TRUE;
            case IOCTL_DISK_SET_PARTITION_INFO:
                partitionTypeAsked_ = true;
                return TRUE;
            default:
                break;
        }
    }
    const BOOL answered =
        inner().DeviceIoControl(device, code, in, inSize, out, outSize, returned, overlapped);
    if (!answered) return answered;
    switch (code) {
        case IOCTL_DISK_GET_DRIVE_GEOMETRY: {
            DISK_GEOMETRY geometry;
            std::memcpy(&geometry, out, sizeof geometry);
            geometry_ = geometry;
            break;
        }
        case IOCTL_DISK_GET_PARTITION_INFO: {
            PARTITION_INFORMATION info;
            std::memcpy(&info, out, sizeof info);
            partitionLength_ = info.PartitionLength.QuadPart;
            startingOffset_ = info.StartingOffset.QuadPart;
            break;
        }
        case IOCTL_DISK_GET_PARTITION_INFO_EX: {
            PARTITION_INFORMATION_EX info;
            std::memcpy(&info, out, sizeof info);
            partitionLength_ = info.PartitionLength.QuadPart;
            startingOffset_ = info.StartingOffset.QuadPart;
            gptOrRaw_ = info.PartitionStyle != PARTITION_STYLE_MBR;
            break;
        }
        case IOCTL_DISK_SET_PARTITION_INFO:
            partitionTypeAsked_ = true;
            break;
        default:
            break;
    }
    return answered;
}

BOOL ObservedVolume::SetFilePointerEx(HANDLE file, LARGE_INTEGER distance,
                                      LARGE_INTEGER* newPointer, DWORD method) {
    const BOOL moved = inner().SetFilePointerEx(file, distance, newPointer, method);
    if (moved) position_ = static_cast<std::uint64_t>(distance.QuadPart);
    return moved;
}

BOOL ObservedVolume::WriteFile(HANDLE file, const void* buffer, DWORD bytes, LPDWORD written,
                               void* overlapped) {
    BOOL stored = TRUE;
    if (dryRun_) {
        if (written != nullptr) *written = bytes;
    } else {
        stored = inner().WriteFile(file, buffer, bytes, written, overlapped);
        if (!stored) return stored;
    }
    const auto* data = static_cast<const std::uint8_t*>(buffer);
    const bool zero = std::all_of(data, data + bytes, [](std::uint8_t b) { return b == 0; });
    if (zero) {
        written_.zeroRuns.push_back({position_, bytes});
        written_.records.erase(position_);
    } else {
        written_.records[position_].assign(data, data + bytes);
    }
    position_ += bytes;
    written_.bytesWritten += bytes;
    written_.end = std::max(written_.end, position_);
    if (progress_) progress_(written_.bytesWritten);
    return stored;
}

}  // namespace velkor::cli
