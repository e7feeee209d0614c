// Buffer contents made by the tool: single-period waves, grain windows and seeded noise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace voktool {

/// The contents of one host buffer: interleaved 32-bit samples.
struct BufferData {
    std::vector<float> samples; ///< frames × channels values, interleaved by frame
    std::int64_t frames = 0;    ///< number of frames
    std::int64_t channels = 1;  ///< number of channels, 1 or more
    double sampleRate = 0.0;    ///< the buffer's own rate in Hz
};

/// The most samples (frames × channels) a generator makes.
constexpr std::int64_t kMaxGeneratorSamples = std::int64_t{1} << 28;

/// A generator's name, what it makes and its parameters, for help texts and checks.
struct GeneratorInfo {
    const char* name;       ///< as written in a `buffer` statement
    const char* summary;    ///< one line: what the generator makes
    const char* parameters; ///< its own KEY=VALUE parameters with defaults, or ""
};

/// Every generator, waves first, then windows, then noise.
const std::vector<GeneratorInfo>& generators();

/// Whether `name` is a generator.
bool isGenerator(const std::string& name);

/// The help text for the generators: one block per generator and the parameters they share.
std::string generatorHelp();

/// Makes `frames` × `channels` samples with the generator `name` and its KEY=VALUE
/// `parameters`, at the buffer rate `sampleRate` unless a rate= parameter sets one. Every channel
/// holds the same values, except for noise, which draws each sample in turn. Returns false and
/// sets `error` for an unknown generator or parameter, or a value out of range.
bool generate(const std::string& name, std::int64_t frames, std::int64_t channels,
              const std::vector<std::string>& parameters, double sampleRate, BufferData& out,
              std::string& error);

} // namespace voktool
