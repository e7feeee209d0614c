// The whole engine at a steady number of sounding grains: CPU time per second of audio, the
// real-time factor and the cost per block, against the grain count and the block length.
#include "bench/bench_engine.h"
#include "bench/bench_stats.h"
#include "simd/vokSimd.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace vokbench;

// Times one block per iteration on a voice that is already in its steady state. The voice, the
// output buffers and the warm-up all come before the state loop, so none of them is timed. The
// grain counts gathered in the loop go to setSteadyCounters as a sum, which it averages over the
// iterations.
template <typename Voice>
void steadyEngine(benchmark::State& state, int sounding, bool interp, std::int64_t block,
                  vokSimdPath path) {
    SteadyVoice<Voice> voice(sounding, interp, block);
    // Chosen before the warm-up, so that the warm-up and the timed blocks run the same kernels.
    voice.voice.simd = vokSimdKernelsFor(path);
    std::vector<double> left(static_cast<std::size_t>(block));
    std::vector<double> right(static_cast<std::size_t>(block));
    // Two grain lengths are 12288 samples: 192 blocks of 64, or 6 of 2048.
    warmUp(voice, left.data(), right.data());
    double active = 0.0;
    for (auto _ : state) {
        voice.block(left.data(), right.data());
        active += voice.voice.activeGrains.load(std::memory_order_relaxed);
        // Keeps the compiler from dropping the rendering, whose output is never read here.
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    setSteadyCounters(state, active, block);
}

// Names: engine/VOICE/GRAINS/interp|lower/BLOCK with the CPU's best kernels, and
// kernel/VOICE/GRAINS/interp|lower/KERNEL with each kernel path the CPU runs, scalar included.
void add(const char* voice, int sounding, bool interp, std::int64_t block,
         void (*fn)(benchmark::State&, int, bool, std::int64_t, vokSimdPath)) {
    const std::string shape = std::string(voice) + "/" + std::to_string(sounding) + "/" +
                              (interp ? "interp" : "lower") + "/";
    withStatistics(benchmark::RegisterBenchmark(("engine/" + shape + std::to_string(block)).c_str(),
                                                fn, sounding, interp, block, vokSimdBest()));
}

void addKernels(const char* voice, int sounding, bool interp,
                void (*fn)(benchmark::State&, int, bool, std::int64_t, vokSimdPath)) {
    for (const vokSimdPath path :
         {vokSimdPath::Scalar, vokSimdPath::Avx2, vokSimdPath::Avx512, vokSimdPath::Neon}) {
        // A path the CPU lacks is left out of the list, so its kernels are never called.
        if (vokSimdSupported(path)) {
            const std::string name = std::string("kernel/") + voice + "/" +
                                     std::to_string(sounding) + "/" +
                                     (interp ? "interp" : "lower") + "/" + vokSimdName(path);
            withStatistics(
                benchmark::RegisterBenchmark(name.c_str(), fn, sounding, interp, kBlock, path));
        }
    }
}

// The initializer registers the cases during static initialization, ahead of the benchmark run.
const bool registered = [] {
    for (const bool interp : {false, true}) {
        // With 0 grains the voice's toggle stays off, which gives the fixed cost of a block.
        for (const int n : {0, 1, 4, 16, 64, 256, 1024}) {
            add("pulsaret", n, interp, kBlock, steadyEngine<vokPulsaret>);
        }
        // Stops at 64, the pool size of SteadyVoice<vokDensity>; the pulsaret pool holds 1024.
        for (const int n : {0, 1, 4, 16, 64}) {
            add("density", n, interp, kBlock, steadyEngine<vokDensity>);
        }
    }
    for (const bool interp : {false, true}) {
        addKernels("pulsaret", 64, interp, steadyEngine<vokPulsaret>);
        addKernels("pulsaret", 1024, interp, steadyEngine<vokPulsaret>);
        addKernels("density", 64, interp, steadyEngine<vokDensity>);
    }
    // The block length, at 64 interpolating grains.
    for (const std::int64_t block : {16, 32, 128, 256, 512, 1024, 2048}) {
        // Block length 64 is absent from this list because the first loops already register it
        // under the same name.
        add("pulsaret", 64, true, block, steadyEngine<vokPulsaret>);
        add("density", 64, true, block, steadyEngine<vokDensity>);
    }
    return true;
}();

} // namespace
