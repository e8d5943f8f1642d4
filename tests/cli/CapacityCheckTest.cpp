// The capacity check over volumes in memory: where the probes go, and what they find on genuine
// volumes and on counterfeits of every kind and of real sizes from a half to a 64th of the claim.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/CapacityCheck.h"
#include "cli/ProbePlan.h"
#include "cli/ShortenedVolume.h"
#include "engine/OperatingSystemWrapper.h"
#include "tests/support/CounterfeitCard.h"
#include "tests/support/MemoryVolume.h"

namespace velkor::cli {
namespace {

using velkor::testing::Counterfeit;
using velkor::testing::CounterfeitCard;
using velkor::testing::MemoryVolume;
using velkor::testing::WholeDeviceWithoutTable;

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kGiB = 1024 * kMiB;

TEST(PlanProbes, CoversEveryVolumeEvenlyWithAFewHundredProbes) {
    for (const std::uint64_t bytes : {33 * kMiB, 1 * kGiB + 512, 7 * kGiB + 3 * 512, 64 * kGiB,
                                      std::uint64_t{128'000'000'000}, 2 * 1024 * kGiB - 512}) {
        SCOPED_TRACE(bytes);
        const ProbePlan plan = PlanProbes(bytes, 42);
        const auto& p = plan.positions;
        ASSERT_GE(p.size(), 2u);
        EXPECT_LE(p.size(), 600u);
        EXPECT_EQ(p.front(), 0u);
        EXPECT_EQ(p.back(), bytes - kProbeBlockBytes);  // the very end
        EXPECT_LE(plan.step, 2 * bytes / kGridProbes);
        EXPECT_EQ(plan.step & (plan.step - 1), 0u) << "a power of two";
        for (std::size_t i = 1; i < p.size(); ++i) {
            EXPECT_GE(p[i], p[i - 1] + kProbeBlockBytes) << "blocks overlap at " << p[i];
            EXPECT_LE(p[i] - p[i - 1], plan.step) << "a gap wider than a step at " << p[i];
            EXPECT_EQ(p[i] % 512, 0u);
        }
        for (std::uint64_t power = kProbeBlockBytes; power + kProbeBlockBytes <= p.back(); power *= 2) {
            EXPECT_TRUE(std::binary_search(p.begin(), p.end(), power)) << power;
        }
        for (std::uint64_t at = 0; at < plan.step && at + kProbeBlockBytes <= p.back();
             at += plan.clusterSpacing) {
            EXPECT_TRUE(std::binary_search(p.begin(), p.end(), at)) << "cluster " << at;
        }
        if (bytes <= 64 * kGiB) {
            EXPECT_EQ(plan.clusterSpacing, kMiB);
        }
    }
}

TEST(PlanProbes, TheSeedMovesOnlyTheRandomProbes) {
    const ProbePlan a = PlanProbes(64 * kGiB, 1), again = PlanProbes(64 * kGiB, 1),
                    b = PlanProbes(64 * kGiB, 2);
    EXPECT_EQ(a.positions, again.positions);
    EXPECT_NE(a.positions, b.positions);
    std::vector<std::uint64_t> common;
    std::set_intersection(a.positions.begin(), a.positions.end(), b.positions.begin(),
                          b.positions.end(), std::back_inserter(common));
    EXPECT_GE(common.size(), a.positions.size() - kRandomProbes);
}

TEST(PlanProbes, NothingOnAVolumeSmallerThanABlock) {
    EXPECT_TRUE(PlanProbes(kProbeBlockBytes - 512, 1).positions.empty());
    EXPECT_EQ(PlanProbes(kProbeBlockBytes, 1).positions, std::vector<std::uint64_t>{0});
}

TEST(ProbeBlock, SaysWhatCameBack) {
    std::vector<std::uint8_t> block(kProbeBlockBytes), other(kProbeBlockBytes);
    FillProbe(block.data(), 7, 8192);
    EXPECT_EQ(ReadProbe(block.data(), 7, 8192).outcome, ProbeOutcome::Intact);
    const ProbeReading wrapped = ReadProbe(block.data(), 7, 8192 + 64 * kMiB);
    EXPECT_EQ(wrapped.outcome, ProbeOutcome::Wrapped);
    EXPECT_EQ(wrapped.writtenAt, 8192u);
    EXPECT_EQ(ReadProbe(block.data(), 8, 8192).outcome, ProbeOutcome::OldContent)
        << "a block of another run is no wrap of this one";
    block[2000] ^= 1;
    EXPECT_EQ(ReadProbe(block.data(), 7, 8192).outcome, ProbeOutcome::Damaged);
    EXPECT_EQ(ReadProbe(other.data(), 7, 8192).outcome, ProbeOutcome::Zeros);
    std::fill(other.begin(), other.end(), 0xFF);
    EXPECT_EQ(ReadProbe(other.data(), 7, 8192).outcome, ProbeOutcome::Ones);
}

CapacityCheck Check(OperatingSystem& os, std::uint64_t bytes, std::uint32_t sector = 512,
                    std::uint64_t tag = 0x1234) {
    const HANDLE handle = os.CreateFileA("card", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    CapacityCheck check = RunCapacityCheck(os, handle, bytes, sector, tag, nullptr);
    os.CloseHandle(handle);
    return check;
}

TEST(CapacityCheck, GenuineVolumesOfSeveralSizesPass) {
    for (const std::uint64_t bytes : {33 * kMiB, 1 * kGiB + 512, 64 * kGiB}) {
        MemoryVolume volume(WholeDeviceWithoutTable(static_cast<std::int64_t>(bytes)));
        const CapacityCheck check = Check(volume, bytes);
        EXPECT_TRUE(check.failure.empty()) << check.failure;
        EXPECT_TRUE(check.verdict.genuine) << DescribeFindings(check.verdict);
        EXPECT_EQ(check.verdict.usableBytes, bytes);
        EXPECT_GT(check.verdict.probes, 100u);
    }
}

struct FakeCase {
    Counterfeit kind;
    std::uint64_t claimed;
    std::uint64_t real;
    ProbeOutcome seen;
};

void PrintTo(const FakeCase& c, std::ostream* os) {
    *os << static_cast<int>(c.kind) << " " << c.real << " of " << c.claimed;
}

class CatchesCounterfeit : public ::testing::TestWithParam<FakeCase> {};

// Caught, with the usable size never past the real one and at most one grid step short of it;
// a card that wraps is pinned to its real size exactly.
TEST_P(CatchesCounterfeit, WithItsUsableSizeWithinOneStep) {
    const FakeCase& c = GetParam();
    // The tag also places the random probes, and so where the first failure is found.
    for (const std::uint64_t tag : {0x1234ull, 0x5EED5ull, 0xC0FFEEull}) {
        SCOPED_TRACE(tag);
        MemoryVolume memory(WholeDeviceWithoutTable(static_cast<std::int64_t>(c.claimed)));
        CounterfeitCard card(memory, c.real, c.kind);
        const CapacityCheck check = Check(card, c.claimed, 512, tag);
        const CapacityVerdict& v = check.verdict;
        ASSERT_FALSE(v.genuine);
        EXPECT_LE(v.usableBytes, c.real) << DescribeFindings(v);
        EXPECT_LT(c.real - v.usableBytes, PlanProbes(c.claimed, 0).step) << DescribeFindings(v);
        EXPECT_EQ(v.firstFailure.outcome, c.seen) << DescribeFindings(v);
        if (c.kind == Counterfeit::Wraps) {
            EXPECT_EQ(v.wrapsAt, c.real);
            EXPECT_EQ(v.usableBytes, c.real);
        } else {
            // The edge probes close in on the real end to within a 64th of a step, and find a
            // real end on a multiple of that exactly, wherever the first failure was found.
            const std::uint64_t edgeStep = PlanProbes(c.claimed, 0).step / kEdgeProbes;
            EXPECT_LE(c.real - v.usableBytes, edgeStep) << DescribeFindings(v);
            if (c.real % edgeStep == 0) {
                EXPECT_EQ(v.usableBytes, c.real) << DescribeFindings(v);
            }
        }
        EXPECT_EQ(UsableFormatBytes(v) % kMiB, 0u);
        EXPECT_LE(UsableFormatBytes(v), v.usableBytes);
    }
}

std::vector<FakeCase> FakeCases() {
    std::vector<FakeCase> cases;
    const std::pair<Counterfeit, ProbeOutcome> kinds[] = {
        {Counterfeit::Wraps, ProbeOutcome::Wrapped},
        {Counterfeit::DropsToZeros, ProbeOutcome::Zeros},
        {Counterfeit::DropsToOnes, ProbeOutcome::Ones},
        {Counterfeit::FailsReads, ProbeOutcome::ReadError}};
    for (const auto& [kind, seen] : kinds) {
        for (const std::uint64_t denominator : {2u, 3u, 8u, 64u}) {
            cases.push_back({kind, 64 * kGiB, 64 * kGiB / denominator / kMiB * kMiB, seen});
        }
        // Real sizes that are no power of two and no multiple of the grid's step.
        cases.push_back({kind, 16 * kGiB, 1000 * kMiB, seen});
        cases.push_back({kind, 4 * kGiB, 100 * kMiB, seen});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, CatchesCounterfeit, ::testing::ValuesIn(FakeCases()));

TEST(CapacityCheck, ARealEndInsideABlockIsNotCountedAsData) {
    // Drops from 512 bytes into a grid block: that block is damaged, and the usable part
    // ends before it, at the last edge probe wholly below.
    MemoryVolume memory(WholeDeviceWithoutTable(static_cast<std::int64_t>(4 * kGiB)));
    CounterfeitCard card(memory, 1 * kGiB + 512, Counterfeit::DropsToZeros);
    const CapacityVerdict v = Check(card, 4 * kGiB).verdict;
    EXPECT_EQ(v.firstFailureAt, 1 * kGiB);
    EXPECT_EQ(v.firstFailure.outcome, ProbeOutcome::Damaged);
    EXPECT_EQ(v.usableBytes, 1 * kGiB);
}

TEST(EdgeProbes, FillTheGapBelowTheFirstFailureEndingOnRoundSizes) {
    // The first failure found on the grid, or at a random probe at an odd place.
    for (const std::uint64_t failure : {112 * kMiB, 101 * kMiB + 12 * kProbeBlockBytes}) {
        CapacityVerdict verdict;
        verdict.usableBytes = 96 * kMiB + kProbeBlockBytes;
        verdict.firstFailureAt = failure;
        verdict.failures[ProbeOutcome::Zeros] = 1;
        const std::vector<std::uint64_t> edge = EdgeProbes(verdict);
        ASSERT_FALSE(edge.empty());
        EXPECT_LE(edge.size(), kEdgeProbes);
        EXPECT_GE(edge.front(), verdict.usableBytes);
        EXPECT_LE(edge.back() + kProbeBlockBytes, failure);
        EXPECT_LE(failure - (edge.back() + kProbeBlockBytes), (failure - 96 * kMiB) / 32);
        EXPECT_TRUE(std::binary_search(edge.begin(), edge.end(), 100 * kMiB - kProbeBlockBytes))
            << "a block that ends at 100 MiB, failure at " << failure;
        verdict.failures[ProbeOutcome::Wrapped] = 1;
        EXPECT_TRUE(EdgeProbes(verdict).empty()) << "no edge probes where the card wraps";
    }
}

TEST(CapacityCheck, ProbesOfAFourKiBSectorCardStayOnItsSectors) {
    MemoryVolume memory(WholeDeviceWithoutTable(static_cast<std::int64_t>(8 * kGiB), 4096));
    CounterfeitCard card(memory, 1 * kGiB, Counterfeit::Wraps, 4096);
    const CapacityCheck check = Check(card, 8 * kGiB, 4096);
    EXPECT_TRUE(check.failure.empty());
    EXPECT_EQ(check.verdict.wrapsAt, 1 * kGiB);
    for (const auto& call : memory.CallsOf(velkor::testing::VolumeCall::Seek)) {
        EXPECT_EQ(call.position % 4096, 0u);
    }
}

TEST(CapacityCheck, NoGenuineVerdictWithoutTheFlush) {
    velkor::testing::MemoryVolumeConfig config = WholeDeviceWithoutTable(1 * kGiB);
    config.flushes = false;
    MemoryVolume volume(config);
    const CapacityCheck check = Check(volume, 1 * kGiB);
    EXPECT_NE(check.failure.find("could not be flushed"), std::string::npos) << check.failure;
    EXPECT_EQ(check.failure.find("system error"), std::string::npos) << check.failure;
}

// A dismount of a whole disk also drops its partition nodes: the probes are flushed, and the
// card is otherwise left as the system sees it.
TEST(CapacityCheck, FlushesItsProbesWithoutDismounting) {
    MemoryVolume volume(WholeDeviceWithoutTable(1 * kGiB));
    const CapacityCheck check = Check(volume, 1 * kGiB);
    EXPECT_TRUE(check.failure.empty()) << check.failure;
    EXPECT_FALSE(volume.CallsOf(velkor::testing::VolumeCall::Flush).empty());
    for (const DWORD code : volume.ControlCodes()) EXPECT_NE(code, FSCTL_DISMOUNT_VOLUME);
}

TEST(CapacityCheck, NeverTouchesAnythingPastTheVolume) {
    MemoryVolume volume(WholeDeviceWithoutTable(1 * kGiB + 512));
    Check(volume, 1 * kGiB + 512);
    for (const auto kind : {velkor::testing::VolumeCall::Write, velkor::testing::VolumeCall::Read}) {
        for (const auto& call : volume.CallsOf(kind)) {
            EXPECT_LE(call.position + call.bytes, 1 * kGiB + 512);
        }
    }
}

// Writes fail from the n-th on (1-based) with the system's error.
class FailingWrites : public OperatingSystemWrapper {
public:
    FailingWrites(OperatingSystem& inner, int from, DWORD error)
        : OperatingSystemWrapper(inner), from_(from), error_(error) {}
    BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytes, LPDWORD written,
                   void* overlapped) override {
        if (++writes_ >= from_) {
            lastError_ = error_;
            return FALSE;
        }
        return OperatingSystemWrapper::WriteFile(file, buffer, bytes, written, overlapped);
    }
    DWORD GetLastError() override { return lastError_ != 0 ? lastError_ : inner().GetLastError(); }

private:
    int from_;
    DWORD error_;
    int writes_ = 0;
    DWORD lastError_ = 0;
};

// A write that fails before any went through, or for a reason outside the card, ends the check
// as one that could not be made: no verdict about the card. A failing card's own write errors
// later on stay findings.
TEST(CapacityCheck, WritesThatFailForTheSystemGiveNoVerdict) {
    struct Case {
        int failFrom;
        DWORD error;
        const char* said;  // nullptr: a verdict stands
    } cases[] = {
        {1, ERROR_IO_DEVICE, "could not write to the card"},
        {1, ERROR_DISK_FULL, "no space left on the file system that holds it"},
        {40, ERROR_DISK_FULL, "no space left on the file system that holds it"},
        {40, ERROR_ACCESS_DENIED, "the system refused the write"},
        {40, ERROR_WRITE_PROTECT, "write-protected"},
        {40, ERROR_IO_DEVICE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.failFrom) + " " + std::to_string(c.error));
        MemoryVolume memory(WholeDeviceWithoutTable(1 * kGiB));
        FailingWrites volume(memory, c.failFrom, c.error);
        const CapacityCheck check = Check(volume, 1 * kGiB);
        EXPECT_FALSE(check.interrupted);
        if (c.said == nullptr) {
            EXPECT_TRUE(check.failure.empty()) << check.failure;
            EXPECT_FALSE(check.verdict.genuine);
            EXPECT_GT(check.verdict.failures.at(ProbeOutcome::WriteError), 0u);
            continue;
        }
        EXPECT_NE(check.failure.find(c.said), std::string::npos) << check.failure;
        EXPECT_EQ(check.bytesWrittenOver, std::uint64_t(c.failFrom - 1) * kProbeBlockBytes);
        EXPECT_EQ(memory.CallsOf(velkor::testing::VolumeCall::Read).size(), 0u)
            << "nothing is read back for a verdict";
    }
}

// Asked between probes: the check stops there, with no verdict, and says how much it wrote.
TEST(CapacityCheck, StopsBetweenProbesWhenAsked) {
    for (const int after : {0, 1, 37}) {
        SCOPED_TRACE(after);
        MemoryVolume volume(WholeDeviceWithoutTable(1 * kGiB));
        int asked = 0;
        const HANDLE handle = volume.CreateFileA("card", GENERIC_READ | GENERIC_WRITE, 0,
                                                 nullptr, OPEN_EXISTING,
                                                 FILE_FLAG_NO_BUFFERING, nullptr);
        const CapacityCheck check = RunCapacityCheck(volume, handle, 1 * kGiB, 512, 7, nullptr,
                                                     [&] { return asked++ >= after; });
        volume.CloseHandle(handle);
        EXPECT_TRUE(check.interrupted);
        EXPECT_FALSE(check.verdict.genuine);
        EXPECT_EQ(volume.CallsOf(velkor::testing::VolumeCall::Write).size(),
                  static_cast<std::size_t>(after));
        EXPECT_EQ(check.bytesWrittenOver, std::uint64_t(after) * kProbeBlockBytes);
    }
}

TEST(ShortenedVolume, AnswersTheShorterLengthAndRefusesWhatLiesPastIt) {
    MemoryVolume memory(WholeDeviceWithoutTable(static_cast<std::int64_t>(4 * kGiB)));
    ShortenedVolume volume(memory, 100 * kMiB);
    const HANDLE handle = volume.CreateFileA("card", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
    DWORD returned = 0;
    PARTITION_INFORMATION info{};
    ASSERT_TRUE(volume.DeviceIoControl(handle, IOCTL_DISK_GET_PARTITION_INFO, nullptr, 0, &info,
                                       sizeof info, &returned, nullptr));
    EXPECT_EQ(info.PartitionLength.QuadPart, static_cast<LONGLONG>(100 * kMiB));
    PARTITION_INFORMATION_EX infoEx{};
    ASSERT_TRUE(volume.DeviceIoControl(handle, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0,
                                       &infoEx, sizeof infoEx, &returned, nullptr));
    EXPECT_EQ(infoEx.PartitionLength.QuadPart, static_cast<LONGLONG>(100 * kMiB));

    std::vector<std::uint8_t> storage(2 * 4096 + 4096);
    auto* block = reinterpret_cast<std::uint8_t*>(
        (reinterpret_cast<std::uintptr_t>(storage.data()) + 4095) / 4096 * 4096);
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(100 * kMiB - 4096);
    DWORD moved = 0;
    ASSERT_TRUE(volume.SetFilePointerEx(handle, at, nullptr, FILE_BEGIN));
    EXPECT_TRUE(volume.WriteFile(handle, block, 4096, &moved, nullptr)) << "the last block";
    ASSERT_TRUE(volume.SetFilePointerEx(handle, at, nullptr, FILE_BEGIN));
    EXPECT_FALSE(volume.WriteFile(handle, block, 8192, &moved, nullptr)) << "across the end";
    EXPECT_EQ(volume.GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(volume.SetFilePointerEx(handle, at, nullptr, FILE_BEGIN));
    EXPECT_TRUE(volume.ReadFile(handle, block, 8192, &moved, nullptr));
    EXPECT_EQ(moved, 4096u) << "a read ends where the volume does";

    FILE_ZERO_DATA_INFORMATION range{};
    range.BeyondFinalZero.QuadPart = static_cast<LONGLONG>(100 * kMiB + 512);
    EXPECT_FALSE(volume.DeviceIoControl(handle, FSCTL_SET_ZERO_DATA, &range, sizeof range,
                                        nullptr, 0, &returned, nullptr));
    for (const auto& call : memory.CallsOf(velkor::testing::VolumeCall::Write)) {
        EXPECT_LE(call.position + call.bytes, 100 * kMiB);
    }
    volume.CloseHandle(handle);
}

}  // namespace
}  // namespace velkor::cli
