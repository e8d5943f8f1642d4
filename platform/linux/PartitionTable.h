// Partition tables and file systems, read with libblkid and changed with libfdisk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velkor::linux_platform {

enum class TableStyle { None, Mbr, Gpt, Other };

// The partition table at the start of a disk or image ("dos", "gpt", ...), read-only.
TableStyle PartitionTableOf(const std::string& diskPath);

// The file system type on a volume ("vfat", "ext4"), or empty.
std::string FileSystemTypeOf(const std::string& volumePath);

// Sets the type byte of MBR entry partitionNumber (1-based, as the kernel numbers it) on the
// disk, after checking that the entry starts at expectedStart512 (512-byte units). Never asks
// the kernel to re-read the table.
bool SetMbrPartitionType(const std::string& diskPath, int partitionNumber,
                         std::uint64_t expectedStart512, std::uint8_t type);

}  // namespace velkor::linux_platform
