#include "cli/ProbePlan.h"

#include <algorithm>
#include <set>

namespace velkor::cli {

std::uint64_t MixBits(std::uint64_t* state) {
    std::uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

ProbePlan PlanProbes(std::uint64_t volumeBytes, std::uint64_t seed) {
    ProbePlan plan;
    plan.volumeBytes = volumeBytes;
    if (volumeBytes < kProbeBlockBytes) return plan;
    const std::uint64_t end = volumeBytes - kProbeBlockBytes;

    plan.step = kProbeBlockBytes;
    while (plan.step * kGridProbes < volumeBytes) plan.step *= 2;

    // Block-aligned candidates; the last block may sit off that alignment, and a candidate
    // that would overlap it gives way.
    std::set<std::uint64_t> chosen;
    const auto take = [&](std::uint64_t position) {
        if (position + kProbeBlockBytes <= end) chosen.insert(position);
    };
    for (std::uint64_t position = 0; position <= end; position += plan.step) take(position);
    plan.clusterSpacing = std::max(kClusterSpacing, plan.step / kClusterProbes);
    for (std::uint64_t position = 0; position < plan.step; position += plan.clusterSpacing) {
        take(position);
    }
    for (std::uint64_t power = kProbeBlockBytes; power <= end; power *= 2) take(power);
    std::uint64_t state = seed;
    const std::uint64_t blocks = end / kProbeBlockBytes + 1;
    for (std::uint64_t i = 0; i < kRandomProbes; ++i) {
        take(MixBits(&state) % blocks * kProbeBlockBytes);
    }
    chosen.insert(end);
    plan.positions.assign(chosen.begin(), chosen.end());
    return plan;
}

}  // namespace velkor::cli
