// What the command line prints: the planned layout and the drive list.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "engine/FormatPlan.h"
#include "platform/Platform.h"

namespace velkor::cli {

// The layout of a dry run, with the bytes the format writes: the system area, the record
// sectors, and the partition entry's sector when the type is set.
void PrintLayout(std::ostream& out, const FormatPlan& plan);

void PrintDriveList(std::ostream& out, const std::vector<DriveDescription>& drives);

// 1.5 GiB, 512 MiB, 900 KiB: sizes as people read them.
std::string HumanSize(std::uint64_t bytes);

}  // namespace velkor::cli
