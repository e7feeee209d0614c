// Render script parsing: statements, typed words, and the line named for each mistake.
#include "tools/vokScript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace voktool;

namespace {

// The text comes straight from the test, so songs/demo.vok need not exist. The name still matters:
// relative sound paths in the script are resolved against songs/, and described errors begin with
// it.
Script parse(const std::string& text, std::vector<ScriptError>& errors) {
    return parseScript(text, "songs/demo.vok", errors);
}

} // namespace

TEST(Script, ReadsEveryStatement) {
    std::vector<ScriptError> errors;
    const Script s = parse("# what to listen for\n"
                           "samplerate 44100\n"
                           "vectorsize 128   # comment after a statement\n"
                           "duration 2.5\n"
                           "buffer wave sine 1024\n"
                           "buffer win tukey 512 2 alpha=0.3\n"
                           "buffer voice file sounds/voice.wav\n"
                           "buffer abs file /tmp/x.wav\n"
                           "object p vok.pulsaret~ wave win wave\n"
                           "at 0 p start 1\n"
                           "at 0.5 p setbuf a 2 -3.5 1e3 \"two words\"\n"
                           "ramp 1 2 p setCps 100 800\n"
                           "ramp 1 2 p setPanningMode 0 1\n"
                           "at 1.5 buffer wave saw 256\n",
                           errors);
    // Stops here on a mistake, since the checks below index into the lists. errors.front() is
    // evaluated only when the assertion fails, so it is not called on an empty vector.
    ASSERT_TRUE(errors.empty()) << errors.front().describe();
    EXPECT_EQ(s.settings.sampleRate, 44100);
    EXPECT_EQ(s.settings.vectorSize, 128);
    EXPECT_EQ(s.settings.duration, 2.5);

    // Four, although the text has five buffer statements: the one behind "at 1.5" is a timed
    // change and lands in bufferChanges.
    ASSERT_EQ(s.buffers.size(), 4u);
    EXPECT_EQ(s.buffers[0].source.generator, "sine");
    EXPECT_EQ(s.buffers[0].source.frames, 1024);
    // No channel count was written for wave, so it falls back to 1. The tukey line gives 2, and
    // the word after that is kept unparsed as a parameter.
    EXPECT_EQ(s.buffers[0].source.channels, 1);
    EXPECT_EQ(s.buffers[1].source.channels, 2);
    EXPECT_EQ(s.buffers[1].source.parameters, std::vector<std::string>{"alpha=0.3"});
    // A relative path is taken from the script's folder, not from the working directory; an
    // absolute one stays as written.
    EXPECT_EQ(s.buffers[2].source.file, std::filesystem::path("songs/sounds/voice.wav"));
    EXPECT_EQ(s.buffers[3].source.file, std::filesystem::path("/tmp/x.wav"));

    ASSERT_EQ(s.objects.size(), 1u);
    EXPECT_EQ(s.objects[0].line, 9);
    EXPECT_EQ(s.objects[0].className, "vok.pulsaret~");
    EXPECT_EQ(s.objects[0].arguments,
              (std::vector<Atom>{std::string("wave"), std::string("win"), std::string("wave")}));

    ASSERT_EQ(s.messages.size(), 2u);
    EXPECT_EQ(s.messages[0].arguments, std::vector<Atom>{std::int64_t{1}});
    EXPECT_EQ(s.messages[1].time, 0.5);
    EXPECT_EQ(s.messages[1].selector, "setbuf");
    // Covers the typing rules in one message: 2 stays a whole number, 1e3 becomes floating point
    // although its value is whole, and the quoted words arrive as one string without their quotes.
    EXPECT_EQ(s.messages[1].arguments, (std::vector<Atom>{std::string("a"), std::int64_t{2}, -3.5,
                                                          1000.0, std::string("two words")}));

    // Ramps are kept apart from messages, which is why the two "at" lines alone make up the
    // message count above.
    ASSERT_EQ(s.ramps.size(), 2u);
    EXPECT_EQ(s.ramps[0].from, 100.0);
    EXPECT_EQ(s.ramps[0].to, 800.0);
    ASSERT_EQ(s.bufferChanges.size(), 1u);
    EXPECT_EQ(s.bufferChanges[0].time, 1.5);
    EXPECT_EQ(s.bufferChanges[0].name, "wave");
    EXPECT_EQ(s.bufferChanges[0].source.frames, 256);
}

TEST(Script, WordsAreTypedAsInAnObjectBox) {
    // A word is a number only if the whole of it reads as a plain decimal. Hex, nan and inf stay
    // text although strtod would take them, and so does 1e400, which overflows a double. Twenty
    // nines do not fit 64 bits, so they become floating point, where the nearest double is 1e20.
    const std::vector<std::pair<std::string, Atom>> cases = {
        {"12", std::int64_t{12}},
        {"-7", std::int64_t{-7}},
        {"+3", std::int64_t{3}},
        {"1.", 1.0},
        {".25", 0.25},
        {"-2.5e-1", -0.25},
        {"1e400", std::string("1e400")},
        {"nan", std::string("nan")},
        {"inf", std::string("inf")},
        {"0x10", std::string("0x10")},
        {"vok.density~", std::string("vok.density~")},
        {"99999999999999999999", 1e20},
        {"1.5e", std::string("1.5e")},
        {".", std::string(".")},
        {"-", std::string("-")},
        {"1e+3", 1000.0},
        {"2.5.1", std::string("2.5.1")},
    };
    for (const auto& [text, atom] : cases) {
        EXPECT_EQ(atomFromText(text), atom) << text;
    }
}

TEST(Script, NamesTheLineOfEveryMistake) {
    struct Case {
        std::string text;
        int line;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"duration 1\nplay x\n", 2, "unknown statement 'play'"},
        {"duration 1\nat 0 q start 1\n", 2, "unknown object id 'q'"},
        {"duration 1\nramp 0 1 q setCps 1 2\n", 2, "unknown object id 'q'"},
        {"object p vok.pulsaret~\nat soon p start 1\n", 2, "time 'soon' is not a number"},
        {"object p vok.pulsaret~\nat -1 p start 1\n", 2, "before the start"},
        {"object p vok.pulsaret~\n\nramp 2 1 p setCps 1 2\n", 3, "ramp goes backwards in time"},
        {"object p vok.pulsaret~\nramp 0 x p setCps 1 2\n", 2, "time 'x' is not a number"},
        {"object p vok.pulsaret~\nramp 0 1 p setCps low 2\n", 2, "must be numbers"},
        {"object p vok.pulsaret~\nramp 0 1 p setCps 1\n", 2, "expected: ramp T0 T1"},
        {"duration 0\n", 1, "above 0"},
        {"duration long\n", 1, "above 0"},
        {"duration 1\nduration 2\n", 2, "already set on line 1"},
        {"samplerate 44100.5\n", 1, "whole number"},
        {"samplerate 0\n", 1, "whole number"},
        {"vectorsize 64 128\n", 1, "expected: vectorsize N"},
        {"buffer w wobble 64\n", 1, "unknown generator 'wobble'"},
        {"buffer w sine\n", 1, "expected: buffer NAME"},
        {"buffer w sine many\n", 1, "FRAMES must be a whole number"},
        {"buffer w sine 0\n", 1, "FRAMES must be a whole number"},
        {"buffer w sine 64 0\n", 1, "CHANNELS must be from 1 to 64"},
        {"buffer w file\n", 1, "expected: buffer NAME"},
        {"buffer w file a.wav b.wav\n", 1, "expected: buffer NAME file PATH"},
        {"buffer w sine 64\nbuffer w saw 64\n", 2, "already made on line 1"},
        {"object p vok.pulsaret~\nobject p vok.density~\n", 2, "already used on line 1"},
        {"object buffer vok.pulsaret~\n", 1, "cannot be an object id"},
        {"object p\n", 1, "expected: object ID CLASS"},
        {"object p vok.pulsaret~\nat 1 p\n", 2, "expected: at TIME ID MESSAGE"},
        {"at 1 buffer w sine -4\n", 1, "FRAMES must be a whole number"},
        {"object p \"vok.pulsaret~\n", 1, "no closing"},
    };
    for (const Case& c : cases) {
        std::vector<ScriptError> errors;
        parse(c.text, errors);
        // Exactly one error also means that a rejected line causes no follow-up errors.
        ASSERT_EQ(errors.size(), 1u) << c.text;
        EXPECT_EQ(errors[0].line, c.line) << c.text;
        EXPECT_NE(errors[0].text.find(c.says), std::string::npos) << errors[0].text;
        // rfind with position 0 can match only at the very start, so this is a test for the prefix
        // "songs/demo.vok:LINE: ".
        EXPECT_EQ(errors[0].describe().rfind("songs/demo.vok:" + std::to_string(c.line) + ": ", 0),
                  0u)
            << errors[0].describe();
    }
}

TEST(Script, ByteOrderMarkAndEveryLineEnding) {
    // The same three lines, with the mistake on line 3 so that the line count shows too.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"LF", "duration 1\nobject p vok.pulsaret~\nplay\n"},
        {"CR LF", "duration 1\r\nobject p vok.pulsaret~\r\nplay\r\n"},
        {"CR", "duration 1\robject p vok.pulsaret~\rplay\r"},
        {"BOM and CR", "\xEF\xBB\xBF"
                       "duration 1\robject p vok.pulsaret~\rplay"},
        {"BOM and a comment first", "\xEF\xBB\xBF"
                                    "# notes\nobject p vok.pulsaret~\nplay\nduration 1\n"},
    };
    for (const auto& [what, text] : cases) {
        std::vector<ScriptError> errors;
        const Script s = parse(text, errors);
        ASSERT_EQ(errors.size(), 1u) << what;
        EXPECT_EQ(errors[0].line, 3) << what;
        // The closing quote right after play shows that no CR was left on the word.
        EXPECT_EQ(errors[0].text.rfind("unknown statement 'play'", 0), 0u) << what;
        // In the last case the duration comes after the mistake, so this also checks that parsing
        // goes on past a bad line.
        EXPECT_EQ(s.settings.duration, 1.0) << what;
        ASSERT_EQ(s.objects.size(), 1u) << what;
        EXPECT_EQ(s.objects[0].className, "vok.pulsaret~") << what << ": no CR in the last word";
    }
}

TEST(Script, ReportsEveryMistakeInLineOrder) {
    std::vector<ScriptError> errors;
    // Three kinds of mistake, an unknown id, an unknown statement and a bad value, so errors found
    // by different checks still have to come out in line order.
    parse("at 0 ghost start 1\n"
          "bogus\n"
          "duration -1\n",
          errors);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].line, 1);
    EXPECT_EQ(errors[1].line, 2);
    EXPECT_EQ(errors[2].line, 3);
}

TEST(Script, UnreadableFileIsReportedForTheWholeScript) {
    std::vector<ScriptError> errors;
    readScript("/nonexistent/folder/x.vok", errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].line, 0);
    EXPECT_EQ(errors[0].describe(), "/nonexistent/folder/x.vok: cannot read the script");
}
