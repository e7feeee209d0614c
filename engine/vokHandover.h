// Hands an object built on another thread to the audio thread without a lock: taken at a block
// boundary, the object it replaces freed on the publishing side only once the audio thread has
// left it behind. Objects and their links come from the memory resource the hand-over is given.
#pragma once

#include "engine/vokNonblocking.h"

#include <atomic>
#include <memory_resource>
#include <utility>

/// One slot of T. The publishing side calls publish (any thread; calls may overlap); the audio
/// thread calls take at the start of each block and then reads what it returned.
template <class T> class vokHandover {
public:
    explicit vokHandover(std::pmr::memory_resource* memory = std::pmr::get_default_resource())
        : memory_(memory) {}
    vokHandover(const vokHandover&) = delete;
    vokHandover& operator=(const vokHandover&) = delete;
    ~vokHandover() {
        release(pending_.load());
        release(retired_.load());
        release(held_);
        release(current_);
    }

    /// Offers a T made from `args` to the audio thread: the offer that waits is replaced, and
    /// what the audio thread has retired is freed. Allocates from the resource; an allocator-aware
    /// T is given it too.
    template <class... Args> void publish(Args&&... args) {
        Node* node = memory_.template new_object<Node>();
        try {
            node->object = make(std::forward<Args>(args)...);
        } catch (...) {
            memory_.delete_object(node);
            throw;
        }
        collect();
        release(pending_.exchange(node));
    }

    /// A T made from `args` in the resource, for exchange or destroy. Allocates.
    template <class... Args> T* make(Args&&... args) {
        return memory_.template new_object<T>(std::forward<Args>(args)...);
    }

    /// Frees an object made by make or handed out by exchange.
    void destroy(T* object) noexcept {
        if (object != nullptr) {
            memory_.delete_object(object);
        }
    }

    /// Frees what the audio thread has retired: it swapped each out at a block boundary and
    /// reads only newer objects since.
    void collect() noexcept { release(retired_.exchange(nullptr)); }

    /// Audio thread, block start: takes the offer that waits, if any, calling moveOver(old,
    /// next) first (old null the first time) so that state can be carried over, and retires the
    /// object it replaces. Returns the object to read for the block (null before the first).
    template <class MoveOver> T* take(MoveOver&& moveOver) noexcept {
        if (pending_.load() != nullptr) {
            if (Node* next = pending_.exchange(nullptr)) {
                moveOver(current_ != nullptr ? current_->object : nullptr, *next->object);
                if (current_ != nullptr) {
                    retire(current_);
                }
                current_ = next;
            }
        }
        return current_ != nullptr ? current_->object : nullptr;
    }

    T* take() noexcept VOK_NONBLOCKING {
        return take([](T*, T&) noexcept {});
    }

    /// Audio thread, block start, for an object the caller owns and may hand on: when an offer
    /// waits, `owned` (null, or from this hand-over's resource) is retired in its place and the
    /// offer returned, owned by the caller from now on (freed with destroy); else `owned` is
    /// returned.
    T* exchange(T* owned) noexcept VOK_NONBLOCKING {
        if (pending_.load() != nullptr) {
            if (Node* next = pending_.exchange(nullptr)) {
                T* offered = next->object;
                next->object = owned;
                retire(next);
                return offered;
            }
        }
        return owned;
    }

    /// Audio thread, block start: as take, but the object replaced is held, not retired, for
    /// what still reads it; retireHeld lets it go.
    T* takeHolding() noexcept VOK_NONBLOCKING {
        if (pending_.load() != nullptr) {
            if (Node* next = pending_.exchange(nullptr)) {
                if (current_ != nullptr) {
                    current_->next = held_;
                    held_ = current_;
                }
                current_ = next;
            }
        }
        return current_ != nullptr ? current_->object : nullptr;
    }

    /// Audio thread: whether takeHolding holds an object it replaced.
    bool holding() const noexcept VOK_NONBLOCKING { return held_ != nullptr; }

    /// Audio thread: calls f(object) for each held object.
    template <class F> void forEachHeld(F&& f) noexcept {
        for (Node* node = held_; node != nullptr; node = node->next) {
            f(*node->object);
        }
    }

    /// Audio thread: retires each held object for which stillRead(object) is false.
    template <class StillRead> void retireHeld(StillRead&& stillRead) noexcept {
        Node** link = &held_;
        while (*link != nullptr) {
            Node* node = *link;
            if (stillRead(*node->object)) {
                link = &node->next;
                continue;
            }
            *link = node->next;
            retire(node);
        }
    }

private:
    struct Node {
        T* object = nullptr;
        Node* next = nullptr;
    };

    // A push onto the retired list: no allocation, no lock.
    void retire(Node* node) noexcept VOK_NONBLOCKING {
        Node* head = retired_.load();
        do {
            node->next = head;
        } while (!retired_.compare_exchange_weak(head, node));
    }

    // Frees a list of nodes and their objects.
    void release(Node* list) noexcept {
        while (list != nullptr) {
            Node* next = list->next;
            destroy(list->object);
            memory_.delete_object(list);
            list = next;
        }
    }

    std::pmr::polymorphic_allocator<> memory_;

    std::atomic<Node*> pending_{nullptr};
    std::atomic<Node*> retired_{nullptr};
    Node* current_ = nullptr; // audio thread only
    Node* held_ = nullptr;    // audio thread only: replaced objects still read
};
