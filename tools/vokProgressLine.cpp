// The render progress line on a terminal.
#include "tools/vokProgressLine.h"

#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace voktool {

namespace {

constexpr std::chrono::seconds kQuietStart{1};
constexpr std::chrono::milliseconds kRedrawInterval{100};

} // namespace

std::string formatProgress(double rendered, double total, double wall) {
    // A total of zero counts as finished, which avoids dividing by it.
    const double percent = total > 0.0 ? 100.0 * rendered / total : 100.0;
    char text[128];
    // The speed is left out when no time has passed, as it divides by `wall`. 5 of 20 seconds made
    // in 2 seconds gives 25% and 2.5x.
    if (wall > 0.0) {
        std::snprintf(text, sizeof text, "%3.0f%%  %.2f s of %.2f s  %.1fx real time", percent,
                      rendered, total, rendered / wall);
    } else {
        std::snprintf(text, sizeof text, "%3.0f%%  %.2f s of %.2f s", percent, rendered, total);
    }
    return text;
}

// The initialisers rely on the members' declaration order: `clock_` must be set before `start_`
// calls it.
ProgressLine::ProgressLine(double totalSeconds, std::ostream* out, Clock clock)
    : total_(totalSeconds), out_(out),
      clock_(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now)), start_(clock_()),
      lastDrawn_(start_) {}

ProgressLine ProgressLine::forStandardError(double totalSeconds) {
    return ProgressLine(totalSeconds, isatty(STDERR_FILENO) ? &std::cerr : nullptr);
}

void ProgressLine::update(double renderedSeconds) {
    if (out_ == nullptr) {
        return;
    }
    const auto now = clock_();
    // If the first draw comes at 1.01 s, an update at 1.05 s is skipped and one at 1.11 s draws.
    if (now - start_ <= kQuietStart || (drawnOnce_ && now - lastDrawn_ < kRedrawInterval)) {
        return;
    }
    const double wall = std::chrono::duration<double>(now - start_).count();
    // \r returns to the line's start and ESC [K erases what a longer earlier line left.
    *out_ << '\r' << formatProgress(renderedSeconds, total_, wall) << "\x1b[K" << std::flush;
    lastDrawn_ = now;
    shown_ = true;
    drawnOnce_ = true;
}

void ProgressLine::clear() {
    // `shown_` is set only after drawing, so `out_` is not null here. `lastDrawn_` is left alone,
    // so a redraw still waits out the interval.
    if (shown_) {
        *out_ << "\r\x1b[K" << std::flush;
        shown_ = false;
    }
}

} // namespace voktool
