// Waiting on the host's audio thread from a test.
#pragma once

#include "host/include/vokhost.h"

#include <chrono>
#include <cstdint>
#include <thread>

/// Waits until the live chain has run `count` blocks after `from`: false when the chain stops
/// first, or when ten seconds pass (a stalled audio thread fails the test instead of hanging it).
inline bool waitForBlocks(std::uint64_t from, std::uint64_t count) {
    for (int i = 0; i < 20000 && vokhost::isLive(); ++i) {
        if (vokhost::blockCount() >= from + count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return vokhost::blockCount() >= from + count;
}
