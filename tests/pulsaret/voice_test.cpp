// The pulsaret voice: parameters and their setters, grain preparation, and the per-block entry
// with usable and unusable tables.
#include "pulsaret/vokPulsaret.h"
#include "tests/support/engine_support.h"
#include "tests/support/voice_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>
#include <vector>

namespace {

// A sine for wave1, a two-channel ramp of another length for wave2, a Hann window.
struct Tables {
    std::vector<float> sine;
    std::vector<float> ramp;
    std::vector<float> hann;

    Tables() {
        // The division by 512 leaves out the end point: the last sample sits at phase 511/512, so
        // reading on from it to sample 0 closes the cycle without a doubled value.
        for (int k = 0; k < 512; ++k) {
            sine.push_back(static_cast<float>(std::sin(2.0 * std::numbers::pi * k / 512.0)));
        }
        for (int k = 0; k < 300; ++k) {
            // Frames are interleaved, so 600 floats make 300 frames. The ramp starts at -1 and
            // ends at -1 + 598/300, about 0.993, never reaching 1.
            ramp.push_back(static_cast<float>(-1.0 + 2.0 * k / 300.0));
            ramp.push_back(5.0f); // the second channel is never read
        }
        for (int k = 0; k < 1024; ++k) {
            // The window is 0 at k = 0 and peaks at exactly 1 for k = 512. It has no second zero
            // at the end, as the period is the full 1024 points.
            hann.push_back(
                static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * k / 1024.0)));
        }
    }
    vokTable wave1() const { return tableOf(sine); }
    vokTable window() const { return tableOf(hann); }
    vokTable wave2() const { return tableOf(ramp, 2); }
};

void useTables(vokPulsaret& v, const Tables& t) {
    v.wave1 = t.wave1();
    v.window = t.window();
    v.wave2 = t.wave2();
}

// A busy automatic stream: overlapping grains with every random depth in use, phase steps on
// both sides of the fast-run limit and sweeps that reverse the reading direction.
void startStream(vokPulsaret& v, int seed) {
    // Both twins in the unusable-table test and every render go through this one setup, so equal
    // seeds give streams that can be compared sample by sample.
    v.setSeed(seed);
    v.setToggle(1);
    v.setDensity(300.0);
    v.setRndDensity(1.0);
    v.setLength(40.0);
    v.setRndLength(1.0);
    v.setWidth(0.8);
    v.setCps(2000.0);
    // The setter divides by 24, so this is a depth of 2 octaves around 2000 Hz.
    v.setRndCps(48.0);
    v.setGlisson(12.0);
    // The two sweep setters divide by 12, giving a base of 1 and a random depth of -4. A draw at
    // half depth sums to 1 - 2 = -1, so the sweep changes sign from grain to grain.
    v.setRndGlisson(-48.0);
    v.setMorph(0.25);
    // With a base of 0.25 the sum can exceed 1, which brings the reflection of morph in
    // prepareGrain into play.
    v.setRndMorph(1.5);
    v.setInterp(1);
}

// Left then right of `total` samples rendered through Processing in blocks of `block`.
std::vector<double> renderStream(std::int64_t block, std::int64_t total, int* mostGrains) {
    // The peak grain count only ever rises through mostGrains, so the caller must initialise the
    // integer. It is sampled once after each block, which makes a block length of 1 the finest
    // measure.
    const Tables t;
    vokPulsaret v(1024, 44100.0);
    startStream(v, 77);
    std::vector<double> left(static_cast<std::size_t>(total));
    std::vector<double> right(left.size());
    for (std::int64_t done = 0; done < total; done += block) {
        // The last block is cut short when total is no multiple of block, which keeps the writes
        // inside both vectors.
        const std::int64_t n = std::min(block, total - done);
        // One voice serves the whole loop, so grains still sounding at the end of a block carry on
        // in the next. Only the output pointers advance.
        v.Processing(left.data() + done, right.data() + done, n, t.wave1(), t.window(), t.wave2());
        *mostGrains = std::max(*mostGrains, v.activeGrains.load());
    }
    // Appending right to left lets callers compare both channels in one pass. The result holds 2 *
    // total samples.
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

// Each value spoils one field and leaves the others valid, so a check that is missing for that
// field cannot be hidden by another check.
enum class Fault { noData, noFrames, noChannels };

// The table with one of the faults that make it unusable.
vokTable withFault(vokTable table, Fault fault) {
    // The table is a by-value copy, so the caller's descriptor keeps its good values and can be
    // reused for the next fault.
    switch (fault) {
    case Fault::noData:
        table.data = nullptr;
        break;
    case Fault::noFrames:
        table.frames = 0;
        break;
    case Fault::noChannels:
        // A negative count, not zero, so a test for equality with zero alone would let this table
        // through.
        table.channels = -1;
        break;
    }
    return table;
}

constexpr Fault kFaults[] = {Fault::noData, Fault::noFrames, Fault::noChannels};

// The state the random source reaches from `state` after `draws` draws.
std::int32_t afterDraws(std::int32_t state, int draws) {
    // The voice's own draw() advances the state, so a comparison with this result checks how many
    // draws were made, not the generator's arithmetic. The literal state 1622647863 in later tests
    // pins the arithmetic.
    vokPulsaret reference(1, 44100.0);
    reference.rngState = state;
    for (int k = 0; k < draws; ++k) {
        reference.draw();
    }
    return reference.rngState;
}

} // namespace

TEST(Parameters, Construction) {
    const vokPulsaret v(1024, 48000.0);
    EXPECT_EQ(v.cps.load(), 440.0);
    EXPECT_EQ(v.rndCps.load(), 0.0);
    // Attack and decay are stored as half the setter's share: 0.125 is what setAttack(0.25) would
    // store.
    EXPECT_EQ(v.attack.load(), 0.125);
    EXPECT_EQ(v.decay.load(), 0.125);
    EXPECT_EQ(v.glisson.load(), 0.0);
    EXPECT_EQ(v.rndGlisson.load(), 0.0);
    EXPECT_EQ(v.morph.load(), 0.0);
    EXPECT_EQ(v.rndMorph.load(), 0.0);
    EXPECT_EQ(v.level.load(), 0.5);
    EXPECT_EQ(v.width.load(), 0.0);
    EXPECT_EQ(v.length.load(), 0.085);
    EXPECT_EQ(v.density.load(), 10.0);
    EXPECT_FALSE(v.panningMode.load());
    EXPECT_EQ(v.absoluteSR.load(), 48000.0);
    EXPECT_EQ(v.poolSize(), 1024);
    for (const vokTable* t : {&v.wave1, &v.window, &v.wave2}) {
        EXPECT_TRUE(sameTable(*t, vokTable{}));
    }
}

// Member pointers let one table drive setters and fields of the same shape. The expected values
// show each rule: cps passes through, rndCps is divided by 24, the glisson pair by 12, and morph
// is clamped to 0..1.
TEST(Parameters, Setters) {
    using Setter = void (vokPulsaret::*)(double);
    using Field = std::atomic<double> vokPulsaret::*;
    // No setter here produces 123 from the arguments given, so a refusal cannot be confused with a
    // clamp to 0 or a return to the default.
    constexpr double kBefore = 123.0; // what a refused argument leaves
    struct Case {
        const char* name;
        Setter set;
        Field field;
        double argument;
        double expected;
    };
    // Attack and decay drop the sign, clip at 1 and halve: -3 becomes 3, then 1, then 0.5. NaN is
    // not refused by these two but stores 0, unlike in the other setters listed.
    const Case cases[] = {
        {"setCps 220", &vokPulsaret::setCps, &vokPulsaret::cps, 220.0, 220.0},
        {"setCps negative", &vokPulsaret::setCps, &vokPulsaret::cps, -110.0, -110.0},
        {"setCps NaN", &vokPulsaret::setCps, &vokPulsaret::cps, kNaN, kBefore},
        {"setRndCps 12", &vokPulsaret::setRndCps, &vokPulsaret::rndCps, 12.0, 0.5},
        {"setRndCps negative", &vokPulsaret::setRndCps, &vokPulsaret::rndCps, -6.0, -0.25},
        {"setRndCps NaN", &vokPulsaret::setRndCps, &vokPulsaret::rndCps, kNaN, kBefore},
        {"setAttack 0.25", &vokPulsaret::setAttack, &vokPulsaret::attack, 0.25, 0.125},
        {"setAttack -3", &vokPulsaret::setAttack, &vokPulsaret::attack, -3.0, 0.5},
        {"setAttack NaN", &vokPulsaret::setAttack, &vokPulsaret::attack, kNaN, 0.0},
        {"setDecay -0.2", &vokPulsaret::setDecay, &vokPulsaret::decay, -0.2, 0.1},
        {"setDecay 7", &vokPulsaret::setDecay, &vokPulsaret::decay, 7.0, 0.5},
        {"setDecay NaN", &vokPulsaret::setDecay, &vokPulsaret::decay, kNaN, 0.0},
        {"setGlisson -12", &vokPulsaret::setGlisson, &vokPulsaret::glisson, -12.0, -1.0},
        {"setGlisson 36", &vokPulsaret::setGlisson, &vokPulsaret::glisson, 36.0, 3.0},
        {"setGlisson NaN", &vokPulsaret::setGlisson, &vokPulsaret::glisson, kNaN, kBefore},
        {"setRndGlisson 6", &vokPulsaret::setRndGlisson, &vokPulsaret::rndGlisson, 6.0, 0.5},
        {"setRndGlisson NaN", &vokPulsaret::setRndGlisson, &vokPulsaret::rndGlisson, kNaN, kBefore},
        {"setMorph 1.5", &vokPulsaret::setMorph, &vokPulsaret::morph, 1.5, 1.0},
        {"setMorph -0.2", &vokPulsaret::setMorph, &vokPulsaret::morph, -0.2, 0.0},
        {"setMorph 0.3", &vokPulsaret::setMorph, &vokPulsaret::morph, 0.3, 0.3},
        {"setMorph NaN", &vokPulsaret::setMorph, &vokPulsaret::morph, kNaN, kBefore},
        {"setRndMorph -2", &vokPulsaret::setRndMorph, &vokPulsaret::rndMorph, -2.0, -2.0},
        {"setRndMorph NaN", &vokPulsaret::setRndMorph, &vokPulsaret::rndMorph, kNaN, kBefore},
    };
    for (const Case& c : cases) {
        // A new voice for each case keeps an earlier setter from influencing a later one.
        vokPulsaret v(2, 44100.0);
        (v.*c.field).store(kBefore);
        (v.*c.set)(c.argument);
        EXPECT_EQ((v.*c.field).load(), c.expected) << c.name;
    }
}

TEST(Parameters, SetDefaultsRestoresOnlyTheSoundParameters) {
    const Tables t;
    vokPulsaret v(64, 44100.0);
    useTables(v, t);
    // The values are chosen to differ from the constructor's, so a parameter that setDefaults
    // skipped would show: attack 0.6 stores 0.3 against a default of 0.125.
    v.setLevel(0.9);
    v.setWidth(0.4);
    v.setPanningMode(1);
    v.setAttack(0.6);
    v.setDecay(0.2);
    v.setLength(300.0);
    v.setDensity(55.0);
    v.setRndLength(0.6);
    v.setRndDensity(0.4);
    v.setCps(1000.0);
    v.setRndCps(7.0);
    v.setGlisson(5.0);
    v.setRndGlisson(3.0);
    v.setMorph(0.7);
    v.setRndMorph(0.2);
    v.setToggle(1);
    v.setInterp(1);
    v.setOverlap(9);
    v.setSeed(42);
    v.setAbsoluteSR(96000.0);

    v.setDefaults();
    // The reference is a newly built voice, which ties setDefaults to the constructor: a default
    // changed in only one of the two places fails here.
    const vokPulsaret fresh(64, 96000.0);
    using Field = std::atomic<double> vokPulsaret::*;
    const Field fields[] = {
        &vokPulsaret::level,   &vokPulsaret::width,     &vokPulsaret::length,
        &vokPulsaret::density, &vokPulsaret::rndLength, &vokPulsaret::rndDensity,
        &vokPulsaret::cps,     &vokPulsaret::rndCps,    &vokPulsaret::attack,
        &vokPulsaret::decay,   &vokPulsaret::glisson,   &vokPulsaret::rndGlisson,
        &vokPulsaret::morph,   &vokPulsaret::rndMorph};
    for (const Field field : fields) {
        EXPECT_EQ((v.*field).load(), (fresh.*field).load());
    }
    // The panning mode is also reset but is not an atomic double, so it cannot join the list
    // above. The checks after it cover what must survive: switches, overlap, seed, rate and
    // tables.
    EXPECT_FALSE(v.panningMode.load());
    EXPECT_TRUE(v.toggle.load());
    EXPECT_TRUE(v.interp.load());
    EXPECT_EQ(v.overlap.load(), 9);
    EXPECT_EQ(v.seed.load(), 42);
    EXPECT_EQ(v.absoluteSR.load(), 96000.0);
    EXPECT_TRUE(sameTable(v.wave1, t.wave1()));
    EXPECT_TRUE(sameTable(v.window, t.window()));
    EXPECT_TRUE(sameTable(v.wave2, t.wave2()));
}

TEST(PrepareGrain, WritesTheGrainsConstants) {
    const Tables t;
    vokPulsaret v(4, 44100.0);
    useTables(v, t);
    v.setCps(441.0);
    v.setAttack(0.5);
    v.setDecay(0.3);
    v.rngState = 987654321; // with no random depth the draws change nothing
    vokGrain g;
    // A stale phase, as in a reused grain. The expected grain keeps its default phase, so
    // preparation has to overwrite this one.
    g.phase = 0.7;
    ASSERT_TRUE(v.prepareGrain(g));
    vokGrain expected;
    // 441 / 44100 = 0.01 cycles per sample.
    expected.increment = 0.01;
    expected.attack = 0.25;
    expected.decay = 0.15;
    // Written as the same expression instead of 0.6, so that rounding gives the identical double
    // for an exact comparison.
    expected.sustain = 1.0 - (0.25 + 0.15);
    EXPECT_TRUE(sameGrain(g, expected));
    // All three draws are made even at zero depth. The random sequence therefore does not shift
    // when a depth is turned on or off.
    EXPECT_EQ(v.rngState, afterDraws(987654321, 3));
}

TEST(PrepareGrain, ShapeCases) {
    struct Case {
        const char* name;
        double glisson; // semitones
        double attack;  // setter shares
        double decay;
        double morph;
        double rndMorph;
        // A positive sum is stored unchanged, while a negative one is halved: -12 semitones is -1,
        // stored as -0.5.
        double expectedGlisson;
        // A sum above 1 is folded back as 2 - sum and then held at 0 or more: 0.75 + 0.375 = 1.125
        // gives 0.875, while 1 + 1.5 = 2.5 gives -0.5 and so 0. A negative sum, 0.5 - 1, also ends
        // at 0.
        double expectedMorph;
        // What attack and decay leave of the grain: shares of 0.25 each are stored as 0.125,
        // leaving 0.75, and two full shares leave exactly 0.
        double expectedSustain;
    };
    // In state 0 every unipolar draw is exactly half its depth.
    const Case cases[] = {
        {"downward sweep halved", -12.0, 0.25, 0.25, 0.0, 0.0, -0.5, 0.0, 0.75},
        {"upward sweep whole", 12.0, 0.25, 0.25, 0.0, 0.0, 1.0, 0.0, 0.75},
        {"morph reflected from 1", 0.0, 0.25, 0.25, 0.75, 0.75, 0.0, 0.875, 0.75},
        {"morph below 0", 0.0, 0.25, 0.25, 0.5, -2.0, 0.0, 0.0, 0.75},
        {"morph past 2", 0.0, 0.25, 0.25, 1.0, 3.0, 0.0, 0.0, 0.75},
        {"no sustain", 0.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0},
        {"all sustain", 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0},
    };
    const Tables t;
    for (const Case& c : cases) {
        vokPulsaret v(4, 44100.0);
        useTables(v, t);
        v.setGlisson(c.glisson);
        v.setAttack(c.attack);
        v.setDecay(c.decay);
        v.setMorph(c.morph);
        v.setRndMorph(c.rndMorph);
        // Set after the setters and just before the call, because the expected numbers hold only
        // for draws made from this state.
        v.rngState = 0;
        vokGrain g;
        ASSERT_TRUE(v.prepareGrain(g)) << c.name;
        EXPECT_EQ(g.glisson, c.expectedGlisson) << c.name;
        EXPECT_EQ(g.morph, c.expectedMorph) << c.name;
        EXPECT_EQ(g.sustain, c.expectedSustain) << c.name;
    }
}

TEST(PrepareGrain, DrawsFrequencyThenGlissonThenMorph) {
    const Tables t;
    vokPulsaret v(4, 48000.0);
    useTables(v, t);
    v.setCps(300.0);
    v.setRndCps(24.0);    // one octave per unit
    v.setRndGlisson(6.0); // 0.5
    v.setGlisson(12.0);   // 1
    v.setRndMorph(0.5);
    v.rngState = 1;
    vokGrain g;
    ASSERT_TRUE(v.prepareGrain(g));

    vokPulsaret reference(1, 48000.0);
    reference.rngState = 1;
    // Separate statements fix the order of the reference draws. Swapping any two would give each
    // parameter another random value, as would a reordering inside prepareGrain.
    const double octaves = reference.bipolar(1.0);
    const double sweep = reference.unipolar(0.5) + 1.0;
    const double morph = reference.unipolar(0.5);
    // The operations are grouped as in the voice, since another order could round differently and
    // break the exact comparison.
    EXPECT_EQ(g.increment, (std::exp2(octaves) * 300.0) / 48000.0);
    EXPECT_EQ(g.glisson, sweep);
    EXPECT_EQ(g.morph, morph);
    // The literal state after three draws from state 1 pins the generator itself, which the
    // reference voice cannot do because it shares the same code.
    EXPECT_EQ(v.rngState, 1622647863);
    // Guards against a draw of zero octaves, which would let the test pass without the random
    // depth having any effect.
    EXPECT_NE(g.increment, 300.0 / 48000.0);
}

TEST(PrepareGrain, UnusableTableRefusesAfterThreeDraws) {
    const Tables t;
    // Every table role is combined with every fault, nine voices in all, so each check is
    // exercised on its own.
    for (vokTable vokPulsaret::*role :
         {&vokPulsaret::wave1, &vokPulsaret::window, &vokPulsaret::wave2}) {
        for (const Fault fault : kFaults) {
            vokPulsaret v(4, 44100.0);
            useTables(v, t);
            v.*role = withFault(v.*role, fault);
            v.setRndCps(12.0);
            v.setRndGlisson(12.0);
            v.setRndMorph(1.0);
            v.rngState = 1;
            vokGrain g;
            EXPECT_FALSE(v.prepareGrain(g));
            // A refusal leaves the grain untouched, with no half-written constants.
            EXPECT_TRUE(sameGrain(g, vokGrain{}));
            // The same state as after a successful preparation from state 1: the draws come before
            // the refusal, so a bad table does not shift the random sequence.
            EXPECT_EQ(v.rngState, 1622647863);
        }
    }
}

TEST(Processing, UnusableTableLeavesTheEngineAsItWas) {
    const Tables t;
    constexpr std::int64_t kBlock = 256;
    // The order matches the table arguments of Processing, so a role index selects the argument to
    // spoil.
    const vokTable tables[3] = {t.wave1(), t.window(), t.wave2()};
    for (int role = 0; role < 3; ++role) {
        for (const Fault fault : kFaults) {
            vokTable badTables[3] = {tables[0], tables[1], tables[2]};
            badTables[role] = withFault(tables[role], fault);

            // Two twins: the first one meets the unusable block, the second one never does.
            vokPulsaret paused(1024, 44100.0);
            vokPulsaret steady(1024, 44100.0);
            std::vector<double> left(kBlock);
            std::vector<double> right(kBlock);
            std::vector<double> steadyLeft(kBlock);
            std::vector<double> steadyRight(kBlock);
            // Both twins get identical calls. The first request is consumed by the good block; the
            // two later requests and the new seed are still pending when the bad block arrives.
            for (vokPulsaret* v : {&paused, &steady}) {
                startStream(*v, 5);
                v->grain();
                v->Processing(left.data(), right.data(), kBlock, tables[0], tables[1], tables[2]);
                v->grain();
                v->grain();
                v->setSeed(9);
            }
            // Without sounding grains the bad block would have nothing to disturb and the test
            // would prove little.
            ASSERT_GT(paused.activeGrains.load(), 1);

            vokPulsaret before(1024, 44100.0);
            copyState(paused, before);
            // Non-zero filler shows that the refused block actively writes silence instead of
            // leaving the buffers alone.
            std::fill(left.begin(), left.end(), 3.0);
            std::fill(right.begin(), right.end(), 3.0);
            paused.Processing(left.data(), right.data(), kBlock, badTables[0], badTables[1],
                              badTables[2]);
            EXPECT_EQ(left, std::vector<double>(kBlock, 0.0));
            EXPECT_EQ(right, std::vector<double>(kBlock, 0.0));
            // Grains, pending work and the stored tables must all match the snapshot, so the
            // unusable tables are not kept either.
            EXPECT_TRUE(sameState(paused, before)) << "after the unusable block";
            EXPECT_EQ(paused.grainRequests.load(), 2);
            EXPECT_TRUE(paused.seedPending.load());

            // The paused voice must resume as if the bad block had taken no time: its next good
            // block equals the twin's bit for bit.
            paused.Processing(left.data(), right.data(), kBlock, tables[0], tables[1], tables[2]);
            steady.Processing(steadyLeft.data(), steadyRight.data(), kBlock, tables[0], tables[1],
                              tables[2]);
            EXPECT_TRUE(sameBits(left, steadyLeft));
            EXPECT_TRUE(sameBits(right, steadyRight));
            EXPECT_TRUE(sameState(paused, steady)) << "after the next block";
        }
    }
}

TEST(Processing, TakesTheBlocksTablesAndIgnoresTheirRates) {
    const Tables t;
    vokPulsaret v(16, 44100.0);
    vokTable wave1 = t.wave1();
    vokTable window = t.window();
    vokTable wave2 = t.wave2();
    // Zero, negative and NaN rates would each upset a calculation that used them, yet none makes a
    // table unusable.
    wave1.sampleRate = 0.0;
    window.sampleRate = -1.0;
    wave2.sampleRate = kNaN;
    // The automatic stream was never switched on, so the single grain found after the block comes
    // from this request.
    v.grain();
    std::vector<double> left(64, 9.0);
    std::vector<double> right(64, 9.0);
    v.Processing(left.data(), right.data(), 64, wave1, window, wave2);
    EXPECT_TRUE(sameTable(v.wave1, wave1));
    EXPECT_TRUE(sameTable(v.window, window));
    EXPECT_TRUE(sameTable(v.wave2, wave2));
    EXPECT_EQ(v.activeGrains.load(), 1);
    EXPECT_EQ(v.grainRequests.load(), 0);
    double peak = 0.0;
    for (const double s : left) {
        peak = std::max(peak, std::fabs(s));
    }
    EXPECT_GT(peak, 0.0);
    // 0.5 is the level a new voice starts with.
    EXPECT_LT(peak, 0.5);
}

TEST(Processing, BlockLengthChangesOnlyTheOrderOfTheSums) {
    // 20480 is 320 blocks of 64 or 40 blocks of 512, so no render ends on a short block.
    constexpr std::int64_t kTotal = 20480;
    int mostGrains = 0;
    const std::vector<double> single = renderStream(1, kTotal, &mostGrains);
    // Several grains must overlap, because with one grain at a time there would be no order of
    // sums to change.
    EXPECT_GT(mostGrains, 4);
    double peak = 0.0;
    for (const double s : single) {
        peak = std::max(peak, std::fabs(s));
    }
    EXPECT_GT(peak, 0.1);
    for (const std::int64_t block : {std::int64_t{64}, std::int64_t{512}}) {
        int ignored = 0;
        const std::vector<double> blocked = renderStream(block, kTotal, &ignored);
        // A hard stop, since the loop below indexes both vectors by the size of the first.
        ASSERT_EQ(blocked.size(), single.size());
        double worst = 0.0;
        for (std::size_t k = 0; k < single.size(); ++k) {
            worst = std::max(worst, std::fabs(blocked[k] - single[k]));
        }
        // Floating-point addition is not associative, so adding the same grains in another order
        // may differ in the last digits. A grain starting one sample off would exceed this bound
        // by far.
        EXPECT_LE(worst, 1e-12) << block;
    }
}

// The state copy and comparison of tests/support list every field: each byte that the
// constructor writes (it comes out the same over two different fills of the storage) lies in a
// listed field or in the vtable pointer, which leads the object (Itanium C++ ABI).
TEST(StateCopy, ListsEveryFieldOfTheVoice) {
    constexpr std::size_t kSize = sizeof(vokPulsaret);
    alignas(vokPulsaret) unsigned char zeros[kSize];
    alignas(vokPulsaret) unsigned char ones[kSize];
    // A byte the constructor leaves alone, such as padding, stays 0x00 in one copy and 0xFF in the
    // other. Equal bytes therefore mean that the constructor wrote them.
    std::memset(zeros, 0x00, kSize);
    std::memset(ones, 0xFF, kSize);
    vokPulsaret* a = new (zeros) vokPulsaret(4, 44100.0);
    vokPulsaret* b = new (ones) vokPulsaret(4, 44100.0);

    std::vector<bool> listed(kSize, false);
    std::fill_n(listed.begin(), sizeof(void*), true);
    // The member parameter is generic because the fields have different types. Offsets are taken
    // from the object in zeros, and hold for both copies as they share one layout.
    voiceState::forEachField([&](const char*, auto member) {
        const auto* field = reinterpret_cast<const unsigned char*>(&(a->*member));
        std::fill_n(listed.begin() + (field - zeros), sizeof(a->*member), true);
    });
    for (std::size_t i = 0; i < kSize; ++i) {
        EXPECT_TRUE(listed[i] || zeros[i] != ones[i])
            << "byte " << i << " is set by the constructor and lies in no field of the list";
    }
    // Placement new needs explicit destructor calls. The storage itself is a pair of local arrays,
    // so nothing is deleted, and the bytes must be compared before this point.
    a->~vokPulsaret();
    b->~vokPulsaret();
}
