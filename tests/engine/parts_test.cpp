// The engine's shared parts, each on a small fixture: the hand-over's exchange, the random
// module.
#include "engine/vokHandover.h"
#include "engine/vokRandom.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

namespace {

// Counts the objects alive, so that a test sees when the hand-over frees one.
struct Counted {
    explicit Counted(int v) : value(v) { ++alive; }
    ~Counted() { --alive; }
    int value;
    static inline int alive = 0;
};

TEST(Handover, ExchangeHandsTheOfferToTheCallerAndFreesWhatItGaveOnlyAtCollect) {
    Counted::alive = 0;
    {
        vokHandover<Counted> slot;
        auto* mine = new Counted(1);
        EXPECT_EQ(slot.exchange(mine), mine); // nothing offered: kept
        slot.publish(new Counted(2));
        slot.publish(new Counted(3)); // replaces the offer that waits
        EXPECT_EQ(Counted::alive, 2);
        Counted* taken = slot.exchange(mine);
        ASSERT_NE(taken, nullptr);
        EXPECT_EQ(taken->value, 3);
        EXPECT_EQ(slot.exchange(taken), taken);
        EXPECT_EQ(Counted::alive, 2); // the retired one waits for the message side
        slot.collect();
        EXPECT_EQ(Counted::alive, 1);
        delete taken;
        // An offer never taken is freed with the hand-over.
        slot.publish(new Counted(4));
    }
    EXPECT_EQ(Counted::alive, 0);
}

// The splitmix64 sequence from 0 is the published one; reseeding follows it for each index.
TEST(Random, TheStreamIsSplitmix64AndItsUnitDrawsAreInRange) {
    vokStream s;
    EXPECT_EQ(s.next(), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(s.next(), 0x6E789E6AA1B965F4ull);
    EXPECT_EQ(s.next(), 0x06C45D188009454Full);
    std::set<std::uint64_t> starts;
    for (int index = 0; index < 8; ++index) {
        s.reseed(7, index);
        starts.insert(s.state);
        for (int k = 0; k < 1000; ++k) {
            const double u = s.unit();
            ASSERT_TRUE(u >= 0.0 && u < 1.0) << u;
        }
    }
    EXPECT_EQ(starts.size(), 8u);
}

// Seeds from the clock taken back to back (within one tick) differ, and the 16807 states made
// from them are odd.
TEST(Random, ClockSeedsDifferWithinATickAndAreOdd) {
    std::set<std::uint64_t> bits;
    std::set<std::int32_t> states;
    for (int k = 0; k < 1000; ++k) {
        bits.insert(vokClockBits());
        const std::int32_t state = vokClockSeed();
        EXPECT_EQ(state & 1, 1);
        states.insert(state);
    }
    EXPECT_EQ(bits.size(), 1000u);
    EXPECT_EQ(states.size(), 1000u);
}

} // namespace
