// The grain events of the cloud voice and the lock-free queue that carries them from the audio
// thread to the thread that sends them on: one writer, one reader, fixed capacity.
#pragma once

#include "engine/vokGranulator.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

/// What a started grain reports.
struct vokCloudEvent {
    double onsetMs = 0.0;  ///< onset time since the voice's first block, in ms, sub-sample
    double position = 0.0; ///< start position: fraction of the buffer, or seconds behind the head
    double pitch = 0.0;    ///< transposition in semitones, after randomisation and the scale
    double pan = 0.0;      ///< pan position, 0 to 1
    int channel = 1;       ///< source channel read, counted from 1
    double lengthMs = 0.0; ///< grain length in ms
};

/// A single-producer single-consumer ring of events; a full queue drops the new event.
class vokCloudEventQueue {
public:
    static constexpr std::size_t kCapacity = 4096; // a power of two

    /// Audio thread: appends an event, or returns false when the queue is full.
    bool push(const vokCloudEvent& event) noexcept VOK_NONBLOCKING {
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) >= kCapacity) {
            return false;
        }
        slots_[tail & (kCapacity - 1)] = event;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    /// Reading thread: takes the oldest event into `event`, or returns false when empty.
    bool pop(vokCloudEvent& event) noexcept {
        const std::uint64_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) {
            return false;
        }
        event = slots_[head & (kCapacity - 1)];
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

private:
    std::array<vokCloudEvent, kCapacity> slots_{};
    std::atomic<std::uint64_t> head_{0};
    std::atomic<std::uint64_t> tail_{0};
};
