#include "platform/linux/DriveLetters.h"

#include <cctype>

namespace velkor::linux_platform {

std::vector<LetteredVolume> AssignDriveLetters(const SystemRoots& roots) {
    std::vector<LetteredVolume> lettered;
    char letter = 'D';
    for (RemovableVolume& volume : ListRemovableVolumes(roots)) {
        if (letter > 'Z') break;
        lettered.push_back({letter++, std::move(volume)});
    }
    return lettered;
}

std::optional<char> DriveLetterOfPath(const std::string& path) {
    if (path.size() == 6 && path.compare(0, 4, "\\\\.\\") == 0 && path[5] == ':' &&
        std::isalpha(static_cast<unsigned char>(path[4]))) {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(path[4])));
    }
    return std::nullopt;
}

std::optional<std::string> DevicePathForLetter(const SystemRoots& roots, char letter) {
    const char wanted = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const LetteredVolume& entry : AssignDriveLetters(roots)) {
        if (entry.letter == wanted) return entry.volume.devicePath;
    }
    return std::nullopt;
}

DWORD LinuxDriveEnumeration::GetLogicalDriveStringsW(DWORD bufferLength, WCHAR* buffer) {
    std::u16string roots;
    for (const LetteredVolume& entry : AssignDriveLetters(roots_)) {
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
    const char letter = static_cast<char>(std::toupper(static_cast<int>(rootPathName[0])));
    for (const LetteredVolume& entry : AssignDriveLetters(roots_)) {
        if (entry.letter == letter) return DRIVE_REMOVABLE;
    }
    return DRIVE_NO_ROOT_DIR;
}

}  // namespace velkor::linux_platform
