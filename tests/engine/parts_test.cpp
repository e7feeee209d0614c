// The engine's shared parts, each on a small fixture: the hand-over's exchange.
#include "engine/vokHandover.h"

#include <gtest/gtest.h>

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

} // namespace
