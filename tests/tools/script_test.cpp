// Render script parsing: statements, typed words, and the line named for each mistake.
#include "tools/vokScript.h"

#include "tools/vokGenerators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace voktool;

namespace {

// The path given here is never opened. It supplies the "songs/demo.vok:LINE: " prefix of described
// errors and the folder that relative sound files are resolved against.
Script parse(const std::string& text, std::vector<ScriptError>& errors) {
    return parseScript(text, "songs/demo.vok", errors);
}

// Whether `text` holds a byte that a terminal takes as a command, or one that is no UTF-8.
bool rawControlBytes(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The first byte gives the length of a UTF-8 sequence. Continuation bytes (0x80 to 0xBF),
        // 0xC0, 0xC1 and anything above 0xF4 cannot start one and get length 0.
        const std::size_t n = b < 0x80                 ? 1
                              : b >= 0xC2 && b <= 0xDF ? 2
                              : b >= 0xE0 && b <= 0xEF ? 3
                              : b >= 0xF0 && b <= 0xF4 ? 4
                                                       : 0;
        // The size test must come before text[i + 1] is read, or a sequence cut off at the end
        // would be read past it. 0xC2 followed by a byte below 0xA0 covers the control characters
        // U+0080 to U+009F. A line feed counts as a control byte too, so callers pass in one line
        // at a time.
        if (n == 0 || b < 0x20 || b == 0x7F || i + n > text.size() ||
            (b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
            return true;
        }
        for (std::size_t k = 1; k < n; ++k) {
            // The bytes after the first must have the bit form 10xxxxxx.
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return true;
            }
        }
        i += n;
    }
    return false;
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
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list. The ASSERT ends the test there, before the indexing below.
    ASSERT_TRUE(errors.empty()) << errors.front().describe();
    EXPECT_EQ(s.settings.sampleRate, 44100);
    EXPECT_EQ(s.settings.vectorSize, 128);
    EXPECT_EQ(s.settings.duration, 2.5);

    ASSERT_EQ(s.buffers.size(), 4u);
    EXPECT_EQ(s.buffers[0].source.generator, "sine");
    EXPECT_EQ(s.buffers[0].source.frames, 1024);
    // No channel count was written for this buffer, so it gets 1.
    EXPECT_EQ(s.buffers[0].source.channels, 1);
    EXPECT_EQ(s.buffers[1].source.channels, 2);
    // Parameters stay as unparsed words here; generate() is what reads them.
    EXPECT_EQ(s.buffers[1].source.parameters, std::vector<std::string>{"alpha=0.3"});
    // A relative path is taken from the script's own folder, "songs", while the absolute one below
    // stays as written.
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
    // The spelling decides the type: "2" is an integer, while "1e3" is a float although its value
    // is whole. Quotes join two words into one argument and are not kept.
    EXPECT_EQ(s.messages[1].arguments, (std::vector<Atom>{std::string("a"), std::int64_t{2}, -3.5,
                                                          1000.0, std::string("two words")}));

    ASSERT_EQ(s.ramps.size(), 2u);
    // Ramp ends are stored as doubles even when written as whole numbers.
    EXPECT_EQ(s.ramps[0].from, 100.0);
    EXPECT_EQ(s.ramps[0].to, 800.0);
    // A timed buffer statement goes to a list of its own; the counts of 4 buffers and 2 messages
    // above leave it out.
    ASSERT_EQ(s.bufferChanges.size(), 1u);
    EXPECT_EQ(s.bufferChanges[0].time, 1.5);
    EXPECT_EQ(s.bufferChanges[0].name, "wave");
    EXPECT_EQ(s.bufferChanges[0].source.frames, 256);
}

TEST(Script, WordsAreTypedAsInAnObjectBox) {
    // A word is a number only if all of it is plain decimal. Spellings that C's strtod would
    // accept, such as "nan", "inf" and "0x10", stay words, and so does "1e400", which no double
    // can hold. Whole digits too large for 64 bits become a float instead: twenty nines give 1e20.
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
        // Comparing variants also compares which type is held, so an integer 12 would not pass for
        // 12.0.
        EXPECT_EQ(atomFromText(text), atom) << text;
    }
}

TEST(Script, NamesTheLineOfEveryMistake) {
    struct Case {
        std::string text;
        int line;
        // Part of the message, so the wording around it may change without breaking the case.
        std::string says;
    };
    // Each script holds a single mistake. Many of them set no duration, and the parser must not
    // count that as an error, since just one error is allowed per case.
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
        {"buffer w sine 64 0\n", 1, "CHANNELS must be a whole number from 1 to 64, not '0'"},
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
        // Exactly one error also means that a faulty statement brings no follow-up errors with it.
        // ASSERT stops here because errors[0] is read next.
        ASSERT_EQ(errors.size(), 1u) << c.text;
        EXPECT_EQ(errors[0].line, c.line) << c.text;
        EXPECT_NE(errors[0].text.find(c.says), std::string::npos) << errors[0].text;
        // rfind with position 0 can match only at the start, so this checks that the description
        // begins with file and line.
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
        // A byte order mark left in place would become part of the first word and make "duration",
        // or the comment, an unknown statement with an error of its own.
        EXPECT_EQ(errors[0].text.rfind("unknown statement 'play'", 0), 0u) << what;
        // In the last case the duration comes after the mistake, so this also shows that parsing
        // goes on past a faulty line.
        EXPECT_EQ(s.settings.duration, 1.0) << what;
        ASSERT_EQ(s.objects.size(), 1u) << what;
        EXPECT_EQ(s.objects[0].className, "vok.pulsaret~") << what << ": no CR in the last word";
    }
}

TEST(Script, ReportsEveryMistakeInLineOrder) {
    std::vector<ScriptError> errors;
    parse("at 0 ghost start 1\n"
          "bogus\n"
          "duration -1\n",
          errors);
    // Three different kinds of mistake, an unknown id, an unknown statement and a value out of
    // range, still come out in the order of their lines.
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

TEST(Script, NumbersAreCheckedInRangeBeforeTheyBecomeIntegers) {
    // Every statement word that becomes an integer; "" for a word that is taken.
    struct Case {
        std::string statement;
        std::string says;
    };
    // These are the ends of the expected messages; each case adds the refused word in quotes,
    // exactly as the script spelled it.
    const std::string channel = "file: CHANNEL must be a whole number from 1 to 1024, not ";
    const std::string seed = "noise: SEED must be a whole number from 0 to 4294967295, not ";
    const std::string frames = "FRAMES must be a whole number from 1 to 268435456, not ";
    // The refused values sit just outside a range (0, 1025, 4294967296), at the edge of 64 bits
    // (9223372036854775807 fits, 9223372036854775808 does not), or far beyond it (1e30). "2.0" and
    // "1e3" are taken because their values are whole, however they are written.
    const std::vector<Case> cases = {
        {"signal p 1 file a.wav 1e30", channel + "'1e30'"},
        {"signal p 1 file a.wav 9223372036854775807", channel + "'9223372036854775807'"},
        {"signal p 1 file a.wav 9223372036854775808", channel + "'9223372036854775808'"},
        {"signal p 1 file a.wav -1e30", channel + "'-1e30'"},
        {"signal p 1 file a.wav 0", channel + "'0'"},
        {"signal p 1 file a.wav 1.5", channel + "'1.5'"},
        {"signal p 1 file a.wav 1025", channel + "'1025'"},
        {"signal p 1 file a.wav two", channel + "'two'"},
        {"signal p 1 file a.wav 2.0", ""},
        {"signal p 1 noise white 1 -5", seed + "'-5'"},
        {"signal p 1 noise white 1 4294967296", seed + "'4294967296'"},
        {"signal p 1 noise hold 10 1 1e30", seed + "'1e30'"},
        {"signal p 1 noise white 1 0.5", seed + "'0.5'"},
        {"signal p 1 noise white 1 4294967295", ""},
        {"signal p 1e30 constant 1", "inlet must be a whole number from 1 to 4096, not '1e30'"},
        {"connect p 1 p 9223372036854775807",
         "inlet must be a whole number from 1 to 4096, not '9223372036854775807'"},
        {"output p -9223372036854775808",
         "outlet must be a whole number from 1 to 4096, not '-9223372036854775808'"},
        {"buffer w sine 1e30", frames + "'1e30'"},
        {"buffer w sine 268435457", frames + "'268435457'"},
        {"buffer w sine 1e3", ""},
        {"buffer w sine 64 1e30", "CHANNELS must be a whole number from 1 to 64, not '1e30'"},
        {"samplerate 1e30", "samplerate must be a whole number from 1 to 768000, not '1e30'"},
        {"samplerate 4.8e4", ""},
        {"vectorsize 8193", "vectorsize must be a whole number from 1 to 8192, not '8193'"},
    };
    for (const Case& c : cases) {
        std::vector<ScriptError> errors;
        const Script s = parse("object p vok.pulsaret~\n" + c.statement + "\n", errors);
        if (c.says.empty()) {
            // Some accepted statements may still name an unknown object, and that error is let
            // through. The message reads errors[0] only when the check fails, and then the list is
            // not empty.
            EXPECT_TRUE(errors.empty() || errors[0].text.starts_with("unknown object id"))
                << c.statement << ": " << errors[0].text;
            continue;
        }
        ASSERT_EQ(errors.size(), 1u) << c.statement;
        EXPECT_TRUE(errors[0].text.ends_with(c.says)) << c.statement << ": " << errors[0].text;
    }

    // What is taken arrives as the integer written.
    std::vector<ScriptError> errors;
    const Script s = parse("samplerate 4.8e4\nbuffer w sine 1e3\nobject p vok.pulsaret~\n"
                           "signal p 1 file a.wav 2.0\nsignal p 2 noise white 1 4294967295\n",
                           errors);
    ASSERT_TRUE(errors.empty()) << errors.front().describe();
    EXPECT_EQ(s.settings.sampleRate, 48000);
    EXPECT_EQ(s.buffers[0].source.frames, 1000);
    // The channel keeps the script's counting from 1; it is not shifted to an index from 0.
    EXPECT_EQ(s.signals[0].channel, 2);
    // The largest 32-bit unsigned value has to survive; a signed 32-bit integer on the way could
    // not hold it.
    EXPECT_EQ(s.signals[1].seed, 4294967295u);
}

TEST(Script, WholeRangeRefusesWhatNoIntegerHolds) {
    constexpr std::int64_t kLeast = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
    // The range takes in every 64-bit integer, so a refusal below means that the value is no such
    // integer, not that a narrower limit was passed.
    const WholeRange all{kLeast, kMost};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 0x1p63 is the hard case. It is one above kMost, yet kMost turned into a double rounds up to
    // the same value, so a plain "value <= kMost" in doubles would accept it. NaN compares false
    // with everything, so a test that only looks for values outside the range would miss it.
    for (const double refused : {nan, inf, -inf, 0x1p63, -0x1p64, 0.5, -1e300}) {
        EXPECT_EQ(all.read(refused), std::nullopt) << refused;
    }
    // The two ends differ: -2^63 is itself the least integer and is taken, while +2^63 is refused.
    EXPECT_EQ(all.read(-0x1p63), kLeast);
    EXPECT_EQ(all.read(0x1p62), std::int64_t{1} << 62);
    // Text has to be read as an integer, not by way of a double, which would round this to 2^63.
    // The word one higher, two lines down, is refused.
    EXPECT_EQ(all.read("9223372036854775807"), kMost);
    EXPECT_EQ(all.read("-9223372036854775808"), kLeast);
    EXPECT_EQ(all.read("9223372036854775808"), std::nullopt);
    EXPECT_EQ(all.read("nan"), std::nullopt);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces. Both limits belong to the range: 5 is taken, 6 is not.
    EXPECT_EQ((WholeRange{3, 5}.read(2.0)), std::nullopt);
    EXPECT_EQ((WholeRange{3, 5}.read(6.0)), std::nullopt);
    EXPECT_EQ((WholeRange{3, 5}.read(5.0)), 5);
}

TEST(Script, WordsInMessagesAreCutAndTheirControlBytesEscaped) {
    struct Case {
        std::string word;
        std::string shown;
    };
    const std::string e = "\xC3\xA9"; // é, two bytes
    // 49 two-byte characters make 98 bytes. The limit of 48 counts characters, so 96 bytes stay,
    // whereas a limit in bytes would keep only 24 of them.
    std::string manyE;
    for (int i = 0; i < 49; ++i) {
        manyE += e;
    }
    // Bytes that are no valid UTF-8 are escaped one by one, while whole sequences such as é pass
    // unchanged. Two literals need care: the NUL case gives its length, as a plain literal would
    // end at the NUL, and "\x9B" is closed before "CSI", as C would be read as another hex digit.
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"tab\there", "tab\\there"},
        {"line\nfeed\r", "line\\nfeed\\r"},
        {"\x1B[2Jclear", "\\x1b[2Jclear"},
        {std::string("nul\0", 4), "nul\\x00"},
        {"del\x7F", "del\\x7f"},
        {"not utf-8 \xFF\xC0\x80", "not utf-8 \\xff\\xc0\\x80"},
        {"C1 \xC2\x9B"
         "CSI",
         "C1 \\xc2\\x9bCSI"},
        {"cut \xE2\x82", "cut \\xe2\\x82"},
        {"caf" + e + " \xE2\x82\xAC", "caf" + e + " \xE2\x82\xAC"},
        {std::string(48, 'a'), std::string(48, 'a')},
        {std::string(49, 'a'), std::string(48, 'a') + "… (49 bytes)"},
        {manyE, manyE.substr(0, 96) + "… (98 bytes)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shownWord(c.word), c.shown) << c.shown;
    }
}

TEST(Script, EveryWordAnErrorQuotesIsShownShort) {
    // A word of 100 kB with control bytes in each place that an error quotes a word.
    const std::string word = "\x1B[31m" + std::string(100000, 'w') + "\x07";
    // The last entry uses the word as an id twice, so that the second line is refused as a repeat
    // and quotes it.
    const std::vector<std::string> statements = {
        "WORD p",
        "at 0 WORD start 1",
        "at WORD p start 1",
        "duration WORD",
        "samplerate WORD",
        "buffer b WORD 64",
        "buffer b sine WORD",
        "buffer b sine 64 WORD",
        "ramp 0 1 p setCps WORD 1",
        "signal p WORD constant 1",
        "signal p 1 WORD",
        "signal p 1 lfo WORD 1 1 0",
        "signal p 1 file a.wav WORD",
        "signal p 1 noise white 1 WORD",
        "object WORD vok.density~\nobject WORD vok.density~",
    };
    const auto expectShort = [&](const std::string& text, const std::string& statement) {
        // The form of a signal source follows its error on lines of its own.
        const std::string first = text.substr(0, text.find('\n'));
        EXPECT_LT(first.size(), 300u) << statement;
        EXPECT_FALSE(rawControlBytes(first)) << statement;
        // The cut is counted before escaping: ESC, "[31m" and 43 letters are the 48 characters
        // kept, although ESC is then shown as four. The closing bell byte falls in the part cut
        // off.
        EXPECT_NE(first.find("\\x1b[31m" + std::string(43, 'w') + "… (100006 bytes)"),
                  std::string::npos)
            << statement << ": " << first.substr(0, 300);
    };
    for (const std::string& statement : statements) {
        std::string text = statement;
        // The search starts again from the front after each replacement. It ends because the
        // inserted word has no capital "WORD" in it.
        for (std::size_t at; (at = text.find("WORD")) != std::string::npos;) {
            text.replace(at, 4, word);
        }
        std::vector<ScriptError> errors;
        parse("object p vok.pulsaret~\n" + text + "\n", errors);
        // Without this check, a statement that gave no error would pass unseen, as the loop below
        // would have nothing to test.
        ASSERT_FALSE(errors.empty()) << statement;
        for (const ScriptError& error : errors) {
            expectShort(error.text, statement);
        }
    }
    // A generator's parameters, which the render checks when it makes the buffer.
    for (const std::string& parameter : {"phase=" + word, word + "=1", "seed=" + word, word}) {
        BufferData data;
        std::string error;
        EXPECT_FALSE(generate(parameter.starts_with("seed") ? "noise" : "sine", 64, 1, {parameter},
                              48000, data, error));
        // Only ten characters name the case, so that a failure does not print the 100 kB word.
        expectShort(error, parameter.substr(0, 10));
    }

    // Random bytes: an error for each line, each one line of text at most a few hundred bytes.
    std::mt19937 random(25);
    std::string noise(1 << 20, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random());
    }
    std::vector<ScriptError> errors;
    parse(noise, errors);
    ASSERT_FALSE(errors.empty());
    for (const ScriptError& error : errors) {
        // ASSERT stops at the first bad error; a megabyte of random bytes could otherwise print a
        // very long list of failures.
        ASSERT_LT(error.text.size(), 600u) << error.text.substr(0, 600);
        ASSERT_FALSE(rawControlBytes(error.text.substr(0, error.text.find('\n'))));
    }
}

TEST(Script, ALongLineIsWalkedOnce) {
    // 20,000 points over 1 s, read at 48 kHz for 1.5 s: each read starts where the last ended.
    std::vector<double> points;
    for (int i = 0; i < 20000; ++i) {
        // Points lie in one flat list as time, value, time, value; here the value switches between
        // 0 and 1.
        points.push_back(i / 20000.0);
        points.push_back(i % 2);
    }
    LineSegments line(points);
    constexpr int kReads = 72000;
    for (int i = 0; i < kReads; ++i) {
        line.at(i / 48000.0);
    }
    // One step per read plus one per point passed allows 72000 + 20000 = 92000 steps. Searching
    // from the first point at each read would take hundreds of millions, so the line has to
    // remember its place between reads.
    EXPECT_LE(line.steps(), std::uint64_t{kReads} + points.size() / 2);
}

TEST(Script, ALineReadInAnyOrderGivesEachTimesValue) {
    // Jumps (two points at one time), a flat part, and times before and after the points.
    const std::vector<double> points = {0.5, 1, 1, 3, 1, -2, 1.5, -2, 2, 6};
    // A plain search from the start, slow but independent of earlier reads, gives the value to
    // compare with.
    const auto expected = [&](double t) {
        std::size_t k = 0;
        // k ends as the number of points at or before t. With "<=" the last point at a shared time
        // wins: at t = 1 all three points up to (1, -2) are counted, so the value is -2, not 3.
        while (k < points.size() / 2 && points[2 * k] <= t) {
            ++k;
        }
        // Before the first point its value holds, and from the last point on the last value holds:
        // 1 before 0.5 s and 6 from 2 s.
        if (k == 0 || k == points.size() / 2) {
            return k == 0 ? points[1] : points.back();
        }
        // Here t0 <= t < t1, so the division below is never by zero, even at a jump. At t = 0.75
        // the result is 1 + (3 - 1) * 0.5 = 2.
        const double t0 = points[2 * k - 2], v0 = points[2 * k - 1];
        const double t1 = points[2 * k], v1 = points[2 * k + 1];
        return v0 + (v1 - v0) * ((t - t0) / (t1 - t0));
    };
    std::mt19937 random(7);
    std::uniform_real_distribution<double> time(-0.5, 2.5);
    // One object serves all the reads below, so a place remembered from a later time must not
    // spoil an earlier one.
    LineSegments line(points);
    // The times rise through each point and past the end, then fall back to before the start.
    for (double t : {0.0, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0, 1.0, 0.5, 0.0}) {
        EXPECT_EQ(line.at(t), expected(t)) << t;
    }
    for (int i = 0; i < 1000; ++i) {
        const double t = time(random);
        // The comparison is exact, so at() has to round just as the formula above does; an
        // equivalent formula with its operations in another order could differ in the last bit.
        ASSERT_EQ(line.at(t), expected(t)) << t;
    }
}
