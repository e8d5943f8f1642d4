#include "platform/linux/SystemErrors.h"

#include <cerrno>
#include <cstring>

namespace velkor::linux_platform {

DWORD WindowsErrorOf(int errnoValue) {
    switch (errnoValue) {
        case 0: return ERROR_SUCCESS;
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM: return ERROR_ACCESS_DENIED;
        case EBADF: return ERROR_INVALID_HANDLE;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EROFS: return ERROR_WRITE_PROTECT;
        case ENOMEDIUM: return ERROR_NOT_READY;
        case ENXIO:
        case ENODEV: return ERROR_DEV_NOT_EXIST;
        case EBUSY: return ERROR_BUSY;
        case EWOULDBLOCK: return ERROR_LOCK_VIOLATION;
        case ENOSPC: return ERROR_DISK_FULL;
        case EFBIG: return ERROR_FILE_TOO_LARGE;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case ENOTTY:
        case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
        case EIO: return ERROR_IO_DEVICE;
        default: return ERROR_GEN_FAILURE;
    }
}

std::string TextOf(int errnoValue) { return std::strerror(errnoValue); }

}  // namespace velkor::linux_platform
