// Bit-for-bit comparisons of the engine's values and records, and tables over samples held in
// memory, for the tests of the engine, the voices and the plug-ins.
#pragma once

#include "engine/vokGranulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

/// The same bits, so that 0.0 and -0.0 differ and not-a-number equals itself.
inline bool sameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

inline bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](double x, double y) { return sameBits(x, y); });
}

/// Every field of two grain records, bit for bit. A field added to vokGrain stops this from
/// compiling until it is compared too.
inline ::testing::AssertionResult sameGrain(const vokGrain& a, const vokGrain& b) {
    const auto& [aPhase, aEnvPhase, aIncrement, aEnvIncrement, aAmplitude, aGainLeft, aGainRight,
                 aGlisson, aMorph, aAttack, aDecay, aSustain, aOffset] = a;
    const auto& [bPhase, bEnvPhase, bIncrement, bEnvIncrement, bAmplitude, bGainLeft, bGainRight,
                 bGlisson, bMorph, bAttack, bDecay, bSustain, bOffset] = b;
    const double as[] = {aPhase,     aEnvPhase, aIncrement, aEnvIncrement, aAmplitude, aGainLeft,
                         aGainRight, aGlisson,  aMorph,     aAttack,       aDecay,     aSustain};
    const double bs[] = {bPhase,     bEnvPhase, bIncrement, bEnvIncrement, bAmplitude, bGainLeft,
                         bGainRight, bGlisson,  bMorph,     bAttack,       bDecay,     bSustain};
    for (std::size_t f = 0; f < std::size(as); ++f) {
        if (!sameBits(as[f], bs[f])) {
            return ::testing::AssertionFailure()
                   << "field " << f << ": " << as[f] << " vs " << bs[f];
        }
    }
    if (aOffset != bOffset) {
        return ::testing::AssertionFailure() << "offset " << aOffset << " vs " << bOffset;
    }
    return ::testing::AssertionSuccess();
}

/// The same view: data pointer, frames, channels and rate.
inline bool sameTable(const vokTable& a, const vokTable& b) {
    return a.data == b.data && a.frames == b.frames && a.channels == b.channels &&
           sameBits(a.sampleRate, b.sampleRate);
}

/// A view of interleaved samples with `channels` channels, at the default rate.
inline vokTable tableOf(const std::vector<float>& samples, std::int64_t channels = 1) {
    vokTable t;
    t.data = samples.data();
    t.channels = channels;
    t.frames = static_cast<std::int64_t>(samples.size()) / channels;
    return t;
}
