// Sound files through libsndfile: reading buffers, and writing a render beside its target
// under a temporary name that becomes the target only when the render succeeded.
#pragma once

#include "tools/vokGenerators.h"

#include <sndfile.hh>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace voktool {

/// A container and a sample format for the output file.
struct OutputFormat {
    enum class Container { wav, aiff, flac };
    enum class Bits { pcm16, pcm24, float32 };
    Container container = Container::wav; ///< file type
    Bits bits = Bits::float32;            ///< sample format

    /// The file name extension, with its dot.
    const char* extension() const;

    /// "16-bit integer FLAC", "32-bit float WAV", ...
    std::string describe() const;
};

/// The container named `word` (wav, aiff or flac).
std::optional<OutputFormat::Container> containerFromName(const std::string& word);

/// The container a file name's extension names (.wav, .aif, .aiff, .flac).
std::optional<OutputFormat::Container> containerFromPath(const std::filesystem::path& path);

/// The sample format named `word` (16, 24 or 32f).
std::optional<OutputFormat::Bits> bitsFromName(const std::string& word);

/// Empty when the container can hold the sample format, else a line saying why not.
std::string checkFormat(const OutputFormat& format);

/// Reads a whole sound file as 32-bit samples. Returns false and sets `error` when it cannot.
bool readSoundFile(const std::filesystem::path& path, BufferData& out, std::string& error);

/// Writes interleaved double frames to a temporary file beside the target. `commit` renames it
/// onto the target; a writer destroyed before then removes the temporary file and leaves the
/// target as it was. 16- and 24-bit output clips values beyond ±1. Throws std::runtime_error.
class SoundWriter {
public:
    SoundWriter(const std::filesystem::path& target, const OutputFormat& format, int sampleRate,
                int channels);
    ~SoundWriter();
    SoundWriter(const SoundWriter&) = delete;
    SoundWriter& operator=(const SoundWriter&) = delete;

    /// Appends `frames` frames of `channels` interleaved values.
    void write(const double* interleaved, std::int64_t frames);

    /// Finishes the file and renames it onto the target.
    void commit();

    /// Values beyond ±1 written so far to an integer format, each clipped to the limit.
    std::int64_t clippedSamples() const { return clipped_; }

    /// The temporary file being written.
    const std::filesystem::path& temporaryPath() const { return temporary_; }

private:
    void discard() noexcept;

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int descriptor_ = -1;
    SndfileHandle file_;
    int channels_ = 0;
    bool clips_ = false;
    std::int64_t clipped_ = 0;
};

} // namespace voktool
