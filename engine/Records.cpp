#include "engine/Records.h"

#include <cstring>

#include "engine/ByteOrder.h"
#include "engine/Layout.h"

namespace velkor {

namespace {
void StoreText(std::uint8_t* at, const char* text, std::size_t width) {
    std::memset(at, ' ', width);
    std::memcpy(at, text, std::strlen(text));
}
}  // namespace

void FillBootSector(std::uint8_t* s, const BootSectorInputs& in) {
    using namespace boot;
    s[BS_jmpBoot + 0] = 0xEB;
    s[BS_jmpBoot + 1] = 0x58;
    s[BS_jmpBoot + 2] = 0x90;
    StoreText(s + BS_OEMName, "MSWIN4.1", 8);
    st_16(s + BPB_BytsPerSec, static_cast<std::uint16_t>(in.bytesPerSector));
    s[BPB_SecPerClus] = in.sectorsPerCluster;
    st_16(s + BPB_RsvdSecCnt, kReservedSectors);
    s[BPB_NumFATs] = kNumberOfFats;
    st_16(s + BPB_RootEntCnt, 0);
    st_16(s + BPB_TotSec16, 0);
    s[BPB_Media] = 0xF8;
    st_16(s + BPB_FATSz16, 0);
    st_16(s + BPB_SecPerTrk, static_cast<std::uint16_t>(in.sectorsPerTrack));
    st_16(s + BPB_NumHeads, static_cast<std::uint16_t>(in.tracksPerCylinder));
    st_32(s + BPB_HiddSec, in.hiddenSectors);
    st_32(s + BPB_TotSec32, in.totalSectors);

    st_32(s + BPB_FATSz32, ComputeFatSize(ld_32(s + BPB_TotSec32), ld_16(s + BPB_RsvdSecCnt),
                                          s[BPB_SecPerClus], s[BPB_NumFATs], in.bytesPerSector));

    st_16(s + BPB_ExtFlags, 0);
    st_16(s + BPB_FSVer, 0);
    st_32(s + BPB_RootClus, 2);
    st_16(s + BPB_FSInfo, 1);
    st_16(s + BPB_BkBootSec, 6);
    s[BS_DrvNum] = 0x80;
    s[BS_Reserved1] = 0;
    s[BS_BootSig] = 0x29;
    st_32(s + BS_VolID, in.volumeSerial);
    if (in.volumeLabel != nullptr) {
        std::memcpy(s + BS_VolLab, in.volumeLabel, 11);
    } else {
        StoreText(s + BS_VolLab, "NO NAME", 11);
    }
    StoreText(s + BS_FilSysType, "FAT32", 8);
    s[Signature] = 0x55;
    s[Signature + 1] = 0xAA;
    if (in.bytesPerSector > 512) {
        // Larger sectors carry the signature again in their own last two bytes.
        s[in.bytesPerSector - 2] = 0x55;
        s[in.bytesPerSector - 1] = 0xAA;
    }
}

void FillFsInfoSector(std::uint8_t* s) {
    using namespace fsinfo;
    st_32(s + FSI_LeadSig, 0x41615252);
    st_32(s + FSI_StrucSig, 0x61417272);
    st_32(s + FSI_TrailSig, 0xAA550000);
}

void CompleteFsInfoSector(std::uint8_t* s, std::uint32_t clusterCount) {
    // Every cluster is free but the root directory's; the next free one follows it.
    st_32(s + fsinfo::FSI_Free_Count, clusterCount - 1);
    st_32(s + fsinfo::FSI_Nxt_Free, 3);
}

void FillFatHead(std::uint8_t* s) {
    st_32(s + 0, 0x0FFFFFF8);
    st_32(s + 4, 0x0FFFFFFF);
    st_32(s + 8, 0x0FFFFFFF);
}

void FillVolumeLabelSector(std::uint8_t* s, const std::uint8_t* label, const SYSTEMTIME& moment) {
    using namespace dirent;
    std::memcpy(s + DIR_Name, label, 11);
    s[DIR_Attr] = ATTR_VOLUME_ID;
    // FAT's dates run from 1980 to 2107; a clock outside them (a board without a battery says
    // 1970) gives the nearest end.
    unsigned year = moment.wYear, month = moment.wMonth, day = moment.wDay;
    unsigned hour = moment.wHour, minute = moment.wMinute, second = moment.wSecond;
    if (year < 1980) {
        year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    } else if (year > 2107) {
        year = 2107, month = 12, day = 31, hour = 23, minute = 59, second = 59;
    }
    st_16(s + DIR_WrtTime, static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2));
    st_16(s + DIR_WrtDate, static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day));
}

std::uint32_t MakeVolumeSerial(const SYSTEMTIME& t) {
    const auto sum16 = [](unsigned a, unsigned b) {
        return static_cast<std::uint16_t>(static_cast<std::uint16_t>(a) +
                                          static_cast<std::uint16_t>(b));
    };
    const std::uint16_t low =
        sum16(static_cast<std::uint16_t>(t.wMonth * 256u + t.wDay),
              static_cast<std::uint16_t>(t.wSecond * 256u + t.wMilliseconds / 10u));
    const std::uint16_t high =
        sum16(static_cast<std::uint16_t>(t.wHour * 256u + t.wMinute), t.wYear);
    return (std::uint32_t{high} << 16) | low;
}

}  // namespace velkor
