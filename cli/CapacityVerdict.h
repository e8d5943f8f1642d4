// What the probes of a capacity check say about a volume: genuine, or how much of it holds data
// and how it fails beyond that.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cli/ProbeBlock.h"
#include "cli/ProbePlan.h"

namespace velkor::cli {

struct ProbeResult {
    std::uint64_t position = 0;
    ProbeReading reading;
};

struct CapacityVerdict {
    bool genuine = false;
    std::uint64_t claimedBytes = 0;
    std::size_t probes = 0;
    // Every probe that ends at or below usableBytes came back intact, and the first probe past
    // it did not: the card holds data at least this far. The whole volume when genuine.
    std::uint64_t usableBytes = 0;
    std::uint64_t firstFailureAt = 0;  // the lowest probe that failed
    ProbeReading firstFailure;
    std::map<ProbeOutcome, std::size_t> failures;  // by outcome, every failed probe
    // Where the card's addresses start over, when it wraps and that was pinned down; 0 else.
    std::uint64_t wrapsAt = 0;
};

// results: one per position of plan, in any order.
CapacityVerdict JudgeProbes(const ProbePlan& plan, const std::vector<ProbeResult>& results);

// The distance between the first failed probe and the block it returned: a multiple of the real
// size of a card that wraps, 0 when the first failure was no wrap.
std::uint64_t WrapDistance(const CapacityVerdict& verdict);

// The positions that pin down where a card wraps, given that distance: every whole fraction of
// it (1/1 to 1/kWrapDivisors) that is a whole number of sectors, highest first, no two blocks
// overlapping and none overlapping the block at 0.
inline constexpr std::uint64_t kWrapDivisors = 64;
std::vector<std::uint64_t> WrapCandidates(std::uint64_t distance, std::uint32_t bytesPerSector,
                                          std::uint64_t volumeBytes);

// The card wraps at realSize (the smallest candidate that brought back the block at 0): the
// usable part ends there at the latest, and there exactly when no probe below it failed.
void SetWrapSize(CapacityVerdict* verdict, std::uint64_t realSize);

// Probes between the last intact probe and the first failed one, ending on multiples of a
// power of two, at most kEdgeProbes: where a card drops writes or fails reads past its real size, each of them shows
// on its own whether it lies below that size. None where the card wraps: a probe there would
// come back whole from wherever it wrapped to.
inline constexpr std::uint64_t kEdgeProbes = 64;
std::vector<std::uint64_t> EdgeProbes(const CapacityVerdict& verdict);

// The edge probes' results: the usable size grows to the end of the last one that came back
// intact below the first that did not.
void SetEdge(CapacityVerdict* verdict, const std::vector<ProbeResult>& edge);

// The usable size rounded down to a whole MiB: what a format of the usable part gets.
std::uint64_t UsableFormatBytes(const CapacityVerdict& verdict);

// The findings as lines for the user: the usable part, the first failure, the failures by kind.
std::string DescribeFindings(const CapacityVerdict& verdict);

}  // namespace velkor::cli
