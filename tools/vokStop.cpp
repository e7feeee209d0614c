// Stop signals: a flag set by the handler, read by the render between blocks and by every wait.
#include "tools/vokStop.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <poll.h>

namespace voktool {

namespace {

// The signals whose default action ends the process, with their names; SIGKILL cannot be
// caught, and the faults (SIGSEGV, SIGBUS, ...) are not asked for.
struct NamedSignal {
    int number;
    const char* name;
};
constexpr NamedSignal kStopSignals[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"}, {SIGTERM, "SIGTERM"},
    {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},     {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"},
    {SIGXCPU, "SIGXCPU"}, {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGXFSZ, "SIGXFSZ"}};

volatile std::sig_atomic_t stopped = 0;

struct sigaction previousActions[std::size(kStopSignals)];

extern "C" void onStop(int signal) {
    stopped = signal;
}

// How long a wait sleeps between looks at the flag: a signal that arrives just before a wait
// begins is seen within this time.
constexpr int kLookMilliseconds = 50;

} // namespace

StopSignals::StopSignals() {
    stopped = 0;
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking call returns EINTR, and its caller looks at the flag.
    action.sa_flags = 0;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
        sigaction(kStopSignals[i].number, &action, &previousActions[i]);
    }
}

StopSignals::~StopSignals() {
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
        sigaction(kStopSignals[i].number, &previousActions[i], nullptr);
    }
}

int stopSignal() {
    return stopped;
}

std::string stopReason() {
    const int signal = stopped;
    std::string name = "signal " + std::to_string(signal);
    for (const NamedSignal& s : kStopSignals) {
        if (s.number == signal) {
            name = s.name;
        }
    }
    return "interrupted by " + name + " (" + strsignal(signal) + ")";
}

bool awaitReady(int fd, short events) {
    for (;;) {
        if (stopped != 0) {
            return false;
        }
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, kLookMilliseconds);
        if (n > 0 || (n < 0 && errno != EINTR)) {
            return stopped == 0;
        }
    }
}

bool sleepUnlessStopped(int milliseconds) {
    for (int left = milliseconds; left > 0 && stopped == 0; left -= kLookMilliseconds) {
        ::poll(nullptr, 0, left < kLookMilliseconds ? left : kLookMilliseconds);
    }
    return stopped == 0;
}

} // namespace voktool
