#include "cli/CapacityCheck.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/VirtualBuffer.h"
#include "platform/Platform.h"

namespace velkor::cli {

namespace {

bool Seek(OperatingSystem& os, HANDLE volume, std::uint64_t position) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(position);
    return os.SetFilePointerEx(volume, at, nullptr, FILE_BEGIN) != FALSE;
}

// Errors of the system around the card, not of the card: no verdict may rest on them.
bool CardCanCause(DWORD error) {
    switch (error) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_FILE_TOO_LARGE:
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_INVALID_HANDLE: return false;
        default: return true;
    }
}

std::string WriteErrorText(DWORD error) {
    switch (error) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return "no space left on the file system that holds it";
        case ERROR_FILE_TOO_LARGE: return "the file size limit was reached";
        case ERROR_ACCESS_DENIED: return "the system refused the write";
        case ERROR_WRITE_PROTECT: return "it is write-protected";
        default: return SystemErrorText(error);
    }
}

// One run's probing: the volume, the block buffer, and what stops it early. A probe write that
// fails before any went through, or for a reason that lies outside the card (the file system
// that holds an image is full, the system refused the write), says nothing about the card: the
// check ends there as one that could not be made.
struct Prober {
    OperatingSystem& os;
    HANDLE volume;
    std::uint8_t* block;
    const StopRequest& stopRequested;
    std::uint64_t blocksWritten = 0;
    bool interrupted = false;
    std::string failure;

    bool Ended() {
        if (!interrupted && failure.empty() && stopRequested && stopRequested()) interrupted = true;
        return interrupted || !failure.empty();
    }

    // True when the block went out; false with failure set when the check cannot go on.
    bool Write(std::uint64_t position, std::uint64_t tag) {
        FillProbe(block, tag, position);
        DWORD written = 0;
        const bool wrote = Seek(os, volume, position) &&
                           os.WriteFile(volume, block, kProbeBlockBytes, &written, nullptr) !=
                               FALSE &&
                           written == kProbeBlockBytes;
        if (wrote) {
            ++blocksWritten;
            return true;
        }
        const DWORD error = os.GetLastError();
        if (blocksWritten == 0 || !CardCanCause(error)) {
            failure = "could not write to the card (" + WriteErrorText(error) + ")";
        }
        return false;
    }

    ProbeReading ReadBack(std::uint64_t position, std::uint64_t tag) {
        DWORD read = 0;
        if (!Seek(os, volume, position) ||
            os.ReadFile(volume, block, kProbeBlockBytes, &read, nullptr) == FALSE ||
            read != kProbeBlockBytes) {
            return {ProbeOutcome::ReadError};
        }
        return ReadProbe(block, tag, position);
    }
};

double SecondsSince(OperatingSystem& os, const LARGE_INTEGER& start) {
    LARGE_INTEGER frequency{}, now{};
    os.QueryPerformanceFrequency(&frequency);
    os.QueryPerformanceCounter(&now);
    return frequency.QuadPart > 0 ? static_cast<double>(now.QuadPart - start.QuadPart) /
                                        static_cast<double>(frequency.QuadPart)
                                  : 0.0;
}

bool Flush(OperatingSystem& os, HANDLE volume) { return os.FlushFileBuffers(volume) != FALSE; }

// A card that wraps brought a block back at a distance that is a multiple of its real size.
// Probes at each whole fraction of that distance, over a new probe at 0 written last, find the
// real size itself: the smallest of them that brings back the block at 0. Grid probes between
// the real size and the first failure cannot show it: each sits alone where it wraps to.
std::uint64_t PinWrap(Prober& prober, std::uint64_t distance, std::uint32_t bytesPerSector,
                      std::uint64_t volumeBytes, std::uint64_t tag) {
    const std::vector<std::uint64_t> candidates =
        WrapCandidates(distance, bytesPerSector, volumeBytes);
    for (const std::uint64_t candidate : candidates) {
        if (prober.Ended()) return distance;
        prober.Write(candidate, tag);
    }
    if (prober.Ended() || !prober.Write(0, tag) || !Flush(prober.os, prober.volume) ||
        prober.ReadBack(0, tag).outcome != ProbeOutcome::Intact) {
        return distance;
    }
    std::uint64_t realSize = distance;
    for (const std::uint64_t candidate : candidates) {
        if (prober.Ended()) return distance;
        const ProbeReading reading = prober.ReadBack(candidate, tag);
        if (reading.outcome == ProbeOutcome::Wrapped && reading.writtenAt == 0) {
            realSize = std::min(realSize, candidate);
        }
    }
    return realSize;
}

// Writes positions highest first, flushes, reads each back: the results, and the system's
// error where the flush was refused (ERROR_SUCCESS where it was made). Stops between probes
// when the prober has ended; the results then count for nothing.
std::vector<ProbeResult> ProbeAll(Prober& prober, const std::vector<std::uint64_t>& positions,
                                  std::uint64_t tag, const std::function<void()>& advance,
                                  bool* flushed, DWORD* flushError) {
    std::vector<ProbeResult> results(positions.size());
    *flushed = false;
    *flushError = ERROR_SUCCESS;
    // Highest first: where a card wraps, the lower of two positions that share a place is
    // written last and keeps its block, so the failure shows at the higher one, where it is.
    for (std::size_t i = positions.size(); i-- > 0;) {
        if (prober.Ended()) return results;
        results[i].position = positions[i];
        if (!prober.Write(positions[i], tag)) results[i].reading = {ProbeOutcome::WriteError};
        advance();
    }
    if (prober.Ended()) return results;
    // Out of every cache onto the card, so that what comes back is what the card kept.
    *flushed = Flush(prober.os, prober.volume);
    *flushError = *flushed ? ERROR_SUCCESS : prober.os.GetLastError();
    for (ProbeResult& result : results) {
        if (prober.Ended()) return results;
        if (result.reading.outcome != ProbeOutcome::WriteError) {
            result.reading = prober.ReadBack(result.position, tag);
        }
        advance();
    }
    return results;
}

// A tag for a later pass: no block of an earlier pass counts as this pass's.
std::uint64_t PassTag(std::uint64_t tag, std::uint64_t pass) {
    std::uint64_t state = tag ^ (pass * 0xA24BAED4963EE407ull);
    return MixBits(&state);
}

}  // namespace

std::uint64_t NewRunTag(OperatingSystem& os) {
    LARGE_INTEGER count{};
    os.QueryPerformanceCounter(&count);
    SYSTEMTIME now{};
    os.GetLocalTime(&now);
    std::uint64_t state = static_cast<std::uint64_t>(count.QuadPart) ^
                          (std::uint64_t{now.wYear} << 48) ^ (std::uint64_t{now.wMonth} << 40) ^
                          (std::uint64_t{now.wDay} << 32) ^ (std::uint64_t{now.wHour} << 24) ^
                          (std::uint64_t{now.wMinute} << 16) ^ (std::uint64_t{now.wSecond} << 10) ^
                          now.wMilliseconds;
    return MixBits(&state);
}

CapacityCheck RunCapacityCheck(OperatingSystem& os, HANDLE volume, std::uint64_t volumeBytes,
                               std::uint32_t bytesPerSector, std::uint64_t tag,
                               const ProbeProgress& progress, const StopRequest& stopRequested) {
    CapacityCheck check;
    LARGE_INTEGER start{};
    os.QueryPerformanceCounter(&start);
    const ProbePlan plan = PlanProbes(volumeBytes, tag);
    VirtualBuffer block(os, kProbeBlockBytes);
    if (!block) {
        check.failure = "out of memory";
        return check;
    }
    const std::uint64_t total = 2 * (plan.positions.size() + kEdgeProbes);
    std::uint64_t done = 0;
    const std::function<void()> advance = [&] {
        if (progress) progress(++done, total);
    };
    Prober prober{os, volume, block.get(), stopRequested, 0, false, {}};
    const auto ended = [&] {
        check.interrupted = prober.interrupted;
        check.failure = prober.failure;
        check.bytesWrittenOver = prober.blocksWritten * kProbeBlockBytes;
        check.seconds = SecondsSince(os, start);
        return prober.interrupted || !prober.failure.empty();
    };

    bool flushed = false;
    DWORD flushError = ERROR_SUCCESS;
    const std::vector<ProbeResult> results =
        ProbeAll(prober, plan.positions, tag, advance, &flushed, &flushError);
    if (ended()) return check;
    check.verdict = JudgeProbes(plan, results);
    if (const std::uint64_t distance = WrapDistance(check.verdict)) {
        const std::uint64_t realSize =
            PinWrap(prober, distance, bytesPerSector, volumeBytes, PassTag(tag, 1));
        if (ended()) return check;
        SetWrapSize(&check.verdict, realSize);
    }
    const std::vector<std::uint64_t> edge = EdgeProbes(check.verdict);
    if (!edge.empty()) {
        // A counterfeit already: its verdict stands whether this flush is made or not.
        bool edgeFlushed = false;
        DWORD edgeFlushError = ERROR_SUCCESS;
        const std::vector<ProbeResult> edgeResults =
            ProbeAll(prober, edge, PassTag(tag, 2), advance, &edgeFlushed, &edgeFlushError);
        if (ended()) return check;
        SetEdge(&check.verdict, edgeResults);
    }
    if (progress) progress(total, total);
    ended();
    // Probes that all came back may have come from a cache the flush did not empty: no verdict
    // of genuine without it. A counterfeit stands as found.
    if (!flushed && check.verdict.genuine) {
        check.failure =
            "the probes could not be flushed to the card (" + SystemErrorText(flushError) + ")";
    }
    return check;
}

}  // namespace velkor::cli
