// A fake sysfs tree with one SD card in an MMC reader whose device node is an image file, so
// that drive letters and the real Linux layer can be used without a card.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/SystemRoots.h"
#include "tests/support/TempDir.h"

namespace velkor::testing {

struct FakeSdCard {
    linux_platform::SystemRoots roots;
    std::string node;  // the image file standing in for /dev/mmcblk0
};

inline FakeSdCard MakeFakeSdCard(const TempDir& dir, std::uint64_t bytes) {
    dir.Write("sys/block/mmcblk0/removable", "0");
    dir.Write("sys/block/mmcblk0/size", std::to_string(bytes / 512));
    dir.Write("sys/block/mmcblk0/device/type", "SD");
    dir.MakeDir("dev");
    FakeSdCard card{{(dir.path() / "sys").string(), (dir.path() / "dev").string(),
                     "/proc/self/mountinfo"},
                    (dir.path() / "dev" / "mmcblk0").string()};
    std::ofstream(card.node).close();
    std::filesystem::resize_file(card.node, bytes);
    return card;
}

}  // namespace velkor::testing
