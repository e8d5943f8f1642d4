#include <gtest/gtest.h>

#include <cstring>

#include "cli/ObservedVolume.h"
#include "cli/ReadBackCheck.h"
#include "engine/FormatVolume.h"
#include "tests/support/MemoryVolume.h"

namespace velkor::cli {
namespace {

using velkor::testing::MbrPartition;
using velkor::testing::MemoryVolume;

// A card that acknowledges every write but stores only those the filter lets through.
class ForgetfulCard : public MemoryVolume {
public:
    using MemoryVolume::MemoryVolume;
    std::function<bool(std::uint64_t position, DWORD bytes)> stores = [](auto, auto) { return true; };

    BOOL SetFilePointerEx(HANDLE f, LARGE_INTEGER d, LARGE_INTEGER* n, DWORD m) override {
        position_ = static_cast<std::uint64_t>(d.QuadPart);
        return MemoryVolume::SetFilePointerEx(f, d, n, m);
    }
    BOOL WriteFile(HANDLE f, const void* buffer, DWORD bytes, LPDWORD written, void* o) override {
        const std::uint64_t at = position_;
        position_ += bytes;
        if (stores(at, bytes)) return MemoryVolume::WriteFile(f, buffer, bytes, written, o);
        LARGE_INTEGER next{};
        next.QuadPart = static_cast<LONGLONG>(position_);
        MemoryVolume::SetFilePointerEx(f, next, nullptr, FILE_BEGIN);
        *written = bytes;
        return TRUE;
    }

private:
    std::uint64_t position_ = 0;
};

class CardReader : public SectorReader {
public:
    explicit CardReader(const MemoryVolume& card) : card_(card) {}
    bool Read(std::uint64_t offset, void* buffer, std::uint32_t bytes) override {
        auto* out = static_cast<std::uint8_t*>(buffer);
        for (std::uint32_t done = 0; done < bytes; done += 512) {
            const auto sector = card_.Sector((offset + done) / 512);
            std::memcpy(out + done, sector.data(), 512);
        }
        return true;
    }

private:
    const MemoryVolume& card_;
};

struct DropCase {
    const char* name;
    std::function<bool(std::uint64_t, DWORD)> stores;
    bool matches;
    std::string problem;
};

void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

class ReadBackTest : public ::testing::TestWithParam<DropCase> {};

TEST_P(ReadBackTest, FindsWhatTheCardDidNotStore) {
    ForgetfulCard card(MbrPartition(512000000));
    card.FillOldContent(0, 2100, 0xEE);
    card.stores = GetParam().stores;
    ObservedVolume observed(card, false);
    const ReportChannels quiet{[](const std::string&) {}, [](const std::string&) {}};
    ASSERT_EQ(FormatVolume("\\\\.\\E:", observed, quiet), 0);  // the card said yes to all

    CardReader reader(card);
    const ReadBackResult result = CheckReadBack(observed.written(), 512, reader);
    EXPECT_EQ(result.matches, GetParam().matches);
    EXPECT_EQ(result.problem, GetParam().problem);
    if (result.matches) {
        EXPECT_EQ(result.bytesChecked, 2056u * 512);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cards, ReadBackTest,
    ::testing::Values(
        DropCase{"honest", [](std::uint64_t, DWORD) { return true; }, true, ""},
        DropCase{"dropsEverything", [](std::uint64_t, DWORD) { return false; }, false,
                 "sector 0 does not hold the record written there"},
        DropCase{"dropsTheClearing", [](std::uint64_t, DWORD bytes) { return bytes == 512; },
                 false, "sector 2 should be zero but is not"},
        DropCase{"dropsTheBackupBoot",
                 [](std::uint64_t at, DWORD) { return at != 6 * 512; }, false,
                 "sector 6 does not hold the record written there"},
        DropCase{"dropsTheSecondFat",
                 [](std::uint64_t at, DWORD) { return at != 1040 * 512; }, false,
                 "sector 1040 does not hold the record written there"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ObservedVolume, DryRunReachesNothingThatChangesTheDevice) {
    MemoryVolume card(MbrPartition(512000000));
    ObservedVolume observed(card, true);
    const ReportChannels quiet{[](const std::string&) {}, [](const std::string&) {}};
    ASSERT_EQ(FormatVolume("\\\\.\\E:", observed, quiet), 0);
    EXPECT_FALSE(card.AnythingWritten());
    // Opened and locked as the format would, so that what the format would refuse is refused.
    EXPECT_EQ(card.openedAccess(), GENERIC_READ | GENERIC_WRITE);
    const auto codes = card.ControlCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), FSCTL_LOCK_VOLUME), 1);
    for (DWORD code : {IOCTL_DISK_SET_PARTITION_INFO, FSCTL_DISMOUNT_VOLUME, FSCTL_UNLOCK_VOLUME}) {
        EXPECT_EQ(std::count(codes.begin(), codes.end(), code), 0) << code;
    }
    EXPECT_TRUE(observed.partitionTypeAsked());
    EXPECT_EQ(observed.written().bytesWritten, (2056u + 6u) * 512);
    EXPECT_EQ(observed.partitionLength(), 512000000);
}

TEST(ObservedVolume, DryRunIsRefusedWhereTheLockIs) {
    auto busy = MbrPartition(512000000);
    busy.refusedControls.insert(FSCTL_LOCK_VOLUME);
    MemoryVolume card(busy);
    ObservedVolume observed(card, true);
    const ReportChannels quiet{[](const std::string&) {}, [](const std::string&) {}};
    EXPECT_EQ(FormatVolume("\\\\.\\E:", observed, quiet), -2);
    EXPECT_FALSE(card.AnythingWritten());
}

}  // namespace
}  // namespace velkor::cli
