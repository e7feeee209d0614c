// The vok program run as a process on real files, with a test object whose output shows which
// messages and buffer changes arrived before which block.
#include "run_vok.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// True when the build carries the address or thread sanitizer. Both use large amounts of memory of
// their own, so the tests that cap or measure memory skip those parts by this flag.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Compilers that report sanitizers through __has_feature end up here. The test sits in a nested
// #if because a preprocessor without __has_feature could not parse the call, even behind a
// defined() check on the same line.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Writes the header of a mono 16-bit WAV (or RF64) of `frames` silent frames, and makes the file
// that long without writing its samples.
void sparseWav(const std::filesystem::path& path, std::int64_t frames, bool rf64) {
    // Two bytes for each mono 16-bit frame, counted in 64 bits: 2^31 frames give 4294967296 bytes,
    // one more than a 32-bit size field can hold, which is why that length needs RF64.
    const auto dataBytes = static_cast<std::uint64_t>(frames) * 2;
    std::string header;
    // Appends the low `bytes` bytes of `value`, least significant first, as RIFF stores numbers:
    // put(48000, 4) appends 80 BB 00 00. Higher bytes are dropped silently, so a size passed with
    // 4 must fit in 32 bits.
    const auto put = [&](std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            header.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
    };
    // The size of everything after the first 8 bytes of the file. A WAV has "WAVE" (4), the fmt
    // chunk (8 + 16) and the data chunk's header (8), 36 in all; RF64 adds a ds64 chunk of 8 + 28
    // bytes, which makes 72.
    const std::uint64_t riffBytes = (rf64 ? 72 : 36) + dataBytes;
    header += rf64 ? "RF64" : "RIFF";
    // In RF64 a 32-bit size of 0xFFFFFFFF says that the real one stands in the ds64 chunk. The
    // data chunk's size below follows the same rule.
    put(rf64 ? 0xFFFFFFFFu : riffBytes, 4);
    header += "WAVE";
    if (rf64) {
        header += "ds64";
        // The chunk's 28 bytes are three 64-bit numbers (RIFF size, data size, frame count) and a
        // 32-bit count of further table entries, here zero. The order is fixed by the format.
        put(28, 4);
        put(riffBytes, 8);
        put(dataBytes, 8);
        put(static_cast<std::uint64_t>(frames), 8);
        put(0, 4);
    }
    header += "fmt ";
    put(16, 4);
    put(1, 2);         // PCM
    put(1, 2);         // one channel
    put(48000, 4);     // frames per second
    put(48000 * 2, 4); // bytes per second
    put(2, 2);         // bytes per frame
    put(16, 2);        // bits per sample
    header += "data";
    put(rf64 ? 0xFFFFFFFFu : dataBytes, 4);
    // The stream is a temporary, closed at the end of this statement, so the header is in the file
    // before the next line extends it.
    std::ofstream(path, std::ios::binary) << header;
    // The added bytes read as zeros, which are silent 16-bit samples. The length must match the
    // sizes in the header: 44 bytes of header plus the data for a WAV, 80 plus the data for RF64.
    std::filesystem::resize_file(path, header.size() + dataBytes);
}

// Renders `text` saved as tone.vok in `folder`, finding the test object through --path.
VokRun render(const TestFolder& folder, const std::string& text,
              std::vector<std::string> options = {}) {
    // `options` is a copy, so the insertion leaves a test case's own list as it was and the same
    // case can be rendered several times.
    options.insert(options.begin(), {"--path", VOK_TEST_PLUGINS});
    return renderScript(folder, text, options, "tone.vok");
}

} // namespace

// Checks the mix by exact values. The left channel sums the two levels, 0.25 + 0.125 = 0.375; the
// right one holds the 0.5 of a's buffer, as b has no buffer and adds nothing. These numbers are
// exact in binary floats, so no tolerance is needed.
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
    // The complete listing also shows that no temporary file stays behind after a successful
    // render.
    EXPECT_EQ(folder.files(), (std::vector<std::string>{"tone.vok", "tone.wav"}));
    const Sound s = readSound(folder / "tone.wav");
    EXPECT_EQ(s.sampleRate, 44100);
    EXPECT_EQ(s.channels, 2);
    // 0.01234 × 44100 is 544.19, so the duration is rounded to whole frames.
    EXPECT_EQ(s.frames, 544) << "round(0.01234 s × 44100 Hz)";
    EXPECT_EQ(s.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    for (std::int64_t i = 0; i < s.frames; ++i) {
        // An ASSERT inside the loop stops at the first wrong frame instead of reporting all 544.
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
    // Traces of the cases: 0.025 s is frame 25, inside block 2 (frames 20 to 29), so that whole
    // block already holds the level, and the later of two equal times wins. The ramp is 0 at 0.01
    // s, where block 1 starts, and rises by 0.2 a block until it is 0.8 at 0.05 s, the start of
    // block 5. The buffer change at frame 15 shows from block 1 on; the one at frame 30 shows from
    // block 3 on, as 0, the first sample of a hann window.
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
        // The length comes from the number of expected blocks: 5 blocks become "50e-3", 0.05 s, 50
        // frames. A whole number with an exponent avoids printing a rounded decimal fraction.
        const std::string duration = std::to_string(c.blocks.size() * 10) + "e-3";
        const VokRun run = render(folder, "samplerate 1000\nvectorsize 10\nduration " + duration +
                                              "\nbuffer b rectangle 4 amp=0.25\n"
                                              "object t vok.testtone~ b\n" +
                                              c.statements);
        ASSERT_EQ(run.exitCode, 0) << c.what << "\n" << run.err;
        const Sound s = readSound(folder / "tone.wav");
        ASSERT_EQ(s.frames, static_cast<std::int64_t>(c.blocks.size() * 10)) << c.what;
        for (std::int64_t i = 0; i < s.frames; ++i) {
            // i / 10 is the block index and must agree with the vectorsize of 10 in the script.
            // The tolerance is there because values such as 0.2 have no exact 32-bit float.
            EXPECT_NEAR(s.at(i, c.channel), c.blocks[static_cast<std::size_t>(i / 10)], 1e-7)
                << c.what << ", frame " << i;
        }
    }
}

// Both kinds of output go to standard output with the script time in milliseconds and the object's
// id: a number sent from an outlet, and a line the object posts itself.
TEST(Cli, PrintsOutletValuesAndPostsWithTheirTimes) {
    TestFolder folder;
    const VokRun run = render(folder, "duration 1\n"
                                      "object t vok.testtone~\n"
                                      "at 0.25 t count 7\n"
                                      "at 0.5 t hello\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "0.250 s  [t] outlet 3: 7\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "0.500 s  [t] vok.testtone~ says hello\n")) << run.out;
    EXPECT_FALSE(contains(run.err, "\r")) << "no progress line when not on a terminal";
}

// Each bad line is rendered three times: refused by default, let through by --keep-going, and let
// through but reported in the exit code when --strict is added.
TEST(Cli, MessagesAreCheckedAgainstTheObjectBeforeTheRender) {
    struct Case {
        std::string line;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"at 0 t levle 0.5", "vok.testtone~ has no message 'levle' (did you mean level?)"},
        {"at 0 t jump 1", "vok.testtone~ has no message 'jump'"},
        {"at 0 t level loud", "level needs a number, not the word 'loud'"},
        {"at 0 t follow 3", "follow needs a word (a buffer name), not the number 3"},
        {"at 0 t level 1 2", "level takes one argument, not 2"},
        {"at 0 t level", "level takes one argument, not 0"},
        {"at 0 t hello 1", "hello takes no arguments"},
        {"at 0 t dsp64", "dsp64 is sent by the host only, not by a script"},
        {"ramp 0 1 t follow 0 1", "ramp: follow needs a word (a buffer name), not the number 0"},
        {"ramp 0 1 t lvl 0 1", "ramp: vok.testtone~ has no message 'lvl' (did you mean level?)"},
        {"at 0 t serial 3", "serial is read-only"},
        {"at 0 t getgain 1", "getgain takes no arguments"},
    };
    for (const Case& c : cases) {
        TestFolder folder;
        // This text is not a sound file, so a render that touches the target in any way shows in
        // the comparison below.
        folder.write("tone.wav", "an earlier render");
        // The bad line is the fourth of the script, hence "tone.vok:4:" below. Good lines stand
        // before and after it, so the --keep-going run can show that both still arrive.
        const std::string text = "duration 0.1\nobject t vok.testtone~\nat 0 t level 0.5\n" +
                                 c.line + "\nat 0 t count 1\n";
        const VokRun run = render(folder, text);
        EXPECT_EQ(run.exitCode, 1) << c.line;
        EXPECT_TRUE(contains(run.err, "tone.vok:4: " + c.says + "\n")) << run.err;
        EXPECT_TRUE(contains(run.err, "nothing rendered (--keep-going renders anyway)")) << run.err;
        EXPECT_FALSE(contains(run.out, "for the tool's tests")) << "no banner: " << run.out;
        // This must be checked before the --keep-going render, which writes to the same tone.wav.
        EXPECT_EQ(readWhole(folder / "tone.wav"), "an earlier render") << c.line;

        // --keep-going renders anyway: the object refuses the line, the others arrive.
        const VokRun going = render(folder, text, {"--keep-going"});
        EXPECT_EQ(going.exitCode, 0) << c.line << "\n" << going.err;
        EXPECT_TRUE(contains(going.err, "tone.vok:4: " + c.says + "\n")) << going.err;
        EXPECT_TRUE(contains(going.out, "[t] outlet 3: 1\n")) << going.out;
        // The level of 0.5 set by the line before the bad one still holds, so a refused message
        // leaves the object's state alone.
        EXPECT_EQ(readSound(folder / "tone.wav").at(0, 0), 0.5) << c.line;
        // With --strict the exit code is 2, which tells refused messages apart from the 1 of a
        // script that was not rendered.
        EXPECT_EQ(render(folder, text, {"--keep-going", "--strict"}).exitCode, 2) << c.line;
    }
}

// The counterpart of the refusals above: valid uses that stricter checks could wrongly reject.
TEST(Cli, AttributesAndNumbersPassTheChecks) {
    // An attribute is set by its name and read by get and its name; a number with no method of
    // its own reaches the other number method; @attribute words are not buffer names.
    TestFolder folder;
    const VokRun run = render(folder, "duration 0.1\nobject t vok.testtone~ @gain 2\n"
                                      "at 0 t gain 0.5\nat 0 t getgain\nat 0 t getserial\n"
                                      "ramp 0 1 t gain 0 1\nat 0 t int 1\n");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // An empty standard error rules out warnings too. "@gain" and "2" would be reported as unmade
    // buffers if they were taken for names, and the ramp that runs to 1 s in a render of 0.1 s
    // draws no warning, as it starts in time.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readSound(folder / "tone.wav").at(0, 0), 1.0) << "int reached the float method";
}

TEST(Cli, RefusalsWhileRenderingAreCountedOncePerLine) {
    // At 1000 Hz in 10-frame blocks a ramp over the whole second is sent at the start of each of
    // the 100 blocks, and refused every time.
    TestFolder folder;
    const std::string text = "samplerate 1000\nvectorsize 10\nduration 1\n"
                             "object t vok.testtone~\n"
                             "at 0.5 t count -1\n"
                             "ramp 0 1 t count -5 -1\n"
                             "at 0.2 t count -2\n"
                             "at 0.3 t level 0.5\n";
    const VokRun run = render(folder, text);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The whole text is compared, so the order counts as well: by script line, not by time, with
    // 0.5 s before 0.2 s. The ramp goes from -5 to -1 and never reaches an accepted value; its
    // last refusal is at the start of block 99, 0.990 s.
    EXPECT_EQ(run.err, "tone.vok:5: [t] vok.testtone~: count message: 0 or more (at 0.500 s)\n"
                       "tone.vok:6: [t] vok.testtone~: count message: 0 or more (100 times, "
                       "0.000 s to 0.990 s)\n"
                       "tone.vok:7: [t] vok.testtone~: count message: 0 or more (at 0.200 s)\n");
    const Sound s = readSound(folder / "tone.wav");
    EXPECT_EQ(s.frames, 1000);
    EXPECT_EQ(s.at(s.frames - 1, 0), 0.5) << "messages after the refused ones still arrive";

    const VokRun strict = render(folder, text, {"--strict", "-o", "strict.wav"});
    EXPECT_EQ(strict.exitCode, 2);
    // The count is of script lines, 3, and not of the 102 refused messages.
    EXPECT_TRUE(contains(strict.err, "vok: messages of 3 script lines were refused (--strict)\n"))
        << strict.err;
    EXPECT_EQ(readSound(folder / "strict.wav").frames, 1000) << "the render is still written";
}

TEST(Cli, WarnsOfUnmadeBuffersAndLateStatementsInScriptOrder) {
    TestFolder folder;
    const VokRun run = render(folder, "duration 1\n"
                                      "buffer b rectangle 4\n"
                                      "at 2 t level 1\n"
                                      "object t vok.testtone~ wave\n"
                                      "at 0 t follow b\n"
                                      "at 0.5 t follow c\n"
                                      "at 0.7 buffer c rectangle 4\n"
                                      "at 0.6 t follow d\n");
    // Warnings alone leave the exit code at 0.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "tone.vok:3: warning: time 2.000 s is not before the end of the render "
                       "(1.000 s): never sent\n"
                       "tone.vok:4: warning: the script makes no buffer 'wave': t stays silent "
                       "while it reads it\n"
                       "tone.vok:8: warning: the script makes no buffer 'd': t stays silent "
                       "while it reads it\n");
}

TEST(Cli, ClosingLinesNameThePeakAndWarnBeyondFullScale) {
    struct Case {
        std::string level;
        std::vector<std::string> options;
        std::string peak;
        std::string warning;
    };
    // The peaks are 20·log10 of the level: 0.5 gives -6.02, 1.29 gives +2.21, and silence gives
    // minus infinity. Float samples can hold 1.29, so that file draws a warning; 24-bit integers
    // cannot, so there the samples are clipped, while the peak named is still the one before
    // clipping.
    const std::vector<Case> cases = {
        {"0.5", {}, "peak -6.0 dBFS", ""},
        {"0", {}, "peak -inf dBFS", ""},
        {"1.29", {}, "peak +2.2 dBFS", "vok: warning: the peak is +2.2 dBFS, beyond full scale"},
        {"1.29", {"--bits", "24"}, "peak +2.2 dBFS", "samples beyond full scale were clipped"},
    };
    for (const Case& c : cases) {
        TestFolder folder;
        const VokRun run =
            render(folder, "duration 0.1\nobject t vok.testtone~\nat 0 t level " + c.level + "\n",
                   c.options);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // The newline in the expected text requires the peak to end its line.
        EXPECT_TRUE(contains(run.out, "32-bit float WAV; " + c.peak + "\n") ||
                    contains(run.out, "24-bit integer WAV; " + c.peak + "\n"))
            << run.out;
        if (c.warning.empty()) {
            // A level within full scale must draw no message at all, which is stricter than
            // looking for the absence of one warning.
            EXPECT_EQ(run.err, "") << c.level;
        } else {
            EXPECT_TRUE(contains(run.err, c.warning)) << run.err;
        }
    }
}

TEST(Cli, SeedsEveryObjectAndNamesTheSeed) {
    const std::string text = "duration 0.01\nobject a vok.testtone~\nobject b vok.testtone~\n";
    // The seed each object posts as its "seed" message arrives.
    const auto seeds = [](const VokRun& run) {
        std::vector<std::string> found;
        std::size_t at = 0;
        while ((at = run.out.find("vok.testtone~ seed ", at)) != std::string::npos) {
            const std::size_t end = run.out.find('\n', at);
            found.push_back(run.out.substr(at, end - at));
            at = end;
        }
        return found;
    };
    TestFolder folder;
    const VokRun first = render(folder, text, {"--seed", "7"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_TRUE(contains(first.out, "seed 7 (--seed 7 renders this take again)\n")) << first.out;
    // The size must be asserted first, as the next line indexes both entries.
    ASSERT_EQ(seeds(first).size(), 2u) << first.out;
    EXPECT_NE(seeds(first)[0], seeds(first)[1]) << "each object has a seed of its own";
    for (const std::string& posted : seeds(first)) {
        // The number is the text after the last space of the posted line. stoll throws if it is
        // not a number, which fails the test.
        const long long value = std::stoll(posted.substr(posted.rfind(' ') + 1));
        EXPECT_TRUE(value > 0 && value % 2 == 1) << "positive and odd: " << posted;
    }
    // The same --seed gives both objects the same seeds as before, and another --seed gives
    // others. Without the second check, seeds that ignore the option would pass.
    EXPECT_EQ(seeds(render(folder, text, {"--seed", "7"})), seeds(first));
    EXPECT_NE(seeds(render(folder, text, {"--seed", "8"})), seeds(first));

    // Without --seed one is drawn, and named so that the take can be rendered again.
    const VokRun drawn = render(folder, text);
    const std::size_t at = drawn.out.find("(--seed ");
    // This guards the arithmetic below, which would wrap around if `at` were npos.
    ASSERT_NE(at, std::string::npos) << drawn.out;
    // Cuts out the word after "(--seed ", which is 8 characters long: from "(--seed 7 renders" it
    // takes "7".
    const std::string seed = drawn.out.substr(at + 8, drawn.out.find(' ', at + 8) - at - 8);
    EXPECT_EQ(seeds(render(folder, text, {"--seed", seed})), seeds(drawn));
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
        {"duration 1\nobject t vok.testone~\n",
         "tone.vok:2: unknown object class 'vok.testone~' (did you mean vok.testtone~?)\n"},
        {"duration 1\nbuffer b file missing.wav\n",
         "tone.vok:2: buffer b: cannot read the sound file"},
        {"duration 1\nobject t vok.testtone~\nat later t level 1\n",
         "tone.vok:3: time 'later' is not a number"},
        {"duration 1\nobject t vok.testtone~\nramp 0.5 0.2 t level 0 1\n",
         "tone.vok:3: ramp goes backwards in time"},
        {"object t vok.testtone~\nat 0 t level 1\n", "tone.vok: no duration"},
        {"duration 1\nbuffer b sine 64 spin=2\n", "tone.vok:2: buffer b: unknown parameter 'spin'"},
        {"duration 1e-9\nobject t vok.testtone~\n",
         "tone.vok:1: duration: no frame at 48000 Hz (the shortest render is 1.04e-05 s)"},
        {"duration 1e300\nobject t vok.testtone~\n",
         "tone.vok:1: duration: at most 1000000000000 frames"},
        {"\xEF\xBB\xBF"
         "duration 1\robject t vok.testtone~\rplay t\r",
         "tone.vok:3: unknown statement 'play'"},
    };
    for (const Case& c : cases) {
        TestFolder folder;
        folder.write("tone.wav", "an earlier render");
        const VokRun run = render(folder, c.text);
        EXPECT_NE(run.exitCode, 0) << c.text;
        EXPECT_TRUE(contains(run.err, c.says)) << run.err;
        // The listing shows both that the earlier output was not removed and that no temporary
        // file was left.
        EXPECT_EQ(folder.files(), (std::vector<std::string>{"tone.vok", "tone.wav"})) << c.text;
        EXPECT_EQ(readWhole(folder / "tone.wav"), "an earlier render") << c.text;
    }
}

// Converting a floating-point number to an integer type that cannot hold it is undefined in C++,
// so the range has to be checked on the number as it was read. These cases lie far outside the
// range, or at the edge of 64 bits.
TEST(Cli, NumbersBeyondTheirRangeAreRefusedBeforeTheyConvert) {
    struct Case {
        std::string statement;
        std::string says;
    };
    // The statement under test is the third line of the script, after the duration and the object.
    const std::string channel = "tone.vok:3: file: CHANNEL must be a whole number from 1 to 1024";
    // 9223372036854775807 is the largest signed 64-bit integer and the next case is one more; as
    // doubles both become 2^63. Channel 2 is within 1 to 1024, so it passes the range check and is
    // refused by the file's own channel count instead. 4294967295 is 2^32 - 1, and 268435456 is
    // 2^28.
    const std::vector<Case> cases = {
        {"signal t 1 file one.wav 1e30", channel + ", not '1e30'"},
        {"signal t 1 file one.wav -1e30", channel + ", not '-1e30'"},
        {"signal t 1 file one.wav 9223372036854775807", channel + ", not '9223372036854775807'"},
        {"signal t 1 file one.wav 9223372036854775808", channel + ", not '9223372036854775808'"},
        {"signal t 1 file one.wav 2", "tone.vok:3: signal: one.wav has 1 channel, not 2"},
        {"signal t 1 noise white 1 -5",
         "tone.vok:3: noise: SEED must be a whole number from 0 to 4294967295, not '-5'"},
        {"buffer b sine 1e30", "tone.vok:3: buffer b sine: FRAMES must be a whole number from 1 to "
                               "268435456, not '1e30'"},
    };
    for (const Case& c : cases) {
        TestFolder folder;
        {
            // The inner block matters: the handle's destructor closes the file, so its header and
            // samples are complete before vok opens it.
            SndfileHandle one((folder / "one.wav").string(), SFM_WRITE,
                              SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000);
            const float samples[4] = {0.5f, 0.5f, 0.5f, 0.5f};
            one.writef(samples, 4);
        }
        const VokRun run = render(folder, "duration 0.01\nobject t vok.testtone~\n" + c.statement);
        EXPECT_EQ(run.exitCode, 1) << c.statement << "\n" << run.err;
        EXPECT_TRUE(contains(run.err, c.says)) << c.statement << "\n" << run.err;
        // "runtime error" is how the undefined behaviour sanitizer starts its reports. In a build
        // with it, an out-of-range conversion fails here even when the right message is printed as
        // well.
        EXPECT_FALSE(contains(run.err, "runtime error")) << run.err;
        EXPECT_EQ(folder.files(), (std::vector<std::string>{"one.wav", "tone.vok"}));
    }
}

TEST(Cli, LongWordsAreCutInErrorLines) {
    // 1 MiB and a command that clears a terminal, in each kind of place a word is echoed: the
    // script reader, the class loader, the message checks and the render's own warnings.
    const std::string word = std::string(1 << 20, 'x') + "\x1B[2J";
    // An error line shows the first 48 bytes of the word and then its full length in bytes.
    const std::string shown = std::string(48, 'x') + "… (1048580 bytes)";
    // A warning alone renders, so a mistake follows it.
    for (const std::string& statement :
         {word + " t", "object u " + word, "at 0 t " + word + " 1",
          "at 0 t follow " + word + "\nplay", "object u vok.testtone~ " + word + "\nplay"}) {
        TestFolder folder;
        const VokRun run = render(folder, "duration 0.01\nobject t vok.testtone~\n" + statement);
        // Names the case by its first 20 characters, so that a failure does not print a megabyte.
        const std::string what = statement.substr(0, 20);
        EXPECT_EQ(run.exitCode, 1) << what;
        EXPECT_LT(run.err.size(), 2000u) << what;
        EXPECT_TRUE(contains(run.err, shown)) << what << ": " << run.err.substr(0, 2000);
        EXPECT_FALSE(contains(run.err, "\x1B")) << what;
    }

    // Random bytes, a mistake on nearly every line: the first mistakes, then their count.
    std::mt19937 random(25);
    std::string noise(1 << 20, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random());
    }
    TestFolder folder;
    const VokRun run = render(folder, noise);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_LT(run.err.size(), 20000u);
    EXPECT_TRUE(contains(run.err, "\nvok: 7927 more errors and warnings\n"))
        << run.err.substr(run.err.size() - std::min<std::size_t>(run.err.size(), 2000));
    EXPECT_FALSE(contains(run.err, "\x1B"));
}

// Each option contradicts the script or a default, so a value taken from the wrong place shows in
// the file: 0.5 s at 22050 Hz is 11025 frames, where the script alone asks for 2 s at 44100 Hz.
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
    // A 16-bit step is about 3e-5, so the tolerance covers rounding to integers.
    EXPECT_NEAR(s.at(0, 0), 0.5, 1e-4);

    // The extension of -o chooses the format; FLAC holds 24 bits unless asked otherwise.
    ASSERT_EQ(render(folder, text, {"-o", "x.flac"}).exitCode, 0);
    EXPECT_EQ(readSound(folder / "x.flac").format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    EXPECT_EQ(readSound(folder / "x.flac").sampleRate, 44100);

    // The script has no duration, which is an error by itself; the option supplies it.
    ASSERT_EQ(render(folder, "object t vok.testtone~\n", {"--duration", "0.25"}).exitCode, 0);
}

TEST(Cli, RefusesOptionsThatGiveNoRender) {
    struct Case {
        std::vector<std::string> options;
        std::string says;
    };
    // 1e-5 s at 1000 Hz is a hundredth of a frame and rounds to none. 1e9 s at 48000 Hz is 4.8e13
    // frames, above the limit of 1e12. For AIFF, 30000 s at 48000 Hz is 1.44e9 frames of two
    // 4-byte samples, about 11.5e9 bytes, well over 4 GiB.
    const std::vector<Case> cases = {
        {{"--format", "flac", "--bits", "32f"},
         "vok: FLAC cannot hold 32-bit float samples: use --bits 16 or --bits 24\n"},
        {{"-o", "x.mp3"},
         "vok: unknown output extension '.mp3' (wav, rf64, aiff or flac): name the file so or "
         "give --format\n"},
        {{"--duration", "0"}, "vok: --duration 0: a number of seconds above 0\n"},
        {{"--duration", "-1"}, "vok: --duration -1: a number of seconds above 0\n"},
        {{"--duration", "nan"}, "vok: --duration nan: a number of seconds above 0\n"},
        {{"--duration", "inf"}, "vok: --duration inf: a number of seconds above 0\n"},
        {{"--duration", "1e-5", "--samplerate", "1000"},
         "vok: --duration 1e-5: no frame at 1000 Hz (the shortest render is 0.0005 s)\n"},
        {{"--duration", "1e9"}, "vok: --duration 1e9: at most 1000000000000 frames, "},
        {{"--format", "aiff", "--duration", "30000"}, "vok: AIFF holds at most 4 GiB of samples"},
    };
    for (const Case& c : cases) {
        TestFolder folder;
        const VokRun run = render(folder, "duration 0.1\nobject t vok.testtone~\n", c.options);
        EXPECT_EQ(run.exitCode, 1) << c.says;
        EXPECT_TRUE(contains(run.err, c.says)) << run.err;
        // The refusal comes before any output file is made.
        EXPECT_EQ(folder.files(), std::vector<std::string>{"tone.vok"}) << c.says;
    }
    // --format says what an unknown extension does not; the shortest render is one frame.
    TestFolder folder;
    const VokRun named = render(folder, "duration 0.1\nobject t vok.testtone~\n",
                                {"-o", "x.mp3", "--format", "aiff"});
    ASSERT_EQ(named.exitCode, 0) << named.err;
    EXPECT_EQ(readSound(folder / "x.mp3").format, SF_FORMAT_AIFF | SF_FORMAT_FLOAT);
    ASSERT_EQ(render(folder, "duration 1\nobject t vok.testtone~\n",
                     {"--duration", "0.0006", "--samplerate", "1000"})
                  .exitCode,
              0);
    // 0.0006 s at 1000 Hz is 0.6 of a frame, which rounds up to one.
    EXPECT_EQ(readSound(folder / "tone.wav").frames, 1);
    // RF64, asked for, keeps the name of the WAV it extends.
    ASSERT_EQ(
        render(folder, "duration 0.1\nobject t vok.testtone~\n", {"--format", "rf64"}).exitCode, 0);
    EXPECT_EQ(readSound(folder / "tone.wav").format, SF_FORMAT_RF64 | SF_FORMAT_FLOAT);
}

TEST(Cli, IntegerOutputClipsInsteadOfWrapping) {
    TestFolder folder;
    const VokRun run = render(folder,
                              "duration 0.1\nobject t vok.testtone~\nat 0 t level 3\n"
                              "object u vok.testtone~\nat 0 u level -3\n",
                              {"--bits", "24", "-o", "loud.wav"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // This is the check that shows the order of mixing and clipping. The zeros below would not be
    // enough: 3 and -3 clipped separately to 1 and -1 also add up to 0.
    EXPECT_FALSE(contains(run.err, "clipped")) << "objects are mixed before clipping";
    const Sound s = readSound(folder / "loud.wav");
    for (std::int64_t i = 0; i < s.frames; ++i) {
        ASSERT_EQ(s.at(i, 0), 0.0) << "3 and -3 mixed";
    }
    const VokRun alone = render(folder, "duration 0.1\nobject t vok.testtone~\nat 0 t level 3\n",
                                {"--bits", "16", "-o", "loud.wav"});
    ASSERT_EQ(alone.exitCode, 0) << alone.err;
    // 0.1 s at 48000 Hz is 4800 frames. Samples are counted, not frames, but the right channel is
    // silent here, so each frame adds one.
    EXPECT_TRUE(contains(alone.err, "4800 samples beyond full scale were clipped")) << alone.err;
    const Sound clipped = readSound(folder / "loud.wav");
    // The largest 16-bit value is 32767/32768, a little under 1.0. A sample that wrapped would
    // land far from it.
    EXPECT_NEAR(clipped.at(100, 0), 1.0, 1e-4);
}

TEST(Cli, OutputsAreWrittenAsAProgramWritesThem) {
    const std::string text = "duration 0.01\nobject t vok.testtone~\nat 0 t level 0.25\n";
    // Recognises a complete render of the script above: 0.01 s at 48000 Hz is 480 frames, and 0.25
    // is exact in a float. The placeholder text of an earlier file cannot pass.
    const auto isRender = [](const std::filesystem::path& p) {
        const Sound s = readSound(p);
        return s.frames == 480 && s.at(0, 0) == 0.25;
    };
    // lstat describes a symlink itself and not its target, so a link replaced by a regular file is
    // noticed. A missing path gives 0, which matches no file type.
    const auto modeOf = [](const std::filesystem::path& p) {
        struct stat st {};
        return lstat(p.c_str(), &st) == 0 ? st.st_mode : 0u;
    };
    TestFolder folder;

    // A regular file is replaced and keeps its permissions; so is a symlink's target, in the
    // target's folder, and the symlink stays. A dangling symlink gets its target made.
    folder.write("old.wav", "an earlier render");
    // 0640 here and 0604 below are modes that a newly made file would hardly get by default, so
    // finding them again shows that they were carried over.
    ASSERT_EQ(chmod((folder / "old.wav").c_str(), 0640), 0);
    ASSERT_EQ(mkdir((folder / "sub").c_str(), 0755), 0);
    folder.write("sub/kept.wav", "an earlier render");
    ASSERT_EQ(chmod((folder / "sub/kept.wav").c_str(), 0604), 0);
    // A relative target is resolved from the folder of the link, not from the working directory of
    // a process.
    ASSERT_EQ(symlink("sub/kept.wav", (folder / "link.wav").c_str()), 0);
    ASSERT_EQ(symlink("sub/made.wav", (folder / "dangling.wav").c_str()), 0);
    for (const char* name : {"old.wav", "link.wav", "dangling.wav"}) {
        const VokRun run = render(folder, text, {"-o", name});
        ASSERT_EQ(run.exitCode, 0) << name << "\n" << run.err;
    }
    EXPECT_TRUE(isRender(folder / "old.wav"));
    EXPECT_EQ(modeOf(folder / "old.wav"), S_IFREG | 0640);
    EXPECT_TRUE(S_ISLNK(modeOf(folder / "link.wav")));
    EXPECT_TRUE(isRender(folder / "sub/kept.wav"));
    EXPECT_EQ(modeOf(folder / "sub/kept.wav"), S_IFREG | 0604);
    EXPECT_TRUE(S_ISLNK(modeOf(folder / "dangling.wav")));
    EXPECT_TRUE(isRender(folder / "sub/made.wav"));
    std::vector<std::string> inSub;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "sub")) {
        inSub.push_back(entry.path().filename().string());
    }
    // directory_iterator gives entries in no particular order, so they are sorted before the
    // comparison. An exact list shows that no temporary file stays in the target's folder either.
    std::sort(inSub.begin(), inSub.end());
    EXPECT_EQ(inSub, (std::vector<std::string>{"kept.wav", "made.wav"}));

    // Standard output gets the file's bytes; everything else goes to standard error.
    const VokRun piped = render(folder, text, {"-o", "-"});
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_TRUE(contains(piped.err, "wrote standard output: 480 frames")) << piped.err;
    EXPECT_TRUE(contains(piped.err, "for the tool's tests")) << piped.err;
    EXPECT_FALSE(std::filesystem::exists(folder / "-"));
    // The captured bytes are saved and read back as a sound file. A line of text printed ahead of
    // them would spoil the header.
    EXPECT_TRUE(isRender(folder.write("piped.wav", piped.out)));

    // A FIFO is written into and stays a FIFO.
    ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0644), 0);
    std::string received;
    // Opening a FIFO waits until its other end is opened too, so the reader must run beside vok
    // and start before the call that waits for vok to finish.
    std::thread reader([&] { received = readWhole(folder / "pipe"); });
    const VokRun fifo = render(folder, text, {"-o", "pipe"});
    // Should vok have failed before opening the FIFO, the reader still waits for a writer.
    if (const int writer = open((folder / "pipe").c_str(), O_WRONLY | O_NONBLOCK); writer >= 0) {
        close(writer);
    }
    // The join must come before the ASSERT below: a failed ASSERT returns from the test, and
    // destroying a thread that was not joined terminates the program. It also makes `received`
    // complete before it is read.
    reader.join();
    ASSERT_EQ(fifo.exitCode, 0) << fifo.err;
    EXPECT_TRUE(S_ISFIFO(modeOf(folder / "pipe")));
    EXPECT_TRUE(isRender(folder.write("received.wav", received)));

    // Device nodes of the test's own (only root may make them): written into, never replaced,
    // and a device that refuses the bytes fails the render.
    if (mknod((folder / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
        mknod((folder / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
        const VokRun null = render(folder, text, {"-o", "null"});
        EXPECT_EQ(null.exitCode, 0) << null.err;
        EXPECT_TRUE(S_ISCHR(modeOf(folder / "null")));
        const VokRun full = render(folder, text, {"-o", "full"});
        EXPECT_EQ(full.exitCode, 1);
        EXPECT_TRUE(contains(full.err, "vok: cannot write full: No space left on device"))
            << full.err;
        EXPECT_TRUE(S_ISCHR(modeOf(folder / "full")));
    }
    // Temporary files have names that start with a dot, so this covers all the renders above, the
    // failed one to the full device included.
    for (const std::string& name : folder.files()) {
        EXPECT_NE(name[0], '.') << "a temporary file is left: " << name;
    }
}

// Permission bits do not stop root, so under root the refusals can be seen only by running vok as
// another user.
TEST(Cli, FilesTheUserMayNotWriteAreRefused) {
    // As an ordinary user; root becomes one through setpriv, when it is there.
    const std::vector<std::string> ordinary =
        geteuid() != 0 ? std::vector<std::string>{}
                       : std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534",
                                                  "--regid=65534", "--clear-groups"};
    if (!ordinary.empty() && access(ordinary[0].c_str(), X_OK) != 0) {
        GTEST_SKIP() << "no setpriv to run as an ordinary user";
    }
    TestFolder folder;
    folder.write("tone.vok", "duration 0.01\nobject t vok.testtone~\n");
    folder.write("locked.wav", "an earlier render");
    ASSERT_EQ(chmod((folder / "locked.wav").c_str(), 0444), 0);
    ASSERT_EQ(mkdir((folder / "closed").c_str(), 0555), 0);
    for (const auto& p :
         {folder.path(), folder / "tone.vok", folder / "locked.wav", folder / "closed"}) {
        // The user who runs vok owns the folder and its files, so the mode bits 0444 and 0555
        // alone cause the refusals. For an ordinary user this sets the owner the files already
        // have; the -1 leaves the group alone.
        ASSERT_EQ(chown(p.c_str(), geteuid() == 0 ? 65534 : geteuid(), -1), 0);
    }
    const auto vok = [&](const std::string& output) {
        return runVok(folder.path(),
                      {"render", "tone.vok", "--path", VOK_TEST_PLUGINS, "-o", output}, ordinary);
    };
    const VokRun locked = vok("locked.wav");
    // 127 is the usual status for a command that could not be started, for example when the other
    // user has no access to the program's folder. That says nothing about vok, so the test is
    // skipped.
    if (locked.exitCode == 127) {
        GTEST_SKIP() << "vok cannot run as an ordinary user here";
    }
    EXPECT_EQ(locked.exitCode, 1);
    // The folder is writable, so a new file could be renamed over locked.wav without an error from
    // the system. The refusal has to come from the permissions of the file itself.
    EXPECT_TRUE(contains(locked.err, "vok: cannot write locked.wav: Permission denied\n"))
        << locked.err;
    EXPECT_EQ(readWhole(folder / "locked.wav"), "an earlier render");
    const VokRun closed = vok("closed/new.wav");
    EXPECT_EQ(closed.exitCode, 1);
    // The message names the folder, because it is the folder that refuses a new file.
    EXPECT_TRUE(contains(closed.err, "vok: cannot write in closed: Permission denied\n"))
        << closed.err;
    EXPECT_EQ(folder.files(), (std::vector<std::string>{"closed", "locked.wav", "tone.vok"}));

    // Root may write any file: it is replaced, and keeps its permissions.
    if (geteuid() == 0) {
        ASSERT_EQ(render(folder, "duration 0.01\nobject t vok.testtone~\n", {"-o", "locked.wav"})
                      .exitCode,
                  0);
        EXPECT_EQ(readSound(folder / "locked.wav").frames, 480);
        struct stat st {};
        ASSERT_EQ(stat((folder / "locked.wav").c_str(), &st), 0);
        // The mask drops the file type and keeps the permission bits with setuid, setgid and
        // sticky.
        EXPECT_EQ(st.st_mode & 07777, 0444u);
    }
}

TEST(Cli, AStoppedRenderLeavesTheEarlierFile) {
    TestFolder folder;
    folder.write("tone.wav", "an earlier render");
    // 2000 s at 1000 Hz in blocks of one frame makes two million blocks, enough work for the
    // render to be still running when the signal arrives.
    folder.write("tone.vok", "samplerate 1000\nvectorsize 1\nduration 2000\n"
                             "object t vok.testtone~\nat 0 t level 0.5\n");
    // Starts the long render and stops it with `signal` once it writes its temporary file.
    const auto stopped = [&](int signal) {
        // The process's captured output goes to a folder of its own, so that it does not add to
        // the files counted in `folder` below.
        const TestFolder outputs;
        const pid_t pid = startVok(
            folder.path(), {"render", "tone.vok", "--path", VOK_TEST_PLUGINS}, outputs.path());
        // The temporary file appears once the checks have passed.
        for (int tries = 0; tries < 2000 && folder.files().size() < 3; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // An EXPECT and not an ASSERT: an ASSERT cannot be used in a lambda that returns a value,
        // and the process must still be stopped and waited for.
        EXPECT_EQ(folder.files().size(), 3u) << "the render never started";
        kill(pid, signal);
        return waitVok(pid, outputs.path());
    };
    // Every signal that would end the process ends the render through its clean-up instead:
    // a closed terminal (SIGHUP) as much as Ctrl-C.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
        const VokRun interrupted = stopped(signal);
        // 128 plus the signal number is the shell's convention: SIGINT is 2 and gives 130.
        EXPECT_EQ(interrupted.exitCode, 128 + signal) << strsignal(signal) << interrupted.err;
        EXPECT_TRUE(contains(interrupted.err, "interrupted by SIG")) << interrupted.err;
        // The next round relies on this too: with a temporary file left over, its wait for three
        // files would end before its render had started.
        EXPECT_EQ(folder.files(), (std::vector<std::string>{"tone.vok", "tone.wav"}))
            << strsignal(signal);
        EXPECT_EQ(readWhole(folder / "tone.wav"), "an earlier render");
    }

    // A killed render cannot clean up: the next render to the same target does, and leaves
    // another target's temporary files alone.
    stopped(SIGKILL);
    ASSERT_EQ(folder.files().size(), 3u) << "a killed render leaves its temporary file";
    // The name begins with a dot and the target's name, which is how a later render can tell
    // leftovers of its own target from those of others. The dot also sorts it ahead of the other
    // two files.
    EXPECT_EQ(folder.files()[0].rfind(".tone.wav.", 0), 0u) << folder.files()[0];
    EXPECT_EQ(readWhole(folder / "tone.wav"), "an earlier render");
    folder.write(".other.wav.a1b2c3", "another target's");
    const VokRun run = render(folder, "duration 0.01\nobject t vok.testtone~\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(folder.files(),
              (std::vector<std::string>{".other.wav.a1b2c3", "tone.vok", "tone.wav"}));
}

TEST(Cli, AFifoNeverHoldsARender) {
    TestFolder folder;
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0644), 0);
    // Writes the script and starts vok without waiting for it. The caller keeps `outputs` alive
    // until waitVok has read from it.
    const auto start = [&](const std::string& text, const std::vector<std::string>& options,
                           const TestFolder& outputs) {
        folder.write("tone.vok", text);
        std::vector<std::string> args = {"render", "tone.vok", "--path", VOK_TEST_PLUGINS};
        args.insert(args.end(), options.begin(), options.end());
        return startVok(folder.path(), args, outputs.path());
    };
    const std::string tone = "duration 0.01\nobject t vok.testtone~\n";

    // A FIFO as -o waits for its reader, and a stop ends the wait.
    {
        const TestFolder outputs;
        const pid_t pid = start(tone, {"-o", "fifo"}, outputs);
        // Gives vok time to reach the open that waits for a reader. No file appears that could be
        // polled for, as in the test above.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid, SIGINT);
        // The limit turns a process that never ends into a failed check instead of a test run that
        // hangs.
        const VokRun run = waitVok(pid, outputs.path(), std::chrono::seconds(10));
        EXPECT_FALSE(run.hung) << "still waiting for a reader 10 s after SIGINT";
        EXPECT_EQ(run.exitCode, 130) << run.err;
        EXPECT_TRUE(contains(run.err, "while waiting for a reader of fifo")) << run.err;
    }
    // A FIFO with no writer as a sound file to read is refused at once.
    for (const char* statement :
         {"signal t 1 file fifo 1\n", "buffer b file fifo\nobject u vok.testtone~ b\n"}) {
        const TestFolder outputs;
        const VokRun run =
            waitVok(start(tone + statement, {}, outputs), outputs.path(), std::chrono::seconds(10));
        EXPECT_FALSE(run.hung) << statement << "opening the FIFO waits for a writer";
        EXPECT_EQ(run.exitCode, 1) << statement << run.err;
        EXPECT_TRUE(contains(run.err, "cannot read the sound file fifo: it is a FIFO")) << run.err;
    }
    EXPECT_EQ(folder.files(), (std::vector<std::string>{"fifo", "tone.vok"}));
}

TEST(Cli, BuffersBeyondTheLimitOrMemoryAreRefusedWithALine) {
    TestFolder folder;
    // Files of silent 16-bit frames that take no room on disk (sparse), one of them an RF64
    // claiming 2^31 frames.
    sparseWav(folder / "huge.rf64", std::int64_t{1} << 31, true);
    // Exactly 2^28 samples, the most a buffer may hold, so this file passes the size check and can
    // fail only for lack of memory.
    sparseWav(folder / "large.wav", std::int64_t{1} << 28, false);
    struct Case {
        std::string statements;
        std::string says;
        bool lowMemory; // run with 700 MB of address space
    };
    const std::string limit = "more than a buffer holds (268435456 samples, 1.0 GiB)";
    const std::vector<Case> cases = {
        {"buffer b file huge.rf64\n",
         "tone.vok:2: buffer b: the sound file huge.rf64 holds 2147483648 frames of 1 channel "
         "(2147483648 samples, 8.0 GiB), " +
             limit,
         false},
        {"signal t 1 file huge.rf64 1\n", "signal: the sound file huge.rf64 holds 2147483648",
         false},
        {"buffer b noise 268435456\n",
         "tone.vok:2: buffer b: out of memory for 268435456 frames of 1 channel (268435456 "
         "samples, 1.0 GiB), with the buffers before it holding 0 samples",
         true},
        {"signal t 1 file large.wav 1\n",
         "signal: out of memory for the sound file large.wav (268435456 samples, 1.0 GiB)", true},
    };
    for (const Case& c : cases) {
        if (c.lowMemory && kSanitized) {
            continue; // the sanitizers' shadow memory does not fit in a small address space
        }
        folder.write("tone.vok", "duration 0.01\n" + c.statements + "object t vok.testtone~\n");
        // After -c, sh takes the next word as $0 and the rest as $@, so vok's own command line,
        // placed behind this prefix, is run unchanged. exec replaces the shell, so the exit code
        // is vok's. The limit is in KiB and lies below the 1 GiB that the samples need.
        const std::vector<std::string> limited = {"/bin/sh", "-c",
                                                  "ulimit -v 700000 && exec \"$0\" \"$@\""};
        const VokRun run = runVok(folder.path(), {"render", "tone.vok", "--path", VOK_TEST_PLUGINS},
                                  c.lowMemory ? limited : std::vector<std::string>{});
        EXPECT_EQ(run.exitCode, 1) << c.statements << run.err;
        EXPECT_TRUE(contains(run.err, c.says)) << c.statements << run.err;
    }
    EXPECT_EQ(folder.files(), (std::vector<std::string>{"huge.rf64", "large.wav", "tone.vok"}));
}

// Compares the peak memory of two renders that differ in the buffer, so that what the program
// needs anyway cancels out.
TEST(Cli, ABufferFileIsHeldOnce) {
    if (kSanitized) {
        GTEST_SKIP() << "the sanitizers' own memory hides the buffer's";
    }
    TestFolder folder;
    // 2^26 frames: 128 MiB of 16-bit samples, 256 MiB as floats.
    constexpr long kFloatsKiB = 256 * 1024;
    sparseWav(folder / "large.wav", std::int64_t{1} << 26, false);
    const VokRun none = render(folder, "duration 0.01\nobject t vok.testtone~\n");
    const VokRun held = render(folder, "duration 0.01\nbuffer b file large.wav\n"
                                       "object t vok.testtone~ b\n");
    ASSERT_EQ(none.exitCode, 0) << none.err;
    ASSERT_EQ(held.exitCode, 0) << held.err;
    // The limit is 384 MiB. One float copy of 256 MiB stays below it; a second float copy (512
    // MiB), or the file's 128 MiB of 16-bit samples held as a whole beside the floats, does not.
    EXPECT_LT(held.maxResidentKiB - none.maxResidentKiB, kFloatsKiB * 3 / 2)
        << "peak KiB " << held.maxResidentKiB << " against " << none.maxResidentKiB
        << " without the buffer";
}

TEST(Cli, HelpOnEveryCommand) {
    TestFolder folder;
    // Each entry is a run of its own that looks for one phrase, so the same command appears
    // several times for different sections of its help.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--help"}, "Subcommands:"},
        {{"--help"}, "vok.pulsaret~, vok.density~, vok.train~ and vok.cloud~"},
        {{"render", "--help"}, "Usage: vok render [OPTIONS] SCRIPT"},
        {{"render", "--help"}, "--samplerate"},
        {{"render", "--help"}, "ramp T0 T1 ID MESSAGE V0 V1"},
        {{"render", "--help"}, "tukey"},
        {{"describe", "--help"}, "Usage: vok describe [OPTIONS] OBJECT"},
        {{"--help"}, "picture"},
        {{"render", "--help"}, "--picture"},
        {{"picture", "--help"}, "Usage: vok picture [OPTIONS] FILE"},
        {{"picture", "--help"}, "spectrogram"},
    };
    for (const auto& [args, says] : cases) {
        const VokRun run = runVok(folder.path(), args);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_TRUE(contains(run.out, says)) << run.out;
    }
    EXPECT_NE(runVok(folder.path(), {}).exitCode, 0) << "a command is required";
    EXPECT_NE(runVok(folder.path(), {"render"}).exitCode, 0) << "a script is required";
}

TEST(Cli, AMisspeltCommandIsNamedWithTheClosestOne) {
    TestFolder folder;
    // A word near a command is answered with that command; "play" is near none of them, so the
    // whole list is given.
    const std::pair<const char*, const char*> cases[] = {
        {"rendr", "(did you mean render?)"},
        {"pictre", "(did you mean picture?)"},
        {"descibe", "(did you mean describe?)"},
        {"play", "(render, picture or describe)"},
    };
    for (const auto& [command, says] : cases) {
        const VokRun run = runVok(folder.path(), {command, "x"});
        // Codes above 100 keep a mistake on the command line apart from the 1 of a refused script
        // and the 2 of --strict.
        EXPECT_GT(run.exitCode, 100) << command;
        // The whole of standard error is compared, so the usage text must not follow the message.
        EXPECT_EQ(run.err, "vok: unknown command '" + std::string(command) + "' " + says +
                               "\nRun with --help for more information.\n");
    }
}

TEST(Cli, DescribeListsMessagesAndHelpTexts) {
    TestFolder folder;
    const VokRun run =
        runVok(folder.path(), {"describe", "vok.testtone~", "--path", VOK_TEST_PLUGINS});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = {
        "Messages, in registration order (8):",
        "    1  dsp64                host\n",
        "    2  assist               host\n",
        "    3  level                float\n",
        "    4  follow               symbol\n",
        "    5  count                long\n",
        "    6  hello                none\n",
        "    7  seed                 long\n",
        "    8  float                float\n",
        "Attributes:\n    1  gain                 float64\n",
        "    2  serial               atom_long read-only\n",
        "Inlets:\n    1  signal                       \"(message) Test Messages\"\n",
        "Outlets:\n    1  signal                       \"(signal) Level\"\n",
        "    2  signal                       \"(signal) Buffer\"\n",
        "    3  int                          \"(int) Count\"\n",
    };
    // Each search starts where the last match ended, so the lines must appear in this order. It
    // also keeps entries that look alike in different sections, such as the first inlet and the
    // first outlet, from being matched in the wrong place.
    std::size_t from = 0;
    for (const std::string& line : lines) {
        const std::size_t at = run.out.find(line, from);
        ASSERT_NE(at, std::string::npos) << "missing, or out of order: " << line << "\n" << run.out;
        from = at + line.size();
    }
    // An object without documentation is still described: the note goes to standard error and the
    // exit code stays 0.
    EXPECT_TRUE(contains(run.err, "vok: no documentation: ")) << run.err;
    const VokRun near =
        runVok(folder.path(), {"describe", "vok.tesstone~", "--path", VOK_TEST_PLUGINS});
    EXPECT_EQ(near.err,
              "vok: unknown object class 'vok.tesstone~' (did you mean vok.testtone~?)\n");
    // Without a class of a similar name to suggest, the message says which file was looked for and
    // where.
    const VokRun missing = runVok(folder.path(), {"describe", "vok.nothing~"});
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_TRUE(
        contains(missing.err, "unknown object class 'vok.nothing~' (no vok.nothing~.so in "))
        << missing.err;
}
