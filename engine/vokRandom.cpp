// The seed from the clock.
#include "engine/vokRandom.h"

#include <atomic>
#include <chrono>

// Hashes wall-clock nanoseconds with a scrambled call number, taken atomically so that concurrent
// callers never share one.
std::uint64_t vokClockBits() {
    static std::atomic<std::uint64_t> calls{0};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    // The + 1 keeps the first call's number from being 0, which vokMix64 maps to 0.
    return vokMix64(ns ^ vokMix64(calls.fetch_add(1) + 1));
}
