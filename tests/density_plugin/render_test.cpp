// vok.density~'s rendered blocks: grains read from a sound file the host loaded, at the file's
// rate and transposed, forward and backward, panned by the object's messages.
#include "density_fixture.h"
#include "tests/support/engine_support.h"
#include "tests/support/simd_forced.h"

#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

/// A private folder for the test's files, removed with it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "vok-density-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~TempDir() {
        if (!path_.empty()) {
            fs::remove_all(path_);
        }
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

/// Writes interleaved float samples as a WAV file.
bool writeWav(const fs::path& file, const std::vector<float>& samples, int channels, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    if (f == nullptr) {
        return false;
    }
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    const bool ok = sf_writef_float(f, samples.data(), frames) == frames;
    return sf_close(f) == 0 && ok;
}

/// Frame k of the file's first channel.
float tone(std::int64_t k) {
    return static_cast<float>(0.8 * std::sin(0.05 * static_cast<double>(k)));
}

struct FileCase {
    int fileRate;            ///< Hz
    double semitones;        ///< "setPitch"
    int framesPerTwoOutputs; ///< frames the grain passes in two output samples
};

// The file's frame count is a power of two, so every read position is exact: output sample i
// reads frame (i + 1) × step, the first channel only, scaled by the level 0.5.
TEST_F(DensityTest, GrainsReadTheFirstChannelOfASoundFileReadByTheHost) {
    constexpr std::int64_t kFrames = 4096;
    const std::vector<FileCase> cases = {
        {44100, 0.0, 2},  // the file's own speed: one frame per output sample
        {44100, 12.0, 4}, // an octave up: two frames
        {22050, 0.0, 1},  // a file at half the output rate: half a frame
        {22050, 12.0, 2}, {88200, -12.0, 2},
    };
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::vector<float> stereo;
    for (std::int64_t k = 0; k < kFrames; ++k) {
        stereo.push_back(tone(k));
        stereo.push_back(0.9f); // never read
    }
    buffer("win", flat(256));
    for (const FileCase& c : cases) {
        const fs::path file = dir.path() / ("tone-" + std::to_string(c.fileRate) + ".wav");
        ASSERT_TRUE(writeWav(file, stereo, 2, c.fileRate));
        readBuffer("file", file.string());
        ASSERT_EQ(vokhost::bufferData("file")->sampleRate, c.fileRate);
        t_density* x = make("vok.density~ file win");
        vokhost::send(ob(x), "setPitch", {vokhost::atomFloat(c.semitones)});
        send(x, "grain");
        for (std::int64_t block = 0; block < 4; ++block) {
            run();
            const std::vector<double> left = output(x, 0);
            const std::vector<double> right = output(x, 1);
            ASSERT_EQ(left.size(), 64u);
            for (std::int64_t i = 0; i < 64; ++i) {
                const std::int64_t frame = (block * 64 + i + 1) * c.framesPerTwoOutputs / 2;
                const double expected = static_cast<double>(tone(frame)) * 0.5;
                EXPECT_EQ(left[i], expected) << c.fileRate << " " << c.semitones << " " << frame;
                EXPECT_EQ(right[i], expected) << c.fileRate << " " << c.semitones << " " << frame;
            }
        }
        destroy(x);
    }
}

TEST_F(DensityTest, AReversedGrainReadsTheSampleBackwardsAndLoopsPastItsStart) {
    constexpr std::int64_t kFrames = 2048;
    buffer("ramp", ramp(kFrames));
    buffer("win", flat(256));
    t_density* x = make("vok.density~ ramp win");
    send(x, "setPhase 0.5");
    send(x, "reverse 1");
    send(x, "grain");
    run();
    std::vector<double> out = output(x, 0);
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i], 0.5 * static_cast<double>(1024 - 1 - i) / kFrames) << i;
        if (i > 0) {
            EXPECT_LT(out[i], out[i - 1]) << i;
        }
    }

    // The direction acts on the sounding grain from the next block on.
    send(x, "reverse 0");
    run();
    out = output(x, 0);
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i], 0.5 * static_cast<double>(1024 - 64 + 1 + i) / kFrames) << i;
    }

    // From the start position 0, backwards wraps to the last frame.
    t_density* y = make("vok.density~ ramp win");
    send(y, "reverse 1");
    send(y, "grain");
    run();
    out = output(y, 0);
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i], 0.5 * static_cast<double>(kFrames - 1 - i) / kFrames) << i;
    }
}

TEST_F(DensityTest, ManualPanningSplitsTheGrainBetweenTheOutlets) {
    buffer("ramp", ramp(1024));
    buffer("win", flat(256));
    t_density* x = make("vok.density~ ramp win");
    send(x, "setPanningMode 1");
    send(x, "setWidth 0.25");
    send(x, "setLevel 0.8");
    send(x, "grain");
    run();
    const std::vector<double> left = output(x, 0);
    const std::vector<double> right = output(x, 1);
    for (std::size_t i = 0; i < left.size(); ++i) {
        const double v = static_cast<double>(i + 1) / 1024.0 * 0.8;
        EXPECT_EQ(left[i], v * 0.75) << i;
        EXPECT_EQ(right[i], v * 0.25) << i;
    }
}

// A dense stream through the object's vector kernels (VOK_SIMD's, or the CPU's best) and through
// a twin object held to the scalar renderer: the same bits in every block, forward and backward,
// from a sample of two channels.
TEST_F(DensityTest, TheVectorKernelsSoundAsTheScalarRenderer) {
    vokhost::BufferData sample = ramp(3000);
    sample.channels = 2;
    sample.frames = 1500;
    buffer("ramp", sample);
    buffer("win", ramp(700));
    t_density* vector = make("vok.density~ ramp win");
    t_density* scalar = make("vok.density~ ramp win");
    EXPECT_EQ(vector->engine->simd.path, forcedSimdPath());
    scalar->engine->simd = vokSimdKernels{};
    for (t_density* x : {vector, scalar}) {
        x->engine->rngState = 12345;
        for (const char* m :
             {"setPitch 7", "setRndPitch 24", "setPhase 0.3", "setLength 30", "setRndLength 0.5",
              "setDensity 3000", "setRndDensity 0.5", "setWidth 0.5", "interp 1", "start 1"}) {
            ASSERT_TRUE(send(x, m)) << m;
        }
    }
    for (int block = 0; block < 120; ++block) {
        if (block == 60) {
            for (t_density* x : {vector, scalar}) {
                send(x, "interp 0");
                send(x, "setInvert 1");
            }
        }
        run();
        ASSERT_TRUE(sameBits(output(vector, 0), output(scalar, 0))) << "block " << block;
        ASSERT_TRUE(sameBits(output(vector, 1), output(scalar, 1))) << "block " << block;
    }
    EXPECT_FALSE(silent(vector));
    EXPECT_GT(vector->engine->activeGrains.load(), 32);
}

TEST_F(DensityTest, StartEmitsGrainsAtTheDensityAndStopEndsTheStream) {
    buffer("ramp", ramp(1024));
    buffer("win", flat(256));
    t_density* x = make("vok.density~ ramp win");
    send(x, "setDensity 441"); // one grain every 100 samples
    send(x, "setLength 10");   // of 441 samples each
    send(x, "overlap 3");
    send(x, "start 1");
    int most = 0;
    for (int block = 0; block < 30; ++block) {
        run();
        EXPECT_FALSE(silent(x)) << block;
        most = std::max(most, x->engine->activeGrains.load());
    }
    EXPECT_EQ(most, 3); // five would overlap: the limit holds the others back
    send(x, "start 0");
    run(10);
    EXPECT_EQ(x->engine->activeGrains, 0);
    EXPECT_TRUE(silent(x));
}

} // namespace
