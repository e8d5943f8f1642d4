#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/DriveLetters.h"
#include "tests/support/TempDir.h"

namespace velkor::linux_platform {
namespace {

using velkor::testing::TempDir;

// A fake sysfs: disks under block/, each with removable, size, and partitions as subfolders.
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
};

std::vector<std::string> Letters(const SystemRoots& roots) {
    std::vector<std::string> seen;
    for (const auto& entry : AssignDriveLetters(roots)) {
        seen.push_back(std::string(1, entry.letter) + "=" + entry.volume.name);
    }
    return seen;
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
    sys.Partition("sdb", "sdb2", 2, 1050624, 61283328);
    sys.Partition("sdb", "sdb1", 1, 2048, 1048576);
    sys.Disk("mmcblk0", false, 31116288);
    sys.dir.Write("sys/block/mmcblk0/device/type", "SD");
    sys.dir.Write("sys/block/mmcblk0/device/name", "SC32G");
    sys.Partition("mmcblk0", "mmcblk0p1", 1, 8192, 31108096);

    EXPECT_EQ(Letters(sys.roots()),
              (std::vector<std::string>{"D=mmcblk0p1", "E=sdb1", "F=sdb2"}));
    const auto lettered = AssignDriveLetters(sys.roots());
    EXPECT_EQ(lettered[0].volume.devicePath, sys.roots().dev + "/mmcblk0p1");
    EXPECT_EQ(lettered[0].volume.model, "SC32G");
    EXPECT_EQ(lettered[2].volume.sizeBytes, 61283328ull * 512);

    LinuxDriveEnumeration drives(sys.roots());
    EXPECT_EQ(DriveStrings(drives), std::u16string(u"D:\\\0E:\\\0F:\\\0", 12));
    EXPECT_EQ(drives.GetDriveTypeW(u"E:\\"), DRIVE_REMOVABLE);
    EXPECT_EQ(drives.GetDriveTypeW(u"e:\\"), DRIVE_REMOVABLE);
    EXPECT_NE(drives.GetDriveTypeW(u"C:\\"), DRIVE_REMOVABLE);
    EXPECT_NE(drives.GetDriveTypeW(u"G:\\"), DRIVE_REMOVABLE);

    EXPECT_EQ(DevicePathForLetter(sys.roots(), 'f'), sys.roots().dev + "/sdb2");
    EXPECT_EQ(DevicePathForLetter(sys.roots(), 'G'), std::nullopt);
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
