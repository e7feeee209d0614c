// The picture's geometry: plots inside the image and clear of each other, and a frequency axis
// that maps each row's frequency back to the row.
#include "tools/vokPictureLayout.h"

#include <gtest/gtest.h>

#include <algorithm>

using voktool::PixelRect;

namespace {

bool inside(const PixelRect& r, int width, int height) {
    return r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && r.right() <= width &&
           r.bottom() <= height;
}

bool apart(const PixelRect& a, const PixelRect& b) {
    return a.right() <= b.x || b.right() <= a.x || a.bottom() <= b.y || b.bottom() <= a.y;
}

} // namespace

TEST(PictureLayout, PlotsLieInsideTheImageAndApart) {
    for (const int channels : {1, 2, 8, 64, 1280}) {
        const voktool::PictureLayout l = voktool::pictureLayout(channels);
        ASSERT_EQ(l.waveforms.size(),
                  static_cast<std::size_t>(std::min(channels, voktool::kMostDrawnChannels)));
        std::vector<PixelRect> plots = l.waveforms;
        plots.push_back(l.spectrogram);
        plots.push_back(l.legend);
        plots.push_back(l.title);
        for (std::size_t i = 0; i < plots.size(); ++i) {
            EXPECT_TRUE(inside(plots[i], l.width, l.height)) << channels << " channels, " << i;
            for (std::size_t j = i + 1; j < plots.size(); ++j) {
                EXPECT_TRUE(apart(plots[i], plots[j]))
                    << channels << " channels, " << i << ", " << j;
            }
        }
        // Each waveform column stands for the same time as the spectrogram's column below it.
        for (const PixelRect& w : l.waveforms) {
            EXPECT_EQ(w.x, l.spectrogram.x);
            EXPECT_EQ(w.width, l.columns());
        }
    }
}

TEST(PictureLayout, ColumnsCoverEveryFrameInOrder) {
    for (const std::int64_t frames : {std::int64_t{1}, std::int64_t{999}, std::int64_t{1000},
                                      std::int64_t{172800000}, std::int64_t{1000000000000}}) {
        std::int64_t next = 0;
        for (int c = 0; c < 1000; ++c) {
            const voktool::FrameSpan s = voktool::columnFrames(c, 1000, frames);
            ASSERT_GE(s.first, 0);
            ASSERT_GT(s.end, s.first) << frames << " frames, column " << c;
            ASSERT_LE(s.end, frames);
            // Shorter files repeat frames; longer ones continue where the last column ended.
            ASSERT_TRUE(s.first == next || (frames < 1000 && s.first == next - 1))
                << frames << " frames, column " << c;
            next = s.end;
        }
        EXPECT_EQ(next, frames);
    }
}

TEST(PictureLayout, EachRowsFrequencyIsInItsRow) {
    for (const double rate : {48000.0, 44100.0, 8000.0, 100.0}) {
        const auto axis = voktool::FrequencyAxis::forRate(rate);
        EXPECT_EQ(axis.high, rate / 2);
        EXPECT_LT(axis.low, axis.high);
        for (int r = 0; r < 360; ++r) {
            ASSERT_EQ(axis.rowOf(axis.frequencyOfRow(r, 360), 360), r) << rate << " Hz, row " << r;
            ASSERT_GT(axis.frequencyAt(r, 360), axis.frequencyAt(r + 1, 360));
        }
        EXPECT_EQ(axis.rowOf(axis.high, 360), 0);
        EXPECT_EQ(axis.rowOf(axis.low, 360), 359);
        EXPECT_EQ(axis.rowOf(0.0, 360), 359);
    }
}
