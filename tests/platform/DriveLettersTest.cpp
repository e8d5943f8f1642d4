#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/DriveLetters.h"
#include "tests/support/TempDir.h"

namespace velkor::linux_platform {
namespace {

using velkor::testing::TempDir;

// A fake sysfs: disks under block/, each with removable, size, and partitions as subfolders;
// device nodes under dev/ as image files.
struct FakeSysfs {
    TempDir dir;
    SystemRoots roots() const {
        return {(dir.path() / "sys").string(), (dir.path() / "dev").string(), "/nonexistent"};
    }
    void Disk(const std::string& name, bool removable, std::uint64_t sectors,
              const std::string& model = "") const {
        dir.Write("sys/block/" + name + "/removable", removable ? "1" : "0");
        dir.Write("sys/block/" + name + "/size", std::to_string(sectors));
        if (!model.empty()) dir.Write("sys/block/" + name + "/device/model", model);
    }
    void Partition(const std::string& disk, const std::string& name, int number,
                   std::uint64_t start, std::uint64_t sectors) const {
        const std::string base = "sys/block/" + disk + "/" + name;
        dir.Write(base + "/partition", std::to_string(number));
        dir.Write(base + "/start", std::to_string(start));
        dir.Write(base + "/size", std::to_string(sectors));
    }
    // The disk sequence number the kernel gives each medium as it arrives.
    void Arrived(const std::string& disk, std::uint64_t diskseq) const {
        dir.Write("sys/block/" + disk + "/diskseq", std::to_string(diskseq));
    }
    // node is a disk ("sdb") or one of its partitions ("sdb/sdb1").
    void DeviceNumber(const std::string& node, unsigned majorNumber, unsigned minorNumber) const {
        dir.Write("sys/block/" + node + "/dev",
                  std::to_string(majorNumber) + ":" + std::to_string(minorNumber));
    }
    // A card in a USB reader: disk 8:16*index, its partitions numbered from 1 after it.
    void UsbCard(const std::string& disk, unsigned index, std::uint64_t diskseq,
                 int partitions) const {
        Disk(disk, true, 62333952);
        Arrived(disk, diskseq);
        DeviceNumber(disk, 8, 16 * index);
        for (int n = 1; n <= partitions; ++n) {
            const std::string name = disk + std::to_string(n);
            Partition(disk, name, n, 2048u * n, 2048);
            DeviceNumber(disk + "/" + name, 8, 16 * index + n);
        }
    }
    void Remove(const std::string& disk) const {
        std::filesystem::remove_all(dir.path() / "sys/block" / disk);
    }
    std::string Node(const std::string& name, std::uint64_t bytes) const {
        dir.MakeDir("dev");
        const std::string path = (dir.path() / "dev" / name).string();
        std::ofstream(path).close();
        std::filesystem::resize_file(path, bytes);
        return path;
    }
};

std::vector<std::string> Letters(const SystemRoots& roots) {
    std::vector<std::string> seen;
    for (const auto& entry : AssignDriveLetters(roots)) {
        seen.push_back(std::string(1, entry.letter) + "=" + entry.volume.name);
    }
    return seen;
}

constexpr const char* kNothing = "(nothing)";

// The name of the volume a letter names now, binding it when it was not.
std::string VolumeAt(const SystemRoots& roots, char letter) {
    const auto volume = VolumeForLetter(roots, letter);
    return volume ? volume->name : kNothing;
}

std::u16string DriveStrings(LinuxDriveEnumeration& drives) {
    WCHAR buffer[255] = {};
    const DWORD length = drives.GetLogicalDriveStringsW(255, buffer);
    return std::u16string(buffer, length);
}

TEST(DriveLetters, UsbReaderWithTwoPartitionsAndAnSdCard) {
    FakeSysfs sys;
    sys.Disk("sda", false, 500118192, "Internal SSD");  // fixed disk: never a letter
    sys.Partition("sda", "sda1", 1, 2048, 1000000);
    sys.Disk("sdb", true, 62333952, "USB Reader");
    sys.Arrived("sdb", 2);
    sys.Partition("sdb", "sdb2", 2, 1050624, 61283328);
    sys.DeviceNumber("sdb/sdb2", 8, 18);
    sys.Partition("sdb", "sdb1", 1, 2048, 1048576);
    sys.Disk("mmcblk0", false, 31116288);
    sys.Arrived("mmcblk0", 5);
    sys.dir.Write("sys/block/mmcblk0/device/type", "SD");
    sys.dir.Write("sys/block/mmcblk0/device/name", "SC32G");
    sys.Partition("mmcblk0", "mmcblk0p1", 1, 8192, 31108096);
    sys.DeviceNumber("mmcblk0/mmcblk0p1", 179, 1);

    EXPECT_EQ(Letters(sys.roots()),
              (std::vector<std::string>{"D=sdb1", "E=sdb2", "F=mmcblk0p1"}));
    const auto lettered = AssignDriveLetters(sys.roots());
    EXPECT_EQ(lettered[2].volume.devicePath, sys.roots().dev + "/mmcblk0p1");
    EXPECT_EQ(lettered[2].volume.model, "SC32G");
    EXPECT_EQ(lettered[2].volume.device, makedev(179, 1));
    EXPECT_EQ(lettered[2].volume.diskseq, 5u);
    EXPECT_EQ(lettered[1].volume.sizeBytes, 61283328ull * 512);
    EXPECT_EQ(lettered[1].volume.device, makedev(8, 18));
    EXPECT_EQ(lettered[1].volume.diskseq, 2u);
    EXPECT_EQ(lettered[0].volume.device, 0u);  // no dev file

    LinuxDriveEnumeration drives(sys.roots());
    EXPECT_EQ(DriveStrings(drives), std::u16string(u"D:\\\0E:\\\0F:\\\0", 12));
    EXPECT_EQ(drives.GetDriveTypeW(u"E:\\"), DRIVE_REMOVABLE);
    EXPECT_EQ(drives.GetDriveTypeW(u"e:\\"), DRIVE_REMOVABLE);
    EXPECT_NE(drives.GetDriveTypeW(u"C:\\"), DRIVE_REMOVABLE);
    EXPECT_NE(drives.GetDriveTypeW(u"G:\\"), DRIVE_REMOVABLE);

    const auto f = VolumeForLetter(sys.roots(), 'f');
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->devicePath, sys.roots().dev + "/mmcblk0p1");
    EXPECT_EQ(VolumeAt(sys.roots(), 'G'), kNothing);
}

TEST(DriveLetters, DevicesThatAreNeverListed) {
    FakeSysfs sys;
    sys.Disk("sdc", false, 1953525168, "USB HDD");  // a USB hard disk is not removable
    sys.Disk("loop0", true, 2097152);
    sys.Disk("ram0", true, 8192);
    sys.Disk("zram0", true, 8192);
    sys.Disk("dm-0", true, 8192);
    sys.Disk("md0", true, 8192);
    sys.Disk("sr0", true, 8192);
    sys.Disk("nbd0", true, 8192);
    sys.Disk("mmcblk1", false, 61071360);  // eMMC: card type MMC, not SD
    sys.dir.Write("sys/block/mmcblk1/device/type", "MMC");
    sys.Disk("mmcblk1boot0", true, 8192);
    sys.Disk("mmcblk1rpmb", true, 8192);
    sys.Disk("sdd", true, 0);  // a card reader with no card in it

    EXPECT_TRUE(Letters(sys.roots()).empty());
    LinuxDriveEnumeration drives(sys.roots());
    EXPECT_EQ(DriveStrings(drives), u"");
}

TEST(DriveLetters, WholeDiskWithoutPartitionsIsOneVolumeAndNamesSortNaturally) {
    FakeSysfs sys;
    sys.Disk("sdb", true, 7864320);
    for (int n : {10, 2, 1}) {
        sys.Disk("sde", true, 62333952);
        sys.Partition("sde", "sde" + std::to_string(n), n, 2048u * n, 2048);
    }
    EXPECT_EQ(Letters(sys.roots()),
              (std::vector<std::string>{"D=sdb", "E=sde1", "F=sde2", "G=sde10"}));
}

TEST(DriveLetters, NoRemovableDriveAndTooSmallBuffer) {
    FakeSysfs sys;
    sys.dir.MakeDir("sys/block");
    LinuxDriveEnumeration none(sys.roots());
    EXPECT_EQ(DriveStrings(none), u"");

    sys.Disk("sdb", true, 7864320);
    LinuxDriveEnumeration one(sys.roots());
    WCHAR small[3] = {u'x', u'x', u'x'};
    EXPECT_EQ(one.GetLogicalDriveStringsW(3, small), 5u);  // "D:\" NUL NUL needs 5
    EXPECT_EQ(small[0], u'x');
}

TEST(DriveLetters, DisksTakeLettersInTheOrderTheirMediaArrived) {
    struct Arrival {
        std::string disk;
        std::uint64_t diskseq;  // 0: the kernel gives none
    };
    struct Case {
        std::string what;
        std::vector<Arrival> arrivals;
        std::vector<std::string> letters;
    };
    const std::vector<Case> cases = {
        {"a lower sequence number goes first whatever the name",
         {{"sda", 9}, {"sdc", 3}, {"mmcblk0", 5}},
         {"D=sdc", "E=mmcblk0", "F=sda"}},
        {"disks without a sequence number go last, in natural name order",
         {{"mmcblk10", 0}, {"mmcblk2", 0}, {"sdk", 4}},
         {"D=sdk", "E=mmcblk2", "F=mmcblk10"}},
        {"the name breaks a tie",
         {{"sdc", 7}, {"sdb", 7}},
         {"D=sdb", "E=sdc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSysfs sys;
        unsigned index = 0;
        for (const Arrival& arrival : c.arrivals) {
            sys.UsbCard(arrival.disk, index++, arrival.diskseq, 0);
            if (arrival.diskseq == 0) sys.Remove(arrival.disk + "/diskseq");
        }
        EXPECT_EQ(Letters(sys.roots()), c.letters);
    }
}

TEST(DriveLetters, ANewCardNeverMovesTheLetterOfACardAlreadyThere) {
    FakeSysfs sys;
    sys.UsbCard("sdc", 2, 3, 2);
    sys.UsbCard("sdd", 3, 4, 1);
    const std::vector<std::string> before{"D=sdc1", "E=sdc2", "F=sdd1"};
    ASSERT_EQ(Letters(sys.roots()), before);

    sys.UsbCard("sdb", 1, 8, 1);  // a name that sorts first, on a card that came last
    std::vector<std::string> after = before;
    after.push_back("G=sdb1");
    EXPECT_EQ(Letters(sys.roots()), after);
}

TEST(DriveLetters, ExtendedPartitionContainersGetNoLetter) {
    FakeSysfs sys;
    sys.UsbCard("sdb", 1, 2, 0);
    sys.Partition("sdb", "sdb1", 1, 2048, 1048576);
    sys.Partition("sdb", "sdb2", 2, 1050624, 2);  // the container, 1 KiB
    sys.Partition("sdb", "sdb5", 5, 1052672, 1048576);
    sys.Partition("sdb", "sdb6", 6, 2103296, 1048576);
    sys.UsbCard("sdc", 2, 3, 0);  // 4 KiB sectors: the container is one sector
    sys.Partition("sdc", "sdc1", 1, 2048, 1);
    sys.Partition("sdc", "sdc5", 5, 4096, 1048576);
    sys.UsbCard("sdd", 3, 4, 0);  // as small, but no logical partition: a volume
    sys.Partition("sdd", "sdd1", 1, 2048, 2);

    EXPECT_EQ(Letters(sys.roots()),
              (std::vector<std::string>{"D=sdb1", "E=sdb5", "F=sdb6", "G=sdc5", "H=sdd1"}));
}

// Writes bytes into an image file at an offset.
void Poke(const std::string& path, std::uint64_t offset, const std::vector<unsigned char>& bytes) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// A whole disk without partition nodes may still carry a table the kernel did not split up;
// one whose node can be read is listed only when it carries none.
TEST(DriveLetters, WholeDiskIsListedOnlyWithoutAPartitionTable) {
    FakeSysfs sys;
    constexpr std::uint64_t kBytes = 8ull << 20;
    for (const std::string disk : {"sdb", "sdc", "sdd", "sde"}) {
        sys.Disk(disk, true, kBytes / 512);
    }
    const std::string mbr = sys.Node("sdb", kBytes);
    // One FAT32 (LBA) entry from sector 2048 for 4096 sectors, and the boot signature.
    Poke(mbr, 446, {0x00, 0, 0, 0, 0x0C, 0, 0, 0, 0x00, 0x08, 0, 0, 0x00, 0x10, 0, 0});
    Poke(mbr, 510, {0x55, 0xAA});
    sys.Node("sdc", kBytes);  // blank
    const std::string superfloppy = sys.Node("sdd", kBytes);
    ASSERT_EQ(std::system(("mkfs.fat " + superfloppy + " > /dev/null").c_str()), 0);
    // sde has no node it could be read through: listed, and opening it checks again.

    EXPECT_EQ(Letters(sys.roots()), (std::vector<std::string>{"D=sdc", "E=sdd", "F=sde"}));
}

TEST(DriveLetters, ABoundLetterNamesNothingOnceItsCardWasSwapped) {
    FakeSysfs sys;
    sys.UsbCard("sdb", 1, 4, 1);
    LinuxDriveEnumeration drives(sys.roots());
    ASSERT_EQ(DriveStrings(drives), std::u16string(u"D:\\\0", 4));
    ASSERT_EQ(VolumeAt(sys.roots(), 'D'), "sdb1");

    // Another card in the same slot: same name and device number, a new sequence number.
    sys.Arrived("sdb", 5);
    EXPECT_EQ(VolumeAt(sys.roots(), 'D'), kNothing);
    EXPECT_EQ(drives.GetDriveTypeW(u"D:\\"), DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(Letters(sys.roots()), std::vector<std::string>{"D=sdb1"});  // unbound listing
}

TEST(DriveLetters, ABoundLetterNamesNothingOnceItsCardWasRemoved) {
    FakeSysfs sys;
    sys.UsbCard("sdb", 1, 4, 1);
    sys.UsbCard("sdc", 2, 6, 1);
    ASSERT_EQ(BindDriveLetters(sys.roots()).size(), 2u);

    sys.Remove("sdb");
    EXPECT_EQ(VolumeAt(sys.roots(), 'D'), kNothing);
    EXPECT_EQ(VolumeAt(sys.roots(), 'E'), "sdc1");
    ASSERT_EQ(BindDriveLetters(sys.roots()).size(), 1u);
    EXPECT_EQ(BindDriveLetters(sys.roots())[0].letter, 'E');
}

TEST(DriveLetters, ACardInsertedAfterTheListingTakesALetterNotBound) {
    FakeSysfs sys;
    sys.Disk("sdb", true, 0);  // an empty reader slot
    sys.Arrived("sdb", 2);
    sys.UsbCard("sdc", 2, 3, 1);
    sys.UsbCard("sdd", 3, 4, 1);
    LinuxDriveEnumeration drives(sys.roots());
    ASSERT_EQ(DriveStrings(drives), std::u16string(u"D:\\\0E:\\\0", 8));

    sys.Remove("sdd");  // its letter E stays bound to it
    sys.UsbCard("sdb", 1, 7, 1);
    EXPECT_EQ(VolumeAt(sys.roots(), 'D'), "sdc1");
    EXPECT_EQ(VolumeAt(sys.roots(), 'E'), kNothing);
    EXPECT_EQ(VolumeAt(sys.roots(), 'F'), "sdb1");
    EXPECT_EQ(DriveStrings(drives), std::u16string(u"D:\\\0F:\\\0", 8));
}

TEST(DriveLetters, AnUnboundLetterResolvesAndIsThenBound) {
    FakeSysfs sys;
    sys.UsbCard("sdb", 1, 4, 1);
    FakeSysfs other;  // the same layout in another tree shares no bindings
    other.UsbCard("sdb", 1, 4, 1);

    EXPECT_EQ(VolumeAt(sys.roots(), 'd'), "sdb1");
    sys.Arrived("sdb", 5);
    other.Arrived("sdb", 5);
    EXPECT_EQ(VolumeAt(sys.roots(), 'D'), kNothing);
    EXPECT_EQ(VolumeAt(other.roots(), 'D'), "sdb1");
}

TEST(DriveLetters, DevicePathFormsThatNameALetter) {
    EXPECT_EQ(DriveLetterOfPath("\\\\.\\E:"), 'E');
    EXPECT_EQ(DriveLetterOfPath("\\\\.\\e:"), 'E');
    EXPECT_EQ(DriveLetterOfPath("\\\\.\\?:"), std::nullopt);
    EXPECT_EQ(DriveLetterOfPath("\\\\.\\E"), std::nullopt);
    EXPECT_EQ(DriveLetterOfPath("/dev/sdb1"), std::nullopt);
    EXPECT_EQ(DriveLetterOfPath("E:"), std::nullopt);
}

}  // namespace
}  // namespace velkor::linux_platform
