// A voice set up to keep a steady number of grains sounding, the same settings the plug-in
// benchmarks send as messages, and the counters of a steady-state benchmark.
#pragma once

#include "bench/bench_tables.h"
#include "density/vokDensity.h"
#include "pulsaret/vokPulsaret.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vokbench {

/// Frames of the sample the density voice reads (about 11 s at 48 kHz, beyond the core's
/// second-level cache).
inline constexpr std::int64_t kSampleFrames = std::int64_t{1} << 19;
/// Frames of each pulsar wave table and of both voices' window.
inline constexpr std::int64_t kWaveFrames = 2048;
inline constexpr std::int64_t kWindowFrames = 1024;

/// The buffers of the steady streams, made once.
struct SteadyTables {
    std::vector<float> sine = sineTable(kWaveFrames);
    std::vector<float> saw = sawTable(kWaveFrames);
    std::vector<float> hann = hannTable(kWindowFrames);
    std::vector<float> sample = noiseTable(kSampleFrames);
};

inline const SteadyTables& steadyTables() {
    static const SteadyTables tables;
    return tables;
}

/// The messages that give a steady stream of `sounding` grains, for both the voice's setters
/// (through SteadyVoice) and the plug-ins (sent through the host): grain length and density,
/// random pan over the full width, a crossfade of the two waves or a start a quarter into the
/// sample, and the reading mode.
inline std::vector<std::string> steadyMessages(bool pulsar, int sounding, bool interp) {
    std::vector<std::string> m = {
        "setLength " + std::to_string(kGrainMilliseconds),
        "setDensity " + std::to_string(steadyDensity(sounding)),
        "setWidth 1.0",
        pulsar ? "setMorph 0.5" : "setPhase 0.25",
        std::string("interp ") + (interp ? "1" : "0"),
    };
    // No grains: the stream stays off, leaving the fixed cost of a block.
    m.push_back(sounding > 0 ? "start 1" : "start 0");
    return m;
}

template <typename Voice> struct SteadyVoice;

/// A voice of the pool size its Max object has, emitting a steady stream.
template <typename Voice> struct SteadyVoiceBase {
    Voice voice;
    std::int64_t blockLength;

    SteadyVoiceBase(int poolSize, int sounding, bool interp, std::int64_t block)
        : voice(poolSize, kSampleRate), blockLength(block) {
        voice.setSeed(1);
        voice.setLength(kGrainMilliseconds);
        voice.setDensity(steadyDensity(sounding));
        voice.setWidth(1.0);
        voice.setInterp(interp ? 1 : 0);
        voice.setToggle(sounding > 0 ? 1 : 0);
    }
};

template <> struct SteadyVoice<vokPulsaret> : SteadyVoiceBase<vokPulsaret> {
    vokTable wave1 = view(steadyTables().sine);
    vokTable window = view(steadyTables().hann);
    vokTable wave2 = view(steadyTables().saw);

    SteadyVoice(int sounding, bool interp, std::int64_t block)
        : SteadyVoiceBase(1024, sounding, interp, block) {
        voice.setMorph(0.5);
    }
    void block(double* left, double* right) noexcept {
        voice.Processing(left, right, blockLength, wave1, window, wave2);
    }
};

template <> struct SteadyVoice<vokDensity> : SteadyVoiceBase<vokDensity> {
    vokTable sample = view(steadyTables().sample);
    vokTable window = view(steadyTables().hann);

    SteadyVoice(int sounding, bool interp, std::int64_t block)
        : SteadyVoiceBase(64, sounding, interp, block) {
        voice.setPhase(0.25);
    }
    void block(double* left, double* right) noexcept {
        voice.Processing(left, right, blockLength, sample, window);
    }
};

/// Runs two grain lengths of blocks, so that the stream is steady when the clock starts.
template <typename Steady> void warmUp(Steady& steady, double* left, double* right) noexcept {
    for (std::int64_t s = 0; s < 2 * static_cast<std::int64_t>(kGrainSamples);
         s += steady.blockLength) {
        steady.block(left, right);
    }
}

/// rtf: seconds of audio per second of CPU; cpu_per_s: CPU seconds per second of audio;
/// grains: sounding grains after a block, averaged; items: grain-samples.
inline void setSteadyCounters(benchmark::State& state, double activeSum, std::int64_t block) {
    const double audioSeconds = static_cast<double>(block) / kSampleRate;
    state.counters["rtf"] =
        benchmark::Counter(audioSeconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["cpu_per_s"] = benchmark::Counter(
        audioSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["grains"] = benchmark::Counter(activeSum, benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(static_cast<std::int64_t>(activeSum) * block);
}

} // namespace vokbench
