// The density grain renderer: worked cases, looping and folding of the read position, the fast
// runs against guarded steps, and a grain stream rendered in blocks of different sizes.
#include "density/vokDensity.h"
#include "tests/support/engine_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

// One grain in a voice whose tables are set directly, as during a processed block; by default
// a one-channel sample 1, 2, 3, 4, a window of four 1.0, amplitude 1 and gains 1 and 0.5.
class Render : public ::testing::Test {
protected:
    // WorkedCases calls this again by hand before each of its cases. The fresh vokGrain drops the
    // phases the last case left behind, while interp and direction belong to the voice and are not
    // reset here.
    void SetUp() override {
        grain = vokGrain{};
        grain.amplitude = 1.0;
        grain.gainLeft = 1.0;
        grain.gainRight = 0.5;
        useTables(1);
    }
    // The tables hold bare pointers into the two vectors, so this has to run again after either
    // vector is assigned or resized; otherwise the voice reads stale memory or an old frame count.
    // Eight floats in two channels make 4 frames.
    void useTables(std::int64_t channels) {
        const auto frames = static_cast<std::int64_t>(sampleValues.size()) / channels;
        voice.sample = vokTable{sampleValues.data(), frames, channels, 44100.0};
        voice.window = vokTable{windowValues.data(), static_cast<std::int64_t>(windowValues.size()),
                                1, 44100.0};
    }
    // Both outputs start at zero, so samples after a grain's end compare as 0. The clamp of n
    // covers the buffer size alone; the renderer receives n as it was given.
    bool render(std::int64_t n) {
        left.assign(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)), 0.0);
        right = left;
        return voice.renderGrain(grain, left.data(), right.data(), n);
    }
    vokDensity voice{4, 44100.0};
    std::vector<float> sampleValues{1.0f, 2.0f, 3.0f, 4.0f};
    std::vector<float> windowValues = std::vector<float>(4, 1.0f);
    vokGrain grain;
    std::vector<double> left, right;
};

TEST_F(Render, WorkedCases) {
    struct Case {
        const char* name;
        bool interp;
        std::vector<float> sample; // interleaved
        std::int64_t channels;
        std::vector<float> window;
        // The signed step per sample is direction times increment, so a backward read has a
        // positive increment and a direction of -1. The window position moves by envIncrement and
        // takes no part in the direction.
        double phase, increment, direction, envIncrement;
        std::vector<double> left; // right is half of it
        // Expected return value: true while the window position has not reached 1 within the eight
        // samples. With 0.05 it stands at 0.4 after them; with 0.3 it would reach 1.2 on the
        // fourth step, so the grain ends there.
        bool sounding;
        double phaseAfter;
    };
    const std::vector<float> ramp{1, 2, 3, 4};
    const std::vector<float> flat(4, 1.0f);
    // In the backward case the first step goes from 0.1 to -0.15 and wraps to 0.85, which is 3.4
    // frames: 0.6 of the last frame (4) plus 0.4 of the first (1) gives 2.8. In the case that ends
    // on its fourth step the sample position stays at 0.75, because the step that ends the grain
    // does not move it.
    const Case cases[] = {
        {"stepped, forward through the loop",
         false,
         ramp,
         1,
         flat,
         0.0,
         0.25,
         1.0,
         0.05,
         {2, 3, 4, 1, 2, 3, 4, 1},
         true,
         0.0},
        {"interpolated, backward past the first frame",
         true,
         ramp,
         1,
         flat,
         0.1,
         0.25,
         -1.0,
         0.05,
         {2.8, 3.4, 2.4, 1.4, 2.8, 3.4, 2.4, 1.4},
         true,
         0.1},
        {"ends on its fourth step",
         true,
         ramp,
         1,
         flat,
         0.0,
         0.25,
         1.0,
         0.3,
         {2, 3, 4, 0, 0, 0, 0, 0},
         false,
         0.75},
        {"first channel of two",
         true,
         {1, 2, 3, 4, 5, 6, 7, 8},
         2,
         flat,
         0.0,
         0.25,
         1.0,
         0.05,
         {3, 5, 7, 1, 3, 5, 7, 1},
         true,
         0.0},
        // Both positions advance before they are read: the window at 0.25 first, never at 0.
        {"window read from envIncrement on",
         false,
         ramp,
         1,
         ramp,
         0.0,
         0.25,
         1.0,
         0.25,
         {4, 9, 16, 0, 0, 0, 0, 0},
         false,
         0.75},
        // With interp the window is interpolated too, its last frame towards its first.
        {"both tables interpolated",
         true,
         ramp,
         1,
         ramp,
         0.0,
         0.25,
         1.0,
         0.125,
         {3, 6, 10, 3, 7, 12, 10, 0},
         false,
         0.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The vectors are filled before SetUp, which takes pointers to them. SetUp describes the
        // sample as one channel, so useTables has to follow it with the real count; in the other
        // order the two-channel case would run over 8 frames instead of 4.
        sampleValues = c.sample;
        windowValues = c.window;
        SetUp();
        useTables(c.channels);
        voice.interp.store(c.interp);
        voice.direction.store(c.direction);
        grain.phase = c.phase;
        grain.increment = c.increment;
        grain.envIncrement = c.envIncrement;
        EXPECT_EQ(render(8), c.sounding);
        for (std::size_t i = 0; i < 8; ++i) {
            EXPECT_NEAR(left[i], c.left[i], 1e-12) << i;
            EXPECT_NEAR(right[i], c.left[i] * 0.5, 1e-12) << i;
        }
        EXPECT_NEAR(grain.phase, c.phaseAfter, 1e-12);
    }
}

// A count of zero or less returns true, meaning the grain still sounds, and moves neither
// position. The grain has a nonzero step on both tables, so even one stray step would show in the
// comparison.
TEST_F(Render, NoSamplesLeaveEverythingAlone) {
    grain.phase = 0.3;
    grain.envPhase = 0.2;
    grain.increment = 0.01;
    grain.envIncrement = 0.01;
    const vokGrain before = grain;
    std::vector<double> out{5.0, 6.0};
    for (const std::int64_t n : {0, -1}) {
        // The left output is the first element and the right output the second, so a single sample
        // written to either channel replaces the 5 or the 6.
        EXPECT_TRUE(voice.renderGrain(grain, out.data(), out.data() + 1, n));
        EXPECT_TRUE(sameGrain(grain, before));
        EXPECT_EQ(out, (std::vector<double>{5.0, 6.0}));
    }
}

TEST_F(Render, StartAtOneReadsAsIfFromZero) {
    sampleValues = {0.3f, -0.7f, 0.9f, 0.1f, -0.4f, 0.8f, -0.2f, 0.6f};
    useTables(1);
    voice.interp.store(true);
    grain.increment = 0.01;
    grain.envIncrement = 0.001;
    // Rendering moves the grain's positions, so the copy is taken before either run. Both runs
    // then differ in their start alone, 0 against 1.
    vokGrain fromZero = grain;
    std::vector<double> zeroLeft(64, 0.0), zeroRight(64, 0.0);
    ASSERT_TRUE(voice.renderGrain(fromZero, zeroLeft.data(), zeroRight.data(), 64));

    // A start of exactly 1 lies just outside the range the position keeps once it has stepped. The
    // first step makes it 1.01, which wraps to 0.01, the same place the run from 0 reaches; after
    // 64 steps both stand at 0.64.
    grain.phase = 1.0;
    ASSERT_TRUE(render(64));
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_NEAR(left[i], zeroLeft[i], 1e-12) << i;
    }
    EXPECT_NEAR(grain.phase, fromZero.phase, 1e-12);
    EXPECT_LT(grain.phase, 1.0);
}

TEST_F(Render, OneFrameTableReadsItsFrame) {
    sampleValues = {0.75f};
    useTables(1);
    voice.interp.store(true);
    // The neighbour of the last frame is the first one, and here both are the same frame, so
    // interpolation gives 0.75 at each position. The steps cover both directions, a stop, and
    // jumps of more than a whole table.
    for (const double step : {0.01, -0.2, 0.3, 2.3, 0.0}) {
        grain.phase = 0.5;
        // Without this reset the window position would add up over the five runs, 0.32 for each,
        // and the grain would end during the fourth.
        grain.envPhase = 0.0;
        grain.increment = step;
        grain.envIncrement = 0.01;
        ASSERT_TRUE(render(32));
        EXPECT_EQ(left, std::vector<double>(32, 0.75)) << step;
    }
}

TEST_F(Render, LargeStepsFoldBackIntoTheTable) {
    grain.envIncrement = 0.01;
    struct Case {
        double step;
        double start;
        std::vector<double> phases; // after each of four samples
    };
    // 0.5 + 2.3 = 2.8, wrapped to 1.8, folded to 0.8; and so on.
    const Case cases[] = {{2.3, 0.5, {0.8, 0.1, 0.4, 0.7}},
                          {-2.3, 0.5, {0.2, 0.9, 0.6, 0.3}},
                          {1.0, 0.25, {0.25, 0.25, 0.25, 0.25}},
                          {7.5, 0.0, {0.5, 0.0, 0.5, 0.0}}};
    for (const Case& c : cases) {
        grain.phase = c.start;
        grain.increment = c.step;
        // One sample is rendered per call so that the position can be checked after each step. The
        // window position carries on through all the cases, but 16 steps of 0.01 reach just 0.16,
        // so the grain keeps sounding.
        for (const double expected : c.phases) {
            ASSERT_TRUE(render(1));
            EXPECT_NEAR(grain.phase, expected, 1e-12) << c.step;
            EXPECT_GE(grain.phase, 0.0);
            EXPECT_LT(grain.phase, 1.0);
            // Without interpolation the frame under the position is read.
            const auto frame = static_cast<std::size_t>(grain.phase * 4.0);
            EXPECT_EQ(left[0], sampleValues[frame]) << c.step;
        }
    }
}

TEST_F(Render, NonFiniteStepReadsTheFirstFrame) {
    // A NaN or infinite step puts the position at 0 instead of letting it spread into the table
    // index. The stored position is 0 as well, so the grain stays finite, and at 0 there is no
    // fraction for interpolation to blend in.
    for (const double step : {kNaN, kInf, -kInf}) {
        for (const bool interp : {false, true}) {
            voice.interp.store(interp);
            grain.phase = 0.6;
            grain.envPhase = 0.0;
            grain.increment = step;
            grain.envIncrement = 0.05;
            ASSERT_TRUE(render(8));
            EXPECT_EQ(left, std::vector<double>(8, 1.0)) << step << " " << interp;
            EXPECT_EQ(grain.phase, 0.0);
        }
    }
}

TEST(FastRunLength, StopsTwoStepsShortOfTheWrapAndTheEnd) {
    // As the remaining count this takes the block out of play as a limit. With an envelope step of
    // 1e-20 the end is 1e20 steps away, more than an int64 can hold, and converting such a double
    // is undefined in C++, so the cap has to come before the conversion.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* name;
        double phase, envPhase, step, envIncrement;
        std::int64_t remaining;
        std::int64_t expected;
    };
    // The result is the steps left to the nearer limit, less two, never below 0 and at most the
    // remaining count. Forward from 0 by 1/128 there are 128 steps to the wrap, hence 126; a
    // window at 0.75 moving by 1/64 has 16 left, hence 14. Backward from 0.5 the limit is 0, 64
    // steps away, hence 62.
    const Case cases[] = {
        {"forward, wrap first", 0.0, 0.0, 1.0 / 128, 1.0 / 1024, 1000, 126},
        {"forward, end first", 0.0, 0.75, 1.0 / 128, 1.0 / 64, 1000, 14},
        {"backward", 0.5, 0.0, -1.0 / 128, 1.0 / 1024, 1000, 62},
        {"backward from 0", 0.0, 0.0, -1.0 / 128, 1.0 / 1024, 1000, 0},
        {"step of 0", 0.5, 0.5, 0.0, 1.0 / 256, 1000, 126},
        {"capped by the block", 0.0, 0.0, 1.0 / 128, 1.0 / 1024, 10, 10},
        {"margin: 3 steps left", 0.8125, 0.0, 1.0 / 16, 1.0 / 1024, 1000, 1},
        {"margin: 2.5 steps left", 0.84375, 0.0, 1.0 / 16, 1.0 / 1024, 1000, 0},
        {"margin: 2 steps left", 0.875, 0.0, 1.0 / 16, 1.0 / 1024, 1000, 0},
        {"margin: 1 step left", 0.0, 0.75, 0.0, 0.25, 1000, 0},
        {"infinite limit", 0.25, 0.0, 0.0, 1e-320, 512, 512},
        {"infinite limit, any block", 0.25, 0.0, 0.0, 1e-320, kMax, kMax},
        {"beyond 2^63 steps", 0.25, 0.0, 0.0, 1e-20, kMax, kMax},
        {"tiny step, beyond 2^63 steps", 0.0, 0.0, 1e-300, 1e-20, kMax, kMax},
        {"NaN envelope", 0.0, kNaN, 0.0, 0.01, 1000, 0},
    };
    for (const Case& c : cases) {
        // The cases list the step before the envelope increment, but the function takes the
        // envelope increment first and then the bounds made from the step. Both start as plain
        // doubles, so a swap would still compile.
        EXPECT_EQ(vokRunLoop::fastRunLength(c.phase, c.envPhase, c.envIncrement,
                                            vokDensity::stepBounds(c.step), c.remaining),
                  c.expected)
            << c.name;
    }
}

// Random grains, tables and blocks for the fast path against guarded steps only.
class RandomGrains {
public:
    // A fixed seed repeats the same trials on every run with one standard library. The engine's
    // sequence is set by the C++ standard but the distributions are not, so another library may
    // give other trials.
    explicit RandomGrains(std::uint64_t seed) : rng(seed) {}

    double unit() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng); }
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(rng); }
    // Spreads values evenly over the powers of ten instead of crowding them near hi: between 1e-9
    // and 1e-3 a draw of 0.5 gives 1e-6. The lower bound must be above 0, because it is a divisor.
    double logUniform(double lo, double hi) { return lo * std::pow(hi / lo, unit()); }
    double sign() { return pick(2) == 0 ? 1.0 : -1.0; }

    // |step| of at least 1e-9, 0 or non-finite: a step of a few units in the last place can
    // round its way through the margin.
    double step() {
        switch (pick(10)) {
        case 0:
            // Lands within half a billionth of the limit on either side, so both outcomes of the
            // choice between fast and guarded steps come up. The next case takes the largest
            // double below the limit.
            return sign() * vokRunLoop::kFastStepLimit * (1.0 + (unit() - 0.5) * 1e-9);
        case 1:
            return sign() * std::nextafter(vokRunLoop::kFastStepLimit, 0.0);
        case 2:
            // A step of about one whole table ends almost where it began, so a small error in the
            // wrap would show as a jump to the other end.
            return sign() * (1.0 + (unit() - 0.5) * 1e-9);
        case 3:
            return sign() * logUniform(1e-9, 1e-3);
        case 4:
            return sign() * logUniform(1e-3, vokRunLoop::kFastStepLimit);
        case 5:
            return sign() * logUniform(vokRunLoop::kFastStepLimit, 5.0);
        case 6:
            return kNaN;
        case 7:
            return sign() * kInf;
        case 8:
            return 0.0;
        default:
            return sign() * logUniform(1e-9, 1e-5);
        }
    }
    double envIncrement() {
        switch (pick(8)) {
        case 0:
            return kNaN;
        case 1:
            return kInf;
        case 2:
            // The window position starts at 0 or above, so a step of 1 or more ends the grain on
            // its first step.
            return logUniform(1.0, 3.0);
        default:
            return logUniform(1e-9, 1.0);
        }
    }
    double startPhase() {
        switch (pick(6)) {
        case 0:
            return 0.0;
        case 1:
            return 1.0;
        case 2:
            return 1.0 - logUniform(1e-15, 1e-3);
        case 3:
            return logUniform(1e-15, 1e-3);
        case 4:
            // Reaches from -1 to 2, so grains also start outside the table and have to be brought
            // back into it. The two cases before it crowd the edges instead, down to 1e-15 from 1
            // and from 0.
            return unit() * 3.0 - 1.0;
        default:
            return unit();
        }
    }
    std::vector<float> table(std::int64_t frames, std::int64_t channels) {
        std::vector<float> values(static_cast<std::size_t>(frames * channels));
        for (float& v : values) {
            v = static_cast<float>(unit() * 2.0 - 1.0);
        }
        return values;
    }
    // A quarter of the draws force a table of one frame, where each neighbour is the frame itself;
    // the others have from 1 to 300 frames.
    std::int64_t frames() { return pick(4) == 0 ? 1 : 1 + pick(300); }
    std::vector<double> buffer(std::size_t size) {
        std::vector<double> values(size);
        for (double& v : values) {
            v = unit() - 0.5;
        }
        return values;
    }

private:
    std::mt19937_64 rng;
};

TEST(FastPath, EqualsGuardedStepsBitForBit) {
    RandomGrains random(0x5eed'd3a5);
    vokDensity voice(4, 44100.0);
    int fastRuns = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        SCOPED_TRACE(trial);
        const std::int64_t sampleFrames = random.frames();
        const std::int64_t sampleChannels = 1 + random.pick(3);
        const std::int64_t windowFrames = random.frames();
        const std::int64_t windowChannels = 1 + random.pick(2);
        const std::vector<float> sampleData = random.table(sampleFrames, sampleChannels);
        const std::vector<float> windowData = random.table(windowFrames, windowChannels);
        // The voice outlives the trial but the sample and window vectors do not, so both tables
        // have to be replaced in each trial before anything is rendered.
        voice.sample = vokTable{sampleData.data(), sampleFrames, sampleChannels, 44100.0};
        voice.window = vokTable{windowData.data(), windowFrames, windowChannels, 44100.0};
        voice.interp.store(random.pick(2) == 0);
        voice.direction.store(random.sign());

        vokGrain grain;
        grain.phase = random.startPhase();
        grain.envPhase = random.pick(3) == 0 ? 0.0 : random.unit();
        grain.increment = random.step();
        grain.envIncrement = random.envIncrement();
        grain.amplitude = random.unit();
        grain.gainLeft = random.unit();
        grain.gainRight = random.unit();
        // The copy is taken before the first block, and each path then carries its own grain from
        // block to block. A difference in state after one block would also disturb the next.
        vokGrain reference = grain;

        // A few consecutive blocks, each from an offset into prefilled outputs.
        for (int block = 0; block < 3; ++block) {
            const auto offset = static_cast<std::size_t>(random.pick(64));
            const std::int64_t n = random.pick(5) == 0 ? 1 + random.pick(8) : 1 + random.pick(700);
            // The prefill covers the offset as well as the block, and whole vectors are compared
            // later. A write ahead of the block, or after the grain's end, would therefore show.
            const std::vector<double> prefill = random.buffer(offset + static_cast<std::size_t>(n));
            std::vector<double> left = prefill, right = prefill;
            std::vector<double> refLeft = prefill, refRight = prefill;

            const double step = voice.direction.load() * grain.increment;
            const vokRunLoop::StepBounds bounds = vokDensity::stepBounds(step);
            // This has to be asked before renderGrain, which moves the positions it depends on. It
            // counts blocks that can open with a fast run, so a block counts once at most.
            if (vokRunLoop::fastAllowed(bounds, grain.envIncrement, grain.phase, grain.envPhase) &&
                vokRunLoop::fastRunLength(grain.phase, grain.envPhase, grain.envIncrement, bounds,
                                          n) > 0) {
                ++fastRuns;
            }
            const bool sounding =
                voice.renderGrain(grain, left.data() + offset, right.data() + offset, n);
            const bool refSounding = voice.renderGrainGuarded(reference, refLeft.data() + offset,
                                                              refRight.data() + offset, n);
            ASSERT_EQ(sounding, refSounding);
            // Bits are compared because == would fail on two equal NaNs and would accept -0.0 for
            // 0.0.
            ASSERT_TRUE(sameBits(grain.phase, reference.phase))
                << grain.phase << " " << reference.phase;
            ASSERT_TRUE(sameBits(grain.envPhase, reference.envPhase));
            ASSERT_TRUE(sameBits(left, refLeft));
            ASSERT_TRUE(sameBits(right, refRight));
            if (!sounding) {
                break;
            }
        }
    }
    // The comparison means something only if fast runs were taken often.
    EXPECT_GT(fastRuns, 5000);
}

// An automatic grain stream of fixed seed through Processing, in blocks of one size.
std::vector<double> renderStream(std::int64_t block, const vokTable& sample,
                                 const vokTable& window) {
    // The total must be a multiple of the block size, or the last block would write past its half
    // of the buffer. 32768 samples suit the sizes used here, 1, 64 and 512.
    constexpr std::int64_t kTotal = 512 * 64;
    vokDensity voice(64, 44100.0);
    voice.setSeed(4321);
    voice.setToggle(1);
    voice.setInterp(1);
    voice.setDensity(600.0);
    voice.setRndDensity(0.8);
    voice.setLength(25.0);
    voice.setRndLength(0.6);
    voice.setPitch(5.0);
    voice.setRndPitch(19.0);
    voice.setPhase(0.4);
    voice.setWidth(0.7);
    // The left channel fills the first half and the right channel the second, so a single loop in
    // the caller compares both.
    std::vector<double> out(2 * kTotal);
    double* left = out.data();
    double* right = out.data() + kTotal;
    for (std::int64_t at = 0; at < kTotal; at += block) {
        // Midway the stream turns to read backward.
        if (at == kTotal / 2) {
            voice.setInvert(1);
        }
        voice.Processing(left + at, right + at, block, sample, window);
    }
    return out;
}

TEST(Stream, BlockSizesAgree) {
    RandomGrains random(77);
    const std::vector<float> window = [] {
        std::vector<float> hann(512);
        for (std::size_t i = 0; i < hann.size(); ++i) {
            hann[i] = static_cast<float>(
                0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / 512.0));
        }
        return hann;
    }();
    const vokTable windowTable{window.data(), 512, 1, 44100.0};
    // A long sample takes the fast path; six frames step past a sixteenth of the table.
    for (const std::int64_t frames : {20000, 6}) {
        SCOPED_TRACE(frames);
        const std::vector<float> sample = random.table(frames, 2);
        // Before transposition the step is 48000 / frames / 44100 of the table per output sample:
        // about 0.00005 for 20000 frames and about 0.18 for six, which is above 1/16.
        const vokTable sampleTable{sample.data(), frames, 2, 48000.0};
        const std::vector<double> reference = renderStream(512, sampleTable, windowTable);
        double energy = 0.0;
        for (const double v : reference) {
            energy += v * v;
        }
        // Two silent streams would agree as well, so the reference has to carry sound before the
        // comparison counts.
        EXPECT_GT(energy, 1.0);
        for (const std::int64_t block : {1, 64}) {
            const std::vector<double> out = renderStream(block, sampleTable, windowTable);
            double worst = 0.0;
            for (std::size_t i = 0; i < out.size(); ++i) {
                // Keeps the largest difference of any single sample in either channel, so a short
                // error is not averaged away over the long stream.
                worst = std::max(worst, std::fabs(out[i] - reference[i]));
            }
            EXPECT_LE(worst, 1e-12) << block;
        }
    }
}

} // namespace
