// When a script's messages and buffer changes are delivered: before the block that holds
// their time, as Max delivers scheduler events between audio blocks.
#pragma once

#include "tools/vokScript.h"

#include <cstdint>
#include <vector>

namespace voktool {

/// One message or buffer change to deliver before a block.
struct Delivery {
    double time = 0.0;                       ///< seconds, as the script gives it
    int line = 0;                            ///< the statement's line
    const BufferStatement* buffer = nullptr; ///< a buffer change; null for a message
    std::string target;                      ///< object id of a message
    std::string selector;                    ///< message name
    std::vector<Atom> arguments;             ///< message arguments
};

/// The deliveries of a script, block by block.
class Schedule {
public:
    /// `script` must outlive the schedule. Nothing at or after `totalFrames` is delivered.
    Schedule(const Script& script, int sampleRate, int vectorSize, std::int64_t totalFrames);

    /// The frame a time falls on; decimal times meant to land on a frame do.
    std::int64_t frameOf(double seconds) const;

    /// The deliveries before block `block` (frames block × vectorSize onwards), in time order and,
    /// at equal times, in file order. A ramp sends its start value before the block holding its
    /// start time, its value at each later block's start, and its end value before the block
    /// holding its end time.
    std::vector<Delivery> block(std::int64_t block) const;

private:
    std::int64_t blockOf(double seconds) const { return frameOf(seconds) / vectorSize_; }
    bool inRender(double seconds) const { return frameOf(seconds) < totalFrames_; }

    struct Point {
        std::int64_t block;
        std::size_t order; // place among the points, which settles the order of a ramp's ends
        Delivery delivery;
    };

    int sampleRate_;
    int vectorSize_;
    std::int64_t totalFrames_;
    std::vector<Point> points_; // at messages, buffer changes and ramp ends, by block
    const std::vector<RampStatement>& ramps_;
};

} // namespace voktool
