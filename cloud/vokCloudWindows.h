// The cloud voice's built-in grain windows: tables over the grain's life, made once per process
// off the audio thread, and their reading with a taper that turns hann into tukey and a
// triangle into a trapezoid.
#pragma once

#include "engine/vokGranulator.h"
#include "engine/vokReader.h"

#include <array>
#include <cstdint>

/// Window shapes; `buffer` reads a window from a buffer.
enum class vokCloudShape : int { hann, tukey, gauss, trapezoid, expodec, rexpodec, buffer };

/// Built-in window tables, each kSegments + 1 values from the grain's start to its end.
struct vokCloudWindows {
    static constexpr int kSegments = 2048;
    using Table = std::array<double, kSegments + 1>;
    Table hann{};     ///< 0.5 − 0.5 cos(2πx)
    Table triangle{}; ///< 1 − |2x − 1|
    Table gauss{};    ///< a gaussian bell, σ = 1/6 of the life, lowered and scaled to reach 0
    Table expodec{};  ///< exponential decay from 1 to 0 (60 dB), instant attack
    Table rexpodec{}; ///< expodec reversed: exponential rise, instant release

    /// The tables, made on first use (call it from a constructor, not the audio thread).
    static const vokCloudWindows& builtin();

    /// The table a built-in shape reads (tukey reads hann, trapezoid the triangle), or null for
    /// `buffer`.
    const double* table(vokCloudShape shape) const noexcept VOK_NONBLOCKING;
};

/// Reads a window table at y in [0, 1], linearly interpolated.
inline double vokCloudReadWindow(const double* table, double y) noexcept VOK_NONBLOCKING {
    return vokInterpolate<false, vokEdge::hold>(
        table, vokCloudWindows::kSegments + 1, 1,
        y * static_cast<double>(vokCloudWindows::kSegments));
}

/// Where in a shape's table a point of the grain's life x reads, for a taper of `edge` (half the
/// tapered share) at each end: the rising half of the table over [0, edge), its middle in
/// between, the falling half over (1 − edge, 1]. An edge of 0.5 reads the table as it is; 0 holds
/// the middle (a rectangle).
inline double vokCloudTaper(double x, double edge, double scale) noexcept VOK_NONBLOCKING {
    if (x < edge) {
        return x * scale;
    }
    if (x > 1.0 - edge) {
        return 1.0 - (1.0 - x) * scale;
    }
    return 0.5;
}
