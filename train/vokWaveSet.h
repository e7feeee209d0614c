// Tables the train voice reads: a waveform period as one band-limited version per octave, and an
// envelope over a pulsaret's life. Built off the audio thread, read on it.
#pragma once

#include "engine/vokNonblocking.h"
#include "engine/vokReader.h"

#include <cstdint>
#include <vector>

/// One table with guard points for cubic reads: at(-1), at(length), at(length + 1).
struct vokShapeLevel {
    std::vector<double> storage; ///< length + 3 values: the guard before, the table, two after
    std::int64_t length = 0;     ///< points of one period (or of the whole envelope)
    std::int64_t harmonics = 0;  ///< highest partial the table holds (a period's)

    const double* points() const noexcept VOK_NONBLOCKING { return storage.data() + 1; }
};

/// A waveform period (looped) or an envelope (held at its ends), with what reading needs.
struct vokShapeSet {
    /// Level 0 holds the whole table; level k ≥ 1 only the partials up to level 0's highest
    /// divided by 2^k. An envelope has level 0 alone. No level: silence.
    std::vector<vokShapeLevel> levels;

    /// Envelopes: the half-width of the main lobe of the spectrum, in cycles per life (a hann
    /// window's 2); each partial of a pulsaret spreads this far on either side.
    double lobe = 2.0;

    bool empty() const noexcept VOK_NONBLOCKING { return levels.empty(); }

    /// The first level whose highest partial, widened by `margin` (periods per sample), stays
    /// below half the rate at `increment` periods per sample; else the last level if its
    /// partials lie below half the rate (the fewest the set has); −1 when none does.
    int levelFor(double increment, double margin = 0.0) const noexcept VOK_NONBLOCKING {
        for (std::size_t k = 0; k < levels.size(); ++k) {
            if ((static_cast<double>(levels[k].harmonics) * increment) + margin < 0.5) {
                return static_cast<int>(k);
            }
        }
        if (!levels.empty() && static_cast<double>(levels.back().harmonics) * increment < 0.5) {
            return static_cast<int>(levels.size()) - 1;
        }
        return -1;
    }
};

/// Built-in waveforms: band-limited by construction (their partials known exactly).
enum class vokWaveShape { sine, saw, square, triangle };
/// Built-in envelopes; segments is a Hann window read in three segments (attack, held middle,
/// decay) from the pulsaret's shares.
enum class vokEnvelopeShape { rectangular, hann, gaussian, expodec, linear, segments };

namespace vokShapes {

/// Points of a built-in waveform's level 0 and of a built-in envelope.
inline constexpr std::int64_t kBuiltinLength = 4096;
/// Longest period a buffer is resampled to; a buffer of more frames is read at this length.
inline constexpr std::int64_t kLongestPeriod = 65536;
/// Longest envelope kept; a longer envelope buffer is resampled to this length.
inline constexpr std::int64_t kLongestEnvelope = 1 << 20;

/// The shared, never freed, built-in sets (made on first use, from any thread).
const vokShapeSet& builtinWave(vokWaveShape shape);
const vokShapeSet& builtinEnvelope(vokEnvelopeShape shape);

/// A buffer's first channel read as one period: resampled (cubic, as a loop) to a power of two
/// of at least its frames (at most kLongestPeriod), then one version per octave with the
/// partials above that octave's limit removed. Allocates; never on the audio thread.
vokShapeSet waveFromFrames(const float* data, std::int64_t frames, std::int64_t channels);
/// A buffer's first channel as an envelope, held at its ends.
vokShapeSet envelopeFromFrames(const float* data, std::int64_t frames, std::int64_t channels);

/// In-place radix-2 transform of n (a power of two) complex values, re and im apart; inverse
/// when `inverse` (unscaled both ways).
void fft(std::vector<double>& re, std::vector<double>& im, bool inverse);

} // namespace vokShapes

/// Cubic (Hermite, Catmull-Rom) or linear reading of a level at x points from its start, within
/// its guard points.
template <bool Cubic>
inline double vokReadLevel(const double* t, double x) noexcept VOK_NONBLOCKING {
    return vokInterpolate<Cubic, vokEdge::guarded>(t, 0, 1, x);
}
