// A counterfeit card in memory: the volume behind it claims its whole length, but only the first
// realBytes exist, and past them it wraps, drops writes (reading back zeros or 0xFF) or fails
// reads, as such cards do. Transfers go sector by sector, so a block that straddles the real
// end is split where the card would split it.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/OperatingSystemWrapper.h"

namespace velkor::testing {

enum class Counterfeit { Wraps, DropsToZeros, DropsToOnes, FailsReads };

class CounterfeitCard : public OperatingSystemWrapper {
public:
    CounterfeitCard(OperatingSystem& inner, std::uint64_t realBytes, Counterfeit kind,
                    std::uint32_t bytesPerSector = 512)
        : OperatingSystemWrapper(inner), real_(realBytes), kind_(kind), sector_(bytesPerSector) {}

    BOOL SetFilePointerEx(HANDLE, LARGE_INTEGER distance, LARGE_INTEGER* newPointer,
                          DWORD method) override {
        if (method != FILE_BEGIN || distance.QuadPart < 0) return FALSE;
        position_ = static_cast<std::uint64_t>(distance.QuadPart);
        if (newPointer != nullptr) *newPointer = distance;
        return TRUE;
    }
    BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytes, LPDWORD written,
                   void* overlapped) override {
        const auto* data = static_cast<const std::uint8_t*>(buffer);
        return EachSector(bytes, written, [&](std::uint64_t at, DWORD done) {
            if (at >= real_ && kind_ != Counterfeit::Wraps) return true;  // acknowledged, lost
            DWORD one = 0;
            return Seek(file, at % real_) &&
                   OperatingSystemWrapper::WriteFile(file, data + done, sector_, &one, overlapped);
        });
    }
    BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD read,
                  void* overlapped) override {
        auto* data = static_cast<std::uint8_t*>(buffer);
        return EachSector(bytes, read, [&](std::uint64_t at, DWORD done) {
            if (at >= real_ && kind_ == Counterfeit::FailsReads) return false;
            if (at >= real_ && kind_ != Counterfeit::Wraps) {
                std::memset(data + done, kind_ == Counterfeit::DropsToOnes ? 0xFF : 0x00, sector_);
                return true;
            }
            DWORD one = 0;
            return Seek(file, at % real_) &&
                   OperatingSystemWrapper::ReadFile(file, data + done, sector_, &one, overlapped);
        });
    }

private:
    // One transfer as the card makes it: sector by sector, each where the card puts it.
    template <typename EachOne>
    BOOL EachSector(DWORD bytes, LPDWORD moved, EachOne each) {
        if (moved != nullptr) *moved = 0;
        for (DWORD done = 0; done < bytes; done += sector_) {
            if (!each(position_ + done, done)) return FALSE;
        }
        position_ += bytes;
        if (moved != nullptr) *moved = bytes;
        return TRUE;
    }
    bool Seek(HANDLE file, std::uint64_t at) {
        LARGE_INTEGER distance{};
        distance.QuadPart = static_cast<LONGLONG>(at);
        return OperatingSystemWrapper::SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) != FALSE;
    }

    std::uint64_t real_;
    Counterfeit kind_;
    std::uint32_t sector_;
    std::uint64_t position_ = 0;
};

}  // namespace velkor::testing
