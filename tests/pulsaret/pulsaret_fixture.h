// Tables held in memory and grain comparisons for the pulsaret voice's tests.
#pragma once

#include "pulsaret/vokPulsaret.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

/// A view of interleaved samples with `channels` channels.
inline vokTable tableOf(const std::vector<float>& samples, std::int64_t channels = 1) {
    vokTable t;
    t.data = samples.data();
    t.channels = channels;
    t.frames = static_cast<std::int64_t>(samples.size()) / channels;
    return t;
}

/// The same bits, so that 0.0 and -0.0 differ and not-a-number equals itself.
inline bool sameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

inline bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!sameBits(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

/// Every field of two grain records, bit for bit.
inline ::testing::AssertionResult sameGrain(const vokGrain& a, const vokGrain& b) {
    const double vokGrain::*fields[] = {
        &vokGrain::phase,     &vokGrain::envPhase, &vokGrain::increment, &vokGrain::envIncrement,
        &vokGrain::amplitude, &vokGrain::gainLeft, &vokGrain::gainRight, &vokGrain::glisson,
        &vokGrain::morph,     &vokGrain::attack,   &vokGrain::decay,     &vokGrain::sustain};
    for (std::size_t f = 0; f < std::size(fields); ++f) {
        if (!sameBits(a.*fields[f], b.*fields[f])) {
            return ::testing::AssertionFailure()
                   << "field " << f << ": " << a.*fields[f] << " vs " << b.*fields[f];
        }
    }
    if (a.offset != b.offset) {
        return ::testing::AssertionFailure() << "offset " << a.offset << " vs " << b.offset;
    }
    return ::testing::AssertionSuccess();
}
