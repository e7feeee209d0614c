// vok.pulsaret~ and vok.density~ in the real Pure Data against their Max twins in our host. One
// score of messages is played to the Pd objects by a qlist, while writesf~ records them, and is
// sent to the Max objects between offline blocks: the two give the same samples, the same grain
// counts and the same refusals, and a missing array silences a Pd object as a missing buffer
// silences its twin.
#include "binding/vokMessages.h"
#include "host/include/vokhost.h"
#include "pd_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

using vokPdTest::Sound;

constexpr int kRate = 48000;
constexpr int kBlock = 64;

/// One message of the score: its time in milliseconds after the start, a multiple of 4 (three
/// blocks at 48 kHz, so that it falls on a block border), and the object it goes to.
struct Cue {
    int ms;
    char to; ///< 'p' for vok.pulsaret~, 'd' for vok.density~, 's' for the sample's array
    const char* message;
};

// Every random depth stays 0 and panning is manual: the grains do not depend on the objects'
// random seeds, which differ from process to process.
const Cue kScore[] = {
    {0, 'p', "setCps 480"},
    {0, 'p', "setLength 20"},
    {0, 'p', "setPanningMode 1"},
    {0, 'p', "setWidth 0.25"},
    {0, 'p', "interp 1.9"},
    {0, 'p', "setAttack 0.5"},
    {0, 'p', "setDecay 0.3"},
    {0, 'p', "setLevel 0.8"},
    {0, 'p', "setMorph 0.25"},
    {0, 'p', "setGlisson 7"},
    {0, 'p', "setRndCps 0"},
    {0, 'p', "setRndGlisson 0"},
    {0, 'p', "setRndMorph 0"},
    {0, 'p', "setRndLength 0"},
    {0, 'p', "setRndDensity 0"},
    {0, 'p', "start 2"},
    {0, 'p', "interp -1"},
    {0, 'p', "setPanningMode 3"},
    {0, 'p', "grain"},
    {0, 'd', "setLength 50"},
    {0, 'd', "setPanningMode 1"},
    {0, 'd', "setWidth 0.4"},
    {0, 'd', "setLevel 0.9"},
    {0, 'd', "interp 1"},
    {0, 'd', "overlap 0"},
    {0, 'd', "overlap 65"},
    {0, 'd', "reverse 2"},
    {0, 'd', "overlap 3"},
    {0, 'd', "setRndPitch 0"},
    {0, 'd', "setRndLength 0"},
    {0, 'd', "setRndDensity 0"},
    {0, 'd', "grain"},
    {8, 'p', "info"},
    {8, 'd', "setSamplePosition 100"},
    {12, 'd', "grain"},
    {20, 'd', "info"},
    // wave1 names no array: silence from here, and the grain waits.
    {40, 'p', "setbuf nosuch window wave2"},
    {40, 'p', "grain"},
    {60, 'p', "info"},
    {60, 'p', "setAttack -0.2"},
    {60, 'p', "setDecay 3"},
    {60, 'd', "reverse 1"},
    {60, 'd', "setPitch 7"},
    {60, 'd', "grain"},
    {80, 'p', "setWave1 wave1"},
    // The sample names no array: silence, and the sounding grains hold.
    {100, 'd', "setSample nosuch"},
    {100, 'd', "grain"},
    {120, 'p', "setDensity 0"},
    {120, 'p', "setDensity 400"},
    {120, 'p', "setLength 5"},
    {120, 'p', "setCps 960"},
    {120, 'p', "setMorph 2"},
    {120, 'p', "start 1.5"},
    {120, 'd', "info"},
    {140, 'd', "setbuf sample window"},
    {140, 'd', "reverse 0"},
    {160, 'p', "info"},
    {160, 'd', "setDensity 50"},
    {160, 'd', "setLength 30"},
    {160, 'd', "setPhase 0.25"},
    {160, 'd', "start 1"},
    {200, 'p', "start 0"},
    {200, 'p', "setMorph -1"},
    {200, 'p', "setWave2 wave1"},
    {200, 'p', "setWindowing window"},
    {200, 'p', "grain"},
    {200, 'd', "setWindowing window"},
    // The sample shrinks under sounding grains: the next block reads the new length.
    {220, 's', "resize 4800"},
    {240, 'p', "info"},
    {260, 'd', "start 0"},
    {260, 'd', "info"},
    {280, 'd', "setPitch 200"},
    {280, 'd', "setPitch -12"},
    {280, 'd', "grain"},
    {280, 'd', "info"},
};
constexpr int kStopMs = 300;

constexpr int blockAt(int ms) {
    return ms * kRate / 1000 / kBlock;
}
constexpr long frameAt(int ms) {
    return static_cast<long>(blockAt(ms)) * kBlock;
}
constexpr long kFrames = frameAt(kStopMs);

/// Where the score leaves an object without one of its arrays: [from, to) in milliseconds.
struct Gap {
    int from;
    int to;
};
constexpr Gap kPulsaretGap{40, 80};
constexpr Gap kDensityGap{100, 140};

/// wave1 (a sine), window (Hann) and wave2 (a triangle), one period of 512 frames each.
Sound tables() {
    constexpr int n = 512;
    Sound s{3, kRate, std::vector<float>(3 * n)};
    for (int k = 0; k < n; ++k) {
        const double x = static_cast<double>(k) / n;
        s.samples[3 * k] = static_cast<float>(std::sin(2.0 * std::numbers::pi * x));
        s.samples[3 * k + 1] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * x));
        s.samples[3 * k + 2] = static_cast<float>(x < 0.5 ? 4.0 * x - 1.0 : 3.0 - 4.0 * x);
    }
    return s;
}

/// A rising sweep that fades out over 0.2 s: forward and backward readings differ.
Sound sample() {
    constexpr int n = kRate / 5;
    Sound s{1, kRate, std::vector<float>(n)};
    for (int k = 0; k < n; ++k) {
        const double t = static_cast<double>(k) / kRate;
        const double fade = 1.0 - static_cast<double>(k) / n;
        s.samples[k] =
            static_cast<float>(fade * std::sin(2.0 * std::numbers::pi * (200.0 + 4000.0 * t) * t));
    }
    return s;
}

/// Channel c of a sound as a one-channel buffer at its rate.
vokhost::BufferData buffer(const Sound& s, int c) {
    vokhost::BufferData d{s.frames(), 1, static_cast<double>(s.sampleRate), {}};
    for (long k = 0; k < s.frames(); ++k) {
        d.samples.push_back(s.at(k, c));
    }
    return d;
}

/// A cue's message as Pd delivers it: its numbers are Pd's 32-bit floats (0.3 arrives as
/// 0.300000011920929), so the Max twins get the same values.
bool sendAsPd(t_object* x, const char* message) {
    std::vector<t_atom> atoms = vokhost::parseAtoms(message);
    for (t_atom& a : atoms) {
        if (a.a_type == A_FLOAT) {
            a.a_w.w_float = static_cast<float>(a.a_w.w_float);
        }
    }
    const std::string selector = atoms.front().a_w.w_sym->s_name;
    return vokhost::send(x, selector, {atoms.begin() + 1, atoms.end()});
}

/// What an object pair gave over the score: the four signals (pulsaret left and right, density
/// left and right) as 32-bit samples, the grain counts sent by "info", and the refusals.
struct Result {
    Sound sound{4, kRate, {}};
    std::vector<long> pulsaretCounts;
    std::vector<long> densityCounts;
    std::vector<std::string> refusals;
};

/// The score played to the Max objects in our host, one offline block at a time.
Result playMaxTwins(const Sound& waves, const Sound& grains) {
    vokhost::setSearchPath({VOK_MAX_EXTERNALS_DIR});
    vokhost::setSampleRate(kRate);
    vokhost::setVectorSize(kBlock);
    const char* names[] = {"wave1", "window", "wave2"};
    for (int c = 0; c < 3; ++c) {
        EXPECT_TRUE(vokhost::setBuffer(names[c], buffer(waves, c)));
    }
    EXPECT_TRUE(vokhost::setBuffer("sample", buffer(grains, 0)));
    t_object* p = vokhost::create("vok.pulsaret~ wave1 window wave2");
    t_object* d = vokhost::create("vok.density~ sample window");
    EXPECT_NE(p, nullptr);
    EXPECT_NE(d, nullptr);
    Result r;
    if (p == nullptr || d == nullptr) {
        return r;
    }
    vokhost::clearConsole();
    vokhost::resetCounters();
    std::size_t next = 0;
    for (int b = 0; b < blockAt(kStopMs); ++b) {
        for (; next < std::size(kScore) && blockAt(kScore[next].ms) == b; ++next) {
            const Cue& cue = kScore[next];
            if (cue.to == 's') {
                const long frames = std::stol(std::string(cue.message).substr(7));
                EXPECT_TRUE(vokhost::resizeBuffer("sample", frames, 1));
            } else {
                EXPECT_TRUE(sendAsPd(cue.to == 'p' ? p : d, cue.message)) << cue.message;
            }
        }
        EXPECT_TRUE(vokhost::runBlocks(1));
        const std::span<const double> out[] = {
            vokhost::signalOutput(p, 0), vokhost::signalOutput(p, 1), vokhost::signalOutput(d, 0),
            vokhost::signalOutput(d, 1)};
        for (int k = 0; k < kBlock; ++k) {
            for (const std::span<const double>& channel : out) {
                r.sound.samples.push_back(static_cast<float>(channel[static_cast<std::size_t>(k)]));
            }
        }
    }
    for (t_atom_long n : vokhost::outletInts(p, 2)) {
        r.pulsaretCounts.push_back(static_cast<long>(n));
    }
    for (t_atom_long n : vokhost::outletInts(d, 2)) {
        r.densityCounts.push_back(static_cast<long>(n));
    }
    for (const vokhost::ConsoleLine& line : vokhost::console()) {
        if (line.kind == vokhost::ConsoleLine::Kind::Error) {
            r.refusals.push_back(line.text);
        }
    }
    vokhost::destroy(p);
    vokhost::destroy(d);
    return r;
}

/// The score as a qlist file: recording into out.wav from the start to kStopMs and the objects'
/// messages at their times. The patch quits when the score has ended.
void writeScore(const std::filesystem::path& file) {
    std::ofstream score(file);
    score << "vok-rec open -bytes 4 out.wav;\nvok-rec start;\n";
    int now = 0;
    for (const Cue& cue : kScore) {
        score << (cue.ms > now ? std::to_string(cue.ms - now) + " " : "")
              << (cue.to == 's' ? std::string("sample") : std::string("vok-") + cue.to) << " "
              << cue.message << ";\n";
        now = cue.ms;
    }
    score << kStopMs - now << " vok-rec stop;\n";
}

/// The score played to the Pd objects in the real Pd, headless.
Result playPdObjects(vokPdTest::ScratchDir& dir, const Sound& waves, const Sound& grains,
                     vokPdTest::PdRun& run) {
    const std::filesystem::path patch = dir.path() / "vok-test.pd";
    std::filesystem::copy_file(VOK_PD_TEST_PATCH, patch);
    EXPECT_TRUE(vokPdTest::writeSound(dir.path() / "tables.wav", waves));
    EXPECT_TRUE(vokPdTest::writeSound(dir.path() / "sample.wav", grains));
    writeScore(dir.path() / "score.txt");
    run = vokPdTest::runPd({patch}, dir.path() / "console.txt");

    Result r;
    r.sound = vokPdTest::readSound(dir.path() / "out.wav");
    const auto count = [](const std::string& line, const char* prefix, std::vector<long>& to) {
        if (line.starts_with(prefix)) {
            to.push_back(std::stol(line.substr(std::strlen(prefix))));
        }
    };
    for (const std::string& line : run.lines) {
        count(line, "pulsaret-info: ", r.pulsaretCounts);
        count(line, "density-info: ", r.densityCounts);
        if (line.starts_with("error: ")) {
            r.refusals.push_back(line.substr(std::strlen("error: ")));
        }
    }
    return r;
}

/// Whether channel c of the sound is 0 throughout [from, to).
bool silent(const Sound& s, int c, long from, long to) {
    for (long k = from; k < to; ++k) {
        if (s.at(k, c) != 0.0f) {
            return false;
        }
    }
    return true;
}

/// The score played once per test program, on both sides.
struct Played {
    vokPdTest::ScratchDir dir;
    Sound waves = tables();
    Sound grains = sample();
    Result max;
    Result pd;
    vokPdTest::PdRun run;
};

class PdTwinTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        played_ = std::make_unique<Played>();
        played_->max = playMaxTwins(played_->waves, played_->grains);
        played_->pd = playPdObjects(played_->dir, played_->waves, played_->grains, played_->run);
    }

    static void TearDownTestSuite() { played_.reset(); }

    void SetUp() override {
        ASSERT_FALSE(played_->dir.path().empty());
        ASSERT_FALSE(run_.timedOut) << vokPdTest::describe(run_);
        ASSERT_EQ(run_.exitStatus, 0) << vokPdTest::describe(run_);
    }

    void TearDown() override {
        if (HasFailure()) {
            played_->dir.keep();
            std::cerr << "Pd's files and console: " << played_->dir.path() << "\n";
        }
    }

    static inline std::unique_ptr<Played> played_;
    const Result& max_ = played_->max;
    const Result& pd_ = played_->pd;
    const vokPdTest::PdRun& run_ = played_->run;
};

TEST_F(PdTwinTest, RecordsFourChannelsForTheWholeScore) {
    EXPECT_EQ(pd_.sound.channels, 4);
    EXPECT_EQ(pd_.sound.sampleRate, kRate);
    EXPECT_EQ(pd_.sound.frames(), kFrames);
}

TEST_F(PdTwinTest, SoundsSampleForSampleAsTheMaxTwins) {
    ASSERT_EQ(pd_.sound.channels, 4);
    ASSERT_EQ(pd_.sound.frames(), max_.sound.frames());
    for (int c = 0; c < 4; ++c) {
        for (long k = 0; k < pd_.sound.frames(); ++k) {
            ASSERT_EQ(pd_.sound.at(k, c), max_.sound.at(k, c))
                << "channel " << c << ", frame " << k << " (block " << k / kBlock << ")";
        }
    }
}

TEST_F(PdTwinTest, AMissingArraySilencesOnlyItsObjectUntilItIsNamedAgain) {
    ASSERT_EQ(pd_.sound.frames(), kFrames);
    const auto from = [](Gap g) { return frameAt(g.from); };
    const auto to = [](Gap g) { return frameAt(g.to); };
    for (int c = 0; c < 2; ++c) {
        EXPECT_FALSE(silent(pd_.sound, c, 0, from(kPulsaretGap))) << "pulsaret channel " << c;
        EXPECT_TRUE(silent(pd_.sound, c, from(kPulsaretGap), to(kPulsaretGap)))
            << "pulsaret channel " << c;
        EXPECT_FALSE(silent(pd_.sound, c, to(kPulsaretGap), kFrames)) << "pulsaret channel " << c;
        EXPECT_FALSE(silent(pd_.sound, 2 + c, from(kPulsaretGap), to(kPulsaretGap)))
            << "density channel " << c;
    }
    for (int c = 2; c < 4; ++c) {
        EXPECT_FALSE(silent(pd_.sound, c, 0, from(kDensityGap))) << "density channel " << c;
        EXPECT_TRUE(silent(pd_.sound, c, from(kDensityGap), to(kDensityGap)))
            << "density channel " << c;
        EXPECT_FALSE(silent(pd_.sound, c, to(kDensityGap), kFrames)) << "density channel " << c;
    }
}

TEST_F(PdTwinTest, PrintsTheGrainCountsOfTheMaxTwins) {
    EXPECT_EQ(pd_.pulsaretCounts, max_.pulsaretCounts);
    EXPECT_EQ(pd_.densityCounts, max_.densityCounts);
    // The first counts: one pulsaret sounding at 8 ms, two sample grains at 20 ms.
    ASSERT_FALSE(pd_.pulsaretCounts.empty());
    ASSERT_FALSE(pd_.densityCounts.empty());
    EXPECT_EQ(pd_.pulsaretCounts.front(), 1);
    EXPECT_EQ(pd_.densityCounts.front(), 2);
}

TEST_F(PdTwinTest, RefusesWhatTheMaxTwinsRefuseWithTheirTexts) {
    const std::string overlap = [] {
        char text[64];
        std::snprintf(text, sizeof text, vokMessage::kOverlapRefusal, vokDensity::kPoolSize);
        return std::string(text);
    }();
    const std::vector<std::string> expected = {vokMessage::kStartRefusal,
                                               vokMessage::kInterpRefusal,
                                               vokMessage::kPanningModeRefusal,
                                               overlap,
                                               overlap,
                                               vokMessage::kReverseRefusal};
    EXPECT_EQ(pd_.refusals, expected);
    EXPECT_EQ(max_.refusals, expected);
    // Nothing else troubled Pd: every problem line is one of the refusals.
    EXPECT_EQ(vokPdTest::problemLines(run_.lines).size(), expected.size());
}

} // namespace
