// Hands an object built on another thread to the audio thread without a lock: published at a
// block boundary, the object it replaces freed on the publishing side only once the audio thread
// has left it behind.
#pragma once

#include "engine/vokNonblocking.h"

#include <atomic>

/// One slot of T. The publishing side (one thread at a time: the main thread) calls publish;
/// the audio thread calls take at the start of each block and then reads `current`.
template <class T> class vokHandover {
public:
    vokHandover() = default;
    vokHandover(const vokHandover&) = delete;
    vokHandover& operator=(const vokHandover&) = delete;
    ~vokHandover() {
        delete pending_.load();
        delete retired_.load();
        delete current_;
    }

    /// Offers `next` (owned from now on) to the audio thread. Frees what the audio thread has
    /// retired since the last call, and an offer it never took.
    void publish(T* next) noexcept {
        collect();
        delete pending_.exchange(next);
    }

    /// Frees what the audio thread has retired: it swapped it out at a block boundary and reads
    /// only the newer object since.
    void collect() noexcept { delete retired_.exchange(nullptr); }

    /// Audio thread, block start: takes an offer when the retired slot is free, retiring the
    /// object it replaces. Returns the object to read for the block (null before the first).
    T* take() noexcept VOK_NONBLOCKING {
        return take([](T*, T&) noexcept {});
    }

    /// take(), calling moveOver(old, next) before the old object (null the first time) is
    /// retired, so that the audio thread can carry its state over.
    template <class MoveOver> T* take(MoveOver&& moveOver) noexcept {
        if (pending_.load() != nullptr && retired_.load() == nullptr) {
            if (T* next = pending_.exchange(nullptr)) {
                moveOver(current_, *next);
                retired_.store(current_);
                current_ = next;
            }
        }
        return current_;
    }

    /// The object the audio thread reads (audio thread only).
    T* current() const noexcept VOK_NONBLOCKING { return current_; }

    /// Whether an offer waits (for tests and the publishing side).
    bool pending() const noexcept { return pending_.load() != nullptr; }

private:
    std::atomic<T*> pending_{nullptr};
    std::atomic<T*> retired_{nullptr};
    T* current_ = nullptr;
};
