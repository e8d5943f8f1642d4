// The three records a format writes: boot sector, FSInfo sector and FAT head. Each is filled
// field by field at its offset into a sector buffer that starts out all zero; every byte not
// named here stays zero.
#pragma once

#include <cstdint>

#include "engine/WinApi.h"

namespace velkor {

// Boot sector field offsets, with the FAT specification's names.
namespace boot {
inline constexpr unsigned BS_jmpBoot = 0;
inline constexpr unsigned BS_OEMName = 3;
inline constexpr unsigned BPB_BytsPerSec = 11;
inline constexpr unsigned BPB_SecPerClus = 13;
inline constexpr unsigned BPB_RsvdSecCnt = 14;
inline constexpr unsigned BPB_NumFATs = 16;
inline constexpr unsigned BPB_RootEntCnt = 17;
inline constexpr unsigned BPB_TotSec16 = 19;
inline constexpr unsigned BPB_Media = 21;
inline constexpr unsigned BPB_FATSz16 = 22;
inline constexpr unsigned BPB_SecPerTrk = 24;
inline constexpr unsigned BPB_NumHeads = 26;
inline constexpr unsigned BPB_HiddSec = 28;
inline constexpr unsigned BPB_TotSec32 = 32;
inline constexpr unsigned BPB_FATSz32 = 36;
inline constexpr unsigned BPB_ExtFlags = 40;
inline constexpr unsigned BPB_FSVer = 42;
inline constexpr unsigned BPB_RootClus = 44;
inline constexpr unsigned BPB_FSInfo = 48;
inline constexpr unsigned BPB_BkBootSec = 50;
inline constexpr unsigned BS_DrvNum = 64;
inline constexpr unsigned BS_Reserved1 = 65;
inline constexpr unsigned BS_BootSig = 66;
inline constexpr unsigned BS_VolID = 67;
inline constexpr unsigned BS_VolLab = 71;
inline constexpr unsigned BS_FilSysType = 82;
inline constexpr unsigned Signature = 510;
}  // namespace boot

namespace fsinfo {
inline constexpr unsigned FSI_LeadSig = 0;
inline constexpr unsigned FSI_StrucSig = 484;
inline constexpr unsigned FSI_Free_Count = 488;
inline constexpr unsigned FSI_Nxt_Free = 492;
inline constexpr unsigned FSI_TrailSig = 508;
}  // namespace fsinfo

// Fields of a 32-byte directory entry.
namespace dirent {
inline constexpr unsigned DIR_Name = 0;       // 11 bytes
inline constexpr unsigned DIR_Attr = 11;      // 1
inline constexpr unsigned DIR_WrtTime = 22;   // 2
inline constexpr unsigned DIR_WrtDate = 24;   // 2
inline constexpr std::uint8_t ATTR_VOLUME_ID = 0x08;
}  // namespace dirent

// What the boot sector takes from the device and the clock. Sectors per cluster and the FAT
// size are derived inside, from the length and from the fields as they stand.
struct BootSectorInputs {
    std::uint32_t bytesPerSector;
    std::uint8_t sectorsPerCluster;
    std::uint32_t sectorsPerTrack;
    std::uint32_t tracksPerCylinder;
    std::uint32_t hiddenSectors;
    std::uint32_t totalSectors;
    std::uint32_t volumeSerial;
    // BS_VolLab's 11 bytes; null for "NO NAME".
    const std::uint8_t* volumeLabel = nullptr;
};

// Fills a zeroed boot sector of inputs.bytesPerSector bytes; BPB_FATSz32 comes from
// ComputeFatSize over the fields already stored.
void FillBootSector(std::uint8_t* sector, const BootSectorInputs& inputs);

// Signatures only; the counts wait until the cluster checks have passed.
void FillFsInfoSector(std::uint8_t* sector);
void CompleteFsInfoSector(std::uint8_t* sector, std::uint32_t clusterCount);

// FAT[0] media, FAT[1] end of chain, FAT[2] end of the one-cluster root directory.
void FillFatHead(std::uint8_t* sector);

// The first sector of the root directory holding one entry: the volume label (11 bytes),
// written at moment. Only the name, the attribute and the write time mean anything in it.
void FillVolumeLabelSector(std::uint8_t* sector, const std::uint8_t* label,
                           const SYSTEMTIME& moment);

// The serial from a local time: (month.day + second.hundredths) high-to-low in the low half,
// (hour.minute + year) in the high half, each sum cut to 16 bits.
std::uint32_t MakeVolumeSerial(const SYSTEMTIME& localTime);

}  // namespace velkor
