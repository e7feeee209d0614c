// The engine's shared parts, each on a small fixture: the hand-over's exchange, the random
// module, the table reader, the pan, the pool's lists and the run loop of self-held steps.
#include "engine/vokHandover.h"
#include "engine/vokPan.h"
#include "engine/vokPool.h"
#include "engine/vokRandom.h"
#include "engine/vokReader.h"
#include "engine/vokRunLoop.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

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
        Counted* mine = slot.make(1);
        EXPECT_EQ(slot.exchange(mine), mine); // nothing offered: kept
        slot.publish(2);
        slot.publish(3); // replaces the offer that waits
        EXPECT_EQ(Counted::alive, 2);
        Counted* taken = slot.exchange(mine);
        ASSERT_NE(taken, nullptr);
        EXPECT_EQ(taken->value, 3);
        EXPECT_EQ(slot.exchange(taken), taken);
        EXPECT_EQ(Counted::alive, 2); // the retired one waits for the message side
        slot.collect();
        EXPECT_EQ(Counted::alive, 1);
        slot.destroy(taken);
        // An offer never taken is freed with the hand-over.
        slot.publish(4);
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

// Reads of f(k) = k² over frames 0 … 4, or of 4 frames 0, 10, 20, 30 at the edges. Catmull-Rom
// reproduces a quadratic between its frames; the edges decide what lies beyond the ends.
TEST(Reader, InterpolatesAndTreatsTheEndsByItsEdge) {
    const std::array<float, 5> square{0.0f, 1.0f, 4.0f, 9.0f, 16.0f};
    const std::array<double, 4> ramp{0.0, 10.0, 20.0, 30.0};
    // Two channels interleaved, the second read: 0, 10, 20, 30 again.
    const std::array<float, 8> pairs{9.0f, 0.0f, 9.0f, 10.0f, 9.0f, 20.0f, 9.0f, 30.0f};
    struct Case {
        const char* what;
        double got;
        double want;
    };
    const Case cases[] = {
        {"cubic inside", vokInterpolate<true, vokEdge::guarded>(square.data(), 5, 1, 1.5), 2.25},
        {"cubic on a frame", vokInterpolate<true, vokEdge::loop>(square.data(), 5, 1, 2.0), 4.0},
        {"linear inside", vokInterpolate<false, vokEdge::loop>(ramp.data(), 4, 1, 1.25), 12.5},
        {"loop: last leans to first", vokInterpolate<false, vokEdge::loop>(ramp.data(), 4, 1, 3.5),
         15.0},
        {"loop: cubic before first", vokInterpolate<true, vokEdge::loop>(ramp.data(), 4, 1, 0.5),
         // Frames 30, 0, 10, 20 around 0.5.
         0.5 * (0.5 * (10.0 - 30.0)) + 0.25 * ((30.0 - 0.0) + 20.0 - 10.0) +
             0.125 * (0.5 * (20.0 - 30.0) + 1.5 * (0.0 - 10.0))},
        {"hold: the end", vokInterpolate<false, vokEdge::hold>(ramp.data(), 4, 1, 3.0), 30.0},
        {"hold: cubic near the end", vokInterpolate<true, vokEdge::hold>(ramp.data(), 4, 1, 2.5),
         // Frames 10, 20, 30, 30 around 2.5.
         20.0 + 0.5 * (0.5 * 20.0) + 0.25 * ((10.0 - 50.0) + 60.0 - 15.0) +
             0.125 * (0.5 * 20.0 + 1.5 * -10.0)},
        {"hold: past the end, the last pair's line",
         vokInterpolate<false, vokEdge::hold>(ramp.data(), 4, 1, 3.5), 35.0},
        {"hold: before the start", vokInterpolate<false, vokEdge::hold>(ramp.data(), 4, 1, -1.0),
         -10.0},
        {"stride", vokInterpolate<false, vokEdge::loop>(pairs.data() + 1, 4, 2, 3.5), 15.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(c.got, c.want, 1e-12) << c.what;
    }
}

TEST(Wrap, BringsAnyValueIntoTheSpan) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const struct {
        double x;
        double span;
        double want;
    } cases[] = {{7.5, 3.0, 1.5},  {-0.5, 3.0, 2.5},         {3.0, 3.0, 0.0},  {-7.0, 3.0, 2.0},
                 {kInf, 3.0, 0.0}, {std::nan(""), 3.0, 0.0}, {1.25, 1.0, 0.25}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(vokWrap(c.x, c.span), c.want) << c.x << " in " << c.span;
    }
}

// Where a point lands among four channels, and that the power stays whole.
TEST(Pan, EqualPowerBetweenNeighboursOnALineOrACircle) {
    const double half = std::sqrt(0.5);
    const struct {
        double x;
        int chans;
        bool circle;
        int a, b;
        double ga, gb;
    } cases[] = {
        {1.5, 4, false, 1, 2, half, half},        {3.0, 4, false, 3, 3, 1.0, 0.0},
        {9.0, 4, false, 3, 3, 1.0, 0.0},          {-2.0, 4, false, 0, 1, 1.0, 0.0},
        {std::nan(""), 4, false, 0, 1, 1.0, 0.0}, {3.5, 4, true, 3, 0, half, half},
        {-0.5, 4, true, 3, 0, half, half},        {4.0, 4, true, 0, 1, 1.0, 0.0},
        {0.7, 1, false, 0, 0, 1.0, 0.0},
    };
    for (const auto& c : cases) {
        const vokPanPoint p = vokPanAt(c.x, c.chans, c.circle);
        EXPECT_EQ(p.a, c.a) << c.x;
        EXPECT_EQ(p.b, c.b) << c.x;
        EXPECT_NEAR(p.ga, c.ga, 1e-15) << c.x;
        EXPECT_NEAR(p.gb, c.gb, 1e-15) << c.x;
    }
    const vokPanPoint q = vokPanAt(2.3, 4, false);
    EXPECT_NEAR(q.ga * q.ga + q.gb * q.gb, 1.0, 1e-15);
    // A unit pan spans the line's ends, and the circle's all but one step.
    EXPECT_EQ(vokPanUnit(1.0, 4, false).a, 3);
    EXPECT_EQ(vokPanUnit(0.75, 4, true).a, 3);
}

// Four slots: taken in ascending order, a freed slot's place taken by the last sounding one, the
// freed slot the next taken, none when all sound; idleFrom leaves the slots below it to the voice.
TEST(Pool, TakesInOrderAndSwapRemovesWithTheFreedSlotTakenNext) {
    std::vector<int> active(4), free(4);
    int activeCount = 0;
    int freeCount = 0;
    vokPoolLists<std::vector<int>> pool(active, free, activeCount, freeCount);
    const auto sounding = [&] {
        return std::vector<int>(active.begin(), active.begin() + activeCount);
    };
    pool.idleFrom(0);
    EXPECT_EQ(freeCount, 4);
    for (int slot = 0; slot < 4; ++slot) {
        EXPECT_EQ(pool.take(), slot);
    }
    EXPECT_EQ(pool.take(), -1);
    pool.release(1);
    EXPECT_EQ(sounding(), (std::vector<int>{0, 3, 2}));
    EXPECT_EQ(pool.at(1), 3);
    pool.release(2); // the last: nothing moves
    EXPECT_EQ(sounding(), (std::vector<int>{0, 3}));
    EXPECT_EQ(pool.take(), 2);
    EXPECT_EQ(pool.take(), 1);
    EXPECT_EQ(pool.take(), -1);
    // The voice placed slots 0 and 1 itself; 2 and 3 are idle, 2 taken first.
    active = {0, 1, 0, 0};
    activeCount = 2;
    pool.idleFrom(2);
    EXPECT_EQ(freeCount, 2);
    EXPECT_EQ(pool.take(), 2);
    EXPECT_EQ(sounding(), (std::vector<int>{0, 1, 2}));
}

// Steps that record each sample as fast (F) or guarded (G), with runs of a given length wherever
// they stand and an end at a given sample.
// The record is a fixed array: the run loop calls the steps as audio-path (nonblocking) code.
struct RecordedSteps {
    std::int64_t run;
    std::int64_t endAt;
    std::array<char, 16> record{};
    std::size_t count = 0;
    std::int64_t fastRunLength(std::int64_t remaining) const { return std::min(run, remaining); }
    void fastStep(std::int64_t) { record[count++] = 'F'; }
    bool guardedStep(std::int64_t i) {
        if (i >= endAt) {
            return false;
        }
        record[count++] = 'G';
        return true;
    }
    std::string taken() const { return std::string(record.data(), count); }
};

TEST(RunLoop, SelfHeldStepsTakeFastRunsWithOneGuardedStepBetween) {
    const struct {
        std::int64_t run, endAt, from, to;
        const char* taken;
        bool sounding;
    } cases[] = {
        {0, 99, 0, 4, "GGGG", true},  {3, 99, 0, 8, "FFFGFFFG", true}, {3, 99, 2, 6, "FFFG", true},
        {8, 99, 0, 5, "FFFFF", true}, {2, 5, 0, 8, "FFGFF", false},    {0, 0, 0, 3, "", false},
    };
    for (const auto& c : cases) {
        RecordedSteps steps{c.run, c.endAt};
        EXPECT_EQ(vokRunLoop::renderSteps(steps, c.from, c.to), c.sounding) << c.taken;
        EXPECT_EQ(steps.taken(), c.taken);
    }
}

} // namespace
