#include "platform/windows/WindowsOperatingSystem.h"

#include <memory>
#include <optional>
#include <utility>

#include "platform/ControlRequests.h"
#include "platform/Platform.h"
#include "platform/windows/SystemErrors.h"

namespace velkor::windows_platform {

namespace {

constexpr DWORD kImageSectorSize = 512;

// From the first change to a volume until it is released, Ctrl+C and Ctrl+Break wait: ending
// the program there would leave a half-written volume. One that arrived ends it afterwards.
class BreakHold {
public:
    void Hold() {
        if (!hold_) hold_.emplace();
    }
    void Release() { hold_.reset(); }

private:
    std::optional<EndingSignalHold> hold_;
};

bool IsDeviceForm(const std::string& path) { return path.rfind("\\\\.\\", 0) == 0; }

// Whether unbuffered 512-byte transfers work on the volume that holds the file: one with
// larger sectors refuses them, which would stop a format half-way.
bool VolumeTakesImageSectors(const std::string& path) {
    char root[MAX_PATH] = {};
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (!GetVolumePathNameA(path.c_str(), root, MAX_PATH) ||
        !GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) {
        return false;
    }
    return bytesPerSector != 0 && bytesPerSector <= kImageSectorSize;
}

}  // namespace

// What a handle stands for.
struct WindowsOperatingSystem::Target {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::string path;
    bool imageFile = false;
    DWORD access = 0;
    DWORD share = 0;
    DWORD flags = 0;
    bool locked = false;
    BreakHold breaks;
};

template <typename T>
BOOL WindowsOperatingSystem::AnswerWith(LPVOID out, DWORD outSize, const T& value,
                                        LPDWORD returned) {
    return control::Answer(out, outSize, value, returned) ? TRUE
                                                          : Fail(ERROR_INSUFFICIENT_BUFFER);
}

BOOL WindowsOperatingSystem::Fail(DWORD error) {
    lastError_ = error;
    return FALSE;
}

BOOL WindowsOperatingSystem::Refuse(std::string reason, DWORD error) {
    lastFailure_ = std::move(reason);
    return Fail(error);
}

BOOL WindowsOperatingSystem::RefuseWithSystemError(const std::string& context) {
    const DWORD error = ::GetLastError();
    return Refuse(context.empty() ? TextOf(error) : context + ": " + TextOf(error), error);
}

void WindowsOperatingSystem::PinIdentity(const std::string& path) {
    if (IsDeviceForm(path)) return;
    const HANDLE file = ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(file, &info)) {
        pinned_[path] = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow,
                         info.ftCreationTime};
    }
    ::CloseHandle(file);
}

HANDLE WindowsOperatingSystem::CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                           void* security, DWORD creationDisposition,
                                           DWORD flagsAndAttributes, HANDLE templateFile) {
    lastFailure_.clear();
    if (fileName == nullptr) {
        Fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto target = std::make_unique<Target>();
    target->path = fileName;
    target->imageFile = !IsDeviceForm(target->path);
    target->access = desiredAccess;
    target->share = shareMode;
    target->flags = flagsAndAttributes;
    if (target->imageFile && (target->flags & FILE_FLAG_NO_BUFFERING) &&
        !VolumeTakesImageSectors(target->path)) {
        target->flags &= ~DWORD{FILE_FLAG_NO_BUFFERING};
    }
    target->handle = ::CreateFileA(fileName, desiredAccess, shareMode,
                                   static_cast<LPSECURITY_ATTRIBUTES>(security),
                                   creationDisposition, target->flags, templateFile);
    if (target->handle == INVALID_HANDLE_VALUE) {
        RefuseWithSystemError(target->path);
        return INVALID_HANDLE_VALUE;
    }
    if (target->imageFile) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(target->handle, &info) ||
            GetFileType(target->handle) != FILE_TYPE_DISK ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            ::CloseHandle(target->handle);
            Refuse(target->path + " is neither a volume nor a regular file",
                   ERROR_INVALID_FUNCTION);
            return INVALID_HANDLE_VALUE;
        }
        const auto pin = pinned_.find(target->path);
        if (pin != pinned_.end() &&
            (pin->second.volumeSerial != info.dwVolumeSerialNumber ||
             pin->second.indexHigh != info.nFileIndexHigh ||
             pin->second.indexLow != info.nFileIndexLow ||
             CompareFileTime(&pin->second.created, &info.ftCreationTime) != 0)) {
            ::CloseHandle(target->handle);
            Refuse(target->path + " no longer names what it named when it was described",
                   ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
    }
    return target.release();
}

WindowsOperatingSystem::Target* WindowsOperatingSystem::TargetOf(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    return static_cast<Target*>(handle);
}

namespace {
std::uint64_t LengthOf(HANDLE handle) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(handle, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}
}  // namespace

BOOL WindowsOperatingSystem::DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize,
                                             LPVOID out, DWORD outSize, LPDWORD returned,
                                             void* overlapped) {
    lastFailure_.clear();
    Target* target = TargetOf(device);
    if (target == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (returned != nullptr) *returned = 0;
    if (target->imageFile) {
        return AnswerForImage(*target, code, in, inSize, out, outSize, returned);
    }
    // Writing starts with the clearing of the system area; a volume's lock keeps the rest out.
    if (code == FSCTL_SET_ZERO_DATA) target->breaks.Hold();
    DWORD answered = 0;
    if (!::DeviceIoControl(target->handle, code, in, inSize, out, outSize, &answered,
                           static_cast<LPOVERLAPPED>(overlapped))) {
        return RefuseWithSystemError(target->path);
    }
    if (returned != nullptr) *returned = answered;
    if (code == FSCTL_UNLOCK_VOLUME) target->breaks.Release();
    return TRUE;
}

BOOL WindowsOperatingSystem::AnswerForImage(Target& target, DWORD code, LPVOID in, DWORD inSize,
                                            LPVOID out, DWORD outSize, LPDWORD returned) {
    const std::uint64_t length = LengthOf(target.handle);
    switch (code) {
        case FSCTL_ALLOW_EXTENDED_DASD_IO:
            return TRUE;
        case FSCTL_LOCK_VOLUME:
            return TakeImageExclusively(target);
        case FSCTL_UNLOCK_VOLUME:
            if (!target.locked) return Refuse("the volume is not locked", ERROR_NOT_SUPPORTED);
            target.locked = false;
            target.breaks.Release();
            return TRUE;
        case FSCTL_DISMOUNT_VOLUME:
            // No file system has an image file mounted.
            return TRUE;
        case FSCTL_SET_ZERO_DATA: {
            const auto range = control::ZeroRangeOf(in, inSize);
            if (!range) return Fail(ERROR_INVALID_PARAMETER);
            if (!BeginWriting(target, range->offset, range->bytes)) return FALSE;
            DWORD answered = 0;
            if (!::DeviceIoControl(target.handle, FSCTL_SET_ZERO_DATA, in, inSize, nullptr, 0,
                                   &answered, nullptr)) {
                return RefuseWithSystemError("the system cannot zero the range itself");
            }
            return TRUE;
        }
        case IOCTL_DISK_GET_DRIVE_GEOMETRY: {
            DISK_GEOMETRY geometry{};
            geometry.MediaType = RemovableMedia;
            geometry.BytesPerSector = kImageSectorSize;
            geometry.SectorsPerTrack = 63;
            geometry.TracksPerCylinder = 255;
            geometry.Cylinders.QuadPart =
                static_cast<LONGLONG>(length / (63 * 255 * kImageSectorSize));
            return AnswerWith(out, outSize, geometry, returned);
        }
        case IOCTL_DISK_GET_PARTITION_INFO: {
            PARTITION_INFORMATION info{};
            info.PartitionLength.QuadPart = static_cast<LONGLONG>(length);
            return AnswerWith(out, outSize, info, returned);
        }
        case IOCTL_DISK_GET_PARTITION_INFO_EX: {
            PARTITION_INFORMATION_EX info{};
            info.PartitionStyle = PARTITION_STYLE_RAW;
            info.PartitionLength.QuadPart = static_cast<LONGLONG>(length);
            return AnswerWith(out, outSize, info, returned);
        }
        case IOCTL_STORAGE_QUERY_PROPERTY:
            if (const DWORD error = control::AlignmentQueryError(in, inSize)) return Fail(error);
            return AnswerWith(out, outSize,
                              control::AlignmentOf(kImageSectorSize, kImageSectorSize, 0),
                              returned);
        default:
            // IOCTL_DISK_SET_PARTITION_INFO among them: an image has no entry to mark.
            return Fail(ERROR_INVALID_FUNCTION);
    }
}

// The lock of an image is an open that shares it with no one: it fails while another program
// has the file open, and keeps every other program out until the handle closes.
BOOL WindowsOperatingSystem::TakeImageExclusively(Target& target) {
    if (target.locked) return TRUE;
    ::CloseHandle(target.handle);
    HANDLE exclusive = ::CreateFileA(target.path.c_str(), target.access, 0, nullptr,
                                     OPEN_EXISTING, target.flags, nullptr);
    if (exclusive != INVALID_HANDLE_VALUE) {
        target.handle = exclusive;
        target.locked = true;
        return TRUE;
    }
    const DWORD error = ::GetLastError();
    target.handle = ::CreateFileA(target.path.c_str(), target.access, target.share, nullptr,
                                  OPEN_EXISTING, target.flags, nullptr);
    if (error == ERROR_SHARING_VIOLATION) {
        return Refuse("another program has " + target.path + " open", ERROR_SHARING_VIOLATION);
    }
    return Refuse(target.path + ": " + TextOf(error), error);
}

BOOL WindowsOperatingSystem::BeginWriting(Target& target, std::uint64_t offset,
                                          std::uint64_t bytes) {
    target.breaks.Hold();
    if (offset + bytes > LengthOf(target.handle)) {
        return Refuse("the write would pass the end of the volume", ERROR_INVALID_PARAMETER);
    }
    return TRUE;
}

BOOL WindowsOperatingSystem::SetFilePointerEx(HANDLE file, LARGE_INTEGER distance,
                                              LARGE_INTEGER* newPointer, DWORD method) {
    lastFailure_.clear();
    Target* target = TargetOf(file);
    if (target == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (!::SetFilePointerEx(target->handle, distance, newPointer, method)) {
        return RefuseWithSystemError(target->path);
    }
    return TRUE;
}

BOOL WindowsOperatingSystem::WriteFile(HANDLE file, const void* buffer, DWORD bytes,
                                       LPDWORD written, void* overlapped) {
    lastFailure_.clear();
    if (written != nullptr) *written = 0;
    Target* target = TargetOf(file);
    if (target == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (target->imageFile) {
        LARGE_INTEGER at{};
        const LARGE_INTEGER here{};
        if (!::SetFilePointerEx(target->handle, here, &at, FILE_CURRENT)) {
            return RefuseWithSystemError(target->path);
        }
        if (!BeginWriting(*target, static_cast<std::uint64_t>(at.QuadPart), bytes)) return FALSE;
    } else {
        target->breaks.Hold();
    }
    DWORD done = 0;
    if (!::WriteFile(target->handle, buffer, bytes, &done, static_cast<LPOVERLAPPED>(overlapped))) {
        return RefuseWithSystemError(target->path);
    }
    if (written != nullptr) *written = done;
    if (done != bytes) return Refuse("the device stored only part of a write", ERROR_WRITE_FAULT);
    return TRUE;
}

BOOL WindowsOperatingSystem::FlushFileBuffers(HANDLE file) {
    lastFailure_.clear();
    Target* target = TargetOf(file);
    if (target == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (!::FlushFileBuffers(target->handle)) return RefuseWithSystemError("cannot flush");
    return TRUE;
}

BOOL WindowsOperatingSystem::ReadFile(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD read,
                                      void* overlapped) {
    lastFailure_.clear();
    if (read != nullptr) *read = 0;
    Target* target = TargetOf(file);
    if (target == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (!::ReadFile(target->handle, buffer, bytes, read, static_cast<LPOVERLAPPED>(overlapped))) {
        return RefuseWithSystemError(target->path);
    }
    return TRUE;
}

BOOL WindowsOperatingSystem::CloseHandle(HANDLE object) {
    Target* target = TargetOf(object);
    if (target == nullptr) return Fail(ERROR_INVALID_HANDLE);
    const BOOL closed =
        target->handle == INVALID_HANDLE_VALUE ? FALSE : ::CloseHandle(target->handle);
    if (!closed) lastError_ = ::GetLastError();
    delete target;  // releases a held Ctrl+C once the volume is let go
    return closed;
}

LPVOID WindowsOperatingSystem::VirtualAlloc(LPVOID address, SIZE_T size, DWORD type,
                                            DWORD protect) {
    LPVOID memory = ::VirtualAlloc(address, size, type, protect);
    if (memory == nullptr) lastError_ = ::GetLastError();
    return memory;
}

BOOL WindowsOperatingSystem::VirtualFree(LPVOID address, SIZE_T size, DWORD type) {
    if (!::VirtualFree(address, size, type)) return Fail(::GetLastError());
    return TRUE;
}

BOOL WindowsOperatingSystem::QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    return ::QueryPerformanceFrequency(frequency);
}

BOOL WindowsOperatingSystem::QueryPerformanceCounter(LARGE_INTEGER* count) {
    return ::QueryPerformanceCounter(count);
}

ULONGLONG WindowsOperatingSystem::VerSetConditionMask(ULONGLONG mask, DWORD typeMask,
                                                      BYTE condition) {
    return ::VerSetConditionMask(mask, typeMask, condition);
}

BOOL WindowsOperatingSystem::VerifyVersionInfoW(OSVERSIONINFOEXW* info, DWORD typeMask,
                                                DWORDLONG mask) {
    return ::VerifyVersionInfoW(info, typeMask, mask);
}

void WindowsOperatingSystem::GetLocalTime(SYSTEMTIME* time) { ::GetLocalTime(time); }

DWORD WindowsOperatingSystem::GetLastError() { return lastError_; }

}  // namespace velkor::windows_platform
