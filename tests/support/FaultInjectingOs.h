// Wraps another operating system and makes the N-th positioning, transfer or flush fail: refused,
// short (fewer bytes stored, success answered) or torn (some bytes stored, failure answered); a
// flush is refused in every mode.
// Everything else passes through, so the wrapped volume keeps its record of calls.
#pragma once

#include "engine/OperatingSystemWrapper.h"

namespace velkor::testing {

class FaultInjectingOs : public OperatingSystemWrapper {
public:
    enum class Mode { Refused, Short, Torn };

    // n counts positionings, transfers and flushes together, from 1.
    FaultInjectingOs(OperatingSystem& inner, int n, Mode mode)
        : OperatingSystemWrapper(inner), n_(n), mode_(mode) {}

    bool faulted() const { return faulted_; }
    bool faultedOnPositioning() const { return faultedOnSeek_; }
    bool anythingAfterFault() const { return afterFault_; }
    int operationCount() const { return count_; }

    BOOL DeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                         LPDWORD returned, void* overlapped) override {
        if (faulted_) afterFault_ = true;
        return inner().DeviceIoControl(h, code, in, inSize, out, outSize, returned, overlapped);
    }
    BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, LARGE_INTEGER* newPointer,
                          DWORD method) override {
        if (Hit()) {
            faulted_ = true;
            faultedOnSeek_ = true;
            return FALSE;
        }
        return inner().SetFilePointerEx(h, distance, newPointer, method);
    }
    BOOL WriteFile(HANDLE h, const void* buffer, DWORD bytes, LPDWORD written,
                   void* overlapped) override {
        if (!Hit()) return inner().WriteFile(h, buffer, bytes, written, overlapped);
        faulted_ = true;
        if (written != nullptr) *written = 0;
        if (mode_ == Mode::Refused) return FALSE;
        // Store the first half only: at least one sector less than asked.
        DWORD stored = 0;
        const DWORD part = bytes / 2 - (bytes / 2) % 512;
        if (part > 0) inner().WriteFile(h, buffer, part, &stored, overlapped);
        if (mode_ == Mode::Short) {
            if (written != nullptr) *written = stored;
            return TRUE;
        }
        return FALSE;
    }
    BOOL FlushFileBuffers(HANDLE h) override {
        if (!Hit()) return inner().FlushFileBuffers(h);
        faulted_ = true;
        return FALSE;
    }

private:
    bool Hit() {
        if (faulted_) afterFault_ = true;
        return ++count_ == n_;
    }

    int n_;
    Mode mode_;
    int count_ = 0;
    bool faulted_ = false;
    bool faultedOnSeek_ = false;
    bool afterFault_ = false;
};

}  // namespace velkor::testing
