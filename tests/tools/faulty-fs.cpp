// A FUSE file system with one file, disk.img, that stands for a card in trouble: its bytes live
// in a real backing file, and it can fail writes with a chosen error from a chosen offset on,
// acknowledge writes without storing them, or be slow. It cannot zero a range itself, so a
// format writes every zero through it.
//
//   faulty-fs BACKING MOUNTPOINT [--fail-from OFFSET --errno EIO|ENOSPC] [--drop-from OFFSET]
//             [--delay-ms N] [--log FILE]
// --log writes "offset bytes" for each write as it begins, so a test knows when writing began.
// Runs in the foreground until fusermount3 -u MOUNTPOINT.
#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr const char* kFileName = "/disk.img";

struct Trouble {
    int backing = -1;
    std::int64_t failFrom = -1;  // writes that reach this offset fail with failErrno
    int failErrno = EIO;
    std::int64_t dropFrom = -1;  // writes that reach this offset are acknowledged and lost
    long delayMs = 0;
    FILE* log = nullptr;
};

Trouble trouble;

int GetAttr(const char* path, struct stat* out, fuse_file_info*) {
    std::memset(out, 0, sizeof *out);
    if (std::strcmp(path, "/") == 0) {
        out->st_mode = S_IFDIR | 0755;
        out->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, kFileName) != 0) return -ENOENT;
    struct stat backing {};
    if (fstat(trouble.backing, &backing) != 0) return -errno;
    out->st_mode = S_IFREG | 0644;
    out->st_nlink = 1;
    out->st_size = backing.st_size;
    out->st_blocks = backing.st_blocks;
    out->st_mtim = backing.st_mtim;
    return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, kFileName + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int Open(const char* path, fuse_file_info* info) {
    if (std::strcmp(path, kFileName) != 0) return -ENOENT;
    info->direct_io = 1;  // every transfer reaches us, none is answered from a cache
    return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info*) {
    const ssize_t done = pread(trouble.backing, buffer, size, offset);
    return done < 0 ? -errno : static_cast<int>(done);
}

bool Reaches(std::int64_t from, size_t size, off_t offset) {
    return from >= 0 && offset + static_cast<std::int64_t>(size) > from;
}

int Write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info*) {
    if (trouble.log != nullptr) {
        std::fprintf(trouble.log, "%lld %zu\n", static_cast<long long>(offset), size);
        std::fflush(trouble.log);
    }
    if (trouble.delayMs > 0) {
        const timespec pause{trouble.delayMs / 1000, (trouble.delayMs % 1000) * 1000000};
        nanosleep(&pause, nullptr);
    }
    if (Reaches(trouble.failFrom, size, offset)) return -trouble.failErrno;
    if (Reaches(trouble.dropFrom, size, offset)) return static_cast<int>(size);
    const ssize_t done = pwrite(trouble.backing, buffer, size, offset);
    return done < 0 ? -errno : static_cast<int>(done);
}

int Fsync(const char*, int, fuse_file_info*) { return fsync(trouble.backing) == 0 ? 0 : -errno; }

int Fallocate(const char*, int, off_t, off_t, fuse_file_info*) { return -EOPNOTSUPP; }

int Usage() {
    std::fprintf(stderr,
                 "usage: faulty-fs BACKING MOUNTPOINT [--fail-from OFFSET --errno EIO|ENOSPC] "
                 "[--drop-from OFFSET] [--delay-ms N] [--log FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    trouble.backing = open(argv[1], O_RDWR | O_CLOEXEC);
    if (trouble.backing < 0) {
        std::perror(argv[1]);
        return 1;
    }
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--fail-from") trouble.failFrom = std::atoll(value);
        else if (option == "--drop-from") trouble.dropFrom = std::atoll(value);
        else if (option == "--delay-ms") trouble.delayMs = std::atol(value);
        else if (option == "--errno") trouble.failErrno = std::strcmp(value, "ENOSPC") == 0 ? ENOSPC : EIO;
        else if (option == "--log") trouble.log = std::fopen(value, "w");
        else return Usage();
    }
    if ((argc - 3) % 2 != 0) return Usage();

    fuse_operations operations{};
    operations.getattr = GetAttr;
    operations.readdir = ReadDir;
    operations.open = Open;
    operations.read = Read;
    operations.write = Write;
    operations.fsync = Fsync;
    operations.fallocate = Fallocate;
    // Foreground, one thread, and other users (the loop driver, another uid) allowed in.
    std::vector<char*> fuseArguments{argv[0], const_cast<char*>("-f"), const_cast<char*>("-s"),
                                     const_cast<char*>("-o"),
                                     const_cast<char*>("allow_other,default_permissions"), argv[2]};
    return fuse_main(static_cast<int>(fuseArguments.size()), fuseArguments.data(), &operations,
                     nullptr);
}
