// Sound files without libsndfile (VOK_NO_SNDFILE, the MinGW build): WAV files read through
// tools/vokWav.h, and renders written as 32-bit float WAV to a temporary file beside the target,
// renamed onto it when finished. Other formats, standard output and devices are refused.
#include "tools/vokSoundFile.h"

#include "tools/vokScript.h"
#include "tools/vokWav.h"

#include <cmath>
#include <stdexcept>
#include <system_error>

namespace voktool {

namespace {

// The path shared by the readers below: probeSoundFile() passes false for `withSamples`, the other
// two pass true. On failure the `error` that readWav() was given goes up to their caller
// unchanged.
bool readInto(const std::filesystem::path& path, bool withSamples, BufferData& out,
              std::string& error) {
    WavSound sound;
    if (!readWav(path, withSamples, kMaxBufferSamples, sound, error)) {
        return false;
    }
    // Reached only once readWav() has succeeded, so a failed read leaves the caller's buffer as it
    // was. Starting from a fresh BufferData drops old values from any field not set here.
    out = BufferData();
    out.frames = sound.frames;
    out.channels = sound.channels;
    out.sampleRate = sound.sampleRate;
    out.samples = std::move(sound.samples);
    return true;
}

} // namespace

std::string checkFormat(const OutputFormat& format) {
    if (format.container == OutputFormat::Container::wav &&
        format.bits == OutputFormat::Bits::float32) {
        return "";
    }
    return std::string("this build writes 32-bit float WAV only, not ") + bitsName(format.bits) +
           " " + containerName(format.container);
}

bool probeSoundFile(const std::filesystem::path& path, BufferData& shape, std::string& error) {
    return readInto(path, false, shape, error);
}

bool readSoundFile(const std::filesystem::path& path, BufferData& out, std::string& error) {
    return readInto(path, true, out, error);
}

// Reads every channel into memory first, then copies out the one wanted. `out` is touched only
// after the channel and rate checks, so a refusal leaves it unchanged.
bool readSignalFile(const std::filesystem::path& path, long channel, int sampleRate,
                    std::vector<float>& out, std::string& error) {
    BufferData data;
    if (!readInto(path, true, data, error)) {
        return false;
    }
    if (channel > data.channels) {
        error = shownWord(path.string()) + " has " + counted(data.channels, "channel") + ", not " +
                std::to_string(channel);
        return false;
    }
    // The comparison is exact; rounding serves the message only.
    if (data.sampleRate != sampleRate) {
        error = shownWord(path.string()) + " is at " +
                std::to_string(std::lround(data.sampleRate)) + " Hz, not the render's " +
                std::to_string(sampleRate) +
                " Hz, and this build cannot resample: convert it, or render at its rate";
        return false;
    }
    out.resize(static_cast<std::size_t>(data.frames));
    // Samples are interleaved and `channel` counts from 1: in a stereo file, channel 2 of frame 3
    // is sample 3 * 2 + 2 - 1 = 7.
    for (std::int64_t f = 0; f < data.frames; ++f) {
        out[static_cast<std::size_t>(f)] =
            data.samples[static_cast<std::size_t>(f * data.channels + channel - 1)];
    }
    return true;
}

std::optional<OutputTarget> resolveTarget(const std::filesystem::path& path, std::string& error) {
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(path, ec);
    // A name not yet taken passes, since exists() is false for it; folders and devices do not.
    // Taking the status with an error code keeps a failed lookup from throwing.
    if (path == "-" || (std::filesystem::exists(st) && !std::filesystem::is_regular_file(st))) {
        error = "cannot write " + path.string() + ": this build writes regular files only";
        return std::nullopt;
    }
    return OutputTarget{OutputTarget::Kind::replace, path, std::nullopt};
}

// Nothing to look for: open() gives a target the same temporary name each time and truncates what
// is there, so the next render overwrites an abandoned one.
std::vector<std::filesystem::path> leftovers(const OutputTarget&) {
    return {};
}

SoundWriter::SoundWriter(const OutputTarget& target, const OutputFormat& format, int sampleRate,
                         int channels)
    : target_(target), channels_(channels) {
    // Checked before open(), so a refused format creates no file.
    if (const std::string problem = checkFormat(format); !problem.empty()) {
        throw std::runtime_error(problem);
    }
    open(format, sampleRate);
}

void SoundWriter::open(const OutputFormat&, int sampleRate) {
    sampleRate_ = sampleRate;
    temporary_ = target_.file;
    // For "out.wav" this is ".out.wav.part" in the same folder, which lets commit() rename it
    // without crossing file systems.
    temporary_.replace_filename("." + target_.file.filename().string() + ".part");
    stream_ = std::fopen(temporary_.string().c_str(), "wb");
    // The frame count is not known yet, so a header for 0 frames holds the place. commit() writes
    // the real one over it, which needs both headers to have the same length.
    const std::string header = floatWavHeader(channels_, sampleRate_, 0);
    if (stream_ == nullptr ||
        std::fwrite(header.data(), 1, header.size(), stream_) != header.size()) {
        // A constructor that throws never gets its destructor run, so the file must be closed and
        // removed here.
        discard();
        throw std::runtime_error("cannot write a temporary file for " + target_.describe());
    }
}

SoundWriter::~SoundWriter() {
    discard();
}

// Must not be called after commit(), which closes the stream. In stereo the threshold is 8192 * 2
// = 16384 values, so blocks of 3000 frames go out three at a time.
void SoundWriter::write(const double* interleaved, std::int64_t frames) {
    for (std::int64_t i = 0; i < frames * channels_; ++i) {
        const double magnitude = std::abs(interleaved[i]);
        // A NaN compares false and leaves the peak alone.
        peak_ = magnitude > peak_ ? magnitude : peak_;
    }
    pending_.insert(pending_.end(), interleaved, interleaved + frames * channels_);
    if (static_cast<std::int64_t>(pending_.size()) >= kRunFrames * channels_) {
        flush();
    }
}

void SoundWriter::flush() {
    // Narrowed to float without clipping, so values beyond ±1 are kept.
    std::vector<float> samples(pending_.begin(), pending_.end());
    if (std::fwrite(samples.data(), sizeof(float), samples.size(), stream_) != samples.size()) {
        throw std::runtime_error("cannot write a temporary file for " + target_.describe());
    }
    framesWritten_ += static_cast<std::int64_t>(pending_.size()) / channels_;
    pending_.clear();
}

// The order matters: flush() completes the frame count that the header needs, and the file is
// closed before it is renamed. If a step throws, the target is not replaced and the destructor
// removes the temporary file.
void SoundWriter::commit() {
    flush();
    const std::string header = floatWavHeader(channels_, sampleRate_, framesWritten_);
    const bool written = std::fseek(stream_, 0, SEEK_SET) == 0 &&
                         std::fwrite(header.data(), 1, header.size(), stream_) == header.size();
    // Closing writes out what the stream still buffers, so a full disk may show only here. The
    // pointer is cleared before any throw, or discard() would close the stream twice.
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!written || !closed) {
        throw std::runtime_error("cannot write " + temporary_.string());
    }
    std::error_code ec;
    std::filesystem::rename(temporary_, target_.file, ec);
    if (ec) {
        throw std::runtime_error("cannot rename " + temporary_.string() + " to " +
                                 target_.file.string() + ": " + ec.message());
    }
    // With the name cleared, the destructor finds nothing to remove.
    temporary_.clear();
}

// Can run in any state, even twice: each part is skipped once its member is cleared. A failed
// removal is ignored, as a destructor must not throw.
void SoundWriter::discard() noexcept {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temporary_.empty()) {
        std::error_code ec;
        std::filesystem::remove(temporary_, ec);
        temporary_.clear();
    }
}

} // namespace voktool
