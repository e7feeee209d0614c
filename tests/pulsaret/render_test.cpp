// The pulsaret renderer: worked cases, the fast run length, and fast runs against the guarded
// step on random grains.
#include "pulsaret/vokPulsaret.h"
#include "tests/support/engine_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

// A grain at full amplitude on both channels playing wave1 only, with the default window shares.
vokGrain unitGrain(double increment, double envIncrement, double phase = 0.0) {
    // The tests below lean on the values vokGrain starts with: envelope position 0, no glisson,
    // morph 0, and attack and decay shares of 0.25 each.
    vokGrain g;
    g.phase = phase;
    g.increment = increment;
    g.envIncrement = envIncrement;
    g.amplitude = 1.0;
    g.gainLeft = 1.0;
    g.gainRight = 1.0;
    return g;
}

// Attack and decay shares with the sustain that fills the rest of the life.
void setShares(vokGrain& g, double attack, double decay) {
    g.attack = attack;
    g.decay = decay;
    // Nothing is clamped: shares of 0.125 and 0.125 leave a sustain of 0.75, while a decay of
    // -0.25 with an attack of 0.125 gives 1.125. FastRuns uses such odd shares on purpose.
    g.sustain = 1.0 - (attack + decay);
}

// The voice gets views, not copies: tableOf keeps only the vector's data pointer. The vectors must
// therefore outlive every render and must not be resized in between, and a temporary passed here
// would leave a dangling table.
void useTables(vokPulsaret& v, const std::vector<float>& wave1, const std::vector<float>& window,
               const std::vector<float>& wave2) {
    v.wave1 = tableOf(wave1);
    v.window = tableOf(window);
    v.wave2 = tableOf(wave2);
}

// Frame k of the window holds k, so a grain's output names the window frame it read.
const std::vector<float> kFrameNumbers = {0, 1, 2, 3, 4, 5, 6, 7};
// A table of one frame reads the same at every phase. Used as a wave or window it drops out of the
// product, so the output shows the other factors alone.
const std::vector<float> kOne = {1.0f};
const std::vector<float> kZero = {0.0f};

// 300 samples of a grain through renderGrain and through the guarded steps alone: the same
// outputs and the same grain after them.
::testing::AssertionResult soundsAsGuarded(vokPulsaret& v, vokGrain g) {
    // Rendering moves the grain on in place, so the second copy has to be taken before either
    // call. The caller's grain stays as it was, since g is passed by value.
    vokGrain guarded = g;
    std::vector<double> left(300, 0.0);
    std::vector<double> right(300, 0.0);
    std::vector<double> leftGuarded(300, 0.0);
    std::vector<double> rightGuarded(300, 0.0);
    v.renderGrain(g, left.data(), right.data(), 300);
    v.renderGrainGuarded(guarded, leftGuarded.data(), rightGuarded.data(), 300);
    if (!sameBits(left, leftGuarded) || !sameBits(right, rightGuarded)) {
        return ::testing::AssertionFailure() << "the outputs differ";
    }
    // Equal outputs are not enough: a difference in phase or envelope position would only be heard
    // in the next block, so the state left behind is compared too.
    return sameGrain(g, guarded);
}

} // namespace

TEST(Render, NothingToRenderLeavesEverythingAlone) {
    vokPulsaret v(4, 44100.0);
    useTables(v, kOne, kOne, kOne);
    // A count of zero or below renders nothing and still returns true, because the grain has not
    // ended. The grain starts in mid-life and the outputs at 7.0, so that any step or write would
    // show.
    for (const std::int64_t n : {std::int64_t{0}, std::int64_t{-3}}) {
        vokGrain g = unitGrain(0.01, 0.1, 0.3);
        g.envPhase = 0.4;
        const vokGrain before = g;
        std::vector<double> left(4, 7.0);
        std::vector<double> right(4, 7.0);
        EXPECT_TRUE(v.renderGrain(g, left.data(), right.data(), n));
        EXPECT_TRUE(sameGrain(g, before));
        EXPECT_EQ(left, std::vector<double>(4, 7.0));
        EXPECT_EQ(right, std::vector<double>(4, 7.0));
    }
}

TEST(Render, FourSampleGrainWritesThreeSamples) {
    vokPulsaret v(4, 44100.0);
    const std::vector<float> wave1 = {0.5f};
    useTables(v, wave1, kOne, kZero);
    for (const bool interp : {false, true}) {
        v.setInterp(interp);
        // The envelope steps before a sample is written, so the positions are 0.25, 0.5, 0.75 and
        // 1.0. Reaching 1.0 ends the grain without a sample, which is why four steps give three
        // samples and the call returns false.
        vokGrain g = unitGrain(0.01, 0.25);
        g.gainRight = 0.5;
        // Starting from 100 proves that the renderer adds to the outputs instead of overwriting
        // them: left becomes 100 + 0.5, right 100 + 0.5 × 0.5, and the samples after the end stay
        // at 100.
        std::vector<double> left(8, 100.0);
        std::vector<double> right(8, 100.0);
        EXPECT_FALSE(v.renderGrain(g, left.data(), right.data(), 8));
        EXPECT_EQ(left, (std::vector<double>{100.5, 100.5, 100.5, 100, 100, 100, 100, 100}));
        EXPECT_EQ(right, (std::vector<double>{100.25, 100.25, 100.25, 100, 100, 100, 100, 100}));
        EXPECT_EQ(g.envPhase, 1.0);
        // The sample that ends the grain does not move the phase, so there are three steps and not
        // four. They are added one by one because 3 × 0.01 may round differently from the running
        // sum.
        EXPECT_EQ(g.phase, ((0.0 + 0.01) + 0.01) + 0.01);
    }
}

TEST(Render, WindowSegments) {
    struct Case {
        const char* name;
        double attack;
        double decay;
        std::vector<double> frames; // window frame read by each sample until the grain ends
    };
    // Window positions 0.25, 0.5 … 0.5, 0.75: e = 0.25 and e = 0.75 fall into the later segment.
    const Case cases[] = {
        {"shares 0.25, 0.5, 0.25", 0.25, 0.25, {2, 4, 4, 4, 4, 4, 6}},
        {"attack 0 reads from the middle", 0.0, 0.25, {4, 4, 4, 4, 4, 4, 6}},
        {"decay 0 holds the middle to the end", 0.25, 0.0, {2, 4, 4, 4, 4, 4, 4}},
        {"no sustain", 0.5, 0.5, {1, 2, 3, 4, 5, 6, 7}},
    };
    vokPulsaret v(4, 44100.0);
    useTables(v, kOne, kFrameNumbers, kZero);
    for (const Case& c : cases) {
        // A step of 0.125 is exact in binary, so the envelope lands precisely on the borders at
        // 0.25, 0.5 and 0.75. The wave is constant, so its phase can stand still.
        vokGrain g = unitGrain(0.0, 0.125);
        setShares(g, c.attack, c.decay);
        std::vector<double> left(8, 0.0);
        std::vector<double> right(8, 0.0);
        EXPECT_FALSE(v.renderGrain(g, left.data(), right.data(), 8)) << c.name;
        std::vector<double> expected = c.frames;
        expected.push_back(0.0); // the eighth sample ends the grain
        EXPECT_EQ(left, expected) << c.name;
    }
}

TEST(Render, SegmentBordersBelongToTheLaterSegment) {
    // Shares for which the earlier segment's formula misses 0.5 at the border by rounding.
    struct Case {
        const char* name;
        double attack;
        double decay;
        double frame; // read by the first sample, at e exactly on the border
    };
    // Position 0.5 is exactly frame 4. The second case expects frame 3 because the decay's own
    // formula rounds to just below 0.5 there, whereas the sustain would have given 4; the frame
    // thus tells which segment was used.
    const Case cases[] = {
        {"end of the attack holds the middle", 0.00325, 0.25, 4.0},
        {"end of the sustain starts the decay", 0.0, 0.00075, 3.0},
    };
    vokPulsaret v(4, 44100.0);
    useTables(v, kOne, kFrameNumbers, kZero);
    for (const Case& c : cases) {
        vokGrain g = unitGrain(0.0, 0.0);
        setShares(g, c.attack, c.decay);
        // The envelope starts at 0 and steps before reading, so the first step is itself the
        // position tested: the end of the attack, or, without an attack, the end of the sustain.
        // The latter is summed as sustain + attack, since another order could round to a
        // neighbouring value.
        g.envIncrement = c.attack > 0.0 ? c.attack : g.sustain + g.attack;
        double left = 0.0;
        double right = 0.0;
        EXPECT_TRUE(v.renderGrain(g, &left, &right, 1)) << c.name;
        EXPECT_EQ(left, c.frame) << c.name;
    }
}

// The comparisons are exact, so this test fixes the order of the operations as well as the result.
// A regrouping that is equal on paper can change the last bit and fail here.
TEST(Render, SampleArithmeticInItsOrder) {
    const std::vector<float> wave1 = {0.3f, -0.8f};
    const std::vector<float> wave2 = {0.55f, 0.1f};
    const std::vector<float> window = {0.77f};
    vokPulsaret v(4, 44100.0);
    useTables(v, wave1, window, wave2);
    v.setInterp(1);
    vokGrain g = unitGrain(0.25, 0.1);
    g.morph = 0.7;
    g.amplitude = 0.9;
    g.gainLeft = 0.9;
    g.gainRight = 0.35;
    // Outputs that are not zero make the final addition round too, so adding the grain is covered
    // along with computing it.
    double left = 0.123;
    double right = -0.456;
    EXPECT_TRUE(v.renderGrain(g, &left, &right, 1));

    // Phase 0.25 of two frames lies halfway between them; the window has one frame.
    const double first = (0.5 * (double{-0.8f} - double{0.3f})) + double{0.3f};
    const double second = (0.5 * (double{0.1f} - double{0.55f})) + double{0.55f};
    const double mix = (first * (1.0 - 0.7)) + (second * 0.7);
    // Window times mix comes first, then the amplitude, then each channel's gain. In round numbers
    // the waves give -0.25 and 0.325, the mix 0.1525 and s 0.1057, so left ends near 0.218 and
    // right near -0.419.
    const double s = (double{0.77f} * mix) * 0.9;
    EXPECT_EQ(left, (s * 0.9) + 0.123);
    EXPECT_EQ(right, (s * 0.35) + -0.456);

    // The phase step at envelope position e is ((e × glisson) + 1) × increment.
    vokGrain swept = unitGrain(0.013, 0.1);
    swept.glisson = 1.3;
    std::vector<double> l(3, 0.0);
    std::vector<double> r(3, 0.0);
    EXPECT_TRUE(v.renderGrain(swept, l.data(), r.data(), 3));
    double phase = 0.0;
    double e = 0.0;
    for (int k = 0; k < 3; ++k) {
        // The envelope moves before the phase, so the first phase step already uses e = 0.1 and is
        // (0.13 + 1) × 0.013 = 0.01469. Both values are running sums, as in the renderer, to
        // collect the same rounding.
        e += 0.1;
        phase += ((e * 1.3) + 1.0) * 0.013;
    }
    EXPECT_EQ(swept.phase, phase);
    EXPECT_EQ(swept.envPhase, e);
}

TEST(Render, WindowFramesFourAndSeven) {
    vokPulsaret v(4, 44100.0);
    useTables(v, kOne, kFrameNumbers, kZero);
    vokGrain g = unitGrain(0.0, 1.0 / 64.0);
    std::vector<double> left(64, 0.0);
    std::vector<double> right(64, 0.0);
    EXPECT_FALSE(v.renderGrain(g, left.data(), right.data(), 64));
    // Sample k is at e = (k + 1) / 64: the sustain spans e from 0.25 to 0.75.
    for (int k = 15; k < 47; ++k) {
        EXPECT_EQ(left[k], 4.0) << k;
    }
    EXPECT_EQ(left[55], 6.0); // position 0.75
    EXPECT_EQ(left[58], 6.0); // position 0.84375
    // Frame 7 begins at 7/8 = 0.875. A decay share of 0.25 covers half the window, so the position
    // moves two steps of 1/64 per sample and reaches 0.875 at k = 59, where e = 60/64.
    for (int k = 59; k < 63; ++k) {
        EXPECT_EQ(left[k], 7.0) << k; // positions 0.875 … 0.96875
    }
    // Here e is 64/64 = 1, which ends the grain before anything is written.
    EXPECT_EQ(left[63], 0.0);
}

TEST(Render, TableReadingModes) {
    // Two channels: the second one must never be heard.
    const std::vector<float> wave1 = {0, 99, 1, 99, 2, 99, 10, 99};
    vokPulsaret v(4, 44100.0);
    // With two channels the eight values are four frames, whose first channel holds 0, 1, 2 and
    // 10. Hearing anything near 99 would mean the stride was ignored.
    v.wave1 = tableOf(wave1, 2);
    v.window = tableOf(kOne);
    v.wave2 = tableOf(kZero);
    struct Case {
        bool interp;
        double phase; // before the step of 0.125
        double expected;
    };
    // A start at 0.75 reads at 0.875 × 4 = 3.5: truncated that is frame 3 with 10, and
    // interpolated it lies between 10 and, wrapping round, 0, hence 5. A start at 0.25 reads at
    // 1.5, between the values 1 and 2.
    const Case cases[] = {
        {false, 0.75, 10.0}, // last frame
        {true, 0.75, 5.0},   // halfway from the last frame back to the first
        {true, 0.25, 1.5},   // halfway from frame 1 to frame 2
        {false, 0.25, 1.0},
    };
    for (const Case& c : cases) {
        v.setInterp(c.interp);
        vokGrain g = unitGrain(0.125, 0.01, c.phase);
        double left = 0.0;
        double right = 0.0;
        EXPECT_TRUE(v.renderGrain(g, &left, &right, 1));
        EXPECT_EQ(left, c.expected) << c.interp << " " << c.phase;
    }
}

TEST(Render, StepsOfMoreThanOnePeriod) {
    const std::vector<float> wave1 = {0.25f, 1.0f, 3.0f, 1.0f};
    const std::vector<float> wave2 = {0.5f, 2.0f, 4.0f, 2.0f};
    const std::vector<float> window = {0.5f};
    vokPulsaret v(4, 44100.0);
    useTables(v, wave1, window, wave2);

    // 1.5 periods per sample hold the phase at 0: the window times the first frames' crossfade.
    vokGrain up = unitGrain(1.5, 0.01);
    up.morph = 0.5;
    std::vector<double> left(5, 0.0);
    std::vector<double> right(5, 0.0);
    EXPECT_TRUE(v.renderGrain(up, left.data(), right.data(), 5));
    // The product is 0.5 × (0.125 + 0.25) = 0.1875, made of values that are exact in binary, so
    // the exact comparison does not depend on the order of operations.
    EXPECT_EQ(left, std::vector<double>(5, 0.5 * (0.25 * 0.5 + 0.5 * 0.5)));
    EXPECT_EQ(up.phase, 0.0);

    // −1.5 is applied: −1.5, then −0.5 after adding 1, then 0.5 after taking floor away.
    vokGrain down = unitGrain(-1.5, 0.01);
    down.morph = 0.5;
    double l = 0.0;
    double r = 0.0;
    EXPECT_TRUE(v.renderGrain(down, &l, &r, 1));
    EXPECT_EQ(down.phase, 0.5);
    // Phase 0.5 of four frames is frame 2, which holds 3 in wave1 and 4 in wave2, so the sample is
    // 0.5 × 3.5 = 1.75.
    EXPECT_EQ(l, 0.5 * (3.0 * 0.5 + 4.0 * 0.5));
}

TEST(Render, RunawayValuesStayInsideTheTables) {
    struct Case {
        const char* name;
        double phase;
        double increment;
        double envIncrement;
        double expectedPhase; // after one sample
    };
    // A phase with no usable value falls back to 0; a finite one is wrapped. For the step of
    // -7.25: 0.5 - 7.25 = -6.75, adding 1 gives -5.75, and taking its floor of -6 away leaves
    // 0.25. A NaN envelope also resets the phase, because it enters the step even when glisson is
    // 0.
    const Case cases[] = {
        {"phase NaN", kNaN, 0.1, 0.01, 0.0},
        {"phase infinite", kInf, 0.1, 0.01, 0.0},
        {"phase far below", -1e300, 0.1, 0.01, 0.0},
        {"phase several periods up", 3.75, 0.125, 0.01, 0.875},
        {"step NaN", 0.5, kNaN, 0.01, 0.0},
        {"step of many periods down", 0.5, -7.25, 0.01, 0.25},
        {"envelope NaN", 0.5, 0.125, kNaN, 0.0},
        {"envelope running backwards", 0.5, 0.125, -0.3, 0.625},
    };
    vokPulsaret v(4, 44100.0);
    useTables(v, kFrameNumbers, kFrameNumbers, kFrameNumbers);
    for (const bool interp : {false, true}) {
        v.setInterp(interp);
        for (const Case& c : cases) {
            vokGrain g = unitGrain(c.increment, c.envIncrement, c.phase);
            g.morph = 0.5;
            std::vector<double> left(16, 0.0);
            std::vector<double> right(16, 0.0);
            // One sample first, so that the phase can be checked right after the correction; the
            // other 15 then show that the grain goes on from there. The calls return true even for
            // a NaN or negative envelope, which does not count as having reached the end.
            EXPECT_TRUE(v.renderGrain(g, left.data(), right.data(), 1)) << c.name;
            EXPECT_EQ(g.phase, c.expectedPhase) << c.name;
            EXPECT_TRUE(std::isfinite(left[0])) << c.name;
            EXPECT_TRUE(v.renderGrain(g, left.data() + 1, right.data() + 1, 15)) << c.name;
            for (const double s : left) {
                EXPECT_TRUE(std::isfinite(s)) << c.name;
            }
        }
    }
}

TEST(Render, TwoGrainsAddIntoTheSameOutputs) {
    const std::vector<float> wave1 = {0.1f, 0.7f, -0.4f, 0.9f, -0.2f};
    const std::vector<float> window = {0.25f, 0.5f, 1.0f, 0.5f};
    vokPulsaret v(4, 44100.0);
    useTables(v, wave1, window, kZero);
    vokGrain a = unitGrain(0.03, 0.05);
    vokGrain b = unitGrain(0.07, 0.02, 0.4);
    b.gainLeft = 0.3;
    // The copies are taken before the first render, which moves a and b on, so both passes start
    // from the same states.
    vokGrain aAlone = a;
    vokGrain bAlone = b;

    constexpr int kLength = 16;
    constexpr int kLater = 5;
    std::vector<double> left(kLength, 0.0);
    std::vector<double> right(kLength, 0.0);
    v.renderGrain(a, left.data(), right.data(), kLength);
    // Moving both pointers by the same amount starts the second grain five samples later; the
    // renderer itself knows nothing of the delay.
    v.renderGrain(b, left.data() + kLater, right.data() + kLater, kLength - kLater);

    std::vector<double> leftA(kLength, 0.0);
    std::vector<double> rightA(kLength, 0.0);
    std::vector<double> leftB(kLength, 0.0);
    std::vector<double> rightB(kLength, 0.0);
    v.renderGrain(aAlone, leftA.data(), rightA.data(), kLength);
    v.renderGrain(bAlone, leftB.data() + kLater, rightB.data() + kLater, kLength - kLater);
    for (int k = 0; k < kLength; ++k) {
        // Exact equality is fair here: the shared buffer starts at 0, so it holds the first
        // grain's sample unchanged when the second is added, which is the same single addition.
        EXPECT_EQ(left[k], leftA[k] + leftB[k]) << k;
        EXPECT_EQ(right[k], rightA[k] + rightB[k]) << k;
        if (k < kLater) {
            EXPECT_EQ(leftB[k], 0.0) << k;
        } else {
            EXPECT_NE(leftB[k], 0.0) << k;
        }
    }
}

TEST(FastRuns, StepBoundsAndChoice) {
    struct Case {
        const char* name;
        double increment;
        double glisson;
        double phase;
        double envIncrement;
        bool rising;
        bool falling;
        bool fast;
    };
    // The step runs from increment at e = 0 to (1 + glisson) × increment at e = 1, and these two
    // ends give the bounds. For example 0.04 with glisson -2.5 ends at -0.06, so it both rises and
    // falls but stays under the limit of 0.0625; with -2.7 it ends at -0.068 and is refused. The
    // limit itself is already too large, and the phase must lie in [0, 1).
    const Case cases[] = {
        {"end step 0.075", 0.05, 0.5, 0.0, 0.001, true, false, false},
        {"no glisson", 0.05, 0.0, 0.0, 0.001, true, false, true},
        {"downwards", -0.05, 0.0, 0.5, 0.001, false, true, true},
        {"reversal", 0.04, -2.5, 0.5, 0.001, true, true, true},
        {"reversal past the limit", 0.04, -2.7, 0.5, 0.001, true, true, false},
        {"sweep to rest", 0.01, -1.0, 0.5, 0.001, true, false, true},
        {"standing still", 0.0, 3.0, 0.5, 0.001, false, false, true},
        {"step at the limit", 0.0625, 0.0, 0.0, 0.001, true, false, false},
        {"phase 1", 0.01, 0.0, 1.0, 0.001, true, false, false},
        {"phase below 0", 0.01, 0.0, -0.1, 0.001, true, false, false},
        {"phase NaN", 0.01, 0.0, kNaN, 0.001, true, false, false},
        {"envelope step 0", 0.01, 0.0, 0.5, 0.0, true, false, false},
        {"step NaN", kNaN, 0.0, 0.5, 0.001, false, false, false},
    };
    const std::vector<float> wave = {0.2f, -0.5f, 0.9f, 0.4f, -0.1f};
    vokPulsaret v(4, 44100.0);
    useTables(v, wave, kFrameNumbers, wave);
    for (const Case& c : cases) {
        vokGrain g = unitGrain(c.increment, c.envIncrement, c.phase);
        g.glisson = c.glisson;
        const vokRunLoop::StepBounds bounds = vokPulsaret::stepBounds(g);
        EXPECT_EQ(bounds.rising, c.rising) << c.name;
        EXPECT_EQ(bounds.falling, c.falling) << c.name;
        EXPECT_EQ(vokRunLoop::fastAllowed(bounds, g.envIncrement, g.phase, g.envPhase), c.fast)
            << c.name;

        // Whichever way the grain goes, it sounds as with the guarded step alone.
        EXPECT_TRUE(soundsAsGuarded(v, g)) << c.name;
    }
    EXPECT_EQ(vokPulsaret::stepBounds(unitGrain(0.04, 0.0)).largest, 0.04);
    vokGrain swept = unitGrain(0.02, 0.0);
    swept.glisson = -3.0;
    // The largest step is a magnitude: 0.02 × (1 - 3) = -0.04 outweighs the 0.02 at the start.
    EXPECT_EQ(vokPulsaret::stepBounds(swept).largest, 0.04);
}

// The fast reads take no range test, so a grain whose envelope or window position could leave
// the tables' range takes the guarded step, and sounds the same either way.
TEST(FastRuns, PositionsOutsideTheTablesKeepTheGuardedStep) {
    struct Case {
        const char* name;
        double envPhase;
        double attack;
        double decay;
        bool fast;
    };
    // A share of 0 makes its scale infinite, which is accepted because that segment is never
    // entered. An attack of 1e-310 is above 0, yet 0.5 / 1e-310 overflows to infinity, so it is
    // refused. A decay of -0.0 gives minus infinity and is refused like a negative share.
    const Case cases[] = {
        {"the usual shares", 0.0, 0.125, 0.125, true},
        {"midway", 0.5, 0.125, 0.125, true},
        {"no attack", 0.0, 0.0, 0.25, true},
        {"no decay", 0.0, 0.25, 0.0, true},
        {"envelope below 0", -0.5, 0.125, 0.125, false},
        {"envelope at 1", 1.0, 0.125, 0.125, false},
        {"envelope NaN", kNaN, 0.125, 0.125, false},
        {"decay below 0", 0.0, 0.125, -0.25, false},
        {"decay -0", 0.0, 0.125, -0.0, false},
        {"attack with an infinite scale", 0.0, 1e-310, 0.125, false},
    };
    vokPulsaret v(4, 44100.0);
    useTables(v, kFrameNumbers, kFrameNumbers, kFrameNumbers);
    for (const Case& c : cases) {
        vokGrain g = unitGrain(0.01, 1e-3);
        g.envPhase = c.envPhase;
        setShares(g, c.attack, c.decay);
        // The two tests cover different things, the phase and envelope range here and the window
        // position's scales below, and a fast run needs both.
        const bool fast = vokRunLoop::fastAllowed(vokPulsaret::stepBounds(g), g.envIncrement,
                                                  g.phase, g.envPhase) &&
                          vokPulsaret::windowScalesInRange(g.attack, 0.5 / g.attack, 0.5 / g.decay);
        EXPECT_EQ(fast, c.fast) << c.name;
        EXPECT_TRUE(soundsAsGuarded(v, g)) << c.name;
    }
}

TEST(FastRuns, RunLength) {
    // A power of two keeps the quotients exact, so the expected lengths do not hang on rounding.
    constexpr double kStep = 1.0 / 64.0;
    struct Case {
        const char* name;
        double phase;
        double envPhase;
        std::int64_t remaining;
        double envIncrement;
        double largest;
        bool rising;
        bool falling;
        std::int64_t expected;
    };
    // The expected length is the smaller of the distances to the envelope's end and to the phase
    // border ahead, counted in steps, less a margin of 2, cut to a whole number and kept between 0
    // and the remaining samples. Rising from 0.75: 0.25 × 64 = 16, so 14. From 0.9 with steps of
    // 0.01 the quotient falls just short of 10, so 7 and not 8. The huge quotient of 1e300 must be
    // capped before it becomes an integer.
    const Case cases[] = {
        {"envelope limit", 0.5, 0.5, 1000, 0.01, 0.001, true, false, 48},
        {"rising", 0.75, 0.0, 1000, 1e-6, kStep, true, false, 14},
        {"rising from low", 0.25, 0.0, 1000, 1e-6, kStep, true, false, 46},
        {"falling", 0.25, 0.0, 1000, 1e-6, kStep, false, true, 14},
        {"falling from high", 0.75, 0.0, 1000, 1e-6, kStep, false, true, 46},
        {"both, nearer the top", 0.875, 0.0, 1000, 1e-6, kStep, true, true, 6},
        {"both, nearer the bottom", 0.125, 0.0, 1000, 1e-6, kStep, true, true, 6},
        {"step 0", 0.999, 0.5, 1000, kStep, 0.0, false, false, 30},
        {"rounded phase distance", 0.9, 0.0, 1000, 1e-6, 0.01, true, false, 7},
        {"margin eats a limit of 2", 0.5, 0.0, 1000, 0.5, 0.0, false, false, 0},
        {"margin leaves a half sample", 0.5, 0.0, 1000, 0.4, 0.0, false, false, 0},
        {"margin leaves one sample", 0.5, 0.25, 1000, 0.25, 0.0, false, false, 1},
        {"rem smaller than the limit", 0.5, 0.5, 20, 0.01, 0.001, true, false, 20},
        {"rem equal to the limit", 0.5, 0.5, 48, 0.01, 0.001, true, false, 48},
        {"rem larger than the limit", 0.5, 0.5, 49, 0.01, 0.001, true, false, 48},
        {"envelope at its end", 0.5, 1.0, 1000, 0.01, 0.001, true, false, 0},
        {"envelope NaN", 0.5, kNaN, 1000, 0.01, 0.001, true, false, 0},
        {"limit beyond 64 bits", 0.5, 0.0, 1000, 1e-300, 0.0, false, false, 1000},
    };
    for (const Case& c : cases) {
        const vokRunLoop::StepBounds bounds{c.largest, c.rising, c.falling};
        EXPECT_EQ(
            vokRunLoop::fastRunLength(c.phase, c.envPhase, c.envIncrement, bounds, c.remaining),
            c.expected)
            << c.name;
    }
}

TEST(FastRuns, TheSpeedUpRendersTheGuardedSamples) {
    // The fixed seed makes a failing trial repeatable with the same standard library; the
    // distributions may give other values in another one. Adding or moving a draw changes every
    // grain after it.
    std::mt19937_64 rng(0x5eed);
    auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng);
    };
    // Drawing the logarithm evenly gives each power of ten the same weight, so tiny steps turn up
    // as often as large ones. Both bounds must be above 0.
    auto logUniform = [&](double lo, double hi) {
        return std::exp(uniform(std::log(lo), std::log(hi)));
    };
    auto chance = [&](double p) { return uniform(0.0, 1.0) < p; };
    auto randomTable = [&](std::vector<float>& samples, std::int64_t channels) {
        const auto frames = static_cast<std::size_t>(uniform(1.0, 300.0));
        // Resizing may move the storage, which leaves an earlier view of this vector invalid.
        // Callers must put the returned view into the voice before the next render, and the
        // vectors live outside the trial loop for the same reason.
        samples.resize(frames * static_cast<std::size_t>(channels));
        for (float& s : samples) {
            s = static_cast<float>(uniform(-1.0, 1.0));
        }
        return tableOf(samples, channels);
    };

    vokPulsaret v(4, 44100.0);
    std::vector<float> wave1;
    std::vector<float> window;
    std::vector<float> wave2;
    int fastGrains = 0;
    int endedGrains = 0;
    int blocks = 0;
    constexpr int kTrials = 4000;
    for (int trial = 0; trial < kTrials; ++trial) {
        if (trial % 50 == 0) {
            v.wave1 = randomTable(wave1, 1);
            // Only multiples of 50 get here, and for them the window's channel count goes through
            // 1, 3 and 2, so strides other than 1 are read as well.
            v.window = randomTable(window, 1 + trial % 3);
            v.wave2 = randomTable(wave2, 2);
        }
        v.setInterp(chance(0.5));

        vokGrain g;
        // |increment| and envIncrement of at least 1e-9: a step of about one unit in the last
        // place of the phase can round away the run's margin.
        const double magnitude = chance(0.5) ? uniform(0.02, 0.1) : logUniform(1e-9, 0.3);
        // Half of the magnitudes come from 0.02 to 0.1, on both sides of the fast limit of 0.0625,
        // where the choice between the two paths is closest.
        g.increment = chance(0.5) ? magnitude : -magnitude;
        // The end step is 1 + glisson times the first, so a factor from -2 to 2.5. Values below -1
        // turn the grain's direction round during its life.
        g.glisson = chance(0.2) ? 0.0 : uniform(-3.0, 1.5);
        g.phase = chance(0.1) ? 0.0 : uniform(0.0, 1.0);
        g.envPhase = chance(0.2) ? 0.0 : uniform(0.0, 1.0);
        g.envIncrement = logUniform(1e-9, 0.05);
        const double attack = chance(0.1) ? 0.0 : uniform(0.0, 0.5);
        // Both shares stay at or below 0.5, so the sustain does not become negative. The attack is
        // drawn in a statement of its own because the order in which arguments are evaluated is
        // not fixed, and two draws in one call could swap.
        setShares(g, attack, chance(0.1) ? 0.0 : uniform(0.0, 0.5));
        g.morph = uniform(0.0, 1.0);
        g.amplitude = uniform(-1.0, 1.0);
        g.gainLeft = uniform(0.0, 1.5);
        g.gainRight = uniform(0.0, 1.5);
        // This must be asked before rendering, which changes the phases. It leaves out the window
        // scales, so it counts the grains whose steps allow a fast run.
        if (vokRunLoop::fastAllowed(vokPulsaret::stepBounds(g), g.envIncrement, g.phase,
                                    g.envPhase)) {
            ++fastGrains;
        }

        vokGrain guarded = g;
        // Both grains carry their state from block to block, so a difference left at the end of
        // one block would surface in the next.
        for (int block = 0; block < 3; ++block) {
            const auto n =
                static_cast<std::int64_t>(chance(0.2) ? uniform(0.0, 9.0) : uniform(0.0, 600.0));
            // Offsets of up to 16 samples vary the alignment of the output pointers and leave room
            // in front of the grain.
            const auto offset = static_cast<std::size_t>(uniform(0.0, 17.0));
            // Room before and after the grain's samples shows any write outside them.
            std::vector<double> left(offset + static_cast<std::size_t>(n) + 8);
            std::vector<double> right(left.size());
            for (std::size_t k = 0; k < left.size(); ++k) {
                // Random contents make the addition to the outputs round, so the bits agree only
                // if both paths add in the same way.
                left[k] = uniform(-1.0, 1.0);
                right[k] = uniform(-1.0, 1.0);
            }
            std::vector<double> leftGuarded = left;
            std::vector<double> rightGuarded = right;

            const bool sounding = v.renderGrain(g, left.data() + offset, right.data() + offset, n);
            const bool soundingGuarded = v.renderGrainGuarded(guarded, leftGuarded.data() + offset,
                                                              rightGuarded.data() + offset, n);
            ++blocks;
            ASSERT_EQ(sounding, soundingGuarded) << trial;
            // The whole buffers are compared, including the margins on both sides of the block.
            ASSERT_TRUE(sameBits(left, leftGuarded)) << trial << " block " << block;
            ASSERT_TRUE(sameBits(right, rightGuarded)) << trial << " block " << block;
            ASSERT_TRUE(sameGrain(g, guarded)) << trial << " block " << block;
            if (!sounding) {
                ++endedGrains;
                // A grain that has ended is not rendered again; a new trial starts instead.
                break;
            }
        }
    }
    // The comparison means something only if both kinds of grain and both endings occur often.
    EXPECT_GT(fastGrains, kTrials / 3);
    EXPECT_LT(fastGrains, kTrials * 9 / 10);
    EXPECT_GT(endedGrains, kTrials / 10);
    EXPECT_LT(endedGrains, kTrials * 4 / 5);
    // More than 8000 of at most 12000 blocks: on average a grain must last beyond its second
    // block, or carrying state over would hardly be tested.
    EXPECT_GT(blocks, kTrials * 2);
}
