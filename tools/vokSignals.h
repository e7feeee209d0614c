// Signal sources of render scripts: what a `signal` statement feeds into an inlet, computed sample
// by sample from the render's first frame, so that any block length gives the same values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace voktool {

/// `signal ID INLET SOURCE ...`: the source and its parameters, as the script gives them.
struct SignalStatement {
    int line = 0;
    std::string target; ///< object id
    long inlet = 1;     ///< signal inlet, from 1
    /// "constant", "line", "lfo", "noise" or "file".
    std::string kind;
    std::vector<double> values; ///< the source's numbers, in the order written
    std::string shape;          ///< lfo: sine, triangle, saw, square; noise: white, hold
    std::filesystem::path file; ///< file: the sound file, resolved against the script's folder
};

/// Parses the words after `signal ID INLET` into `s`; empty on success, else what is wrong.
std::string parseSignalSource(const std::vector<std::string>& words, std::size_t first,
                              const std::filesystem::path& folder, SignalStatement& s);

/// The forms of the sources, for messages and --help.
std::string signalHelp();

/// A source: fills a block with the values of frames start .. start + frames - 1.
class SignalSource {
public:
    virtual ~SignalSource() = default;
    virtual void fill(double* out, long frames, std::int64_t start) = 0;
};

/// The source of a checked statement at `sampleRate`, or null with `error` set (a sound file
/// that cannot be read, a channel it lacks).
std::unique_ptr<SignalSource> makeSignalSource(const SignalStatement& s, int sampleRate,
                                               std::string& error);

} // namespace voktool
