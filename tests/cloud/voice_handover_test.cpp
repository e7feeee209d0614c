// The hand-over of vok.cloud~'s voices with the audio thread's window between its two stores
// widened to 200 µs: readers on three threads, a collector looping as the clock does, and 200
// rebuilds. Every voice a reader is given must still be alive.
#include "engine/vokHandover.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory_resource>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

/// A voice that knows the voices alive.
struct Probe {
    Probe() {
        const std::lock_guard<std::mutex> lock(registryLock());
        alive().insert(this);
    }
    ~Probe() {
        const std::lock_guard<std::mutex> lock(registryLock());
        alive().erase(this);
    }
    static bool isAlive(const Probe* p) {
        const std::lock_guard<std::mutex> lock(registryLock());
        return alive().contains(p);
    }
    static std::size_t count() {
        const std::lock_guard<std::mutex> lock(registryLock());
        return alive().size();
    }

    std::atomic<long> grains{0};

private:
    static std::mutex& registryLock() {
        static std::mutex m;
        return m;
    }
    static std::set<const Probe*>& alive() {
        static std::set<const Probe*> s;
        return s;
    }
};

/// Voices made from a resource that keeps its memory until the test ends, so that no later voice
/// takes a freed one's address and a reader given a freed voice is always seen.
struct Slots : std::pmr::monotonic_buffer_resource, vokHandover<Probe> {
    Slots() : vokHandover<Probe>(this) {}
};

const auto always = [](Probe&) noexcept { return true; };
const auto carry = [](Probe*, Probe&) noexcept {};

/// What a message-side reader is given as `which`.
Probe* given(Slots& slots, Slots::Which which) {
    Probe* shown = nullptr;
    slots.read(which, [&](Probe& v) { shown = &v; });
    return shown;
}

TEST(CloudVoiceHandover, AReaderIsNeverGivenTheVoiceBeingFreedWhenTheHandOverIsSlow) {
    constexpr int kRebuilds = 200;
    std::atomic<long> freedReads{0};
    std::atomic<long> reads{0};
    std::atomic<int> handOvers{0};
    {
        Slots slots;
        slots.offer(slots.make());
        std::atomic<bool> stop{false};

        // The perform routine, with 200 µs between publishing one voice and retiring the other.
        std::thread audio([&] {
            while (!stop.load()) {
                bool handedOver = false;
                Probe* v = slots.take(handedOver, always, carry, [] {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                });
                if (handedOver) {
                    handOvers.fetch_add(1);
                }
                v->grains.fetch_add(1);
                std::this_thread::yield();
            }
        });
        // The clock's task frees what the audio thread let go.
        std::thread clock([&] {
            while (!stop.load()) {
                slots.collect();
                std::this_thread::yield();
            }
        });
        // "info" on three threads.
        std::vector<std::thread> readers;
        for (int r = 0; r < 3; ++r) {
            readers.emplace_back([&] {
                while (!stop.load()) {
                    slots.read(Slots::current, [&](Probe& v) {
                        if (!Probe::isAlive(&v)) {
                            freedReads.fetch_add(1);
                        }
                        v.grains.load();
                        reads.fetch_add(1);
                    });
                    std::this_thread::yield();
                }
            });
        }
        // "voices" again and again, each new voice taken before the next is made.
        for (int i = 0; i < kRebuilds; ++i) {
            slots.collect();
            Probe* made = slots.make();
            slots.offer(made);
            while (given(slots, Slots::current) != made) {
                std::this_thread::yield();
            }
            // A read among every hand-over, however the machine shares its processors out.
            for (const long before = reads.load(); reads.load() == before;) {
                std::this_thread::yield();
            }
        }
        stop.store(true);
        audio.join();
        clock.join();
        for (std::thread& t : readers) {
            t.join();
        }
    }
    EXPECT_EQ(handOvers.load(), kRebuilds);
    EXPECT_GE(reads.load(), kRebuilds);
    EXPECT_EQ(freedReads.load(), 0);
    // The hand-over freed every voice it was given.
    EXPECT_EQ(Probe::count(), 0u);
}

// Offers the audio thread never takes (the chain has not started), each replacing the one that
// waits, while readers on three threads stay a while on the newest: none is freed under them,
// and each passes on what it held to the next. (A reader always in would hold offers back.)
TEST(CloudVoiceHandover, AnOfferReplacedIsFreedOnlyOnceNoReaderIsOnItAndPassesOnWhatItHeld) {
    std::atomic<long> freedReads{0};
    std::atomic<long> reads{0};
    {
        Slots slots;
        slots.offer(slots.make()); // the voice that plays
        std::atomic<bool> stop{false};
        std::vector<std::thread> readers;
        for (int r = 0; r < 3; ++r) {
            readers.emplace_back([&] {
                while (!stop.load()) {
                    slots.read(Slots::latest, [&](Probe& v) {
                        std::this_thread::sleep_for(std::chrono::microseconds(50));
                        if (!Probe::isAlive(&v)) {
                            freedReads.fetch_add(1);
                        }
                        reads.fetch_add(1);
                    });
                    // Out a while, so that the readers leave the offers a moment without any.
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
            });
        }
        const auto inherit = [](Probe& never, Probe& next) {
            next.grains.store(never.grains.load() + 1);
        };
        // Offers go on until the readers have been on them long enough.
        int offers = 0;
        for (; offers < 200 || reads.load() < 300; ++offers) {
            slots.offer(slots.make(), inherit);
        }
        stop.store(true);
        for (std::thread& t : readers) {
            t.join();
        }
        EXPECT_EQ(given(slots, Slots::latest)->grains.load(), offers - 1);
        EXPECT_EQ(Probe::count(), 2u); // the one that plays and the one that waits
    }
    EXPECT_EQ(freedReads.load(), 0);
    EXPECT_EQ(Probe::count(), 0u);
}

TEST(CloudVoiceHandover, AVoiceThatDoesNotFitTheChainWaitsAndANewerOneReplacesIt) {
    {
        Slots slots;
        Probe* a = slots.make();
        Probe* b = slots.make();
        slots.offer(a);
        slots.offer(b);
        const auto none = [] {};
        const auto moveOver = [](Probe* from, Probe& to) noexcept {
            to.grains.store(from->grains.load() + 1);
        };
        bool handedOver = true;
        // Not for this chain: the old voice plays on and the new one waits.
        EXPECT_EQ(slots.take(
                      handedOver, [](Probe&) noexcept { return false; }, moveOver, none),
                  a);
        EXPECT_FALSE(handedOver);
        EXPECT_EQ(given(slots, Slots::current), a);
        EXPECT_EQ(given(slots, Slots::latest), b);
        // A newer voice offered while the audio thread holds the waiting one replaces it; the
        // waiting one is let go for the message side to free.
        Probe* c = slots.make();
        const auto offerMeanwhile = [&](Probe&) {
            slots.offer(c);
            return false;
        };
        EXPECT_EQ(slots.take(handedOver, offerMeanwhile, moveOver, none), a);
        EXPECT_EQ(given(slots, Slots::latest), c);
        EXPECT_TRUE(Probe::isAlive(b));
        slots.collect();
        EXPECT_FALSE(Probe::isAlive(b));
        // Once it fits, it takes over from the voice that plays.
        a->grains.store(41);
        EXPECT_EQ(slots.take(
                      handedOver, [](Probe&) noexcept { return true; }, moveOver, none),
                  c);
        EXPECT_TRUE(handedOver);
        EXPECT_EQ(c->grains.load(), 42);
        EXPECT_EQ(given(slots, Slots::current), c);
        // The voice replaced is freed by the message side, not before.
        EXPECT_TRUE(Probe::isAlive(a));
        slots.collect();
        EXPECT_FALSE(Probe::isAlive(a));
    }
    EXPECT_EQ(Probe::count(), 0u);
}

} // namespace
