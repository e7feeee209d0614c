// VokTrain: the pulsar-train voice of vok.train~ as a SuperCollider unit. Inputs, as the class
// file sends them: the fundamental, the formant count F, F formants, the sync, the settings
// (cycles, waveform, shape, attack, decay, probability, burst sounding and silent, antialias,
// interp, pan layout, seed, reset, voices, waveform buffer, envelope buffer), then F amplitudes,
// F pans and F formant switches, then channel masking: its mode, the count L of its channels and
// L channels (from 1). Outputs: the audio channels, then the trigger and the phase. Settings are
// read at every block and given to the voice when they change, through the Max and Pd twins'
// message layer (train/vokTrainSettings.h): its conversions, ranges, stores and refusals. The
// tables of a waveform or envelope buffer are built on the server's non-real-time thread (an
// asynchronous command), when the buffer is named and when its frames move or change in number, as
// the Pd twin does; the voice is let go there too, as it may hold such tables.
#include "train/vokTrain.h"
#include "sc/vokScUnit.h"
#include "train/vokTrainMessages.h"
#include "train/vokTrainSettings.h"

#include <SC_PlugIn.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <string_view>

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
    kWaveBuffer,
    kEnvelopeBuffer,
    kSettings
};

/// The voice's own values of the settings: a setting is given to the voice once it differs.
constexpr std::array<float, kSettings> kDefaults = {
    1.0f,  0.0f, 1.0f, 0.25f, 0.25f, 1.0f, 0.0f,
    0.0f,  1.0f, 1.0f, 0.0f,  0.0f,  0.0f, static_cast<float>(msg::kDefaultVoices),
    -1.0f, -1.0f};

/// What a waveform or envelope buffer's tables were last built from.
struct TableSource {
    float number = -1.0f; ///< the buffer number; negative: the built-in shape
    const float* data = nullptr;
    int frames = 0;
};

struct VokTrain : public Unit {
    vokScMemory* memory;
    vokTrain* voice;
    double* signals; ///< the inputs and the outputs as doubles, mBufLength each
    int formants;
    int chans;
    std::array<float, kSettings> seen; ///< the settings as last given to the voice
    std::array<float, 3 * vokTrain::kMaxFormants> seenLevels;   ///< amplitudes, pans, switches
    float seenMaskMode;                                         ///< channel masking's mode
    std::array<float, vokTrain::kMaxChannels + 1> seenMaskList; ///< its count and channels
    std::array<TableSource, 2> tables;                          ///< waveform, envelope
};

/// Builds a role's tables (0 waveform, 1 envelope) from a buffer of the server's table on the
/// non-real-time thread, or goes back to the built-in shape.
struct TableCommand {
    vokTrain* voice;
    int role;
    float number;
};

bool buildTables(World* world, void* data) {
    const vokSc::NonRealTimeStage stage;
    const auto* c = static_cast<const TableCommand*>(data);
    const bool waveform = c->role == 0;
    if (!(c->number >= 0.0f && c->number < static_cast<float>(world->mNumSndBufs))) {
        waveform ? c->voice->useBuiltinWaveform() : c->voice->useBuiltinEnvelope();
        return false;
    }
    const SndBuf* buf = World_GetNRTBuf(world, static_cast<std::uint32_t>(c->number));
    // Read under the buffer's shared lock, as units on supernova's audio threads may write it.
    vokSc::lockShared(buf);
    try {
        waveform ? c->voice->setWaveform(buf->data, buf->frames, buf->channels)
                 : c->voice->setEnvelope(buf->data, buf->frames, buf->channels);
    } catch (const std::bad_alloc&) {
        Print("VokTrain: no memory for the tables of buffer %d\n", static_cast<int>(c->number));
    }
    vokSc::unlockShared(buf);
    return false;
}

/// Lets go of a voice on the non-real-time thread (its buffer tables are of the heap there),
/// then, on the audio thread, of the real-time blocks it held and of its memory resource.
struct FreeCommand {
    vokTrain* voice;
    vokScMemory* memory;
};

bool freeVoiceStage(World*, void* data) {
    const vokSc::NonRealTimeStage stage;
    auto* c = static_cast<FreeCommand*>(data);
    vokSc::freeVoice(c->memory, c->voice);
    return true;
}

bool freeMemoryStage(World* world, void* data) {
    auto* c = static_cast<FreeCommand*>(data);
    c->memory->releaseDeferred();
    vokSc::freeMemory(world, c->memory);
    return false;
}

void freeCommand(World* world, void* data) {
    RTFree(world, data);
}

/// Asks for a role's tables from buffer `number`; remembers what they are built from.
void requestTables(VokTrain* unit, int role, float number) noexcept {
    const SndBuf* buf = number >= 0.0f ? vokSc::bufferNamed(unit, number) : nullptr;
    unit->tables[static_cast<std::size_t>(role)] = {number, buf != nullptr ? buf->data : nullptr,
                                                    buf != nullptr ? buf->frames : 0};
    auto* c = static_cast<TableCommand*>(RTAlloc(unit->mWorld, sizeof(TableCommand)));
    if (c == nullptr) {
        Print("VokTrain: no real-time memory to ask for tables\n");
        return;
    }
    *c = {unit->voice, role, number};
    DoAsynchronousCommand(unit->mWorld, nullptr, "vok_train_tables", c, buildTables, nullptr,
                          nullptr, freeCommand, 0, nullptr);
}

/// Asks for new tables of a role whose buffer number changed, or whose buffer's frames moved or
/// changed in number.
void followTables(VokTrain* unit, int role, float number) noexcept {
    const TableSource& seen = unit->tables[static_cast<std::size_t>(role)];
    const SndBuf* buf = number >= 0.0f ? vokSc::bufferNamed(unit, number) : nullptr;
    if (!(number == seen.number) ||
        (buf != nullptr && (buf->data != seen.data || buf->frames != seen.frames))) {
        requestTables(unit, role, number);
    }
}

int settingsInput(const VokTrain* unit) {
    return unit->formants + 3;
}

/// The first input of channel masking: its mode, then its channel count and channels.
int maskInput(const VokTrain* unit) {
    return settingsInput(unit) + kSettings + 3 * unit->formants;
}

/// The settings table's entry of each setting input, kSettingCount for those it has none of
/// (burst, seed, reset and the buffers, which the unit takes apart).
constexpr std::array<std::size_t, kSettings> kEntries = [] {
    constexpr std::array<std::string_view, kSettings> names = {
        "cycles",    "waveform", "shape",     "attack", "decay", "probability", "", "",
        "antialias", "interp",   "panlayout", "",       "",      "voices",      "", ""};
    std::array<std::size_t, kSettings> entries{};
    for (std::size_t s = 0; s < entries.size(); ++s) {
        entries[s] = msg::settingIndex(names[s]);
    }
    return entries;
}();

/// The voice of the unit, from the real-time pool: the one place a voice is made.
vokTrain* makeVoice(VokTrain* unit, int voices) noexcept {
    return vokSc::makeVoice<vokTrain>(unit->memory, unit->formants, voices, SAMPLERATE);
}

void refuse(VokTrain* unit, const char* text) noexcept {
    vokSc::refuse(unit, "VokTrain", text);
}

/// Channel masking as its inputs give it, when they changed: a mode (off, turn, random) by
/// number, then the channels from 1, taken as the chanmask message takes them.
void applyMasks(VokTrain* unit) noexcept {
    const int base = maskInput(unit);
    const int count = std::min(static_cast<int>(IN0(base + 1)), vokTrain::kMaxChannels);
    bool changed = vokSc::differs(IN0(base), unit->seenMaskMode);
    for (int i = 0; i <= count; ++i) {
        changed = changed || vokSc::differs(IN0(base + 1 + i),
                                            unit->seenMaskList[static_cast<std::size_t>(i)]);
        unit->seenMaskList[static_cast<std::size_t>(i)] = IN0(base + 1 + i);
    }
    unit->seenMaskMode = IN0(base);
    if (!changed) {
        return;
    }
    std::array<msg::Arg, 1 + vokTrain::kMaxChannels> args{};
    if (const auto mode = msg::within(vokTruncate(IN0(base)), 0,
                                      static_cast<int>(msg::kChannelModeNames.size()) - 1)) {
        args[0] = msg::Arg::name(msg::kChannelModeNames[static_cast<std::size_t>(*mode)]);
    }
    for (int i = 0; i < count; ++i) {
        args[static_cast<std::size_t>(1 + i)] = msg::Arg::number(IN0(base + 2 + i));
    }
    if (const char* refusal = msg::chanmask(
            *unit->voice, std::span(args.data(), static_cast<std::size_t>(1 + count)))) {
        refuse(unit, refusal);
    }
}

/// The amplitudes, pans and formant switches, each group given to the voice as its list message
/// when one of its inputs changed.
void applyLevels(VokTrain* unit) noexcept {
    const int formants = unit->formants;
    const int first = settingsInput(unit) + kSettings;
    for (int group = 0; group < 3; ++group) {
        std::array<msg::Arg, vokTrain::kMaxFormants> args{};
        bool changed = false;
        for (int f = 0; f < formants; ++f) {
            const float x = IN0(first + group * formants + f);
            float& seen =
                unit->seenLevels[static_cast<std::size_t>(group * vokTrain::kMaxFormants + f)];
            changed = changed || vokSc::differs(x, seen);
            seen = x;
            args[static_cast<std::size_t>(f)] = msg::Arg::number(x);
        }
        const auto list = std::span(args.data(), static_cast<std::size_t>(formants));
        if (!changed) {
            continue;
        }
        if (group == 0) {
            msg::amps(*unit->voice, list);
        } else if (group == 1) {
            msg::pans(*unit->voice, list);
        } else {
            msg::fmask(*unit->voice, list);
        }
    }
}

/// A setting input of the settings table, through its conversion, range and store; a refused
/// value leaves the voice as it was.
void applyEntry(VokTrain* unit, const msg::Setting& s, float x) noexcept {
    const std::optional<double> value = msg::takenNumber(s, x);
    if (!value) {
        refuse(unit, s.refusal);
        return;
    }
    try {
        s.toVoice(*unit->voice, *value);
    } catch (const std::bad_alloc&) {
        Print("VokTrain: no real-time memory for %d pulsarets\n", static_cast<int>(*value));
    }
}

/// Gives the voice each setting that changed since the last block. SuperCollider gives a unit
/// its settings on the audio thread: a new pool for a new pulsaret limit comes from the
/// real-time pool, so this is real-time safe, but not nonblocking in clang's terms.
void applySettings(VokTrain* unit) noexcept {
    const int base = settingsInput(unit);
    std::array<float, kSettings> now{};
    std::array<bool, kSettings> changed{};
    for (std::size_t s = 0; s < kSettings; ++s) {
        now[s] = IN0(base + static_cast<int>(s));
        changed[s] = vokSc::differs(now[s], unit->seen[s]);
        if (changed[s] && kEntries[s] < msg::kSettingCount) {
            applyEntry(unit, msg::kSettings[kEntries[s]], now[s]);
        }
    }
    if (changed[kBurstSounding] || changed[kBurstSilent]) {
        const std::array<msg::Arg, 2> burst = {msg::Arg::number(now[kBurstSounding]),
                                               msg::Arg::number(now[kBurstSilent])};
        if (const char* refusal = msg::burst(*unit->voice, burst)) {
            refuse(unit, refusal);
        }
    }
    // Seed 0 keeps the clock's seed of the voice's making (reading the clock is no work for
    // the audio thread).
    const std::int64_t seed = vokTruncate(now[kSeed]);
    if (changed[kSeed] && seed != 0) {
        if (const char* refusal = msg::seed(*unit->voice, seed)) {
            refuse(unit, refusal);
        }
    }
    if (now[kReset] > 0.0f && !(unit->seen[kReset] > 0.0f)) {
        unit->voice->requestReset();
    }
    followTables(unit, 0, now[kWaveBuffer]);
    followTables(unit, 1, now[kEnvelopeBuffer]);
    unit->seen = now;
    applyLevels(unit);
    applyMasks(unit);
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
    // The channels, then the trigger and the phase.
    vokSc::outputsAsFloats(unit, at(ins), frames, unit->chans + 2, n);
}

void VokTrain_Ctor(VokTrain* unit) {
    unit->memory = vokSc::makeMemory(unit->mWorld);
    unit->voice = nullptr;
    unit->signals = nullptr;
    unit->formants = std::clamp(static_cast<int>(IN0(1)), 1, vokTrain::kMaxFormants);
    unit->chans = std::clamp(static_cast<int>(unit->mNumOutputs) - 2, 1, vokTrain::kMaxChannels);
    unit->seen = kDefaults;
    unit->seenLevels.fill(0.5f);
    std::fill_n(unit->seenLevels.begin() + 2 * vokTrain::kMaxFormants, vokTrain::kMaxFormants,
                1.0f);
    unit->seenMaskMode = 0.0f;
    unit->seenMaskList.fill(0.0f);
    const int inputs = static_cast<int>(unit->mNumInputs);
    const bool wired = inputs >= maskInput(unit) + 2 &&
                       inputs == maskInput(unit) + 2 + static_cast<int>(IN0(maskInput(unit) + 1)) &&
                       static_cast<int>(unit->mNumOutputs) == unit->chans + 2;
    const msg::Setting& voicesEntry = msg::kSettings[kEntries[kVoices]];
    const std::optional<double> voices =
        msg::takenNumber(voicesEntry, IN0(settingsInput(unit) + kVoices));
    unit->seen[kVoices] = voices ? IN0(settingsInput(unit) + kVoices)
                                 : vokSc::unseen(IN0(settingsInput(unit) + kVoices));
    unit->tables = {};
    if (wired && unit->memory != nullptr) {
        unit->voice = makeVoice(unit, static_cast<int>(voices.value_or(voicesEntry.initial)));
        unit->signals =
            vokSc::scratch(unit, static_cast<std::size_t>(unit->formants + 4 + unit->chans) *
                                     static_cast<std::size_t>(unit->mBufLength));
    }
    if (unit->voice == nullptr || unit->signals == nullptr) {
        Print(wired ? "VokTrain: not enough real-time memory (see the server's -m)\n"
                    : "VokTrain: inputs and outputs not as VokTrain.sc makes them\n");
        vokSc::start(unit, vokSc::silent);
    } else {
        // Tables asked for now are built before the first blocks, as far as the server allows.
        followTables(unit, 0, IN0(settingsInput(unit) + kWaveBuffer));
        followTables(unit, 1, IN0(settingsInput(unit) + kEnvelopeBuffer));
        vokSc::start(unit, vokSc::next<VokTrain, applySettings, render>);
    }
}

void VokTrain_Dtor(VokTrain* unit) {
    if (unit->signals != nullptr) {
        RTFree(unit->mWorld, unit->signals);
    }
    if (unit->voice == nullptr) {
        vokSc::freeMemory(unit->mWorld, unit->memory);
        return;
    }
    auto* c = static_cast<FreeCommand*>(RTAlloc(unit->mWorld, sizeof(FreeCommand)));
    if (c == nullptr) {
        // No real-time memory left to hand the voice over: it is let go here.
        vokSc::freeVoice(unit->memory, unit->voice);
        vokSc::freeMemory(unit->mWorld, unit->memory);
        return;
    }
    *c = {unit->voice, unit->memory};
    DoAsynchronousCommand(unit->mWorld, nullptr, "vok_train_free", c, freeVoiceStage,
                          freeMemoryStage, nullptr, freeCommand, 0, nullptr);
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
