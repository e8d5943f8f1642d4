// One probe block and what reading it back can show. A block names itself: a marker, the run's
// tag and its own position, then filler that follows from both, so a block that comes back at
// another position (a card that wraps its addresses) says where it was written.
#pragma once

#include <cstdint>
#include <string>

namespace velkor::cli {

enum class ProbeOutcome {
    Intact,        // as written
    Wrapped,       // the block written at another position of this run
    Zeros,         // all zeros: the write was dropped
    Ones,          // all 0xFF: the write was dropped
    OldContent,    // something else, not written by this run: the write was dropped
    Damaged,       // this block, with some of its bytes changed
    ReadError,     // the read failed or came back short
    WriteError,    // the write failed
};

struct ProbeReading {
    ProbeOutcome outcome = ProbeOutcome::Intact;
    std::uint64_t writtenAt = 0;  // for Wrapped: where the block that came back was written
};

// Fills kProbeBlockBytes at block with the probe of position in the run tagged tag.
void FillProbe(std::uint8_t* block, std::uint64_t tag, std::uint64_t position);

// What the kProbeBlockBytes read back at position show.
ProbeReading ReadProbe(const std::uint8_t* block, std::uint64_t tag, std::uint64_t position);

// "wrapped", "zeros", ...: the outcome as the report names it.
std::string OutcomeName(ProbeOutcome outcome);

}  // namespace velkor::cli
