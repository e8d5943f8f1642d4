// velkor-format.exe: the windowed program's entry point on Windows.
#include "ui/vcl/WinUserNames.h"

#include "ui/VelkorFormat.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return velkor::ui::RunProgram(); }
