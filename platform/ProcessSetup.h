// What a program of ours does first, before it opens any volume.
#pragma once

namespace velkor {

// Points each closed standard stream at the null device. A volume opened while one is closed
// would take its number and receive whatever the program prints.
void GuardStandardStreams();

}  // namespace velkor
