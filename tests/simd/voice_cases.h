// Random cases for the kernels of vok.cloud~ and vok.train~, shared by the GoogleTest suite and
// the plain arm64 program: two voices of one seed and settings, one through a path's kernel
// (behind a wrapper that counts the samples it rendered) and one through the scalar steps, over
// blocks of many lengths; the same bits in every block.
#pragma once

#include "cloud/vokCloud.h"
#include "kernel_cases.h"
#include "simd/vokVoiceKernels.h"
#include "train/vokTrain.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace voicecases {

/// The first trial in which the two voices differ, or −1, and the samples the kernel rendered.
struct Outcome {
    int mismatch = -1;
    std::int64_t rendered = 0;
};

inline vokVoiceKernels gKernels;
inline std::int64_t gRendered = 0;

inline void countCloud(vokCloudRun& run, bool cubic, std::int64_t from,
                       std::int64_t to) noexcept VOK_NONBLOCKING {
    gRendered += to - from;
    gKernels.cloud(run, cubic, from, to);
}

inline bool countTrain(vokTrainRun& run, bool segments, std::int64_t from,
                       std::int64_t to) noexcept VOK_NONBLOCKING {
    gRendered += to - from;
    return gKernels.train(run, segments, from, to);
}

// A block length: a few samples, up to 300, or the usual 64.
inline std::int64_t blockLength(kernelcases::Random& random) {
    const int kind = random.pick(4);
    return kind == 0 ? 1 + random.pick(8) : (kind == 1 ? 1 + random.pick(300) : 64);
}

// Pitches in semitones: none, moderate, fast, and so low that a step is below one unit in the
// last place of any read position (the position never moves, and no run ends for it).
inline double cloudPitch(kernelcases::Random& random) {
    switch (random.pick(5)) {
    case 0:
        return 0.0;
    case 1:
        return -1500.0 - random.between(0.0, 300.0);
    case 2:
        return random.between(12.0, 40.0);
    default:
        return random.between(-24.0, 24.0);
    }
}

// Runs `blocks` blocks through both voices; true when every output agrees bit for bit.
template <class Voice, class Block>
bool sameStreams(kernelcases::Random& random, Voice& vector, Voice& scalar, int channels,
                 int blocks, Block block) {
    for (int b = 0; b < blocks; ++b) {
        const std::int64_t n = blockLength(random);
        std::vector<std::vector<double>> out(static_cast<std::size_t>(2 * channels),
                                             std::vector<double>(static_cast<std::size_t>(n)));
        std::vector<double*> outs;
        for (auto& o : out) {
            outs.push_back(o.data());
        }
        block(vector, outs.data(), n);
        block(scalar, outs.data() + channels, n);
        for (int c = 0; c < channels; ++c) {
            if (std::memcmp(outs[static_cast<std::size_t>(c)],
                            outs[static_cast<std::size_t>(c + channels)],
                            static_cast<std::size_t>(n) * sizeof(double)) != 0) {
                return false;
            }
        }
    }
    return true;
}

// Runs the trials of one path's kernels until one differs: trial(random, index) builds its two
// voices and is true when they agree.
template <class Trial>
Outcome firstMismatch(vokSimdPath path, int trials, std::uint64_t seed, Trial trial) {
    gKernels = vokVoiceKernelsFor(path);
    gRendered = 0;
    kernelcases::Random random(seed);
    Outcome outcome;
    for (int index = 0; index < trials && outcome.mismatch < 0; ++index) {
        if (!trial(random, index)) {
            outcome.mismatch = index;
        }
    }
    outcome.rendered = gRendered;
    return outcome;
}

/// vok.cloud~'s buffer grains: sources of one to three channels and of a few to many frames,
/// every window (the buffer's of one or two channels too), linear and cubic reads, every
/// channel mode, reversed grains, steal fades, random ranges.
inline Outcome firstCloudMismatch(vokSimdPath path, int trials, std::uint64_t seed) {
    return firstMismatch(path, trials, seed, [&](kernelcases::Random& random, int trial) {
        const kernelcases::Tables tables(random, 2, 2);
        vokTable source = tables.views[0];
        // Often a table barely longer than the fast run's margins.
        if (random.pick(4) == 0) {
            source.frames = std::min<std::int64_t>(source.frames, 8 + random.pick(4));
        }
        const int chans = 1 + random.pick(4);
        const vokCloudConfig config{.voices = 4 + random.pick(60),
                                    .chans = chans,
                                    .sampleRate = 48000.0,
                                    .bufferSeconds = 0.0,
                                    .carried = 0};
        const double pitch = cloudPitch(random);
        const double settings[] = {random.unit(),
                                   random.between(50.0, 3000.0),
                                   random.between(0.5, 60.0),
                                   random.unit(),
                                   random.unit(),
                                   random.unit(),
                                   random.unit(),
                                   pitch < -1000.0 ? 0.0 : random.between(0.0, 12.0),
                                   random.pick(2) == 0 ? 0.5 : 0.0};
        const int shape = random.pick(7);
        const int mode = random.pick(4);
        const int channel = random.pick(3);
        const bool cubic = random.pick(2) == 0;
        const bool steal = random.pick(2) == 0;
        const auto make = [&](vokCloudKernel kernel) {
            auto v = std::make_unique<vokCloud>(config);
            v->kernel = kernel;
            v->setSeed(static_cast<std::int64_t>(seed) + trial);
            v->held[kCloudPosition].store(settings[0]);
            v->held[kCloudRate].store(settings[1]);
            v->held[kCloudLength].store(settings[2]);
            v->held[kCloudPitch].store(pitch);
            v->held[kCloudPan].store(settings[3]);
            v->held[kCloudAmplitude].store(settings[4]);
            v->range[kRangePosition].store(settings[5]);
            v->range[kRangePan].store(settings[6]);
            v->range[kRangePitch].store(settings[7]);
            v->reverse.store(settings[8]);
            v->share.store(settings[6]);
            v->shape.store(shape);
            v->channelMode.store(mode);
            v->channel.store(channel);
            v->cubic.store(cubic);
            v->steal.store(steal);
            return v;
        };
        const auto vector = make(countCloud);
        const auto scalar = make(nullptr);
        return sameStreams(random, *vector, *scalar, chans, 40,
                           [&](vokCloud& v, double* const* outs, std::int64_t n) {
                               v.process(outs, n, vokCloudInputs{}, source, tables.views[1]);
                           });
    });
}

/// vok.train~'s pulsarets: up to eight formants from slow to beyond half the rate (and so slow
/// that a step is below one unit in the last place of the phase), built-in and buffer waveforms
/// (band-limited or raw), every envelope, linear and cubic reads, masks, one to four channels.
inline Outcome firstTrainMismatch(vokSimdPath path, int trials, std::uint64_t seed) {
    return firstMismatch(path, trials, seed, [&](kernelcases::Random& random, int trial) {
        const int formants = 1 + random.pick(8);
        const int channels = 1 + random.pick(4);
        const int voices = 8 + random.pick(400);
        const double fundamental = random.between(20.0, 4000.0);
        std::vector<double> freqs;
        for (int f = 0; f < formants; ++f) {
            const int kind = random.pick(5);
            freqs.push_back(kind == 0   ? 1e-13 * random.unit()
                            : kind == 1 ? random.between(10000.0, 30000.0)
                                        : random.between(20.0, 5000.0));
        }
        const std::int64_t waveFrames = random.pick(2) == 0 ? 0 : 1 + random.pick(3000);
        const std::vector<float> wave = random.table(waveFrames, 1);
        const double cycles = random.between(0.2, 30.0);
        const bool cubic = random.pick(2) == 0;
        const bool antialias = random.pick(2) == 0;
        const int envelope = random.pick(6);
        const int waveform = random.pick(4);
        const double attack = random.pick(4) == 0 ? 0.0 : random.unit() * 0.5;
        const double decay = random.unit() * 0.5;
        const int mode = random.pick(3);
        const auto make = [&](vokTrainKernel kernel) {
            auto v = std::make_unique<vokTrain>(formants, voices, 48000.0);
            v->kernel = kernel;
            v->setSeed(static_cast<int>(seed % 1000) + trial + 1);
            v->cycles.store(cycles);
            v->cubic.store(cubic);
            v->antialias.store(antialias);
            v->envelopeShape.store(envelope);
            v->waveShape.store(waveform);
            v->attack.store(attack);
            v->decay.store(decay);
            v->channelMode.store(mode);
            for (int f = 0; f < formants; ++f) {
                v->pans[static_cast<std::size_t>(f)].store(0.25 * f);
            }
            if (waveFrames > 0) {
                v->setWaveform(wave.data(), waveFrames, 1);
            }
            return v;
        };
        const auto vector = make(countTrain);
        const auto scalar = make(nullptr);
        return sameStreams(random, *vector, *scalar, channels, 40,
                           [&](vokTrain& v, double* const* outs, std::int64_t n) {
                               const std::vector<double> f0(static_cast<std::size_t>(n),
                                                            fundamental);
                               std::vector<std::vector<double>> fs;
                               fs.reserve(static_cast<std::size_t>(formants));
                               vokTrainBlock block;
                               block.fundamental = f0.data();
                               for (int f = 0; f < formants; ++f) {
                                   fs.emplace_back(static_cast<std::size_t>(n),
                                                   freqs[static_cast<std::size_t>(f)]);
                                   block.formants[static_cast<std::size_t>(f)] = fs.back().data();
                               }
                               block.outputs = outs;
                               block.channels = channels;
                               block.n = n;
                               v.process(block);
                           });
    });
}

} // namespace voicecases
