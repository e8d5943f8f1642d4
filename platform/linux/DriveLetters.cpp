#include "platform/linux/DriveLetters.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <mutex>

#include "platform/linux/UdisksAccess.h"

namespace velkor::linux_platform {

namespace {

constexpr char kFirstLetter = 'D';
constexpr char kLastLetter = 'Z';

// What a letter stays bound to. A card put in after another was pulled out can take the old
// card's name and device number; only the disk sequence number tells them apart.
struct Medium {
    std::string name;
    dev_t device = 0;
    std::uint64_t diskseq = 0;
    bool operator==(const Medium&) const = default;
};

Medium MediumOf(const RemovableVolume& volume) {
    return {volume.name, volume.device, volume.diskseq};
}

using Bindings = std::map<char, Medium>;

// Keyed by the sysfs root, so that trees laid out by tests never see each other's letters.
struct BindingTable {
    std::mutex mutex;
    std::map<std::string, Bindings> bySysfsRoot;
};

BindingTable& Table() {
    static BindingTable table;
    return table;
}

std::optional<char> BoundLetterOf(const Bindings& bindings, const Medium& medium) {
    for (const auto& [letter, bound] : bindings) {
        if (bound == medium) return letter;
    }
    return std::nullopt;
}

std::optional<char> NextUnboundLetter(const Bindings& bindings, char& next) {
    while (next <= kLastLetter && bindings.count(next) != 0) ++next;
    if (next > kLastLetter) return std::nullopt;
    return next++;
}

std::vector<LetteredVolume> LetterVolumes(const Bindings& bindings,
                                          std::vector<RemovableVolume> volumes) {
    std::vector<LetteredVolume> lettered;
    char next = kFirstLetter;
    for (RemovableVolume& volume : volumes) {
        std::optional<char> letter = BoundLetterOf(bindings, MediumOf(volume));
        if (!letter) letter = NextUnboundLetter(bindings, next);
        if (letter) lettered.push_back({*letter, std::move(volume)});
    }
    std::sort(lettered.begin(), lettered.end(),
              [](const LetteredVolume& a, const LetteredVolume& b) { return a.letter < b.letter; });
    return lettered;
}

void Bind(Bindings& bindings, const LetteredVolume& entry) {
    bindings.emplace(entry.letter, MediumOf(entry.volume));
}

// The removable volumes less those udisks2 asks not to show (its HintIgnore, which udev rules
// set for a recovery partition and the like). Only the running system has a udisks2 to ask.
std::vector<RemovableVolume> ShownVolumes(const SystemRoots& roots) {
    std::vector<RemovableVolume> volumes = ListRemovableVolumes(roots);
    if (volumes.empty() || roots.sysfs != SystemRoots{}.sysfs) return volumes;
    std::vector<dev_t> devices;
    for (const RemovableVolume& volume : volumes) devices.push_back(volume.device);
    const std::set<dev_t> hidden = DevicesUdisksHides(devices);
    std::erase_if(volumes, [&hidden](const RemovableVolume& volume) {
        return hidden.count(volume.device) != 0;
    });
    return volumes;
}

char UpperCase(char letter) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
}

}  // namespace

std::vector<LetteredVolume> AssignDriveLetters(const SystemRoots& roots) {
    return LetterVolumes({}, ShownVolumes(roots));
}

std::vector<LetteredVolume> BindDriveLetters(const SystemRoots& roots) {
    BindingTable& table = Table();
    const std::lock_guard lock(table.mutex);
    Bindings& bindings = table.bySysfsRoot[roots.sysfs];
    std::vector<LetteredVolume> lettered = LetterVolumes(bindings, ShownVolumes(roots));
    for (const LetteredVolume& entry : lettered) Bind(bindings, entry);
    return lettered;
}

std::optional<RemovableVolume> VolumeForLetter(const SystemRoots& roots, char letter) {
    const char wanted = UpperCase(letter);
    BindingTable& table = Table();
    const std::lock_guard lock(table.mutex);
    Bindings& bindings = table.bySysfsRoot[roots.sysfs];
    for (LetteredVolume& entry : LetterVolumes(bindings, ShownVolumes(roots))) {
        if (entry.letter != wanted) continue;
        Bind(bindings, entry);
        return std::move(entry.volume);
    }
    return std::nullopt;
}

std::optional<char> DriveLetterOfPath(const std::string& path) {
    if (path.size() == 6 && path.compare(0, 4, "\\\\.\\") == 0 && path[5] == ':' &&
        std::isalpha(static_cast<unsigned char>(path[4]))) {
        return UpperCase(path[4]);
    }
    return std::nullopt;
}

DWORD LinuxDriveEnumeration::GetLogicalDriveStringsW(DWORD bufferLength, WCHAR* buffer) {
    std::u16string roots;
    for (const LetteredVolume& entry : BindDriveLetters(roots_)) {
        roots += static_cast<char16_t>(entry.letter);
        roots += u":\\";
        roots += u'\0';
    }
    const auto length = static_cast<DWORD>(roots.size());
    if (buffer == nullptr || bufferLength < length + 1) return length + 1;
    roots.copy(buffer, roots.size());
    buffer[length] = u'\0';
    return length;
}

unsigned LinuxDriveEnumeration::GetDriveTypeW(const WCHAR* rootPathName) {
    if (rootPathName == nullptr || rootPathName[0] == 0 || rootPathName[0] > 0x7F ||
        rootPathName[1] != u':') {
        return DRIVE_NO_ROOT_DIR;
    }
    const auto letter = static_cast<char>(rootPathName[0]);
    return VolumeForLetter(roots_, letter) ? DRIVE_REMOVABLE : DRIVE_NO_ROOT_DIR;
}

}  // namespace velkor::linux_platform
