// A minimal WAV reader and float writer, for builds without libsndfile (the Windows host and
// vok.exe cross-built with MinGW, which Debian gives no libsndfile for).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace voktool {

/// A WAV file's shape and, when read whole, its samples as libsndfile reads them as floats:
/// integers scaled by 1 / 2^(bits - 1), floats as they are.
struct WavSound {
    std::int64_t frames = 0;
    int channels = 0;
    int sampleRate = 0;
    std::vector<float> samples; ///< frames × channels, interleaved by frame
};

/// Reads a RIFF WAV file of 8-, 16-, 24- or 32-bit integers or 32- or 64-bit floats (plain or
/// WAVE_FORMAT_EXTENSIBLE): its header alone when `withSamples` is false. Refuses a file of
/// more than `mostSamples` samples before allocating them. Returns false with `error` set.
bool readWav(const std::filesystem::path& path, bool withSamples, std::int64_t mostSamples,
             WavSound& out, std::string& error);

/// The 44-byte header of a 32-bit float WAV (WAVE_FORMAT_IEEE_FLOAT) of `frames` frames.
std::string floatWavHeader(int channels, int sampleRate, std::int64_t frames);

} // namespace voktool
