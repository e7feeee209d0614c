// vok.train~ and vok.cloud~ in the real Pure Data at vector sizes 1, 64 and 512 (block~), with
// one voice and a grain every 10 ms that lasts 9.5 ms: each grain ends inside some block before
// the next one starts, and every one of them sounds, the same at every size.
#include "pd_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

constexpr long kFrames = 3 * 7 * 512; // 224 ms at 48 kHz
constexpr int kSizes[] = {1, 64, 512};

/// A subpatch at one vector size: both objects, started by "vok-go", each recorded by tabwrite~
/// into t<size> and c<size> from its first block on.
std::string subpatch(int size) {
    const std::string n = std::to_string(size);
    return "#N canvas 0 0 500 300 b" + n + " 0;\n" + "#X obj 10 10 block~ " + n +
           ";\n"                                                 // 0
           "#X obj 10 40 r vok-go;\n"                            // 1
           "#X obj 10 70 t b b b b b b b;\n"                     // 2
           "#X msg 10 100 cycles 9.5;\n"                         // 3
           "#X msg 90 100 100;\n"                                // 4: the fundamental
           "#X msg 130 100 1000;\n"                              // 5: the formant
           "#X obj 10 150 vok.train~ @voices 1 @chans 1;\n"      // 6
           "#X msg 250 100 100;\n"                               // 7: the rate
           "#X msg 290 100 9.5;\n"                               // 8: the length
           "#X obj 250 150 vok.cloud~ snd @voices 1 @chans 1;\n" // 9
           "#X obj 10 200 tabwrite~ t" +
           n + ";\n" +                                // 10
           "#X obj 250 200 tabwrite~ c" + n + ";\n" + // 11
           "#X connect 1 0 2 0;\n"
           "#X connect 2 6 3 0;\n#X connect 3 0 6 0;\n"
           "#X connect 2 5 4 0;\n#X connect 4 0 6 0;\n"
           "#X connect 2 4 5 0;\n#X connect 5 0 6 1;\n"
           "#X connect 2 3 7 0;\n#X connect 7 0 9 2;\n"
           "#X connect 2 2 8 0;\n#X connect 8 0 9 4;\n"
           "#X connect 2 1 10 0;\n#X connect 2 0 11 0;\n"
           "#X connect 6 0 10 0;\n#X connect 9 0 11 0;\n"
           "#X restore 10 " +
           std::to_string(300 + size % 7 * 20) + " pd b" + n + ";\n";
}

/// The patch: a constant array for the cloud, the three subpatches, and after 400 ms every
/// recording written into takes.wav (t1 c1 t64 c64 t512 c512), then quit.
std::string patch() {
    std::string p = "#N canvas 40 40 600 400 12;\n"
                    "#X obj 10 10 loadbang;\n"                                       // 0
                    "#X obj 10 40 t b b;\n"                                          // 1
                    "#X msg 60 70 \\; snd const 0.5 \\; vok-go bang \\; pd dsp 1;\n" // 2
                    "#X obj 10 100 delay 400;\n"                                     // 3
                    "#X obj 10 130 t b b;\n"                                         // 4
                    "#X msg 60 160 write -wave -bytes 4 takes.wav";                  // 5
    for (int size : kSizes) {
        p += " t" + std::to_string(size) + " c" + std::to_string(size);
    }
    p += ";\n#X obj 60 190 soundfiler;\n"           // 6
         "#X msg 10 220 \\; pd quit;\n"             // 7
         "#X obj 300 10 array define snd 48000;\n"; // 8
    for (int size : kSizes) {                       // 9 … 14
        for (const char* role : {"t", "c"}) {
            p += "#X obj 300 40 array define " + std::string(role) + std::to_string(size) + " " +
                 std::to_string(kFrames) + ";\n";
        }
    }
    for (int size : kSizes) { // 15 … 17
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
    ASSERT_EQ(takes.channels, 6) << vokPdTest::describe(run);
    ASSERT_EQ(takes.frames(), kFrames);
    // Onsets at 0, 480, … 10560: 23, every one with its voice free.
    for (int object = 0; object < 2; ++object) {
        const char* name = object == 0 ? "vok.train~" : "vok.cloud~";
        for (int s = 0; s < 3; ++s) {
            EXPECT_EQ(grainsIn(takes, 2 * s + object), 23)
                << name << " at vector size " << kSizes[s];
        }
        for (int s = 1; s < 3; ++s) {
            long differ = 0;
            for (long k = 0; k < kFrames; ++k) {
                differ += takes.at(k, 2 * s + object) != takes.at(k, object) ? 1 : 0;
            }
            EXPECT_EQ(differ, 0) << name << ": frames of vector size " << kSizes[s]
                                 << " unlike those of size 1";
        }
    }
}

} // namespace
