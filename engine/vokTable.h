// The table view of one locked host buffer and the two reads of its first channel: the lower
// neighbouring frame and two-point linear interpolation, both as a loop.
#pragma once

#include "engine/vokNonblocking.h"
#include "engine/vokNumeric.h"

#include <cstdint>

/// A read-only view of one locked host buffer, valid for one audio block.
struct vokTable {
    const float* data = nullptr; ///< samples, interleaved by frame
    std::int64_t frames = 0;     ///< number of frames
    std::int64_t channels = 1;   ///< number of channels, the stride between frames
    double sampleRate = 44100.0; ///< the buffer's own rate in Hz, passed on unvalidated

    /// Data present, at least one frame and one channel.
    bool usable() const noexcept { return data != nullptr && frames > 0 && channels > 0; }
};

/// Where a read at a position falls in a usable table: the scaled position, its base frame and,
/// for interpolation, the neighbour frame (the first after the last). Depends only on the
/// table's frame count, so tables of one length share it.
struct vokTableSpot {
    double x;       ///< position × frames
    std::int64_t i; ///< base frame, clamped into [0, frames − 1]
    std::int64_t j; ///< neighbour frame of i, as a loop
};

/// InUnit: the caller knows the position lies in [0, 1], so x is finite and below 2^63 and the
/// truncation needs no range test.
template <bool InUnit = false>
inline vokTableSpot vokLocate(std::int64_t frames, double position) noexcept VOK_NONBLOCKING {
    const double x = position * static_cast<double>(frames);
    std::int64_t i = InUnit ? static_cast<std::int64_t>(x) : vokTruncate(x);
    if (i >= frames - 1) {
        i = frames - 1;
    }
    if (i <= 0) {
        i = 0;
    }
    return {x, i, i + 1 < frames ? i + 1 : 0};
}

/// The first channel of a table at a located spot: the base frame, or with Interp the two-point
/// linear interpolation towards the neighbour.
template <bool Interp>
inline double vokReadAt(const vokTable& table, const vokTableSpot& spot) noexcept VOK_NONBLOCKING {
    const double a = table.data[spot.i * table.channels];
    if constexpr (!Interp) {
        return a;
    } else {
        const double b = table.data[spot.j * table.channels];
        return ((spot.x - static_cast<double>(spot.i)) * (b - a)) + a;
    }
}

/// Reads the first channel of a usable table at a position given as a fraction of its length,
/// as a loop: the lower neighbouring frame, or with Interp two-point linear interpolation in
/// which the last frame leans towards the first. InUnit as for vokLocate.
template <bool Interp, bool InUnit = false>
inline double vokReadTable(const vokTable& table, double position) noexcept VOK_NONBLOCKING {
    return vokReadAt<Interp>(table, vokLocate<InUnit>(table.frames, position));
}
