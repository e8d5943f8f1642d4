// Holds every signal that ends a process by default and can be held (interrupt, termination,
// hang-up, quit, the user signals, timers, limits, a broken pipe) while a volume is half-written;
// released, any that arrived are acted on then. A write past the file-size limit then fails
// instead of ending the process, which is why images are checked against that limit first.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace velkor::linux_platform {

class SignalHold {
public:
    SignalHold() = default;
    ~SignalHold() { Release(); }
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;

    void Hold() {
        if (held_) return;
        sigset_t signals;
        sigemptyset(&signals);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                 SIGVTALRM, SIGPROF, SIGXFSZ, SIGXCPU, SIGPIPE, SIGIO, SIGPWR,
                                 SIGSTKFLT}) {
            sigaddset(&signals, signal);
        }
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&signals, signal);
        held_ = pthread_sigmask(SIG_BLOCK, &signals, &before_) == 0;
    }
    void Release() {
        if (!held_) return;
        held_ = false;
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }

private:
    bool held_ = false;
    sigset_t before_{};
};

}  // namespace velkor::linux_platform
