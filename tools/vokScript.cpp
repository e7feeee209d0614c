// Render script parser: words, statements and the checks that need neither host nor files.
#include "tools/vokScript.h"

#include "tools/vokGenerators.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>

namespace voktool {

namespace {

// Max's number syntax: an optional sign, digits with an optional point, an optional exponent.
// Each reader advances `i` past what it accepts.
std::size_t digits(const std::string& t, std::size_t& i) {
    // The count returned tells callers whether digits were there at all; without any, `i` stays
    // where it was.
    const std::size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        ++i;
    }
    return i - start;
}

// A missing sign is fine and is not reported. What refuses a lone "+" is the callers' demand for
// digits after it.
void sign(const std::string& t, std::size_t& i) {
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        ++i;
    }
}

bool integerSyntax(const std::string& t) {
    std::size_t i = 0;
    sign(t, i);
    // The second test refuses leftovers: "12a" stops at the a and "1.0" at the point, so neither
    // is an integer.
    return digits(t, i) > 0 && i == t.size();
}

bool decimalSyntax(const std::string& t) {
    std::size_t i = 0;
    sign(t, i);
    // Digits on both sides of the point are added up, so "5." and ".5" pass with one digit each,
    // while "." alone has none and fails.
    std::size_t mantissa = digits(t, i);
    if (i < t.size() && t[i] == '.') {
        ++i;
        mantissa += digits(t, i);
    }
    if (mantissa == 0) {
        return false;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        sign(t, i);
        // An exponent that has begun must have digits: "1e" and "1e+" are refused here, and
        // atomFromText then keeps them as symbols.
        if (digits(t, i) == 0) {
            return false;
        }
    }
    return i == t.size();
}

// Splits a line into words. A word starting with # ends the line; "..." keeps spaces in a word.
bool splitWords(const std::string& line, std::vector<std::string>& words, std::string& error) {
    std::size_t i = 0;
    while (i < line.size()) {
        // The cast is needed because std::isspace is undefined for the negative values that bytes
        // above 0x7F have where char is signed.
        if (std::isspace(static_cast<unsigned char>(line[i]))) {
            ++i;
            continue;
        }
        if (line[i] == '#') {
            break;
        }
        // A quote opens a quoted word only at the word's start. "KEY=a b" quoted as a whole is one
        // word, but in KEY="a b" the quotes are ordinary characters and the space splits it in
        // two.
        if (line[i] == '"') {
            const std::size_t close = line.find('"', i + 1);
            if (close == std::string::npos) {
                error = "a quoted word has no closing \"";
                return false;
            }
            // The text between the quotes is taken as it is, so "" gives an empty word and a #
            // inside is kept. Whatever follows the closing quote directly starts a new word: "a"b
            // gives a and b.
            words.push_back(line.substr(i + 1, close - i - 1));
            i = close + 1;
            continue;
        }
        std::size_t end = i;
        while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) {
            ++end;
        }
        words.push_back(line.substr(i, end - i));
        i = end;
    }
    return true;
}

// Characters of a word that a message shows before it cuts the word.
constexpr std::size_t kShownCharacters = 48;

// The length of the UTF-8 character that starts at byte `i`, or 0 when no well-formed one does.
std::size_t utf8Length(const std::string& t, std::size_t i) {
    // `i` must lie inside the word. The leads that give 0 are 0x80 to 0xC1 (continuation bytes,
    // and two that could only start an overlong form) and those above 0xF4, which lie past the
    // last code point.
    const auto lead = static_cast<unsigned char>(t[i]);
    const std::size_t n = lead < 0x80                    ? 1
                          : lead >= 0xC2 && lead <= 0xDF ? 2
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                         : 0;
    // A character cut off by the end of the word, such as a final lone 0xE2, counts as malformed.
    // This test also keeps the loop below inside the string.
    if (n == 0 || n > t.size() - i) {
        return 0;
    }
    for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(t[i + k]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return n;
}

// U+0080 to U+009F, which some terminals take as commands, as the C0 controls.
bool isC1Control(const std::string& t, std::size_t i) {
    // The second byte needs no lower limit here, because shownWord asks only after utf8Length has
    // accepted the pair, which puts that byte at 0x80 or above.
    return static_cast<unsigned char>(t[i]) == 0xC2 && i + 1 < t.size() &&
           static_cast<unsigned char>(t[i + 1]) <= 0x9F;
}

// Builds a Script from word lists: one call of `statement` per line in file order, then one call
// of `finish`. A reader that meets a problem records an error and adds no statement, so parsing
// goes on and one run can report problems on many lines.
class Parser {
public:
    // Errors the caller's vector already holds are not this script's; firstError_ marks where this
    // script's begin, so that `finish` sorts only those.
    Parser(const std::filesystem::path& file, std::vector<ScriptError>& errors)
        : errors_(errors), firstError_(errors.size()) {
        script_.file = file;
        folder_ = file.parent_path();
    }

    // `w` must hold at least one word, since w[0] is read without a test; parseScript passes no
    // empty lists. line_ is set first because `fail` and the readers take the line from it.
    void statement(int line, const std::vector<std::string>& w) {
        line_ = line;
        // Every statement of the language, in the order an unknown statement's error lists them.
        static constexpr Statement kStatements[] = {
            {"samplerate", &Parser::sampleRateStatement},
            {"vectorsize", &Parser::vectorSizeStatement},
            {"duration", &Parser::durationStatement},
            {"buffer", &Parser::initialBufferStatement},
            {"object", &Parser::objectStatement},
            {"at", &Parser::atStatement},
            {"ramp", &Parser::rampStatement},
            {"signal", &Parser::signalStatement},
            {"connect", &Parser::connectStatement},
            {"output", &Parser::outputStatement},
        };
        for (const Statement& s : kStatements) {
            if (w[0] == s.keyword) {
                (this->*s.read)(w);
                return;
            }
        }
        std::string names;
        for (const Statement& s : kStatements) {
            names += std::string(names.empty() ? "" : ", ") + s.keyword;
        }
        fail("unknown statement '" + shownWord(w[0]) + "' (statements: " + names + ")");
    }

    void fail(const std::string& text) { errors_.push_back({script_.file, line_, text}); }

    // Checks that need the whole file: every message goes to an object declared somewhere.
    Script finish() {
        // Runs after the last line, so a statement may name an object declared further down. An
        // object statement that was refused leaves its id unknown, and the statements using that
        // id then get errors too.
        const auto known = [&](int line, const std::string& id) {
            if (objectLines_.count(id) == 0) {
                errors_.push_back(
                    {script_.file, line, "unknown object id '" + shownWord(id) + "'"});
            }
        };
        for (const MessageStatement& m : script_.messages) {
            known(m.line, m.target);
        }
        for (const RampStatement& r : script_.ramps) {
            known(r.line, r.target);
        }
        for (const SignalStatement& s : script_.signals) {
            known(s.line, s.target);
        }
        for (const ConnectStatement& c : script_.connections) {
            known(c.line, c.from);
            known(c.line, c.to);
        }
        for (const OutputStatement& o : script_.outputs) {
            known(o.line, o.id);
        }
        // The errors added above come after those found line by line, so the whole lot has to be
        // put in line order again.
        sortByLine(errors_, firstError_);
        // The script is moved out, which leaves the parser of no further use: call `finish` once,
        // last.
        return std::move(script_);
    }

private:
    // A statement's reader gets the line's words, the keyword first.
    struct Statement {
        const char* keyword;
        void (Parser::*read)(const std::vector<std::string>&);
    };

    void sampleRateStatement(const std::vector<std::string>& w) {
        setting(w, script_.settings.sampleRate, 1, 768000);
    }

    void vectorSizeStatement(const std::vector<std::string>& w) {
        setting(w, script_.settings.vectorSize, 1, 8192);
    }

    void initialBufferStatement(const std::vector<std::string>& w) {
        BufferStatement b;
        // The name is claimed only after the rest of the statement has passed, so a refused buffer
        // line does not block a later one with the same name.
        if (bufferStatement(w, 0, b)) {
            initialBuffer(b);
        }
    }

    // Both limits include the keyword: "output ID OUTLET" counts as 3. SIZE_MAX for `most` leaves
    // the number of words open.
    bool count(const std::vector<std::string>& w, std::size_t least, std::size_t most,
               const char* form) {
        if (w.size() < least || w.size() > most) {
            fail(std::string("expected: ") + form);
            return false;
        }
        return true;
    }

    // `out` is written only on success. parseNumber has already refused NaN and infinities, so the
    // one comparison with 0 is enough.
    bool time(const std::string& word, double& out) {
        const std::optional<double> t = parseNumber(word);
        if (!t) {
            fail("time '" + shownWord(word) + "' is not a number");
            return false;
        }
        if (*t < 0.0) {
            fail("time " + shownWord(word) + " is before the start");
            return false;
        }
        out = *t;
        return true;
    }

    // 0 means not set yet, which works because script lines count from 1. `firstLine` refers to
    // the entry in settingLines_, so storing the line here is what makes a repeat fail.
    bool firstTime(const char* keyword, int& firstLine) {
        if (firstLine != 0) {
            fail(std::string(keyword) + " is already set on line " + std::to_string(firstLine));
            return false;
        }
        firstLine = line_;
        return true;
    }

    void setting(const std::vector<std::string>& w, std::optional<int>& out, int least, int most) {
        const std::string form = w[0] + (w[0] == "samplerate" ? " HZ" : " N");
        // A line with the wrong number of words does not claim the setting, but one with a refused
        // value does, as firstTime runs before the value is read. A second samplerate line is then
        // reported as a repeat.
        if (!count(w, 2, 2, form.c_str()) || !firstTime(w[0].c_str(), settingLines_[w[0]])) {
            return;
        }
        const WholeRange range{least, most};
        if (const std::optional<std::int64_t> value = range.read(w[1])) {
            out = static_cast<int>(*value);
        } else {
            fail(range.refusal(w[0], w[1]));
        }
    }

    void durationStatement(const std::vector<std::string>& w) {
        if (!count(w, 2, 2, "duration SECONDS") ||
            !firstTime("duration", settingLines_["duration"])) {
            return;
        }
        // The line is kept even for a refused value, which then needs no other word.
        script_.durationLine = line_;
        const std::optional<double> d = parseNumber(w[1]);
        if (!d || *d <= 0.0) {
            fail("duration " + shownWord(w[1]) + ": a number of seconds above 0");
            return;
        }
        script_.settings.duration = *d;
    }

    // `buffer NAME file PATH` or `buffer NAME GENERATOR FRAMES [CHANNELS] [KEY=VALUE...]`,
    // starting at word `first` (the word `buffer`).
    bool bufferStatement(const std::vector<std::string>& w, std::size_t first, BufferStatement& b) {
        // Counting from `first` lets one reader serve both forms. In "at 2 buffer env file a.wav"
        // there are six words, `first` is 2 and n is 4, the same as without the time.
        const std::size_t n = w.size() - first;
        if (n < 4) {
            fail("expected: buffer NAME file PATH, or buffer NAME GENERATOR FRAMES [CHANNELS] "
                 "[KEY=VALUE...]");
            return false;
        }
        b.line = line_;
        b.name = w[first + 1];
        const std::string& kind = w[first + 2];
        if (kind == "file") {
            if (n != 4) {
                fail("expected: buffer NAME file PATH");
                return false;
            }
            const std::filesystem::path path(w[first + 3]);
            b.source.file = path.is_absolute() ? path : folder_ / path;
            return true;
        }
        if (!isGenerator(kind)) {
            std::string names;
            for (const GeneratorInfo& g : generators()) {
                names += std::string(names.empty() ? "" : ", ") + g.name;
            }
            fail("unknown generator '" + shownWord(kind) + "' (file, " + names + ")");
            return false;
        }
        b.source.generator = kind;
        const std::string statement = "buffer " + shownWord(b.name) + " " + kind + ": ";
        constexpr WholeRange kFrames{1, kMaxBufferSamples};
        constexpr WholeRange kChannels{1, 64};
        if (const std::optional<std::int64_t> frames = kFrames.read(w[first + 3])) {
            b.source.frames = *frames;
        } else {
            fail(statement + kFrames.refusal("FRAMES", w[first + 3]));
            return false;
        }
        std::size_t next = first + 4;
        // The missing "=" is what tells the optional CHANNELS from a parameter: "2" after FRAMES
        // is a channel count, while "KEY=2" leaves the count at its default of 1.
        if (next < w.size() && w[next].find('=') == std::string::npos) {
            if (const std::optional<std::int64_t> channels = kChannels.read(w[next])) {
                b.source.channels = *channels;
            } else {
                fail(statement + kChannels.refusal("CHANNELS", w[next]));
                return false;
            }
            ++next;
        }
        // The remaining words are passed on uninterpreted. `next` is at most w.size(), so with
        // nothing left the list is empty.
        b.source.parameters.assign(w.begin() + static_cast<std::ptrdiff_t>(next), w.end());
        return true;
    }

    void initialBuffer(BufferStatement& b) {
        // `emplace` leaves an existing entry alone, so for a repeated name `it` points at the
        // first statement's line, which the error quotes.
        const auto [it, added] = bufferLines_.emplace(b.name, line_);
        if (!added) {
            fail("buffer " + shownWord(b.name) + " is already made on line " +
                 std::to_string(it->second) +
                 " (to change it during the render: at TIME buffer ...)");
            return;
        }
        script_.buffers.push_back(std::move(b));
    }

    void objectStatement(const std::vector<std::string>& w) {
        if (!count(w, 3, SIZE_MAX, "object ID CLASS [ARGS...]")) {
            return;
        }
        // atStatement takes this word in the ID place as the start of a buffer change, so an
        // object with this id could never be sent a message by `at`.
        if (w[1] == "buffer") {
            fail("'buffer' cannot be an object id: at TIME buffer ... changes a buffer");
            return;
        }
        const auto [it, added] = objectLines_.emplace(w[1], line_);
        if (!added) {
            fail("object id '" + shownWord(w[1]) + "' is already used on line " +
                 std::to_string(it->second));
            return;
        }
        ObjectStatement o{line_, w[1], w[2], {}};
        for (std::size_t i = 3; i < w.size(); ++i) {
            o.arguments.push_back(atomFromText(w[i]));
        }
        script_.objects.push_back(std::move(o));
    }

    void atStatement(const std::vector<std::string>& w) {
        if (!count(w, 4, SIZE_MAX, "at TIME ID MESSAGE [ARGS...], or at TIME buffer ...")) {
            return;
        }
        double t = 0.0;
        if (!time(w[1], t)) {
            return;
        }
        // The four words asked for above are the least a message needs; a buffer change needs six
        // in all, which bufferStatement checks itself.
        if (w[2] == "buffer") {
            BufferStatement b;
            if (bufferStatement(w, 2, b)) {
                // bufferLines_ is not consulted here, so one buffer may be changed many times, and
                // a change may name a buffer that no earlier statement made.
                b.time = t;
                script_.bufferChanges.push_back(std::move(b));
            }
            return;
        }
        MessageStatement m{line_, t, w[2], w[3], {}};
        for (std::size_t i = 4; i < w.size(); ++i) {
            m.arguments.push_back(atomFromText(w[i]));
        }
        script_.messages.push_back(std::move(m));
    }

    void rampStatement(const std::vector<std::string>& w) {
        if (!count(w, 7, 7, "ramp T0 T1 ID MESSAGE V0 V1")) {
            return;
        }
        RampStatement r;
        r.line = line_;
        // The second time is not read when the first is refused, so the line gets a single error.
        if (!time(w[1], r.startTime) || !time(w[2], r.endTime)) {
            return;
        }
        // Equal times pass and give a ramp of no length, so code that divides by the length must
        // allow for 0.
        if (r.endTime < r.startTime) {
            fail("ramp goes backwards in time: it ends at " + shownWord(w[2]) +
                 " s, before it starts at " + shownWord(w[1]) + " s");
            return;
        }
        r.target = w[3];
        r.selector = w[4];
        const std::optional<double> from = parseNumber(w[5]);
        const std::optional<double> to = parseNumber(w[6]);
        if (!from || !to) {
            fail("ramp values '" + shownWord(w[5]) + "' and '" + shownWord(w[6]) +
                 "' must be numbers");
            return;
        }
        r.from = *from;
        r.to = *to;
        script_.ramps.push_back(std::move(r));
    }

    // An inlet or outlet number: a whole number from 1 (the leftmost), as a Max user counts them.
    bool port(const std::string& word, const char* what, long& out) {
        constexpr WholeRange kPorts{1, 4096};
        const std::optional<std::int64_t> n = kPorts.read(word);
        if (!n) {
            fail(kPorts.refusal(what, word));
            return false;
        }
        out = static_cast<long>(*n);
        return true;
    }

    void signalStatement(const std::vector<std::string>& w) {
        if (!count(w, 4, SIZE_MAX, "signal ID INLET SOURCE ...")) {
            return;
        }
        SignalStatement s;
        s.line = line_;
        s.target = w[1];
        if (!port(w[2], "inlet", s.inlet)) {
            return;
        }
        // The source starts at word 3, after the keyword, id and inlet. An empty string means
        // success; on a problem `s` may be partly filled, and it is dropped.
        if (const std::string problem = parseSignalSource(w, 3, folder_, s); !problem.empty()) {
            fail(problem);
            return;
        }
        script_.signals.push_back(std::move(s));
    }

    void connectStatement(const std::vector<std::string>& w) {
        if (!count(w, 5, 5, "connect A OUTLET B INLET")) {
            return;
        }
        ConnectStatement c{line_, w[1], 1, w[3], 1};
        // The numbers are read from left to right and the inlet is skipped after a refused outlet;
        // the cord is kept only when both are in range.
        if (port(w[2], "outlet", c.outlet) && port(w[4], "inlet", c.inlet)) {
            script_.connections.push_back(std::move(c));
        }
    }

    void outputStatement(const std::vector<std::string>& w) {
        if (!count(w, 3, 3, "output ID OUTLET")) {
            return;
        }
        OutputStatement o{line_, w[1], 1};
        if (port(w[2], "outlet", o.outlet)) {
            script_.outputs.push_back(std::move(o));
        }
    }

    // The caller's own vector, to which parseScript also adds the errors of lines it cannot split.
    // It must outlive the parser.
    std::vector<ScriptError>& errors_;
    std::size_t firstError_;
    Script script_;
    std::filesystem::path folder_;
    int line_ = 0;
    // Looking up a missing keyword with [] creates the entry as 0, the value firstTime reads as
    // not yet set.
    std::map<std::string, int> settingLines_;
    std::map<std::string, int> bufferLines_;
    std::map<std::string, int> objectLines_;
};

} // namespace

std::optional<std::int64_t> WholeRange::read(const std::string& word) const {
    const Atom atom = atomFromText(word);
    if (const auto* whole = std::get_if<std::int64_t>(&atom)) {
        // An integer is compared as it is, without a detour through double, which could not hold
        // every whole number above 2^53.
        return *whole >= least && *whole <= most ? std::optional(*whole) : std::nullopt;
    }
    // "1e3" arrives here as the double 1000. So does a run of digits too long for 64 bits.
    if (const auto* number = std::get_if<double>(&atom)) {
        return read(*number);
    }
    return std::nullopt;
}

std::optional<std::int64_t> WholeRange::read(double value) const {
    // 2^63, the first double beyond std::int64_t: checked before the conversion, which would
    // be undefined beyond it.
    constexpr double kBeyond = 9223372036854775808.0;
    // Written as a negated range test because comparisons with NaN are false, so NaN is refused as
    // well. -2^63 itself fits std::int64_t and 2^63 does not, hence >= on one side and < on the
    // other.
    if (!(value >= -kBeyond && value < kBeyond) || value != std::floor(value)) {
        return std::nullopt;
    }
    const auto whole = static_cast<std::int64_t>(value);
    return whole >= least && whole <= most ? std::optional(whole) : std::nullopt;
}

std::string WholeRange::refusal(const std::string& what, const std::string& word) const {
    return what + " must be a whole number from " + std::to_string(least) + " to " +
           std::to_string(most) + ", not '" + shownWord(word) + "'";
}

std::string counted(std::int64_t n, const std::string& noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string shownWord(const std::string& word) {
    std::string shown;
    std::size_t characters = 0;
    // `characters` counts characters of the word, not of the result: an escaped byte counts as one
    // although it may print as four.
    for (std::size_t i = 0; i < word.size(); ++characters) {
        // Tested only while input remains, so a word of exactly 48 characters is shown whole. The
        // cut falls between steps of the loop and so never splits a UTF-8 character or an escape.
        if (characters == kShownCharacters) {
            return shown + "… (" + std::to_string(word.size()) + " bytes)";
        }
        const auto byte = static_cast<unsigned char>(word[i]);
        // A C1 control fails this test at its first byte, and its second byte is then malformed on
        // its own, so the pair C2 85 comes out as \xc2\x85.
        if (const std::size_t n = utf8Length(word, i);
            n > 0 && byte >= 0x20 && byte != 0x7F && !isC1Control(word, i)) {
            shown.append(word, i, n);
            i += n;
            continue;
        }
        static constexpr char kHex[] = "0123456789abcdef";
        shown += byte == '\t'   ? std::string("\\t")
                 : byte == '\n' ? std::string("\\n")
                 : byte == '\r' ? std::string("\\r")
                                : std::string{'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
        ++i;
    }
    return shown;
}

std::optional<double> parseNumber(const std::string& text) {
    // The syntax is checked first because strtod alone would also take "inf", "nan", hexadecimal
    // and leading spaces, and would stop quietly before trailing text.
    if (!decimalSyntax(text)) {
        return std::nullopt;
    }
    const double value = std::strtod(text.c_str(), nullptr);
    // "1e999" has valid syntax but overflows to infinity. It is refused here, and atomFromText
    // then keeps it as a symbol.
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

Atom atomFromText(const std::string& text) {
    if (integerSyntax(text)) {
        std::int64_t value = 0;
        // std::from_chars takes a minus but not a plus, so a leading + is stepped over.
        // integerSyntax has made sure that there is a first character.
        const char* first = text.data() + (text[0] == '+' ? 1 : 0);
        const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
        // A failure here means the integer does not fit 64 bits, as with 9223372036854775808; it
        // falls through and becomes a double.
        if (ec == std::errc() && end == text.data() + text.size()) {
            return value;
        }
    }
    if (const std::optional<double> value = parseNumber(text)) {
        return *value;
    }
    return text;
}

std::string atomText(const Atom& atom) {
    if (const auto* i = std::get_if<std::int64_t>(&atom)) {
        return std::to_string(*i);
    }
    if (const auto* d = std::get_if<double>(&atom)) {
        std::ostringstream out;
        out << *d;
        return out.str();
    }
    return std::get<std::string>(atom);
}

void sortByLine(std::vector<ScriptError>& errors, std::size_t first) {
    // Sorted by line and then by place, which keeps one line's errors in the order found.
    std::vector<std::size_t> order(errors.size() - first);
    // The entries are positions in the whole vector: with `first` 2 and five errors they start as
    // 2, 3, 4. `first` must not exceed the number of errors, or the size above would wrap.
    std::iota(order.begin(), order.end(), first);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return errors[a].line < errors[b].line || (errors[a].line == errors[b].line && a < b);
    });
    // The errors pass through a second vector because moving them directly into place would
    // overwrite some that are still to be moved.
    std::vector<ScriptError> sorted;
    sorted.reserve(order.size());
    for (const std::size_t i : order) {
        sorted.push_back(std::move(errors[i]));
    }
    std::move(sorted.begin(), sorted.end(), errors.begin() + static_cast<std::ptrdiff_t>(first));
}

std::string ScriptError::describe() const {
    std::string text = file.string();
    if (line > 0) {
        text += ":" + std::to_string(line);
    }
    // `this->` is needed, as the local `text` hides the member of the same name.
    return text + ": " + this->text;
}

Script parseScript(const std::string& text, const std::filesystem::path& file,
                   std::vector<ScriptError>& errors) {
    Parser parser(file, errors);
    // A byte-order mark is not part of the first word; lines end in LF, CR LF or CR alone.
    std::size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    // Blank and comment lines are counted too, so the numbers agree with those an editor shows.
    for (int number = 1; at < text.size(); ++number) {
        const std::size_t end = std::min(text.find_first_of("\r\n", at), text.size());
        const std::string line = text.substr(at, end - at);
        // CR LF is stepped over as one line end, or each such line would count twice. When the
        // last line has no line end, `at` goes one past the size, which ends the loop.
        at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        std::vector<std::string> words;
        std::string error;
        if (!splitWords(line, words, error)) {
            errors.push_back({file, number, error});
            // The words found before the open quote are dropped with the line, and parsing goes on
            // with the next one.
            continue;
        }
        if (!words.empty()) {
            parser.statement(number, words);
        }
    }
    return parser.finish();
}

Script readScript(const std::filesystem::path& file, std::vector<ScriptError>& errors) {
    // Binary mode hands the line ends to parseScript as they are in the file, and it deals with
    // all three kinds itself.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        errors.push_back({file, 0, "cannot read the script"});
        Script empty;
        // The result carries the path but no statements, so the added error is the caller's only
        // sign of the failure.
        empty.file = file;
        return empty;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parseScript(text.str(), file, errors);
}

} // namespace voktool
