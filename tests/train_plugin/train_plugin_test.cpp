// vok.train~ through the host: floats held on inlets without cords, signals read every sample,
// the channel count of the audio outlet, buffers built into tables when they change, refusals
// and help texts.
#include "train/train_record.h"

#include "host/include/vokhost.h"
#include "tests/support/console_errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Serves both the host and the directly driven voice, which must agree for exact comparison. It
// also gives whole periods: 64 samples at 750 Hz, 4800 at 10 Hz.
constexpr double kRate = 48000.0;

class TrainTest : public ::testing::Test {
protected:
    void SetUp() override {
        vokhost::setSearchPath({VOK_TRAIN_DIR});
        ASSERT_TRUE(vokhost::load("vok.train~"));
        vokhost::setSampleRate(kRate);
        vokhost::setVectorSize(64);
        vokhost::clearConsole();
        // Taken before the test makes any object, so that TearDown compares against a count free
        // of this test's own references.
        refsBefore_ = vokhost::bufferRefCount();
    }

    void TearDown() override {
        for (t_object* o : made_) {
            vokhost::destroy(o);
        }
        for (const char* name : {"w", "e"}) {
            if (vokhost::findBuffer(name)) {
                vokhost::deleteBuffer(name);
            }
        }
        vokhost::setSampleRate(44100.0);
        vokhost::setVectorSize(64);
        EXPECT_EQ(vokhost::bufferRefCount(), refsBefore_) << "references left behind";
    }

    // Registers the object for TearDown, so tests must not destroy it themselves. A failed
    // creation is reported with EXPECT, because ASSERT cannot be used in a function that returns a
    // value; the caller then gets null.
    t_object* make(const std::string& args = "") {
        t_object* o = vokhost::create("vok.train~ " + args);
        EXPECT_NE(o, nullptr) << args;
        if (o != nullptr) {
            made_.push_back(o);
        }
        return o;
    }

    // Valid only for objects from make(): the feeds in `made_` are t_object pointers too, but have
    // no t_train behind them.
    static t_train* record(t_object* o) { return reinterpret_cast<t_train*>(o); }

    // Copies the outlet's vector for the latest block, so index 12 means sample 12 of that block,
    // not of the whole render. The copy can be compared with a vector directly.
    static std::vector<double> output(t_object* o, long outlet, long channel = 0) {
        const std::span<const double> s = vokhost::signalOutput(o, outlet, channel);
        std::vector<double> copy(s.size());
        std::copy(s.begin(), s.end(), copy.begin());
        return copy;
    }

    // Compares with exact zero, without a tolerance; an empty vector counts as silent.
    static bool silent(const std::vector<double>& x) {
        for (double v : x) {
            if (v != 0.0) {
                return false;
            }
        }
        return true;
    }

    std::vector<t_object*> made_;
    std::int64_t refsBefore_ = 0;
};

// Renders the same settings twice, once through the host and once with a vokTrain driven directly,
// and compares all outlets block by block for exact equality.
TEST_F(TrainTest, FloatsOnInletsWithoutCordsSoundAsTheVoiceRendersThem) {
    t_object* o = make("@formants 2 @chans 3");
    // With two formants, inlet 0 is the fundamental, 1 and 2 are the formants and 3 is sync, which
    // stays untouched here and is matched by zeros below.
    ASSERT_TRUE(vokhost::sendToInlet(o, 0, "1100"));
    ASSERT_TRUE(vokhost::sendToInlet(o, 1, "2200"));
    ASSERT_TRUE(vokhost::sendToInlet(o, 2, "3300"));
    for (const char* m : {"pans 0 1", "amps 0.4 0.2", "shape segments", "cycles 2", "seed 5"}) {
        ASSERT_TRUE(vokhost::send(o, m)) << m;
    }
    ASSERT_TRUE(vokhost::compile());
    ASSERT_EQ(vokhost::outputChannels(o, 0), 3);
    // The pool size must equal the object's default of 1024, and each store below mirrors a
    // message sent above; a changed default or message needs the same change here.
    vokTrain voice(2, 1024, kRate);
    voice.pans[0].store(0.0);
    voice.pans[1].store(1.0);
    voice.amplitudes[0].store(0.4);
    voice.amplitudes[1].store(0.2);
    voice.envelopeShape.store(5);
    voice.cycles.store(2.0);
    const std::vector<double> f0(64, 1100.0), f1(64, 2200.0), f2(64, 3300.0), sync(64, 0.0);
    std::vector<std::vector<double>> out(3, std::vector<double>(64));
    std::vector<double> trigger(64), phase(64);
    double* outs[] = {out[0].data(), out[1].data(), out[2].data()};
    bool sounded = false;
    // Both sides keep their phase from block to block, so they must advance in step: one host
    // block for each process() call of 64 samples.
    for (int block = 0; block < 30; ++block) {
        ASSERT_TRUE(vokhost::runBlocks(1));
        voice.process({f0.data(),
                       {f1.data(), f2.data()},
                       sync.data(),
                       outs,
                       3,
                       trigger.data(),
                       phase.data(),
                       64});
        for (long c = 0; c < 3; ++c) {
            ASSERT_EQ(output(o, 0, c), out[static_cast<std::size_t>(c)]) << block << " " << c;
        }
        ASSERT_EQ(output(o, 1), trigger) << block;
        ASSERT_EQ(output(o, 2), phase) << block;
        // Guards against a hollow pass, in which both renders agree because both are silent.
        sounded = sounded || !silent(out[0]);
    }
    EXPECT_TRUE(sounded);
    EXPECT_TRUE(silent(out[1])); // the two formants at the ends of a line of three channels
}

// Feeds stand in for connected signal cords. An object made without arguments has one formant,
// which puts sync on inlet 2.
TEST_F(TrainTest, SignalsAreReadEverySampleAndSyncRestarts) {
    // 750 Hz from sample 10 of the first block (a period of 64 samples); a trigger into the sync
    // inlet at sample 100.
    t_object* o = make();
    t_object* fundamental = vokhost::createFeed(1);
    t_object* sync = vokhost::createFeed(1);
    // Feeds are host objects as well, so they join the list that TearDown destroys.
    made_.push_back(fundamental);
    made_.push_back(sync);
    ASSERT_TRUE(vokhost::connect(fundamental, 0, o, 0));
    ASSERT_TRUE(vokhost::connect(sync, 0, o, 2));
    ASSERT_TRUE(vokhost::sendToInlet(o, 0, "5000")); // a float does not replace the cord's signal
    ASSERT_TRUE(vokhost::compile());
    std::vector<long> onsets;
    for (long block = 0; block < 4; ++block) {
        // The vectors are filled before runBlocks(), which reads them; t counts from the first
        // block, so sample 100 falls in block 1 at k = 36.
        std::span<double> f = vokhost::feedVector(fundamental, 0);
        std::span<double> s = vokhost::feedVector(sync, 0);
        for (long k = 0; k < 64; ++k) {
            const long t = block * 64 + k;
            f[static_cast<std::size_t>(k)] = t >= 10 ? 750.0 : 0.0;
            s[static_cast<std::size_t>(k)] = t == 100 ? 1.0 : 0.0;
        }
        ASSERT_TRUE(vokhost::runBlocks(1));
        const std::vector<double> trigger = output(o, 1);
        for (long k = 0; k < 64; ++k) {
            if (trigger[static_cast<std::size_t>(k)] != 0.0) {
                onsets.push_back(block * 64 + k);
            }
        }
    }
    // The frequency is zero until 10, so the first onset is there and the next at 74. The trigger
    // at 100 comes before the onset due at 138 and restarts the period, giving 164 and 228; 292
    // would lie past the 256 samples run.
    EXPECT_EQ(onsets, (std::vector<long>{10, 74, 100, 164, 228}));
}

TEST_F(TrainTest, CreationArgumentsAndTheChannelCount) {
    t_object* o = make("@formants 3 @chans 8 @voices 16");
    // One inlet for the fundamental, three for the formants and one for sync.
    EXPECT_EQ(vokhost::inletCount(o), 5);
    EXPECT_EQ(vokhost::outletType(o, 0), "multichannelsignal");
    EXPECT_EQ(record(o)->engine->voices.load(), 16);
    ASSERT_TRUE(vokhost::compile());
    EXPECT_EQ(vokhost::outputChannels(o, 0), 8);
    // A new count takes effect at the next compile.
    ASSERT_TRUE(vokhost::send(o, "chans 4"));
    EXPECT_EQ(vokhost::outputChannels(o, 0), 8);
    ASSERT_TRUE(vokhost::compile());
    EXPECT_EQ(vokhost::outputChannels(o, 0), 4);
    EXPECT_TRUE(consoleErrors().empty());
    // Read-only after creation.
    vokhost::clearConsole();
    // The refusal shows in the return value, and the inlet count proves that the object kept its
    // three formants.
    EXPECT_FALSE(vokhost::send(o, "formants 2"));
    EXPECT_EQ(vokhost::inletCount(o), 5);
    vokhost::clearConsole();
    // Out of range: refused, the default kept.
    t_object* refused = make("@formants 9 @chans 0");
    // Three inlets mean one formant, the default. Both refusals are expected, in argument order,
    // so a bad first attribute must not stop the second from being looked at.
    EXPECT_EQ(vokhost::inletCount(refused), 3);
    EXPECT_EQ(consoleErrors(), (std::vector<std::string>{vokTrainMessage::kFormantsRefusal,
                                                         vokTrainMessage::kChansRefusal}));
}

TEST_F(TrainTest, WaveformBuffersAreBuiltAgainWhenTheyChange) {
    // A square buffer, then one of another length, then none: each pulsaret takes the tables of
    // its onset and keeps them until it ends, and the train goes on (its trigger) while the
    // buffer is missing.
    const auto square = [](std::int64_t frames, float high) {
        vokhost::BufferData data;
        data.frames = frames;
        data.sampleRate = kRate;
        for (std::int64_t i = 0; i < frames; ++i) {
            data.samples.push_back(i < frames / 2 ? high : -high);
        }
        return data;
    };
    ASSERT_TRUE(vokhost::setBuffer("w", square(64, 1.0f)));
    t_object* o = make("w @chans 1");
    ASSERT_TRUE(vokhost::sendToInlet(o, 0, "10"));
    ASSERT_TRUE(vokhost::sendToInlet(o, 1, "1000"));
    for (const char* m : {"cycles 100", "antialias 0", "shape rectangular"}) {
        ASSERT_TRUE(vokhost::send(o, m)); // one pulsaret of 4800 samples, read raw
    }
    ASSERT_TRUE(vokhost::compile());
    ASSERT_TRUE(vokhost::runBlocks(1));
    EXPECT_NEAR(output(o, 0)[12], 0.5, 1e-9); // a quarter period in: the square's high half
    // The new tables are built on the main thread after the block that meets the change (a
    // qelem, which the host runs after each offline block) and read from the next onset on.
    ASSERT_TRUE(vokhost::setBuffer("w", square(100, 0.5f)));
    ASSERT_TRUE(vokhost::runBlocks(1));
    EXPECT_NEAR(output(o, 0)[12], -0.5, 1e-9); // 76 samples in: the old low half
    ASSERT_TRUE(vokhost::runBlocks(1));
    EXPECT_NEAR(output(o, 0)[12], -0.5, 1e-9); // 140 samples in: the old table still
    ASSERT_TRUE(vokhost::runBlocks(73));
    EXPECT_NEAR(output(o, 0)[12], 0.25, 1e-6); // 12 samples into the pulsaret at 4800: the new
    ASSERT_TRUE(vokhost::resizeBuffer("w", 0, 1));
    ASSERT_TRUE(vokhost::runBlocks(1));
    EXPECT_NEAR(output(o, 0)[12], -0.25, 1e-6); // the sounding pulsaret keeps its table
    ASSERT_TRUE(vokhost::runBlocks(74));
    EXPECT_TRUE(silent(output(o, 0))); // the pulsaret at 9600 has none
    ASSERT_TRUE(vokhost::setBuffer("w", square(32, 1.0f)));
    ASSERT_TRUE(vokhost::deleteBuffer("w"));
    ASSERT_TRUE(vokhost::runBlocks(75)); // past the next onset, at 4800
    EXPECT_TRUE(silent(output(o, 0)));
    bool triggered = false;
    for (int block = 0; block < 80 && !triggered; ++block) {
        ASSERT_TRUE(vokhost::runBlocks(1));
        triggered = !silent(output(o, 1));
    }
    EXPECT_TRUE(triggered);
    // No name: the built-in sine again.
    ASSERT_TRUE(vokhost::send(o, "wave"));
    EXPECT_EQ(vokhost::runMainQueue(), 1);
    ASSERT_TRUE(vokhost::sendToInlet(o, 0, "1000"));
    ASSERT_TRUE(vokhost::runBlocks(100));
    EXPECT_FALSE(silent(output(o, 0)));
}

TEST_F(TrainTest, RefusedValuesSayWhatTheMessageTakes) {
    t_object* o = make();
    namespace m = vokTrainMessage;
    struct Case {
        const char* line;
        const char* text;
    };
    for (const Case& c :
         {Case{"antialias 2", m::kAntialiasRefusal}, Case{"interp -1", m::kInterpRefusal},
          Case{"chans 65", m::kChansRefusal}, Case{"voices 0", m::kVoicesRefusal},
          Case{"waveform noise", m::kWaveformRefusal}, Case{"shape blackman", m::kShapeRefusal},
          Case{"panlayout square", m::kLayoutRefusal}, Case{"chanmask spiral", m::kChanmaskRefusal},
          Case{"chanmask turn 0", m::kChanmaskRefusal}, Case{"burst -1 2", m::kBurstRefusal},
          Case{"burst 3", m::kBurstRefusal}, Case{"seed -1", m::kSeedRefusal},
          Case{"cycles eight", m::kCyclesRefusal}, Case{"attack", m::kAttackRefusal},
          Case{"probability half", m::kProbabilityRefusal}}) {
        vokhost::clearConsole();
        vokhost::send(o, c.line);
        EXPECT_EQ(consoleErrors(), (std::vector<std::string>{c.text})) << c.line;
    }
    // NaN, as the number it is, leaves each number as it was.
    vokhost::send(o, "cycles 8");
    vokhost::send(o, "attack 0.5");
    vokhost::send(o, "decay 0.5");
    vokhost::send(o, "probability 0.5");
    for (const Case& c :
         {Case{"cycles", m::kCyclesRefusal}, Case{"attack", m::kAttackRefusal},
          Case{"decay", m::kDecayRefusal}, Case{"probability", m::kProbabilityRefusal}}) {
        vokhost::clearConsole();
        vokhost::send(o, c.line, {vokhost::atomFloat(std::nan(""))});
        EXPECT_EQ(consoleErrors(), (std::vector<std::string>{c.text})) << c.line;
    }
    const vokTrain& v = *record(o)->engine;
    EXPECT_EQ(v.cycles.load(), 8.0);
    EXPECT_EQ(v.attack.load(), 0.25);
    EXPECT_EQ(v.decay.load(), 0.25);
    EXPECT_EQ(v.probability.load(), 0.5);
    EXPECT_TRUE(v.antialias.load());
    EXPECT_TRUE(v.cubic.load());
    EXPECT_EQ(v.voices.load(), 1024);
    EXPECT_EQ(v.channelMode.load(), vokTrain::kChannelsPanned);
}

// attack and decay read back in their own units (1 = half the life), as a saved patcher
// stores them; the voice takes its part of the whole life.
TEST_F(TrainTest, AttackAndDecayReadBackAsSet) {
    t_object* o = make("@decay 0.75");
    struct Case {
        const char* line;
        const char* name;
        double value;
        double voice;
    };
    for (const Case& c :
         {Case{"", "attack", 0.25, 0.125}, Case{"", "decay", 0.75, 0.375},
          Case{"attack 0.5", "attack", 0.5, 0.25}, Case{"decay -1", "decay", 1.0, 0.5}}) {
        if (*c.line != 0) {
            ASSERT_TRUE(vokhost::send(o, c.line));
        }
        const std::optional<std::vector<t_atom>> got = vokhost::getAttribute(o, c.name);
        ASSERT_TRUE(got && got->size() == 1) << c.name;
        EXPECT_EQ(atom_getfloat(got->data()), c.value) << c.line << ": " << c.name;
        const vokTrain& v = *record(o)->engine;
        EXPECT_EQ((std::string(c.name) == "attack" ? v.attack : v.decay).load(), c.voice)
            << c.line << ": " << c.name;
    }
}

// The same pulsar train at every vector size, with the voice limit reached: a pulsaret that
// ends inside a block gives its voice back from the sample after its last one, so the onsets
// that sound are the same whatever the block. One voice adds one pulsaret at a time, in one
// order: the takes are equal bit for bit. With eight voices the pool's order, and so the order
// of the additions, follows the blocks: equal within their rounding. Another waveform or
// envelope midway (inside a pulsaret) leaves each pulsaret on the tables of its onset, also
// where an onset at the limit renders the pulsarets up to itself.
TEST_F(TrainTest, TheTakeIsTheSameAtEveryVectorSize) {
    struct Case {
        const char* attributes;
        std::vector<const char*> floats; // fundamental, then each formant
        const char* cycles;
        bool drops; // whether the limit refuses some pulsarets
        double tolerance;
        const char* midway = nullptr; // sent after two thirds of the take
    };
    const Case cases[] = {
        // A pulsar of 9.5 ms every 10 ms: each ends before the next starts.
        {"@voices 1", {"100", "1000"}, "cycles 9.5", false, 0.0},
        {"@voices 8 @formants 2 @chans 2", {"300", "700", "1100"}, "cycles 12", true, 1e-14},
        {"@voices 1", {"100", "1000"}, "cycles 9.5", false, 0.0, "waveform square"},
        {"@voices 1", {"100", "1000"}, "cycles 9.5", false, 0.0, "shape gaussian"},
    };
    constexpr long kFrames = 3 * 7 * 512; // whole blocks at every size
    for (const Case& c : cases) {
        SCOPED_TRACE(c.midway != nullptr ? c.midway : "");
        std::vector<std::vector<double>> takes;
        std::vector<std::int64_t> dropped;
        for (const long size : {1L, 7L, 64L, 512L}) {
            vokhost::setVectorSize(size);
            t_object* o = vokhost::create(std::string("vok.train~ ") + c.attributes);
            ASSERT_NE(o, nullptr) << c.attributes;
            for (std::size_t i = 0; i < c.floats.size(); ++i) {
                ASSERT_TRUE(vokhost::sendToInlet(o, static_cast<long>(i), c.floats[i]));
            }
            ASSERT_TRUE(vokhost::send(o, c.cycles));
            ASSERT_TRUE(vokhost::compile());
            // Every channel's first kFrames samples, one channel after the other.
            const long channels = vokhost::outputChannels(o, 0);
            std::vector<double> take(static_cast<std::size_t>(kFrames * channels));
            for (long start = 0; start < kFrames; start += size) {
                if (start == 2 * kFrames / 3 && c.midway != nullptr) {
                    ASSERT_TRUE(vokhost::send(o, c.midway));
                }
                ASSERT_TRUE(vokhost::runBlocks(1));
                const long n = std::min(size, kFrames - start);
                for (long ch = 0; ch < channels; ++ch) {
                    const std::vector<double> block = output(o, 0, ch);
                    std::copy_n(block.begin(), n, take.begin() + ch * kFrames + start);
                }
            }
            dropped.push_back(record(o)->engine->dropped.load());
            vokhost::destroy(o);
            takes.push_back(std::move(take));
        }
        EXPECT_FALSE(silent(takes[0])) << c.attributes;
        EXPECT_EQ(dropped[0] > 0, c.drops) << c.attributes;
        EXPECT_EQ(dropped, std::vector<std::int64_t>(dropped.size(), dropped[0])) << c.attributes;
        for (std::size_t t = 1; t < takes.size(); ++t) {
            double largest = 0.0;
            for (std::size_t k = 0; k < takes[0].size(); ++k) {
                largest = std::max(largest, std::fabs(takes[t][k] - takes[0][k]));
            }
            EXPECT_LE(largest, c.tolerance) << c.attributes << ", take " << t;
        }
    }
}

// The sync inlet comes after the formants, so its index moves with their number: 3 here, with two
// formants, but 2 with one.
TEST_F(TrainTest, HelpTextsNameEachInlet) {
    t_object* o = make("@formants 2");
    EXPECT_EQ(vokhost::assist(o, ASSIST_INLET, 0), "(signal/float) Fundamental (Hz), messages");
    EXPECT_EQ(vokhost::assist(o, ASSIST_INLET, 2), "(signal/float) Formant 2 (Hz)");
    EXPECT_EQ(vokhost::assist(o, ASSIST_INLET, 3),
              "(signal/float) Sync: a rise or a phasor's wrap restarts");
    EXPECT_EQ(vokhost::assist(o, ASSIST_OUTLET, 3), "(int) Number of sounding pulsarets");
    // No block has run yet, so the count sent in answer to the message is 0.
    ASSERT_TRUE(vokhost::send(o, "info"));
    EXPECT_EQ(vokhost::outletInts(o, 3), (std::vector<t_atom_long>{0}));
}

} // namespace
