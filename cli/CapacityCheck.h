// The capacity check itself: writes every probe of a plan through an open, locked volume, has
// the system flush them to the card, then reads each back past the caches and judges them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cli/CapacityVerdict.h"
#include "engine/OperatingSystem.h"

namespace velkor::cli {

struct CapacityCheck {
    CapacityVerdict verdict;
    double seconds = 0;
    // Why the check could not be made or trusted (no memory, the flush refused, a write that
    // failed for a reason outside the card); empty when the verdict stands.
    std::string failure;
    // Stopped between probes on request: no verdict.
    bool interrupted = false;
    // What the probe blocks that went out wrote over, in bytes.
    std::uint64_t bytesWrittenOver = 0;
};

// Probes done so far (written, then read back) of the total.
using ProbeProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Asked between probes; true stops the check there (a probe write is never cut off).
using StopRequest = std::function<bool()>;

// volume: opened unbuffered for reading and writing, and locked; volumeBytes its length, in
// sectors of bytesPerSector. The tag marks this run's blocks; the random positions follow from
// it too.
CapacityCheck RunCapacityCheck(OperatingSystem& os, HANDLE volume, std::uint64_t volumeBytes,
                               std::uint32_t bytesPerSector, std::uint64_t tag,
                               const ProbeProgress& progress,
                               const StopRequest& stopRequested = nullptr);

// A tag no earlier run used: the performance counter and the clock, mixed.
std::uint64_t NewRunTag(OperatingSystem& os);

}  // namespace velkor::cli
