#include "cli/CapacityCheck.h"

#include <algorithm>
#include <functional>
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

bool WriteProbe(OperatingSystem& os, HANDLE volume, std::uint64_t position, std::uint8_t* block,
                std::uint64_t tag) {
    FillProbe(block, tag, position);
    DWORD written = 0;
    return Seek(os, volume, position) &&
           os.WriteFile(volume, block, kProbeBlockBytes, &written, nullptr) != FALSE &&
           written == kProbeBlockBytes;
}

ProbeReading ReadBack(OperatingSystem& os, HANDLE volume, std::uint64_t position,
                      std::uint8_t* block, std::uint64_t tag) {
    DWORD read = 0;
    if (!Seek(os, volume, position) ||
        os.ReadFile(volume, block, kProbeBlockBytes, &read, nullptr) == FALSE ||
        read != kProbeBlockBytes) {
        return {ProbeOutcome::ReadError};
    }
    return ReadProbe(block, tag, position);
}

double SecondsSince(OperatingSystem& os, const LARGE_INTEGER& start) {
    LARGE_INTEGER frequency{}, now{};
    os.QueryPerformanceFrequency(&frequency);
    os.QueryPerformanceCounter(&now);
    return frequency.QuadPart > 0 ? static_cast<double>(now.QuadPart - start.QuadPart) /
                                        static_cast<double>(frequency.QuadPart)
                                  : 0.0;
}

bool Flush(OperatingSystem& os, HANDLE volume) {
    DWORD returned = 0;
    return os.DeviceIoControl(volume, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned,
                              nullptr) != FALSE;
}

// A card that wraps brought a block back at a distance that is a multiple of its real size.
// Probes at each whole fraction of that distance, over a new probe at 0 written last, find the
// real size itself: the smallest of them that brings back the block at 0. Grid probes between
// the real size and the first failure cannot show it: each sits alone where it wraps to.
std::uint64_t PinWrap(OperatingSystem& os, HANDLE volume, std::uint64_t distance,
                      std::uint32_t bytesPerSector, std::uint64_t volumeBytes, std::uint8_t* block,
                      std::uint64_t tag) {
    const std::vector<std::uint64_t> candidates =
        WrapCandidates(distance, bytesPerSector, volumeBytes);
    for (const std::uint64_t candidate : candidates) WriteProbe(os, volume, candidate, block, tag);
    if (!WriteProbe(os, volume, 0, block, tag) || !Flush(os, volume) ||
        ReadBack(os, volume, 0, block, tag).outcome != ProbeOutcome::Intact) {
        return distance;
    }
    std::uint64_t realSize = distance;
    for (const std::uint64_t candidate : candidates) {
        const ProbeReading reading = ReadBack(os, volume, candidate, block, tag);
        if (reading.outcome == ProbeOutcome::Wrapped && reading.writtenAt == 0) {
            realSize = std::min(realSize, candidate);
        }
    }
    return realSize;
}

// Writes positions highest first, flushes, reads each back: the results, and the system's
// error where the flush was refused (ERROR_SUCCESS where it was made).
std::vector<ProbeResult> ProbeAll(OperatingSystem& os, HANDLE volume,
                                  const std::vector<std::uint64_t>& positions,
                                  std::uint8_t* block, std::uint64_t tag,
                                  const std::function<void()>& advance, bool* flushed,
                                  DWORD* flushError) {
    std::vector<ProbeResult> results(positions.size());
    // Highest first: where a card wraps, the lower of two positions that share a place is
    // written last and keeps its block, so the failure shows at the higher one, where it is.
    for (std::size_t i = positions.size(); i-- > 0;) {
        results[i].position = positions[i];
        if (!WriteProbe(os, volume, positions[i], block, tag)) {
            results[i].reading = {ProbeOutcome::WriteError};
        }
        advance();
    }
    // Out of every cache onto the card, so that what comes back is what the card kept.
    *flushed = Flush(os, volume);
    *flushError = *flushed ? ERROR_SUCCESS : os.GetLastError();
    for (ProbeResult& result : results) {
        if (result.reading.outcome != ProbeOutcome::WriteError) {
            result.reading = ReadBack(os, volume, result.position, block, tag);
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
                               const ProbeProgress& progress) {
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

    bool flushed = false;
    DWORD flushError = ERROR_SUCCESS;
    const std::vector<ProbeResult> results =
        ProbeAll(os, volume, plan.positions, block.get(), tag, advance, &flushed, &flushError);
    check.verdict = JudgeProbes(plan, results);
    if (const std::uint64_t distance = WrapDistance(check.verdict)) {
        SetWrapSize(&check.verdict, PinWrap(os, volume, distance, bytesPerSector, volumeBytes,
                                            block.get(), PassTag(tag, 1)));
    }
    const std::vector<std::uint64_t> edge = EdgeProbes(check.verdict);
    if (!edge.empty()) {
        // A counterfeit already: its verdict stands whether this flush is made or not.
        bool edgeFlushed = false;
        DWORD edgeFlushError = ERROR_SUCCESS;
        SetEdge(&check.verdict, ProbeAll(os, volume, edge, block.get(), PassTag(tag, 2), advance,
                                         &edgeFlushed, &edgeFlushError));
    }
    if (progress) progress(total, total);
    check.seconds = SecondsSince(os, start);
    // Probes that all came back may have come from a cache the flush did not empty: no verdict
    // of genuine without it. A counterfeit stands as found.
    if (!flushed && check.verdict.genuine) {
        check.failure =
            "the probes could not be flushed to the card (" + SystemErrorText(flushError) + ")";
    }
    return check;
}

}  // namespace velkor::cli
