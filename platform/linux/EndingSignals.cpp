// One watcher thread receives every ending signal, since every other thread holds them from
// start-up on. A thread the toolkit or the bus starts later inherits the hold, so a signal can
// never land in a thread that does not know that a volume is half-written.
#include "platform/linux/EndingSignals.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/Platform.h"

namespace velkor {
namespace linux_platform {

namespace {

struct Watch {
    std::mutex mutex;
    bool started = false;
    int holds = 0;
    int arrived = 0;      // the first ending signal that arrived while held, not yet acted on
    bool ending = false;  // a signal was taken: the program is ending by it, later ones wait
};

Watch& TheWatch() {
    static Watch watch;
    return watch;
}

// A plain thread: it takes no object, so nothing is built for it that could fail.
void* WatchForever(void*) {
    const sigset_t signals = EndingSignalSet();
    for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0) continue;
        // A blocked signal is queued even where it is ignored (nohup, a shell's background
        // job); ignored it stays.
        struct sigaction action {};
        if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
        Watch& watch = TheWatch();
        std::unique_lock lock(watch.mutex);
        if (watch.ending) continue;
        if (watch.holds == 0) ActOnEndingSignal(signal);
        if (watch.arrived == 0) watch.arrived = signal;
    }
}

}  // namespace

sigset_t EndingSignalSet() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                             SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT}) {
        sigaddset(&signals, signal);
    }
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&signals, signal);
    return signals;
}

void TakeProcessHold() {
    Watch& watch = TheWatch();
    std::lock_guard lock(watch.mutex);
    ++watch.holds;
}

void ReleaseProcessHold() {
    Watch& watch = TheWatch();
    std::lock_guard lock(watch.mutex);
    if (watch.holds > 0) --watch.holds;
    if (watch.holds == 0 && watch.arrived != 0 && !watch.ending) ActOnEndingSignal(watch.arrived);
}

bool EndingSignalsWatched() {
    Watch& watch = TheWatch();
    std::lock_guard lock(watch.mutex);
    return watch.started;
}

}  // namespace linux_platform

void WatchEndingSignals() {
    using namespace linux_platform;
    Watch& watch = TheWatch();
    std::lock_guard lock(watch.mutex);
    if (watch.started) return;
    const sigset_t signals = EndingSignalSet();
    // Held before the watcher exists, so that it, and every thread after it, inherits the hold.
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
    pthread_t watcher{};
    if (pthread_create(&watcher, nullptr, &WatchForever, nullptr) != 0) {
        // No watcher: the signals act on this thread when it lets them go again, as before.
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        return;
    }
    pthread_detach(watcher);
    watch.started = true;
}

EndingSignalHold::EndingSignalHold() { linux_platform::TakeProcessHold(); }
EndingSignalHold::~EndingSignalHold() { linux_platform::ReleaseProcessHold(); }

int ArrivedEndingSignal() {
    linux_platform::Watch& watch = linux_platform::TheWatch();
    std::lock_guard lock(watch.mutex);
    return watch.arrived;
}

int TakeArrivedEndingSignal() {
    linux_platform::Watch& watch = linux_platform::TheWatch();
    std::lock_guard lock(watch.mutex);
    const int signal = watch.arrived;
    watch.arrived = 0;
    if (signal != 0) watch.ending = true;
    return signal;
}

void ActOnEndingSignal(int signal) {
    // The default action, in this thread alone: every other thread still holds the signal.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_kill(pthread_self(), signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    // A signal whose default is to be ignored (none of ours) or stopped lands here.
    _exit(128 + signal);
}

}  // namespace velkor
