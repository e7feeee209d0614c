// The built-in window tables of the cloud voice.
#include "cloud/vokCloudWindows.h"

#include <cmath>

namespace {

// Fills the five tables that all built-in shapes share: builtin() runs this once and keeps the
// result, and table() then hands out pointers into it. A table has kSegments + 1 = 2049 values, so
// index n is the exact end of the grain's life and a reader interpolating in the last segment
// still has a right neighbour.
vokCloudWindows makeWindows() {
    vokCloudWindows w;
    constexpr double kPi = 3.14159265358979323846;
    constexpr int n = vokCloudWindows::kSegments;
    // The gaussian and the decays are lowered by their end value so that they reach 0.
    const double gaussEnd = std::exp(-0.5 * 9.0);
    const double decayEnd = 0.001;
    // ln(1000), about 6.908, so the exponential has fallen to exactly decayEnd at x = 1 and
    // subtracting decayEnd brings it to 0.
    const double decayRate = std::log(1.0 / decayEnd);
    for (int i = 0; i <= n; ++i) {
        const double x = static_cast<double>(i) / n;
        const auto k = static_cast<std::size_t>(i);
        w.hann[k] = 0.5 - 0.5 * std::cos(2.0 * kPi * x);
        w.triangle[k] = 1.0 - std::fabs(2.0 * x - 1.0);
        const double z = (x - 0.5) * 6.0;
        w.gauss[k] = (std::exp(-0.5 * z * z) - gaussEnd) / (1.0 - gaussEnd);
        w.expodec[k] = (std::exp(-decayRate * x) - decayEnd) / (1.0 - decayEnd);
        w.rexpodec[static_cast<std::size_t>(n - i)] = w.expodec[k];
    }
    // The ends are exact, whatever the library's rounding.
    w.hann[0] = w.hann[n] = 0.0;
    w.gauss[0] = w.gauss[n] = 0.0;
    w.expodec[n] = w.rexpodec[0] = 0.0;
    return w;
}

} // namespace

const vokCloudWindows& vokCloudWindows::builtin() {
    // The language makes this initialisation thread-safe; the first caller pays for it.
    static const vokCloudWindows windows = makeWindows();
    return windows;
}

const double* vokCloudWindows::table(vokCloudShape shape) const noexcept {
    switch (shape) {
    case vokCloudShape::hann:
    case vokCloudShape::tukey:
        return hann.data();
    case vokCloudShape::gauss:
        return gauss.data();
    case vokCloudShape::trapezoid:
        return triangle.data();
    case vokCloudShape::expodec:
        return expodec.data();
    case vokCloudShape::rexpodec:
        return rexpodec.data();
    case vokCloudShape::buffer:
        break;
    }
    return nullptr;
}
