// vok.cloud~ in the real Pure Data: another array named while grains sound takes effect at the
// next onset, as in its Max twin, sample for sample.
#include "host/include/vokhost.h"
#include "pd_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <vector>

namespace {

using vokPdTest::Sound;

constexpr int kOnsetRate = 48000;
constexpr long kOnsetBlock = 64;
constexpr long kOnsetBlocks = 120;

// Four objects at their held defaults (20 grains per second of 100 ms: onsets every 2400
// samples, two grains sounding): c0 keeps its array, c1 is given another at 4 ms (sample 192,
// inside the first grain), c2 before its first block, c3 as c1 and then more voices (a rebuild).
constexpr const char* kOnsetPatch = R"(#N canvas 40 40 700 420 12;
#X obj 20 20 loadbang;
#X obj 20 50 t b b b;
#X msg 160 80 read -resize a.wav snd \, read -resize b.wav snd2;
#X obj 160 110 soundfiler;
#X msg 90 140 \; pd dsp 1;
#X msg 20 170 read score.txt \, bang;
#X obj 20 200 qlist;
#X obj 500 20 array define snd;
#X obj 500 50 array define snd2;
#X obj 200 200 r c0;
#X obj 200 230 vok.cloud~ snd @chans 1;
#X obj 380 200 r c1;
#X obj 380 230 vok.cloud~ snd @chans 1;
#X obj 560 200 r c2;
#X obj 560 230 vok.cloud~ snd @chans 1;
#X obj 200 330 writesf~ 4;
#X obj 90 300 r rec;
#X obj 20 240 t b b;
#X obj 20 300 realtime;
#X obj 90 270 delay 50;
#X obj 20 330 moses 500;
#X msg 90 360 \; pd quit;
#X connect 0 0 1 0;
#X connect 1 2 2 0;
#X connect 2 0 3 0;
#X connect 1 1 4 0;
#X connect 1 0 5 0;
#X connect 5 0 6 0;
#X connect 9 0 10 0;
#X connect 11 0 12 0;
#X connect 13 0 14 0;
#X connect 10 0 15 0;
#X connect 12 0 15 1;
#X connect 14 0 15 2;
#X connect 16 0 15 0;
#X connect 6 1 17 0;
#X connect 17 1 18 0;
#X connect 17 0 19 0;
#X connect 19 0 18 1;
#X connect 18 0 20 0;
#X connect 20 0 19 0;
#X connect 20 1 21 0;
#X obj 740 200 r c3;
#X obj 740 230 vok.cloud~ snd @chans 1;
#X connect 22 0 23 0;
#X connect 23 0 15 3;
)";

Sound arraySine(double cycles) {
    Sound s{1, kOnsetRate, std::vector<float>(kOnsetRate)};
    for (int k = 0; k < kOnsetRate; ++k) {
        s.samples[static_cast<std::size_t>(k)] =
            static_cast<float>(std::sin(2.0 * std::numbers::pi * cycles * k / kOnsetRate));
    }
    return s;
}

vokhost::BufferData arrayBuffer(const Sound& s) {
    return vokhost::BufferData{s.frames(), 1, static_cast<double>(s.sampleRate), s.samples};
}

TEST(PdCloud, AnotherArrayTakesEffectAtTheNextOnsetAsInMax) {
    vokPdTest::ScratchDir dir;
    const Sound a = arraySine(200.0);
    const Sound b = arraySine(70.0);
    ASSERT_TRUE(vokPdTest::writeSound(dir.path() / "a.wav", a));
    ASSERT_TRUE(vokPdTest::writeSound(dir.path() / "b.wav", b));
    std::ofstream(dir.path() / "vok-cloud-onset.pd") << kOnsetPatch;
    std::ofstream(dir.path() / "score.txt")
        << "rec open -bytes 4 out.wav;\nrec start;\nc2 set snd2;\n4 c1 set snd2;\n"
        << "c3 set snd2;\nc3 voices 48;\n"
        << kOnsetBlocks * kOnsetBlock * 1000 / kOnsetRate
        << " rec stop;\n"; // a little beyond the blocks
    const vokPdTest::PdRun run =
        vokPdTest::runPd({dir.path() / "vok-cloud-onset.pd"}, dir.path() / "console.txt");
    ASSERT_FALSE(run.timedOut) << vokPdTest::describe(run);
    ASSERT_EQ(run.exitStatus, 0) << vokPdTest::describe(run);
    EXPECT_TRUE(vokPdTest::problemLines(run.lines).empty()) << vokPdTest::describe(run);
    const Sound pd = vokPdTest::readSound(dir.path() / "out.wav");
    ASSERT_EQ(pd.channels, 4);
    ASSERT_GE(pd.frames(), kOnsetBlocks * kOnsetBlock);
    const auto channel = [&pd](int c) {
        std::vector<float> x;
        for (long k = 0; k < kOnsetBlocks * kOnsetBlock; ++k) {
            x.push_back(pd.at(k, c));
        }
        return x;
    };
    const std::vector<float> unchanged = channel(0);
    const std::vector<float> changed = channel(1);
    const std::vector<float> changedFirst = channel(2);
    EXPECT_TRUE(std::equal(changed.begin(), changed.begin() + 2400, unchanged.begin()));
    EXPECT_FALSE(
        std::equal(changed.begin() + 2400, changed.begin() + 4800, unchanged.begin() + 2400));
    EXPECT_TRUE(std::equal(changed.begin() + 4800, changed.end(), changedFirst.begin() + 4800));
    // A rebuild right after: the grains carried over sound on the array they started with.
    EXPECT_EQ(channel(3), changed);

    // The Max twin given the same message at the same block.
    vokhost::setSearchPath({VOK_MAX_EXTERNALS_DIR});
    vokhost::setSampleRate(kOnsetRate);
    vokhost::setVectorSize(kOnsetBlock);
    ASSERT_TRUE(vokhost::setBuffer("snd", arrayBuffer(a)));
    ASSERT_TRUE(vokhost::setBuffer("snd2", arrayBuffer(b)));
    t_object* x = vokhost::create("vok.cloud~ snd @chans 1");
    ASSERT_NE(x, nullptr);
    ASSERT_TRUE(vokhost::compile());
    for (long k = 0; k < kOnsetBlocks; ++k) {
        if (k == 3) {
            ASSERT_TRUE(vokhost::send(x, "set snd2"));
        }
        ASSERT_TRUE(vokhost::runBlocks(1));
        const std::span<const double> o = vokhost::signalOutput(x, 0);
        for (long i = 0; i < kOnsetBlock; ++i) {
            ASSERT_EQ(static_cast<float>(o[static_cast<std::size_t>(i)]),
                      changed[static_cast<std::size_t>(k * kOnsetBlock + i)])
                << "frame " << k * kOnsetBlock + i;
        }
    }
    vokhost::destroy(x);
    for (const char* name : {"snd", "snd2"}) {
        vokhost::deleteBuffer(name);
    }
}

} // namespace
