#include "platform/linux/ExclusiveAccess.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/linux/BlockDevices.h"
#include "platform/linux/VolumeUsers.h"

namespace velkor::linux_platform {

namespace fs = std::filesystem;

namespace {

std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

// Whether the loop device reads from the file with this device and inode number. The kernel's
// own answer first; where the node cannot be opened, the backing path that sysfs shows, read
// whole (a name may hold a newline) and compared by device and inode, never as text.
bool LoopReadsFrom(const SystemRoots& roots, const std::string& name, const struct stat& file) {
    const int loop = open((roots.dev + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (loop >= 0) {
        loop_info64 info{};
        const bool answered = ioctl(loop, LOOP_GET_STATUS64, &info) == 0;
        close(loop);
        if (answered) return info.lo_device == file.st_dev && info.lo_inode == file.st_ino;
    }
    std::ifstream in(fs::path(roots.sysfs) / "block" / name / "loop" / "backing_file");
    std::string backing((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!backing.empty() && backing.back() == '\n') backing.pop_back();
    struct stat info {};
    return !backing.empty() && stat(backing.c_str(), &info) == 0 &&
           info.st_dev == file.st_dev && info.st_ino == file.st_ino;
}

// Idle: the kernel would let it go. MNT_EXPIRE answers EAGAIN for an idle mount and EBUSY for
// one in use, and unmounts nothing on a first call; the mark it leaves is cleared by the next
// release of a reference, which the open and close below provide.
bool MountIsIdle(const std::string& mountPoint) {
    if (umount2(mountPoint.c_str(), MNT_EXPIRE) == 0) return true;  // marked before: now gone
    const bool idle = errno == EAGAIN;
    const int touch = open(mountPoint.c_str(), O_PATH | O_CLOEXEC);
    if (touch >= 0) close(touch);
    return idle;
}

bool TakeImage(const SystemRoots& roots, int fd, std::string* reason) {
    if (const std::string loop = LoopDeviceBackedBy(roots, fd); !loop.empty()) {
        *reason = "the image is in use as the backing file of " + loop;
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
    struct stat file {};
    if (fstat(fd, &file) != 0) return {};
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path(roots.sysfs) / "block", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("loop", 0) != 0 || !fs::exists(entry.path() / "loop")) continue;
        if (LoopReadsFrom(roots, name, file)) return roots.dev + "/" + name;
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
    std::vector<std::string> idle;
    for (const Mount& mount : MountsOf(roots, info.st_rdev)) {
        if (!MountIsIdle(mount.mountPoint)) {
            const auto users = ProcessesUsing(roots, info.st_rdev);
            *reason = path + " is mounted on " + mount.mountPoint + " and in use" +
                      (users.empty() ? "" : " by " + Joined(users));
            return false;
        }
        idle.push_back(mount.mountPoint);
    }
    path_ = path;
    idleMounts_ = std::move(idle);
    if (idleMounts_.empty()) {
        claimFd_ = open(path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        if (claimFd_ < 0) {
            const int cause = errno;
            const std::string holders = HoldersOf(roots, info.st_rdev);
            *reason = path + " is held by another program (" +
                      (holders.empty() ? std::strerror(cause) : holders) + ")";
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
    for (const std::string& mountPoint : idleMounts_) {
        if (umount2(mountPoint.c_str(), 0) != 0 && errno != EINVAL) {
            *reason = "cannot unmount " + mountPoint + ": " + std::strerror(errno);
            return false;
        }
        unmounted->push_back(path_ + " from " + mountPoint);
    }
    idleMounts_.clear();
    claimFd_ = open(path_.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    if (claimFd_ < 0) {
        *reason = path_ + " is held by another program (" + std::strerror(errno) + ")";
        return false;
    }
    taken_ = true;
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
