#include <gtest/gtest.h>

#include <sstream>

#include "cli/Reports.h"

namespace velkor::cli {
namespace {

TEST(DriveListReport, OneLineADriveWithEverythingKnown) {
    std::ostringstream out;
    PrintDriveList(out, {{'D', "/dev/mmcblk0p1", 31914983424, "SC32G", "vfat"},
                         {'E', "/dev/sdb", 7864320ull * 512, "USB Reader", ""}});
    std::istringstream lines(out.str());
    std::string header, first, second, extra;
    std::getline(lines, header);
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_FALSE(std::getline(lines, extra));
    EXPECT_NE(header.find("Letter"), std::string::npos);
    for (const char* part : {"D:", "/dev/mmcblk0p1", "29.7 GiB", "vfat", "SC32G"}) {
        EXPECT_NE(first.find(part), std::string::npos) << part << " in " << first;
    }
    for (const char* part : {"E:", "/dev/sdb", "3.8 GiB", " - ", "USB Reader"}) {
        EXPECT_NE(second.find(part), std::string::npos) << part << " in " << second;
    }
}

TEST(DriveListReport, SaysSoWhenThereIsNone) {
    std::ostringstream out;
    PrintDriveList(out, {});
    EXPECT_EQ(out.str(), "No removable drives.\n");
}

TEST(HumanSize, UnitsAsPeopleReadThem) {
    EXPECT_EQ(HumanSize(0), "0 bytes");
    EXPECT_EQ(HumanSize(1023), "1023 bytes");
    EXPECT_EQ(HumanSize(1536), "1.5 KiB");
    EXPECT_EQ(HumanSize(536903680), "512.0 MiB");
    EXPECT_EQ(HumanSize(2199023254528), "2.0 TiB");
}

}  // namespace
}  // namespace velkor::cli
