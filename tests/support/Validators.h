// The independent tools that judge an image file (fsck.fat, blkid), run as a user would run
// them: their whole output, and what it says.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <string>

namespace velkor::testing {

// The command's output, stdout and stderr together, with "(exit status not 0)" appended when it
// did not end with 0.
inline std::string RunTool(const std::string& command) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return "(could not run " + command + ")\n(exit status not 0)";
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
    const int status = pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) output += "\n(exit status not 0)";
    return output;
}

// Whether fsck.fat -n -v found the volume whole: no complaint, no repair it would make, exit 0.
inline bool FsckFoundItWhole(const std::string& fsckOutput) {
    static const std::regex kComplaint(
        "warn|differ|invalid|error|bad |wrong|dirty|perform changes|unable|mismatch|exit status",
        std::regex::icase);
    return !std::regex_search(fsckOutput, kComplaint);
}

}  // namespace velkor::testing
