// The engine's pan: equal-power gains of a point between two neighbouring channels of N, on a
// line (the ends are the first and last channel) or a circle (the last leans towards the first).
#pragma once

#include "engine/vokNonblocking.h"
#include "engine/vokNumeric.h"

#include <algorithm>
#include <cmath>
#include <numbers>

/// Channel a with gain ga, its neighbour b with gain gb.
struct vokPanPoint {
    int a;
    int b;
    double ga;
    double gb;
};

/// The gains of a point x in channel units: [0, chans − 1] on a line, where x is clamped
/// (non-finite gives 0), or [0, chans) on a circle, where it wraps. One channel takes it all.
inline vokPanPoint vokPanAt(double x, int chans, bool circle) noexcept VOK_NONBLOCKING {
    if (chans <= 1) {
        return {0, 0, 1.0, 0.0};
    }
    const double top = circle ? static_cast<double>(chans) : static_cast<double>(chans - 1);
    x = circle ? vokWrap(x, top) : std::clamp(std::isfinite(x) ? x : 0.0, 0.0, top);
    const int a = std::clamp(static_cast<int>(vokTruncate(x)), 0, chans - 1);
    const double t = x - static_cast<double>(a);
    // The last channel of a line has no neighbour: a point at the end stays on it.
    const int b = a + 1 < chans ? a + 1 : (circle ? 0 : a);
    const double lean = t * (0.5 * std::numbers::pi);
    return {a, b, std::cos(lean), std::sin(lean)};
}

/// The gains of a pan in [0, 1] across all the channels.
inline vokPanPoint vokPanUnit(double pan, int chans, bool circle) noexcept VOK_NONBLOCKING {
    return vokPanAt(pan * static_cast<double>(circle ? chans : chans - 1), chans, circle);
}
