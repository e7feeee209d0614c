// Stopping a render cleanly: the signals that would end the process are caught instead, and the
// waits that could last for ever (a FIFO's other end) watch for them.
#pragma once

#include <string>

namespace voktool {

/// While alive, every signal whose default action ends the process (SIGHUP, SIGINT, SIGQUIT,
/// SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, ...) only records that a stop was asked for,
/// and interrupts the system call under way instead of restarting it. Restores the earlier
/// actions when destroyed.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
};

/// The signal that asked to stop, or 0.
int stopSignal();

/// "interrupted by SIGINT (Interrupt)", for the signal stopSignal() gives.
std::string stopReason();

#ifndef _WIN32
/// Waits until `fd` is ready for `events` (POLLIN, POLLOUT), or a stop was asked for. Returns
/// false only for a stop; a descriptor in error counts as ready, for the next call to report.
bool awaitReady(int fd, short events);

/// Sleeps up to `milliseconds`; returns false when a stop was asked for.
bool sleepUnlessStopped(int milliseconds);
#endif

} // namespace voktool
