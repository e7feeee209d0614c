// vok.cloud~ in the real Pd, headless: a rebuild keeps the seed, whichever of the two messages
// comes first. Three objects on one array get the same seed and random position, one without a
// rebuild, one with "voices" after "seed" and one with it before: all three give the same take.
#include "pd_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <string>

namespace {

using vokPdTest::Sound;

/// Writes the patch: on load it reads sample.wav into the array, sends each object its
/// messages, records the three objects' six outlets into out.wav for 300 ms and quits half a
/// second of real time later (writesf~ closes its file on a thread of its own).
void writePatch(const std::filesystem::path& file) {
    std::ofstream patch(file);
    patch << "#N canvas 0 0 600 400 12;\n"
          << "#X obj 10 10 loadbang;\n"                     // 0
          << "#X obj 10 40 t b b b;\n"                      // 1
          << "#X msg 200 70 read -resize sample.wav snd;\n" // 2
          << "#X obj 200 100 soundfiler;\n"                 // 3
          << "#X msg 100 130 \\; c1 seed 7 \\; c1 rndposition 0.5 \\; c2 seed 7 \\; c2 voices 32 "
             "\\; c2 rndposition 0.5 \\; c3 voices 32 \\; c3 seed 7 \\; c3 rndposition 0.5 \\; "
             "rec open -bytes 4 out.wav \\; pd dsp 1 \\; rec start;\n" // 4
          << "#X obj 450 10 array define snd;\n"                       // 5
          << "#X obj 10 200 r c1;\n"                                   // 6
          << "#X obj 10 230 vok.cloud~ snd;\n"                         // 7
          << "#X obj 150 200 r c2;\n"                                  // 8
          << "#X obj 150 230 vok.cloud~ snd;\n"                        // 9
          << "#X obj 290 200 r c3;\n"                                  // 10
          << "#X obj 290 230 vok.cloud~ snd;\n"                        // 11
          << "#X obj 10 300 writesf~ 6;\n"                             // 12
          << "#X obj 200 270 r rec;\n"                                 // 13
          << "#X obj 10 70 delay 300;\n"                               // 14
          << "#X obj 10 100 t b b;\n"                                  // 15
          << "#X msg 60 160 \\; rec stop;\n"                           // 16
          << "#X obj 400 300 realtime;\n"                              // 17
          << "#X obj 470 270 delay 50;\n"                              // 18
          << "#X obj 400 330 moses 500;\n"                             // 19
          << "#X msg 470 360 \\; pd quit;\n"                           // 20
          << "#X connect 0 0 1 0;\n#X connect 1 2 2 0;\n#X connect 2 0 3 0;\n"
          << "#X connect 1 1 4 0;\n#X connect 6 0 7 0;\n#X connect 8 0 9 0;\n"
          << "#X connect 10 0 11 0;\n#X connect 13 0 12 0;\n"
          << "#X connect 7 0 12 0;\n#X connect 7 1 12 1;\n#X connect 9 0 12 2;\n"
          << "#X connect 9 1 12 3;\n#X connect 11 0 12 4;\n#X connect 11 1 12 5;\n"
          << "#X connect 1 0 14 0;\n#X connect 14 0 15 0;\n#X connect 15 1 16 0;\n"
          << "#X connect 15 0 17 0;\n#X connect 15 0 18 0;\n#X connect 18 0 17 1;\n"
          << "#X connect 17 0 19 0;\n#X connect 19 0 18 0;\n#X connect 19 1 20 0;\n";
}

TEST(PdCloudRebuild, KeepsTheSeedWhicheverComesFirst) {
    vokPdTest::ScratchDir dir;
    Sound sample{1, 48000, std::vector<float>(4800)};
    for (std::size_t k = 0; k < sample.samples.size(); ++k) {
        const double t = static_cast<double>(k) / 48000.0;
        sample.samples[k] =
            static_cast<float>(std::sin(2.0 * std::numbers::pi * 300.0 * t * t * 40));
    }
    ASSERT_TRUE(vokPdTest::writeSound(dir.path() / "sample.wav", sample));
    writePatch(dir.path() / "rebuild.pd");
    const vokPdTest::PdRun run =
        vokPdTest::runPd({dir.path() / "rebuild.pd"}, dir.path() / "log.txt");
    ASSERT_FALSE(run.timedOut) << vokPdTest::describe(run);
    EXPECT_TRUE(vokPdTest::problemLines(run.lines).empty()) << vokPdTest::describe(run);
    const Sound out = vokPdTest::readSound(dir.path() / "out.wav");
    ASSERT_EQ(out.channels, 6) << vokPdTest::describe(run);
    ASSERT_GT(out.frames(), 48000 / 10);
    double energy = 0.0;
    long differing[3] = {0, 0, 0};
    for (long k = 0; k < out.frames(); ++k) {
        energy += static_cast<double>(out.at(k, 0)) * out.at(k, 0);
        for (int o = 1; o < 3; ++o) {
            for (int c = 0; c < 2; ++c) {
                differing[o] += out.at(k, 2 * o + c) != out.at(k, c) ? 1 : 0;
            }
        }
    }
    EXPECT_GT(energy, 1.0);
    EXPECT_EQ(differing[1], 0) << "seed, then voices";
    EXPECT_EQ(differing[2], 0) << "voices, then seed";
    if (HasFailure()) {
        dir.keep();
    }
}

} // namespace
