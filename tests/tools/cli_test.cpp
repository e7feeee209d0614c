// The vok program run as a process on real files, with a test object whose output shows which
// messages and buffer changes arrived before which block.
#include "run_vok.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace {

// Renders `text` saved as tone.vok in `folder`, finding the test object through --path.
VokRun render(const TestFolder& folder, const std::string& text,
              std::vector<std::string> options = {}) {
    options.insert(options.begin(), {"--path", VOK_TEST_PLUGINS});
    return renderScript(folder, text, options, "tone.vok");
}

} // namespace

TEST(Cli, RenderWritesTheMixOfEveryObject) {
    TestFolder folder;
    const VokRun run = render(folder, "# two objects, mixed\n"
                                      "samplerate 44100\n"
                                      "duration 0.01234\n"
                                      "buffer half rectangle 4 amp=0.5\n"
                                      "object a vok.testtone~ half\n"
                                      "object b vok.testtone~\n"
                                      "at 0 a level 0.25\n"
                                      "at 0 b level 0.125\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(folder.files(), (std::vector<std::string>{"tone.vok", "tone.wav"}));
    const Sound s = readSound(folder / "tone.wav");
    EXPECT_EQ(s.sampleRate, 44100);
    EXPECT_EQ(s.channels, 2);
    EXPECT_EQ(s.frames, 544) << "round(0.01234 s × 44100 Hz)";
    EXPECT_EQ(s.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    for (std::int64_t i = 0; i < s.frames; ++i) {
        ASSERT_EQ(s.at(i, 0), 0.375) << "frame " << i;
        ASSERT_EQ(s.at(i, 1), 0.5) << "frame " << i;
    }
    EXPECT_TRUE(contains(run.out, "wrote tone.wav: 544 frames")) << run.out;
}

TEST(Cli, EachBlockHoldsWhatArrivedBeforeIt) {
    // At 1000 Hz in 10-frame blocks, block k holds frames 10k to 10k + 9. The test object's left
    // outlet holds its last "level", its right outlet the first sample of its buffer.
    struct Case {
        std::string what;
        std::string statements;
        int channel;
        std::vector<double> blocks; // the value of every frame of each block
    };
    const std::vector<Case> cases = {
        {"a message arrives before the block that holds its time; equal times in file order",
         "at 0.025 t level 0.5\nat 0.025 t level 0.75\n",
         0,
         {0, 0, 0.75, 0.75, 0.75}},
        {"a ramp sends its value at each block start and reaches its end value",
         "ramp 0.01 0.05 t level 0 0.8\n",
         0,
         {0, 0, 0.2, 0.4, 0.6, 0.8, 0.8, 0.8}},
        {"a buffer is replaced and resized during the render",
         "at 0.015 buffer b rectangle 64 2 amp=0.5\nat 0.03 buffer b hann 16\n",
         1,
         {0.25, 0.5, 0.5, 0, 0}},
    };
    for (const Case& c : cases) {
        TestFolder folder;
        const std::string duration = std::to_string(c.blocks.size() * 10) + "e-3";
        const VokRun run = render(folder, "samplerate 1000\nvectorsize 10\nduration " + duration +
                                              "\nbuffer b rectangle 4 amp=0.25\n"
                                              "object t vok.testtone~ b\n" +
                                              c.statements);
        ASSERT_EQ(run.exitCode, 0) << c.what << "\n" << run.err;
        const Sound s = readSound(folder / "tone.wav");
        ASSERT_EQ(s.frames, static_cast<std::int64_t>(c.blocks.size() * 10)) << c.what;
        for (std::int64_t i = 0; i < s.frames; ++i) {
            EXPECT_NEAR(s.at(i, c.channel), c.blocks[static_cast<std::size_t>(i / 10)], 1e-7)
                << c.what << ", frame " << i;
        }
    }
}

TEST(Cli, PrintsOutletValuesAndPostsWithTheirTimes) {
    TestFolder folder;
    const VokRun run = render(folder, "duration 1\n"
                                      "object t vok.testtone~\n"
                                      "at 0.25 t count 7\n"
                                      "at 0.5 t hello\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "0.250 s  [t] outlet 2: 7\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "0.500 s  [t] vok.testtone~ says hello\n")) << run.out;
    EXPECT_FALSE(contains(run.err, "\r")) << "no progress line when not on a terminal";
}

TEST(Cli, RefusedMessagesAreReportedAndTheRenderGoesOn) {
    TestFolder folder;
    const VokRun run = render(folder, "duration 0.5\n"
                                      "object t vok.testtone~\n"
                                      "at 0.1 t count -1\n"
                                      "at 0.2 t nonsense 3\n"
                                      "at 0.3 t level 0.5\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "0.100 s  [t] vok.testtone~: count message: 0 or more\n"))
        << run.err;
    EXPECT_TRUE(contains(run.err, "0.200 s  [t] vok.testtone~: ")) << run.err;
    EXPECT_TRUE(contains(run.err, "nonsense")) << run.err;
    const Sound s = readSound(folder / "tone.wav");
    EXPECT_EQ(s.frames, 24000);
    EXPECT_EQ(s.at(s.frames - 1, 0), 0.5) << "messages after the refused ones still arrive";
}

TEST(Cli, BadScriptsWriteNothingAndNameTheLine) {
    struct Case {
        std::string text;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"duration 1\nobject t vok.testtone~\nplay t\n", "tone.vok:3: unknown statement 'play'"},
        {"duration 1\nobject t vok.testtone~\nat 0 u level 1\n",
         "tone.vok:3: unknown object id 'u'"},
        {"duration 1\nobject t vok.nothing~\n", "tone.vok:2: unknown object class 'vok.nothing~'"},
        {"duration 1\nbuffer b file missing.wav\n",
         "tone.vok:2: buffer b: cannot read the sound file"},
        {"duration 1\nobject t vok.testtone~\nat later t level 1\n",
         "tone.vok:3: time 'later' is not a number"},
        {"duration 1\nobject t vok.testtone~\nramp 0.5 0.2 t level 0 1\n",
         "tone.vok:3: ramp goes backwards in time"},
        {"object t vok.testtone~\nat 0 t level 1\n", "tone.vok: no duration"},
        {"duration 1\nbuffer b sine 64 spin=2\n", "tone.vok:2: buffer b: unknown parameter 'spin'"},
    };
    for (const Case& c : cases) {
        TestFolder folder;
        folder.write("tone.wav", "an earlier render");
        const VokRun run = render(folder, c.text);
        EXPECT_NE(run.exitCode, 0) << c.text;
        EXPECT_TRUE(contains(run.err, c.says)) << run.err;
        EXPECT_EQ(folder.files(), (std::vector<std::string>{"tone.vok", "tone.wav"})) << c.text;
        EXPECT_EQ(readWhole(folder / "tone.wav"), "an earlier render") << c.text;
    }
}

TEST(Cli, OptionsOverrideTheScript) {
    TestFolder folder;
    const std::string text = "samplerate 44100\nvectorsize 32\nduration 2\n"
                             "object t vok.testtone~\nat 0 t level 0.5\n";
    const VokRun run = render(folder, text,
                              {"--samplerate", "22050", "--duration", "0.5", "--vectorsize", "7",
                               "--format", "aiff", "--bits", "16", "-o", "sub.aiff"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Sound s = readSound(folder / "sub.aiff");
    EXPECT_EQ(s.sampleRate, 22050);
    EXPECT_EQ(s.frames, 11025);
    EXPECT_EQ(s.format, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    EXPECT_NEAR(s.at(0, 0), 0.5, 1e-4);

    // The extension of -o chooses the format; FLAC holds 24 bits unless asked otherwise.
    ASSERT_EQ(render(folder, text, {"-o", "x.flac"}).exitCode, 0);
    EXPECT_EQ(readSound(folder / "x.flac").format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    EXPECT_EQ(readSound(folder / "x.flac").sampleRate, 44100);

    ASSERT_EQ(render(folder, "object t vok.testtone~\n", {"--duration", "0.25"}).exitCode, 0);
}

TEST(Cli, RefusesAFormatThatCannotHoldTheBits) {
    TestFolder folder;
    const VokRun run = render(folder, "duration 0.1\nobject t vok.testtone~\n",
                              {"--format", "flac", "--bits", "32f"});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(contains(run.err, "vok: FLAC cannot hold 32-bit float samples: use --bits 16 or "
                                  "--bits 24\n"))
        << run.err;
    EXPECT_EQ(folder.files(), std::vector<std::string>{"tone.vok"});
}

TEST(Cli, IntegerOutputClipsInsteadOfWrapping) {
    TestFolder folder;
    const VokRun run = render(folder,
                              "duration 0.1\nobject t vok.testtone~\nat 0 t level 3\n"
                              "object u vok.testtone~\nat 0 u level -3\n",
                              {"--bits", "24", "-o", "loud.wav"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(contains(run.err, "clipped")) << "objects are mixed before clipping";
    const Sound s = readSound(folder / "loud.wav");
    for (std::int64_t i = 0; i < s.frames; ++i) {
        ASSERT_EQ(s.at(i, 0), 0.0) << "3 and -3 mixed";
    }
    const VokRun alone = render(folder, "duration 0.1\nobject t vok.testtone~\nat 0 t level 3\n",
                                {"--bits", "16", "-o", "loud.wav"});
    ASSERT_EQ(alone.exitCode, 0) << alone.err;
    EXPECT_TRUE(contains(alone.err, "4800 samples beyond full scale were clipped")) << alone.err;
    const Sound clipped = readSound(folder / "loud.wav");
    EXPECT_NEAR(clipped.at(100, 0), 1.0, 1e-4);
}

TEST(Cli, AnInterruptedRenderLeavesNoFile) {
    TestFolder folder;
    folder.write("tone.wav", "an earlier render");
    folder.write("tone.vok", "samplerate 1000\nvectorsize 1\nduration 2000\n"
                             "object t vok.testtone~\nat 0 t level 0.5\n");
    const TestFolder outputs;
    const pid_t pid =
        startVok(folder.path(), {"render", "tone.vok", "--path", VOK_TEST_PLUGINS}, outputs.path());
    // The temporary file appears once the checks have passed.
    for (int tries = 0; tries < 2000 && folder.files().size() < 3; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(folder.files().size(), 3u) << "the render never started";
    kill(pid, SIGINT);
    const VokRun run = waitVok(pid, outputs.path());
    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_TRUE(contains(run.err, "interrupted")) << run.err;
    EXPECT_EQ(folder.files(), (std::vector<std::string>{"tone.vok", "tone.wav"}));
    EXPECT_EQ(readWhole(folder / "tone.wav"), "an earlier render");
}

TEST(Cli, HelpOnEveryCommand) {
    TestFolder folder;
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--help"}, "Subcommands:"},
        {{"render", "--help"}, "Usage: vok render [OPTIONS] SCRIPT"},
        {{"render", "--help"}, "--samplerate"},
        {{"render", "--help"}, "ramp T0 T1 ID MESSAGE V0 V1"},
        {{"render", "--help"}, "tukey"},
        {{"describe", "--help"}, "Usage: vok describe [OPTIONS] OBJECT"},
    };
    for (const auto& [args, says] : cases) {
        const VokRun run = runVok(folder.path(), args);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_TRUE(contains(run.out, says)) << run.out;
    }
    EXPECT_NE(runVok(folder.path(), {}).exitCode, 0) << "a command is required";
    EXPECT_NE(runVok(folder.path(), {"render"}).exitCode, 0) << "a script is required";
}

TEST(Cli, DescribeListsMessagesAndHelpTexts) {
    TestFolder folder;
    const VokRun run =
        runVok(folder.path(), {"describe", "vok.testtone~", "--path", VOK_TEST_PLUGINS});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = {
        "Messages, in registration order (6):",
        "    1  dsp64                host\n",
        "    2  assist               host\n",
        "    3  level                float\n",
        "    4  follow               symbol\n",
        "    5  count                long\n",
        "    6  hello                none\n",
        "Inlets:\n    0                               \"(message) Test Messages\"\n",
        "    0  signal                       \"(signal) Level\"\n",
        "    1  signal                       \"(signal) Buffer\"\n",
        "    2  int                          \"(int) Count\"\n",
    };
    std::size_t from = 0;
    for (const std::string& line : lines) {
        const std::size_t at = run.out.find(line, from);
        ASSERT_NE(at, std::string::npos) << "missing, or out of order: " << line << "\n" << run.out;
        from = at + line.size();
    }
    EXPECT_TRUE(contains(run.err, "vok: no documentation: ")) << run.err;
    const VokRun missing = runVok(folder.path(), {"describe", "vok.nothing~"});
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_TRUE(
        contains(missing.err, "unknown object class 'vok.nothing~' (no vok.nothing~.so in "))
        << missing.err;
}
