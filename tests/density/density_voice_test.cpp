// The density voice: construction, setters, grain preparation and the per-block entry.
#include "density/vokDensity.h"
#include "tests/support/engine_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Samples that back a usable table.
struct TableData {
    std::vector<float> values;
    // The table points into this object's vector, so the object has to outlive each use of the
    // table. The counts are passed on unchecked, which is how tests describe broken tables over
    // real data.
    vokTable table(std::int64_t frames, std::int64_t channels, double sampleRate) const {
        return vokTable{values.data(), frames, channels, sampleRate};
    }
};

// The state of the random source after one draw from `state`.
std::int32_t nextState(std::int32_t state) {
    // The product is taken unsigned, where it wraps modulo 2^32; the same overflow in a signed int
    // would be undefined. State 1 gives 16807, and a product with its top bit set comes back
    // negative.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(state) * 16807u);
}

TEST(DensityVoice, ConstructionGivesDefaults) {
    vokDensity voice(64, 48000.0);
    EXPECT_EQ(voice.pitch.load(), 1.0);
    EXPECT_EQ(voice.rndPitch.load(), 0.0);
    EXPECT_EQ(voice.phase.load(), 0.0);
    EXPECT_EQ(voice.direction.load(), 1.0);
    EXPECT_EQ(voice.sampleDuration.load(), 0.0);
    // A new voice has no sample or window: null data and 0 frames, yet one channel and a rate of
    // 44100. That rate is the table's own default and does not follow the 48000 given to the
    // constructor.
    for (const vokTable* t : {&voice.sample, &voice.window}) {
        EXPECT_EQ(t->data, nullptr);
        EXPECT_EQ(t->frames, 0);
        EXPECT_EQ(t->channels, 1);
        EXPECT_EQ(t->sampleRate, 44100.0);
    }
    EXPECT_EQ(voice.level.load(), 0.5);
    EXPECT_EQ(voice.width.load(), 0.0);
    EXPECT_EQ(voice.length.load(), 0.085);
    EXPECT_EQ(voice.density.load(), 10.0);
    EXPECT_EQ(voice.absoluteSR.load(), 48000.0);
    EXPECT_EQ(voice.poolSize(), 64);
}

TEST(DensityVoice, SettersConvertClampAndIgnoreNaN) {
    struct Case {
        const char* name;
        void (vokDensity::*setter)(double);
        // Pointers to members let one loop drive three setters and read back the field each one
        // writes.
        std::atomic<double> vokDensity::*field;
        double argument;
        double expected; // NaN: the field keeps its previous value
    };
    // Pitch goes from semitones to a ratio, so 12 gives 2 and -12 gives 0.5. The random pitch is
    // divided by 24 and keeps its sign, so -6 gives -0.25. The phase is held between 0 and 1.
    const Case cases[] = {
        {"pitch +12", &vokDensity::setPitch, &vokDensity::pitch, 12.0, 2.0},
        {"pitch -12", &vokDensity::setPitch, &vokDensity::pitch, -12.0, 0.5},
        {"pitch 0", &vokDensity::setPitch, &vokDensity::pitch, 0.0, 1.0},
        {"pitch NaN", &vokDensity::setPitch, &vokDensity::pitch, kNaN, kNaN},
        {"rndPitch 24", &vokDensity::setRndPitch, &vokDensity::rndPitch, 24.0, 1.0},
        {"rndPitch -6", &vokDensity::setRndPitch, &vokDensity::rndPitch, -6.0, -0.25},
        {"rndPitch NaN", &vokDensity::setRndPitch, &vokDensity::rndPitch, kNaN, kNaN},
        {"phase 1.5", &vokDensity::setPhase, &vokDensity::phase, 1.5, 1.0},
        {"phase -0.2", &vokDensity::setPhase, &vokDensity::phase, -0.2, 0.0},
        {"phase 0.3", &vokDensity::setPhase, &vokDensity::phase, 0.3, 0.3},
        {"phase NaN", &vokDensity::setPhase, &vokDensity::phase, kNaN, kNaN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vokDensity voice(4, 44100.0);
        (voice.*c.field).store(0.625);
        (voice.*c.setter)(c.argument);
        // The field held 0.625 before the call, a value none of the cases expects, so an ignored
        // argument can be told from a stored one. NaN serves as a mark only, as it would not
        // compare equal to itself.
        EXPECT_EQ((voice.*c.field).load(), std::isnan(c.expected) ? 0.625 : c.expected);
    }
}

TEST(DensityVoice, SetInvertReadsBackwardOnlyForOne) {
    vokDensity voice(4, 44100.0);
    // The 2 comes right after a 1, so an argument other than 1 has to turn the direction forward
    // again, not just leave it alone.
    for (const int argument : {1, 2, 0, -1, 1}) {
        voice.setInvert(argument);
        EXPECT_EQ(voice.direction.load(), argument == 1 ? -1.0 : 1.0) << argument;
    }
    // Left at −1 by the last call: the defaults do not touch the direction.
    voice.setDefaults();
    EXPECT_EQ(voice.direction.load(), -1.0);
}

TEST(DensityVoice, SetDefaultsRestoresOnlyItsOwnFields) {
    vokDensity voice(8, 44100.0);
    // Each field is moved off its default first, so one that setDefaults misses would keep the odd
    // value and show.
    voice.level.store(0.9);
    voice.width.store(0.7);
    voice.panningMode.store(true);
    voice.length.store(0.3);
    voice.density.store(55.0);
    voice.rndLength.store(0.4);
    voice.rndDensity.store(0.2);
    voice.pitch.store(3.0);
    voice.rndPitch.store(0.5);
    voice.phase.store(0.75);
    voice.interp.store(true);
    voice.toggle.store(true);
    voice.overlap.store(3);
    voice.seed.store(17);
    voice.absoluteSR.store(96000.0);
    voice.sampleDuration.store(2.5);
    const std::vector<float> samples(4, 1.0f);
    voice.sample = vokTable{samples.data(), 4, 1, 22050.0};

    voice.setDefaults();
    EXPECT_EQ(voice.level.load(), 0.5);
    EXPECT_EQ(voice.width.load(), 0.0);
    EXPECT_FALSE(voice.panningMode.load());
    EXPECT_EQ(voice.length.load(), 0.085); // seconds, stored as it stands
    EXPECT_EQ(voice.density.load(), 10.0);
    EXPECT_EQ(voice.rndLength.load(), 0.0);
    EXPECT_EQ(voice.rndDensity.load(), 0.0);
    EXPECT_EQ(voice.pitch.load(), 1.0);
    EXPECT_EQ(voice.rndPitch.load(), 0.0);
    EXPECT_EQ(voice.phase.load(), 0.0);

    // What follows must survive the call: the interpolation and toggle switches, the overlap, the
    // seed, the output rate, and the sample with its duration.
    EXPECT_TRUE(voice.interp.load());
    EXPECT_TRUE(voice.toggle.load());
    EXPECT_EQ(voice.overlap.load(), 3);
    EXPECT_EQ(voice.seed.load(), 17);
    EXPECT_EQ(voice.absoluteSR.load(), 96000.0);
    EXPECT_EQ(voice.sampleDuration.load(), 2.5);
    EXPECT_EQ(voice.sample.data, samples.data());
    EXPECT_EQ(voice.sample.sampleRate, 22050.0);
}

TEST(DensityVoice, SamplePositionIsTimeOverTheSampleDuration) {
    vokDensity voice(4, 44100.0);
    voice.phase.store(0.625);
    // A duration of 0 stands for no sample. A time cannot be turned into a fraction of it, so the
    // call leaves the phase as it was.
    voice.setSamplePosition(500.0); // no sample known yet
    EXPECT_EQ(voice.phase.load(), 0.625);

    // A two-second sample, learned from a processed block.
    const TableData samples{std::vector<float>(88200, 0.0f)};
    const TableData ones{std::vector<float>(4, 1.0f)};
    std::vector<double> left(16), right(16);
    // Processing is what sets the duration: 88200 frames at 44100 per second give 2 seconds.
    // Setting a position in time therefore depends on a usable block having been processed before.
    voice.Processing(left.data(), right.data(), 16, samples.table(88200, 1, 44100.0),
                     ones.table(4, 1, 44100.0));
    ASSERT_EQ(voice.sampleDuration.load(), 2.0);

    struct Case {
        double milliseconds;
        double expected; // NaN: unchanged
    };
    // The position is milliseconds / 1000 / duration, held between 0 and 1: 500 ms of 2 s is 0.25,
    // 5000 ms would be 2.5 and becomes 1, and infinity becomes 1 too. NaN changes nothing.
    const Case cases[] = {{500.0, 0.25}, {5000.0, 1.0},
                          {-300.0, 0.0}, {1500.0, 0.75},
                          {kNaN, kNaN},  {std::numeric_limits<double>::infinity(), 1.0}};
    for (const Case& c : cases) {
        voice.phase.store(0.625);
        voice.setSamplePosition(c.milliseconds);
        EXPECT_EQ(voice.phase.load(), std::isnan(c.expected) ? 0.625 : c.expected)
            << c.milliseconds;
    }

    voice.phase.store(0.625);
    // Back at duration 0 the call is ignored again, even though the voice has known a sample
    // before.
    voice.sampleDuration.store(0.0);
    voice.setSamplePosition(500.0);
    EXPECT_EQ(voice.phase.load(), 0.625);
}

// A voice with both tables usable, as during a processed block.
class Prepare : public ::testing::Test {
protected:
    // Also called by hand between cases, to undo a broken table and to put the random state back
    // to 1, from which a single draw leads to 16807.
    void SetUp() override {
        voice.sample = samples.table(8, 1, 44100.0);
        voice.window = windowData.table(4, 1, 44100.0);
        voice.rngState = 1;
    }
    TableData samples{std::vector<float>(8, 0.5f)};
    TableData windowData{std::vector<float>(4, 1.0f)};
    vokDensity voice{16, 44100.0};
};

TEST_F(Prepare, UnusableTableRefusesAfterTheDraw) {
    struct Case {
        const char* name;
        bool onSample;
        vokTable table;
    };
    const float* data = samples.values.data();
    // Each case breaks one property of one table and keeps the others usable, so a refusal can be
    // traced to that property. The counts are wrong but the data pointer, where given, is real.
    const Case cases[] = {
        {"sample without data", true, {nullptr, 8, 1, 44100.0}},
        {"sample of 0 frames", true, {data, 0, 1, 44100.0}},
        {"sample of 0 channels", true, {data, 8, 0, 44100.0}},
        {"window without data", false, {nullptr, 4, 1, 44100.0}},
        {"window of -1 frames", false, {data, -1, 1, 44100.0}},
        {"window of 0 channels", false, {data, 4, 0, 44100.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        (c.onSample ? voice.sample : voice.window) = c.table;
        vokGrain grain;
        grain.phase = 0.375; // anything the voice would overwrite
        const vokGrain before = grain;
        EXPECT_FALSE(voice.prepareGrain(grain));
        EXPECT_TRUE(sameGrain(grain, before));
        // The draw is spent even when the grain is refused, so the random sequence moves by one
        // for each call whether or not the tables are usable. Moving the draw behind the table
        // check would change the grains that come later.
        EXPECT_EQ(voice.rngState, nextState(1));
    }
}

TEST_F(Prepare, OneSecondSampleIsTraversedInOneSecond) {
    voice.phase.store(0.3);
    for (const double rate : {44100.0, 22050.0, 96000.0, 8000.0}) {
        const std::vector<float> oneSecond(static_cast<std::size_t>(rate), 0.0f);
        // Frames and rate are equal here, so they cancel: rate / frames / 44100 is 1/44100 of the
        // table per output sample, whatever the sample's own rate is.
        voice.sample = vokTable{oneSecond.data(), static_cast<std::int64_t>(rate), 1, rate};
        vokGrain grain;
        ASSERT_TRUE(voice.prepareGrain(grain)) << rate;
        EXPECT_EQ(grain.increment, 1.0 / 44100.0) << rate;
        EXPECT_EQ(grain.phase, 0.3) << rate;
        // Only the phase and its step are the voice's to set.
        vokGrain expected;
        expected.increment = grain.increment;
        expected.phase = grain.phase;
        EXPECT_TRUE(sameGrain(grain, expected)) << rate;
    }
}

TEST_F(Prepare, IncrementFollowsRatesPitchAndTheRandomDraw) {
    struct Case {
        double tableRate;
        double outputRate;
        double pitchSemitones;
        double expected; // fraction of the table per output sample
    };
    // An 8-frame table: one frame per sample at equal rates is an eighth of the table.
    const Case cases[] = {
        {44100.0, 44100.0, 0.0, 0.125},   {44100.0, 44100.0, 12.0, 0.25},
        {88200.0, 44100.0, -12.0, 0.125}, {44100.0, 88200.0, 0.0, 0.0625},
        {0.0, 44100.0, 0.0, 0.0},         {-44100.0, 44100.0, 0.0, -0.125},
    };
    for (const Case& c : cases) {
        voice.sample.sampleRate = c.tableRate;
        voice.absoluteSR.store(c.outputRate);
        voice.setPitch(c.pitchSemitones);
        vokGrain grain;
        ASSERT_TRUE(voice.prepareGrain(grain));
        EXPECT_EQ(grain.increment, c.expected)
            << c.tableRate << " " << c.outputRate << " " << c.pitchSemitones;
    }

    // A random band of ±1 octave: the draw from state 1 sets the transposition exactly.
    voice.setPitch(0.0);
    voice.sample.sampleRate = 44100.0;
    voice.setRndPitch(48.0);
    voice.rngState = 1;
    vokGrain grain;
    ASSERT_TRUE(voice.prepareGrain(grain));
    // The 2.0 is 48 / 24. State 16807 scales to about 0.0000078, so the transposition is about
    // 0.0000157 octaves. Adding 1.0 and taking it away again rounds off low bits, so it cannot be
    // simplified while the next check is exact.
    const double d = 2.0 * ((static_cast<double>(nextState(1)) * 4.6566129e-10 + 1.0) - 1.0);
    // Compared without tolerance, so the order of the divisions and the product matters: another
    // grouping could differ in the last bit.
    EXPECT_EQ(grain.increment, (std::exp2(d) * (44100.0 / 8.0)) / 44100.0);
    EXPECT_EQ(voice.rngState, nextState(1));
}

// Blocks handed to Processing, with outputs prefilled so that clearing shows.
class Blocks : public ::testing::Test {
protected:
    static constexpr std::int64_t kBlock = 32;
    // Each call overwrites left and right, so a test that compares two voices has to copy the
    // first result before it processes the second.
    void process(vokDensity& voice, const vokTable& sampleTable, const vokTable& windowTable) {
        left.assign(kBlock, 7.0);
        right.assign(kBlock, -7.0);
        voice.Processing(left.data(), right.data(), kBlock, sampleTable, windowTable);
    }
    TableData ramp{{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f}};
    TableData ones{std::vector<float>(16, 1.0f)};
    std::vector<double> left, right;
};

TEST_F(Blocks, SampleRateZeroStillRunsTheEngine) {
    vokDensity voice(8, 44100.0);
    // A first block with a real rate gives the voice a nonzero duration, so the 0 after the next
    // block is a change and not the initial value.
    process(voice, ramp.table(8, 1, 44100.0), ones.table(16, 1, 44100.0));
    ASSERT_EQ(voice.sampleDuration.load(), 8.0 / 44100.0);

    voice.phase.store(0.5);
    voice.grain();
    // A rate of 0 does not make a table unusable, unlike missing data, frames or channels: the
    // block is accepted, the waiting request is served and the clock runs on.
    process(voice, ramp.table(8, 1, 0.0), ones.table(16, 1, 44100.0));
    EXPECT_EQ(voice.sampleDuration.load(), 0.0);
    EXPECT_EQ(voice.sample.sampleRate, 0.0);
    EXPECT_EQ(voice.grainRequests.load(), 0);
    EXPECT_EQ(voice.elapsed, static_cast<std::uint64_t>(2 * kBlock));
    // The default length of 0.085 s is about 3748 samples at 44100, so the grain is still sounding
    // after this block of 32.
    ASSERT_EQ(voice.activeGrains.load(), 1);
    // A step of 0: the grain holds frame 4 (0.5) at its start position, at level 0.5 and with
    // both gains 1 (random pan of width 0).
    EXPECT_EQ(voice.grains[0].increment, 0.0);
    EXPECT_EQ(left, std::vector<double>(kBlock, 0.25));
    EXPECT_EQ(right, std::vector<double>(kBlock, 0.25));
}

TEST_F(Blocks, UnusableTablesGiveSilenceAndStopTheEngine) {
    // The voice holds atomics, which can be neither copied nor moved, so the helper returns it
    // through a pointer. The equal seed and calls make both voices produce the same grains.
    const auto fresh = [] {
        auto voice = std::make_unique<vokDensity>(8, 44100.0);
        voice->setSeed(11);
        voice->setLength(100.0);
        voice->grain();
        return voice;
    };
    std::unique_ptr<vokDensity> voice = fresh();
    std::unique_ptr<vokDensity> twin = fresh();
    const vokTable sampleTable = ramp.table(8, 1, 44100.0);
    const vokTable windowTable = ones.table(16, 1, 44100.0);
    process(*voice, sampleTable, windowTable);
    process(*twin, sampleTable, windowTable);
    ASSERT_EQ(voice->activeGrains.load(), 1);

    // Requests, a seed and the clock all wait for the next usable block.
    for (vokDensity* v : {voice.get(), twin.get()}) {
        v->grain();
        v->setSeed(23);
        v->setToggle(1);
    }
    // The whole pool is copied, idle grains included, so a change to any slot during the silent
    // blocks would show.
    const std::vector<vokGrain> grainsBefore = voice->grains;
    const std::uint64_t elapsedBefore = voice->elapsed;
    const std::int32_t rngBefore = voice->rngState;

    const float* data = ramp.values.data();
    const vokTable unusable[][2] = {
        {{data, 8, 0, 44100.0}, windowTable},    {{nullptr, 8, 1, 44100.0}, windowTable},
        {{data, 0, 1, 44100.0}, windowTable},    {sampleTable, {data, 8, 0, 44100.0}},
        {sampleTable, {nullptr, 8, 1, 44100.0}}, {sampleTable, {data, 0, 1, 44100.0}},
    };
    // Six blocks go to this voice and none to its twin. If anything advanced during them, the two
    // would no longer agree in the final block.
    for (const auto& pair : unusable) {
        process(*voice, pair[0], pair[1]);
        EXPECT_EQ(left, std::vector<double>(kBlock, 0.0));
        EXPECT_EQ(right, std::vector<double>(kBlock, 0.0));
    }
    EXPECT_EQ(voice->grainRequests.load(), 1);
    // The new seed is still waiting and the random state has not moved, so the seed is applied
    // only when a usable block comes.
    EXPECT_TRUE(voice->seedPending.load());
    EXPECT_EQ(voice->elapsed, elapsedBefore);
    EXPECT_EQ(voice->rngState, rngBefore);
    EXPECT_EQ(voice->activeGrains.load(), 1);
    EXPECT_EQ(voice->activeCount, 1);
    for (std::size_t k = 0; k < grainsBefore.size(); ++k) {
        EXPECT_TRUE(sameGrain(voice->grains[k], grainsBefore[k])) << k;
    }
    // The voice keeps the last usable sample and its duration; a refused table does not replace
    // them, so a position set in time still refers to that sample.
    EXPECT_EQ(voice->sample.data, sampleTable.data);
    EXPECT_EQ(voice->sample.channels, 1);
    EXPECT_EQ(voice->sampleDuration.load(), 8.0 / 44100.0);

    // The sounding grain continues where it stood, as if the silent blocks had not been.
    process(*voice, sampleTable, windowTable);
    const std::vector<double> voiceLeft = left;
    process(*twin, sampleTable, windowTable);
    EXPECT_EQ(voiceLeft, left);
    // Equal outputs prove little if both are silent, so the block also has to contain sound.
    EXPECT_NE(left, std::vector<double>(kBlock, 0.0));
    EXPECT_EQ(voice->activeGrains.load(), 2); // the old grain and the waiting request
}

} // namespace
