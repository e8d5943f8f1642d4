// Where the engine's words go. The modal message is the user's; the diagnostic text is for
// whoever reads standard output, and nothing depends on it being read.
#pragma once

#include <functional>
#include <string>

namespace velkor {

struct ReportChannels {
    // Shows one message and returns once the user has seen it.
    std::function<void(const std::string& text)> showMessage;
    // Prints text as it stands; line printing passes the line feed itself.
    std::function<void(const std::string& text)> print;

    void PrintLine(const std::string& line) const { print(line + "\n"); }
};

// Messages to standard error as lines, diagnostics to standard output. A front end replaces
// showMessage with its own presenter before it formats.
ReportChannels& DefaultReportChannels();

}  // namespace velkor
