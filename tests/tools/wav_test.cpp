// The minimal WAV reader and float header of builds without libsndfile, held to libsndfile: it
// reads what libsndfile writes as libsndfile reads it, and libsndfile reads what it writes.
#include "tool_test_folder.h"
#include "tools/vokWav.h"

#include <gtest/gtest.h>

#include <sndfile.hh>

#include <cmath>
#include <fstream>
#include <vector>

using namespace voktool;

namespace {

// Values that reach both ends of every integer format and the bits below 16.
std::vector<float> testSamples(std::size_t count) {
    // `count` must be at least 2, as the first two values are set by hand below.
    std::vector<float> v(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The factor 1.02 takes some peaks just beyond full scale, so the writer has to clip them.
        v[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i)) * 1.02);
    }
    v[0] = -1.0f;
    // About 1e-6 below full scale: less than one step of 16 bits, but some 8 steps of 24 bits.
    v[1] = 0.999999f;
    return v;
}

} // namespace

TEST(Wav, ReadsWhatLibsndfileWritesAsLibsndfileReadsIt) {
    struct Case {
        const char* name;
        int format;
        int channels;
    };
    const std::vector<Case> cases = {
        {"8-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1},
        {"16-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
        {"24-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1},
        {"32-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2},
        {"float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2},
        {"double", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1},
        {"extensible 24-bit", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 3},
        {"extensible float", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 4},
    };
    TestFolder folder;
    // An odd count makes the data of the 8-bit and 24-bit cases an odd number of bytes, such as
    // 999 * 3 = 2997, which RIFF follows with a padding byte.
    constexpr std::int64_t kFrames = 999;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = folder / "in.wav";
        const std::vector<float> written = testSamples(kFrames * c.channels);
        {
            // The inner scope closes the handle, which completes the file before it is read back.
            SndfileHandle out(file.string(), SFM_WRITE, c.format, c.channels, 44100);
            ASSERT_EQ(out.error(), SF_ERR_NO_ERROR);
            // Without clipping, libsndfile may wrap values beyond full scale round to the other
            // sign in integer formats.
            out.command(SFC_SET_CLIPPING, nullptr, SF_TRUE);
            ASSERT_EQ(out.writef(written.data(), kFrames), kFrames);
        }
        SndfileHandle in(file.string());
        // The yardstick is what libsndfile reads back and not `written`, since the integer formats
        // have rounded and clipped the values.
        std::vector<float> expected(written.size());
        ASSERT_EQ(in.readf(expected.data(), kFrames), kFrames);

        WavSound shape;
        std::string error;
        // With false, readWav reports the shape and leaves the samples empty. The limit of 1 << 20
        // is far above the largest case, 999 * 4 = 3996 samples.
        ASSERT_TRUE(readWav(file, false, 1 << 20, shape, error)) << error;
        EXPECT_EQ(shape.frames, kFrames);
        EXPECT_EQ(shape.channels, c.channels);
        EXPECT_EQ(shape.sampleRate, 44100);
        EXPECT_TRUE(shape.samples.empty());

        WavSound sound;
        ASSERT_TRUE(readWav(file, true, 1 << 20, sound, error)) << error;
        EXPECT_EQ(sound.samples, expected);
    }
}

TEST(Wav, FloatHeaderIsReadByLibsndfile) {
    TestFolder folder;
    const std::filesystem::path file = folder / "out.wav";
    const std::vector<float> samples = testSamples(3 * 500);
    {
        // Closed at the end of the scope, so that the buffered bytes are in the file before
        // libsndfile opens it.
        std::ofstream out(file, std::ios::binary);
        const std::string header = floatWavHeader(3, 96000, 500);
        out.write(header.data(), static_cast<std::streamsize>(header.size()));
        // The floats go out as they lie in memory, which fits the little-endian WAV format on a
        // little-endian machine.
        out.write(reinterpret_cast<const char*>(samples.data()),
                  static_cast<std::streamsize>(samples.size() * sizeof(float)));
    }
    SndfileHandle in(file.string());
    ASSERT_EQ(in.error(), SF_ERR_NO_ERROR) << in.strError();
    EXPECT_EQ(in.format(), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(in.channels(), 3);
    EXPECT_EQ(in.samplerate(), 96000);
    ASSERT_EQ(in.frames(), 500);
    std::vector<float> read(samples.size());
    ASSERT_EQ(in.readf(read.data(), 500), 500);
    EXPECT_EQ(read, samples);
}

TEST(Wav, RefusesWhatItCannotRead) {
    TestFolder folder;
    // The length 20 is given because the literal holds zero bytes, at which a plain C string would
    // end. The RIFF size 0x24 = 36 is the finished 44 bytes less the first 8.
    std::string riff("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0", 20);
    riff.resize(riff.size() + 16); // a format chunk of zeros: no known sample format
    riff += std::string("data\0\0\0\0", 8);
    // The last two have a valid header: one announces no frames at all, the other 100 frames, or
    // 400 bytes, of which only 40 follow.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"text.wav", "not a sound file at all"},
        {"unknown.wav", riff},
        {"empty.wav", floatWavHeader(2, 48000, 0)},
        {"short.wav", floatWavHeader(1, 48000, 100) + std::string(40, '\0')},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        WavSound sound;
        std::string error;
        EXPECT_FALSE(readWav(folder.write(name, bytes), true, 1 << 20, sound, error));
        EXPECT_FALSE(error.empty());
    }
    // Too many samples for a buffer: refused from the header.
    WavSound sound;
    std::string error;
    // The limit counts samples over all channels: 2 * 100 = 200 is one more than 199, while the
    // 100 frames alone would pass.
    EXPECT_FALSE(
        readWav(folder.write("big.wav", floatWavHeader(2, 48000, 100)), false, 199, sound, error));
    EXPECT_NE(error.find("more samples"), std::string::npos) << error;
    // A folder is no sound file.
    EXPECT_FALSE(readWav(folder.path(), false, 1 << 20, sound, error));
}
