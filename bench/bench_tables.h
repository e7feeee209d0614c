// Tables and steady grain streams shared by the benchmarks.
#pragma once

#include "engine/vokGranulator.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace vokbench {

/// Output rate of every benchmark, Hz.
inline constexpr double kSampleRate = 48000.0;
/// Host block length of the steady-state benchmarks, samples.
inline constexpr std::int64_t kBlock = 64;
/// Grain length of the steady streams, samples: a density of N × kSampleRate / kGrainSamples
/// grains per second keeps N grains sounding.
inline constexpr double kGrainSamples = 6144.0;
/// kGrainSamples in the milliseconds the setters and messages take.
inline constexpr double kGrainMilliseconds = kGrainSamples / kSampleRate * 1000.0;
/// Table length that fits in the first-level cache, frames.
inline constexpr std::int64_t kSmallTable = 2048;
/// Table length far beyond the last-level cache (64 MiB of floats), frames.
inline constexpr std::int64_t kLargeTable = std::int64_t{1} << 24;

/// Grains per second that keep `sounding` grains of kGrainSamples alive: the onset interval is
/// a whole number of samples for every power of two up to 1024.
inline double steadyDensity(int sounding) {
    return kSampleRate * sounding / kGrainSamples;
}

/// One period of a sine.
inline std::vector<float> sineTable(std::int64_t frames) {
    std::vector<float> t(static_cast<std::size_t>(frames));
    for (std::size_t i = 0; i < t.size(); ++i) {
        t[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * static_cast<double>(i) /
                                           static_cast<double>(frames)));
    }
    return t;
}

/// One period of a sawtooth, from -1 up to 1.
inline std::vector<float> sawTable(std::int64_t frames) {
    std::vector<float> t(static_cast<std::size_t>(frames));
    for (std::size_t i = 0; i < t.size(); ++i) {
        t[i] = static_cast<float>(2.0 * static_cast<double>(i) / static_cast<double>(frames) - 1.0);
    }
    return t;
}

/// A Hann window.
inline std::vector<float> hannTable(std::int64_t frames) {
    std::vector<float> t(static_cast<std::size_t>(frames));
    for (std::size_t i = 0; i < t.size(); ++i) {
        t[i] = static_cast<float>(0.5 -
                                  0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                 static_cast<double>(frames)));
    }
    return t;
}

/// Seeded white noise in [-1, 1), a stand-in for a recorded sound.
inline std::vector<float> noiseTable(std::int64_t frames) {
    std::vector<float> t(static_cast<std::size_t>(frames));
    std::uint32_t state = 1;
    for (float& v : t) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<double>(state) / 2147483648.0 - 1.0);
    }
    return t;
}

/// A one-channel view of samples at rate `sampleRate`.
inline vokTable view(const std::vector<float>& samples, double sampleRate = kSampleRate) {
    vokTable t;
    t.data = samples.data();
    t.frames = static_cast<std::int64_t>(samples.size());
    t.channels = 1;
    t.sampleRate = sampleRate;
    return t;
}

} // namespace vokbench
