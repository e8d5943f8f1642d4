// What the default operating system can tell a front end beyond the engine's result: why a
// call was refused, and what it changed on the way (file systems it unmounted).
#pragma once

#include <string>
#include <vector>

namespace velkor {

// Why the most recent call to the default operating system was refused, in the system's own
// words ("/dev/sdb1: Permission denied"); empty when that call succeeded or nothing is known.
std::string LastFailureReason();

// Each file system the default operating system unmounted to take a volume since the last
// time this was asked ("/dev/sdb1 from /media/card").
std::vector<std::string> TakeUnmountedFileSystems();

}  // namespace velkor
