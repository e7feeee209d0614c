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
                                     interp, vokSharedEnvelope{}, left, right, n);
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
                                     interp, vokSharedEnvelope{}, left, right, n);
                  });
        if (!same) {
            return trial;
        }
    }
    return -1;
}

// Steps below a unit in the last place of the phase or the envelope (2^-53 below 1), each
// rounded up to a whole unit, so that a fast run sized for exact steps reaches 1: there the
// scalar fast step reads the last frame and wraps nothing, and the envelope ends the grain at its
// next guarded step.
struct DegenerateCase {
    bool pulsaret;  // else a sample grain
    bool envelope;  // the envelope reaches 1, not the phase
    std::int64_t n; // block: short of the run length, or past it (guarded steps follow)
    bool interp;
    std::int64_t channels;
    double direction;     // sample grains: the read direction
    bool guarded = false; // envelope: a phase about to wrap, so that guarded steps end the grain
};

inline constexpr DegenerateCase kDegenerateCases[] = {
    {false, false, 12, true, 1, 1.0},     {false, false, 64, true, 1, 1.0},
    {false, false, 64, false, 1, -1.0},   {false, false, 64, true, 2, 1.0},
    {false, false, 12, false, 2, -1.0},   {true, false, 12, true, 1, 1.0},
    {true, false, 64, false, 1, 1.0},     {true, false, 64, true, 2, 1.0},
    {false, true, 12, true, 1, 1.0},      {false, true, 12, false, 3, -1.0, true},
    {true, true, 12, true, 2, 1.0, true},
};

// The tables of a degenerate case, each followed by values it does not hold, so that a read past
// its last frame shows.
struct GuardedTables {
    std::vector<std::vector<float>> data;
    std::vector<vokTable> views;

    GuardedTables(Random& random, int count, std::int64_t channels) {
        for (int t = 0; t < count; ++t) {
            const std::int64_t frames = 100 + 23 * t;
            data.push_back(random.table(frames + 1, channels));
            std::fill(data.back().end() - channels, data.back().end(), 7.0f);
            views.push_back(vokTable{data.back().data(), frames, channels, 44100.0});
        }
    }
};

// Six ordinary grains (enough for a kernel of eight lanes to take them) and, in the middle, one
// whose phase or envelope starts ten units below 1
// and moves by 0.6 of a unit (a sample grain's phase 0.6 of a unit in the read direction).
inline std::vector<vokGrain> degenerateGrains(Random& random, const DegenerateCase& c) {
    constexpr double kUnit = 0x1p-53;
    std::vector<vokGrain> grains(7);
    for (vokGrain& g : grains) {
        g.phase = random.unit();
        g.increment = random.between(0.0, 0.01);
        g.envIncrement = 1.0 / 5000.0;
        g.envPhase = random.between(0.0, 0.5);
        g.amplitude = random.unit();
        g.gainLeft = random.unit();
        g.gainRight = random.unit();
    }
    vokGrain& odd = grains[3];
    if (c.envelope) {
        odd.envPhase = 1.0 - 10.0 * kUnit;
        odd.envIncrement = 0.6 * kUnit;
        // Guarded: a fast run of about 8 steps before the phase wraps, then guarded steps.
        odd.phase = c.guarded ? 0.96 : 0.5;
        odd.increment = c.guarded ? c.direction * 0.004 : 0.0;
    } else {
        odd.phase = 1.0 - 10.0 * kUnit;
        odd.increment = c.direction * 0.6 * kUnit;
        // Pulsarets: the held middle of the window.
        odd.envPhase = 0.5;
    }
    return grains;
}

// Renders the grains through two voices' engines, one on the path's kernels and one on the
// scalar renderer, for three blocks; true when every block's outputs and grain count agree.
template <class Voice, class Process>
bool enginesAgree(vokSimdPath path, Voice& vector, Voice& scalar,
                  const std::vector<vokGrain>& grains, std::int64_t n, Process process) {
    vector.simd = vokSimdKernelsFor(path);
    scalar.simd = vokSimdKernels{};
    for (Voice* v : {&vector, &scalar}) {
        for (std::size_t k = 0; k < grains.size(); ++k) {
            v->grains[k] = grains[k];
            v->activeList[k] = static_cast<int>(k);
        }
        v->activeCount = static_cast<int>(grains.size());
        v->freeCount = v->poolSize() - v->activeCount;
    }
    for (int block = 0; block < 3; ++block) {
        std::vector<double> out(static_cast<std::size_t>(4 * n), 0.0);
        process(vector, out.data(), out.data() + n);
        process(scalar, out.data() + 2 * n, out.data() + 3 * n);
        if (std::memcmp(out.data(), out.data() + 2 * n, 2 * n * sizeof(double)) != 0 ||
            vector.activeCount != scalar.activeCount) {
            return false;
        }
    }
    return true;
}

// The indices of the cases for which same(case) is false.
template <class Cases, class Same> std::vector<int> mismatchesOf(const Cases& cases, Same same) {
    std::vector<int> mismatches;
    int index = 0;
    for (const auto& c : cases) {
        if (!same(c)) {
            mismatches.push_back(index);
        }
        ++index;
    }
    return mismatches;
}

// Two voices of the case's reading, each set up by setup: their engines on the path and on the
// scalar renderer agree, and so (where the case takes no shared envelope) does the path's kernel
// alone, kernel(voice, pool, order, count, left, right), with the voice's scalar renderer.
template <class Voice, class Setup, class Kernel>
bool degenerateAgrees(vokSimdPath path, Random& random, const DegenerateCase& c,
                      const std::vector<vokGrain>& grains, Setup setup, Kernel kernel) {
    Voice voice(8, 48000.0);
    Voice twin(8, 48000.0);
    for (Voice* v : {&voice, &twin}) {
        v->setInterp(c.interp ? 1 : 0);
        setup(*v);
    }
    return enginesAgree(
               path, voice, twin, grains, c.n,
               [&](Voice& v, double* left, double* right) { v.renderActive(left, right, c.n); }) &&
           (c.envelope ||
            agree(random, voice, grains, c.n,
                  [&](vokGrain* pool, const int* order, int count, double* left, double* right) {
                      kernel(voice, pool, order, count, left, right);
                  }));
}

/// The indices of kDegenerateCases in which the path and the scalar renderer differ: the kernel
/// alone on the grains it takes (a degenerate phase), the voice's engine on all of them.
inline std::vector<int> degenerateMismatches(vokSimdPath path) {
    const vokSimdKernels kernels = vokSimdKernelsFor(path);
    Random random(0xde9e);
    return mismatchesOf(kDegenerateCases, [&](const DegenerateCase& c) {
        const GuardedTables tables(random, c.pulsaret ? 3 : 2, c.channels);
        const std::vector<vokGrain> grains = degenerateGrains(random, c);
        return c.pulsaret
                   ? degenerateAgrees<vokPulsaret>(
                         path, random, c, grains,
                         [&](vokPulsaret& v) {
                             v.wave1 = tables.views[0];
                             v.window = tables.views[1];
                             v.wave2 = tables.views[2];
                         },
                         [&](const vokPulsaret& v, vokGrain* pool, const int* order, int count,
                             double* left, double* right) {
                             kernels.pulsar(pool, order, count, v.wave1, v.window, v.wave2,
                                            c.interp, vokSharedEnvelope{}, left, right, c.n);
                         })
                   : degenerateAgrees<vokDensity>(
                         path, random, c, grains,
                         [&](vokDensity& v) {
                             v.setInvert(c.direction < 0.0 ? 1 : 0);
                             v.sample = tables.views[0];
                             v.window = tables.views[1];
                         },
                         [&](const vokDensity& v, vokGrain* pool, const int* order, int count,
                             double* left, double* right) {
                             kernels.sample(pool, order, count, v.sample, v.window, c.direction,
                                            c.interp, vokSharedEnvelope{}, left, right, c.n);
                         });
    });
}

/// The indices of the cases in which the path's sample kernel and the scalar renderer differ on
/// grains whose last reads of the block fall on the last frames of the window or of the sample
/// (or, read backward, on its first), with the tables followed by values they do not hold.
inline std::vector<int> lastFrameMismatches(vokSimdPath path) {
    struct Case {
        bool window; // the window's end, else the sample's
        double direction;
        bool interp;
        std::int64_t n;
    };
    constexpr Case kCases[] = {
        {true, 1.0, true, 8},    {true, 1.0, false, 64},  {true, -1.0, true, 13},
        {false, 1.0, true, 8},   {false, 1.0, true, 64},  {false, 1.0, false, 21},
        {false, -1.0, true, 64}, {false, -1.0, false, 9},
    };
    const vokSimdKernels kernels = vokSimdKernelsFor(path);
    Random random(0x1a57);
    return mismatchesOf(kCases, [&](const Case& c) {
        const GuardedTables tables(random, 2, 1);
        vokDensity voice(8, 48000.0);
        voice.sample = tables.views[0];
        voice.window = tables.views[1];
        voice.setInterp(c.interp ? 1 : 0);
        voice.setInvert(c.direction < 0.0 ? 1 : 0);
        std::vector<vokGrain> grains(7);
        for (std::size_t k = 0; k < grains.size(); ++k) {
            vokGrain& g = grains[k];
            // Each grain a little further from its end than the one before, by 0.3 of a step; a
            // fifth of a frame a step, so that the last frame is read within the steps in hand.
            const double ahead = static_cast<double>(c.n) + 2.2 + 0.3 * static_cast<double>(k);
            g.increment = 0.2 / static_cast<double>(voice.sample.frames);
            g.envIncrement = 0.2 / static_cast<double>(voice.window.frames);
            g.phase = c.window
                          ? 0.5
                          : (c.direction > 0.0 ? 1.0 - ahead * g.increment : ahead * g.increment);
            g.envPhase = c.window ? 1.0 - ahead * g.envIncrement : 0.25;
            g.amplitude = random.unit();
            g.gainLeft = random.unit();
            g.gainRight = random.unit();
        }
        const bool taken = std::all_of(grains.begin(), grains.end(), [&](const vokGrain& g) {
            return vokDensity::batchable(g, c.direction, c.n);
        });
        return taken &&
               agree(random, voice, grains, c.n,
                     [&](vokGrain* pool, const int* order, int count, double* left, double* right) {
                         kernels.sample(pool, order, count, voice.sample, voice.window, c.direction,
                                        c.interp, vokSharedEnvelope{}, left, right, c.n);
                     });
    });
}

/// The indices of the cases in which the path and the scalar renderer differ on grains of one
/// length and window shape at many ages, through the voice's engine, which shares their window
/// values.
inline std::vector<int> sharedEnvelopeMismatches(vokSimdPath path) {
    struct Case {
        bool pulsaret; // else sample grains
        bool interp;
        double direction;
        std::int64_t n;
        std::int64_t channels;
        // Pulsarets whose step goes below 0 among the rising ones, every third: 1 from their
        // first step on (a negative increment), 2 from part-way through their life (a glisson
        // below −1).
        int falling = 0;
    };
    constexpr Case kCases[] = {
        {false, true, 1.0, 64, 1},   {false, false, 1.0, 17, 1},  {false, true, -1.0, 5, 1},
        {false, false, -1.0, 64, 1}, {true, true, 1.0, 64, 1},    {true, false, 1.0, 17, 2},
        {true, true, 1.0, 5, 1},     {true, true, 1.0, 64, 1, 1}, {true, true, 1.0, 64, 1, 2},
    };
    const bool along = vokSimdKernelsFor(path).sampleAlong;
    Random random(0x54a2ed);
    return mismatchesOf(kCases, [&](const Case& c) {
        const GuardedTables tables(random, c.pulsaret ? 3 : 2, c.channels);
        std::vector<vokGrain> grains(12);
        for (vokGrain& g : grains) {
            g.envIncrement = 1.0 / 3000.0;
            // The envelope after some steps from 0, as the engine's steps leave it; two grains
            // young enough for the voice to take their length and shape.
            const bool young = &g == &grains[4] || &g == &grains[5];
            const int oldest = young ? static_cast<int>(c.n) : 2500;
            for (int age = random.pick(oldest); age > 0; --age) {
                g.envPhase = g.envPhase + g.envIncrement;
            }
            g.phase = random.unit();
            g.increment = random.between(0.0, 0.02);
            g.glisson = c.pulsaret ? random.between(-1.0, 1.0) : 0.0;
            if ((&g - grains.data()) % 3 == 1) {
                g.increment = c.falling == 1 ? -g.increment : g.increment;
                g.glisson = c.falling == 2 ? random.between(-3.0, -1.5) : g.glisson;
            }
            g.morph = random.unit();
            g.attack = c.pulsaret ? 0.2 : g.attack;
            g.decay = c.pulsaret ? 0.3 : g.decay;
            g.sustain = 1.0 - (g.attack + g.decay);
            g.amplitude = random.unit();
            g.gainLeft = random.unit();
            g.gainRight = random.unit();
        }
        bool same = false;
        std::int64_t filled = 0;
        if (c.pulsaret) {
            vokPulsaret voice(16, 48000.0);
            vokPulsaret twin(16, 48000.0);
            for (vokPulsaret* v : {&voice, &twin}) {
                v->setInterp(c.interp ? 1 : 0);
            }
            same = enginesAgree(path, voice, twin, grains, c.n,
                                [&](vokPulsaret& v, double* left, double* right) {
                                    v.Processing(left, right, c.n, tables.views[0], tables.views[1],
                                                 tables.views[2]);
                                });
            filled = voice.envelope.envelope(c.interp).filled;
        } else {
            vokDensity voice(16, 48000.0);
            vokDensity twin(16, 48000.0);
            for (vokDensity* v : {&voice, &twin}) {
                v->setInterp(c.interp ? 1 : 0);
                v->setInvert(c.direction < 0.0 ? 1 : 0);
            }
            same = enginesAgree(
                path, voice, twin, grains, c.n, [&](vokDensity& v, double* left, double* right) {
                    v.Processing(left, right, c.n, tables.views[0], tables.views[1]);
                });
            filled = along ? voice.envelope.envelope(c.interp).filled : 1;
        }
        // The kernels took the shared envelope.
        return same && filled != 0;
    });
}

} // namespace kernelcases
