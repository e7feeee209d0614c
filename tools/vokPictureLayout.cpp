// The picture's geometry and axes.
#include "tools/vokPictureLayout.h"

#include <algorithm>
#include <cmath>

namespace voktool {

namespace {

constexpr int kWidth = 1200;
constexpr int kLeft = 64; // frequency labels and channel numbers
constexpr int kColumns = 1000;
constexpr int kTitleHeight = 40;
constexpr int kStripsHeight = 400; // shared by the strips, each within the bounds below
constexpr int kStripMost = 100;
constexpr int kStripLeast = 6;
constexpr int kStripGap = 4;
constexpr int kSpectrogramGap = 16;
constexpr int kSpectrogramHeight = 360;
constexpr int kTimeAxisHeight = 40;
constexpr int kLegendGap = 24;
constexpr int kLegendWidth = 16;

} // namespace

PictureLayout pictureLayout(int channels) {
    PictureLayout l;
    l.width = kWidth;
    l.title = {0, 0, kWidth, kTitleHeight};
    const int shown = std::clamp(channels, 1, kMostDrawnChannels);
    // The 400 pixels are divided among the strips without counting the gaps: 1 channel gets 100
    // (capped), 8 get 50 each and 64 get 6 each.
    const int strip = std::clamp(kStripsHeight / shown, kStripLeast, kStripMost);
    int y = kTitleHeight + kStripGap;
    for (int c = 0; c < shown; ++c) {
        l.waveforms.push_back({kLeft, y, kColumns, strip});
        y += strip + kStripGap;
    }
    l.spectrogram = {kLeft, y + kSpectrogramGap, kColumns, kSpectrogramHeight};
    l.legend = {l.spectrogram.right() + kLegendGap, l.spectrogram.y, kLegendWidth,
                kSpectrogramHeight};
    // The height follows the strips: one channel puts the spectrogram at y 164, its bottom at 524
    // and the image's at 564.
    l.height = l.spectrogram.bottom() + kTimeAxisHeight;
    return l;
}

FrameSpan columnFrames(int column, int columns, std::int64_t frames) {
    FrameSpan s;
    // Needs at least one frame. The int64 `frames` makes the product 64-bit. With 3 frames in 1000
    // columns, column 0 gets [0, 1) and column 999 gets [2, 3).
    s.first = std::min(frames - 1, column * frames / columns);
    s.end = std::max(s.first + 1, (column + 1) * frames / columns);
    return s;
}

double sampleY(const PixelRect& strip, double value) {
    return strip.y + strip.height * (1.0 - std::clamp(value, -1.0, 1.0)) / 2.0;
}

FrequencyAxis FrequencyAxis::forRate(double sampleRate) {
    const double high = sampleRate / 2.0;
    // Low is 20 Hz from a rate of 4000 up; a rate of 2000 gives 10 to 1000 Hz. The ratio never
    // falls below 100, so the logarithms here stay well defined.
    return {std::min(20.0, high / 100.0), high};
}

double FrequencyAxis::frequencyAt(double position, int rows) const {
    return low * std::pow(high / low, 1.0 - position / rows);
}

double FrequencyAxis::positionOf(double hz, int rows) const {
    return (1.0 - std::log(hz / low) / std::log(high / low)) * rows;
}

int FrequencyAxis::rowOf(double hz, int rows) const {
    // Written as a negation so that NaN, as well as zero and negative frequencies, lands in the
    // bottom row before any logarithm is taken.
    if (!(hz > low)) {
        return rows - 1;
    }
    return std::clamp(static_cast<int>(std::floor(positionOf(hz, rows))), 0, rows - 1);
}

int spectrumFrames(int sampleRate) {
    int n = 256;
    // 48000 / 12 is 4000, so n stops at 4096, about 85 ms.
    while (n < sampleRate / 12 && n < 16384) {
        n *= 2;
    }
    return n;
}

} // namespace voktool
