// Stop signals on Windows, whose C run-time knows SIGINT (Ctrl-C), SIGBREAK (Ctrl-Break) and
// SIGTERM: a flag set by the handler, read by the render between blocks. No render there waits
// on a descriptor (it writes regular files only).
#include "tools/vokStop.h"

#include <csignal>
#include <iterator>

namespace voktool {

namespace {

struct NamedSignal {
    int number;
    const char* name;
};
constexpr NamedSignal kStopSignals[] = {
    {SIGINT, "SIGINT"}, {SIGBREAK, "SIGBREAK"}, {SIGTERM, "SIGTERM"}};

volatile std::sig_atomic_t stopped = 0;

void (*previousHandlers[std::size(kStopSignals)])(int);

extern "C" void onStop(int signal) {
    stopped = signal;
    // The run-time resets a handler to the default before calling it.
    std::signal(signal, onStop);
}

} // namespace

StopSignals::StopSignals() {
    stopped = 0;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
        previousHandlers[i] = std::signal(kStopSignals[i].number, onStop);
    }
}

StopSignals::~StopSignals() {
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
        std::signal(kStopSignals[i].number, previousHandlers[i]);
    }
}

int stopSignal() {
    return stopped;
}

std::string stopReason() {
    const int signal = stopped;
    for (const NamedSignal& s : kStopSignals) {
        if (s.number == signal) {
            return std::string("interrupted by ") + s.name;
        }
    }
    return "interrupted by signal " + std::to_string(signal);
}

} // namespace voktool
