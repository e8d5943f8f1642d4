// Wraps another operating system and makes the N-th positioning or transfer fail: refused,
// short (fewer bytes stored, success answered) or torn (some bytes stored, failure answered).
// Everything else passes through, so the wrapped volume keeps its record of calls.
#pragma once

#include "engine/OperatingSystem.h"

namespace velkor::testing {

class FaultInjectingOs : public OperatingSystem {
public:
    enum class Mode { Refused, Short, Torn };

    // n counts positionings and transfers together, from 1.
    FaultInjectingOs(OperatingSystem& inner, int n, Mode mode) : inner_(inner), n_(n), mode_(mode) {}

    bool faulted() const { return faulted_; }
    bool faultedOnPositioning() const { return faultedOnSeek_; }
    bool anythingAfterFault() const { return afterFault_; }
    int operationCount() const { return count_; }

    HANDLE CreateFileA(LPCSTR a, DWORD b, DWORD c, void* d, DWORD e, DWORD f, HANDLE g) override {
        return inner_.CreateFileA(a, b, c, d, e, f, g);
    }
    BOOL DeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                         LPDWORD returned, void* overlapped) override {
        if (faulted_) afterFault_ = true;
        return inner_.DeviceIoControl(h, code, in, inSize, out, outSize, returned, overlapped);
    }
    BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, LARGE_INTEGER* newPointer,
                          DWORD method) override {
        if (Hit()) {
            faulted_ = true;
            faultedOnSeek_ = true;
            return FALSE;
        }
        return inner_.SetFilePointerEx(h, distance, newPointer, method);
    }
    BOOL WriteFile(HANDLE h, const void* buffer, DWORD bytes, LPDWORD written,
                   void* overlapped) override {
        if (!Hit()) return inner_.WriteFile(h, buffer, bytes, written, overlapped);
        faulted_ = true;
        if (written != nullptr) *written = 0;
        if (mode_ == Mode::Refused) return FALSE;
        // Store the first half only: at least one sector less than asked.
        DWORD stored = 0;
        const DWORD part = bytes / 2 - (bytes / 2) % 512;
        if (part > 0) inner_.WriteFile(h, buffer, part, &stored, overlapped);
        if (mode_ == Mode::Short) {
            if (written != nullptr) *written = stored;
            return TRUE;
        }
        return FALSE;
    }
    BOOL CloseHandle(HANDLE h) override { return inner_.CloseHandle(h); }
    LPVOID VirtualAlloc(LPVOID a, SIZE_T s, DWORD t, DWORD p) override {
        return inner_.VirtualAlloc(a, s, t, p);
    }
    BOOL VirtualFree(LPVOID a, SIZE_T s, DWORD t) override { return inner_.VirtualFree(a, s, t); }
    BOOL QueryPerformanceFrequency(LARGE_INTEGER* f) override {
        return inner_.QueryPerformanceFrequency(f);
    }
    BOOL QueryPerformanceCounter(LARGE_INTEGER* c) override {
        return inner_.QueryPerformanceCounter(c);
    }
    ULONGLONG VerSetConditionMask(ULONGLONG m, DWORD t, BYTE c) override {
        return inner_.VerSetConditionMask(m, t, c);
    }
    BOOL VerifyVersionInfoW(OSVERSIONINFOEXW* i, DWORD t, DWORDLONG m) override {
        return inner_.VerifyVersionInfoW(i, t, m);
    }
    void GetLocalTime(SYSTEMTIME* t) override { inner_.GetLocalTime(t); }

private:
    bool Hit() {
        if (faulted_) afterFault_ = true;
        return ++count_ == n_;
    }

    OperatingSystem& inner_;
    int n_;
    Mode mode_;
    int count_ = 0;
    bool faulted_ = false;
    bool faultedOnSeek_ = false;
    bool afterFault_ = false;
};

}  // namespace velkor::testing
