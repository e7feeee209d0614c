// Hands an object built on another thread to the audio thread without a lock: taken at a block
// boundary, the object it replaces freed on the publishing side only once the audio thread has
// left it behind, and once no message-side reader is left on it. Objects and their links come
// from the memory resource the hand-over is given.
#pragma once

#include "engine/vokNonblocking.h"

#include <atomic>
#include <memory_resource>
#include <new>
#include <thread>
#include <utility>

/// One slot of T. The publishing side calls publish (any thread; calls may overlap) or offer
/// (one thread at a time); the audio thread calls take at the start of each block and then reads
/// what it returned. Message threads may read the object the audio thread reads, or the newest
/// one offered, through read.
template <class T> class vokHandover {
    struct Nothing {
        void operator()() const noexcept VOK_NONBLOCKING {}
    };

public:
    /// What read reads: the object the audio thread took last, or the newest offered.
    enum Which { current, latest };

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

    /// Message side, one thread at a time: `made` (from make; owned from now on) becomes the
    /// newest object, read by the audio thread at once when it has none yet, else taken at a
    /// block start. An offer the audio thread never took is freed, once no reader is left on it
    /// and `inherit(never, made)` has passed on what it still held. False, with `made` freed,
    /// when the resource has no memory for its link.
    template <class Inherit> bool offer(T* made, Inherit&& inherit) noexcept {
        Node* node = nullptr;
        try {
            node = memory_.template new_object<Node>();
        } catch (...) {
            destroy(made);
            return false;
        }
        node->object = made;
        latest_.store(made);
        // Before the first offer the audio thread touches nothing but pending_ and shown_.
        if (shown_.load() == nullptr && pending_.load() == nullptr) {
            current_ = node;
            shown_.store(made);
            return true;
        }
        if (Node* never = pending_.exchange(node)) {
            waitForReaders();
            inherit(*never->object, *made);
            release(never);
        }
        return true;
    }

    bool offer(T* made) noexcept {
        return offer(made, [](T&, T&) noexcept {});
    }

    /// Message side: whether anything was offered yet.
    bool offered() const noexcept { return latest_.load() != nullptr; }

    /// Message side: calls f with the object `which` names, if any. The reader counts itself in
    /// before it loads the pointer, so that an object let go is freed only once every reader is
    /// out. The newest is the one given to offer (publish leaves it alone, so that its calls may
    /// overlap).
    template <class F> void read(Which which, F&& f) {
        readers_.fetch_add(1);
        const struct Out {
            std::atomic<int>& readers;
            ~Out() { readers.fetch_sub(1); }
        } out{readers_};
        if (T* object = (which == current ? shown_ : latest_).load()) {
            f(*object);
        }
    }

    /// A T made from `args` in the resource, for offer, exchange or destroy. Allocates.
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
    /// reads only newer objects since. Waits for the message-side readers still on them.
    void collect() noexcept {
        if (Node* list = retired_.exchange(nullptr)) {
            waitForReaders();
            release(list);
        }
    }

    /// Audio thread, block start: takes the offer that waits if `fits(offer)`, calling
    /// moveOver(old, next) first (old null the first time) so that state can be carried over,
    /// and retires the object it replaces; `handedOver` says whether it did. An offer that does
    /// not fit waits for a later block (or is let go, when a newer one came meanwhile). The new
    /// object is shown to readers before the old one is retired: a reader that counts itself in
    /// after a collector has found no reader then loads the new one, never the one being freed.
    /// `between` runs between the two, where tests widen the window. Returns the object to read
    /// for the block (null before the first).
    template <class Fits, class MoveOver, class Between = Nothing>
    T* take(bool& handedOver, Fits&& fits, MoveOver&& moveOver,
            Between&& between = Between{}) noexcept {
        handedOver = false;
        if (pending_.load() != nullptr) {
            if (Node* next = pending_.exchange(nullptr)) {
                if (!fits(*next->object)) {
                    Node* none = nullptr;
                    if (!pending_.compare_exchange_strong(none, next)) {
                        retire(next); // a newer offer replaced it
                    }
                    return shown_.load();
                }
                moveOver(current_ != nullptr ? current_->object : nullptr, *next->object);
                shown_.store(next->object);
                between();
                if (current_ != nullptr) {
                    retire(current_);
                }
                current_ = next;
                handedOver = true;
            }
        }
        return shown_.load();
    }

    /// take for every offer.
    template <class MoveOver> T* take(MoveOver&& moveOver) noexcept {
        bool handedOver = false;
        return take(
            handedOver, [](T&) noexcept VOK_NONBLOCKING { return true; },
            std::forward<MoveOver>(moveOver));
    }

    T* take() noexcept VOK_NONBLOCKING {
        return take([](T*, T&) noexcept VOK_NONBLOCKING {});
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
                shown_.store(next->object);
                if (current_ != nullptr) {
                    current_->next = held_;
                    held_ = current_;
                }
                current_ = next;
            }
        }
        return shown_.load();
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

    // Message side: until no reader is left on an object it loaded.
    void waitForReaders() const noexcept {
        while (readers_.load() != 0) {
            std::this_thread::yield();
        }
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
    std::atomic<T*> shown_{nullptr};  // the object of current_, for readers
    std::atomic<T*> latest_{nullptr}; // the newest offered
    std::atomic<int> readers_{0};     // message-side threads reading an object right now
    Node* current_ = nullptr;         // audio thread only, after the first offer
    Node* held_ = nullptr;            // audio thread only: replaced objects still read
};
