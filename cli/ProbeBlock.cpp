#include "cli/ProbeBlock.h"

#include <algorithm>
#include <cstring>

#include "cli/ProbePlan.h"
#include "engine/ByteOrder.h"

namespace velkor::cli {

namespace {

constexpr char kMarker[8] = {'V', 'E', 'L', 'K', 'P', 'R', 'O', 'B'};
constexpr std::size_t kTagOffset = 8;       // 8 bytes
constexpr std::size_t kPositionOffset = 16; // 8 bytes
constexpr std::size_t kFillerOffset = 24;

void FillFiller(std::uint8_t* block, std::uint64_t tag, std::uint64_t position) {
    std::uint64_t state = tag ^ (position * 0xD6E8FEB86659FD93ull);
    for (std::size_t at = kFillerOffset; at < kProbeBlockBytes; at += 8) {
        const std::uint64_t word = MixBits(&state);
        std::memcpy(block + at, &word, std::min<std::size_t>(8, kProbeBlockBytes - at));
    }
}

std::uint64_t Load64(const std::uint8_t* at) {
    return std::uint64_t{ld_32(at)} | std::uint64_t{ld_32(at + 4)} << 32;
}

void Store64(std::uint8_t* at, std::uint64_t value) {
    st_32(at, static_cast<std::uint32_t>(value));
    st_32(at + 4, static_cast<std::uint32_t>(value >> 32));
}

bool AllBytes(const std::uint8_t* block, std::uint8_t value) {
    return std::all_of(block, block + kProbeBlockBytes, [value](auto b) { return b == value; });
}

}  // namespace

void FillProbe(std::uint8_t* block, std::uint64_t tag, std::uint64_t position) {
    std::memcpy(block, kMarker, sizeof kMarker);
    Store64(block + kTagOffset, tag);
    Store64(block + kPositionOffset, position);
    FillFiller(block, tag, position);
}

ProbeReading ReadProbe(const std::uint8_t* block, std::uint64_t tag, std::uint64_t position) {
    std::uint8_t expected[kProbeBlockBytes];
    FillProbe(expected, tag, position);
    if (std::memcmp(block, expected, kProbeBlockBytes) == 0) return {ProbeOutcome::Intact};
    if (AllBytes(block, 0x00)) return {ProbeOutcome::Zeros};
    if (AllBytes(block, 0xFF)) return {ProbeOutcome::Ones};
    const bool ours = std::memcmp(block, kMarker, sizeof kMarker) == 0 &&
                      Load64(block + kTagOffset) == tag;
    if (!ours) {
        // More than half of this block's own bytes still in place: damaged, not replaced.
        std::size_t same = 0;
        for (std::size_t i = 0; i < kProbeBlockBytes; ++i) same += block[i] == expected[i];
        return {same > kProbeBlockBytes / 2 ? ProbeOutcome::Damaged : ProbeOutcome::OldContent};
    }
    const std::uint64_t writtenAt = Load64(block + kPositionOffset);
    if (writtenAt != position) return {ProbeOutcome::Wrapped, writtenAt};
    return {ProbeOutcome::Damaged};
}

std::string OutcomeName(ProbeOutcome outcome) {
    switch (outcome) {
        case ProbeOutcome::Intact: return "intact";
        case ProbeOutcome::Wrapped: return "wrapped";
        case ProbeOutcome::Zeros: return "zeros";
        case ProbeOutcome::Ones: return "0xFF";
        case ProbeOutcome::OldContent: return "old content";
        case ProbeOutcome::Damaged: return "damaged";
        case ProbeOutcome::ReadError: return "read error";
        case ProbeOutcome::WriteError: return "write error";
    }
    return "unknown";
}

}  // namespace velkor::cli
