// Sound files: formats and their limits, clipping, and the temporary file that becomes the
// target only on commit.
#include "tool_test_folder.h"
#include "tools/vokSoundFile.h"

#include <gtest/gtest.h>

#include <sndfile.hh>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace voktool;

namespace {

// Interleaved stereo, hence two values a frame. They climb from -1.0 to 0.99 in steps of 0.01 and
// start again every 200 values; staying below 1.0 keeps integer formats from clipping them.
std::vector<double> ramp(std::int64_t frames) {
    std::vector<double> v(static_cast<std::size_t>(frames * 2));
    for (std::size_t i = 0; i < v.size(); ++i) {
        v[i] = static_cast<double>(i % 200) / 100.0 - 1.0;
    }
    return v;
}

// Builds the target by hand, without resolveTarget. The empty last field is the mode: no
// permissions to carry over, even where a test passes a path that already exists.
OutputTarget newFile(const std::filesystem::path& path) {
    return OutputTarget{OutputTarget::Kind::replace, path, std::nullopt};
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
        {C::rf64, B::float32, SF_FORMAT_RF64, SF_FORMAT_FLOAT},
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
            // The inner scope ends the writer before the file is opened for reading.
            SoundWriter writer(newFile(target), f, 44100, 2);
            writer.write(frames.data(), 600);
            // Writes take interleaved samples but count frames: after 600 stereo frames the next
            // one starts at value 1200. Two calls of unequal size check that the pieces join
            // without a gap.
            writer.write(frames.data() + 1200, 400);
            writer.commit();
        }
        // No PEAK chunk, whose time stamp would make one take two different files (libsndfile's
        // RF64 writer adds one whatever it is told, so those may differ in it).
        std::ostringstream bytes;
        bytes << std::ifstream(target, std::ios::binary).rdbuf();
        if (c.major != SF_FORMAT_RF64) {
            EXPECT_EQ(bytes.str().find("PEAK"), std::string::npos) << target;
        }
        SndfileHandle in(target.string());
        ASSERT_EQ(in.error(), SF_ERR_NO_ERROR) << target;
        // libsndfile packs container and sample type into one integer, so each is masked out
        // before it is compared.
        EXPECT_EQ(in.format() & SF_FORMAT_TYPEMASK, c.major) << target;
        EXPECT_EQ(in.format() & SF_FORMAT_SUBMASK, c.subtype) << target;
        EXPECT_EQ(in.samplerate(), 44100);
        EXPECT_EQ(in.channels(), 2);
        EXPECT_EQ(in.frames(), 1000);
        std::vector<double> back(2000);
        in.readf(back.data(), 1000);
        for (std::size_t i = 0; i < back.size(); ++i) {
            // 1/16384 is two steps of a 16-bit sample, the coarsest format in the table, and so
            // leaves room for its rounding.
            ASSERT_NEAR(back[i], frames[i], 1.0 / 16384) << target << " sample " << i;
        }
        // Several cases share a name such as out.wav. Removing it makes sure that the next case
        // reads its own file and not this one.
        std::filesystem::remove(target);
    }
}

TEST(SoundFile, RefusesFloatInFlac) {
    const OutputFormat flac = format(OutputFormat::Container::flac, OutputFormat::Bits::float32);
    // checkFormat answers with the text for the user, and an empty string means that the format
    // can be written.
    EXPECT_EQ(checkFormat(flac),
              "FLAC cannot hold 32-bit float samples: use --bits 16 or --bits 24");
    EXPECT_EQ(checkFormat(format(OutputFormat::Container::wav, OutputFormat::Bits::pcm24)), "");
    TestFolder folder;
    EXPECT_THROW(SoundWriter(newFile(folder / "x.flac"), flac, 48000, 2), std::runtime_error);
    // The constructor has to refuse before it creates its temporary file, or something would be
    // left in the folder.
    EXPECT_TRUE(folder.files().empty());
}

TEST(SoundFile, IntegerFormatsClipInsteadOfWrapping) {
    TestFolder folder;
    for (const auto bits : {OutputFormat::Bits::pcm16, OutputFormat::Bits::pcm24}) {
        const std::filesystem::path target = folder / "loud.wav";
        const std::vector<double> loud = {1.5, -1.5, 3.0, -3.0, 0.5, -0.5};
        SoundWriter writer(newFile(target), format(OutputFormat::Container::wav, bits), 48000, 2);
        writer.write(loud.data(), 3);
        // Counts samples, not frames: four of the six values lie outside -1 to 1.
        EXPECT_EQ(writer.clippedSamples(), 4);
        writer.commit();
        SndfileHandle in(target.string());
        std::vector<int> back(6);
        in.readf(back.data(), 3);
        // Read as int, samples are scaled to the full 32 bits whatever the file's width, so one
        // limit serves both: the largest 16-bit value arrives as 32767 * 65536 = 2147418112. Had
        // 1.5 wrapped, it would come back negative.
        EXPECT_GT(back[0], 2147000000);
        EXPECT_LT(back[1], -2147000000);
        EXPECT_GT(back[2], 2147000000);
        EXPECT_LT(back[3], -2147000000);
        // 0.5 of full scale is 2 to the 30th, and the tolerance is one 16-bit step at this scale.
        EXPECT_NEAR(back[4], 1 << 30, 1 << 16);
    }
}

TEST(SoundFile, TargetAppearsOnlyOnCommit) {
    TestFolder folder;
    const std::filesystem::path target = folder.write("keep.wav", "old contents");
    const OutputTarget keep = newFile(target);
    const OutputFormat wav;
    {
        SoundWriter writer(keep, wav, 48000, 2);
        const std::vector<double> frames = ramp(64);
        writer.write(frames.data(), 64);
        // The temporary file sits beside the target because a rename can replace a file in one
        // step only within the same file system.
        EXPECT_EQ(writer.temporaryPath().parent_path(), folder.path());
        EXPECT_TRUE(std::filesystem::exists(writer.temporaryPath()));
        EXPECT_EQ(folder.files().size(), 2u);
    }
    // Leaving the scope without commit() has to remove the temporary file.
    EXPECT_EQ(folder.files(), std::vector<std::string>{"keep.wav"});
    // "old contents" is 12 bytes long.
    EXPECT_EQ(std::filesystem::file_size(target), 12u) << "an abandoned render left the old file";

    std::filesystem::path temporary;
    {
        SoundWriter writer(keep, wav, 48000, 2);
        // Kept as a copy because the check below needs the path after the writer is gone.
        temporary = writer.temporaryPath();
        writer.commit();
    }
    EXPECT_FALSE(std::filesystem::exists(temporary));
    EXPECT_EQ(folder.files(), std::vector<std::string>{"keep.wav"});
    // The old text was not a sound file, so opening without an error shows that the target was
    // replaced. No frames were written, and the result still has a valid header.
    EXPECT_EQ(SndfileHandle(target.string()).error(), SF_ERR_NO_ERROR);

    // The file gets the permissions any new file gets here, not mkstemp's private ones.
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The umask can be read only by setting it, so it is set to 0 and put back at once. With a
    // umask of 022 the expected mode is 0644.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(SoundFile, WriterFailsInAMissingFolder) {
    // The failure has to come from the constructor, before any rendering is done, and not from a
    // later write or commit.
    EXPECT_THROW(SoundWriter(newFile("/nonexistent/folder/x.wav"), OutputFormat(), 48000, 2),
                 std::runtime_error);
}

TEST(SoundFile, WavBecomesRf64WhereItsSizesWouldWrap) {
    using C = OutputFormat::Container;
    using B = OutputFormat::Bits;
    // A WAV's sizes count bytes in 32 bits: the largest WAV leaves room for its header's chunks.
    const std::int64_t kHeader = 512;
    for (const auto& [bits, bytes] :
         {std::pair{B::float32, 4}, std::pair{B::pcm16, 2}, std::pair{B::pcm24, 3}}) {
        std::int64_t largest = 0;
        // A small file, the largest that fits, one frame more, and one far beyond 32 bits. Two
        // channels of 4 bytes make 8 bytes a frame, so the limit is divided by 8 there and by 4 or
        // 6 for the other widths. The 1 is 64 bits wide because an int cannot be shifted by 33.
        for (std::int64_t frames : {std::int64_t{1000}, kRiffDataLimit / (2 * bytes),
                                    kRiffDataLimit / (2 * bytes) + 1, std::int64_t{1} << 33}) {
            // Made anew for each length, since fitFormat may change the container of the format it
            // is given.
            OutputFormat f = format(C::wav, bits);
            EXPECT_EQ(fitFormat(f, frames, 2), "");
            if (f.container == C::wav) {
                largest = std::max(largest, frames);
                EXPECT_LE(frames * 2 * bytes + kHeader, 0xFFFFFFFFll) << frames;
            } else {
                EXPECT_EQ(f.container, C::rf64) << frames;
            }
        }
        EXPECT_EQ(largest, kRiffDataLimit / (2 * bytes)) << "one frame more is RF64";
        // AIFF has the same sizes and no such extension: refused, naming the limit.
        OutputFormat aiff = format(C::aiff, bits);
        EXPECT_EQ(fitFormat(aiff, largest, 2), "");
        // The refusal gives the limit in frames for this sample width and channel count, so the
        // number differs for each of the three widths.
        const std::string refusal = fitFormat(aiff, largest + 1, 2);
        EXPECT_NE(refusal.find("AIFF holds at most 4 GiB"), std::string::npos) << refusal;
        EXPECT_NE(refusal.find(std::to_string(largest) + " frames"), std::string::npos) << refusal;
        OutputFormat flac = format(C::flac, B::pcm24);
        // FLAC does not keep its sizes in such 32-bit fields, so the same length passes and the
        // container stays as it was.
        EXPECT_EQ(fitFormat(flac, largest + 1, 2), "");
        EXPECT_EQ(flac.container, C::flac);
    }
}

TEST(SoundFile, PeakBeforeClippingAndInDecibels) {
    TestFolder folder;
    const std::vector<double> frames = {0.25, -0.5, 1.25, -2.0, 0.0, 0.1};
    SoundWriter writer(newFile(folder / "p.wav"), OutputFormat(), 48000, 2);
    EXPECT_EQ(writer.peak(), 0.0);
    // The frames are written out of order on purpose: first the one that peaks at 0.5, then the
    // quiet one at offset 4, then the loud one at offset 2. The quiet frame shows that the peak
    // never falls.
    writer.write(frames.data(), 1);
    EXPECT_EQ(writer.peak(), 0.5);
    writer.write(frames.data() + 4, 1);
    EXPECT_EQ(writer.peak(), 0.5);
    writer.write(frames.data() + 2, 1);
    EXPECT_EQ(writer.peak(), 2.0) << "of either sign";
    EXPECT_EQ(writer.clippedSamples(), 0) << "a float file clips nothing";
    // The level is 20 * log10(peak): 0.5 gives -6.02 and 1.29 gives 2.21, each rounded to one
    // decimal, with a plus sign from 0 dB up. Zero of either sign has no logarithm and reads as
    // -inf.
    const std::vector<std::pair<double, std::string>> cases = {
        {0.0, "-inf dBFS"},  {1.0, "+0.0 dBFS"},    {0.5, "-6.0 dBFS"},
        {1.29, "+2.2 dBFS"}, {1e-9, "-180.0 dBFS"}, {-0.0, "-inf dBFS"},
    };
    for (const auto& [peak, text] : cases) {
        EXPECT_EQ(dbfs(peak), text) << peak;
    }
}

TEST(SoundFile, TargetsByKind) {
    TestFolder folder;
    folder.write("old.wav", "x");
    ASSERT_EQ(mkdir((folder / "sub").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0644), 0);
    // The link is relative, so it must be resolved from the folder it lies in. The file it names
    // does not exist yet, which is allowed as long as its folder does.
    ASSERT_EQ(symlink("sub/linked.wav", (folder / "link.wav").c_str()), 0);
    ASSERT_EQ(symlink((folder / "pipe").c_str(), (folder / "pipelink").c_str()), 0);
    // A link to itself, which a resolver without a limit would follow for ever.
    ASSERT_EQ(symlink("loop", (folder / "loop").c_str()), 0);
    using K = OutputTarget::Kind;
    struct Case {
        std::filesystem::path path;
        K kind;
        std::filesystem::path file;
        std::string refusal;
    };
    // Regular and new files are replaced; a pipe and "-" are copied to, since renaming over a pipe
    // would put a file in its place and its reader would get nothing. For links the file is the
    // one they lead to, so the link itself survives. In the refused rows the kind has no meaning
    // and is not checked.
    const std::vector<Case> cases = {
        {folder / "new.wav", K::replace, folder / "new.wav", ""},
        {folder / "old.wav", K::replace, folder / "old.wav", ""},
        {folder / "link.wav", K::replace, folder / "sub/linked.wav", ""},
        {folder / "pipe", K::copy, folder / "pipe", ""},
        {folder / "pipelink", K::copy, folder / "pipe", ""},
        {"-", K::copy, "", ""},
        {folder / "sub", K::replace, "", "is a folder"},
        {folder / "missing/new.wav", K::replace, "", "cannot write in"},
        {folder / "loop", K::replace, "", "too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        std::string error;
        const std::optional<OutputTarget> t = resolveTarget(c.path, error);
        if (!c.refusal.empty()) {
            EXPECT_FALSE(t) << c.path;
            EXPECT_NE(error.find(c.refusal), std::string::npos) << c.path << ": " << error;
            continue;
        }
        ASSERT_TRUE(t) << c.path << ": " << error;
        EXPECT_EQ(t->kind, c.kind) << c.path;
        EXPECT_EQ(t->file, c.file) << c.path;
    }
    std::string error;
    ASSERT_EQ(chmod((folder / "old.wav").c_str(), 0640), 0);
    // An existing file's permissions travel with the target, so that the file replacing it can be
    // given the same. A new file has none to carry over.
    EXPECT_EQ(resolveTarget(folder / "old.wav", error)->mode, 0640u);
    EXPECT_EQ(resolveTarget(folder / "new.wav", error)->mode, std::nullopt);
}

TEST(SoundFile, LeftoversAreUnlockedFilesOfTheTargetsPattern) {
    TestFolder folder;
    const OutputTarget target = newFile(folder / "take.wav");
    folder.write("take.wav", "an earlier render");
    const std::filesystem::path stale = folder.write(".take.wav.a1B2c3", "killed");
    const std::filesystem::path running = folder.write(".take.wav.Zz9Yy8", "under way");
    // The pattern is a dot, the target's full name, another dot and six letters or digits. Each
    // name here breaks one part of it: three characters, seven, another target, no leading dot, a
    // hyphen.
    for (const char* other : {".take.wav.abc", ".take.wav.abcdefg", ".other.wav.a1B2c3",
                              "take.wav.a1B2c3", ".take.wav.a1-2c3"}) {
        folder.write(other, "not ours");
    }
    const int held = open(running.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    // Stands in for a render still running. A flock belongs to one opening of a file, so the lock
    // counts against other openings even within this process.
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    EXPECT_EQ(leftovers(target), std::vector<std::filesystem::path>{stale});
    // A copy target has no file of its own to replace, so there is no pattern to search for.
    EXPECT_TRUE(leftovers(OutputTarget{OutputTarget::Kind::copy, {}, std::nullopt}).empty());
    {
        SoundWriter writer(target, OutputFormat(), 48000, 2);
        // Creating a writer clears the stale files of its target first.
        EXPECT_FALSE(std::filesystem::exists(stale));
        EXPECT_TRUE(std::filesystem::exists(running)) << "a render under way keeps its file";
        EXPECT_TRUE(leftovers(target).empty()) << "the writer's own file is locked";
    }
    close(held);
    // Counted after the writer has gone, so its uncommitted temporary file is no longer there.
    // Closing the descriptor released the lock but deletes nothing.
    EXPECT_EQ(folder.files().size(), 7u) << "take.wav, the running render's file, five others";
}

TEST(SoundFile, ReadsWhatItWrote) {
    TestFolder folder;
    const std::filesystem::path target = folder / "in.wav";
    const std::vector<double> frames = ramp(100);
    {
        SoundWriter writer(newFile(target), OutputFormat(), 22050, 2);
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
    // Samples are interleaved, so index 3 is the second channel of frame 1, with the value -0.97.
    // The reader returns floats, hence the cast and the comparison in float precision.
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
    // File extensions are matched whatever their case, and both .aif and .aiff mean AIFF. An
    // unknown name or extension gives no value instead of a default.
    EXPECT_EQ(containerFromPath("a/b.FLAC"), OutputFormat::Container::flac);
    EXPECT_EQ(containerFromPath("b.aif"), OutputFormat::Container::aiff);
    EXPECT_EQ(containerFromPath("b.ogg"), std::nullopt);
    EXPECT_EQ(bitsFromName("24"), OutputFormat::Bits::pcm24);
    EXPECT_EQ(bitsFromName("32"), std::nullopt);
}
