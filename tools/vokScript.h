// Render scripts (*.vok): the statements of one file, read and checked whole before anything runs.
#pragma once

#include "tools/vokSignals.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace voktool {

/// One word of a message or of creation arguments, typed as a Max object box types it.
using Atom = std::variant<std::int64_t, double, std::string>;

/// Types a word: an integer, a decimal number, or else a symbol.
Atom atomFromText(const std::string& text);

/// The word as the script would write it.
std::string atomText(const Atom& atom);

/// A number in script syntax: finite, every character used. Nothing for anything else.
std::optional<double> parseNumber(const std::string& text);

/// The whole numbers a script's number may give where it becomes an integer (a count, a
/// channel, a seed), and the line that refuses the others.
struct WholeRange {
    std::int64_t least; ///< the smallest value taken
    std::int64_t most;  ///< the largest value taken

    /// The value of `word` when it is a whole number in the range: an integer, or a decimal
    /// with no fraction ("2.0", "1e3"). Nothing for anything else.
    std::optional<std::int64_t> read(const std::string& word) const;

    /// The same for a number already read. The range is checked in double before the
    /// conversion, so NaN, infinities and values beyond every integer are refused, not
    /// converted.
    std::optional<std::int64_t> read(double value) const;

    /// "WHAT must be a whole number from LEAST to MOST, not 'WORD'", the word as `shownWord`
    /// shows it.
    std::string refusal(const std::string& what, const std::string& word) const;
};

/// A script's word as a message quotes it: control bytes and bytes that are not UTF-8 escaped
/// (\t, \n, \xNN...), and a long word cut after its first characters, with "…" and its full
/// length, so that one line of a message stays one readable line.
std::string shownWord(const std::string& word);

/// "1 NOUN", "N NOUNs": a count with its noun, for the nouns that take an s.
std::string counted(std::int64_t n, const std::string& noun);

/// The statements shared by the script and the command line.
struct RenderSettings {
    std::optional<int> sampleRate;  ///< Hz, 1 to 768000
    std::optional<int> vectorSize;  ///< frames per block, 1 to 8192
    std::optional<double> duration; ///< seconds, above 0
};

/// Where a buffer's contents come from: a sound file, or a generator with its parameters.
struct BufferSource {
    std::string generator;               ///< generator name; empty for a sound file
    std::filesystem::path file;          ///< sound file, resolved against the script's folder
    std::int64_t frames = 0;             ///< generator length in frames
    std::int64_t channels = 1;           ///< generator channel count
    std::vector<std::string> parameters; ///< generator KEY=VALUE words, as written
};

/// `buffer NAME ...`, at the start or, with a time, during the render.
struct BufferStatement {
    int line = 0;        ///< line in the script, from 1
    double time = 0.0;   ///< seconds; 0 for a buffer made before the render
    std::string name;    ///< the buffer's name, as objects refer to it
    BufferSource source; ///< its contents
};

/// `object ID CLASS ARGS...`
struct ObjectStatement {
    int line = 0;                ///< line in the script, from 1
    std::string id;              ///< the script's name for the object
    std::string className;       ///< Max class name, e.g. vok.pulsaret~
    std::vector<Atom> arguments; ///< creation arguments
};

/// `at TIME ID MESSAGE ARGS...`
struct MessageStatement {
    int line = 0;                ///< line in the script, from 1
    double time = 0.0;           ///< seconds, 0 or more
    std::string target;          ///< object id
    std::string selector;        ///< message name
    std::vector<Atom> arguments; ///< message arguments
};

/// `ramp T0 T1 ID MESSAGE V0 V1`
struct RampStatement {
    int line = 0;           ///< line in the script, from 1
    double startTime = 0.0; ///< seconds, 0 or more
    double endTime = 0.0;   ///< seconds, not before startTime
    std::string target;     ///< object id
    std::string selector;   ///< message name
    double from = 0.0;      ///< value sent at startTime
    double to = 0.0;        ///< value sent at endTime
};

/// `connect A OUTLET B INLET`: a cord between two objects, outlets and inlets counted from 1.
struct ConnectStatement {
    int line = 0;
    std::string from;
    long outlet = 1;
    std::string to;
    long inlet = 1;
};

/// `output ID OUTLET`: the outlet's channels go to the next channels of the output file.
struct OutputStatement {
    int line = 0;
    std::string id;
    long outlet = 1; ///< from 1, among all outlets
};

/// A problem found in a script, with its place.
struct ScriptError {
    std::filesystem::path file; ///< the script
    int line = 0;               ///< line from 1; 0 for the script as a whole
    std::string text;           ///< what is wrong

    /// "FILE:LINE: TEXT", as compilers print it.
    std::string describe() const;
};

/// Orders errors from `first` on by line, keeping the order of errors on one line.
void sortByLine(std::vector<ScriptError>& errors, std::size_t first = 0);

/// A parsed script, each statement kind in file order.
struct Script {
    std::filesystem::path file;                 ///< the script's own path
    RenderSettings settings;                    ///< samplerate, vectorsize, duration statements
    int durationLine = 0;                       ///< the line of the duration statement (also
                                                ///< of a refused one), or 0
    std::vector<BufferStatement> buffers;       ///< buffers made before the render
    std::vector<ObjectStatement> objects;       ///< objects, created in this order
    std::vector<MessageStatement> messages;     ///< `at` statements for objects
    std::vector<RampStatement> ramps;           ///< `ramp` statements
    std::vector<BufferStatement> bufferChanges; ///< `at TIME buffer` statements
    std::vector<SignalStatement> signals;       ///< `signal` statements: sources into inlets
    std::vector<ConnectStatement> connections;  ///< `connect` statements
    std::vector<OutputStatement> outputs;       ///< `output` statements, in channel order
};

/// Parses script text; relative file paths are resolved against the folder of `file`. Checks
/// everything that needs neither the host nor the sound files. Errors are appended in line order.
Script parseScript(const std::string& text, const std::filesystem::path& file,
                   std::vector<ScriptError>& errors);

/// Reads and parses a script file. A file that cannot be read gives one error with line 0.
Script readScript(const std::filesystem::path& file, std::vector<ScriptError>& errors);

} // namespace voktool
