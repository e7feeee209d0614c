// What both sound-file builds share: the output formats' names, extensions and limits, and how a
// peak is printed.
#include "tools/vokSoundFile.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace voktool {

namespace {

// Size of one stored sample, from which fitFormat() works out the bytes of a frame.
int bytesPerSample(OutputFormat::Bits b) {
    switch (b) {
    case OutputFormat::Bits::pcm16:
        return 2;
    case OutputFormat::Bits::pcm24:
        return 3;
    case OutputFormat::Bits::float32:
        break;
    }
    return 4;
}

} // namespace

const char* containerName(OutputFormat::Container c) {
    switch (c) {
    case OutputFormat::Container::rf64:
        return "RF64";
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

const char* OutputFormat::extension() const {
    switch (container) {
    case Container::aiff:
        return ".aiff";
    case Container::flac:
        return ".flac";
    case Container::rf64: // a WAV beyond 4 GiB, named as one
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
    if (word == "rf64") {
        return OutputFormat::Container::rf64;
    }
    if (word == "aiff") {
        return OutputFormat::Container::aiff;
    }
    if (word == "flac") {
        return OutputFormat::Container::flac;
    }
    return std::nullopt;
}

// Only spellings that differ from the --format words are handled here; the others lose their dot
// and go to containerFromName(), so ".FLAC" becomes "flac". A ".wav" name gives plain WAV, which
// fitFormat() may later turn into RF64.
std::optional<OutputFormat::Container> containerFromPath(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    for (char& c : ext) {
        // tolower() is undefined for negative values, which a plain char can hold in a non-ASCII
        // name; hence the cast to unsigned char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (ext == ".wave") {
        return OutputFormat::Container::wav;
    }
    if (ext == ".aif" || ext == ".aifc") {
        return OutputFormat::Container::aiff;
    }
    // A name without an extension must stop here, because substr(1) throws on an empty string.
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

std::string formatNames() {
    return "wav, rf64, aiff or flac";
}

std::string checkChannels(const OutputFormat& format, int channels) {
    // FLAC's lower limit is tested first, so 9 channels are refused for FLAC but pass for WAV, and
    // the advice to change format appears only where it helps.
    if (format.container == OutputFormat::Container::flac && channels > 8) {
        return "FLAC holds at most 8 channels, not " + std::to_string(channels) +
               " (write WAV, RF64 or AIFF)";
    }
    if (channels > kMaxFileChannels) {
        return std::string(containerName(format.container)) + " holds at most " +
               std::to_string(kMaxFileChannels) + " channels here, not " + std::to_string(channels);
    }
    return "";
}

// `channels` must be at least 1, since the frame size is a divisor. RF64 and FLAC pass at any
// length, and `format` changes only when a WAV is too long.
std::string fitFormat(OutputFormat& format, std::int64_t frames, int channels) {
    const std::int64_t frameBytes = std::int64_t{channels} * bytesPerSample(format.bits);
    // Stereo 32-bit float takes 2 * 4 = 8 bytes a frame, so 4294963199 / 8 gives at most 536870399
    // whole frames. Dividing the limit, rather than multiplying `frames`, avoids overflow for huge
    // counts.
    const std::int64_t mostFrames = kRiffDataLimit / frameBytes;
    if (frames <= mostFrames) {
        return "";
    }
    if (format.container == OutputFormat::Container::wav) {
        // The caller must open the file with the changed format. The extension stays ".wav", as
        // extension() gives the same for both.
        format.container = OutputFormat::Container::rf64;
    } else if (format.container == OutputFormat::Container::aiff) {
        return "AIFF holds at most 4 GiB of samples (" + std::to_string(mostFrames) +
               " frames of this format), not " + std::to_string(frames) +
               " frames: use --format wav (RF64 beyond 4 GiB) or --format flac";
    }
    return "";
}

std::string OutputTarget::describe() const {
    return file.empty() ? "standard output" : file.string();
}

std::string dbfs(double peak) {
    // Written as a negation so that NaN lands here along with zero, and log10() sees only positive
    // values.
    if (!(peak > 0.0)) {
        return "-inf dBFS";
    }
    char text[32];
    // The sign is always printed: 0.5 gives "-6.0 dBFS", 1.0 gives "+0.0 dBFS" and 2.0 gives "+6.0
    // dBFS". Even the largest double comes to about +6165 dB, so 32 characters are enough.
    std::snprintf(text, sizeof text, "%+.1f dBFS", 20.0 * std::log10(peak));
    return text;
}

// Two existing files are compared by identity, which sees through hard links as no path comparison
// could. Otherwise both paths are made absolute and normalized, then compared as names, so "x.wav"
// and "./x.wav" match before either exists.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    if (std::filesystem::exists(a, ec) && std::filesystem::exists(b, ec)) {
        return std::filesystem::equivalent(a, b, ec) && !ec;
    }
    // Absolute first: a relative name none of whose folders exist would stay relative.
    const auto normal = [](const std::filesystem::path& p) {
        std::error_code e;
        std::filesystem::path n =
            std::filesystem::weakly_canonical(std::filesystem::absolute(p, e), e);
        // An empty path stands for failure.
        return e ? std::filesystem::path() : n;
    };
    const std::filesystem::path n = normal(a);
    // Without the empty test, two paths that both failed to resolve would count as the same file.
    return !n.empty() && n == normal(b);
}

} // namespace voktool
