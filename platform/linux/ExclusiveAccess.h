// Exclusive access to a volume, the Linux way: the kernel's O_EXCL claim on a block device
// (refused while mounted or claimed), an flock on an image file.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/linux/SystemRoots.h"

namespace velkor::linux_platform {

// Where the device with this number is mounted, from mountinfo.
std::vector<std::string> MountPointsOf(const SystemRoots& roots, dev_t device);

// Whether an attached loop device reads from this image file.
bool ImageBacksLoopDevice(const SystemRoots& roots, const std::string& imagePath);

class ExclusiveAccess {
public:
    ExclusiveAccess() = default;
    ~ExclusiveAccess() { Release(); }
    ExclusiveAccess(const ExclusiveAccess&) = delete;
    ExclusiveAccess& operator=(const ExclusiveAccess&) = delete;

    // Block device: unmounts its idle mounts, then claims it; a busy mount or another claim
    // refuses. Image file: refused while a loop device uses it, else flocked through fd.
    bool Acquire(const SystemRoots& roots, int fd, const std::string& path, bool blockDevice);
    void Release();
    bool held() const { return claimFd_ >= 0 || flockFd_ >= 0; }

private:
    int claimFd_ = -1;  // our O_EXCL descriptor of the block device
    int flockFd_ = -1;  // the volume's own descriptor, flocked
};

}  // namespace velkor::linux_platform
