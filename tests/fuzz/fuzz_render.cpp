// Fuzz target of the two grain renderers: arbitrary grain records and voice parameters, with
// tables that are valid (data present, at least one frame and one channel) but of any size,
// stride, rate and contents. Each table is exactly as large as its shape, so that the address
// sanitizer sees any read beyond it; values are not checked.
#include "fuzz_values.h"

#include "density/vokDensity.h"
#include "pulsaret/vokPulsaret.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr std::int64_t kMostFrames = 4096;
constexpr std::int64_t kMostChannels = 4;
constexpr std::int64_t kMostSamples = 4096;
constexpr int kMostCalls = 4;

/// A usable table of any shape; its samples stay alive in `storage` for the input.
vokTable table(FuzzedDataProvider& in, std::vector<float>& storage) {
    return fuzz::anyTable(in, storage, kMostFrames, kMostChannels);
}

vokGrain grain(FuzzedDataProvider& in) {
    vokGrain g;
    for (double* field :
         {&g.phase, &g.envPhase, &g.increment, &g.envIncrement, &g.amplitude, &g.gainLeft,
          &g.gainRight, &g.glisson, &g.morph, &g.attack, &g.decay, &g.sustain}) {
        *field = fuzz::anyDouble(in);
    }
    g.offset = in.ConsumeIntegral<std::int32_t>();
    return g;
}

/// Renders a grain for up to kMostCalls calls of any lengths, with the fast runs or guarded
/// steps only, into outputs exactly as long as each call.
template <class Voice> void render(FuzzedDataProvider& in, Voice& voice, vokGrain g) {
    const bool guarded = in.ConsumeBool();
    const int calls = in.ConsumeIntegralInRange(1, kMostCalls);
    for (int c = 0; c < calls; ++c) {
        const auto n = in.ConsumeIntegralInRange<std::int64_t>(0, kMostSamples);
        std::vector<double> left(static_cast<std::size_t>(n), 0.0);
        std::vector<double> right(static_cast<std::size_t>(n), 0.0);
        const bool sounding = guarded ? voice.renderGrainGuarded(g, left.data(), right.data(), n)
                                      : voice.renderGrain(g, left.data(), right.data(), n);
        if (!sounding) {
            return;
        }
    }
}

void fuzzPulsaret(FuzzedDataProvider& in) {
    static vokPulsaret voice(8, 44100.0);
    std::vector<float> wave1;
    std::vector<float> window;
    std::vector<float> wave2;
    voice.wave1 = table(in, wave1);
    voice.window = table(in, window);
    voice.wave2 = table(in, wave2);
    voice.interp.store(in.ConsumeBool());
    if (in.ConsumeBool()) {
        render(in, voice, grain(in));
        return;
    }
    // A grain as the voice prepares it from any parameters.
    for (std::atomic<double>* field :
         {&voice.cps, &voice.rndCps, &voice.attack, &voice.decay, &voice.glisson, &voice.rndGlisson,
          &voice.morph, &voice.rndMorph, &voice.absoluteSR}) {
        field->store(fuzz::anyDouble(in));
    }
    voice.rngState = in.ConsumeIntegral<std::int32_t>();
    vokGrain g = grain(in);
    if (voice.prepareGrain(g)) {
        render(in, voice, g);
    }
}

void fuzzDensity(FuzzedDataProvider& in) {
    static vokDensity voice(8, 44100.0);
    std::vector<float> sample;
    std::vector<float> window;
    voice.sample = table(in, sample);
    voice.window = table(in, window);
    voice.interp.store(in.ConsumeBool());
    voice.direction.store(in.ConsumeBool() ? fuzz::anyDouble(in) : (in.ConsumeBool() ? 1.0 : -1.0));
    if (in.ConsumeBool()) {
        render(in, voice, grain(in));
        return;
    }
    for (std::atomic<double>* field :
         {&voice.pitch, &voice.rndPitch, &voice.phase, &voice.absoluteSR}) {
        field->store(fuzz::anyDouble(in));
    }
    voice.rngState = in.ConsumeIntegral<std::int32_t>();
    vokGrain g = grain(in);
    if (voice.prepareGrain(g)) {
        render(in, voice, g);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool()) {
        fuzzPulsaret(in);
    } else {
        fuzzDensity(in);
    }
    return 0;
}
