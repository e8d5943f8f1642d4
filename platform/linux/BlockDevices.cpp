#include "platform/linux/BlockDevices.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>

namespace velkor::linux_platform {

namespace fs = std::filesystem;

std::string ReadSysfsLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\n')) line.pop_back();
    return line;
}

namespace {

std::uint64_t ReadNumber(const fs::path& path) {
    const std::string text = ReadSysfsLine(path.string());
    try {
        return text.empty() ? 0 : std::stoull(text);
    } catch (const std::exception&) {
        return 0;
    }
}

bool NeverListed(const std::string& name) {
    static const std::regex kExcluded(
        R"(^(loop|ram|zram|dm-|md|sr|nbd|fd).*|^mmcblk[0-9]+(boot[0-9]+|rpmb)$)");
    return std::regex_match(name, kExcluded);
}

bool IsRemovableDisk(const fs::path& disk, const std::string& name) {
    if (ReadSysfsLine((disk / "removable").string()) == "1") return true;
    // SD cards in an MMC reader say so through their card type, not the removable flag.
    return name.rfind("mmcblk", 0) == 0 && ReadSysfsLine((disk / "device" / "type").string()) == "SD";
}

std::string ModelOf(const fs::path& disk) {
    std::string model = ReadSysfsLine((disk / "device" / "model").string());
    if (model.empty()) model = ReadSysfsLine((disk / "device" / "name").string());
    return model;
}

// Natural order of device names, so that sdb2 comes before sdb10.
bool NameLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) &&
            std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
            const unsigned long long na = std::stoull(a.substr(i, ie - i));
            const unsigned long long nb = std::stoull(b.substr(j, je - j));
            if (na != nb) return na < nb;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

std::vector<std::string> SortedEntries(const fs::path& dir, bool partitionsOnly) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        if (partitionsOnly && !fs::exists(entry.path() / "partition")) continue;
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end(), NameLess);
    return names;
}

}  // namespace

std::optional<BlockDeviceFacts> FactsForDevice(const SystemRoots& roots, dev_t device) {
    const fs::path link = fs::path(roots.sysfs) / "dev" / "block" /
                          (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
    std::error_code error;
    const fs::path dir = fs::canonical(link, error);
    if (error) return std::nullopt;

    BlockDeviceFacts facts;
    facts.name = dir.filename().string();
    facts.size512 = ReadNumber(dir / "size");
    facts.isPartition = fs::exists(dir / "partition");
    if (facts.isPartition) {
        facts.partitionNumber = static_cast<int>(ReadNumber(dir / "partition"));
        facts.start512 = ReadNumber(dir / "start");
        facts.diskName = dir.parent_path().filename().string();
    } else {
        facts.diskName = facts.name;
    }
    return facts;
}

std::vector<RemovableVolume> ListRemovableVolumes(const SystemRoots& roots) {
    std::vector<RemovableVolume> volumes;
    const fs::path block = fs::path(roots.sysfs) / "block";
    for (const std::string& diskName : SortedEntries(block, false)) {
        const fs::path disk = block / diskName;
        if (NeverListed(diskName) || !IsRemovableDisk(disk, diskName)) continue;
        if (ReadNumber(disk / "size") == 0) continue;  // a reader without a card
        const std::string model = ModelOf(disk);
        const std::vector<std::string> partitions = SortedEntries(disk, true);
        const auto add = [&](const std::string& name, const fs::path& dir) {
            volumes.push_back({name, diskName, (fs::path(roots.dev) / name).string(),
                               ReadNumber(dir / "size") * 512, model});
        };
        if (partitions.empty()) {
            add(diskName, disk);
        } else {
            for (const std::string& partition : partitions) add(partition, disk / partition);
        }
    }
    return volumes;
}

}  // namespace velkor::linux_platform
