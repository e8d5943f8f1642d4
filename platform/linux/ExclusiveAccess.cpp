#include "platform/linux/ExclusiveAccess.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace velkor::linux_platform {

namespace fs = std::filesystem;

namespace {
// Mount points in mountinfo escape blanks and backslashes as octal.
std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}
}  // namespace

std::vector<std::string> MountPointsOf(const SystemRoots& roots, dev_t device) {
    std::vector<std::string> points;
    std::ifstream in(roots.mountinfo);
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, number, root, mountPoint;
        fields >> id >> parent >> number >> root >> mountPoint;
        if (number == wanted) points.push_back(Unescape(mountPoint));
    }
    return points;
}

bool ImageBacksLoopDevice(const SystemRoots& roots, const std::string& imagePath) {
    std::error_code error;
    const fs::path image = fs::canonical(imagePath, error);
    if (error) return false;
    for (const auto& entry : fs::directory_iterator(fs::path(roots.sysfs) / "block", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("loop", 0) != 0) continue;
        std::ifstream in(entry.path() / "loop" / "backing_file");
        std::string backing;
        if (!std::getline(in, backing)) continue;
        std::error_code ignored;
        if (backing == image.string() || fs::equivalent(backing, image, ignored)) return true;
    }
    return false;
}

bool ExclusiveAccess::Acquire(const SystemRoots& roots, int fd, const std::string& path,
                              bool blockDevice) {
    Release();
    if (!blockDevice) {
        if (ImageBacksLoopDevice(roots, path)) return false;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
        flockFd_ = fd;
        return true;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) return false;
    // As Windows locks an idle mounted volume, an idle mount is taken away; a busy one refuses.
    for (const std::string& mountPoint : MountPointsOf(roots, info.st_rdev)) {
        if (umount2(mountPoint.c_str(), 0) != 0) return false;
    }
    claimFd_ = open(path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    return claimFd_ >= 0;
}

void ExclusiveAccess::Release() {
    if (claimFd_ >= 0) close(claimFd_);
    if (flockFd_ >= 0) flock(flockFd_, LOCK_UN);
    claimFd_ = flockFd_ = -1;
}

}  // namespace velkor::linux_platform
