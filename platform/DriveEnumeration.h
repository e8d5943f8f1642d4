// The drive enumeration the Format window calls, under its Windows names.
#pragma once

#include "engine/WinApi.h"

namespace velkor {

class DriveEnumeration {
public:
    virtual ~DriveEnumeration() = default;

    // Writes the drive roots ("E:\"), each NUL-terminated, then one more NUL. Returns the
    // characters written without the final NUL, or the size needed when the buffer is too small.
    virtual DWORD GetLogicalDriveStringsW(DWORD bufferLength, WCHAR* buffer) = 0;
    virtual unsigned GetDriveTypeW(const WCHAR* rootPathName) = 0;
};

// The drives of the platform this program was built for.
DriveEnumeration& DefaultDriveEnumeration();

}  // namespace velkor
