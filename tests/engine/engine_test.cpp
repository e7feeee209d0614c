// The grain engine: construction, setters, the random source, onset scheduling, admission,
// slot reuse and reproducibility, driven through a test voice.
#include "engine/vokGranulator.h"
#include "test_voice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Scales a 32-bit random state to about ±1. It is slightly larger than 2^-31, so the largest state
// gives a little more than 1, which ExtremeStatesAreNotClamped relies on.
constexpr double kScale = 4.6566129e-10;

// The onset positions of every block, read back from the voice's record of first renderings.
std::vector<std::pair<int, long>> onsets(const TestVoice& v) {
    // Gives (block, offset in the block) pairs. Only the first birthCount entries of births are
    // read.
    std::vector<std::pair<int, long>> out;
    for (int i = 0; i < v.birthCount; ++i) {
        out.emplace_back(v.births[static_cast<std::size_t>(i)].block,
                         v.births[static_cast<std::size_t>(i)].offset);
    }
    return out;
}

// 44100 Hz and 441 grains per second: onsets exactly 100 samples apart.
void holdIntervalAt100(TestVoice& v) {
    v.density.store(441.0);
    // Without random deviation every interval is the same, so tests can state onsets as exact
    // sample positions. The voice must run at 44100 Hz for the 100 to hold.
    v.rndDensity.store(0.0);
}

} // namespace

// A pool size below 1 becomes 1, and a rate that is zero, negative or NaN becomes 44100. The
// overlap limit starts at the corrected pool size, not at the number passed in.
TEST(Construction, PoolSizeAndSampleRateFallBack) {
    struct Case {
        int pool;
        double rate;
        int expectedPool;
        double expectedRate;
    };
    for (const Case& c :
         {Case{0, 0.0, 1, 44100.0}, Case{-5, -48000.0, 1, 44100.0}, Case{1, kNaN, 1, 44100.0},
          Case{2, 48000.0, 2, 48000.0}, Case{1024, 96000.0, 1024, 96000.0}}) {
        TestVoice v(c.pool, c.rate);
        EXPECT_EQ(v.poolSize(), c.expectedPool) << c.pool;
        EXPECT_EQ(v.overlap.load(), c.expectedPool) << c.pool;
        EXPECT_EQ(v.absoluteSR.load(), c.expectedRate) << c.rate;
    }
}

TEST(Construction, ListsPoolAndDefaults) {
    TestVoice v(5);
    // Slots are taken from the end of the free list, so the descending order hands out slot 0
    // first. Other tests rely on this when they look for the first grain in grains[0].
    EXPECT_EQ(v.freeList, (std::vector<int>{4, 3, 2, 1, 0}));
    EXPECT_EQ(v.activeList, (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_EQ(v.freeCount, 5);
    EXPECT_EQ(v.activeCount, 0);
    EXPECT_EQ(v.interval, 0u);
    EXPECT_EQ(v.elapsed, 0u);
    for (const vokGrain& g : v.grains) {
        EXPECT_EQ(g.phase, 0.0);
        EXPECT_EQ(g.envPhase, 0.0);
        EXPECT_EQ(g.increment, 0.0);
        EXPECT_EQ(g.envIncrement, 1.0);
        EXPECT_EQ(g.amplitude, 0.0);
        EXPECT_EQ(g.gainLeft, 0.0);
        EXPECT_EQ(g.gainRight, 0.0);
        EXPECT_EQ(g.glisson, 0.0);
        EXPECT_EQ(g.morph, 0.0);
        EXPECT_EQ(g.attack, 0.25);
        EXPECT_EQ(g.decay, 0.25);
        EXPECT_EQ(g.sustain, 0.5);
        EXPECT_EQ(g.offset, 0);
    }
    EXPECT_EQ(v.level.load(), 0.5);
    EXPECT_EQ(v.width.load(), 0.0);
    EXPECT_EQ(v.length.load(), 0.085);
    EXPECT_EQ(v.density.load(), 10.0);
    EXPECT_FALSE(v.toggle.load());
    EXPECT_FALSE(v.panningMode.load());
    EXPECT_FALSE(v.interp.load());
    EXPECT_FALSE(v.seedPending.load());
}

// Odd states matter because the generator multiplies by the odd number 16807: an odd state stays
// odd and can never reach 0, where the sequence would stand still.
TEST(Construction, EnginesMadeTogetherStartFromDifferentOddStates) {
    // Made within one second, so the clock alone would give them all one state.
    std::vector<std::unique_ptr<TestVoice>> voices;
    std::set<std::int32_t> states;
    for (int i = 0; i < 256; ++i) {
        voices.push_back(std::make_unique<TestVoice>(1));
        const std::int32_t s = voices.back()->rngState;
        // The bit test also works for negative states, for which s % 2 would give -1.
        EXPECT_EQ(s & 1, 1) << "state " << s << " of engine " << i;
        states.insert(s);
    }
    // The set drops duplicates, so equal sizes mean that no two engines share a state.
    EXPECT_EQ(states.size(), voices.size());
}

TEST(Setters, DoubleSettersFoldClampAndIgnore) {
    using Setter = void (vokGranulator::*)(double) noexcept;
    // Member pointers let one loop run every setter against the field it writes.
    struct Case {
        const char* name;
        Setter set;
        std::atomic<double> vokGranulator::*field;
        double argument;
        double expected; // NaN: the field keeps its sentinel
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Level keeps its sign; the other values are folded to their magnitude. Length arrives in
    // milliseconds and is stored in seconds, so -50 becomes 0.05. The random amounts are limited
    // to 1 and then halved: 2.0 gives 0.5 and -0.4 gives 0.2. NaN becomes 0, except for density
    // and sample rate, which ignore it as they ignore 0.
    const Case cases[] = {
        {"level", &vokGranulator::setLevel, &vokGranulator::level, -3.0, -3.0},
        {"level", &vokGranulator::setLevel, &vokGranulator::level, kNaN, 0.0},
        {"width", &vokGranulator::setWidth, &vokGranulator::width, -0.3, 0.3},
        {"width", &vokGranulator::setWidth, &vokGranulator::width, 7.0, 1.0},
        {"width", &vokGranulator::setWidth, &vokGranulator::width, kNaN, 0.0},
        {"length", &vokGranulator::setLength, &vokGranulator::length, -50.0, 0.05},
        {"length", &vokGranulator::setLength, &vokGranulator::length, 0.0, 0.0},
        {"length", &vokGranulator::setLength, &vokGranulator::length, 1e6, 1000.0},
        {"length", &vokGranulator::setLength, &vokGranulator::length, kNaN, 0.0},
        {"density", &vokGranulator::setDensity, &vokGranulator::density, -20.0, 20.0},
        {"density", &vokGranulator::setDensity, &vokGranulator::density, 0.0, kNaN},
        {"density", &vokGranulator::setDensity, &vokGranulator::density, kNaN, kNaN},
        {"rndLength", &vokGranulator::setRndLength, &vokGranulator::rndLength, 2.0, 0.5},
        {"rndLength", &vokGranulator::setRndLength, &vokGranulator::rndLength, kNaN, 0.0},
        {"rndDensity", &vokGranulator::setRndDensity, &vokGranulator::rndDensity, -0.4, 0.2},
        {"rndDensity", &vokGranulator::setRndDensity, &vokGranulator::rndDensity, -inf, 0.5},
        {"absoluteSR", &vokGranulator::setAbsoluteSR, &vokGranulator::absoluteSR, 0.0, kNaN},
        {"absoluteSR", &vokGranulator::setAbsoluteSR, &vokGranulator::absoluteSR, -1.0, kNaN},
        {"absoluteSR", &vokGranulator::setAbsoluteSR, &vokGranulator::absoluteSR, kNaN, kNaN},
        {"absoluteSR", &vokGranulator::setAbsoluteSR, &vokGranulator::absoluteSR, 96000.0, 96000.0},
    };
    // Differs from every expected value in the table, so an ignored argument can be told from a
    // stored one.
    constexpr double kSentinel = 123.25;
    for (const Case& c : cases) {
        TestVoice v(8);
        (v.*c.field).store(kSentinel);
        (v.*c.set)(c.argument);
        // NaN is unequal to itself, so the marker has to be recognised with isnan before
        // comparing.
        const double expected = std::isnan(c.expected) ? kSentinel : c.expected;
        EXPECT_EQ((v.*c.field).load(), expected) << c.name << "(" << c.argument << ")";
    }
}

TEST(Setters, SwitchesAndOverlap) {
    TestVoice v(1024);
    for (const auto& [argument, expected] :
         std::vector<std::pair<int, bool>>{{-1, false}, {0, false}, {1, true}, {7, true}}) {
        v.setToggle(argument);
        EXPECT_EQ(v.toggle.load(), expected) << argument;
        v.setPanningMode(argument);
        EXPECT_EQ(v.panningMode.load(), expected) << argument;
        v.setInterp(argument);
        EXPECT_EQ(v.interp.load(), expected) << argument;
    }
    // The loop ended with 7 and left the switch on, so this shows that a negative value turns it
    // off and is not merely ignored.
    v.setInterp(-5);
    EXPECT_FALSE(v.interp.load());

    // 0 and -3 leave the 10 in place, while 5000 further down is cut to the pool size of 1024.
    v.setOverlap(10);
    v.setOverlap(0);
    v.setOverlap(-3);
    EXPECT_EQ(v.overlap.load(), 10);
    v.setOverlap(5000);
    EXPECT_EQ(v.overlap.load(), 1024);

    // grain() only counts requests; they are served when a block runs, and none runs here.
    v.grain();
    v.grain();
    v.grain();
    EXPECT_EQ(v.grainRequests.load(), 3);
    v.setSeed(77);
    EXPECT_EQ(v.seed.load(), 77);
    EXPECT_TRUE(v.seedPending.load());
}

// Each draw multiplies the state by 16807 and keeps the low 32 bits: 16807 × 282475249 =
// 4747561509943, less 1105 × 2^32, leaves 1622647863. unipolar and bipolar each use up exactly one
// draw.
TEST(RandomSource, SequenceFromOne) {
    TestVoice v(1);
    v.rngState = 1;
    const double u = v.draw();
    EXPECT_EQ(v.rngState, 16807);
    EXPECT_EQ(u, 16807.0 * kScale + 1.0);
    v.unipolar(1.0);
    EXPECT_EQ(v.rngState, 282475249);
    v.bipolar(1.0);
    EXPECT_EQ(v.rngState, 1622647863);
}

// 0 × 16807 stays 0, so each draw returns 1.0, the middle of its range. unipolar halves that to
// 0.5 and bipolar subtracts 1 to get 0.
TEST(RandomSource, ZeroIsAFixedPoint) {
    TestVoice v(1);
    v.rngState = 0;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(v.unipolar(1.0), 0.5);
        EXPECT_EQ(v.bipolar(1.0), 0.0);
        EXPECT_EQ(v.rngState, 0);
    }
}

TEST(RandomSource, ExtremeStatesAreNotClamped) {
    // The state before a draw that lands on `target`: multiply by the inverse of 16807 mod 2^32.
    std::uint32_t inverse = 16807u;
    // Newton's iteration doubles the number of correct low bits. An odd number is its own inverse
    // modulo 8, so it starts with 3 bits and has 48 after four rounds, more than the 32 needed.
    // Unsigned arithmetic wraps, which gives the modulus for free.
    for (int i = 0; i < 5; ++i) {
        inverse *= 2u - 16807u * inverse;
    }
    ASSERT_EQ(inverse * 16807u, 1u);
    // Multiplied as unsigned, since overflow of a signed product would be undefined.
    const auto stateBefore = [&](std::int32_t target) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(target) * inverse);
    };
    TestVoice v(1);
    // The largest state scales to about 1.000000005, so both ranges are left by a tiny amount.
    // Callers of unipolar and bipolar must not count on strict limits.
    v.rngState = stateBefore(std::numeric_limits<std::int32_t>::max());
    EXPECT_GT(v.unipolar(1.0), 1.0);
    // Set again because the draw above moved the state on.
    v.rngState = stateBefore(std::numeric_limits<std::int32_t>::max());
    EXPECT_GT(v.bipolar(1.0), 1.0);
    v.rngState = stateBefore(std::numeric_limits<std::int32_t>::min());
    EXPECT_LT(v.unipolar(1.0), 0.0);
    v.rngState = stateBefore(std::numeric_limits<std::int32_t>::min());
    EXPECT_LT(v.bipolar(1.0), -1.0);
}

// The order of the draws is part of the behaviour: a voice that draws in prepareGrain continues
// from the fourth value, and swapping two draws would change the output for a given seed.
TEST(NewGrain, ThreeDrawsBeforePrepareAndDerivedFields) {
    TestVoice v(4, 44100.0);
    v.rngState = 1;
    v.rndLength.store(0.5);
    v.width.store(1.0);
    v.level.store(0.75);
    v.newGrain(5);
    ASSERT_EQ(v.prepareCalls, 1);
    EXPECT_EQ(v.stateAtPrepare[0], 1622647863); // pan, length and density drawn first
    ASSERT_EQ(v.activeCount, 1);

    const double u1 = 16807.0 * kScale + 1.0;
    const double u2 = 282475249.0 * kScale + 1.0;
    // Deviation around the default length of 0.085 s: u2 - 1 is about 0.1315, which gives about
    // 0.0906 s or 3995 samples. The grouping matters, as the results are compared for exact
    // equality.
    const double lenR = 0.085 + (0.5 * 0.085) * (u2 - 1.0);
    const vokGrain& g = v.grains[0];
    // The envelope runs from 0 to 1 over the grain, so its step is one over the length in samples.
    EXPECT_EQ(g.envIncrement, 1.0 / (lenR * 44100.0));
    EXPECT_EQ(g.amplitude, 0.75);
    EXPECT_EQ(g.offset, 5);
    EXPECT_EQ(g.envPhase, 0.0);
    // Random panning at width 1: p and 1 − p from the first draw.
    EXPECT_EQ(g.gainLeft, 0.0 + u1 * 0.5);
    // The first draw is just above the middle, so left gets about 0.500004 and right the rest up
    // to 1.
    EXPECT_EQ(g.gainRight, 1.0 - u1 * 0.5);
}

// In manual mode width is the position: left gets 1 - width and right gets width. In random mode a
// width of 0 gives both sides full gain. The state is not set here, so none of these results may
// depend on the draw.
TEST(NewGrain, Panning) {
    struct Case {
        bool manual;
        double width;
        double left, right;
    };
    for (const Case& c : {Case{true, 0.0, 1.0, 0.0}, Case{true, 0.5, 0.5, 0.5},
                          Case{true, 1.0, 0.0, 1.0}, Case{false, 0.0, 1.0, 1.0}}) {
        TestVoice v(2);
        v.panningMode.store(c.manual);
        v.width.store(c.width);
        v.newGrain(0);
        ASSERT_EQ(v.activeCount, 1);
        EXPECT_EQ(v.grains[0].gainLeft, c.left) << c.manual << " " << c.width;
        EXPECT_EQ(v.grains[0].gainRight, c.right) << c.manual << " " << c.width;
    }
}

// The interval is the rate divided by the density, with limits on both. 44100 / 132300 is below
// one sample and becomes 1. Densities under 0.001 count as 0.001, so 1e-4 and 1e-300 both give
// 44100 / 0.001 = 44100000.
TEST(NewGrain, IntervalFromRandomisedDensity) {
    struct Case {
        double density;
        std::uint64_t interval;
    };
    for (const Case& c : {Case{441.0, 100}, Case{44100.0 * 3, 1}, Case{1e-4, 44'100'000},
                          Case{1e-300, 44'100'000}}) {
        TestVoice v(2, 44100.0);
        v.density.store(c.density);
        v.newGrain(0);
        EXPECT_EQ(v.interval, c.interval) << c.density;
    }
    // The longest interval is 4e9 samples.
    TestVoice slow(2, 1e9);
    // 1e9 / 0.001 would be 1e12 samples; the limit cuts it to a value that still fits in 32
    // unsigned bits.
    slow.density.store(0.001);
    slow.newGrain(0);
    EXPECT_EQ(slow.interval, 4'000'000'000u);
}

TEST(NewGrain, DroppedGrainsStillDrawAndSetInterval) {
    // Refused by the voice, too short, or no room: every call draws three times, calls
    // prepareGrain and stores the interval.
    TestVoice refused(4);
    refused.accept = false;
    refused.density.store(441.0);
    refused.rngState = 1;
    refused.newGrain(0);
    EXPECT_EQ(refused.activeCount, 0);
    // The state three draws after 1, the same as for an accepted grain, so a refusal does not
    // shift the random sequence of later grains.
    EXPECT_EQ(refused.rngState, 1622647863);
    EXPECT_EQ(refused.interval, 100u);

    TestVoice tooShort(4);
    // Half a sample long. Stored directly in seconds, as setLength would take milliseconds.
    tooShort.length.store(0.5 / 44100.0);
    tooShort.density.store(441.0);
    tooShort.newGrain(0);
    EXPECT_EQ(tooShort.prepareCalls, 1);
    EXPECT_EQ(tooShort.activeCount, 0);
    EXPECT_EQ(tooShort.interval, 100u);
    // The dropped grain must not keep a slot, or the pool would shrink with each one.
    EXPECT_EQ(tooShort.freeCount, 4);

    TestVoice zeroLength(4);
    zeroLength.setLength(0.0);
    zeroLength.newGrain(0);
    EXPECT_EQ(zeroLength.activeCount, 0);
}

// Onsets fall at samples 0, 100, 200 and 300. In blocks of 64 that is 100 - 64 = 36, 200 - 192 = 8
// and 300 - 256 = 44; block 2 has none. The first comes at once because the interval starts at 0.
TEST(Scheduler, OnsetsExactlyIntervalApartAcrossBlocks) {
    TestVoice v(64, 44100.0);
    holdIntervalAt100(v);
    v.setToggle(1);
    for (int b = 0; b < 5; ++b) {
        v.block(64);
    }
    EXPECT_EQ(onsets(v), (std::vector<std::pair<int, long>>{{0, 0}, {1, 36}, {3, 8}, {4, 44}}));
    // elapsed is 0 on the onset's own sample, so 19 samples have been counted at the end of the
    // block.
    EXPECT_EQ(v.elapsed, 64u - 1 - 44);
}

// An onset was due at sample 100, while emission was off. It is not made up for at that time; as
// 127 elapsed samples exceed the interval of 100, the next grain starts as soon as emission is on
// again.
TEST(Scheduler, PausedToggleFallsOnNextBlocksFirstSample) {
    TestVoice v(64, 44100.0);
    holdIntervalAt100(v);
    v.setToggle(1);
    v.block(64);
    v.setToggle(0);
    v.block(64);
    EXPECT_EQ(v.elapsed, 63u + 64u); // the clock keeps counting while off
    v.setToggle(1);
    v.block(64);
    EXPECT_EQ(onsets(v), (std::vector<std::pair<int, long>>{{0, 0}, {2, 0}}));
}

// A density above the sample rate is held to one onset per sample. The scheduler keeps preparing
// after the pool is full, so 40 grains are prepared and 16 sound.
TEST(Scheduler, IntervalOfOneStartsAGrainAtEverySampleUntilThePoolIsFull) {
    TestVoice v(16, 44100.0);
    v.density.store(1e6);
    v.setToggle(1);
    v.block(40);
    EXPECT_EQ(v.prepareCalls, 40);
    EXPECT_EQ(v.activeCount, 16);
    ASSERT_EQ(v.birthCount, 16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(v.births[static_cast<std::size_t>(i)].offset, i);
    }
    EXPECT_EQ(v.elapsed, 0u); // the last onset fell on the block's last sample
}

TEST(Scheduler, ManualGrainsComeFirstAtPositionZero) {
    TestVoice v(64, 44100.0);
    holdIntervalAt100(v);
    v.setToggle(1);
    v.block(64);
    v.grain();
    v.grain();
    v.block(64);
    // Both manual grains share position 0, and the automatic onset stays at 36 as if they had not
    // happened.
    EXPECT_EQ(onsets(v), (std::vector<std::pair<int, long>>{{0, 0}, {1, 0}, {1, 0}, {1, 36}}));

    // Manual grains are served with emission off too.
    TestVoice quiet(8);
    quiet.grain();
    quiet.block(32);
    EXPECT_EQ(onsets(quiet), (std::vector<std::pair<int, long>>{{0, 0}}));
}

// A block serves at most 16 requests and clears the counter, so the other four are lost and not
// carried into the next block.
TEST(Scheduler, RequestsBeyondSixteenAreDropped) {
    TestVoice v(64);
    for (int i = 0; i < 20; ++i) {
        v.grain();
    }
    v.block(64);
    EXPECT_EQ(v.prepareCalls, 16);
    EXPECT_EQ(v.grainRequests.load(), 0);
    v.block(64);
    EXPECT_EQ(v.prepareCalls, 16);
}

// A manual grain draws a new density and stores the interval, but must not restart the clock. If
// it did, the next automatic onset would lie 80 samples after it, beyond this block of 64, and not
// at 80 - 64 = 16.
TEST(Scheduler, ManualGrainChangesIntervalButNotElapsed) {
    TestVoice v(64, 44100.0);
    holdIntervalAt100(v);
    v.setToggle(1);
    v.block(64);
    ASSERT_EQ(v.elapsed, 63u);
    v.density.store(551.25); // interval 80
    v.grain();
    v.block(64);
    // The manual grain at 0 stored interval 80; the automatic onset stays 80 samples after the
    // last automatic one (sample 0 of the first block).
    EXPECT_EQ(v.interval, 80u);
    EXPECT_EQ(onsets(v), (std::vector<std::pair<int, long>>{{0, 0}, {1, 0}, {1, 16}}));
}

// With no samples to step through there is no automatic onset, even with emission on, and the
// clock does not move.
TEST(Scheduler, NonPositiveBlockLengthRendersNothingAndKeepsTheClock) {
    TestVoice v(8);
    v.setToggle(1);
    v.grain();
    v.block(0);
    EXPECT_EQ(v.prepareCalls, 1); // the request is served at position 0
    EXPECT_EQ(v.elapsed, 0u);
    EXPECT_EQ(v.activeCount, 1);
}

// The limit is checked only when a grain is admitted. The three refused grains were still
// prepared, and lowering the limit below the number sounding lets those two go on.
TEST(Admission, OverlapLimitsSoundingGrainsButStopsNone) {
    TestVoice v(8);
    v.setOverlap(2);
    for (int i = 0; i < 5; ++i) {
        v.grain();
    }
    v.block(64);
    EXPECT_EQ(v.prepareCalls, 5);
    EXPECT_EQ(v.activeCount, 2);
    v.setOverlap(1);
    v.block(64);
    EXPECT_EQ(v.activeCount, 2);
    EXPECT_EQ(v.activeGrains.load(), 2);
}

TEST(Admission, PoolExhaustionAndLastInFirstOutReuse) {
    TestVoice v(4);
    // The second and fourth grains last 10 samples and end in the first block; the others outlast
    // both blocks.
    v.lifetimes = {1000, 10, 1000, 10, 1000, 1000, 1000};
    for (int i = 0; i < 5; ++i) {
        v.grain();
    }
    v.block(64);
    EXPECT_EQ(v.prepareCalls, 5); // the fifth was prepared, then found no slot
    // Slots 1 and 3 end in the block: 3 moves into 1's place and ends there too.
    EXPECT_EQ(v.activeCount, 2);
    // Removal puts the last active entry into the gap and looks at that place again: 0 1 2 3
    // becomes 0 3 2, then 0 2. Without the second look, grain 3 would be skipped. Slots 1 and 3
    // are freed in that order.
    EXPECT_EQ(v.activeList[0], 0);
    EXPECT_EQ(v.activeList[1], 2);
    EXPECT_EQ(v.freeCount, 2);
    EXPECT_EQ(v.freeList[0], 1);
    EXPECT_EQ(v.freeList[1], 3);

    v.grain();
    v.grain();
    v.block(64);
    // The slot freed last is taken first.
    EXPECT_EQ(v.activeList[2], 3);
    EXPECT_EQ(v.activeList[3], 1);
    EXPECT_EQ(v.freeCount, 0);
}

TEST(Admission, GrainEndingInItsBirthBlockIsNotCounted) {
    TestVoice v(8);
    v.lifetimes = {10, 100};
    v.grain();
    v.grain();
    v.block(64);
    EXPECT_EQ(v.renderCalls, 2);
    // The count is published after rendering, so the 10-sample grain, though rendered, no longer
    // appears in it.
    EXPECT_EQ(v.activeGrains.load(), 1);
    // Sample 9 is the last of the short grain. At the default width of 0 both channels have gain
    // 1, so each grain adds its level of 0.5.
    EXPECT_EQ(v.left[9], 0.5 * 1.0 + 0.5 * 1.0);
    EXPECT_EQ(v.left[10], 0.5); // only the longer grain is left
    v.block(64);
    EXPECT_EQ(v.activeGrains.load(), 0);
}

TEST(Admission, RenderSumsFromEachGrainsOffset) {
    TestVoice v(8, 44100.0);
    holdIntervalAt100(v);
    v.level.store(0.25);
    v.setToggle(1);
    v.block(64);
    v.block(64);
    // Block 2: the grain of block 1 everywhere, the new one from sample 36 on.
    EXPECT_EQ(v.left[35], 0.25);
    EXPECT_EQ(v.left[36], 0.5);
    EXPECT_EQ(v.right[63], 0.5);
}

TEST(Reproducibility, SameSeedSameOutputWhateverTheClockSeed) {
    TestVoice a(64, 48000.0), b(64, 48000.0), other(64, 48000.0);
    // Different states before seeding stand for engines made at different times; the seed has to
    // override them completely.
    a.rngState = 12345;
    b.rngState = -987654;
    for (TestVoice* v : {&a, &b, &other}) {
        // Grains last 300 samples with onsets about 120 apart, so they overlap and cross block
        // borders, which makes the comparison cover slot reuse as well.
        v->defaultLifetime = 300;
        v->density.store(400.0);
        v->rndDensity.store(0.5);
        v->rndLength.store(0.5);
        v->width.store(0.8);
        v->setToggle(1);
        v->setSeed(v == &other ? 2025 : 2024);
    }
    bool otherDiffers = false;
    for (int block = 0; block < 50; ++block) {
        a.block(64);
        b.block(64);
        other.block(64);
        // Exact comparison of whole blocks, stopping at the first that differs, since later blocks
        // would only repeat the failure.
        ASSERT_EQ(a.left, b.left) << block;
        ASSERT_EQ(a.right, b.right) << block;
        otherDiffers = otherDiffers || other.left != a.left;
    }
    // Guards against passing on silence: 3200 samples at an interval of around 120 should give
    // well over 15 grains.
    EXPECT_GT(a.birthCount, 15);
    EXPECT_TRUE(otherDiffers); // the output does depend on the seed
}

// The seed waits until a block begins, so the random state changes only there and not in the call
// to setSeed.
TEST(Reproducibility, SeedAppliesAtTheStartOfTheNextBlock) {
    TestVoice v(8);
    v.rngState = 9;
    v.setSeed(5);
    EXPECT_EQ(v.rngState, 9);
    v.block(16);
    EXPECT_FALSE(v.seedPending.load());
    // Emission is off and no grain was requested, so the state is still the seed itself.
    EXPECT_EQ(v.rngState, 5); // no grain drew in the block
}
