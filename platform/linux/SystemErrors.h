// The one place where Linux's errors become the Windows error codes the engine's interface
// reports, and the words the user reads.
#pragma once

#include <string>

#include "engine/WinApi.h"

namespace velkor::linux_platform {

// The Windows error code closest in meaning to an errno value; ERROR_GEN_FAILURE where none is.
DWORD WindowsErrorOf(int errnoValue);

// The system's own words for an errno value ("Permission denied").
std::string TextOf(int errnoValue);

// A code this layer reported, back in words: those of the errno it was made from, or this
// layer's own for a code it gives without one; "system error N" only for a code it never gives.
std::string TextOfCode(DWORD code);

}  // namespace velkor::linux_platform
