// vok.cloud~'s voice beside vok.density~'s at large grain counts: CPU time per second of audio
// and per grain-sample, with the same sample, window, grain length and block length.
#include "bench/bench_engine.h"
#include "bench/bench_stats.h"
#include "cloud/vokCloud.h"

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

namespace {

using namespace vokbench;

/// A cloud voice keeping `sounding` grains of the steady length going, spread over the sample
/// and the stereo field.
struct SteadyCloud {
    vokCloud voice;
    vokTable sample = view(steadyTables().sample);
    vokTable window = view(steadyTables().hann);
    std::int64_t blockLength;

    SteadyCloud(int sounding, bool cubic, std::int64_t block)
        : voice(vokCloudConfig{sounding + 16, 2, kSampleRate, 0.0}), blockLength(block) {
        voice.setSeed(1);
        voice.cubic.store(cubic);
        voice.held[kCloudRate].store(steadyDensity(sounding));
        voice.held[kCloudLength].store(kGrainMilliseconds);
        voice.held[kCloudPosition].store(0.5);
        voice.range[kRangePosition].store(0.5);
        voice.range[kRangePan].store(1.0);
    }
    void block(double* left, double* right) noexcept {
        double* outs[] = {left, right};
        voice.process(outs, blockLength, vokCloudInputs{}, sample, vokTable{});
    }
};

/// The density voice with a pool sized for `sounding` grains.
struct SteadyDensity : SteadyVoiceBase<vokDensity> {
    vokTable sample = view(steadyTables().sample);
    vokTable window = view(steadyTables().hann);

    SteadyDensity(int sounding, bool interp, std::int64_t block)
        : SteadyVoiceBase(sounding + 16, sounding, interp, block) {
        voice.setPhase(0.25);
    }
    void block(double* left, double* right) noexcept {
        voice.Processing(left, right, blockLength, sample, window);
    }
};

template <typename Steady> void steadyVoices(benchmark::State& state, int sounding, bool fine) {
    Steady steady(sounding, fine, kBlock);
    std::vector<double> left(static_cast<std::size_t>(kBlock));
    std::vector<double> right(static_cast<std::size_t>(kBlock));
    warmUp(steady, left.data(), right.data());
    double active = 0.0;
    for (auto _ : state) {
        steady.block(left.data(), right.data());
        active += steady.voice.activeGrains.load(std::memory_order_relaxed);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    setSteadyCounters(state, active, kBlock);
}

// Names: voices/VOICE/GRAINS/interp|cubic/BLOCK; density's interpolation is linear.
const bool registered = [] {
    for (const int n : {64, 256, 1024}) {
        const auto name = [&](const char* voice, const char* mode) {
            return std::string("voices/") + voice + "/" + std::to_string(n) + "/" + mode + "/" +
                   std::to_string(kBlock);
        };
        withStatistics(benchmark::RegisterBenchmark(name("density", "interp").c_str(),
                                                    steadyVoices<SteadyDensity>, n, true));
        withStatistics(benchmark::RegisterBenchmark(name("cloud", "interp").c_str(),
                                                    steadyVoices<SteadyCloud>, n, false));
        withStatistics(benchmark::RegisterBenchmark(name("cloud", "cubic").c_str(),
                                                    steadyVoices<SteadyCloud>, n, true));
    }
    return true;
}();

} // namespace
