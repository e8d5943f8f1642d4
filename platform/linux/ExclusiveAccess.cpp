#include "platform/linux/ExclusiveAccess.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/linux/BlockDevices.h"
#include "platform/linux/UdisksAccess.h"
#include "platform/linux/VolumeUsers.h"

namespace velkor::linux_platform {

namespace fs = std::filesystem;

namespace {

std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

// The backing path that sysfs shows for a loop device, read whole: a name may hold a newline.
std::string BackingPathOf(const SystemRoots& roots, const std::string& name) {
    std::ifstream in(fs::path(roots.sysfs) / "block" / name / "loop" / "backing_file");
    std::string backing((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!backing.empty() && backing.back() == '\n') backing.pop_back();
    return backing;
}

// Whether the loop device reads from the file with this device and inode number: the kernel's
// own answer first, else the backing path compared by device and inode, never as text.
bool LoopReadsFromFile(const SystemRoots& roots, const std::string& name, const struct stat& file) {
    const int loop = open((roots.dev + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (loop >= 0) {
        loop_info64 info{};
        const bool answered = ioctl(loop, LOOP_GET_STATUS64, &info) == 0;
        close(loop);
        if (answered) return info.lo_device == file.st_dev && info.lo_inode == file.st_ino;
    }
    const std::string backing = BackingPathOf(roots, name);
    struct stat info {};
    return !backing.empty() && stat(backing.c_str(), &info) == 0 &&
           info.st_dev == file.st_dev && info.st_ino == file.st_ino;
}

// A loop device over a block device: the loop driver claims nothing, so writing the device
// would pull a file system out from under whatever is mounted from the loop device.
bool LoopReadsFromDevice(const SystemRoots& roots, const std::string& name,
                         const std::set<dev_t>& devices) {
    const std::string backing = BackingPathOf(roots, name);
    struct stat info {};
    return !backing.empty() && stat(backing.c_str(), &info) == 0 && S_ISBLK(info.st_mode) &&
           devices.count(info.st_rdev) != 0;
}

// The device and, for a whole disk, its partitions.
std::set<dev_t> DeviceAndPartitions(const SystemRoots& roots, dev_t device) {
    std::set<dev_t> devices{device};
    const auto facts = FactsForDevice(roots, device);
    if (!facts || facts->isPartition) return devices;
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator(fs::path(roots.sysfs) / "block" / facts->name, error)) {
        if (!fs::exists(entry.path() / "partition")) continue;
        const std::string number = ReadSysfsLine((entry.path() / "dev").string());
        unsigned majorNumber = 0, minorNumber = 0;
        if (std::sscanf(number.c_str(), "%u:%u", &majorNumber, &minorNumber) == 2) {
            devices.insert(makedev(majorNumber, minorNumber));
        }
    }
    return devices;
}

// Idle: the kernel would let it go. MNT_EXPIRE answers EAGAIN for an idle mount and EBUSY for
// one in use, and unmounts nothing on a first call; the mark it leaves is cleared by the next
// release of a reference, which the open and close below provide.
// Without the right to unmount, the kernel does not answer (EPERM): unknown.
enum class Idleness { Idle, InUse, Unknown };
Idleness MountIdleness(const std::string& mountPoint) {
    // Marked by an earlier call: now gone.
    if (umount2(mountPoint.c_str(), MNT_EXPIRE) == 0) return Idleness::Idle;
    if (errno == EPERM) return Idleness::Unknown;
    const bool idle = errno == EAGAIN;
    const int touch = open(mountPoint.c_str(), O_PATH | O_CLOEXEC);
    if (touch >= 0) close(touch);
    return idle ? Idleness::Idle : Idleness::InUse;
}

// Why this mount cannot be let go now, or empty when it is idle. A mount covered by another
// at the same place cannot be unmounted by its path: that would take the one on top.
std::string WhyMountIsNotReleasable(const SystemRoots& roots, const std::string& path,
                                    const Mount& mount) {
    struct stat visible {};
    if (stat(mount.mountPoint.c_str(), &visible) != 0 || visible.st_dev != mount.device) {
        return path + " is mounted on " + mount.mountPoint + ", which another mount covers";
    }
    const Idleness idleness = MountIdleness(mount.mountPoint);
    if (idleness == Idleness::Idle) return {};
    std::string reason = path + " is mounted on " + mount.mountPoint + " and in use";
    if (const auto inside = MountsInside(roots, mount.mountPoint); !inside.empty()) {
        return reason + ": " + Joined(inside) + " is mounted inside it";
    }
    if (const auto users = ProcessesUsing(roots, mount.device); !users.empty()) {
        return reason + " by " + Joined(users);
    }
    return idleness == Idleness::Unknown ? std::string{} : reason;
}

bool TakeImage(const SystemRoots& roots, int fd, std::string* reason) {
    if (const std::string loop = LoopDeviceBackedBy(roots, fd); !loop.empty()) {
        *reason = "the image is in use as the backing file of " + loop;
        return false;
    }
    struct stat file {};
    if (fstat(fd, &file) != 0) {
        *reason = std::strerror(errno);
        return false;
    }
    if (IsActiveSwapFile(roots, file.st_dev, file.st_ino)) {
        *reason = "the image is in use as swap";
        return false;
    }
    // Past this limit a write fails half-way through the format; better not to start.
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < static_cast<rlim_t>(file.st_size)) {
        *reason = "the file size limit of this process (ulimit -f) is below the image's size";
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *reason = "another program holds a lock on the image (flock)";
        return false;
    }
    // Virtual machines hold their disk images with OFD or POSIX locks; either conflicts here.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &whole) != 0) {
        flock(fd, LOCK_UN);
        *reason = "another program holds a lock on the image (" +
                  std::string(errno == EAGAIN || errno == EACCES ? "record lock" : std::strerror(errno)) + ")";
        return false;
    }
    return true;
}

}  // namespace

std::string LoopDeviceBackedBy(const SystemRoots& roots, int fd) {
    struct stat opened {};
    if (fstat(fd, &opened) != 0) return {};
    const bool blockDevice = S_ISBLK(opened.st_mode);
    const std::set<dev_t> devices =
        blockDevice ? DeviceAndPartitions(roots, opened.st_rdev) : std::set<dev_t>{};
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path(roots.sysfs) / "block", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("loop", 0) != 0 || !fs::exists(entry.path() / "loop")) continue;
        const bool reads = blockDevice ? LoopReadsFromDevice(roots, name, devices)
                                       : LoopReadsFromFile(roots, name, opened);
        if (reads) return roots.dev + "/" + name;
    }
    return {};
}

bool ExclusiveAccess::Acquire(const SystemRoots& roots, int fd, const std::string& path,
                              bool blockDevice, std::string* reason) {
    Release();
    if (!blockDevice) {
        if (!TakeImage(roots, fd, reason)) return false;
        lockFd_ = fd;
        acquired_ = taken_ = true;
        return true;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        *reason = std::strerror(errno);
        return false;
    }
    for (const std::string& disk : DisksBeneath(roots, info.st_rdev)) {
        if (const std::string use = SystemUseOfDisk(roots, disk); !use.empty()) {
            *reason = "refusing " + disk + ": " + use;
            return false;
        }
    }
    if (const std::string loop = LoopDeviceBackedBy(roots, fd); !loop.empty()) {
        *reason = path + " is in use as the backing device of " + loop;
        return false;
    }
    std::vector<std::string> idle;
    for (const Mount& mount : MountsOf(roots, info.st_rdev)) {
        if (const std::string why = WhyMountIsNotReleasable(roots, path, mount); !why.empty()) {
            *reason = why;
            return false;
        }
        idle.push_back(mount.mountPoint);
    }
    path_ = path;
    device_ = info.st_rdev;
    roots_ = roots;
    idleMounts_ = std::move(idle);
    if (idleMounts_.empty()) {
        std::string why;
        claimFd_ = ClaimDevice(&why);
        if (claimFd_ < 0) {
            const std::string holders = HoldersOf(roots, info.st_rdev);
            *reason = path + " is held by another program (" +
                      (holders.empty() ? why : holders) + ")";
            return false;
        }
        taken_ = true;
    }
    acquired_ = true;
    return true;
}

bool ExclusiveAccess::TakeForWriting(std::string* reason, std::vector<std::string>* unmounted) {
    if (!acquired_) {
        *reason = "the volume is not locked";
        return false;
    }
    if (taken_) return true;
    // Asked again, all of them, before the first goes: one taken into use since the lock
    // must not leave the others unmounted by a format that then stops.
    for (const std::string& mountPoint : idleMounts_) {
        if (const std::string why = WhyMountIsNotReleasable(roots_, path_, {mountPoint, device_});
            !why.empty()) {
            *reason = why;
            return false;
        }
    }
    for (const std::string& mountPoint : idleMounts_) {
        if (!Unmount(mountPoint, reason)) return false;
        unmounted->push_back(path_ + " from " + mountPoint);
    }
    idleMounts_.clear();
    std::string why;
    claimFd_ = ClaimDevice(&why);
    if (claimFd_ < 0) {
        *reason = path_ + " is held by another program (" + why + ")";
        return false;
    }
    taken_ = true;
    return true;
}

// The kernel's exclusive claim: refused while the device is mounted or claimed by another.
int ExclusiveAccess::ClaimDevice(std::string* reason) const {
    if (throughUdisks_) return UdisksOpenDevice(device_, O_RDONLY | O_EXCL, reason);
    const int fd = open(path_.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    if (fd < 0) *reason = std::strerror(errno);
    return fd;
}

bool ExclusiveAccess::Unmount(const std::string& mountPoint, std::string* reason) const {
    if (!throughUdisks_) {
        if (umount2(mountPoint.c_str(), 0) == 0 || errno == EINVAL) return true;
        *reason = "cannot unmount " + mountPoint + ": " + std::strerror(errno);
        return false;
    }
    // udisks2 unmounts one mount point of the file system a call; gone is gone either way.
    std::string why;
    if (UdisksUnmount(device_, &why)) return true;
    for (const Mount& mount : MountsOf(roots_, device_)) {
        if (mount.mountPoint == mountPoint) {
            *reason = "udisks2 cannot unmount " + mountPoint + ": " + why;
            return false;
        }
    }
    return true;
}

void ExclusiveAccess::Release() {
    if (claimFd_ >= 0) close(claimFd_);
    if (lockFd_ >= 0) {
        struct flock whole {};
        whole.l_type = F_UNLCK;
        whole.l_whence = SEEK_SET;
        fcntl(lockFd_, F_OFD_SETLK, &whole);
        flock(lockFd_, LOCK_UN);
    }
    claimFd_ = lockFd_ = -1;
    acquired_ = taken_ = false;
    idleMounts_.clear();
}

}  // namespace velkor::linux_platform
