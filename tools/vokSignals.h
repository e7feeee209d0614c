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
    std::vector<double> values; ///< the source's numbers, in the order written, but for seed
                                ///< and channel
    std::string shape;          ///< lfo: sine, triangle, saw, square; noise: white, hold
    std::uint32_t seed = 0;     ///< noise: the seed of its random numbers
    std::filesystem::path file; ///< file: the sound file, resolved against the script's folder
    long channel = 1;           ///< file: its channel, from 1
};

/// Parses the words after `signal ID INLET` into `s`; empty on success, else what is wrong.
std::string parseSignalSource(const std::vector<std::string>& words, std::size_t first,
                              const std::filesystem::path& folder, SignalStatement& s);

/// What stops a `file` source from being read, from its file's header alone: a file that cannot
/// be read, or a channel it lacks. Empty when it can be read, and for the other sources.
std::string checkSignalFile(const SignalStatement& s);

/// The forms of the sources, for messages and --help.
std::string signalHelp();

/// Straight segments through points (seconds, value), the first value held before them and the
/// last after them. Read at rising times, as a render reads it, it walks the segments once:
/// each read starts from the segment where the last one ended.
class LineSegments {
public:
    /// TIME VALUE pairs, the times not going backwards.
    explicit LineSegments(const std::vector<double>& points);

    /// The value at `seconds`.
    double at(double seconds);

    /// The points the reads have looked at so far: what they cost, for tests of the walk.
    std::uint64_t steps() const { return steps_; }

private:
    std::vector<double> times_;
    std::vector<double> values_;
    std::size_t next_ = 0; ///< the first point after the last time read
    std::uint64_t steps_ = 0;
};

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
