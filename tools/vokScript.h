// Render scripts (*.vok): the statements of one file, read and checked whole before anything runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

/// One word of a message or of creation arguments, typed as a Max object box types it.
using vokAtom = std::variant<std::int64_t, double, std::string>;

/// Types a word: an integer, a decimal number, or else a symbol.
vokAtom vokAtomFromText(const std::string& text);

/// The word as the script would write it.
std::string vokAtomText(const vokAtom& atom);

/// A number in script syntax: finite, every character used. Nothing for anything else.
std::optional<double> vokParseNumber(const std::string& text);

/// The statements shared by the script and the command line.
struct vokRenderSettings {
    std::optional<int> sampleRate;  ///< Hz, 1 to 768000
    std::optional<int> vectorSize;  ///< frames per block, 1 to 8192
    std::optional<double> duration; ///< seconds, above 0
};

/// Where a buffer's contents come from: a sound file, or a generator with its parameters.
struct vokBufferSource {
    std::string generator;               ///< generator name; empty for a sound file
    std::filesystem::path file;          ///< sound file, resolved against the script's folder
    std::int64_t frames = 0;             ///< generator length in frames
    std::int64_t channels = 1;           ///< generator channel count
    std::vector<std::string> parameters; ///< generator KEY=VALUE words, as written
};

/// `buffer NAME ...`, at the start or, with a time, during the render.
struct vokBufferStatement {
    int line = 0;           ///< line in the script, from 1
    double time = 0.0;      ///< seconds; 0 for a buffer made before the render
    std::string name;       ///< the buffer's name, as objects refer to it
    vokBufferSource source; ///< its contents
};

/// `object ID CLASS ARGS...`
struct vokObjectStatement {
    int line = 0;                   ///< line in the script, from 1
    std::string id;                 ///< the script's name for the object
    std::string className;          ///< Max class name, e.g. vok.pulsaret~
    std::vector<vokAtom> arguments; ///< creation arguments
};

/// `at TIME ID MESSAGE ARGS...`
struct vokMessageStatement {
    int line = 0;                   ///< line in the script, from 1
    double time = 0.0;              ///< seconds, 0 or more
    std::string target;             ///< object id
    std::string selector;           ///< message name
    std::vector<vokAtom> arguments; ///< message arguments
};

/// `ramp T0 T1 ID MESSAGE V0 V1`
struct vokRampStatement {
    int line = 0;           ///< line in the script, from 1
    double startTime = 0.0; ///< seconds, 0 or more
    double endTime = 0.0;   ///< seconds, not before startTime
    std::string target;     ///< object id
    std::string selector;   ///< message name
    double from = 0.0;      ///< value sent at startTime
    double to = 0.0;        ///< value sent at endTime
};

/// A problem found in a script, with its place.
struct vokScriptError {
    std::filesystem::path file; ///< the script
    int line = 0;               ///< line from 1; 0 for the script as a whole
    std::string text;           ///< what is wrong

    /// "FILE:LINE: TEXT", as compilers print it.
    std::string describe() const;
};

/// Orders errors from `first` on by line, keeping the order of errors on one line.
void vokSortByLine(std::vector<vokScriptError>& errors, std::size_t first = 0);

/// A parsed script, each statement kind in file order.
struct vokScript {
    std::filesystem::path file;                    ///< the script's own path
    vokRenderSettings settings;                    ///< samplerate, vectorsize, duration statements
    std::vector<vokBufferStatement> buffers;       ///< buffers made before the render
    std::vector<vokObjectStatement> objects;       ///< objects, created in this order
    std::vector<vokMessageStatement> messages;     ///< `at` statements for objects
    std::vector<vokRampStatement> ramps;           ///< `ramp` statements
    std::vector<vokBufferStatement> bufferChanges; ///< `at TIME buffer` statements
};

/// Parses script text; relative file paths are resolved against the folder of `file`. Checks
/// everything that needs neither the host nor the sound files. Errors are appended in line order.
vokScript vokParseScript(const std::string& text, const std::filesystem::path& file,
                         std::vector<vokScriptError>& errors);

/// Reads and parses a script file. A file that cannot be read gives one error with line 0.
vokScript vokReadScript(const std::filesystem::path& file, std::vector<vokScriptError>& errors);
