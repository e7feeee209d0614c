// Render scripts with signals: sources into inlets, cords between objects, the channels of the
// output file, and what clock tasks send, printed with their times; through the host tests'
// vok.echo~, which sends back what reaches its signal inlets.
#include "run_vok.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace {

// Runs `text` as the script sig.vok in the test's folder. That name shows up in what the tests
// expect: a render without -o leaves sig.wav there, and messages about a statement start with
// sig.vok and its line number.
VokRun render(const TestFolder& folder, const std::string& text,
              std::vector<std::string> options = {}) {
    // `options` is the function's own copy, so the insertion leaves the caller's list alone. The
    // plug-in path goes first and the caller's options follow it.
    options.insert(options.begin(), {"--path", VOK_ECHO_PLUGINS});
    return renderScript(folder, text, options, "sig.vok");
}

/// A file channel, frame by frame.
std::vector<double> channel(const Sound& s, int c) {
    std::vector<double> v;
    for (std::int64_t f = 0; f < s.frames; ++f) {
        v.push_back(s.at(f, c));
    }
    return v;
}

/// Values as a 32-bit float file holds them.
std::vector<double> asFloat(const std::vector<double>& v) {
    std::vector<double> out;
    for (double x : v) {
        // Expected values are worked out in double; narrowing them to float and widening them
        // again rounds them as the file did, so the tests can compare with == instead of a
        // tolerance.
        out.push_back(static_cast<float>(x));
    }
    return out;
}

// Works out the four sources again, frame by frame, and compares without tolerance. The arithmetic
// must therefore keep its order: a phase computed as n * 0.01 instead of summed up could round
// differently and fail.
TEST(SignalScripts, SourcesArriveAtTheirInletsToTheSample) {
    TestFolder folder;
    // A vector size of 7 does not divide the 50 frames: seven blocks cover 49 and one frame is
    // left, so the sources have to carry on across block borders and into a last, partly used
    // block.
    const VokRun run = render(folder, "samplerate 1000\nvectorsize 7\nduration 0.05\n"
                                      "object e vok.echo~ 4\n"
                                      "signal e 1 lfo sine 10 0.5 0.25 0.125\n"
                                      "signal e 2 line 0.01 -1 0.03 1\n"
                                      "signal e 3 lfo saw 20 1 0 to 40 0.01 0.02\n"
                                      "signal e 4 constant 0.375\n"
                                      "output e 1\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Sound s = readSound(folder / "sig.wav");
    // One output statement gives four channels: outlet 1 of vok.echo~ carries one channel for each
    // of its four inlets, in their order.
    ASSERT_EQ(s.channels, 4);
    ASSERT_EQ(s.frames, 50);
    std::vector<double> sine, line, saw, constant;
    double phase = 0.125;
    double sawPhase = 0.0;
    for (int n = 0; n < 50; ++n) {
        const double t = n / 1000.0;
        // The phase is used before it advances, so frame 0 has the start phase 0.125: 0.25 + 0.5 *
        // sin(pi / 4), about 0.604.
        sine.push_back(0.25 + 0.5 * std::sin(2.0 * std::numbers::pi * phase));
        phase += 10.0 / 1000.0;
        phase -= std::floor(phase);
        // Held at -1 up to 10 ms and at 1 from 30 ms on. Between them frame 20 gives -1 + 2 *
        // (0.01 / 0.02) = 0.
        line.push_back(t <= 0.01   ? -1.0
                       : t >= 0.03 ? 1.0
                                   : -1.0 + 2.0 * ((t - 0.01) / (0.03 - 0.01)));
        saw.push_back(2.0 * sawPhase - 1.0);
        // The frequency glides, so the phase is summed from the frequency at each frame: at frame
        // 15 that is 20 + 20 * 0.005 / 0.01 = 30 Hz, a step of 0.03.
        const double hz = t <= 0.01 ? 20.0 : t >= 0.02 ? 40.0 : 20.0 + 20.0 * (t - 0.01) / 0.01;
        sawPhase += hz / 1000.0;
        sawPhase -= std::floor(sawPhase);
        constant.push_back(0.375);
    }
    EXPECT_EQ(channel(s, 0), asFloat(sine));
    EXPECT_EQ(channel(s, 1), asFloat(line));
    EXPECT_EQ(channel(s, 2), asFloat(saw));
    EXPECT_EQ(channel(s, 3), asFloat(constant));
}

TEST(SignalScripts, NoiseRepeatsItsSeedAndHoldsAtItsRate) {
    TestFolder folder;
    const std::string script = "samplerate 1000\nduration 0.1\nobject e vok.echo~ 2\n"
                               "signal e 1 noise white 0.5 7\nsignal e 2 noise hold 100 1 7\n";
    ASSERT_EQ(render(folder, script).exitCode, 0);
    // Read into memory here, because the second render writes the same sig.wav over it.
    const Sound first = readSound(folder / "sig.wav");
    ASSERT_EQ(render(folder, script).exitCode, 0);
    const Sound second = readSound(folder / "sig.wav");
    EXPECT_EQ(first.samples, second.samples);
    const std::vector<double> white = channel(first, 0);
    const std::vector<double> held = channel(first, 1);
    EXPECT_LE(*std::max_element(white.begin(), white.end()), 0.5);
    EXPECT_GE(*std::min_element(white.begin(), white.end()), -0.5);
    EXPECT_NE(white[0], white[1]);
    for (std::size_t n = 0; n < held.size(); ++n) {
        // n - n % 10 is the first frame of the hold that n lies in, as 1000 / 100 = 10 frames:
        // frame 37 is compared with frame 30.
        EXPECT_EQ(held[n], held[n - n % 10]) << n; // a new value every 10 frames
    }
    EXPECT_NE(held[0], held[10]);
    // The amplitudes are 0.5 and 1. Halving a float of this size loses no bits, so == holds here.
    EXPECT_EQ(white[0], held[0] / 2.0); // the same seed, the same first draw
}

// `last` is declared before `first` but is fed by it, so the objects must run in the order of the
// cord and not of the script. The cord leaves from outlet 2 while the file takes outlet 1 of both,
// in the order of the output statements.
TEST(SignalScripts, CordsFeedTheNextObjectInTheSameBlock) {
    TestFolder folder;
    const VokRun run = render(folder, "samplerate 1000\nvectorsize 16\nduration 0.04\n"
                                      "object last vok.echo~ 1\nobject first vok.echo~ 1\n"
                                      "signal first 1 line 0 0 0.04 1\n"
                                      "connect first 2 last 1\n"
                                      "output last 1\noutput first 1\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Sound s = readSound(folder / "sig.wav");
    ASSERT_EQ(s.channels, 2);
    // The ramp rises from frame to frame, so a cord that came one block late would shift channel 0
    // by 16 frames and the channels would differ.
    EXPECT_EQ(channel(s, 0), channel(s, 1));
    // Rules out that the two channels are equal only because both are silent.
    EXPECT_NE(s.peak(), 0.0);
}

TEST(SignalScripts, MultichannelOutletsGiveFilesOfTheirChannels) {
    TestFolder folder;
    const std::string script = "samplerate 1000\nduration 0.01\nobject e vok.echo~ 1 @chans 9\n"
                               "signal e 1 constant 0.5\n";
    struct Case {
        const char* format;
        const char* file;
        int channels;
    };
    // The cases write under different names, so the sig.wav of the first is still there for the
    // header check after the loop.
    for (const Case& c :
         {Case{"wav", "sig.wav", 18}, Case{"aiff", "sig.aiff", 18}, Case{"rf64", "sig.rf64", 18}}) {
        const VokRun run = render(folder, script, {"--format", c.format, "-o", c.file});
        ASSERT_EQ(run.exitCode, 0) << c.format << run.err;
        EXPECT_TRUE(contains(run.out, "18 channels")) << run.out;
        const Sound s = readSound(folder / c.file);
        EXPECT_EQ(s.channels, c.channels) << c.format;
        // Without an output statement both signal outlets are mixed, 9 channels each: outlet 1
        // fills channels 0 to 8 and outlet 2 channels 9 to 17. The constant sits in the first
        // channel of each and the next one is silent.
        EXPECT_EQ(s.at(3, 0), 0.5);
        EXPECT_EQ(s.at(3, 9), 0.5);
        EXPECT_EQ(s.at(3, 1), 0.0);
    }
    // WAVE_FORMAT_EXTENSIBLE with every one of its 18 speakers in the channel mask.
    const std::string wav = readWhole(folder / "sig.wav");
    // The offsets below count from the chunk's name. Name and size take 4 bytes each, so the
    // format tag is at 8; the channel mask lies 20 bytes into the chunk's data, at 28.
    const std::size_t fmt = wav.find("fmt ");
    ASSERT_NE(fmt, std::string::npos);
    // Goes through unsigned char because a plain char may be signed: 0xFF would widen to
    // 0xFFFFFFFF and spoil the values put together below.
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(wav[fmt + i]));
    };
    // Little-endian, low byte first: 0xFE | 0xFF << 8 is 0xFFFE. The shifts bind tighter than the
    // |, so no parentheses are needed.
    EXPECT_EQ(byte(8) | byte(9) << 8, 0xFFFEu);
    // 0x3FFFF has its lowest 18 bits set, one for each channel.
    EXPECT_EQ(byte(28) | byte(29) << 8 | byte(30) << 16 | byte(31) << 24, 0x3FFFFu);

    // There is no -o here, so a file would be named sig.flac; the refusal must not leave one
    // behind.
    const VokRun flac = render(folder, script, {"--format", "flac"});
    EXPECT_NE(flac.exitCode, 0);
    EXPECT_TRUE(contains(flac.err, "FLAC holds at most 8 channels, not 18")) << flac.err;
    EXPECT_FALSE(std::filesystem::exists(folder / "sig.flac"));
}

TEST(SignalScripts, TheDefaultMixLeavesOutWhatTheDocumentationMarksAsControl) {
    TestFolder folder;
    const std::string script = "samplerate 8000\nduration 0.1\nobject t vok.train~\n"
                               "signal t 1 constant 100\n";
    ASSERT_EQ(render(folder, script).exitCode, 0);
    EXPECT_EQ(readSound(folder / "sig.wav").channels, 2); // audio only: no trigger, no phase
    // An output statement replaces the default mix instead of adding to it, so the file has the
    // trigger as its only channel.
    ASSERT_EQ(render(folder, script + "output t 2\n").exitCode, 0);
    const Sound trigger = readSound(folder / "sig.wav");
    ASSERT_EQ(trigger.channels, 1);
    double onsets = 0.0;
    for (const double v : trigger.samples) {
        EXPECT_TRUE(v == 0.0 || v == 1.0) << v;
        // The samples are 0 or 1, so their sum is the number of frames at 1. 10 are expected, and
        // one more or less is allowed for where the first and last pulsar fall.
        onsets += v;
    }
    EXPECT_GE(onsets, 9.0); // 100 pulsars a second for 0.1 s
    EXPECT_LE(onsets, 11.0);
}

TEST(SignalScripts, WhatClockTasksSendIsPrintedWithItsTime) {
    TestFolder folder;
    // 30 frames in blocks of 10 make three blocks, which start at 0, 10 and 20 ms. With @tick 0
    // the task of block n reports n at the block's start.
    const VokRun run = render(folder, "samplerate 1000\nvectorsize 10\nduration 0.03\n"
                                      "object e vok.echo~ 1 @tick 0\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const char* line : {"0.000 s  [e] outlet 4: list 1 ", "0.000 s  [e] outlet 4: idle 1",
                             "0.010 s  [e] outlet 4: list 2 ", "0.020 s  [e] outlet 4: idle 3"}) {
        EXPECT_TRUE(contains(run.out, line)) << line << "\n" << run.out;
    }
}

// A clock task 8 ms into each 10 ms block: the one of the last block is printed only when its
// time lies within the file.
TEST(SignalScripts, OnlyWhatIsSentWithinTheFileIsPrinted) {
    struct Case {
        const char* duration;
        std::size_t ticks;
    };
    // The second task is due at 10 + 8 = 18 ms. A file of 18 frames ends with the frame at 17 ms,
    // so only the first task counts; with 19 frames the one at 18 ms is inside. The same step
    // comes at 28 and 29 frames for the third.
    for (const Case& c : {Case{"0.018", 1}, Case{"0.019", 2}, Case{"0.028", 2}, Case{"0.029", 3}}) {
        TestFolder folder;
        const VokRun run = render(folder, std::string("samplerate 1000\nvectorsize 10\nduration ") +
                                              c.duration + "\nobject e vok.echo~ 1 @tick 8\n");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::size_t ticks = 0;
        // Counts the list lines alone, since the task also sends an idle message from the same
        // outlet. Searching on from at + 1 keeps a match from being found twice.
        for (std::size_t at = run.out.find("outlet 4: list "); at != std::string::npos;
             at = run.out.find("outlet 4: list ", at + 1)) {
            ++ticks;
        }
        EXPECT_EQ(ticks, c.ticks) << c.duration << "\n" << run.out;
    }
}

// Counts and their nouns: one frame of one channel, one sample clipped.
TEST(SignalScripts, ClosingLinesSayOneInTheSingular) {
    TestFolder folder;
    // 0.001 s at 1000 Hz is the single frame, and the constant 2 lies beyond full scale, which a
    // 16-bit file cannot hold.
    const VokRun run = render(folder,
                              "samplerate 1000\nduration 0.001\nobject e vok.echo~ 1\n"
                              "signal e 1 constant 2\noutput e 1\n",
                              {"--bits", "16"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The comma right after "frame" and "channel" makes the plural forms fail to match.
    EXPECT_TRUE(contains(run.out, "wrote sig.wav: 1 frame, 0.001 s at 1000 Hz, 1 channel, "))
        << run.out;
    EXPECT_TRUE(contains(run.err, "vok: warning: 1 sample beyond full scale was clipped\n"))
        << run.err;
}

// A 2 s tone of 500 Hz at one rate as a signal file, rendered at another: it comes out at 500 Hz
// (rising zero crossings over the middle second) and 2 s long, then silence.
TEST(SignalScripts, SignalFilesAreResampledToTheRenderRate) {
    struct Case {
        int fileRate;
        int renderRate;
    };
    for (const Case& c : {Case{44100, 48000}, Case{48000, 22050}}) {
        SCOPED_TRACE(std::to_string(c.fileRate) + " Hz to " + std::to_string(c.renderRate));
        TestFolder folder;
        std::vector<float> tone(static_cast<std::size_t>(2 * c.fileRate));
        for (std::size_t i = 0; i < tone.size(); ++i) {
            tone[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 500.0 *
                                                        static_cast<double>(i) / c.fileRate));
        }
        // The handle is a temporary, destroyed at the end of this statement. That closes the file,
        // so it is complete before the render opens it.
        SndfileHandle(folder / "tone.wav", SFM_WRITE, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1,
                      c.fileRate)
            .writef(tone.data(), static_cast<sf_count_t>(tone.size()));
        const VokRun run = render(folder, "samplerate " + std::to_string(c.renderRate) +
                                              "\nduration 2.5\nobject e vok.echo~ 1\n"
                                              "signal e 1 file tone.wav 1\noutput e 1\n");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<double> v = channel(readSound(folder / "sig.wav"), 0);
        std::vector<double> crossings; // in frames, between samples
        // Starting half a second in keeps v[i - 1] within the vector and stays away from both ends
        // of the tone.
        for (std::size_t i = static_cast<std::size_t>(c.renderRate / 2);
             i < static_cast<std::size_t>(3 * c.renderRate / 2); ++i) {
            // The zero belongs to the upper side, so a sample of exactly 0 is counted once and not
            // with both its neighbours.
            if (v[i - 1] < 0.0 && v[i] >= 0.0) {
                // Places the crossing on the straight line between the two samples: -0.01 followed
                // by 0.03 gives -0.01 / -0.04 = 0.25 frames after i - 1. The divisor is below 0 by
                // the condition above.
                crossings.push_back(static_cast<double>(i - 1) + v[i - 1] / (v[i - 1] - v[i]));
            }
        }
        // Needed before the division below, which takes the distance between the first and the
        // last crossing.
        ASSERT_GT(crossings.size(), 2u);
        // n crossings enclose n - 1 periods: 500 crossings that span 47904 frames at 48000 Hz give
        // 499 * 48000 / 47904 = 500 Hz.
        const double hz = static_cast<double>(crossings.size() - 1) * c.renderRate /
                          (crossings.back() - crossings.front());
        EXPECT_NEAR(hz, 500.0, 0.01);
        // Walks back over the zeros at the end; `sounding` ends up one past the last frame that is
        // not 0, or 0 for a silent file.
        std::size_t sounding = v.size();
        while (sounding > 0 && v[sounding - 1] == 0.0) {
            --sounding;
        }
        EXPECT_LE(sounding, static_cast<std::size_t>(2 * c.renderRate));
        // At 48000 Hz the sound must end between frame counts 95996 and 96000.
        EXPECT_GE(sounding, static_cast<std::size_t>(2 * c.renderRate - 4));
    }
    // Beyond what the converter takes, one line and nothing written.
    TestFolder folder;
    const std::vector<float> slow(100, 0.0f);
    // The script sets no sample rate, so the render runs at 48000 Hz; from 100 Hz that is a factor
    // of 480, above the limit of 256.
    SndfileHandle(folder / "slow.wav", SFM_WRITE, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 100)
        .writef(slow.data(), 100);
    const VokRun run = render(folder, "duration 0.1\nobject e vok.echo~ 1\n"
                                      "signal e 1 file slow.wav 1\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(contains(run.err, "sig.vok:3: signal: cannot resample the sound file slow.wav from "
                                  "100 Hz to 48000 Hz: at most 256 times up or down;"))
        << run.err;
}

// A signal file holding NaN and infinities, fed straight to the file: the render warns with
// their count and the first one's time, and --strict makes it exit 2.
TEST(SignalScripts, NonFiniteSamplesOfTheMixAreCounted) {
    struct Case {
        std::vector<std::pair<std::size_t, float>> planted; // frame, value
        const char* warning;                                // empty: none
    };
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // The last case lists its frames out of order: the warning must give the earliest in time,
    // frame 20, and not the first one planted.
    for (const Case& c :
         {Case{{}, ""},
          Case{{{10, std::nanf("")}},
               "vok: warning: 1 sample of the mix is not finite (NaN or infinite), the first at "
               "0.010 s\n"},
          Case{{{30, kInf}, {20, -kInf}, {25, std::nanf("")}},
               "vok: warning: 3 samples of the mix are not finite (NaN or infinite), the first "
               "at 0.020 s\n"}}) {
        TestFolder folder;
        std::vector<float> samples(50, 0.25f);
        for (const auto& [frame, value] : c.planted) {
            samples[frame] = value;
        }
        // The file has the script's rate of 1000 Hz, so its samples need no resampling and frame
        // 10 stands for 0.010 s.
        SndfileHandle(folder / "odd.wav", SFM_WRITE, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 1000)
            .writef(samples.data(), static_cast<sf_count_t>(samples.size()));
        const std::string script = "samplerate 1000\nduration 0.05\nobject e vok.echo~ 1\n"
                                   "signal e 1 file odd.wav 1\noutput e 1\n";
        const VokRun run = render(folder, script);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // Checked both ways, so a mix of finite samples must bring no such warning.
        EXPECT_EQ(contains(run.err, "not finite"), *c.warning != '\0') << run.err;
        EXPECT_TRUE(contains(run.err, c.warning)) << run.err;
        EXPECT_EQ(render(folder, script, {"--strict"}).exitCode, *c.warning != '\0' ? 2 : 0);
    }
}

// Finite samples of the mix beyond the largest 32-bit float are infinite in a float file: counted
// as such, and --strict exits 2; an integer file clips them instead.
TEST(SignalScripts, SamplesBeyondAFloatFileAreCountedAsInfinite) {
    struct Case {
        const char* value;
        const char* bits;
        bool infinite; // in the file, and warned of
    };
    // The largest 32-bit float is about 3.403e38: 3.4e38 still fits, 1e39 does not. The 24-bit
    // case has the same value as the first and differs in the file format alone.
    for (const Case& c : {Case{"1e39", "32f", true}, Case{"-1e300", "32f", true},
                          Case{"3.4e38", "32f", false}, Case{"1e39", "24", false}}) {
        TestFolder folder;
        // Two points at 0.02 s make the line jump from 0 to the value, which then holds to the
        // end: frames 20 to 49, the 30 samples of the warning.
        const std::string script = std::string("samplerate 1000\nduration 0.05\n"
                                               "object e vok.echo~ 1\n"
                                               "signal e 1 line 0 0 0.02 0 0.02 ") +
                                   c.value + "\noutput e 1\n";
        const VokRun run = render(folder, script, {"--bits", c.bits});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const std::vector<double> written = channel(readSound(folder / "sig.wav"), 0);
        // The last frame lies after the jump. isinf is true for either sign, which the case of
        // -1e300 needs.
        EXPECT_EQ(std::isinf(written.back()), c.infinite) << c.value << " " << c.bits;
        EXPECT_EQ(contains(run.err, "vok: warning: 30 samples of the mix are beyond the largest "
                                    "32-bit float (3.4e38), infinite in the file, the first at "
                                    "0.020 s\n"),
                  c.infinite)
            << run.err;
        EXPECT_EQ(render(folder, script, {"--bits", c.bits, "--strict"}).exitCode,
                  c.infinite ? 2 : 0)
            << c.value << " " << c.bits;
    }
}

TEST(SignalScripts, InletsAndOutletsTheObjectLacksStopTheRender) {
    struct Case {
        const char* statement;
        const char* error;
    };
    // Each statement is the third line of its script, hence sig.vok:3 throughout. Outlet 4 does
    // exist, as the clock tests print what it sends, but it carries messages and no signal. For
    // the absent sound file only the start of the message is checked.
    for (const Case& c :
         {Case{"signal e 5 constant 1", "sig.vok:3: signal: e has no signal inlet 5"},
          Case{"connect e 3 e 1", "sig.vok:3: connect: outlet 3 of e is not a signal outlet"},
          Case{"output e 4", "sig.vok:3: output: outlet 4 of e is not a signal outlet"},
          Case{"signal e 1 lfo wobble 1 1 0", "sig.vok:3: lfo: unknown shape 'wobble'"},
          Case{"signal e 0 constant 1",
               "sig.vok:3: inlet must be a whole number from 1 to 4096, not '0'"},
          Case{"connect e 1 nobody 1", "sig.vok:3: unknown object id 'nobody'"},
          Case{"signal e 1 file nothing.wav 1", "sig.vok:3: signal: "}}) {
        TestFolder folder;
        const VokRun run = render(folder, std::string("duration 0.01\nobject e vok.echo~ 1\n") +
                                              c.statement + "\n");
        EXPECT_NE(run.exitCode, 0) << c.statement;
        EXPECT_TRUE(contains(run.err, c.error)) << c.statement << "\n" << run.err;
        EXPECT_FALSE(std::filesystem::exists(folder / "sig.wav")) << c.statement;
    }
}

} // namespace
