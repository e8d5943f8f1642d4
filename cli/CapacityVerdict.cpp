#include "cli/CapacityVerdict.h"

#include <algorithm>

#include "cli/Reports.h"

namespace velkor::cli {

CapacityVerdict JudgeProbes(const ProbePlan& plan, const std::vector<ProbeResult>& results) {
    CapacityVerdict verdict;
    verdict.claimedBytes = plan.volumeBytes;
    verdict.probes = results.size();
    std::vector<ProbeResult> sorted = results;
    std::sort(sorted.begin(), sorted.end(),
              [](const ProbeResult& a, const ProbeResult& b) { return a.position < b.position; });
    std::uint64_t intactEnd = 0;
    bool failed = false;
    for (const ProbeResult& result : sorted) {
        if (result.reading.outcome == ProbeOutcome::Intact) {
            if (!failed) intactEnd = result.position + kProbeBlockBytes;
            continue;
        }
        ++verdict.failures[result.reading.outcome];
        if (!failed) {
            failed = true;
            verdict.firstFailureAt = result.position;
            verdict.firstFailure = result.reading;
        }
    }
    verdict.genuine = !failed && !sorted.empty();
    // Between the last intact probe and the first failed one nothing is known: the usable part
    // ends at the last block known to hold data, never past it.
    verdict.usableBytes = verdict.genuine ? plan.volumeBytes : intactEnd;
    return verdict;
}

std::uint64_t WrapDistance(const CapacityVerdict& verdict) {
    if (verdict.genuine || verdict.firstFailure.outcome != ProbeOutcome::Wrapped ||
        verdict.firstFailure.writtenAt >= verdict.firstFailureAt) {
        return 0;
    }
    return verdict.firstFailureAt - verdict.firstFailure.writtenAt;
}

std::vector<std::uint64_t> WrapCandidates(std::uint64_t distance, std::uint32_t bytesPerSector,
                                          std::uint64_t volumeBytes) {
    std::vector<std::uint64_t> candidates;
    for (std::uint64_t k = 1; k <= kWrapDivisors && bytesPerSector != 0; ++k) {
        if (distance % k != 0) continue;
        const std::uint64_t candidate = distance / k;
        if (candidate % bytesPerSector != 0 || candidate < kProbeBlockBytes) continue;
        if (candidate + kProbeBlockBytes > volumeBytes) continue;
        if (!candidates.empty() && candidate + kProbeBlockBytes > candidates.back()) continue;
        candidates.push_back(candidate);
    }
    return candidates;
}

void SetWrapSize(CapacityVerdict* verdict, std::uint64_t realSize) {
    verdict->wrapsAt = realSize;
    // No probe below the wrap failed: every byte below it is the card's own.
    verdict->usableBytes = realSize <= verdict->firstFailureAt
                               ? realSize
                               : std::min(verdict->usableBytes, realSize);
}

std::vector<std::uint64_t> EdgeProbes(const CapacityVerdict& verdict) {
    if (verdict.genuine || verdict.failures.count(ProbeOutcome::Wrapped) != 0) return {};
    const std::uint64_t from = verdict.usableBytes, to = verdict.firstFailureAt;
    if (to < from + kProbeBlockBytes) return {};
    const std::uint64_t room = (to - from) / kProbeBlockBytes;  // blocks that fit between
    std::uint64_t spacing = kProbeBlockBytes;
    while (spacing < (room + kEdgeProbes - 1) / kEdgeProbes * kProbeBlockBytes) spacing *= 2;
    // Blocks end on whole multiples of a power of two, whatever position the first failure
    // happened to be found at: real sizes end on round numbers, and a card whose size is a
    // multiple of the spacing is found to the byte.
    std::vector<std::uint64_t> positions;
    for (std::uint64_t end = (from + kProbeBlockBytes + spacing - 1) / spacing * spacing;
         end <= to; end += spacing) {
        positions.push_back(end - kProbeBlockBytes);
    }
    return positions;
}

void SetEdge(CapacityVerdict* verdict, const std::vector<ProbeResult>& edge) {
    std::vector<ProbeResult> sorted = edge;
    std::sort(sorted.begin(), sorted.end(),
              [](const ProbeResult& a, const ProbeResult& b) { return a.position < b.position; });
    for (const ProbeResult& result : sorted) {
        if (result.reading.outcome != ProbeOutcome::Intact) break;
        verdict->usableBytes = std::max(verdict->usableBytes, result.position + kProbeBlockBytes);
    }
}

std::uint64_t UsableFormatBytes(const CapacityVerdict& verdict) {
    constexpr std::uint64_t kMiB = 1048576;
    return verdict.usableBytes / kMiB * kMiB;
}

std::string DescribeFindings(const CapacityVerdict& verdict) {
    std::string text;
    std::size_t failed = 0;
    for (const auto& [outcome, count] : verdict.failures) failed += count;
    text += "  claimed size: " + HumanSize(verdict.claimedBytes) + " (" +
            std::to_string(verdict.claimedBytes) + " bytes)\n";
    text += "  usable size:  " + HumanSize(verdict.usableBytes) + " (" +
            std::to_string(verdict.usableBytes) + " bytes): every probe below it came back intact\n";
    text += "  first fault:  at byte " + std::to_string(verdict.firstFailureAt) + ", " +
            OutcomeName(verdict.firstFailure.outcome);
    if (verdict.firstFailure.outcome == ProbeOutcome::Wrapped) {
        text += " (it holds the block written at byte " +
                std::to_string(verdict.firstFailure.writtenAt) + ")";
    }
    if (verdict.wrapsAt != 0) {
        text += "\n  wraps at:     byte " + std::to_string(verdict.wrapsAt) + " (" +
                HumanSize(verdict.wrapsAt) + "): from there on it writes over its own start";
    }
    text += "\n  failed probes: " + std::to_string(failed) + " of " +
            std::to_string(verdict.probes) + ":";
    bool first = true;
    for (const auto& [outcome, count] : verdict.failures) {
        text += std::string(first ? " " : ", ") + std::to_string(count) + " " + OutcomeName(outcome);
        first = false;
    }
    return text + "\n";
}

}  // namespace velkor::cli
