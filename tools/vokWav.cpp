// A minimal WAV reader and float writer: the RIFF chunks "fmt " and "data", little-endian.
#include "tools/vokWav.h"

#include <cstring>
#include <fstream>

namespace voktool {

namespace {

// Reads a RIFF file in one forward pass and builds the header for float output. readWav checks the
// twelve-byte opening, takes the shape from a "fmt " chunk, skips chunks it doesn't use and
// finishes at the first "data" chunk, so the format has to come before the samples. It decodes
// header fields through le and samples through sampleAt. floatWavHeader works the other way,
// appending fields through put, and returns the header alone.
constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kFloat = 3;
constexpr std::uint16_t kExtensible = 0xFFFE;

// Starts at the last byte, so p[0] ends up lowest: 44 AC gives 0xAC, then 0xAC44 (44100). At most
// four bytes fit.
std::uint32_t le(const unsigned char* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = v << 8 | p[i];
    }
    return v;
}

void put(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>(v >> (8 * i) & 0xFF);
    }
}

// One sample at `p` as a float, as libsndfile converts it.
float sampleAt(const unsigned char* p, std::uint16_t format, int bits) {
    if (format == kFloat && bits == 32) {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    // readWav lets through only 32- and 64-bit floats, so eight bytes are present here.
    if (format == kFloat) {
        double d;
        std::memcpy(&d, p, 8);
        return static_cast<float>(d);
    }
    // 8-bit samples are unsigned around 128: 0 gives -1, 128 gives 0.
    if (bits == 8) {
        return static_cast<float>(static_cast<int>(p[0]) - 128) * (1.0f / 128.0f);
    }
    const int bytes = bits / 8;
    // Sign-extended from the top byte.
    const auto raw = static_cast<std::int32_t>(le(p, bytes) << (32 - bits));
    // The arithmetic shift brings the sign down: 24-bit FF FF FF becomes 0xFFFFFF00, then -1,
    // scaled by 1 / 2^23.
    return static_cast<float>(raw >> (32 - bits)) * (1.0f / static_cast<float>(1u << (bits - 1)));
}

} // namespace

// On failure, out may already hold the channels and rate of a format chunk.
bool readWav(const std::filesystem::path& path, bool withSamples, std::int64_t mostSamples,
             WavSound& out, std::string& error) {
    const std::string name = "the sound file " + path.string();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = "cannot read " + name + ": it is no regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    unsigned char riff[12];
    if (!in.read(reinterpret_cast<char*>(riff), 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0) {
        error = "cannot read " + name + ": not a WAV file (this build reads WAV only)";
        return false;
    }
    std::uint16_t format = 0;
    int bits = 0;
    bool haveFormat = false;
    unsigned char chunk[8];
    while (in.read(reinterpret_cast<char*>(chunk), 8)) {
        const std::uint32_t size = le(chunk + 4, 4);
        // Sixteen bytes cover the fields read below and 64 is the buffer's size; a chunk outside
        // that range is skipped like an unknown one.
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16 && size <= 64) {
            unsigned char fmt[64];
            if (!in.read(reinterpret_cast<char*>(fmt), size)) {
                break;
            }
            format = static_cast<std::uint16_t>(le(fmt, 2));
            out.channels = static_cast<int>(le(fmt + 2, 2));
            out.sampleRate = static_cast<int>(le(fmt + 4, 4));
            bits = static_cast<int>(le(fmt + 14, 2));
            if (format == kExtensible && size >= 26) {
                format = static_cast<std::uint16_t>(le(fmt + 24, 2)); // the sub-format's tag
            }
            haveFormat = true;
            // Chunks are padded to an even length, and the size leaves out the pad byte.
            in.seekg(size % 2, std::ios::cur);
            continue;
        }
        if (std::memcmp(chunk, "data", 4) != 0) {
            in.seekg(size + size % 2, std::ios::cur);
            continue;
        }
        const bool known =
            (format == kPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) ||
            (format == kFloat && (bits == 32 || bits == 64));
        if (!haveFormat || !known || out.channels < 1) {
            error = "cannot read " + name + ": not a WAV of integer or float samples";
            return false;
        }
        const std::int64_t frameBytes = std::int64_t{out.channels} * (bits / 8);
        // Rounds down, dropping a trailing partial frame: 24-bit stereo has 6-byte frames, so 20
        // bytes give 3.
        out.frames = size / frameBytes;
        if (out.frames < 1) {
            error = name + " holds no samples";
            return false;
        }
        // Dividing the limit avoids a product that could overflow.
        if (out.frames > mostSamples / out.channels) {
            error = name + " holds more samples than a buffer holds";
            return false;
        }
        if (!withSamples) {
            return true;
        }
        std::vector<unsigned char> bytes(static_cast<std::size_t>(out.frames * frameBytes));
        if (!in.read(reinterpret_cast<char*>(bytes.data()),
                     static_cast<std::streamsize>(bytes.size()))) {
            error = "cannot read " + name + ": it ends within its samples";
            return false;
        }
        const std::size_t count = static_cast<std::size_t>(out.frames) * out.channels;
        out.samples.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            out.samples[i] = sampleAt(bytes.data() + i * (bits / 8), format, bits);
        }
        return true;
    }
    // Reached when the stream ends before a data chunk, or inside the format chunk.
    error = "cannot read " + name + ": no samples found";
    return false;
}

std::string floatWavHeader(int channels, int sampleRate, std::int64_t frames) {
    const auto dataBytes = static_cast<std::uint32_t>(frames * channels * 4);
    std::string h = "RIFF";
    // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36; 100 stereo frames give 36
    // + 800 = 836.
    put(h, 36 + dataBytes, 4);
    h += "WAVEfmt ";
    put(h, 16, 4);
    put(h, kFloat, 2);
    put(h, static_cast<std::uint32_t>(channels), 2);
    put(h, static_cast<std::uint32_t>(sampleRate), 4);
    put(h, static_cast<std::uint32_t>(sampleRate * channels * 4), 4);
    put(h, static_cast<std::uint32_t>(channels * 4), 2);
    put(h, 32, 2);
    h += "data";
    put(h, dataBytes, 4);
    return h;
}

} // namespace voktool
