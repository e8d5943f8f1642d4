#include "cli/Command.h"

#include <algorithm>
#include <cstdio>
#include <istream>
#include <optional>
#include <ostream>
#include <string>

#include "cli/Arguments.h"
#include "cli/ReadBackCheck.h"
#include "cli/Reports.h"
#include "cli/VolumeReader.h"
#include "engine/FormatVolume.h"
#include "engine/Layout.h"
#include "engine/ReportChannels.h"
#include "engine/ResultCodes.h"

namespace velkor::cli {
namespace {

// One run of the command: what it works with, and what it says.
struct Session {
    OperatingSystem& os;
    TargetInspection& targets;
    Console& console;

    int Complain(int code, const std::string& text) const {
        console.err << "velkor-format-cli: " << text << "\n" << std::flush;
        return code;
    }
    void ShowReason() const {
        if (const std::string reason = targets.LastFailureReason(); !reason.empty()) {
            console.err << "  reason: " << reason << "\n" << std::flush;
        }
    }
};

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

bool Confirm(Console& console, const std::string& target, const TargetDescription& description) {
    console.err << "To be erased: " << WhatWillBeErased(target, description) << "\n";
    console.err << "ALL data on " << target << " will be erased, are you sure? [y/N] "
                << std::flush;
    std::string answer;
    if (!std::getline(console.in, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" || answer == "Yes";
}

class ProgressLine {
public:
    explicit ProgressLine(std::ostream& err) : err_(err) {}
    // A line cut short by a failure is ended, so the next message starts on its own line.
    ~ProgressLine() {
        if (shown_ && lastPercent_ != 100) err_ << '\n' << std::flush;
    }
    void Update(std::uint64_t cleared, std::uint64_t total) {
        if (total == 0) return;
        const int percent = static_cast<int>(std::min(cleared, total) * 100 / total);
        if (percent == lastPercent_) return;
        lastPercent_ = percent;
        shown_ = true;
        char line[96];
        std::snprintf(line, sizeof line, "\rClearing the system area: %3d%% (%s of %s)", percent,
                      HumanSize(std::min(cleared, total)).c_str(), HumanSize(total).c_str());
        err_ << line;
        // Finished, the line ends here: the engine's throughput line comes next.
        if (percent == 100) err_ << '\n';
        err_ << std::flush;
    }

private:
    std::ostream& err_;
    int lastPercent_ = -1;
    bool shown_ = false;
};

// The engine's messages as they stand, each followed by the system's reason where it has one;
// its diagnostics to standard output.
ReportChannels ChannelsWithReasons(const Session& session) {
    ReportChannels report;
    report.showMessage = [&session](const std::string& text) {
        session.console.err << text;
        if (text.empty() || text.back() != '\n') session.console.err << '\n';
        session.console.err << std::flush;
        session.ShowReason();
    };
    report.print = [&session](const std::string& text) { session.console.out << text << std::flush; };
    return report;
}

void NameUnmounted(const Session& session) {
    for (const std::string& unmounted : session.targets.TakeUnmountedFileSystems()) {
        session.console.err << "velkor-format-cli: unmounted " << unmounted << "\n";
    }
}

int ComplainOfResult(const Session& session, std::int32_t result, bool dryRun) {
    if (result == kPartitionTypeNotSaved) {
        return session.Complain(kExitFailed,
                                "the FAT32 file system was written, but the partition's type "
                                "could not be set to FAT32 (result -3)");
    }
    return session.Complain(kExitFailed, std::string(dryRun ? "the format would be refused"
                                                            : "format failed") +
                                             " (result " + std::to_string(result) + ")");
}

int DryRun(const Session& session, const std::string& enginePath) {
    ReportChannels report = ChannelsWithReasons(session);
    std::optional<FormatPlan> planned;
    report.plan = [&planned](const FormatPlan& plan) {
        planned = plan;
        return false;  // every check has passed; stop before the first write
    };
    const std::int32_t result = FormatVolume(enginePath.c_str(), session.os, report);
    if (result != 0) return ComplainOfResult(session, result, true);
    if (!planned) return session.Complain(kExitFailed, "no layout to show");
    PrintLayout(session.console.out, planned->layout, planned->BytesToWrite(),
                planned->setsPartitionType);
    session.console.out << "Dry run: nothing was written.\n";
    return kExitOk;
}

int Format(const Session& session, const Arguments& arguments, const std::string& enginePath) {
    ReportChannels report = ChannelsWithReasons(session);
    ProgressLine progress(session.console.err);
    if (session.console.errIsTerminal) {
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
    const std::int32_t result = FormatVolume(enginePath.c_str(), session.os, report);
    NameUnmounted(session);
    if (result != 0) return ComplainOfResult(session, result, false);
    if (arguments.verify) {
        std::string failure;
        const auto reader = OpenForReadBack(session.os, enginePath, &failure);
        if (!reader || !written) {
            const int code = session.Complain(
                kExitFailed, "verification failed: cannot open to read back (" + failure + ")");
            session.ShowReason();
            return code;
        }
        const ReadBackResult check = CheckReadBack(*written, *reader);
        if (!check.matches) {
            const int code = session.Complain(kExitFailed, "verification failed: " + check.problem);
            session.ShowReason();
            return code;
        }
        session.console.out << "Verified: " << check.bytesChecked
                            << " bytes read back as written.\n";
    }
    session.console.out << "Format ready\n";
    return kExitOk;
}

}  // namespace

int RunCommand(const std::vector<std::string>& words, OperatingSystem& os,
               TargetInspection& targets, Console& console) {
    const Session session{os, targets, console};
    Arguments arguments;
    if (const std::string error = ParseArguments(words, &arguments); !error.empty()) {
        console.err << "velkor-format-cli: " << error << "\n" << kUsage;
        return kExitUsage;
    }
    if (arguments.help) {
        console.out << kUsage;
        return kExitOk;
    }
    if (arguments.version) {
        console.out << "velkor-format-cli " VELKOR_VERSION "\n";
        return kExitOk;
    }
    if (arguments.list) {
        PrintDriveList(console.out, targets.DescribeRemovableDrives());
        return kExitOk;
    }

    const std::string enginePath = EnginePathFor(arguments.target);
    const TargetDescription target = targets.DescribeTarget(enginePath);
    if (!target.found) {
        if (enginePath != arguments.target) {
            return session.Complain(kExitFailed,
                                    arguments.target +
                                        " is not the letter of a removable drive (see --list)");
        }
        return session.Complain(kExitFailed, arguments.target +
                                                 " is not a block device, an image file or a "
                                                 "removable drive letter");
    }
    if (!target.systemUse.empty()) {
        return session.Complain(kExitFailed,
                                "refusing " + arguments.target + ": " + target.systemUse);
    }
    if (target.fixedDisk && !arguments.allowFixedDisk) {
        return session.Complain(kExitUsage, arguments.target +
                                                " is on a fixed disk, not a removable one; pass "
                                                "--allow-fixed-disk if you really mean it.");
    }
    if (target.wholeDisk && !target.partitionTable.empty() && !arguments.wholeDisk) {
        return session.Complain(kExitUsage,
                                arguments.target + " is a whole disk with a " +
                                    target.partitionTable +
                                    " partition table; formatting it erases the table. "
                                    "Format a partition, or pass --whole-disk.");
    }
    if (arguments.dryRun) return DryRun(session, enginePath);

    if (!arguments.yes) {
        if (!console.inIsTerminal) {
            return session.Complain(kExitUsage, "not erasing " + arguments.target +
                                                    " without confirmation: no terminal to ask "
                                                    "on, pass --yes");
        }
        if (!Confirm(console, arguments.target, target)) {
            console.out << "Format not done\n";
            return kExitFailed;
        }
    }
    return Format(session, arguments, enginePath);
}

}  // namespace velkor::cli
