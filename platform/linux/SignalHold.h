// Holds the signals that end a process by default (interrupt, termination, hang-up, quit)
// while a volume is half-written; released, any that arrived are acted on then.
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
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&signals, signal);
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
