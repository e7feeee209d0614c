// vok.train~'s voice beside vok.pulsaret~'s at the same number of sounding pulsarets: CPU time
// per second of audio and per pulsaret-sample, with pulsarets of the same length.
#include "bench/bench_engine.h"
#include "bench/bench_stats.h"
#include "train/vokTrain.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace vokbench;

constexpr double kFormantHz = 440.0;

/// A train keeping `sounding` pulsarets of the steady length going: a fundamental of the steady
/// density and as many cycles of a 440 Hz sine as that length holds, on two channels.
struct SteadyTrain {
    vokTrain voice;
    std::vector<double> fundamental;
    std::vector<double> formant;
    std::int64_t blockLength;

    SteadyTrain(int sounding, bool cubic, std::int64_t block)
        : voice(1, 1024, kSampleRate),
          fundamental(static_cast<std::size_t>(block), steadyDensity(sounding)),
          formant(static_cast<std::size_t>(block), kFormantHz), blockLength(block) {
        voice.setSeed(1);
        voice.cubic.store(cubic);
        voice.cycles.store(kFormantHz * kGrainMilliseconds / 1000.0);
        voice.pans[0].store(0.3);
    }
    void block(double* left, double* right) noexcept {
        double* outs[] = {left, right};
        vokTrainBlock b;
        b.fundamental = fundamental.data();
        b.formants[0] = formant.data();
        b.outputs = outs;
        b.channels = 2;
        b.n = blockLength;
        voice.process(b);
    }
};

template <typename Steady> void steadyPulsarets(benchmark::State& state, int sounding, bool fine) {
    Steady steady(sounding, fine, kBlock);
    std::vector<double> left(static_cast<std::size_t>(kBlock));
    std::vector<double> right(static_cast<std::size_t>(kBlock));
    warmUp(steady, left.data(), right.data());
    double active = 0.0;
    for (auto _ : state) {
        steady.block(left.data(), right.data());
        if constexpr (std::is_same_v<Steady, SteadyTrain>) {
            active += steady.voice.activeCount.load(std::memory_order_relaxed);
        } else {
            active += steady.voice.activeGrains.load(std::memory_order_relaxed);
        }
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    setSteadyCounters(state, active, kBlock);
}

// Names: trains/VOICE/GRAINS/interp|cubic/BLOCK; the pulsaret voice's interpolation is linear.
const bool registered = [] {
    for (const int n : {16, 64, 256, 1000}) {
        const auto name = [&](const char* voice, const char* mode) {
            return std::string("trains/") + voice + "/" + std::to_string(n) + "/" + mode + "/" +
                   std::to_string(kBlock);
        };
        withStatistics(benchmark::RegisterBenchmark(name("pulsaret", "interp").c_str(),
                                                    steadyPulsarets<SteadyVoice<vokPulsaret>>, n,
                                                    true));
        withStatistics(benchmark::RegisterBenchmark(name("train", "interp").c_str(),
                                                    steadyPulsarets<SteadyTrain>, n, false));
        withStatistics(benchmark::RegisterBenchmark(name("train", "cubic").c_str(),
                                                    steadyPulsarets<SteadyTrain>, n, true));
    }
    return true;
}();

} // namespace
