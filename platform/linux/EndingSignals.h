// The process-wide side of holding the signals that end a process: a count of holds, and the
// watcher that WatchEndingSignals starts. SignalHold (per thread) takes a hold here too.
#pragma once

#include <signal.h>

namespace velkor::linux_platform {

// The signals sent from outside to end a process (interrupt, termination, hang-up, quit, the
// user signals, timers, power, real-time). Not SIGPIPE or SIGXFSZ: those come to the thread
// whose write caused them, and SignalHold holds them in that thread.
sigset_t EndingSignalSet();

// A hold of the whole process: while any is taken, an ending signal waits instead of ending it.
// Releasing the last one acts on a signal that arrived and that nobody took.
void TakeProcessHold();
void ReleaseProcessHold();

// Whether WatchEndingSignals runs in this process: only then are arrivals recorded here, and
// otherwise a thread's own mask decides, as it always did.
bool EndingSignalsWatched();

}  // namespace velkor::linux_platform
