// VokTrain: the pulsar-train voice of vok.train~ as a SuperCollider unit. Inputs, as the class
// file sends them: the fundamental, the formant count F, F formants, the sync, the settings
// (cycles, waveform, shape, attack, decay, probability, burst sounding and silent, antialias,
// interp, pan layout, seed, reset, voices), then F amplitudes and F pans. Outputs: the audio
// channels, then the trigger and the phase. Settings are read at every block and given to the
// voice when they change, with the conversions of the Max and Pd twins.
#include "train/vokTrain.h"
#include "binding/vokMessages.h"
#include "sc/vokScUnit.h"
#include "train/vokTrainMessages.h"

#include <SC_PlugIn.h>

#include <algorithm>
#include <array>
#include <cmath>

using vokSc::ft;

namespace {

namespace msg = vokTrainMessage;

/// The settings after the sync, in input order.
enum Setting : int {
    kCycles,
    kWaveform,
    kShape,
    kAttack,
    kDecay,
    kProbability,
    kBurstSounding,
    kBurstSilent,
    kAntialias,
    kInterp,
    kPanLayout,
    kSeed,
    kReset,
    kVoices,
    kSettings
};

/// The voice's own values of the settings: a setting is given to the voice once it differs.
constexpr std::array<float, kSettings> kDefaults = {
    1.0f, 0.0f, 1.0f, 0.25f, 0.25f, 1.0f, 0.0f,
    0.0f, 1.0f, 1.0f, 0.0f,  0.0f,  0.0f, static_cast<float>(msg::kDefaultVoices)};

struct VokTrain : public Unit {
    vokSc::Memory memory;
    vokTrain* voice;
    double* signals; ///< the inputs and the outputs as doubles, mBufLength each
    int formants;
    int chans;
    std::array<float, kSettings> seen; ///< the settings as last given to the voice
    std::array<float, 2 * vokTrain::kMaxFormants> seenLevels; ///< amplitudes, then pans
};

int settingsInput(const VokTrain* unit) {
    return unit->formants + 3;
}

/// The voice of the unit, from the real-time pool: the one place a voice is made.
vokTrain* makeVoice(VokTrain* unit, int voices) noexcept {
    return vokSc::makeVoice<vokTrain>(unit->memory.get(), unit->formants, voices, SAMPLERATE);
}

/// Gives the voice each setting that changed since the last block. SuperCollider gives a unit
/// its settings on the audio thread: a new pool for a new pulsaret limit comes from the
/// real-time pool, so this is real-time safe, but not nonblocking in clang's terms.
void applySettings(VokTrain* unit) noexcept {
    vokTrain& v = *unit->voice;
    const int base = settingsInput(unit);
    std::array<float, kSettings> now{};
    for (int s = 0; s < kSettings; ++s) {
        now[static_cast<std::size_t>(s)] = IN0(base + s);
    }
    const auto changed = [&](int s) noexcept {
        const auto i = static_cast<std::size_t>(s);
        const bool differs =
            !(now[i] == unit->seen[i]) && !(std::isnan(now[i]) && std::isnan(unit->seen[i]));
        return differs;
    };
    const auto whole = [&](int s, int low, int high) noexcept {
        return vokSc::wholeInput(unit, base + s, low, high);
    };
    if (changed(kCycles)) {
        vokMessage::store(v.cycles, msg::cycles(now[kCycles]));
    }
    if (changed(kWaveform)) {
        v.waveShape.store(whole(kWaveform, 0, 3));
    }
    if (changed(kShape)) {
        v.envelopeShape.store(whole(kShape, 0, 5));
    }
    if (changed(kAttack)) {
        vokMessage::store(v.attack, msg::share(now[kAttack]));
    }
    if (changed(kDecay)) {
        vokMessage::store(v.decay, msg::share(now[kDecay]));
    }
    if (changed(kProbability)) {
        vokMessage::store(v.probability, msg::probability(now[kProbability]));
    }
    if (changed(kBurstSounding) || changed(kBurstSilent)) {
        v.setBurst(whole(kBurstSounding, 0, 1000000), whole(kBurstSilent, 0, 1000000));
    }
    if (changed(kAntialias)) {
        v.antialias.store(whole(kAntialias, 0, 1) == 1);
    }
    if (changed(kInterp)) {
        v.cubic.store(whole(kInterp, 0, 1) == 1);
    }
    if (changed(kPanLayout)) {
        v.panLayout.store(whole(kPanLayout, 0, 1));
    }
    // Seed 0 keeps the clock's seed of the voice's making (reading the clock is no work for
    // the audio thread).
    if (changed(kSeed) && now[kSeed] >= 1.0f) {
        v.setSeed(whole(kSeed, 1, 0x7fffffff));
    }
    if (now[kReset] > 0.0f && !(unit->seen[kReset] > 0.0f)) {
        v.requestReset();
    }
    if (changed(kVoices)) {
        try {
            v.setVoices(whole(kVoices, 1, vokTrain::kMaxVoices));
        } catch (const std::bad_alloc&) {
            Print("VokTrain: no real-time memory for %d pulsarets\n", whole(kVoices, 1, 4096));
        }
    }
    unit->seen = now;
    const int levels = base + kSettings;
    for (int f = 0; f < unit->formants; ++f) {
        const float amp = IN0(levels + f);
        const float pan = IN0(levels + unit->formants + f);
        auto& seenAmp = unit->seenLevels[static_cast<std::size_t>(f)];
        auto& seenPan = unit->seenLevels[static_cast<std::size_t>(vokTrain::kMaxFormants + f)];
        if (!(amp == seenAmp)) {
            vokMessage::store(v.amplitudes[static_cast<std::size_t>(f)], msg::amplitude(amp));
            seenAmp = amp;
        }
        if (!(pan == seenPan)) {
            vokMessage::store(v.pans[static_cast<std::size_t>(f)], vokMessage::unitRange(pan));
            seenPan = pan;
        }
    }
}

/// One block of the voice: the signals in, the voice's block, the signals out.
void render(VokTrain* unit, int inNumSamples) noexcept VOK_NONBLOCKING {
    vokTrain& v = *unit->voice;
    const int n = inNumSamples;
    const int frames = unit->mBufLength;
    const int formants = unit->formants;
    const int ins = formants + 2;
    const auto at = [&](int i) noexcept VOK_NONBLOCKING {
        return unit->signals + static_cast<std::ptrdiff_t>(i) * frames;
    };
    // The fundamental, the formants (inputs 2 … F + 1) and the sync.
    vokSc::inputAsDoubles(unit, 0, 0, n, at(0));
    for (int f = 0; f < formants; ++f) {
        vokSc::inputAsDoubles(unit, 2 + f, 0, n, at(1 + f));
    }
    vokSc::inputAsDoubles(unit, formants + 2, 0, n, at(ins - 1));
    std::array<double*, vokTrain::kMaxChannels> outputs{};
    for (int c = 0; c < unit->chans; ++c) {
        outputs[static_cast<std::size_t>(c)] = at(ins + c);
    }
    vokTrainBlock block;
    block.fundamental = at(0);
    for (int f = 0; f < formants; ++f) {
        block.formants[static_cast<std::size_t>(f)] = at(1 + f);
    }
    block.sync = at(ins - 1);
    block.outputs = outputs.data();
    block.channels = unit->chans;
    block.trigger = at(ins + unit->chans);
    block.phase = at(ins + unit->chans + 1);
    block.n = n;
    v.process(block);
    for (int c = 0; c < unit->chans + 2; ++c) {
        const double* from = at(ins + c);
        float* to = OUT(c);
        for (int k = 0; k < n; ++k) {
            to[k] = static_cast<float>(from[k]);
        }
    }
}

void VokTrain_next(VokTrain* unit, int inNumSamples) noexcept {
    applySettings(unit);
    render(unit, inNumSamples);
}

void VokTrain_silent(VokTrain* unit, int inNumSamples) noexcept {
    ClearUnitOutputs(unit, inNumSamples);
}

void VokTrain_Ctor(VokTrain* unit) {
    unit->memory.make(unit->mWorld);
    unit->voice = nullptr;
    unit->signals = nullptr;
    unit->formants = std::clamp(static_cast<int>(IN0(1)), 1, vokTrain::kMaxFormants);
    unit->chans = std::clamp(static_cast<int>(unit->mNumOutputs) - 2, 1, vokTrain::kMaxChannels);
    unit->seen = kDefaults;
    unit->seenLevels.fill(0.5f);
    const bool wired = static_cast<int>(unit->mNumInputs) ==
                           settingsInput(unit) + kSettings + 2 * unit->formants &&
                       static_cast<int>(unit->mNumOutputs) == unit->chans + 2;
    const int voices =
        vokSc::wholeInput(unit, settingsInput(unit) + kVoices, 1, vokTrain::kMaxVoices);
    unit->seen[kVoices] = IN0(settingsInput(unit) + kVoices);
    if (wired) {
        unit->voice = makeVoice(unit, voices);
        unit->signals =
            vokSc::scratch(unit, static_cast<std::size_t>(unit->formants + 4 + unit->chans) *
                                     static_cast<std::size_t>(unit->mBufLength));
    }
    if (unit->voice == nullptr || unit->signals == nullptr) {
        Print(wired ? "VokTrain: not enough real-time memory (see the server's -m)\n"
                    : "VokTrain: inputs and outputs not as VokTrain.sc makes them\n");
        SETCALC(VokTrain_silent);
    } else {
        SETCALC(VokTrain_next);
    }
    for (int c = 0; c < static_cast<int>(unit->mNumOutputs); ++c) {
        OUT0(c) = 0.0f;
    }
}

void VokTrain_Dtor(VokTrain* unit) {
    vokSc::freeVoice(unit->memory.get(), unit->voice);
    if (unit->signals != nullptr) {
        RTFree(unit->mWorld, unit->signals);
    }
    unit->memory.destroy();
}

} // namespace

PluginLoad(VokTrain) {
    ft = inTable;
    // The built-in shapes are made here, off the audio thread, before any unit reads them.
    for (int s = 0; s < 4; ++s) {
        vokShapes::builtinWave(static_cast<vokWaveShape>(s));
    }
    for (int s = 0; s < 6; ++s) {
        vokShapes::builtinEnvelope(static_cast<vokEnvelopeShape>(s));
    }
    ft->fDefineUnit("VokTrain", sizeof(VokTrain), reinterpret_cast<UnitCtorFunc>(&VokTrain_Ctor),
                    reinterpret_cast<UnitDtorFunc>(&VokTrain_Dtor), 0);
}
