// The plug-ins through the host's perform routine: a steady stream in a module loaded by name,
// driven block by block, beside the same stream in the voice called directly, so that the
// ratio of the two shows what the binding and the host's chain add.
#include "bench/bench_engine.h"
#include "bench/bench_stats.h"

#include "host/include/vokhost.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace vokbench;

bool hostReady() {
    static const bool ready = [] {
        const SteadyTables& t = steadyTables();
        const auto buffer = [](const char* name, const std::vector<float>& samples) {
            vokhost::BufferData data;
            data.frames = static_cast<std::int64_t>(samples.size());
            data.channels = 1;
            data.sampleRate = kSampleRate;
            data.samples = samples;
            return vokhost::setBuffer(name, data);
        };
        vokhost::setSampleRate(kSampleRate);
        vokhost::setVectorSize(kBlock);
        return buffer("sine", t.sine) && buffer("saw", t.saw) && buffer("hann", t.hann) &&
               buffer("sample", t.sample);
    }();
    return ready;
}

// One object alone in the host's chain, emitting the steady stream of the engine benchmarks.
void pluginBlocks(benchmark::State& state, bool pulsar, int sounding, bool interp) {
    const char* objectName = pulsar ? "vok.pulsaret~" : "vok.density~";
    if (!hostReady() || !vokhost::load(objectName)) {
        state.SkipWithError((std::string(objectName) + " cannot be loaded").c_str());
        return;
    }
    t_object* x =
        vokhost::create(pulsar ? "vok.pulsaret~ sine hann saw" : "vok.density~ sample hann");
    if (x == nullptr) {
        state.SkipWithError((std::string(objectName) + " cannot be created").c_str());
        return;
    }
    for (const std::string& message : steadyMessages(pulsar, sounding, interp)) {
        vokhost::send(x, message);
    }
    const std::int64_t warmUpBlocks = 2 * static_cast<std::int64_t>(kGrainSamples) / kBlock;
    if (!vokhost::compile() || !vokhost::runBlocks(warmUpBlocks)) {
        vokhost::destroy(x);
        state.SkipWithError("the host's chain does not run");
        return;
    }
    for (auto _ : state) {
        vokhost::runBlocks(1);
    }
    // "info" reports the grains sounding after the last block on the integer outlet.
    vokhost::resetCounters();
    vokhost::send(x, "info");
    const std::vector<t_atom_long> counts = vokhost::outletInts(x, 2);
    const double soundingAfter = counts.empty() ? 0.0 : static_cast<double>(counts.back());
    vokhost::destroy(x);
    setSteadyCounters(state, soundingAfter * static_cast<double>(state.iterations()), kBlock);
}

// Names: plugin/VOICE/GRAINS/interp|lower/64.
const bool registered = [] {
    for (const bool interp : {false, true}) {
        for (const int n : {0, 16, 64, 256, 1024}) {
            withStatistics(benchmark::RegisterBenchmark(("plugin/pulsaret/" + std::to_string(n) +
                                                         (interp ? "/interp/" : "/lower/") +
                                                         std::to_string(kBlock))
                                                            .c_str(),
                                                        pluginBlocks, true, n, interp));
        }
        for (const int n : {0, 16, 64}) {
            withStatistics(benchmark::RegisterBenchmark(("plugin/density/" + std::to_string(n) +
                                                         (interp ? "/interp/" : "/lower/") +
                                                         std::to_string(kBlock))
                                                            .c_str(),
                                                        pluginBlocks, false, n, interp));
        }
    }
    return true;
}();

} // namespace
