// One stream of random numbers of the cloud voice: a splitmix64 sequence, seedable, one per
// randomised quantity so that each quantity's draws are independent of the others' settings.
#pragma once

#include "engine/vokGranulator.h"

#include <cstdint>

/// A 64-bit random stream; `unit` gives a double in [0, 1).
struct vokCloudStream {
    std::uint64_t state = 0; ///< the sequence's counter

    /// Starts the stream of quantity `index` for a seed: distinct seeds and indices give
    /// unrelated sequences.
    void reseed(std::uint64_t seed, int index) noexcept VOK_NONBLOCKING {
        state = mix(seed * 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(index) + 1u);
    }

    /// The next 64 random bits.
    std::uint64_t next() noexcept VOK_NONBLOCKING {
        state += 0x9E3779B97F4A7C15ull;
        return mix(state);
    }

    /// A double in [0, 1) from the next draw's top 53 bits.
    double unit() noexcept VOK_NONBLOCKING {
        return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0);
    }

    /// A double in [−0.5, 0.5): the centred offset that a full-width range scales.
    double centred() noexcept VOK_NONBLOCKING { return unit() - 0.5; }

    static std::uint64_t mix(std::uint64_t z) noexcept VOK_NONBLOCKING {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};
