// The geometry of a picture of a take: where its plots lie, and how frames, sample values and
// frequencies map onto their pixels. Drawing (tools/vokPicture.cpp) and its tests share it.
#pragma once

#include <cstdint>
#include <vector>

namespace voktool {

/// A rectangle of whole pixels; x grows to the right, y downwards.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int right() const { return x + width; }
    int bottom() const { return y + height; }
};

/// Channels drawn as waveforms; a file with more draws its first ones and says so.
constexpr int kMostDrawnChannels = 64;

/// Where everything lies in the picture of a file of `channels` channels.
struct PictureLayout {
    int width = 0;                    ///< of the image
    int height = 0;                   ///< of the image
    PixelRect title;                  ///< the title line
    std::vector<PixelRect> waveforms; ///< one strip per drawn channel, from the top
    PixelRect spectrogram;            ///< one column per waveform column, one row per band
    PixelRect legend;                 ///< the colour scale, 0 dBFS at the top
    int columns() const { return spectrogram.width; }
};

PictureLayout pictureLayout(int channels);

/// The frames of a file that pixel column `column` of `columns` stands for: [first, end), at
/// least one frame (a file shorter than the plot repeats frames).
struct FrameSpan {
    std::int64_t first = 0;
    std::int64_t end = 0;
};
FrameSpan columnFrames(int column, int columns, std::int64_t frames);

/// The y of sample value `value` (clamped to ±1) in a waveform strip: +1 at its top.
double sampleY(const PixelRect& strip, double value);

/// The spectrogram's frequency axis: logarithmic, `low` at the bottom edge and `high` at the top.
struct FrequencyAxis {
    double low = 20.0;
    double high = 24000.0;

    /// 20 Hz (less for low rates) to half the rate.
    static FrequencyAxis forRate(double sampleRate);

    /// The frequency at `position` rows from the top edge (0 to `rows`).
    double frequencyAt(double position, int rows) const;

    /// The frequency at the middle of row `row` (0 is the top row).
    double frequencyOfRow(int row, int rows) const { return frequencyAt(row + 0.5, rows); }

    /// How many rows from the top edge `hz` lies (0 at `high`, `rows` at `low`).
    double positionOf(double hz, int rows) const;

    /// The row that holds `hz`, clamped to the rows.
    int rowOf(double hz, int rows) const;
};

/// The lowest level the colour scale shows; anything quieter has its colour.
constexpr double kFloorDb = -120.0;

/// Frames of each spectrum at `sampleRate`: a power of two near 85 ms.
int spectrumFrames(int sampleRate);

} // namespace voktool
