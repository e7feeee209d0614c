// The vok program with the two plug-ins of the build, found in its externals/ as a user's vok
// finds them: renders, refused messages, ramps, describe, and every example script.
#include "run_vok.h"

#include <array>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Gives the largest absolute sample of one channel over the frames from `from` up to but not
// including `to`. An empty range gives 0.0, which an expectation of silence would accept, so a
// test that expects silence must first pin the length of the file. The indices are not checked
// here: callers keep `to` within s.frames.
double peakOf(const Sound& s, int channel, std::int64_t from, std::int64_t to) {
    double p = 0.0;
    for (std::int64_t i = from; i < to; ++i) {
        p = std::max(p, std::abs(s.at(i, channel)));
    }
    return p;
}

const std::string kPulsarTrain = "samplerate 44100\n"
                                 "duration 1.5\n"
                                 "buffer sine sine 1024\n"
                                 "buffer win hann 512\n"
                                 "object p vok.pulsaret~ sine win sine\n"
                                 "at 0 p setDensity 40\n"
                                 "at 0 p setCps 330\n"
                                 "at 0 p setWidth 1\n"
                                 "at 0 p start 1\n";

} // namespace

TEST(Plugins, PulsaretRenderSounds) {
    TestFolder folder;
    const VokRun run = renderScript(folder, kPulsarTrain);
    // An ASSERT, because a render that failed leaves no sound worth reading; its error text is
    // printed instead.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "0.000 s  vok.pulsaret~ 1.2")) << "the load banner: " << run.out;
    const Sound s = readSound(folder / "song.wav");
    EXPECT_EQ(s.sampleRate, 44100);
    EXPECT_EQ(s.channels, 2);
    // 1.5 s at 44100 frames a second is 66150 frames: the length follows the script's duration,
    // with no tail added.
    EXPECT_EQ(s.frames, 66150);
    // Each channel is measured by itself, since a peak over both would hide one that is silent.
    EXPECT_GT(peakOf(s, 0, 0, s.frames), 0.01);
    EXPECT_GT(peakOf(s, 1, 0, s.frames), 0.01);
}

TEST(Plugins, DensityRenderSounds) {
    TestFolder folder;
    // No samplerate line here, so the 48000 frames expected below for 1 s also hold the default
    // rate. The sample buffer has a rate of its own, 24000.
    const VokRun run = renderScript(folder, "duration 1\n"
                                            "buffer sample noise 24000 rate=24000\n"
                                            "buffer win hann 512\n"
                                            "object d vok.density~ sample win\n"
                                            "at 0 d setDensity 30\n"
                                            "at 0 d reverse 1\n"
                                            "at 0 d setPitch -5\n"
                                            "at 0 d start 1\n"
                                            "at 0.5 d info\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The answer to info leaves by outlet 3 and is printed with the time of the message. Only the
    // start of the line is compared, so the wording of the info may change.
    EXPECT_TRUE(contains(run.out, "0.500 s  [d] outlet 3: ")) << run.out;
    const Sound s = readSound(folder / "song.wav");
    EXPECT_EQ(s.frames, 48000);
    EXPECT_GT(s.peak(), 0.01);
}

TEST(Plugins, RefusedMessageIsReportedAndTheRenderFinishes) {
    TestFolder folder;
    const VokRun run = renderScript(folder, kPulsarTrain + "at 0.5 p start 2\n"
                                                           "at 0.75 p setPanningMode -1\n");
    // A message refused during the render is reported on err but does not fail the run, unlike a
    // mistake found before it, which gives exit code 1.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Matched through its time and newline, so nothing may follow the time; the setPanningMode
    // line below is matched only up to where the object's own reason begins.
    EXPECT_TRUE(contains(run.err, "song.vok:10: [p] vok.pulsaret~: start message: 0 = off; 1 = on "
                                  "(at 0.500 s)\n"))
        << run.err;
    EXPECT_TRUE(contains(run.err, "song.vok:11: [p] vok.pulsaret~: setPanningMode message: "))
        << run.err;
    const Sound s = readSound(folder / "song.wav");
    EXPECT_EQ(s.frames, 66150);
    // Frame 44100 is 1.0 s, past both refused messages (0.5 s and 0.75 s), so sound from there on
    // shows that neither of them stopped the train.
    EXPECT_GT(peakOf(s, 0, 44100, s.frames), 0.01) << "the refused start 2 left emission on";
}

TEST(Plugins, RampReachesItsEndValue) {
    // Manual panning puts a grain's left gain at 1 - width: once the ramp has sent width 1,
    // every new grain is silent on the left.
    TestFolder folder;
    const VokRun run = renderScript(folder, "samplerate 48000\n"
                                            "duration 2\n"
                                            "buffer sine sine 1024\n"
                                            "buffer win hann 512\n"
                                            "object p vok.pulsaret~ sine win sine\n"
                                            "at 0 p setPanningMode 1\n"
                                            "at 0 p setDensity 50\n"
                                            "at 0 p setLength 10\n"
                                            "at 0 p start 1\n"
                                            "ramp 0 1 p setWidth 0 1\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Sound s = readSound(folder / "song.wav");
    // The ranges below are fixed frame numbers up to 96000, so the length has to be right before
    // any sample is read.
    ASSERT_EQ(s.frames, 96000);
    EXPECT_GT(peakOf(s, 0, 0, 24000), 0.01) << "left sounds early in the ramp";
    // The ramp ends at 1 s, frame 48000. Measuring starts at 50400, 50 ms later, so that grains
    // begun before the end, with some left gain still, have run out. The comparison is with
    // exactly 0.0 because a gain of 1 - 1 leaves nothing at all.
    EXPECT_EQ(peakOf(s, 0, 50400, 96000), 0.0) << "left silent once width 1 has arrived";
    // The right channel must still sound in the same stretch; otherwise a train that had simply
    // stopped would pass as a finished ramp.
    EXPECT_GT(peakOf(s, 1, 50400, 96000), 0.01);
}

TEST(Plugins, ASeedRepeatsATakeBitForBit) {
    // Each script sets at least one random amount (setRnd... or rndposition). Without one, two
    // seeds could give the same samples and the comparison of seed 41 with 42 would fail.
    const std::vector<std::pair<std::string, std::string>> objects = {
        {"vok.pulsaret~", kPulsarTrain + "at 0 p setRndDensity 1\nat 0 p setRndCps 12\n"},
        {"vok.density~", "duration 1\nbuffer sample noise 24000 rate=24000\nbuffer win hann 512\n"
                         "object d vok.density~ sample win\nat 0 d setDensity 30\n"
                         "at 0 d setRndPitch 12\nat 0 d setWidth 1\nat 0 d start 1\n"},
        // A voices message builds the cloud's voice anew before the first block.
        {"vok.cloud~", "duration 1\nbuffer snd noise 24000\nobject c vok.cloud~ snd\n"
                       "at 0 c voices 32\nat 0 c rndposition 0.5\n"},
    };
    for (const auto& [name, text] : objects) {
        TestFolder folder;
        folder.write("song.vok", text);
        // Renders the same song.vok to its own output file, with the given options put last, and
        // returns the run together with the sound read back. The exit code is checked with EXPECT
        // because a gtest ASSERT returns without a value, which a lambda with a result cannot do.
        const auto take = [&](const std::vector<std::string>& options, const std::string& out) {
            std::vector<std::string> args = {"render", "song.vok", "-o", out};
            args.insert(args.end(), options.begin(), options.end());
            const VokRun run = runVok(folder.path(), args);
            EXPECT_EQ(run.exitCode, 0) << name << "\n" << run.err;
            return std::pair{run, readSound(folder / out)};
        };
        const auto [first, one] = take({"--seed", "41"}, "one.wav");
        EXPECT_TRUE(contains(first.out, "seed 41 (--seed 41 renders this take again)\n"))
            << first.out;
        // Two silent takes would be equal as well, so the comparisons below mean something only
        // once the first take is known to sound.
        EXPECT_GT(one.peak(), 0.01) << name;
        EXPECT_EQ(take({"--seed", "41"}, "two.wav").second.samples, one.samples) << name;
        // Stronger than equal samples: the header and anything else stored beside the audio must
        // repeat too, so nothing that varies from run to run, such as a time of writing, may get
        // into the file.
        EXPECT_EQ(readWhole(folder / "two.wav"), readWhole(folder / "one.wav"))
            << name << ": the same file, byte for byte";
        EXPECT_NE(take({"--seed", "42"}, "other.wav").second.samples, one.samples) << name;

        // A take without --seed names the seed it drew, which renders it again.
        const auto [drawn, sound] = take({}, "drawn.wav");
        const std::size_t at = drawn.out.find("(--seed ");
        ASSERT_NE(at, std::string::npos) << drawn.out;
        // The text "(--seed " is 8 characters long, so the number starts at `at + 8` and runs to
        // the next space. From "(--seed 41 renders" this takes the two characters "41". The seed
        // stays a string and is passed back just as it was printed.
        const std::string seed = drawn.out.substr(at + 8, drawn.out.find(' ', at + 8) - at - 8);
        EXPECT_EQ(take({"--seed", seed}, "again.wav").second.samples, sound.samples) << name;
    }
}

TEST(Plugins, TwoObjectsOfOneScriptDrawDifferentStreams) {
    // Two identical clouds: the first object of both scripts has the same seed, so the second
    // cloud is the difference of the two mixes. Were it the first again, the mix would double.
    const std::string cloud = "buffer sample noise 24000 rate=24000\nbuffer win hann 512\n"
                              "object a vok.density~ sample win\nat 0 a setDensity 40\n"
                              "at 0 a setRndPitch 12\nat 0 a setRndDensity 1\nat 0 a start 1\n";
    // The same settings as the first cloud under another name. It must stay identical apart from
    // the name, or the two would differ for a reason other than their random streams.
    const std::string second = "object b vok.density~ sample win\nat 0 b setDensity 40\n"
                               "at 0 b setRndPitch 12\nat 0 b setRndDensity 1\nat 0 b start 1\n";
    TestFolder folder;
    folder.write("one.vok", "duration 1\n" + cloud);
    folder.write("two.vok", "duration 1\n" + cloud + second);
    // No -o is given, so each render is written under its script's name: one.wav and two.wav. The
    // seed is the same for both, which is what makes object a alike in the two mixes.
    for (const char* script : {"one.vok", "two.vok"}) {
        ASSERT_EQ(runVok(folder.path(), {"render", script, "--seed", "5"}).exitCode, 0) << script;
    }
    const Sound one = readSound(folder / "one.wav");
    const Sound two = readSound(folder / "two.wav");
    ASSERT_EQ(one.samples.size(), two.samples.size());
    double apart = 0.0;
    for (std::size_t i = 0; i < one.samples.size(); ++i) {
        // Were b a copy of a, each sample of the second mix would be twice that of the first: 0.2
        // + 0.2 - 2 * 0.2 = 0. With b at -0.1 instead, the sum is 0.1 and the distance 0.3. The
        // largest distance is kept.
        apart = std::max(apart, std::abs(two.samples[i] - 2.0 * one.samples[i]));
    }
    // With a silent first cloud the distance would be just the level of the second, and would say
    // nothing about a copy.
    EXPECT_GT(one.peak(), 0.01);
    EXPECT_GT(apart, 0.01) << "the second cloud is not a copy of the first";
}

TEST(Plugins, MistakesAreNamedBeforeTheBanner) {
    TestFolder folder;
    const VokRun run = renderScript(folder, kPulsarTrain + "at 0 p setDensty 40\n"
                                                           "at 0 p setDensity fast\n"
                                                           "object q vok.pulsaret~ sine window\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "") << "no banner before the mistakes are mended";
    EXPECT_EQ(run.err,
              "song.vok:10: vok.pulsaret~ has no message 'setDensty' (did you mean setDensity?)\n"
              "song.vok:11: setDensity needs a number, not the word 'fast'\n"
              "song.vok:12: warning: the script makes no buffer 'window': q stays silent while "
              "it reads it\n"
              "vok: nothing rendered (--keep-going renders anyway)\n");
}

TEST(Plugins, DescribeListsEveryMessageWithItsType) {
    using Table = std::vector<std::pair<std::string, std::string>>;
    // The rows both objects begin with, in the order describe prints them. "host" is what the type
    // column shows for the first four, and the loop below also uses it to tell which rows carry
    // the host's mark.
    const Table host = {{"dsp64", "host"},
                        {"notify", "host"},
                        {"assist", "host"},
                        {"dblclick", "host"},
                        {"start", "long"}};
    Table pulsaret = host;
    const Table pulsaretOwn = {
        {"setWave1", "symbol"},  {"setWave2", "symbol"},     {"setWindowing", "symbol"},
        {"setbuf", "list"},      {"interp", "long"},         {"setLevel", "float"},
        {"setWidth", "float"},   {"setPanningMode", "long"}, {"setAttack", "float"},
        {"setDecay", "float"},   {"setLength", "float"},     {"setRndLength", "float"},
        {"setDensity", "float"}, {"setRndDensity", "float"}, {"setCps", "float"},
        {"setRndCps", "float"},  {"setGlisson", "float"},    {"setRndGlisson", "float"},
        {"setMorph", "float"},   {"setRndMorph", "float"},   {"info", "none"},
        {"grain", "none"}};
    pulsaret.insert(pulsaret.end(), pulsaretOwn.begin(), pulsaretOwn.end());
    Table density = host;
    const Table densityOwn = {{"setSample", "symbol"},    {"setWindowing", "symbol"},
                              {"setbuf", "list"},         {"interp", "long"},
                              {"overlap", "long"},        {"reverse", "long"},
                              {"setLevel", "float"},      {"setWidth", "float"},
                              {"setPanningMode", "long"}, {"setLength", "float"},
                              {"setRndLength", "float"},  {"setDensity", "float"},
                              {"setRndDensity", "float"}, {"setPitch", "float"},
                              {"setRndPitch", "float"},   {"setSamplePosition", "float"},
                              {"setPhase", "float"},      {"info", "none"},
                              {"grain", "none"}};
    density.insert(density.end(), densityOwn.begin(), densityOwn.end());
    // Guards the tables themselves: 5 shared rows and 22 own ones make 27, 5 and 19 make 24. The
    // size is also the count expected in the heading of the output, so a message added to an
    // object needs a row here and a new total.
    ASSERT_EQ(pulsaret.size(), 27u);
    ASSERT_EQ(density.size(), 24u);

    const std::vector<std::tuple<std::string, Table, std::vector<std::string>>> objects = {
        {"vok.pulsaret~",
         pulsaret,
         {"(message) Configure Granulator", "(signal) Output CH1 Signal",
          "(signal) Output CH2 Signal", "(message) Output Granulator Informations"}},
        {"vok.density~",
         density,
         {"(message) Configure Granulator", "(signal) Output Left Signal",
          "(signal) Output Right Signal", "(message) Output Granulator Informations"}},
    };
    TestFolder folder;
    for (const auto& [name, table, help] : objects) {
        const VokRun run = runVok(folder.path(), {"describe", name});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(contains(run.out, "(" + std::to_string(table.size()) + "):\n")) << run.out;
        // The search position only moves forward, from the message rows on to the inlet and outlet
        // texts, so an entry that is present but out of order is not found and fails like a
        // missing one.
        std::size_t from = 0;
        for (std::size_t i = 0; i < table.size(); ++i) {
            // The registered types, then what the documentation says: the host's own methods
            // marked, the others with their units, ranges and defaults.
            const bool host = table[i].second == "host";
            char line[128];
            // Builds the start of a row with the number right-aligned in 3 places, the name padded
            // to 20 and the type to 7. Row 15 of vok.density~ becomes "   15  setLength
            // float   ". The longest such start is 59 characters, well within the buffer.
            std::snprintf(line, sizeof line, "  %3zu  %-20s %-7s %s", i + 1, table[i].first.c_str(),
                          table[i].second.c_str(), host ? "the host's own method: " : "");
            const std::size_t at = run.out.find(line, from);
            ASSERT_NE(at, std::string::npos) << name << ": missing or out of order: " << line;
            const std::string row = run.out.substr(at, run.out.find('\n', at) - at);
            // Compares two truths, so it works both ways: a host, none or list row must not name a
            // default, and a row of any other type must.
            EXPECT_EQ(host || table[i].second == "none" || table[i].second == "list",
                      !contains(row, "default "))
                << row;
            from = at;
        }
        // Looks for the next number followed by two spaces, "28  " or "25  ", anywhere in the
        // output and not just in the table, so that text may not turn up in the rest of the
        // description either.
        EXPECT_EQ(run.out.find(std::to_string(table.size() + 1) + "  "), std::string::npos)
            << "no message beyond the table";
        for (const std::string& text : help) {
            const std::size_t at = run.out.find("\"" + text + "\"", from);
            ASSERT_NE(at, std::string::npos) << name << ": missing or out of order: " << text;
            from = at;
        }
        EXPECT_TRUE(contains(run.out, "Texts in quotes are the object's own")) << run.out;
        EXPECT_TRUE(contains(run.out, "Creation arguments:\n    1  ")) << run.out;
        EXPECT_EQ(run.err, "");
    }
    // One row compared in full, since the loop above checks only how a row starts and whether it
    // has a default: here the unit, the range and the value count too.
    const VokRun densityRun = runVok(folder.path(), {"describe", "vok.density~"});
    EXPECT_TRUE(contains(densityRun.out,
                         "   15  setLength            float   Grain length (ms, 0 and up, "
                         "default 85)\n"))
        << densityRun.out;
}

TEST(Plugins, TrainChannelsMakeTheFileWithoutItsTriggerOrPhase) {
    // A train round a circle of four channels, its formants on channels 1 and 2 (pans 0, 0.25):
    // the file has the four audio channels, and the trigger and phase outlets are not in it.
    struct Case {
        const char* pans;
        std::array<bool, 4> sounding;
    };
    // On a circle of four channels a pan of 0.25 is a quarter of the way round, 0.25 * 4 = 1, the
    // second channel. The first two cases put both formants on one channel, the third spreads them
    // over two.
    for (const Case& c :
         {Case{"0 0", {true, false, false, false}}, Case{"0.25 0.25", {false, true, false, false}},
          Case{"0 0.25", {true, true, false, false}}}) {
        TestFolder folder;
        const VokRun run =
            renderScript(folder, std::string("duration 0.5\n"
                                             "object t vok.train~ @formants 2 @chans 4\n"
                                             "at 0 t panlayout circle\n"
                                             "at 0 t float 50\n"
                                             "at 0 t pans ") +
                                     c.pans + "\n");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Sound s = readSound(folder / "song.wav");
        ASSERT_EQ(s.channels, 4) << c.pans;
        for (int ch = 0; ch < 4; ++ch) {
            // Silence is exactly 0.0 here, so any leak into a neighbouring channel fails, however
            // faint.
            EXPECT_EQ(peakOf(s, ch, 0, s.frames) > 0.0, c.sounding[static_cast<std::size_t>(ch)])
                << c.pans << " channel " << ch;
        }
    }
}

TEST(Plugins, EveryExampleRenders) {
    TestFolder folder;
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VOK_EXAMPLES)) {
        if (entry.path().extension() != ".vok") {
            continue;
        }
        ++count;
        // Written to the test's folder under the example's own name, so that nothing is left
        // beside the examples.
        const std::string out = (folder / entry.path().stem().string()).string() + ".wav";
        const VokRun run = runVok(folder.path(), {"render", entry.path().string(), "-o", out});
        ASSERT_EQ(run.exitCode, 0) << entry.path() << "\n" << run.err;
        // An example has to render without even a warning, which the exit code alone would let
        // through.
        EXPECT_EQ(run.err, "") << entry.path();
        const std::string first = readWhole(entry.path()).substr(0, 2);
        EXPECT_EQ(first, "# ") << entry.path() << " starts with what to listen for";
        const Sound s = readSound(out);
        // More than 240000 frames, which is 5 s at 48000; an example at a lower rate has to last a
        // little longer.
        EXPECT_GT(s.frames, 48000 * 5) << entry.path();
        EXPECT_GT(s.peak(), 0.05) << entry.path();
    }
    // An empty or wrong examples directory would pass the loop without a single check; this makes
    // it fail.
    EXPECT_GE(count, 6u);
}

TEST(Plugins, DescribeGivesEachInletItsDefault) {
    // The held value of each inlet that takes a number, beside the object's own help text.
    const std::vector<std::tuple<std::string, std::string, std::string>> inlets = {
        {"vok.train~", "(signal/float) Fundamental (Hz), messages", "0"},
        {"vok.train~", "(signal/float) Formant 1 (Hz)", "440"},
        {"vok.cloud~", "(signal/float) Rate (grains per second)", "20"},
        {"vok.cloud~", "(signal/float) Length (ms)", "100"},
        {"vok.cloud~", "(signal/float) Pan (0-1 across the channels)", "0.5"},
        {"vok.cloud~", "(signal/float) Amplitude", "0.5"},
    };
    TestFolder folder;
    for (const auto& [object, assist, value] : inlets) {
        const VokRun run = runVok(folder.path(), {"describe", object});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::size_t at = run.out.find("\"" + assist + "\"");
        ASSERT_NE(at, std::string::npos) << run.out;
        // The rest of the line from the quoted help text on, so that a default on another inlet's
        // line cannot match.
        const std::string row = run.out.substr(at, run.out.find('\n', at) - at);
        EXPECT_TRUE(row.ends_with("(default " + value + ")")) << row;
    }
}
