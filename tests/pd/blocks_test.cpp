// vok.train~ and vok.cloud~ in the real Pure Data at vector sizes 1, 64 and 512 (block~), with
// the voice limit reached. One voice and a grain every 10 ms that lasts 9.5 ms: each grain ends
// inside some block before the next one starts, and every one of them sounds, the same at every
// size. A seeded cloud of eight voices that steals: the same take at every size.
#include "pd_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

namespace {

constexpr long kTakeFrames = 3 * 7 * 512; // 224 ms at 48 kHz
constexpr int kSizes[] = {1, 64, 512};

/// The recorded objects of each subpatch, in the channel order of takes.wav at each size.
constexpr const char* kRoles[] = {"t", "c", "s"};

/// A subpatch at one vector size: the objects, set and started by "vok-go", each recorded by
/// tabwrite~ from its first block on: vok.train~ into t<size>, vok.cloud~ with one voice into
/// c<size>, and a seeded vok.cloud~ with eight voices that steals into s<size>.
std::string subpatch(int size) {
    const std::string n = std::to_string(size);
    std::string p = "#N canvas 0 0 500 300 b" + n + " 0;\n";
    p += "#X obj 10 10 block~ " + n + ";\n";                            // 0
    p += "#X obj 10 40 r vok-go;\n"                                     // 1
         "#X obj 10 70 t b b b b b b b;\n"                              // 2
         "#X msg 10 100 cycles 9.5;\n"                                  // 3
         "#X msg 90 100 100;\n"                                         // 4: fundamental
         "#X msg 130 100 1000;\n"                                       // 5: formant
         "#X obj 10 150 vok.train~ @voices 1 @chans 1;\n"               // 6
         "#X msg 250 100 100;\n"                                        // 7: rate
         "#X msg 290 100 9.5;\n"                                        // 8: length
         "#X obj 250 150 vok.cloud~ snd @voices 1 @chans 1;\n"          // 9
         "#X msg 10 230 seed 7 \\, rndlength 24 \\, rndamp 0.5;\n"      // 10
         "#X msg 250 230 900;\n"                                        // 11: rate
         "#X msg 290 230 14;\n"                                         // 12: length
         "#X obj 10 260 vok.cloud~ snd @voices 8 @steal 1 @chans 1;\n"; // 13
    for (const char* role : kRoles) {                                   // 14 … 16
        p += "#X obj 10 290 tabwrite~ " + std::string(role) + n + ";\n";
    }
    p += "#X connect 1 0 2 0;\n"
         "#X connect 2 6 3 0;\n#X connect 3 0 6 0;\n"
         "#X connect 2 5 4 0;\n#X connect 4 0 6 0;\n"
         "#X connect 2 4 5 0;\n#X connect 5 0 6 1;\n"
         "#X connect 2 3 7 0;\n#X connect 7 0 9 2;\n"
         "#X connect 2 2 8 0;\n#X connect 8 0 9 4;\n"
         "#X connect 2 1 10 0;\n#X connect 10 0 13 0;\n"
         "#X connect 2 0 11 0;\n#X connect 11 0 13 2;\n"
         "#X connect 1 0 12 0;\n#X connect 12 0 13 4;\n"
         "#X connect 1 0 14 0;\n#X connect 1 0 15 0;\n#X connect 1 0 16 0;\n"
         "#X connect 6 0 14 0;\n#X connect 9 0 15 0;\n#X connect 13 0 16 0;\n";
    p += "#X restore 10 " + std::to_string(300 + size % 7 * 20) + " pd b" + n + ";\n";
    return p;
}

/// The patch: a constant array for the clouds, the three subpatches, and after 400 ms every
/// recording written into takes.wav (t1 c1 s1 t64 c64 s64 t512 c512 s512), then quit.
std::string patch() {
    std::string p = "#N canvas 40 40 600 400 12;\n"
                    "#X obj 10 10 loadbang;\n"                                       // 0
                    "#X obj 10 40 t b b;\n"                                          // 1
                    "#X msg 60 70 \\; snd const 0.5 \\; vok-go bang \\; pd dsp 1;\n" // 2
                    "#X obj 10 100 delay 400;\n"                                     // 3
                    "#X obj 10 130 t b b;\n"                                         // 4
                    "#X msg 60 160 write -wave -bytes 4 takes.wav";                  // 5
    for (int size : kSizes) {
        for (const char* role : kRoles) {
            p += " " + std::string(role) + std::to_string(size);
        }
    }
    p += ";\n#X obj 60 190 soundfiler;\n"           // 6
         "#X msg 10 220 \\; pd quit;\n"             // 7
         "#X obj 300 10 array define snd 48000;\n"; // 8
    for (int size : kSizes) {                       // 9 … 17
        for (const char* role : kRoles) {
            p += "#X obj 300 40 array define " + std::string(role) + std::to_string(size) + " " +
                 std::to_string(kTakeFrames) + ";\n";
        }
    }
    for (int size : kSizes) { // 18 … 20
        p += subpatch(size);
    }
    p += "#X connect 0 0 1 0;\n#X connect 1 1 2 0;\n#X connect 1 0 3 0;\n#X connect 3 0 4 0;\n"
         "#X connect 4 1 5 0;\n#X connect 5 0 6 0;\n#X connect 4 0 7 0;\n";
    return p;
}

/// Grains in channel c: runs of non-zero samples, apart by at least 8 zero samples.
int grainsIn(const vokPdTest::Sound& s, int c) {
    int grains = 0;
    long zeros = 8;
    for (long k = 0; k < s.frames(); ++k) {
        if (s.at(k, c) == 0.0f) {
            ++zeros;
            continue;
        }
        if (zeros >= 8) {
            ++grains;
        }
        zeros = 0;
    }
    return grains;
}

TEST(PdBlockSizes, EveryGrainSoundsAndTheTakeIsTheSameAtEveryVectorSize) {
    vokPdTest::ScratchDir dir;
    const std::filesystem::path file = dir.path() / "blocks.pd";
    std::ofstream(file) << patch();
    const vokPdTest::PdRun run = vokPdTest::runPd({file}, dir.path() / "console.txt");
    ASSERT_FALSE(run.timedOut) << vokPdTest::describe(run);
    EXPECT_TRUE(vokPdTest::problemLines(run.lines).empty()) << vokPdTest::describe(run);
    const vokPdTest::Sound takes = vokPdTest::readSound(dir.path() / "takes.wav");
    constexpr int kObjects = 3;
    ASSERT_EQ(takes.channels, kObjects * 3) << vokPdTest::describe(run);
    ASSERT_EQ(takes.frames(), kTakeFrames);
    // The largest difference of object `object` at size index s from its take at size 1.
    const auto largestDifference = [&](int object, int s) {
        double largest = 0.0;
        for (long k = 0; k < kTakeFrames; ++k) {
            largest = std::max(largest,
                               std::fabs(static_cast<double>(takes.at(k, kObjects * s + object)) -
                                         takes.at(k, object)));
        }
        return largest;
    };
    // One voice: onsets at 0, 480, … 10560, 23 of them, every one with its voice free, and
    // the same samples at every size.
    for (int object = 0; object < 2; ++object) {
        const char* name = object == 0 ? "vok.train~" : "vok.cloud~";
        for (int s = 0; s < 3; ++s) {
            EXPECT_EQ(grainsIn(takes, kObjects * s + object), 23)
                << name << " at vector size " << kSizes[s];
            EXPECT_EQ(largestDifference(object, s), 0.0) << name << " at vector size " << kSizes[s];
        }
    }
    // Eight voices stealing: the same grains, the sums within the rounding of their order (a
    // float's step at most, as Pd's arrays hold floats).
    EXPECT_GT(grainsIn(takes, 2), 0);
    for (int s = 1; s < 3; ++s) {
        EXPECT_LE(largestDifference(2, s), 1e-6) << "stealing at vector size " << kSizes[s];
    }
}

} // namespace
