// Drives a train voice over whole signals, block by block, and keeps what it wrote.
#pragma once

#include "train/vokTrain.h"
#include "train/vokWaveSet.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

/// A signal given per sample index (from the first sample run).
using Signal = std::function<double(std::int64_t)>;

inline Signal constantSignal(double value) {
    return [value](std::int64_t) { return value; };
}

// One voice is fed across successive run() calls, and the output vectors only grow. A test can
// therefore render, change a setting on the voice or a field here, and render on, with the sound
// and the sample indices carrying over.
struct TrainHarness {
    vokTrain voice;
    // Largest number of samples given to one process() call. It is read when run() starts, so a
    // change applies from the next run.
    std::int64_t block = 64;
    // Index of the next sample to render, counted over all runs; signals are evaluated at it, so
    // they continue where the last run stopped.
    std::int64_t done = 0;
    Signal fundamental = constantSignal(1100.0);
    std::vector<Signal> formants{constantSignal(2200.0)};
    Signal sync; // none when empty
    // May be lowered between runs: the higher entries of `out` then stop growing while the others
    // go on. It must not exceed the constructor's channelCount, which fixes the size of `out`.
    int channels;
    std::vector<std::vector<double>> out; // per channel, everything rendered
    std::vector<double> trigger;
    std::vector<double> phase;

    TrainHarness(int formantCount, int channelCount, int voices = 1024, double rate = 48000.0)
        : voice(formantCount, voices, rate), channels(channelCount),
          out(static_cast<std::size_t>(channelCount)) {
        formants.assign(static_cast<std::size_t>(formantCount), constantSignal(2200.0));
    }

    /// Renders `samples` more samples.
    void run(std::int64_t samples) {
        const auto width = static_cast<std::size_t>(channels);
        std::vector<double> f0(static_cast<std::size_t>(block));
        std::vector<std::vector<double>> fs(formants.size(), f0);
        std::vector<double> s(static_cast<std::size_t>(block));
        std::vector<std::vector<double>> o(width, f0);
        std::vector<double*> outs(width);
        std::vector<double> t(static_cast<std::size_t>(block));
        std::vector<double> ph(static_cast<std::size_t>(block));
        for (std::int64_t start = 0; start < samples; start += block) {
            // The last block may be short: run(400) with blocks of 64 makes six full calls and one
            // of 16.
            const std::int64_t n = std::min(block, samples - start);
            for (std::int64_t k = 0; k < n; ++k) {
                const auto i = static_cast<std::size_t>(k);
                f0[i] = fundamental(done + k);
                for (std::size_t f = 0; f < formants.size(); ++f) {
                    fs[f][i] = formants[f](done + k);
                }
                // Calling an empty std::function throws, hence the test; without a sync signal the
                // block gets a null pointer below, not a buffer of zeros.
                s[i] = sync ? sync(done + k) : 0.0;
            }
            vokTrainBlock b;
            b.fundamental = f0.data();
            for (std::size_t f = 0; f < formants.size(); ++f) {
                b.formants[f] = fs[f].data();
            }
            b.sync = sync ? s.data() : nullptr;
            for (std::size_t c = 0; c < width; ++c) {
                outs[c] = o[c].data();
            }
            b.outputs = outs.data();
            b.channels = channels;
            b.trigger = t.data();
            b.phase = ph.data();
            b.n = n;
            voice.process(b);
            for (std::size_t c = 0; c < width; ++c) {
                // Only the first n samples belong to this block; after a short one the rest of the
                // buffer still holds older values.
                out[c].insert(out[c].end(), o[c].begin(), o[c].begin() + n);
            }
            trigger.insert(trigger.end(), t.begin(), t.begin() + n);
            phase.insert(phase.end(), ph.begin(), ph.begin() + n);
            done += n;
        }
    }

    /// Samples holding a trigger.
    std::vector<std::int64_t> onsetSamples() const {
        std::vector<std::int64_t> at;
        for (std::size_t k = 0; k < trigger.size(); ++k) {
            // `trigger` starts at sample 0 and gains one entry per rendered sample, so its index
            // is the absolute sample number.
            if (trigger[k] != 0.0) {
                at.push_back(static_cast<std::int64_t>(k));
            }
        }
        return at;
    }
};

/// The share of a signal's energy, in dB, in DFT bins that are not multiples of `harmonicBin`:
/// x[first, first + length), no window.
inline double offHarmonicDb(const std::vector<double>& x, std::size_t first, std::size_t length,
                            std::size_t harmonicBin) {
    // One period of cosine and sine serves every bin, as bin b at sample k needs the angle at (b ×
    // k) mod length.
    std::vector<double> c(length);
    std::vector<double> s(length);
    for (std::size_t m = 0; m < length; ++m) {
        const double a =
            2.0 * std::numbers::pi * static_cast<double>(m) / static_cast<double>(length);
        c[m] = std::cos(a);
        s[m] = std::sin(a);
    }
    double total = 0.0;
    double off = 0.0;
    for (std::size_t bin = 0; bin <= length / 2; ++bin) {
        double re = 0.0;
        double im = 0.0;
        std::size_t index = 0;
        for (std::size_t k = 0; k < length; ++k) {
            re += x[first + k] * c[index];
            im -= x[first + k] * s[index];
            index += bin;
            // One subtraction is enough: index was below length and bin is at most half of it.
            if (index >= length) {
                index -= length;
            }
        }
        const double power = re * re + im * im;
        total += power;
        // Bin 0 counts as harmonic. With 4800 samples at 48 kHz bins are 10 Hz apart, so a
        // harmonicBin of 110 means 1100 Hz. The stretch must hold whole periods, or the harmonics
        // themselves leak into other bins.
        if (bin % harmonicBin != 0) {
            off += power;
        }
    }
    // Silence gives 0/0, a NaN, which fails any comparison in a test.
    return 10.0 * std::log10(off / total);
}

/// The share of a signal's energy, in dB, more than 8 Hz from every multiple of `f0`:
/// x[first, first + length) under a Blackman-Harris window, for a fundamental that need not
/// divide the length (folded partials fall between its harmonics).
inline double offGridDb(const std::vector<double>& x, std::size_t first, std::size_t length,
                        double f0, double rate) {
    // Zero-padded to the next power of two: 48000 samples become 65536, with bins about 0.73 Hz
    // apart.
    std::size_t n = 1;
    while (n < length) {
        n *= 2;
    }
    std::vector<double> re(n, 0.0);
    std::vector<double> im(n, 0.0);
    for (std::size_t k = 0; k < length; ++k) {
        const double a =
            2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(length - 1);
        // The window's main lobe reaches 4 × rate / length either side of a partial, 4 Hz for one
        // second, which stays inside the 8 Hz margin. Shorter stretches widen it.
        const double w = 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2.0 * a) -
                         0.01168 * std::cos(3.0 * a);
        re[k] = x[first + k] * w;
    }
    vokShapes::fft(re, im, false);
    double total = 0.0;
    double off = 0.0;
    for (std::size_t bin = 0; bin <= n / 2; ++bin) {
        const double f = static_cast<double>(bin) * rate / static_cast<double>(n);
        const double power = re[bin] * re[bin] + im[bin] * im[bin];
        total += power;
        // Distance to the nearest multiple: with f0 = 137.3, 280 Hz lies 5.4 Hz from 274.6 and is
        // on the grid, while 300 Hz lies 25.4 Hz away and counts as off.
        if (std::fabs(f - f0 * std::round(f / f0)) > 8.0) {
            off += power;
        }
    }
    return 10.0 * std::log10(off / total);
}
