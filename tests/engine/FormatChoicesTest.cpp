// The user's choices reach the volume, and change nothing but what they choose.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ByteOrder.h"
#include "engine/FormatVolume.h"
#include "engine/Records.h"
#include "engine/ResultCodes.h"
#include "tests/support/MemoryVolume.h"

namespace velkor {
namespace {

using testing::MbrPartition;
using testing::MemoryVolume;
using testing::MemoryVolumeConfig;

constexpr std::int64_t kMiB = 1048576;

struct Formatted {
    std::int32_t result = 0;
    std::vector<std::string> messages;
};

Formatted FormatWith(MemoryVolume& volume, const FormatChoices& choices) {
    Formatted formatted;
    const ReportChannels report{
        .showMessage = [&](const std::string& text) { formatted.messages.push_back(text); },
        .print = [](const std::string&) {},
    };
    formatted.result = FormatVolume("\\\\.\\E:", volume, report, choices);
    return formatted;
}

// Every sector either volume wrote, compared.
void ExpectSameVolume(const MemoryVolume& a, const MemoryVolume& b) {
    ASSERT_EQ(a.WrittenSectors(), b.WrittenSectors());
    for (const std::uint64_t sector : a.WrittenSectors()) {
        ASSERT_EQ(a.Sector(sector), b.Sector(sector)) << "sector " << sector;
    }
}

TEST(FormatChoices, TheClocksOwnSerialChosenGivesTheVolumeWrittenWithoutChoices) {
    const MemoryVolumeConfig config = MbrPartition(512 * kMiB);
    MemoryVolume plain(config), chosen(config);
    ASSERT_EQ(FormatWith(plain, {}).result, kFormatOk);
    ASSERT_EQ(FormatWith(chosen, {.volumeSerial = MakeVolumeSerial(config.localTime)}).result, kFormatOk);
    ExpectSameVolume(plain, chosen);
}

TEST(FormatChoices, AChosenSerialIsStoredInBothBootSectors) {
    MemoryVolume volume(MbrPartition(512 * kMiB));
    ASSERT_EQ(FormatWith(volume, {.volumeSerial = 0xDEADBEEF}).result, kFormatOk);
    EXPECT_EQ(ld_32(volume.Sector(0).data() + boot::BS_VolID), 0xDEADBEEFu);
    EXPECT_EQ(ld_32(volume.Sector(6).data() + boot::BS_VolID), 0xDEADBEEFu);
}

TEST(FormatChoices, AGivenMomentStandsForTheClock) {
    MemoryVolumeConfig config = MbrPartition(512 * kMiB);
    const SYSTEMTIME moment{2023, 11, 2, 14, 22, 13, 20, 0};
    MemoryVolume fromMoment(config);
    ASSERT_EQ(FormatWith(fromMoment, {.moment = moment}).result, kFormatOk);
    EXPECT_EQ(ld_32(fromMoment.Sector(0).data() + boot::BS_VolID), 0x1DF41F0Eu);

    // The same moment on another clock gives the same volume; the clock is not read.
    config.localTime = SYSTEMTIME{2031, 7, 4, 1, 3, 4, 5, 670};
    MemoryVolume otherClock(config);
    ASSERT_EQ(FormatWith(otherClock, {.moment = moment}).result, kFormatOk);
    ExpectSameVolume(fromMoment, otherClock);

    // A chosen serial wins over the moment's.
    MemoryVolume both(config);
    ASSERT_EQ(FormatWith(both, {.volumeSerial = 7, .moment = moment}).result, kFormatOk);
    EXPECT_EQ(ld_32(both.Sector(0).data() + boot::BS_VolID), 7u);
}

}  // namespace
}  // namespace velkor
