// Sound file reading and the temporary-file-then-rename writer, over libsndfile.
#include "tools/vokSoundFile.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace voktool {

namespace {

int libsndfileFormat(const OutputFormat& f) {
    int container = SF_FORMAT_WAV;
    if (f.container == OutputFormat::Container::aiff) {
        container = SF_FORMAT_AIFF;
    } else if (f.container == OutputFormat::Container::flac) {
        container = SF_FORMAT_FLAC;
    }
    int bits = SF_FORMAT_FLOAT;
    if (f.bits == OutputFormat::Bits::pcm16) {
        bits = SF_FORMAT_PCM_16;
    } else if (f.bits == OutputFormat::Bits::pcm24) {
        bits = SF_FORMAT_PCM_24;
    }
    return container | bits;
}

const char* containerName(OutputFormat::Container c) {
    switch (c) {
    case OutputFormat::Container::aiff:
        return "AIFF";
    case OutputFormat::Container::flac:
        return "FLAC";
    case OutputFormat::Container::wav:
        break;
    }
    return "WAV";
}

const char* bitsName(OutputFormat::Bits b) {
    switch (b) {
    case OutputFormat::Bits::pcm16:
        return "16-bit integer";
    case OutputFormat::Bits::pcm24:
        return "24-bit integer";
    case OutputFormat::Bits::float32:
        break;
    }
    return "32-bit float";
}

std::string systemError(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

// The permissions a newly created file gets here (mkstemp makes its file private).
mode_t newFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

const char* OutputFormat::extension() const {
    switch (container) {
    case Container::aiff:
        return ".aiff";
    case Container::flac:
        return ".flac";
    case Container::wav:
        break;
    }
    return ".wav";
}

std::string OutputFormat::describe() const {
    return std::string(bitsName(bits)) + " " + containerName(container);
}

std::optional<OutputFormat::Container> containerFromName(const std::string& word) {
    if (word == "wav") {
        return OutputFormat::Container::wav;
    }
    if (word == "aiff") {
        return OutputFormat::Container::aiff;
    }
    if (word == "flac") {
        return OutputFormat::Container::flac;
    }
    return std::nullopt;
}

std::optional<OutputFormat::Container> containerFromPath(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    for (char& c : ext) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (ext == ".wave") {
        return OutputFormat::Container::wav;
    }
    if (ext == ".aif" || ext == ".aifc") {
        return OutputFormat::Container::aiff;
    }
    return ext.empty() ? std::nullopt : containerFromName(ext.substr(1));
}

std::optional<OutputFormat::Bits> bitsFromName(const std::string& word) {
    if (word == "16") {
        return OutputFormat::Bits::pcm16;
    }
    if (word == "24") {
        return OutputFormat::Bits::pcm24;
    }
    if (word == "32f") {
        return OutputFormat::Bits::float32;
    }
    return std::nullopt;
}

std::string checkFormat(const OutputFormat& format) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = libsndfileFormat(format);
    if (sf_format_check(&info)) {
        return "";
    }
    std::string text = std::string(containerName(format.container)) + " cannot hold " +
                       bitsName(format.bits) + " samples";
    if (format.container == OutputFormat::Container::flac) {
        text += ": use --bits 16 or --bits 24";
    }
    return text;
}

bool readSoundFile(const std::filesystem::path& path, BufferData& out, std::string& error) {
    SndfileHandle file(path.string());
    if (file.error() != SF_ERR_NO_ERROR) {
        error = "cannot read the sound file " + path.string() + ": " + file.strError();
        return false;
    }
    if (file.frames() < 1 || file.channels() < 1) {
        error = "the sound file " + path.string() + " holds no samples";
        return false;
    }
    out.frames = file.frames();
    out.channels = file.channels();
    out.sampleRate = file.samplerate();
    out.samples.assign(static_cast<std::size_t>(out.frames * out.channels), 0.0f);
    const sf_count_t read = file.readf(out.samples.data(), out.frames);
    if (read != out.frames) {
        error = "cannot read the sound file " + path.string() + ": it ends after " +
                std::to_string(read) + " of " + std::to_string(out.frames) + " frames";
        return false;
    }
    return true;
}

SoundWriter::SoundWriter(const std::filesystem::path& target, const OutputFormat& format,
                         int sampleRate, int channels)
    : target_(target), channels_(channels), clips_(format.bits != OutputFormat::Bits::float32) {
    const std::string problem = checkFormat(format);
    if (!problem.empty()) {
        throw std::runtime_error(problem);
    }
    const std::filesystem::path folder =
        target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    descriptor_ = mkstemp(pattern.data());
    if (descriptor_ < 0) {
        throw std::runtime_error(systemError("cannot write in", folder));
    }
    temporary_ = pattern;
    if (fchmod(descriptor_, newFileMode()) != 0) {
        const std::string text = systemError("cannot set the permissions of", temporary_);
        discard();
        throw std::runtime_error(text);
    }
    file_ = SndfileHandle(descriptor_, false, SFM_WRITE, libsndfileFormat(format), channels,
                          sampleRate);
    if (file_.error() != SF_ERR_NO_ERROR) {
        const std::string text = "cannot write " + temporary_.string() + ": " + file_.strError();
        discard();
        throw std::runtime_error(text);
    }
    if (clips_) {
        file_.command(SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
}

SoundWriter::~SoundWriter() {
    discard();
}

void SoundWriter::write(const double* interleaved, std::int64_t frames) {
    if (clips_) {
        for (std::int64_t i = 0; i < frames * channels_; ++i) {
            clipped_ += std::abs(interleaved[i]) > 1.0 ? 1 : 0;
        }
    }
    if (file_.writef(interleaved, frames) != frames) {
        throw std::runtime_error("cannot write " + temporary_.string() + ": " + file_.strError());
    }
}

void SoundWriter::commit() {
    // Closing the handle writes the header's final sizes.
    file_ = SndfileHandle();
    if (fsync(descriptor_) != 0) {
        throw std::runtime_error(systemError("cannot write", temporary_));
    }
    if (::close(descriptor_) != 0) {
        descriptor_ = -1;
        throw std::runtime_error(systemError("cannot write", temporary_));
    }
    descriptor_ = -1;
    std::error_code ec;
    std::filesystem::rename(temporary_, target_, ec);
    if (ec) {
        throw std::runtime_error("cannot rename " + temporary_.string() + " to " +
                                 target_.string() + ": " + ec.message());
    }
    temporary_.clear();
}

void SoundWriter::discard() noexcept {
    file_ = SndfileHandle();
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

} // namespace voktool
