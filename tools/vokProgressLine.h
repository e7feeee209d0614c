// The progress line a render draws on a terminal: percentage, seconds rendered, speed.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

namespace voktool {

/// "PP%  S.SS s of T.TT s  X.Xx real time", for `rendered` of `total` seconds of sound made in
/// `wall` seconds.
std::string formatProgress(double rendered, double total, double wall);

/// Redraws one line in place once the render has run for more than a second, at most ten
/// times a second. Draws nothing without a stream (standard error is not a terminal).
class ProgressLine {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    /// `out` is null when nothing is to be drawn; `clock` is steady_clock::now by default.
    ProgressLine(double totalSeconds, std::ostream* out, Clock clock = {});

    /// A line for standard error when it is a terminal, none otherwise.
    static ProgressLine forStandardError(double totalSeconds);

    /// Notes that `renderedSeconds` of sound are done, redrawing when it is time.
    void update(double renderedSeconds);

    /// Erases the line, if one is shown, so that other output can be printed; the next update
    /// draws it again.
    void clear();

private:
    double total_;
    std::ostream* out_;
    Clock clock_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDrawn_;
    bool shown_ = false;
    bool drawnOnce_ = false;
};

} // namespace voktool
