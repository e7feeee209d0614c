// Block-by-block delivery of a script's timed statements.
#include "tools/vokSchedule.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <tuple>

namespace voktool {

namespace {

// Times are written in decimals, which binary doubles hold only nearly: 0.7 s at 44100 Hz is
// 30869.999999999996 frames. This much is taken as the frame the writer meant.
constexpr double kFrameTolerance = 1e-7;

Delivery rampDelivery(const RampStatement& r, double time, double value) {
    Delivery d{time, r.line, nullptr, r.target, r.selector, {}};
    // Always a float, however the ends are written: a message that takes an integer gets it
    // converted by the host, as Max converts a float sent to an int method.
    d.arguments.emplace_back(std::in_place_type<double>, value);
    return d;
}

bool earlier(const Delivery& a, const Delivery& b) {
    return a.time < b.time || (a.time == b.time && a.line < b.line);
}

} // namespace

Schedule::Schedule(const Script& script, int sampleRate, int vectorSize, std::int64_t totalFrames)
    : sampleRate_(sampleRate), vectorSize_(vectorSize), totalFrames_(totalFrames),
      ramps_(script.ramps) {
    const auto add = [&](Delivery d) {
        if (inRender(d.time)) {
            points_.push_back({blockOf(d.time), points_.size(), std::move(d)});
        }
    };
    for (const MessageStatement& m : script.messages) {
        add({m.time, m.line, nullptr, m.target, m.selector, m.arguments});
    }
    for (const BufferStatement& b : script.bufferChanges) {
        add({b.time, b.line, &b, {}, {}, {}});
    }
    for (const RampStatement& r : script.ramps) {
        add(rampDelivery(r, r.startTime, r.from));
        add(rampDelivery(r, r.endTime, r.to));
    }
    std::sort(points_.begin(), points_.end(), [](const Point& a, const Point& b) {
        return std::tie(a.block, a.delivery.time, a.delivery.line, a.order) <
               std::tie(b.block, b.delivery.time, b.delivery.line, b.order);
    });
}

std::int64_t Schedule::frameOf(double seconds) const {
    // Held at 2^62 frames, far beyond the longest render: a later time would not convert.
    constexpr double kFar = 4611686018427387904.0;
    return static_cast<std::int64_t>(
        std::min(std::floor(seconds * sampleRate_ + kFrameTolerance), kFar));
}

std::vector<Delivery> Schedule::block(std::int64_t block) const {
    if (block * vectorSize_ >= totalFrames_) {
        return {};
    }
    std::vector<Delivery> points;
    const auto first = std::lower_bound(points_.begin(), points_.end(), block,
                                        [](const Point& p, std::int64_t b) { return p.block < b; });
    for (auto it = first; it != points_.end() && it->block == block; ++it) {
        points.push_back(it->delivery);
    }
    // Every step is at the block's start, in file order: already in order among themselves.
    std::vector<Delivery> steps;
    const double blockStart =
        static_cast<double>(block * vectorSize_) / static_cast<double>(sampleRate_);
    for (const RampStatement& r : ramps_) {
        if (block > blockOf(r.startTime) && block < blockOf(r.endTime)) {
            const double share = (blockStart - r.startTime) / (r.endTime - r.startTime);
            steps.push_back(rampDelivery(r, blockStart, r.from + (r.to - r.from) * share));
        }
    }
    std::vector<Delivery> out;
    out.reserve(points.size() + steps.size());
    std::merge(points.begin(), points.end(), steps.begin(), steps.end(), std::back_inserter(out),
               earlier);
    return out;
}

} // namespace voktool
