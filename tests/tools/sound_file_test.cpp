// Sound files: formats and their limits, clipping, and the temporary file that becomes the
// target only on commit.
#include "tool_test_folder.h"
#include "tools/vokSoundFile.h"

#include <gtest/gtest.h>

#include <sndfile.hh>

#include <stdexcept>
#include <sys/stat.h>
#include <vector>

using namespace voktool;

namespace {

std::vector<double> ramp(std::int64_t frames) {
    std::vector<double> v(static_cast<std::size_t>(frames * 2));
    for (std::size_t i = 0; i < v.size(); ++i) {
        v[i] = static_cast<double>(i % 200) / 100.0 - 1.0;
    }
    return v;
}

OutputFormat format(OutputFormat::Container c, OutputFormat::Bits b) {
    OutputFormat f;
    f.container = c;
    f.bits = b;
    return f;
}

} // namespace

TEST(SoundFile, WritesEveryFormatItCanHold) {
    using C = OutputFormat::Container;
    using B = OutputFormat::Bits;
    struct Case {
        C container;
        B bits;
        int major;
        int subtype;
    };
    const std::vector<Case> cases = {
        {C::wav, B::float32, SF_FORMAT_WAV, SF_FORMAT_FLOAT},
        {C::wav, B::pcm16, SF_FORMAT_WAV, SF_FORMAT_PCM_16},
        {C::wav, B::pcm24, SF_FORMAT_WAV, SF_FORMAT_PCM_24},
        {C::aiff, B::float32, SF_FORMAT_AIFF, SF_FORMAT_FLOAT},
        {C::aiff, B::pcm16, SF_FORMAT_AIFF, SF_FORMAT_PCM_16},
        {C::flac, B::pcm16, SF_FORMAT_FLAC, SF_FORMAT_PCM_16},
        {C::flac, B::pcm24, SF_FORMAT_FLAC, SF_FORMAT_PCM_24},
    };
    TestFolder folder;
    for (const Case& c : cases) {
        const OutputFormat f = format(c.container, c.bits);
        const std::filesystem::path target = folder / (std::string("out") + f.extension());
        const std::vector<double> frames = ramp(1000);
        {
            SoundWriter writer(target, f, 44100, 2);
            writer.write(frames.data(), 600);
            writer.write(frames.data() + 1200, 400);
            writer.commit();
        }
        SndfileHandle in(target.string());
        ASSERT_EQ(in.error(), SF_ERR_NO_ERROR) << target;
        EXPECT_EQ(in.format() & SF_FORMAT_TYPEMASK, c.major) << target;
        EXPECT_EQ(in.format() & SF_FORMAT_SUBMASK, c.subtype) << target;
        EXPECT_EQ(in.samplerate(), 44100);
        EXPECT_EQ(in.channels(), 2);
        EXPECT_EQ(in.frames(), 1000);
        std::vector<double> back(2000);
        in.readf(back.data(), 1000);
        for (std::size_t i = 0; i < back.size(); ++i) {
            ASSERT_NEAR(back[i], frames[i], 1.0 / 16384) << target << " sample " << i;
        }
        std::filesystem::remove(target);
    }
}

TEST(SoundFile, RefusesFloatInFlac) {
    const OutputFormat flac = format(OutputFormat::Container::flac, OutputFormat::Bits::float32);
    EXPECT_EQ(checkFormat(flac),
              "FLAC cannot hold 32-bit float samples: use --bits 16 or --bits 24");
    EXPECT_EQ(checkFormat(format(OutputFormat::Container::wav, OutputFormat::Bits::pcm24)), "");
    TestFolder folder;
    EXPECT_THROW(SoundWriter(folder / "x.flac", flac, 48000, 2), std::runtime_error);
    EXPECT_TRUE(folder.files().empty());
}

TEST(SoundFile, IntegerFormatsClipInsteadOfWrapping) {
    TestFolder folder;
    for (const auto bits : {OutputFormat::Bits::pcm16, OutputFormat::Bits::pcm24}) {
        const std::filesystem::path target = folder / "loud.wav";
        const std::vector<double> loud = {1.5, -1.5, 3.0, -3.0, 0.5, -0.5};
        SoundWriter writer(target, format(OutputFormat::Container::wav, bits), 48000, 2);
        writer.write(loud.data(), 3);
        EXPECT_EQ(writer.clippedSamples(), 4);
        writer.commit();
        SndfileHandle in(target.string());
        std::vector<int> back(6);
        in.readf(back.data(), 3);
        EXPECT_GT(back[0], 2147000000);
        EXPECT_LT(back[1], -2147000000);
        EXPECT_GT(back[2], 2147000000);
        EXPECT_LT(back[3], -2147000000);
        EXPECT_NEAR(back[4], 1 << 30, 1 << 16);
    }
}

TEST(SoundFile, TargetAppearsOnlyOnCommit) {
    TestFolder folder;
    const std::filesystem::path target = folder.write("keep.wav", "old contents");
    const OutputFormat wav;
    {
        SoundWriter writer(target, wav, 48000, 2);
        const std::vector<double> frames = ramp(64);
        writer.write(frames.data(), 64);
        EXPECT_EQ(writer.temporaryPath().parent_path(), folder.path());
        EXPECT_TRUE(std::filesystem::exists(writer.temporaryPath()));
        EXPECT_EQ(folder.files().size(), 2u);
    }
    EXPECT_EQ(folder.files(), std::vector<std::string>{"keep.wav"});
    EXPECT_EQ(std::filesystem::file_size(target), 12u) << "an abandoned render left the old file";

    std::filesystem::path temporary;
    {
        SoundWriter writer(target, wav, 48000, 2);
        temporary = writer.temporaryPath();
        writer.commit();
    }
    EXPECT_FALSE(std::filesystem::exists(temporary));
    EXPECT_EQ(folder.files(), std::vector<std::string>{"keep.wav"});
    EXPECT_EQ(SndfileHandle(target.string()).error(), SF_ERR_NO_ERROR);

    // The file gets the permissions any new file gets here, not mkstemp's private ones.
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(SoundFile, WriterFailsInAMissingFolder) {
    EXPECT_THROW(SoundWriter("/nonexistent/folder/x.wav", OutputFormat(), 48000, 2),
                 std::runtime_error);
}

TEST(SoundFile, ReadsWhatItWrote) {
    TestFolder folder;
    const std::filesystem::path target = folder / "in.wav";
    const std::vector<double> frames = ramp(100);
    {
        SoundWriter writer(target, OutputFormat(), 22050, 2);
        writer.write(frames.data(), 100);
        writer.commit();
    }
    BufferData d;
    std::string error;
    ASSERT_TRUE(readSoundFile(target, d, error)) << error;
    EXPECT_EQ(d.frames, 100);
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.sampleRate, 22050.0);
    ASSERT_EQ(d.samples.size(), 200u);
    EXPECT_FLOAT_EQ(d.samples[3], static_cast<float>(frames[3]));
}

TEST(SoundFile, ReadingRefusesWhatIsNotSound) {
    TestFolder folder;
    const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
        {folder / "missing.wav", "cannot read the sound file"},
        {folder.write("text.wav", "this is not a sound file"), "cannot read the sound file"},
    };
    for (const auto& [path, says] : cases) {
        BufferData d;
        std::string error;
        EXPECT_FALSE(readSoundFile(path, d, error));
        EXPECT_NE(error.find(says), std::string::npos) << error;
        EXPECT_NE(error.find(path.string()), std::string::npos) << error;
    }
}

TEST(SoundFile, FormatNames) {
    EXPECT_EQ(containerFromName("aiff"), OutputFormat::Container::aiff);
    EXPECT_EQ(containerFromName("mp3"), std::nullopt);
    EXPECT_EQ(containerFromPath("a/b.FLAC"), OutputFormat::Container::flac);
    EXPECT_EQ(containerFromPath("b.aif"), OutputFormat::Container::aiff);
    EXPECT_EQ(containerFromPath("b.ogg"), std::nullopt);
    EXPECT_EQ(bitsFromName("24"), OutputFormat::Bits::pcm24);
    EXPECT_EQ(bitsFromName("32"), std::nullopt);
}
