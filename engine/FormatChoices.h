// What a front end may choose for a format. Each choice left unset keeps the format byte for byte
// as it is without it; the windowed program chooses nothing.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/WinApi.h"

namespace velkor {

struct FormatChoices {
    // BS_VolID. Unset: made from the moment of the format, as always.
    std::optional<std::uint32_t> volumeSerial = std::nullopt;
    // The moment the format records, in place of the local clock: the serial is made from it
    // when none is chosen. A build that pins its time gets the same volume twice.
    std::optional<SYSTEMTIME> moment = std::nullopt;
};

}  // namespace velkor
