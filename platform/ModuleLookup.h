// Finding a function of an already loaded system library at run time, under the Windows
// names. Where the library or the function does not exist the answer is null.
#pragma once

#include "engine/WinApi.h"

namespace velkor {

class ModuleLookup {
public:
    virtual ~ModuleLookup() = default;
    virtual HMODULE GetModuleHandleW(LPCWSTR moduleName) = 0;
    virtual FARPROC GetProcAddress(HMODULE module, LPCSTR procName) = 0;
};

ModuleLookup& DefaultModuleLookup();

}  // namespace velkor
