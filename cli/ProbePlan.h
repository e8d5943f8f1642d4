// Where the capacity check writes its probe blocks. A counterfeit card holds a real size R and
// claims more; every probe at or past R comes back wrong. The positions are chosen so that R is
// found to within one step of an even grid, whatever it is, with a few hundred probes at most:
//
//   block   the probe's size, 4096 bytes: a whole number of sectors of every FAT sector size
//   step    the grid's spacing, the smallest power of two of at least one 256th of the volume;
//           a power of two so that a card that wraps at any multiple of it (every power-of-two
//           real size among them) brings a grid probe back onto the probe at 0
//   end     the last block of the volume, written too
//
// Besides the grid:
//   cluster   probes spaced evenly over the first step, every MiB where that takes at most 256
//             (volumes up to 64 GiB): a card that wraps at R sends the first grid probe past R
//             to R's distance below it, inside the first step, and where R is a whole number of
//             spacings a cluster probe sits there to show it
//   powers    every power of two from one block up, where cheap controllers cut address lines
//   random    seeded positions that land between the grid's points
#pragma once

#include <cstdint>
#include <vector>

namespace velkor::cli {

inline constexpr std::uint32_t kProbeBlockBytes = 4096;
inline constexpr std::uint64_t kGridProbes = 256;
inline constexpr std::uint64_t kClusterProbes = 256;
inline constexpr std::uint64_t kClusterSpacing = 1048576;  // at the least
inline constexpr std::uint64_t kRandomProbes = 32;

struct ProbePlan {
    std::uint64_t volumeBytes = 0;
    std::uint64_t step = 0;
    std::uint64_t clusterSpacing = 0;
    std::vector<std::uint64_t> positions;  // byte offsets, ascending, no two blocks overlapping
};

// The probes over a volume of volumeBytes (a whole number of sectors, at least one block);
// seed picks the random positions. An empty plan for a volume smaller than one block.
ProbePlan PlanProbes(std::uint64_t volumeBytes, std::uint64_t seed);

// A well-mixed 64-bit number from a counter (splitmix64): the random positions, the run's tag.
std::uint64_t MixBits(std::uint64_t* state);

}  // namespace velkor::cli
