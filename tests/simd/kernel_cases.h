// Random cases for the vector kernels against the scalar renderers, shared by the GoogleTest
// suite and the plain arm64 program: grains that the kernels may take, tables of one to three
// channels and many lengths, both interpolation modes, prefilled outputs.
#pragma once

#include "density/vokDensity.h"
#include "pulsaret/vokPulsaret.h"
#include "simd/vokSimd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace kernelcases {

/// The vector paths this build and CPU run.
inline std::vector<vokSimdPath> vectorPaths() {
    std::vector<vokSimdPath> paths;
    for (const vokSimdPath path : {vokSimdPath::Avx2, vokSimdPath::Avx512, vokSimdPath::Neon}) {
        if (vokSimdSupported(path)) {
            paths.push_back(path);
        }
    }
    return paths;
}

class Random {
public:
    explicit Random(std::uint64_t seed) : rng(seed) {}
    double unit() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng); }
    double between(double a, double b) { return a + (b - a) * unit(); }
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    double sign() { return pick(2) == 0 ? 1.0 : -1.0; }
    // A table length: one frame, a few, or many; seldom a power of two.
    std::int64_t frames() {
        switch (pick(4)) {
        case 0:
            return 1;
        case 1:
            return 1 + pick(8);
        default:
            return 1 + pick(5000);
        }
    }
    std::vector<float> table(std::int64_t frames, std::int64_t channels) {
        std::vector<float> values(static_cast<std::size_t>(frames * channels));
        for (float& v : values) {
            v = static_cast<float>(between(-1.0, 1.0));
        }
        return values;
    }
    std::vector<double> buffer(std::size_t size) {
        std::vector<double> values(size);
        for (double& v : values) {
            v = between(-0.5, 0.5);
        }
        return values;
    }
    // A phase in [0, 1), often at its edges.
    double phase() {
        switch (pick(4)) {
        case 0:
            return 0.0;
        case 1:
            return std::nextafter(1.0, 0.0);
        default:
            return unit();
        }
    }
    // Steps up to the fast limit, which wrap the phase often within a block, and steps so
    // small that a phase just below 0 wraps to 1 by rounding (and from there to 0).
    double step(double limit) {
        switch (pick(5)) {
        case 0:
            return 0.0;
        case 1:
            return sign() * std::nextafter(limit, 0.0);
        case 2:
            return sign() * 0x1p-60;
        default:
            return sign() * between(0.0, limit);
        }
    }
    // A block length: a few samples or a few hundred.
    std::int64_t block() { return pick(4) == 0 ? 1 + pick(4) : 1 + pick(300); }
    // A grain life that lasts the block, sometimes only just.
    void envelope(vokGrain& g, std::int64_t n) {
        g.envIncrement = 1.0 / between(static_cast<double>(n) + 3.0, 20000.0);
        g.envPhase = pick(3) == 0 ? 0.0 : between(0.0, 1.0 - (n + 3.0) * g.envIncrement);
    }

private:
    std::mt19937_64 rng;
};

// The tables of one case, of at least `leastFrames` frames each.
struct Tables {
    std::vector<std::vector<float>> data;
    std::vector<vokTable> views;

    Tables(Random& random, int count, std::int64_t leastFrames = 1) {
        for (int t = 0; t < count; ++t) {
            const std::int64_t frames = std::max(random.frames(), leastFrames);
            const std::int64_t channels = 1 + random.pick(3);
            data.push_back(random.table(frames, channels));
            views.push_back(vokTable{data.back().data(), frames, channels, 44100.0});
        }
    }
};

inline bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Renders the grains with the kernel and, one after the other, with the voice's scalar renderer,
// into the same prefilled outputs; true when outputs and positions agree bit for bit.
template <class Voice, class Kernel>
bool agree(Random& random, Voice& voice, std::vector<vokGrain> grains, std::int64_t n,
           Kernel kernel) {
    const std::vector<double> prefill = random.buffer(static_cast<std::size_t>(2 * n));
    std::vector<double> vector = prefill;
    std::vector<double> reference = prefill;
    std::vector<vokGrain> expected = grains;
    for (vokGrain& g : expected) {
        if (!voice.renderGrain(g, reference.data(), reference.data() + n, n)) {
            return false;
        }
    }
    // The pool in reverse, so that the order is not the pool's.
    std::vector<vokGrain> pool(grains.rbegin(), grains.rend());
    std::vector<int> order;
    for (std::size_t g = 0; g < grains.size(); ++g) {
        order.push_back(static_cast<int>(grains.size() - 1 - g));
    }
    kernel(pool.data(), order.data(), static_cast<int>(order.size()), vector.data(),
           vector.data() + n);
    for (std::size_t g = 0; g < grains.size(); ++g) {
        grains[g] = pool[grains.size() - 1 - g];
    }
    for (std::size_t g = 0; g < grains.size(); ++g) {
        if (!sameBits(grains[g].phase, expected[g].phase) ||
            !sameBits(grains[g].envPhase, expected[g].envPhase)) {
            return false;
        }
    }
    return std::memcmp(vector.data(), reference.data(), vector.size() * sizeof(double)) == 0;
}

/// The first of `trials` random pulsaret cases in which the path's kernel and the scalar
/// renderer differ, or −1.
inline int firstPulsaretMismatch(vokSimdPath path, int trials, std::uint64_t seed) {
    const vokSimdKernels kernels = vokSimdKernelsFor(path);
    Random random(seed);
    vokPulsaret voice(4, 48000.0);
    for (int trial = 0; trial < trials; ++trial) {
        Tables tables(random, 3);
        // Waves of one length half the time: read through one located spot.
        if (random.pick(2) == 0) {
            tables.views[0].frames = std::min(tables.views[0].frames, tables.views[2].frames);
            tables.views[2].frames = tables.views[0].frames;
        }
        voice.wave1 = tables.views[0];
        voice.window = tables.views[1];
        voice.wave2 = tables.views[2];
        const bool interp = random.pick(2) == 0;
        voice.setInterp(interp ? 1 : 0);
        const std::int64_t n = random.block();
        std::vector<vokGrain> grains(static_cast<std::size_t>(1 + random.pick(20)));
        for (vokGrain& g : grains) {
            do {
                g.phase = random.phase();
                g.increment = random.step(vokRunLoop::kFastStepLimit);
                g.glisson = random.pick(3) == 0 ? 0.0 : random.between(-3.0, 3.0);
                g.morph = random.unit();
                g.attack = random.pick(5) == 0 ? 0.0 : random.between(0.0, 0.5);
                g.decay = random.pick(5) == 0 ? 0.0 : random.between(0.0, 0.5);
                g.sustain = 1.0 - (g.attack + g.decay);
                g.amplitude = random.unit();
                g.gainLeft = random.unit();
                g.gainRight = random.unit();
                random.envelope(g, n);
            } while (!vokPulsaret::batchable(g, n));
        }
        const bool same =
            agree(random, voice, grains, n,
                  [&](vokGrain* pool, const int* order, int count, double* left, double* right) {
                      kernels.pulsar(pool, order, count, voice.wave1, voice.window, voice.wave2,
                                     interp, left, right, n);
                  });
        if (!same) {
            return trial;
        }
    }
    return -1;
}

/// The same for sample grains.
inline int firstSampleMismatch(vokSimdPath path, int trials, std::uint64_t seed) {
    const vokSimdKernels kernels = vokSimdKernelsFor(path);
    Random random(seed);
    vokDensity voice(4, 48000.0);
    for (int trial = 0; trial < trials; ++trial) {
        Tables tables(random, 2);
        voice.sample = tables.views[0];
        voice.window = tables.views[1];
        const bool interp = random.pick(2) == 0;
        voice.setInterp(interp ? 1 : 0);
        const double direction = random.sign();
        voice.setInvert(direction < 0.0 ? 1 : 0);
        const std::int64_t n = random.block();
        std::vector<vokGrain> grains(static_cast<std::size_t>(1 + random.pick(20)));
        for (vokGrain& g : grains) {
            do {
                g.phase = random.phase();
                // A sample is often read at a frame or two per sample.
                g.increment = random.pick(3) == 0 ? random.between(0.0, 2.5) /
                                                        static_cast<double>(voice.sample.frames)
                                                  : random.step(vokRunLoop::kFastStepLimit);
                g.amplitude = random.unit();
                g.gainLeft = random.unit();
                g.gainRight = random.unit();
                random.envelope(g, n);
            } while (!vokDensity::batchable(g, direction, n));
        }
        const bool same =
            agree(random, voice, grains, n,
                  [&](vokGrain* pool, const int* order, int count, double* left, double* right) {
                      kernels.sample(pool, order, count, voice.sample, voice.window, direction,
                                     interp, left, right, n);
                  });
        if (!same) {
            return trial;
        }
    }
    return -1;
}

} // namespace kernelcases
