// velkor-format-cli: the formatting engine from a command line, for scripts, image files,
// machines without a display, and benchmarks.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "cli/Arguments.h"
#include "cli/ReadBackCheck.h"
#include "cli/Reports.h"
#include "engine/FormatVolume.h"
#include "engine/Layout.h"
#include "engine/ReportChannels.h"
#include "engine/ResultCodes.h"
#include "platform/PlatformNotes.h"
#include "platform/ProcessSetup.h"
#include "platform/VolumeInspection.h"

namespace velkor::cli {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int Complain(int code, const std::string& text) {
    std::cerr << "velkor-format-cli: " << text << "\n";
    return code;
}

// What the user is about to lose, in the words of the system: device, size, model, contents.
std::string WhatWillBeErased(const std::string& targetText, const TargetDescription& target) {
    std::string text = target.device;
    if (targetText != target.device) text = targetText + " (" + target.device + ")";
    text += ", " + HumanSize(target.sizeBytes);
    if (!target.model.empty()) text += ", " + target.model;
    text += target.fileSystem.empty() ? ", no known file system"
                                      : ", holding " + target.fileSystem;
    return text;
}

bool Confirm(const std::string& target, const TargetDescription& description) {
    std::cerr << "To be erased: " << WhatWillBeErased(target, description) << "\n";
    std::cerr << "ALL data on " << target << " will be erased, are you sure? [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" || answer == "Yes";
}

class ProgressLine {
public:
    // A line cut short by a failure is ended, so the next message starts on its own line.
    ~ProgressLine() {
        if (shown_ && lastPercent_ != 100) std::fputc('\n', stderr);
    }
    void Update(std::uint64_t cleared, std::uint64_t total) {
        if (total == 0) return;
        const int percent = static_cast<int>(std::min(cleared, total) * 100 / total);
        if (percent == lastPercent_) return;
        lastPercent_ = percent;
        shown_ = true;
        std::fprintf(stderr, "\rClearing the system area: %3d%% (%s of %s)", percent,
                     HumanSize(std::min(cleared, total)).c_str(), HumanSize(total).c_str());
        // Finished, the line ends here: the engine's throughput line comes next.
        if (percent == 100) std::fputc('\n', stderr);
        std::fflush(stderr);
    }

private:
    int lastPercent_ = -1;
    bool shown_ = false;
};

// The engine's messages as they stand, each followed by the system's reason where it has one.
ReportChannels ChannelsWithReasons() {
    ReportChannels report = DefaultReportChannels();
    const auto show = report.showMessage;
    report.showMessage = [show](const std::string& text) {
        show(text);
        if (const std::string reason = LastFailureReason(); !reason.empty()) {
            std::cerr << "  reason: " << reason << "\n" << std::flush;
        }
    };
    return report;
}

void NameUnmounted() {
    for (const std::string& unmounted : TakeUnmountedFileSystems()) {
        std::cerr << "velkor-format-cli: unmounted " << unmounted << "\n";
    }
}

int ComplainOfResult(std::int32_t result, bool dryRun) {
    if (result == kPartitionTypeNotSaved) {
        return Complain(kExitFailed, "the FAT32 file system was written, but the partition's type "
                                     "could not be set to FAT32 (result -3)");
    }
    return Complain(kExitFailed, std::string(dryRun ? "the format would be refused"
                                                    : "format failed") +
                                     " (result " + std::to_string(result) + ")");
}

int DryRun(const std::string& enginePath) {
    ReportChannels report = ChannelsWithReasons();
    std::optional<FormatPlan> planned;
    report.plan = [&planned](const FormatPlan& plan) {
        planned = plan;
        return false;  // every check has passed; stop before the first write
    };
    const std::int32_t result = FormatVolume(enginePath.c_str(), DefaultOperatingSystem(), report);
    if (result != 0) return ComplainOfResult(result, true);
    if (!planned) return Complain(kExitFailed, "no layout to show");
    PrintLayout(std::cout, planned->layout, planned->BytesToWrite(),
                planned->setsPartitionType);
    std::cout << "Dry run: nothing was written.\n";
    return kExitOk;
}

int Format(const Arguments& arguments, const std::string& enginePath) {
    ReportChannels report = ChannelsWithReasons();
    ProgressLine progress;
    if (isatty(STDERR_FILENO)) {
        report.progress = [&progress](std::uint64_t cleared, std::uint64_t total) {
            progress.Update(cleared, total);
        };
    }
    std::optional<WrittenImage> written;
    if (arguments.verify) {
        report.plan = [&written](const FormatPlan& plan) {
            written = WrittenBy(plan);
            return true;
        };
    }
    const std::int32_t result = FormatVolume(enginePath.c_str(), DefaultOperatingSystem(), report);
    NameUnmounted();
    if (result != 0) return ComplainOfResult(result, false);
    if (arguments.verify) {
        const auto reader = OpenForReadBack(enginePath);
        if (!reader || !written) {
            return Complain(kExitFailed, "verification failed: cannot open to read back");
        }
        const ReadBackResult check = CheckReadBack(*written, *reader);
        if (!check.matches) return Complain(kExitFailed, "verification failed: " + check.problem);
        std::cout << "Verified: " << check.bytesChecked << " bytes read back as written.\n";
    }
    std::cout << "Format ready\n";
    return kExitOk;
}

int Run(const std::vector<std::string>& words) {
    Arguments arguments;
    if (const std::string error = ParseArguments(words, &arguments); !error.empty()) {
        std::cerr << "velkor-format-cli: " << error << "\n" << kUsage;
        return kExitUsage;
    }
    if (arguments.help) {
        std::cout << kUsage;
        return kExitOk;
    }
    if (arguments.version) {
        std::cout << "velkor-format-cli " VELKOR_VERSION "\n";
        return kExitOk;
    }
    if (arguments.list) {
        PrintDriveList(std::cout, DescribeRemovableDrives());
        return kExitOk;
    }

    const std::string enginePath = EnginePathFor(arguments.target);
    const TargetDescription target = DescribeTarget(enginePath);
    if (!target.found) {
        if (enginePath != arguments.target) {
            return Complain(kExitFailed, arguments.target +
                                             " is not the letter of a removable drive (see --list)");
        }
        return Complain(kExitFailed, arguments.target +
                                         " is not a block device, an image file or a removable "
                                         "drive letter");
    }
    if (!target.systemUse.empty()) {
        return Complain(kExitFailed, "refusing " + arguments.target + ": " + target.systemUse);
    }
    if (target.fixedDisk && !arguments.allowFixedDisk) {
        return Complain(kExitUsage, arguments.target +
                                        " is on a fixed disk, not a removable one; pass "
                                        "--allow-fixed-disk if you really mean it.");
    }
    if (target.wholeDisk && !target.partitionTable.empty() && !arguments.wholeDisk) {
        return Complain(kExitUsage, arguments.target + " is a whole disk with a " +
                                        target.partitionTable +
                                        " partition table; formatting it erases the table. "
                                        "Format a partition, or pass --whole-disk.");
    }
    if (arguments.dryRun) return DryRun(enginePath);

    if (!arguments.yes) {
        if (!isatty(STDIN_FILENO)) {
            return Complain(kExitUsage, "not erasing " + arguments.target +
                                            " without confirmation: no terminal to ask on, "
                                            "pass --yes");
        }
        if (!Confirm(arguments.target, target)) {
            std::cout << "Format not done\n";
            return kExitFailed;
        }
    }
    return Format(arguments, enginePath);
}

}  // namespace
}  // namespace velkor::cli

int main(int argc, char** argv) {
    velkor::GuardStandardStreams();
    // A reader that goes away (a closed pipe) must not end a format half-way: its writes fail
    // instead, and that is reported once the work is done.
    std::signal(SIGPIPE, SIG_IGN);
    const int code = velkor::cli::Run(std::vector<std::string>(argv + 1, argv + argc));
    std::cout.flush();
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout) {
        std::cerr << "velkor-format-cli: standard output could not be written"
                  << (code == 0 ? " (the command itself succeeded)" : "") << "\n";
        return code == 0 ? 1 : code;
    }
    return code;
}
