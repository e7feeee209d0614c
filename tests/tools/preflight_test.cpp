// The checks before the render with vok.train~ and vok.cloud~: every mistake of a script at its
// own line in one run, before any block runs and before anything is written, from creation
// attributes held to their documented ranges to inlets, loops, signal files, buffer names and
// the output format's channels.
#include "run_vok.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The closing line tells whether --keep-going would help. kNothing ends runs with mistakes that
// option does not get past, such as a bad cord, duration or channel count; kNothingYet ends runs
// whose mistakes it would let through, such as a refused attribute.
const std::string kNothing = "vok: nothing rendered\n";
const std::string kNothingYet = "vok: nothing rendered (--keep-going renders anyway)\n";

TEST(Preflight, EveryMistakeOfAScriptAtItsLineInOneRun) {
    TestFolder folder;
    const VokRun run = renderScript(folder, "duration 0.1\n"
                                            "object p vok.pulsaret~\n"
                                            "object t vok.train~ @formants 2\n"
                                            "object c vok.cloud~ @chnas 4 @voices 0\n"
                                            "signal t 9 constant 1\n"
                                            "signal t 1 file missing.wav 1\n"
                                            "connect p 5 t 1\n"
                                            "connect p 3 t 2\n"
                                            "object u vok.train~\n"
                                            "connect t 1 u 1\n"
                                            "connect u 1 t 2\n"
                                            "connect u 1 u 3\n"
                                            "output t 7\n"
                                            "at 0 t wave nosuch\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "") << "no banner: no object was made for the render";
    EXPECT_EQ(run.err,
              "song.vok:4: vok.cloud~ has no attribute @chnas (did you mean @chans?)\n"
              "song.vok:4: @voices 0 is out of range (1 to 4096)\n"
              "song.vok:5: signal: t has no signal inlet 9 (vok.train~ has inlets 1 to 4)\n"
              "song.vok:6: signal: cannot read the sound file missing.wav: No such file or "
              "directory\n"
              "song.vok:7: connect: p has no outlet 5 (vok.pulsaret~ has outlets 1 to 3)\n"
              "song.vok:8: connect: outlet 3 of p is not a signal outlet (it sends int)\n"
              "song.vok:11: connect: a loop: t -> u -> t (an object cannot feed what feeds it)\n"
              "song.vok:12: connect: a loop: u -> u (an object cannot feed what feeds it)\n"
              "song.vok:13: output: t has no outlet 7 (vok.train~ has outlets 1 to 4)\n"
              "song.vok:14: warning: the script makes no buffer 'nosuch': t stays silent while "
              "it reads it\n" +
                  kNothing);
    // A refused script must not leave even an empty output file behind.
    EXPECT_FALSE(std::filesystem::exists(folder / "song.wav"));
}

// An object whose creation attributes are refused still has its inlets, outlets and cords
// checked in the same run, with --keep-going too, which would make it with those attributes.
TEST(Preflight, StatementsOfAnObjectWithRefusedAttributesAreCheckedToo) {
    const std::string script = "duration 0.1\n"
                               "object t vok.train~ @formants 12 @chnas 2\n"
                               "object p vok.pulsaret~\n"
                               "signal t 9 constant 1\n"
                               "connect p 3 t 2\n"
                               "connect t 1 t 2\n"
                               "output t 7\n";
    const std::string found =
        "song.vok:2: @formants 12 is out of range (1 to 8)\n"
        "song.vok:2: vok.train~ has no attribute @chnas (did you mean @chans?)\n"
        "song.vok:4: signal: t has no signal inlet 9 (vok.train~ has inlets 1 to 3)\n"
        "song.vok:5: connect: outlet 3 of p is not a signal outlet (it sends int)\n"
        "song.vok:6: connect: a loop: t -> t (an object cannot feed what feeds it)\n"
        "song.vok:7: output: t has no outlet 7 (vok.train~ has outlets 1 to 4)\n" +
        kNothing;
    // The expected text is the same for both sets of options. The bad cords and outlets stop the
    // run even with --keep-going, hence the ending without the hint. The number shown on a
    // failure, 0 or 1, is the count of options and tells the two runs apart.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"--keep-going"}}) {
        TestFolder folder;
        const VokRun run = renderScript(folder, script, options);
        EXPECT_EQ(run.exitCode, 1) << options.size();
        EXPECT_EQ(run.err, found) << options.size();
        EXPECT_EQ(run.out, "") << "no banner: no object was made for the render";
        EXPECT_FALSE(std::filesystem::exists(folder / "song.wav"));
    }
}

// With --keep-going an object refuses its creation attributes itself: each refusal once.
TEST(Preflight, EachRefusedAttributeOfAnObjectIsListedOnce) {
    TestFolder folder;
    const VokRun run = renderScript(
        folder, "duration 0.01\nobject c vok.cloud~ @chnas 4 @chans 65\n", {"--keep-going"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The first two lines come from the check before the render, the two with [c] from the object
    // as it is made. The run ends with 0 because --keep-going lets refused attributes through.
    EXPECT_EQ(run.err, "song.vok:2: vok.cloud~ has no attribute @chnas (did you mean @chans?)\n"
                       "song.vok:2: @chans 65 is out of range (1 to 64)\n"
                       "song.vok:2: [c] vok.cloud~: @chnas: no such attribute (at 0.000 s)\n"
                       "song.vok:2: [c] vok.cloud~: chans: 1 to 64 channels (at 0.000 s)\n");
}

TEST(Preflight, CreationAttributesAreHeldToTheirDocumentation) {
    struct Case {
        const char* object;
        const char* error; ///< empty for attributes that are taken
    };
    // Refused values lie just outside a limit where there is one (0 and 65 for 1 to 64), and the
    // two accepted rows sit on limits: 8 formants, 64 channels, 1000 cycles, 4096 voices. @steal
    // is given both by name and by number, as either form is taken.
    const Case cases[] = {
        {"vok.train~ @chnas 4", "vok.train~ has no attribute @chnas (did you mean @chans?)"},
        {"vok.train~ @chans 65", "@chans 65 is out of range (1 to 64)"},
        {"vok.train~ @formants 12", "@formants 12 is out of range (1 to 8)"},
        {"vok.train~ @cycles 0.0005", "@cycles 0.0005 is out of range (0.001 to 1000)"},
        {"vok.train~ @waveform sinus",
         "@waveform 'sinus' is not one of sine, saw, square or triangle (did you mean sine?)"},
        {"vok.train~ @waveform 3",
         "@waveform needs a name (sine, saw, square or triangle), not the number 3"},
        {"vok.cloud~ @chans 0", "@chans 0 is out of range (1 to 64)"},
        {"vok.cloud~ @buffersize nan", "@buffersize needs a number, not the word 'nan'"},
        {"vok.cloud~ @steal 2",
         "@steal 2 is out of range (drop (0) = drop new grains, oldest (1) = fade out the "
         "oldest)"},
        {"vok.cloud~ @chanmode pair",
         "@chanmode 'pair' is not one of fixed, turn, random or pairs (did you mean pairs?)"},
        {"vok.cloud~ @voices", "@voices needs a value"},
        {"vok.cloud~ @chans 2 4", "@chans takes one value, not 2"},
        {"vok.train~ @formants 8 @chans 64 @cycles 1000 @shape segments @probability 0", ""},
        {"vok.cloud~ @voices 4096 @steal oldest @steal 1 @buffersize 0.01 @window gauss "
         "@rndpitch 24",
         ""},
    };
    for (const Case& c : cases) {
        TestFolder folder;
        const VokRun run =
            renderScript(folder, std::string("duration 0.01\nobject x ") + c.object + "\n");
        // An empty error text marks attributes that must be accepted: the render then has to
        // succeed without a word on err, and the checks for a refusal are skipped.
        if (*c.error == 0) {
            EXPECT_EQ(run.exitCode, 0) << c.object << "\n" << run.err;
            EXPECT_EQ(run.err, "") << c.object;
            continue;
        }
        EXPECT_EQ(run.exitCode, 1) << c.object;
        EXPECT_EQ(run.err, "song.vok:2: " + std::string(c.error) + "\n" + kNothingYet) << c.object;
        EXPECT_EQ(run.out, "") << c.object;
    }
}

TEST(Preflight, BufferNamesTheScriptNeverMakesAreWarnedButNotBuiltIns) {
    const std::string script = "duration 0.01\n"
                               "buffer snd sine 64\n"
                               "object c vok.cloud~ snd hann @window gaus\n"
                               "object t vok.train~ snd\n"
                               "at 0 c window hanning\n"
                               "at 0 c window tukey\n"
                               "at 0 c set snd\n"
                               "at 0 t wave nosuch\n"
                               "at 0 t envelope hann\n"
                               "at 0 t waveform saw\n";
    const std::vector<std::pair<int, std::string>> unknown = {
        {3, "'gaus': c stays silent while it reads it (did you mean gauss?)"},
        {5, "'hanning': c stays silent while it reads it"},
        {8, "'nosuch': t stays silent while it reads it"},
        {9, "'hann': t stays silent while it reads it"},
    };
    TestFolder folder;
    const VokRun run = renderScript(folder, script);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string warnings;
    std::string errors;
    for (const auto& [line, text] : unknown) {
        const std::string at = "song.vok:" + std::to_string(line) + ": ";
        warnings += at + "warning: the script makes no buffer " + text + "\n";
        errors += at + "the script makes no buffer " + text + " (--strict)\n";
    }
    EXPECT_EQ(run.err, warnings);

    // Needs an output name of its own: the first render has already written the default file in
    // this folder, so only a new name can show that the strict run wrote nothing.
    const VokRun strict = renderScript(folder, script, {"--strict", "-o", "strict.wav"});
    EXPECT_EQ(strict.exitCode, 1);
    EXPECT_EQ(strict.err, errors + kNothingYet);
    EXPECT_FALSE(std::filesystem::exists(folder / "strict.wav"));
}

TEST(Preflight, TheOutputFormatsChannelLimitIsNamedBeforeTheRender) {
    std::string clouds;
    // 17 clouds of 64 channels make 1088, the number in the expected messages; 16 would make
    // exactly 1024 and fit. Each cloud gets an output line so that its channels count towards the
    // file.
    for (int i = 1; i <= 17; ++i) {
        const std::string id = "c" + std::to_string(i);
        clouds += "object " + id + " vok.cloud~ @chans 64\noutput " + id + " 1\n";
    }
    struct Case {
        std::string objects;
        std::vector<std::string> options;
        std::string limit;
    };
    // The format is reached in three ways: the default, --format, and the extension of the output
    // name. The FLAC case needs just one object, as 9 channels already pass its limit of 8.
    const Case cases[] = {
        {clouds, {}, "vok: WAV holds at most 1024 channels here, not 1088\n"},
        {clouds, {"--format", "aiff"}, "vok: AIFF holds at most 1024 channels here, not 1088\n"},
        {"object c vok.cloud~ @chans 9\n",
         {"-o", "song.flac"},
         "vok: FLAC holds at most 8 channels, not 9 (write WAV, RF64 or AIFF)\n"},
    };
    for (const Case& c : cases) {
        TestFolder folder;
        const VokRun run = renderScript(folder, "duration 0.01\n" + c.objects, c.options);
        EXPECT_EQ(run.exitCode, 1) << c.limit;
        EXPECT_EQ(run.err, c.limit + kNothing);
        EXPECT_EQ(run.out, "") << "no banner: no object was made for the render";
    }
}

TEST(Preflight, OneMistakeGivesOneLine) {
    TestFolder folder;
    const VokRun duration = renderScript(folder, "object c vok.cloud~\nduration abc\n");
    EXPECT_EQ(duration.exitCode, 1);
    EXPECT_EQ(duration.err, "song.vok:2: duration abc: a number of seconds above 0\n" + kNothing);

    const VokRun command = runVok(folder.path(), {"rendr", "song.vok"});
    // A command line that cannot be understood ends with a code above 100, which keeps it apart
    // from the 1 of a script with mistakes.
    EXPECT_GT(command.exitCode, 100);
    EXPECT_EQ(command.err, "vok: unknown command 'rendr' (did you mean render?)\n"
                           "Run with --help for more information.\n");
}

} // namespace
