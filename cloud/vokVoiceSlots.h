// The voices of one object across threads: the audio thread renders `current`; a voice built on
// a message thread waits in `pending` for a block boundary; the one it replaced waits in `retired`
// until no message-side reader is left on it. Messages store into `latest`, the newest.
#pragma once

#include "engine/vokNonblocking.h"

#include <atomic>
#include <thread>
#include <utility>

template <class Voice> struct vokVoiceSlots {
    std::atomic<Voice*> current{nullptr};
    std::atomic<Voice*> pending{nullptr};
    std::atomic<Voice*> retired{nullptr};
    std::atomic<Voice*> latest{nullptr};
    std::atomic<int> readers{0}; ///< message-side threads reading a voice right now

    vokVoiceSlots() = default;
    vokVoiceSlots(const vokVoiceSlots&) = delete;
    vokVoiceSlots& operator=(const vokVoiceSlots&) = delete;
    ~vokVoiceSlots() {
        Voice* now = current.load();
        Voice* next = pending.load();
        delete retired.load();
        delete next;
        if (now != next) {
            delete now;
        }
    }

    /// Message side: calls f with the voice in `slot`, if any. The reader counts itself in before
    /// it loads the pointer, so that a voice let go is freed only once every reader is out.
    template <class F> void read(std::atomic<Voice*> vokVoiceSlots::*slot, F&& f) {
        readers.fetch_add(1);
        if (Voice* v = (this->*slot).load()) {
            f(*v);
        }
        readers.fetch_sub(1);
    }

    /// Message side: frees the voice the audio thread has let go, if any.
    void collect() {
        if (Voice* old = retired.exchange(nullptr)) {
            waitForReaders();
            delete old;
        }
    }

    /// Message side, one thread at a time: `made` (owned from now on) becomes the newest voice,
    /// rendered at once if there is none yet, else at the audio thread's next block. An offer
    /// the audio thread never took is freed, once `inherit(never, made)` has passed on what it
    /// still held for that block.
    template <class Inherit> void offer(Voice* made, Inherit&& inherit) {
        latest.store(made);
        if (current.load() == nullptr) {
            current.store(made);
            return;
        }
        if (Voice* never = pending.exchange(made)) {
            waitForReaders();
            inherit(*never, *made);
            delete never;
        }
    }

    void offer(Voice* made) {
        offer(made, [](Voice&, Voice&) {});
    }

    /// Audio thread, block start: the voice to render, the pending one once the last voice let go
    /// has been freed and if `fits(pending)`; `handedOver` says whether it was taken. A pending
    /// voice that does not fit waits for a later block (or is let go, when a newer one came
    /// meanwhile). `moveOver(old, next)` runs before the hand-off, so that state can be carried
    /// over. The new voice is published before the old one is retired: a reader that counts
    /// itself in after a collector has found no reader then loads the new one, never the one
    /// being freed. `between` runs between the two stores, where tests widen the window.
    template <class Fits, class MoveOver, class Between>
    Voice* take(bool& handedOver, Fits&& fits, MoveOver&& moveOver, Between&& between) noexcept {
        Voice* v = current.load();
        handedOver = false;
        if (retired.load() == nullptr) {
            if (Voice* next = pending.exchange(nullptr)) {
                if (!fits(*next)) {
                    Voice* none = nullptr;
                    if (!pending.compare_exchange_strong(none, next)) {
                        // A newer voice waits: this one is freed by the message side.
                        retired.store(next);
                    }
                    return v;
                }
                moveOver(*v, *next);
                current.store(next);
                between();
                retired.store(v);
                handedOver = true;
                return next;
            }
        }
        return v;
    }

    template <class Between> Voice* take(bool& handedOver, Between&& between) noexcept {
        return take(
            handedOver, [](Voice&) noexcept { return true; }, [](Voice&, Voice&) noexcept {},
            std::forward<Between>(between));
    }

    Voice* take(bool& handedOver) noexcept VOK_NONBLOCKING {
        return take(handedOver, []() noexcept VOK_NONBLOCKING {});
    }

private:
    void waitForReaders() const {
        while (readers.load() != 0) {
            std::this_thread::yield();
        }
    }
};
