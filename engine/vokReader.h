// The engine's table reader: one channel of frames read at a position counted in frames,
// linearly or by cubic Hermite (Catmull-Rom) through the four frames around it, with the frames
// beyond the table's ends looped, held, or guarded by the caller.
#pragma once

#include "engine/vokNonblocking.h"
#include "engine/vokNumeric.h"

#include <cstdint>

/// What a read takes for the frames beyond a table's ends.
enum class vokEdge {
    loop,   ///< the table repeats: frame −1 is its last, frame `frames` its first
    hold,   ///< neighbours beyond an end read the end; the base frame stops one before the last,
            ///< so that a position past the end extends the last two frames' line
    guarded ///< the caller keeps every frame read inside the data (guard points, or a position
            ///< away from the ends)
};

/// Frame k of a table of `frames` at an edge; a loop takes k from −frames on.
template <vokEdge Edge>
inline std::int64_t vokEdgeFrame(std::int64_t k, std::int64_t frames) noexcept VOK_NONBLOCKING {
    if constexpr (Edge == vokEdge::loop) {
        if (k < 0) {
            k = k + frames;
        }
        while (k >= frames) {
            k = k - frames;
        }
    } else if constexpr (Edge == vokEdge::hold) {
        k = k < 0 ? 0 : (k >= frames ? frames - 1 : k);
    }
    return k;
}

/// Frames of a table `stride` values apart, from `data`, read at `position` in frames: linear,
/// or with Cubic the Hermite curve through frames i − 1 … i + 2 of the base frame i. A loop
/// takes a position in [0, frames); a guarded read, one whose frames lie in the data, uses no
/// frame count.
template <bool Cubic, vokEdge Edge, class T>
inline double vokInterpolate(const T* data, std::int64_t frames, std::int64_t stride,
                             double position) noexcept VOK_NONBLOCKING {
    std::int64_t i =
        Edge == vokEdge::guarded ? static_cast<std::int64_t>(position) : vokTruncate(position);
    if constexpr (Edge == vokEdge::hold) {
        if (i > frames - 2) {
            i = frames - 2;
        }
        if (i < 0) {
            i = 0;
        }
    }
    const auto at = [data, frames, stride](std::int64_t k) noexcept VOK_NONBLOCKING {
        return static_cast<double>(data[vokEdgeFrame<Edge>(k, frames) * stride]);
    };
    const double f = position - static_cast<double>(i);
    const double x0 = at(i);
    const double x1 = at(i + 1);
    if constexpr (!Cubic) {
        return (f * (x1 - x0)) + x0;
    } else {
        const double xm = at(i - 1);
        const double x2 = at(i + 2);
        const double c1 = 0.5 * (x1 - xm);
        const double c2 = ((xm - 2.5 * x0) + 2.0 * x1) - 0.5 * x2;
        const double c3 = 0.5 * (x2 - xm) + 1.5 * (x0 - x1);
        return ((c3 * f + c2) * f + c1) * f + x0;
    }
}
