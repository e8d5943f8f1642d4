// Ctrl+C and Ctrl+Break, the console's ending signals: one handler for the program's life,
// which lets them end it at once unless a hold is taken, and keeps them for later while one is.
#include <windows.h>

#include <csignal>
#include <mutex>

#include "platform/Platform.h"

namespace velkor {

namespace {

struct Watch {
    std::mutex mutex;
    bool installed = false;
    int holds = 0;
    int arrived = 0;
    bool ending = false;  // a signal was taken: the program is ending by it, later ones wait
};

Watch& TheWatch() {
    static Watch watch;
    return watch;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    Watch& watch = TheWatch();
    std::lock_guard lock(watch.mutex);
    if (watch.ending) return TRUE;
    if (watch.holds == 0) return FALSE;  // the system's own handler ends the program
    if (watch.arrived == 0) watch.arrived = SIGINT;
    return TRUE;
}

void InstallLocked(Watch& watch) {
    if (!watch.installed) watch.installed = SetConsoleCtrlHandler(&OnConsoleEvent, TRUE) != FALSE;
}

}  // namespace

void WatchEndingSignals() {
    Watch& watch = TheWatch();
    std::lock_guard lock(watch.mutex);
    InstallLocked(watch);
}

EndingSignalHold::EndingSignalHold() {
    Watch& watch = TheWatch();
    std::lock_guard lock(watch.mutex);
    InstallLocked(watch);
    ++watch.holds;
}

EndingSignalHold::~EndingSignalHold() {
    Watch& watch = TheWatch();
    std::lock_guard lock(watch.mutex);
    if (watch.holds > 0) --watch.holds;
    if (watch.holds == 0 && watch.arrived != 0 && !watch.ending) ActOnEndingSignal(watch.arrived);
}

int ArrivedEndingSignal() {
    Watch& watch = TheWatch();
    std::lock_guard lock(watch.mutex);
    return watch.arrived;
}

int TakeArrivedEndingSignal() {
    Watch& watch = TheWatch();
    std::lock_guard lock(watch.mutex);
    const int signal = watch.arrived;
    watch.arrived = 0;
    if (signal != 0) watch.ending = true;
    return signal;
}

void ActOnEndingSignal(int) { ExitProcess(STATUS_CONTROL_C_EXIT); }

}  // namespace velkor
