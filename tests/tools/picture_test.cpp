// Pictures of takes, read back from their PNGs through cairo and held to the picture's own
// geometry: a tone lands in its frequency row, a waveform at its level.
#include "run_vok.h"
#include "tools/vokPictureLayout.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <sys/stat.h>
#include <unistd.h>

using voktool::FrequencyAxis;
using voktool::PictureLayout;
using voktool::pictureLayout;
using voktool::sampleY;

namespace {

// A PNG read back: its size and each pixel's brightness (luminance, 0 to 1).
struct Png {
    int width = 0;
    int height = 0;
    std::vector<double> brightness; // row by row

    double at(int x, int y) const { return brightness[static_cast<std::size_t>(y * width + x)]; }
};

Png readPng(const std::filesystem::path& path) {
    Png png;
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        ADD_FAILURE() << "cannot read " << path;
        cairo_surface_destroy(s);
        return png;
    }
    png.width = cairo_image_surface_get_width(s);
    png.height = cairo_image_surface_get_height(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < png.height; ++y) {
        for (int x = 0; x < png.width; ++x) {
            std::uint32_t p = 0;
            std::memcpy(&p, data + static_cast<std::ptrdiff_t>(y) * stride + 4 * x, 4);
            png.brightness.push_back(
                (0.2126 * ((p >> 16) & 0xFF) + 0.7152 * ((p >> 8) & 0xFF) + 0.0722 * (p & 0xFF)) /
                255.0);
        }
    }
    cairo_surface_destroy(s);
    return png;
}

// Two seconds of stereo at 48 kHz: channel 1 a sine of `hz` at amplitude `amplitude` from 0.5 s
// to 1.5 s, silent before and after; channel 2 silent.
void writeTone(const std::filesystem::path& path, double hz, double amplitude) {
    SndfileHandle out(path.string(), SFM_WRITE, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000);
    std::vector<double> samples(2 * 96000, 0.0);
    for (int i = 24000; i < 72000; ++i) {
        samples[static_cast<std::size_t>(2 * i)] =
            amplitude * std::sin(2.0 * std::numbers::pi * hz * i / 48000.0);
    }
    out.writef(samples.data(), 96000);
}

// The spectrogram column of time `seconds` in a file of `duration`.
int columnAt(const PictureLayout& l, double seconds, double duration) {
    return static_cast<int>(seconds / duration * l.columns());
}

// A waveform pixel is drawn: darker than the strip's pale ground.
bool drawn(const Png& png, int x, int y) {
    return png.at(x, y) < 0.6;
}

} // namespace

TEST(Picture, AToneLandsInItsRowAndItsLevel) {
    const PictureLayout l = pictureLayout(2);
    const voktool::PixelRect& spectrogram = l.spectrogram;
    const int rows = spectrogram.height;
    const FrequencyAxis axis = FrequencyAxis::forRate(48000);
    TestFolder folder;
    // Where the rows are no finer than the spectra's bins (about 12 Hz at 48 kHz).
    for (const double wanted : {1000.0, 3000.0, 15000.0}) {
        const int row = axis.rowOf(wanted, rows);
        const double hz = axis.frequencyOfRow(row, rows);
        writeTone(folder / "tone.wav", hz, 0.5);
        const VokRun run = runVok(folder.path(), {"picture", "tone.wav", "-o", "take.png"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "drew take.png from tone.wav\n");
        const Png png = readPng(folder / "take.png");
        ASSERT_EQ(png.width, l.width);
        ASSERT_EQ(png.height, l.height);

        // Within the tone, every column's brightest row is the tone's; before and after it the
        // spectrogram is at the floor's black.
        for (int c = columnAt(l, 0.6, 2.0); c < columnAt(l, 1.4, 2.0); ++c) {
            int brightest = 0;
            for (int r = 1; r < rows; ++r) {
                if (png.at(spectrogram.x + c, spectrogram.y + r) >
                    png.at(spectrogram.x + c, spectrogram.y + brightest)) {
                    brightest = r;
                }
            }
            ASSERT_EQ(brightest, row) << hz << " Hz, column " << c;
        }
        for (const auto& [from, to] : {std::pair{0.0, 0.4}, std::pair{1.6, 2.0}}) {
            for (int c = columnAt(l, from, 2.0); c < columnAt(l, to, 2.0); ++c) {
                for (int r = 0; r < rows; ++r) {
                    ASSERT_LT(png.at(spectrogram.x + c, spectrogram.y + r), 0.01)
                        << hz << " Hz, silent column " << c << ", row " << r;
                }
            }
        }

        // Channel 1's waveform spans ±0.5 within the tone, channel 2's is its middle line.
        const int c = spectrogram.x + columnAt(l, 1.0, 2.0);
        const voktool::PixelRect& one = l.waveforms[0];
        EXPECT_TRUE(drawn(png, c, static_cast<int>(sampleY(one, 0.5)) + 1));
        EXPECT_TRUE(drawn(png, c, static_cast<int>(sampleY(one, -0.5)) - 1));
        EXPECT_FALSE(drawn(png, c, static_cast<int>(sampleY(one, 0.5)) - 2));
        EXPECT_FALSE(drawn(png, c, static_cast<int>(sampleY(one, -0.5)) + 2));
        const voktool::PixelRect& two = l.waveforms[1];
        int drawnInTwo = 0;
        for (int y = two.y; y < two.bottom(); ++y) {
            drawnInTwo += drawn(png, c, y) ? 1 : 0;
        }
        EXPECT_EQ(drawnInTwo, 1);
    }

    // Silence draws: the spectrogram all at the floor.
    writeTone(folder / "silence.wav", 1000.0, 0.0);
    const VokRun silent = runVok(folder.path(), {"picture", "silence.wav"});
    ASSERT_EQ(silent.exitCode, 0) << silent.err;
    const Png png = readPng(folder / "silence.png");
    ASSERT_EQ(png.width, l.width);
    ASSERT_EQ(png.height, l.height);
    for (int r = 0; r < rows; r += 7) {
        for (int c = 0; c < l.columns(); c += 7) {
            ASSERT_LT(png.at(spectrogram.x + c, spectrogram.y + r), 0.01);
        }
    }

    // Standard output takes the PNG alone; the closing line goes to standard error.
    const VokRun piped = runVok(folder.path(), {"picture", "silence.wav", "-o", "-"});
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_TRUE(readWhole(folder.write("piped.png", piped.out)) ==
                readWhole(folder / "silence.png"));
    EXPECT_EQ(piped.err, "drew standard output from silence.wav\n");
}

TEST(Picture, ARenderDrawsTheFileItWrote) {
    // vok.testtone~'s first outlet holds its level, its second is silent.
    const PictureLayout l = pictureLayout(2);
    const voktool::PixelRect& one = l.waveforms[0];
    TestFolder folder;
    for (const char* output : {"take.wav", "-"}) {
        std::filesystem::remove(folder / "take.png");
        const VokRun run = renderScript(
            folder, "duration 0.5\nobject t vok.testtone~\nat 0 t level 0.5\n",
            {"--path", VOK_TEST_PLUGINS, "-o", output, "--seed", "7", "--picture", "take.png"});
        ASSERT_EQ(run.exitCode, 0) << output << "\n" << run.err;
        EXPECT_TRUE(contains(output == std::string("-") ? run.err : run.out, "\ndrew take.png\n"))
            << run.out << run.err;
        const Png png = readPng(folder / "take.png");
        ASSERT_EQ(png.width, l.width) << output;
        ASSERT_EQ(png.height, l.height) << output;
        const int c = l.spectrogram.x + l.columns() / 2;
        EXPECT_TRUE(drawn(png, c, static_cast<int>(sampleY(one, 0.5)))) << output;
        EXPECT_FALSE(drawn(png, c, static_cast<int>(sampleY(one, 0.0)))) << output;
    }
}

TEST(Picture, ARenderDrawsOnlyIntoAPngName) {
    const std::string script = "duration 0.05\nobject t vok.testtone~\nat 0 t level 0.5\n";
    const struct {
        const char* picture;
        bool drawn;
    } cases[] = {{"shot.jpg", false}, {"shot.png.jpeg", false}, {"SHOT.PNG", true}};
    for (const auto& c : cases) {
        TestFolder folder;
        const VokRun run = renderScript(
            folder, script, {"--path", VOK_TEST_PLUGINS, "-o", "take.wav", "--picture", c.picture});
        if (c.drawn) {
            EXPECT_EQ(run.exitCode, 0) << c.picture << "\n" << run.err;
            EXPECT_EQ(folder.files(),
                      (std::vector<std::string>{c.picture, "song.vok", "take.wav"}));
            continue;
        }
        EXPECT_EQ(run.exitCode, 1) << c.picture;
        EXPECT_EQ(run.err, "vok: --picture " + std::string(c.picture) +
                               ": a picture is written as a PNG: give a name ending in .png\n"
                               "vok: nothing rendered\n");
        EXPECT_EQ(folder.files(), std::vector<std::string>{"song.vok"}) << c.picture;
    }
}

TEST(Picture, AFailedPictureLeavesTheEarlierOne) {
    TestFolder folder;
    writeTone(folder / "tone.wav", 1000.0, 0.5);
    folder.write("notes.txt", "no sound");
    folder.write("take.png", "an earlier picture");
    ASSERT_EQ(mkdir((folder / "sub").c_str(), 0755), 0);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"notes.txt", "-o", "take.png"},
         "vok: cannot draw notes.txt: format not recognised; take.png was not written\n"},
        {{"tone.wav", "-o", "take.jpg"},
         "vok: -o take.jpg: a picture is written as a PNG: give a name ending in .png\n"},
        {{"tone.wav", "-o", "take"},
         "vok: -o take: a picture is written as a PNG: give a name ending in .png\n"},
        {{"tone.wav", "-o", "./tone.wav"},
         "vok: -o ./tone.wav would write over tone.wav, the sound file drawn\n"},
        {{"tone.wav", "-o", "sub"}, "vok: sub is a folder: give a file name\n"},
    };
    const std::string tone = readWhole(folder / "tone.wav");
    for (const auto& [args, line] : cases) {
        std::vector<std::string> words = {"picture"};
        words.insert(words.end(), args.begin(), args.end());
        const VokRun run = runVok(folder.path(), words);
        EXPECT_EQ(run.exitCode, 1) << line;
        EXPECT_EQ(run.err, line);
        EXPECT_EQ(readWhole(folder / "take.png"), "an earlier picture");
        EXPECT_TRUE(readWhole(folder / "tone.wav") == tone) << line;
        EXPECT_EQ(folder.files(),
                  (std::vector<std::string>{"notes.txt", "sub", "take.png", "tone.wav"}));
    }

    // A picture that is drawn takes the earlier one's place whole: a link to the earlier file
    // keeps its bytes.
    ASSERT_EQ(link((folder / "take.png").c_str(), (folder / "earlier.png").c_str()), 0);
    const VokRun run = runVok(folder.path(), {"picture", "tone.wav", "-o", "take.png"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readWhole(folder / "earlier.png"), "an earlier picture");
    EXPECT_EQ(readPng(folder / "take.png").width, pictureLayout(2).width);
}
