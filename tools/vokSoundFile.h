// Sound files through libsndfile: reading buffers, and writing a render to a temporary file that
// becomes the target, or is copied to it, only when the render succeeded. Built with
// VOK_NO_SNDFILE (the MinGW build, which has no libsndfile), the same interface reads WAV files
// and writes 32-bit float WAV only (tools/vokSoundFileWav.cpp).
#pragma once

#include "tools/vokGenerators.h"

#ifndef VOK_NO_SNDFILE
#include <sndfile.hh>
#endif

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace voktool {

/// A container and a sample format for the output file.
struct OutputFormat {
    enum class Container { wav, rf64, aiff, flac };
    enum class Bits { pcm16, pcm24, float32 };
    Container container = Container::wav; ///< file type
    Bits bits = Bits::float32;            ///< sample format

    /// The file name extension, with its dot.
    const char* extension() const;

    /// "16-bit integer FLAC", "32-bit float WAV", ...
    std::string describe() const;
};

/// "WAV", "RF64", "AIFF" or "FLAC".
const char* containerName(OutputFormat::Container c);

/// "16-bit integer", "24-bit integer" or "32-bit float".
const char* bitsName(OutputFormat::Bits b);

/// The container named `word` (wav, rf64, aiff or flac).
std::optional<OutputFormat::Container> containerFromName(const std::string& word);

/// The container a file name's extension names (.wav, .wave, .rf64, .aif, .aiff, .aifc, .flac).
std::optional<OutputFormat::Container> containerFromPath(const std::filesystem::path& path);

/// The sample format named `word` (16, 24 or 32f).
std::optional<OutputFormat::Bits> bitsFromName(const std::string& word);

/// Empty when the container can hold the sample format, else a line saying why not.
std::string checkFormat(const OutputFormat& format);

/// The formats -o and --format accept, for messages: "wav, rf64, aiff or flac".
std::string formatNames();

/// The most channels a file holds here, in any format but FLAC: libsndfile's limit.
constexpr int kMaxFileChannels = 1024;

/// Empty when a file of `format` holds `channels` channels, else a line naming its limit.
std::string checkChannels(const OutputFormat& format, int channels);

/// The most sample bytes a WAV or AIFF file holds: its sizes are 32-bit, with room for the
/// header's chunks.
constexpr std::int64_t kRiffDataLimit = 0xFFFFFFFFll - 4096;

/// Makes `format` fit `frames` frames of `channels` channels: a WAV whose samples would not fit
/// its 32-bit sizes becomes RF64. Empty when the file can hold them, else a line naming the limit.
std::string fitFormat(OutputFormat& format, std::int64_t frames, int channels);

/// Reads a whole sound file as 32-bit samples. Returns false and sets `error` when it cannot: it
/// is not a regular file (a FIFO is refused at once), holds no samples or more than
/// kMaxBufferSamples, or does not fit in memory.
bool readSoundFile(const std::filesystem::path& path, BufferData& out, std::string& error);

/// One channel (from 1) of a sound file as a signal at `sampleRate` Hz, into `out`: read in
/// chunks, keeping that channel only, and resampled from the file's own rate when it differs
/// (libsamplerate's best sinc converter, fed chunk by chunk, so that the file is held once, at
/// the render rate). Returns false and sets `error` as readSoundFile does, for a channel the file
/// lacks, and where this build cannot resample (VOK_NO_SNDFILE).
bool readSignalFile(const std::filesystem::path& path, long channel, int sampleRate,
                    std::vector<float>& out, std::string& error);

/// What readSoundFile would read, from the file's header alone: `shape` gets the frames,
/// channels and rate, and no samples. Refuses what readSoundFile refuses before reading.
bool probeSoundFile(const std::filesystem::path& path, BufferData& shape, std::string& error);

/// Where a render goes. A regular file, or a name not yet taken, is replaced at once by renaming
/// a finished temporary file beside it; a symlink is followed to its target. A character device,
/// a FIFO or standard output gets a copy of the finished temporary file, which lives in the
/// system's temporary folder with no name.
struct OutputTarget {
    enum class Kind { replace, copy };
    Kind kind = Kind::replace;
    std::filesystem::path file;   ///< the file replaced or copied to; empty for standard output
    std::optional<unsigned> mode; ///< permissions of the file replaced; none for a new file

    /// The target as messages name it: its path, or "standard output".
    std::string describe() const;
};

/// The target that writing to `path` ("-" for standard output) means, or nothing with `error`
/// set when it cannot be written: a folder, a file the user may not write, a folder the user may
/// not write in, a block device, a socket or a terminal (standard output on one, too).
std::optional<OutputTarget> resolveTarget(const std::filesystem::path& path, std::string& error);

/// The temporary files of earlier renders to `target` whose writer is gone (killed): names of
/// the writer's pattern beside the target that no process holds locked.
std::vector<std::filesystem::path> leftovers(const OutputTarget& target);

/// Writes interleaved double frames to a temporary file. `commit` renames it onto the target or
/// copies it there; a writer destroyed before then removes the temporary file and leaves the
/// target as it was. First it removes the leftovers of killed renders to the same target.
/// 16- and 24-bit output clips values beyond ±1. Throws std::runtime_error.
class SoundWriter {
public:
    SoundWriter(const OutputTarget& target, const OutputFormat& format, int sampleRate,
                int channels);
    ~SoundWriter();
    SoundWriter(const SoundWriter&) = delete;
    SoundWriter& operator=(const SoundWriter&) = delete;

    /// Appends `frames` frames of `channels` interleaved values. They reach the file in runs
    /// of kRunFrames frames or more (a write per block would cost a system call per block),
    /// and the rest at commit().
    void write(const double* interleaved, std::int64_t frames);

    /// Finishes the file and renames it onto the target, or copies it there.
    void commit();

    /// Values beyond ±1 written so far to an integer format, each clipped to the limit.
    std::int64_t clippedSamples() const { return clipped_; }

    /// The largest magnitude written so far, before any clipping.
    double peak() const { return peak_; }

    /// The temporary file being written; empty when it has no name (a copy target).
    const std::filesystem::path& temporaryPath() const { return temporary_; }

#ifndef VOK_NO_SNDFILE
    /// After commit(): a new descriptor of the written file, at its start (the target replaced,
    /// or the finished copy of a copy target), for the caller to read and close; -1 when it
    /// cannot be opened.
    int readBack() const;
#endif

private:
    static constexpr std::int64_t kRunFrames = 8192;

    void flush();
    void open(const OutputFormat& format, int sampleRate);
    void discard() noexcept;

    OutputTarget target_;
    std::filesystem::path temporary_;
#ifdef VOK_NO_SNDFILE
    std::FILE* stream_ = nullptr;
    int sampleRate_ = 0;
    std::int64_t framesWritten_ = 0;
#else
    void setChannelMap(const OutputFormat& format);
    void copyToTarget();

    int descriptor_ = -1;
    SndfileHandle file_;
#endif
    int channels_ = 0;
    bool clips_ = false;
    std::int64_t clipped_ = 0;
    double peak_ = 0.0;
    std::vector<double> pending_; ///< interleaved frames not yet written
};

#ifndef VOK_NO_SNDFILE
/// Writes `bytes` to `target` as a render is written: a replaced file through a temporary file
/// beside it, renamed when whole, so a failure leaves the target as it was. Throws
/// std::runtime_error.
void writeWholeFile(const OutputTarget& target, const std::string& bytes);
#endif

/// Whether two paths name one file: the same file once links are followed (so "./x.wav", a
/// symlink and a hard link are the file itself), or, when either does not exist yet, one path.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

/// A peak as "-6.0 dBFS", "+2.2 dBFS", or "-inf dBFS" for silence.
std::string dbfs(double peak);

} // namespace voktool
