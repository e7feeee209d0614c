// The engine's random numbers: the 16807 draw of the grain voices, the splitmix64 finaliser
// and stream of the cloud, and the one seed taken from the clock.
#pragma once

#include "engine/vokNonblocking.h"

#include <cstdint>

/// The splitmix64 increment, the golden ratio's 64-bit fraction.
inline constexpr std::uint64_t kVokGolden = 0x9E3779B97F4A7C15ull;

/// The splitmix64 finaliser: nearby inputs give unrelated outputs.
constexpr std::uint64_t vokMix64(std::uint64_t z) noexcept {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

/// One draw of the 16807 source: the state times 16807 modulo 2^32, read back as two's
/// complement, gives u = state × 4.6566129e-10 + 1, about 0 to 2.
inline double vokDraw16807(std::int32_t& state) noexcept VOK_NONBLOCKING {
    state = static_cast<std::int32_t>(static_cast<std::uint32_t>(state) * 16807u);
    return static_cast<double>(state) * 4.6566129e-10 + 1.0;
}

/// A state of the 16807 source from 64 bits: their low half made odd, since 0 is a fixed point
/// of the generator and trailing zero bits shorten its period.
constexpr std::int32_t vokDrawState(std::uint64_t bits) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits) | 1u);
}

/// 64 bits from the clock mixed with a count of the calls in this process, so that seeds taken
/// within one clock tick differ. Not for the audio path.
std::uint64_t vokClockBits();

/// A state of the 16807 source from the clock (vokClockBits). Not for the audio path.
inline std::int32_t vokClockSeed() {
    return vokDrawState(vokClockBits());
}

/// A splitmix64 stream; `unit` gives a double in [0, 1).
struct vokStream {
    std::uint64_t state = 0; ///< the sequence's counter

    /// Starts stream `index` for a seed: distinct seeds and indices give unrelated sequences.
    void reseed(std::uint64_t seed, int index) noexcept VOK_NONBLOCKING {
        state = vokMix64(seed * kVokGolden + static_cast<std::uint64_t>(index) + 1u);
    }

    /// The next 64 random bits.
    std::uint64_t next() noexcept VOK_NONBLOCKING {
        state += kVokGolden;
        return vokMix64(state);
    }

    /// A double in [0, 1) from the next draw's top 53 bits.
    double unit() noexcept VOK_NONBLOCKING {
        return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0);
    }

    /// A double in [−0.5, 0.5): the centred offset that a full-width range scales.
    double centred() noexcept VOK_NONBLOCKING { return unit() - 0.5; }
};
