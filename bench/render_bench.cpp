// The renderers alone: nanoseconds per grain-sample of both voices' renderGrain, in its fast
// and guarded cases, with and without interpolation, with tables inside and far beyond the
// caches, beside the floor: the fast step's per-sample arithmetic as a bare loop over the same
// grains and blocks, with no run lengths, no calls and no end test or wrap.
#include "bench/bench_stats.h"
#include "bench/bench_tables.h"
#include "density/vokDensity.h"
#include "pulsaret/vokPulsaret.h"
#include "simd/vokSimd.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vokbench;

// 64 grains, each rendered through one life of 4096 samples in 64 blocks of kBlock.
constexpr int kGrains = 64;
constexpr std::int64_t kLife = 4096;
constexpr std::int64_t kBlocksPerLife = kLife / kBlock;

// Floor: every table located alone, as the step is specified; SharedFloor: the two waves of one
// length located once, as the pulsar renderer does; Kernel: the grains in the voice's pool,
// rendered by the engine's grain loop with a vector kernel.
enum class Path { Fast, Guarded, Floor, SharedFloor, Kernel };

const char* pathName(Path path) {
    switch (path) {
    case Path::Fast:
        return "fast";
    case Path::Guarded:
        return "guarded";
    case Path::Floor:
        return "floor";
    case Path::SharedFloor:
        return "floor-shared";
    case Path::Kernel:
        return "kernel";
    }
    return "";
}

// The pulsar voice's three tables at one length, made once per run.
struct PulsaretTables {
    std::vector<float> wave1;
    std::vector<float> window;
    std::vector<float> wave2;
};

const PulsaretTables& pulsaretTables(std::int64_t frames) {
    static std::map<std::int64_t, std::unique_ptr<PulsaretTables>> made;
    std::unique_ptr<PulsaretTables>& t = made[frames];
    if (!t) {
        t = std::make_unique<PulsaretTables>(
            PulsaretTables{sineTable(frames), hannTable(frames), sawTable(frames)});
    }
    return *t;
}

// The density voice's two tables at one length, made once per run.
struct DensityTables {
    std::vector<float> sample;
    std::vector<float> window;
};

const DensityTables& densityTables(std::int64_t frames) {
    static std::map<std::int64_t, std::unique_ptr<DensityTables>> made;
    std::unique_ptr<DensityTables>& t = made[frames];
    if (!t) {
        t = std::make_unique<DensityTables>(DensityTables{noiseTable(frames), hannTable(frames)});
    }
    return *t;
}

// Pulsarets from 440 Hz up, each at its own start phase, with a gentle upward glisson and an
// even morph: every step stays far below the fast limit.
std::vector<vokGrain> pulsarets() {
    std::vector<vokGrain> grains(kGrains);
    for (int g = 0; g < kGrains; ++g) {
        vokGrain& grain = grains[static_cast<std::size_t>(g)];
        grain.phase = g / static_cast<double>(kGrains);
        grain.increment = (440.0 + 2.0 * g) / kSampleRate;
        grain.envIncrement = 1.0 / static_cast<double>(kLife + 1);
        grain.amplitude = 0.5;
        grain.gainLeft = 0.8;
        grain.gainRight = 0.2;
        grain.glisson = 0.25;
        grain.morph = 0.5;
        grain.attack = 0.125;
        grain.decay = 0.125;
        grain.sustain = 0.75;
    }
    return grains;
}

// Sample grains from spread start positions at transpositions from 0.5 to 2.
std::vector<vokGrain> sampleGrains(std::int64_t frames) {
    std::vector<vokGrain> grains(kGrains);
    for (int g = 0; g < kGrains; ++g) {
        vokGrain& grain = grains[static_cast<std::size_t>(g)];
        grain.phase = g / static_cast<double>(kGrains);
        grain.increment = (0.5 + 1.5 * g / (kGrains - 1.0)) / static_cast<double>(frames);
        grain.envIncrement = 1.0 / static_cast<double>(kLife + 1);
        grain.amplitude = 0.5;
        grain.gainLeft = 0.8;
        grain.gainRight = 0.2;
    }
    return grains;
}

// What the floor's table read needs of a table.
struct FloorTable {
    const float* data;
    std::int64_t frames;
    std::int64_t channels;
    double framesD;
};

FloorTable floorTable(const vokTable& t) {
    return {t.data, t.frames, t.channels, static_cast<double>(t.frames)};
}

// The table read's arithmetic: scale, truncate, clamp; then read and interpolate. The floor's
// positions stay finite and small, so the truncation needs no range test, as on the fast path.
struct FloorSpot {
    double x;
    std::int64_t i;
    std::int64_t j;
};

[[gnu::always_inline]] inline FloorSpot floorLocate(const FloorTable& t, double v) {
    const double x = v * t.framesD;
    std::int64_t i = static_cast<std::int64_t>(x);
    i = i >= t.frames - 1 ? t.frames - 1 : i;
    i = i <= 0 ? 0 : i;
    return {x, i, i + 1 < t.frames ? i + 1 : 0};
}

template <bool Interp>
[[gnu::always_inline]] inline double floorReadAt(const FloorTable& t, const FloorSpot& spot) {
    const double a = t.data[spot.i * t.channels];
    if constexpr (!Interp) {
        return a;
    } else {
        const double b = t.data[spot.j * t.channels];
        return ((spot.x - static_cast<double>(spot.i)) * (b - a)) + a;
    }
}

template <bool Interp>
[[gnu::always_inline]] inline double floorRead(const FloorTable& t, double v) {
    return floorReadAt<Interp>(t, floorLocate(t, v));
}

// A pulsaret's constants, derived before the clock starts.
struct PulsaretFloorGrain {
    double increment, envIncrement, glisson, morph, dry, attack, attackScale, holdEnd, decayScale,
        amplitude, gainLeft, gainRight;
};

// The pulsar fast step, sample after sample, for every grain of every block; kept out of line,
// as the renderer is, so that a profile shows the two side by side. The floor has no
// wrap: a phase that passes 1 within a block reads the clamped last frame until the block ends,
// which costs the same as a wrapped read while the tables are cached, and less beyond them.
template <bool Interp, bool Shared>
[[gnu::noinline]] void pulsaretFloor(const std::vector<PulsaretFloorGrain>& constants,
                                     std::vector<double>& phases, std::vector<double>& envPhases,
                                     const FloorTable& wave1, const FloorTable& window,
                                     const FloorTable& wave2, double* left, double* right) {
    for (std::int64_t b = 0; b < kBlocksPerLife; ++b) {
        std::fill_n(left, kBlock, 0.0);
        std::fill_n(right, kBlock, 0.0);
        for (std::size_t g = 0; g < constants.size(); ++g) {
            const PulsaretFloorGrain& c = constants[g];
            // Once per grain and block, outside the sample loop: the phase back into [0, 1).
            double p = vokWrapPosition(phases[g]);
            double e = envPhases[g];
            for (std::int64_t k = 0; k < kBlock; ++k) {
                e = e + c.envIncrement;
                p = p + (((e * c.glisson) + 1.0) * c.increment);
                double pos = c.attack > e
                                 ? c.attackScale * e
                                 : (c.holdEnd > e ? 0.5 : 1.0 - ((1.0 - e) * c.decayScale));
                pos = pos >= 0.0 ? pos : 0.0;
                double first;
                double second;
                if constexpr (Shared) {
                    const FloorSpot spot = floorLocate(wave1, p);
                    first = floorReadAt<Interp>(wave1, spot);
                    second = floorReadAt<Interp>(wave2, spot);
                } else {
                    first = floorRead<Interp>(wave1, p);
                    second = floorRead<Interp>(wave2, p);
                }
                const double w = floorRead<Interp>(window, pos);
                const double mix = (first * c.dry) + (second * c.morph);
                const double s = (w * mix) * c.amplitude;
                left[k] = (s * c.gainLeft) + left[k];
                right[k] = (s * c.gainRight) + right[k];
            }
            phases[g] = p;
            envPhases[g] = e;
        }
    }
}

// Times one case: the renderer, fast or guarded, through one life of every grain in calls of
// kBlock samples, or the floor over the same grains and blocks.
template <typename Voice, typename Floor>
void timeRenders(benchmark::State& state, Voice& voice, Path path,
                 const std::vector<vokGrain>& start, Floor&& floor) {
    std::vector<vokGrain> grains = start;
    std::vector<double> left(kBlock);
    std::vector<double> right(kBlock);
    for (auto _ : state) {
        if (path == Path::Kernel) {
            // The pool holds the grains in order, all sounding.
            std::copy(start.begin(), start.end(), voice.grains.begin());
            for (int g = 0; g < kGrains; ++g) {
                voice.activeList[static_cast<std::size_t>(g)] = g;
            }
            voice.activeCount = kGrains;
            voice.freeCount = 0;
            for (std::int64_t b = 0; b < kBlocksPerLife; ++b) {
                std::fill(left.begin(), left.end(), 0.0);
                std::fill(right.begin(), right.end(), 0.0);
                voice.renderActive(left.data(), right.data(), kBlock);
            }
        } else if (path == Path::Fast || path == Path::Guarded) {
            std::copy(start.begin(), start.end(), grains.begin());
            for (std::int64_t b = 0; b < kBlocksPerLife; ++b) {
                std::fill(left.begin(), left.end(), 0.0);
                std::fill(right.begin(), right.end(), 0.0);
                for (vokGrain& g : grains) {
                    if (path == Path::Fast) {
                        voice.renderGrain(g, left.data(), right.data(), kBlock);
                    } else {
                        voice.renderGrainGuarded(g, left.data(), right.data(), kBlock);
                    }
                }
            }
        } else {
            floor(left.data(), right.data());
        }
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kGrains * kLife);
}

// The grains' start positions, where each floor run begins.
void restart(const std::vector<vokGrain>& start, std::vector<double>& phases,
             std::vector<double>& envPhases) {
    for (std::size_t g = 0; g < start.size(); ++g) {
        phases[g] = start[g].phase;
        envPhases[g] = start[g].envPhase;
    }
}

void pulsaretRender(benchmark::State& state, Path path, bool interp, std::int64_t frames,
                    vokSimdPath kernels) {
    const PulsaretTables& tables = pulsaretTables(frames);
    vokPulsaret voice(kGrains, kSampleRate);
    voice.simd = vokSimdKernelsFor(kernels);
    voice.wave1 = view(tables.wave1);
    voice.window = view(tables.window);
    voice.wave2 = view(tables.wave2);
    voice.setInterp(interp ? 1 : 0);
    const std::vector<vokGrain> start = pulsarets();
    std::vector<PulsaretFloorGrain> constants;
    for (const vokGrain& g : start) {
        constants.push_back({g.increment, g.envIncrement, g.glisson, g.morph, 1.0 - g.morph,
                             g.attack, 0.5 / g.attack, g.sustain + g.attack, 0.5 / g.decay,
                             g.amplitude, g.gainLeft, g.gainRight});
    }
    std::vector<double> phases(start.size());
    std::vector<double> envPhases(start.size());
    const FloorTable w1 = floorTable(voice.wave1);
    const FloorTable win = floorTable(voice.window);
    const FloorTable w2 = floorTable(voice.wave2);
    const auto floor = path == Path::SharedFloor
                           ? (interp ? pulsaretFloor<true, true> : pulsaretFloor<false, true>)
                           : (interp ? pulsaretFloor<true, false> : pulsaretFloor<false, false>);
    timeRenders(state, voice, path, start, [&](double* left, double* right) {
        restart(start, phases, envPhases);
        floor(constants, phases, envPhases, w1, win, w2, left, right);
    });
}

// A sample grain's constants, derived before the clock starts.
struct DensityFloorGrain {
    double step, envIncrement, amplitude, gainLeft, gainRight;
};

// The density fast step, sample after sample, for every grain of every block.
template <bool Interp>
[[gnu::noinline]] void densityFloor(const std::vector<DensityFloorGrain>& constants,
                                    std::vector<double>& phases, std::vector<double>& envPhases,
                                    const FloorTable& sample, const FloorTable& window,
                                    double* left, double* right) {
    for (std::int64_t b = 0; b < kBlocksPerLife; ++b) {
        std::fill_n(left, kBlock, 0.0);
        std::fill_n(right, kBlock, 0.0);
        for (std::size_t g = 0; g < constants.size(); ++g) {
            const DensityFloorGrain& c = constants[g];
            double p = vokWrapPosition(phases[g]);
            double e = envPhases[g];
            for (std::int64_t k = 0; k < kBlock; ++k) {
                e = e + c.envIncrement;
                p = p + c.step;
                const double sv = floorRead<Interp>(sample, p);
                const double wv = floorRead<Interp>(window, e);
                const double v = (wv * sv) * c.amplitude;
                left[k] = left[k] + v * c.gainLeft;
                right[k] = right[k] + v * c.gainRight;
            }
            phases[g] = p;
            envPhases[g] = e;
        }
    }
}

void densityRender(benchmark::State& state, Path path, bool interp, std::int64_t frames,
                   vokSimdPath kernels) {
    const DensityTables& tables = densityTables(frames);
    vokDensity voice(kGrains, kSampleRate);
    voice.simd = vokSimdKernelsFor(kernels);
    voice.sample = view(tables.sample);
    voice.window = view(tables.window);
    voice.setInterp(interp ? 1 : 0);
    const std::vector<vokGrain> start = sampleGrains(frames);
    std::vector<DensityFloorGrain> constants;
    for (const vokGrain& g : start) {
        constants.push_back({voice.direction.load() * g.increment, g.envIncrement, g.amplitude,
                             g.gainLeft, g.gainRight});
    }
    std::vector<double> phases(start.size());
    std::vector<double> envPhases(start.size());
    const FloorTable sample = floorTable(voice.sample);
    const FloorTable window = floorTable(voice.window);
    const auto floor = interp ? densityFloor<true> : densityFloor<false>;
    timeRenders(state, voice, path, start, [&](double* left, double* right) {
        restart(start, phases, envPhases);
        floor(constants, phases, envPhases, sample, window, left, right);
    });
}

// Names: render/VOICE/PATH/interp|lower/FRAMES, PATH a kernel's name for the kernel paths.
void add(Path path, vokSimdPath kernels, bool interp, std::int64_t frames) {
    const std::string suffix =
        std::string(path == Path::Kernel ? vokSimdName(kernels) : pathName(path)) + "/" +
        (interp ? "interp" : "lower") + "/" + std::to_string(frames);
    withStatistics(benchmark::RegisterBenchmark(("render/pulsaret/" + suffix).c_str(),
                                                pulsaretRender, path, interp, frames, kernels));
    if (path != Path::SharedFloor) {
        withStatistics(benchmark::RegisterBenchmark(("render/density/" + suffix).c_str(),
                                                    densityRender, path, interp, frames, kernels));
    }
}

const bool registered = [] {
    for (const std::int64_t frames : {kSmallTable, kLargeTable}) {
        for (const bool interp : {false, true}) {
            for (const Path path : {Path::Fast, Path::Guarded, Path::Floor, Path::SharedFloor}) {
                add(path, vokSimdPath::Scalar, interp, frames);
            }
            for (const vokSimdPath kernels :
                 {vokSimdPath::Avx2, vokSimdPath::Avx512, vokSimdPath::Neon}) {
                if (vokSimdSupported(kernels)) {
                    add(Path::Kernel, kernels, interp, frames);
                }
            }
        }
    }
    return true;
}();

} // namespace
