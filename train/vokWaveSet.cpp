// Band-limited waveform sets and envelope tables of the train voice: a radix-2 transform, the
// resampling of a buffer's period, one version per octave, and the built-in shapes.
#include "train/vokWaveSet.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace vokShapes {

namespace {

// Turns waveforms and envelopes into sets of tables padded for interpolated reads. A looped
// period, computed or taken from a buffer, becomes level 0 as it stands, while its spectrum is cut
// an octave at a time and transformed back into the further levels. Buffer periods get that
// spectrum from a forward transform; built-in shapes write it directly from their Fourier series,
// in the same unscaled convention, so both share one level builder. Envelopes skip the spectrum
// and keep a single held table. Everything here allocates, including the first request for a
// built-in set.
constexpr double kPi = std::numbers::pi;
/// Points per partial of the octave versions (each band-limited exactly to its length), so
/// that cubic reads of their highest partials stay clean.
constexpr std::int64_t kPointsPerPartial = 32;
// Also the smallest period a buffer is resampled to. It must stay a power of two, because these
// lengths go straight into the radix-2 transform.
constexpr std::int64_t kShortestLevel = 256;

// Doubles from `smallest`, so the result is a power of two only if `smallest` is. The cap wins
// over n: 300 gives 512, 100 gives 256, but 100000 gives 65536, less than was asked for.
std::int64_t powerOfTwoAtLeast(std::int64_t n, std::int64_t smallest, std::int64_t largest) {
    std::int64_t p = smallest;
    while (p < n && p < largest) {
        p *= 2;
    }
    return p;
}

// A level from its table, with the guards of a loop or of a held envelope.
vokShapeLevel makeLevel(std::vector<double> table, std::int64_t harmonics, bool looped) {
    vokShapeLevel level;
    level.length = static_cast<std::int64_t>(table.size());
    level.harmonics = harmonics;
    const std::size_t n = table.size();
    level.storage.resize(n + 3);
    for (std::size_t i = 0; i < n; ++i) {
        level.storage[i + 1] = table[i];
    }
    // A cubic read at x in [0, length) touches points i - 1 to i + 2, hence one guard before and
    // two after. A loop wraps them to the other end; a held table repeats its end values. The
    // table must have at least one point.
    level.storage[0] = looped ? table[n - 1] : table[0];
    level.storage[n + 1] = looped ? table[0] : table[n - 1];
    // The modulo keeps the index valid for a one-point loop, which a single-frame buffer produces.
    level.storage[n + 2] = looped ? table[1 % n] : table[n - 1];
    return level;
}

// The first channel of interleaved frames, widened.
std::vector<double> firstChannel(const float* data, std::int64_t frames, std::int64_t channels) {
    std::vector<double> out(static_cast<std::size_t>(frames));
    for (std::int64_t i = 0; i < frames; ++i) {
        out[static_cast<std::size_t>(i)] = data[i * channels];
    }
    return out;
}

// `length` points read from `source` at evenly spaced positions, cubic, as a loop or held.
std::vector<double> resample(const std::vector<double>& source, std::int64_t length, bool looped) {
    const vokShapeLevel level = makeLevel(source, 0, looped);
    const auto frames = static_cast<double>(source.size());
    std::vector<double> out(static_cast<std::size_t>(length));
    for (std::int64_t m = 0; m < length; ++m) {
        // x stays below the source's size, so the guards cover each read. Going from 300 frames to
        // 512 points steps by about 0.586 frames.
        const double x = static_cast<double>(m) * frames / static_cast<double>(length);
        out[static_cast<std::size_t>(m)] = vokReadLevel<true>(level.points(), x);
    }
    return out;
}

// Level 0 is `table` itself; each further level keeps the partials of `re`/`im` (the
// transform of a period of table.size() points) up to half the previous level's, at a length
// of its own.
vokShapeSet octaveVersions(std::vector<double> table, std::int64_t harmonics,
                           const std::vector<double>& re, const std::vector<double>& im) {
    // Read before the table is moved away below; it is the scale of re and im, whatever length a
    // level has.
    const auto n = static_cast<std::int64_t>(table.size());
    vokShapeSet set;
    set.levels.push_back(makeLevel(std::move(table), harmonics, true));
    // For 4096 points, top runs 1024, 512, … 1. Their lengths are 32768, 16384 and so on down to
    // 256, which top 8 and below share. Above top 2048 the cap of 65536 leaves fewer points per
    // partial.
    for (std::int64_t top = harmonics / 2; top >= 1; top /= 2) {
        const std::int64_t length =
            std::clamp(kPointsPerPartial * top, kShortestLevel, kLongestPeriod);
        std::vector<double> yr(static_cast<std::size_t>(length), 0.0);
        std::vector<double> yi(static_cast<std::size_t>(length), 0.0);
        yr[0] = re[0];
        // Each partial goes in with its complex conjugate at the mirrored bin, which makes the
        // inverse transform real, so yi can be dropped afterwards. Length is at least four times
        // top, so the two halves never meet.
        for (std::int64_t h = 1; h <= top; ++h) {
            const auto up = static_cast<std::size_t>(h);
            const auto down = static_cast<std::size_t>(length - h);
            yr[up] = re[up];
            yi[up] = im[up];
            yr[down] = re[up];
            yi[down] = -im[up];
        }
        fft(yr, yi, true);
        for (double& v : yr) {
            // Divides by the source period's n, not by this level's length: the bins carry a
            // factor of n from the forward transform, and the inverse adds none. Each partial thus
            // keeps its amplitude at every level.
            v = v / static_cast<double>(n);
        }
        set.levels.push_back(makeLevel(std::move(yr), top, true));
    }
    return set;
}

vokShapeSet makeBuiltinWave(vokWaveShape shape) {
    constexpr std::int64_t n = kBuiltinLength;
    std::vector<double> raw(static_cast<std::size_t>(n));
    std::vector<double> re(static_cast<std::size_t>(n), 0.0);
    std::vector<double> im(static_cast<std::size_t>(n), 0.0);
    const double scale = static_cast<double>(n);
    for (std::int64_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / scale;
        double v = 0.0;
        switch (shape) {
        case vokWaveShape::sine:
            v = std::sin(2.0 * kPi * t);
            break;
        case vokWaveShape::saw:
            v = 2.0 * t - 1.0;
            break;
        case vokWaveShape::square:
            v = t < 0.5 ? 1.0 : -1.0;
            break;
        case vokWaveShape::triangle:
            // Starts at 0, peaks at 1 for t = 0.25 and at -1 for t = 0.75, in phase with the sine
            // series used below.
            v = t < 0.25 ? 4.0 * t : (t < 0.75 ? 2.0 - 4.0 * t : 4.0 * t - 4.0);
            break;
        }
        raw[static_cast<std::size_t>(i)] = v;
    }
    // A lone partial has no lower octave to make, so one level is enough.
    if (shape == vokWaveShape::sine) {
        vokShapeSet set;
        set.levels.push_back(makeLevel(std::move(raw), 1, true));
        return set;
    }
    // The exact partials (sine terms: the imaginary parts of a transform of n points); the
    // naive table stays as level 0, read when band-limiting is off.
    for (std::int64_t h = 1; h < n / 2; ++h) {
        const double k = static_cast<double>(h);
        const bool odd = h % 2 == 1;
        double b = 0.0; // coefficient of sin(2π h t)
        switch (shape) {
        case vokWaveShape::saw:
            b = -2.0 / (kPi * k);
            break;
        case vokWaveShape::square:
            b = odd ? 4.0 / (kPi * k) : 0.0;
            break;
        case vokWaveShape::triangle:
            // Odd partials alternate in sign: h = 1 gives 8/π², h = 3 gives -8/(9π²).
            b = odd ? (((h - 1) / 2) % 2 == 0 ? 8.0 : -8.0) / (kPi * kPi * k * k) : 0.0;
            break;
        case vokWaveShape::sine:
            break;
        }
        // A forward transform of b·sin(2πht) puts -b·n/2 in the imaginary part of bin h. For the
        // square's first partial, b is about 1.273 and the bin about -2607.6. The mirrored bins
        // are filled in by octaveVersions.
        im[static_cast<std::size_t>(h)] = -0.5 * b * scale;
    }
    return octaveVersions(std::move(raw), n / 2, re, im);
}

vokShapeSet makeBuiltinEnvelope(vokEnvelopeShape shape) {
    constexpr std::int64_t n = kBuiltinLength;
    const auto value = [shape](double e) {
        switch (shape) {
        case vokEnvelopeShape::rectangular:
            return 1.0;
        case vokEnvelopeShape::gaussian: {
            const double d = (e - 0.5) * 6.0;
            return std::exp(-0.5 * d * d);
        }
        case vokEnvelopeShape::expodec:
            return std::exp(-std::log(1000.0) * e);
        case vokEnvelopeShape::linear:
            return 1.0 - e;
        case vokEnvelopeShape::hann:
        case vokEnvelopeShape::segments:
            break;
        }
        return 0.5 - 0.5 * std::cos(2.0 * kPi * e);
    };
    std::vector<double> table(static_cast<std::size_t>(n) + 1);
    for (std::int64_t i = 0; i <= n; ++i) {
        table[static_cast<std::size_t>(i)] = value(static_cast<double>(i) / static_cast<double>(n));
    }
    // The point at e = 1 is the first guard after the table.
    vokShapeLevel level = makeLevel(table, 0, false);
    level.length = n;
    vokShapeSet set;
    set.levels.push_back(std::move(level));
    // A window that jumps at an edge spreads its partials as a rectangle's main lobe does (and
    // far beyond it, through the edge); the gaussian's spectrum falls as low as the hann's first
    // side lobe (−31 dB) at 2.5 cycles per life, and its small steps at the ends reach further.
    switch (shape) {
    case vokEnvelopeShape::rectangular:
    case vokEnvelopeShape::expodec:
    case vokEnvelopeShape::linear:
        set.lobe = 1.0;
        break;
    case vokEnvelopeShape::gaussian:
        set.lobe = 2.5;
        break;
    case vokEnvelopeShape::hann:
    case vokEnvelopeShape::segments:
        set.lobe = 2.0;
        break;
    }
    return set;
}

} // namespace

// Both vectors need the same size. A forward pass followed by an inverse one returns the input
// multiplied by n.
void fft(std::vector<double>& re, std::vector<double>& im, bool inverse) {
    const std::size_t n = re.size();
    // Puts the values in bit-reversed order, with j counting as i does but carrying from the top
    // bit down. For n = 8, index 1 trades with 4. The test i < j swaps each pair once; without it
    // the second visit would undo the swap.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    const double sign = inverse ? 1.0 : -1.0;
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t half = len / 2;
        for (std::size_t k = 0; k < half; ++k) {
            const double angle =
                sign * 2.0 * kPi * static_cast<double>(k) / static_cast<double>(len);
            const double wr = std::cos(angle);
            const double wi = std::sin(angle);
            for (std::size_t start = 0; start < n; start += len) {
                const std::size_t a = start + k;
                const std::size_t b = a + half;
                const double tr = re[b] * wr - im[b] * wi;
                const double ti = re[b] * wi + im[b] * wr;
                // b is written first because both results need the old value at a.
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] = re[a] + tr;
                im[a] = im[a] + ti;
            }
        }
    }
}

const vokShapeSet& builtinWave(vokWaveShape shape) {
    // The first call builds all four sets, and the language makes that initialisation thread-safe.
    // The order must match vokWaveShape, whose value is the index.
    static const vokShapeSet sets[] = {
        makeBuiltinWave(vokWaveShape::sine), makeBuiltinWave(vokWaveShape::saw),
        makeBuiltinWave(vokWaveShape::square), makeBuiltinWave(vokWaveShape::triangle)};
    return sets[static_cast<int>(shape)];
}

const vokShapeSet& builtinEnvelope(vokEnvelopeShape shape) {
    // Same order as vokEnvelopeShape, which indexes it unchecked.
    static const vokShapeSet sets[] = {makeBuiltinEnvelope(vokEnvelopeShape::rectangular),
                                       makeBuiltinEnvelope(vokEnvelopeShape::hann),
                                       makeBuiltinEnvelope(vokEnvelopeShape::gaussian),
                                       makeBuiltinEnvelope(vokEnvelopeShape::expodec),
                                       makeBuiltinEnvelope(vokEnvelopeShape::linear),
                                       makeBuiltinEnvelope(vokEnvelopeShape::segments)};
    return sets[static_cast<int>(shape)];
}

vokShapeSet waveFromFrames(const float* data, std::int64_t frames, std::int64_t channels) {
    if (data == nullptr || frames < 1 || channels < 1) {
        // An empty set has no level, which readers take as silence.
        return {};
    }
    std::vector<double> period = firstChannel(data, frames, channels);
    const std::int64_t n = powerOfTwoAtLeast(frames, kShortestLevel, kLongestPeriod);
    if (n != frames) {
        period = resample(period, n, true);
    }
    // The transform works in place, so it gets a copy; the untouched period becomes level 0.
    std::vector<double> re = period;
    std::vector<double> im(period.size(), 0.0);
    fft(re, im, false);
    return octaveVersions(std::move(period), n / 2, re, im);
}

vokShapeSet envelopeFromFrames(const float* data, std::int64_t frames, std::int64_t channels) {
    if (data == nullptr || frames < 1 || channels < 1) {
        return {};
    }
    std::vector<double> envelope = firstChannel(data, frames, channels);
    // Shorter envelopes keep their own length, since no transform needs a power of two here.
    if (frames > kLongestEnvelope) {
        envelope = resample(envelope, kLongestEnvelope, false);
    }
    vokShapeSet set;
    set.levels.push_back(makeLevel(std::move(envelope), 0, false));
    return set;
}

} // namespace vokShapes
