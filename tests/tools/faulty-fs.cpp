// A FUSE file system with one file, disk.img, that stands for a card in trouble: its bytes live
// in a real backing file, and it can fail writes with a chosen error from a chosen offset on,
// acknowledge writes without storing them, or be slow. It cannot zero a range itself, so a
// format writes every zero through it.
//
// It can also be a counterfeit card: with --claim SIZE the file says it is SIZE bytes long while
// only the backing file's bytes exist, and past them it behaves as --counterfeit says: wrap
// (addresses taken modulo the real size), zeros or ones (writes acknowledged and lost, reads
// answered with 0x00 or 0xFF), read-error (writes lost, reads fail with EIO).
//
//   faulty-fs BACKING MOUNTPOINT [--fail-from OFFSET --errno EIO|ENOSPC] [--drop-from OFFSET]
//             [--delay-ms N] [--log FILE] [--claim SIZE --counterfeit wrap|zeros|ones|read-error]
// --log writes "offset bytes" for each write as it begins, so a test knows when writing began.
// Runs in the foreground until fusermount3 -u MOUNTPOINT.
#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    std::int64_t claim = -1;    // the size the file says it has, where it lies
    std::int64_t real = 0;      // the backing file's size: what it really holds
    std::string counterfeit;    // how it behaves past real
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
    out->st_size = trouble.claim >= 0 ? trouble.claim : backing.st_size;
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

// One piece of a transfer: where it lands in the backing file, or nowhere (past the real size
// of a counterfeit that does not wrap).
struct Piece {
    std::int64_t backingOffset;  // -1: past the real size
    std::int64_t bytes;
};

Piece PieceAt(std::int64_t offset, std::int64_t remaining) {
    if (trouble.claim < 0) return {offset, remaining};
    if (trouble.counterfeit == "wrap") {
        const std::int64_t at = offset % trouble.real;
        return {at, std::min(remaining, trouble.real - at)};
    }
    if (offset >= trouble.real) return {-1, remaining};
    return {offset, std::min(remaining, trouble.real - offset)};
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info*) {
    if (trouble.claim >= 0) size = static_cast<size_t>(std::clamp<std::int64_t>(
        trouble.claim - offset, 0, static_cast<std::int64_t>(size)));
    std::int64_t done = 0;
    while (done < static_cast<std::int64_t>(size)) {
        const Piece piece = PieceAt(offset + done, static_cast<std::int64_t>(size) - done);
        if (piece.backingOffset < 0) {
            if (trouble.counterfeit == "read-error") return -EIO;
            std::memset(buffer + done, trouble.counterfeit == "ones" ? 0xFF : 0x00,
                        static_cast<size_t>(piece.bytes));
            done += piece.bytes;
            continue;
        }
        const ssize_t got = pread(trouble.backing, buffer + done, static_cast<size_t>(piece.bytes),
                                  piece.backingOffset);
        if (got < 0) return -errno;
        if (got == 0) break;
        done += got;
    }
    return static_cast<int>(done);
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
    if (trouble.claim >= 0 && offset + static_cast<std::int64_t>(size) > trouble.claim) return -ENOSPC;
    std::int64_t done = 0;
    while (done < static_cast<std::int64_t>(size)) {
        const Piece piece = PieceAt(offset + done, static_cast<std::int64_t>(size) - done);
        if (piece.backingOffset >= 0 &&
            pwrite(trouble.backing, buffer + done, static_cast<size_t>(piece.bytes),
                   piece.backingOffset) != piece.bytes) {
            return -EIO;
        }
        done += piece.bytes;
    }
    return static_cast<int>(size);
}

// A counterfeit's file cannot grow or shrink: it has the size it claims.
int Truncate(const char*, off_t size, fuse_file_info*) {
    return trouble.claim >= 0 && size != trouble.claim ? -EPERM : 0;
}

int Fsync(const char*, int, fuse_file_info*) { return fsync(trouble.backing) == 0 ? 0 : -errno; }

int Fallocate(const char*, int, off_t, off_t, fuse_file_info*) { return -EOPNOTSUPP; }

int Usage() {
    std::fprintf(stderr,
                 "usage: faulty-fs BACKING MOUNTPOINT [--fail-from OFFSET --errno EIO|ENOSPC] "
                 "[--drop-from OFFSET] [--delay-ms N] [--log FILE] "
                 "[--claim SIZE --counterfeit wrap|zeros|ones|read-error]\n");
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
        else if (option == "--claim") trouble.claim = std::atoll(value);
        else if (option == "--counterfeit") trouble.counterfeit = value;
        else return Usage();
    }
    if ((argc - 3) % 2 != 0) return Usage();
    if (trouble.claim >= 0) {
        struct stat backing {};
        if (fstat(trouble.backing, &backing) != 0 || backing.st_size <= 0) return Usage();
        trouble.real = backing.st_size;
        const std::string& kind = trouble.counterfeit;
        if (kind != "wrap" && kind != "zeros" && kind != "ones" && kind != "read-error") return Usage();
    }

    fuse_operations operations{};
    operations.getattr = GetAttr;
    operations.readdir = ReadDir;
    operations.open = Open;
    operations.read = Read;
    operations.write = Write;
    operations.fsync = Fsync;
    operations.truncate = Truncate;
    operations.fallocate = Fallocate;
    // Foreground, one thread, and other users (the loop driver, another uid) allowed in.
    std::vector<char*> fuseArguments{argv[0], const_cast<char*>("-f"), const_cast<char*>("-s"),
                                     const_cast<char*>("-o"),
                                     const_cast<char*>("allow_other,default_permissions"), argv[2]};
    return fuse_main(static_cast<int>(fuseArguments.size()), fuseArguments.data(), &operations,
                     nullptr);
}
