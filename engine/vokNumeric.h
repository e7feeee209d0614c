// Numeric helpers of the engine, the voices and the message conversions: the one conversion of
// a double to an integer, clamps, the position wrap and silence.
#pragma once

#include "engine/vokNonblocking.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

/// Truncates toward zero. NaN, infinities and magnitudes of 2^63 or more have no 64-bit form
/// and give the most negative 64-bit integer, which every table clamp turns into frame 0.
inline std::int64_t vokTruncate(double x) noexcept VOK_NONBLOCKING {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (x > -kTwoTo63 && x < kTwoTo63) {
        return static_cast<std::int64_t>(x);
    }
    return std::numeric_limits<std::int64_t>::min();
}

/// min(|x|, 1); NaN gives 0: the depths, shares and widths the setters take.
inline double vokUnitMagnitude(double x) noexcept {
    return std::isnan(x) ? 0.0 : std::fmin(std::fabs(x), 1.0);
}

/// x, not NaN, limited to 0 … 1.
inline double vokClampUnit(double x) noexcept {
    return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
}

/// Whether a table position lies in [0, 1), where the renderers read without repair.
inline bool vokInUnit(double position) noexcept VOK_NONBLOCKING {
    return position >= 0.0 && position < 1.0;
}

/// Writes silence into the first n samples of both outputs (nothing for n ≤ 0).
inline void vokSilence(double* left, double* right, std::int64_t n) noexcept VOK_NONBLOCKING {
    if (n > 0) {
        std::fill_n(left, n, 0.0);
        std::fill_n(right, n, 0.0);
    }
}

/// The largest whole number not above x, inline: clang turns std::floor into a library call.
/// Every double of magnitude 2^52 or more is already whole; NaN and infinities pass unchanged.
inline double vokFloor(double x) noexcept VOK_NONBLOCKING {
    constexpr double kTwoTo52 = 4503599627370496.0;
    if (!(x > -kTwoTo52 && x < kTwoTo52)) {
        return x;
    }
    const double whole = static_cast<double>(static_cast<std::int64_t>(x));
    return whole > x ? whole - 1.0 : whole;
}

/// x brought into [0, span) for a span above 0: one period either way, else the remainder,
/// else 0 (NaN, infinities).
inline double vokWrap(double x, double span) noexcept VOK_NONBLOCKING {
    if (x >= span) {
        x = x - span;
    } else if (x < 0.0) {
        x = x + span;
    }
    if (!(x >= 0.0 && x < span)) {
        x = x - vokFloor(x / span) * span;
        if (!(x >= 0.0 && x < span)) {
            x = 0.0;
        }
    }
    return x;
}

/// Brings an advanced table position back into [0, 1) (vokWrap over one).
inline double vokWrapPosition(double position) noexcept VOK_NONBLOCKING {
    return vokWrap(position, 1.0);
}
