// The message-box flags and answers under their Windows names. On Windows they are winuser.h's
// own macros, and MessageBox is a macro there too: every file of the windowing layer includes
// <windows.h> through this header first, so each name means the same thing in all of them.
#pragma once

#ifdef _WIN32
#include "engine/WinApi.h"
#else
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
#endif
