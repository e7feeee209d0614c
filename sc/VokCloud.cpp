// VokCloud: the cloud voice of vok.cloud~ as a SuperCollider unit. Inputs, as the class file
// sends them: the live input, position, rate, pitch, length, pan, amplitude and trigger (the
// Max inlets' order), the buffer, the window (a built-in's number) and the window buffer, the
// settings of vok.cloud~ that are numbers, the seed, then the scale: its degree count and
// degrees. Outputs: the audio channels. The buffers are the server's, read under their locks;
// settings are read at every block and given to the voice when they change, with the Max and Pd
// twins' conversions and refusals (a refused value leaves the setting as it was).
#include "cloud/vokCloud.h"
#include "cloud/vokCloudSettings.h"
#include "sc/vokScUnit.h"

#include <SC_PlugIn.h>

#include <algorithm>
#include <array>
#include <cstring>

using vokSc::ft;

namespace {

constexpr int kInlets = 2 + kCloudControls;
constexpr int kNames = vokCloudTables::kNames;
constexpr int kBufferInput = kInlets;
constexpr int kWindowInput = kInlets + 1;
constexpr int kWindowBufferInput = kInlets + 2;
constexpr int kFirstSetting = kInlets + 3;

/// The number settings that are inputs, in input order (chans is the output count, and grain
/// events have no outlet here).
constexpr const char* kSettingNames[] = {
    "voices",    "live",    "buffersize", "freeze", "steal",       "interp",
    "chanmode",  "channel", "panlayout",  "share",  "rndposition", "rndpitch",
    "rndlength", "rndpan",  "rndamp",     "jitter", "reverse",     "root"};
constexpr int kSettingCount = static_cast<int>(std::size(kSettingNames));
constexpr int kSeedInput = kFirstSetting + kSettingCount;
constexpr int kDegreeCountInput = kSeedInput + 1;

/// The settings table's entry of each input setting.
const vokCloudSetting::Number* settingOf(int s) {
    for (const vokCloudSetting::Number& n : vokCloudSetting::kNumbers) {
        if (std::strcmp(n.name, kSettingNames[s]) == 0) {
            return &n;
        }
    }
    return nullptr;
}

/// One role's buffers by name number, as vokCloudTables keeps them: the n-th buffer named (from
/// 0) in slot n % 3, so that grains finish on the buffer they started with.
struct Names {
    std::array<float, kNames> numbers; ///< buffer numbers; negative: none
    std::uint32_t count;               ///< the current buffer's name number

    void reset(float first) {
        numbers.fill(-1.0f);
        numbers[0] = first;
        count = 0;
    }
    float current() const { return numbers[vokCloudTables::slot(count)]; }
    /// Another buffer number takes the next slot.
    void name(float number) {
        if (number != current()) {
            ++count;
            numbers[vokCloudTables::slot(count)] = number;
        }
    }
};

struct VokCloud : public Unit {
    vokScMemory* memory;
    vokCloud* voice;
    double* signals; ///< kInlets inputs and the output channels as doubles, mBufLength each
    int chans;
    int degrees;               ///< degree inputs after the count
    vokCloudSettings settings; ///< as the inputs last gave them
    std::array<const vokCloudSetting::Number*, kSettingCount> numbers;
    std::array<float, kSettingCount> seen; ///< each setting input's last value
    float seenSeed;
    float seenWindow;
    float seenWindowBuffer;
    Names sources;
    Names windows;
};

/// The unit's voice for its settings, from the real-time pool: the one place a voice is made.
vokCloud* makeVoice(VokCloud* unit, int carried) noexcept {
    vokCloudConfig config = vokCloudSetting::config(unit->settings, SAMPLERATE);
    config.chans = unit->chans;
    config.carried = carried;
    return vokSc::makeVoice<vokCloud>(unit->memory, config);
}

/// The window setting: a built-in shape by number, or the window buffer when one is given.
void readWindow(VokCloud* unit) noexcept {
    const float buffer = IN0(kWindowBufferInput);
    if (buffer >= 0.0f) {
        unit->settings.shape = static_cast<std::int64_t>(vokCloudShape::buffer);
        unit->windows.name(buffer);
    } else {
        unit->settings.shape = vokSc::wholeInput(unit, kWindowInput, 0, 5);
    }
    unit->seenWindow = IN0(kWindowInput);
    unit->seenWindowBuffer = buffer;
}

/// The scale's degrees from their inputs.
void readScale(VokCloud* unit) noexcept {
    std::array<double, vokCloudDegrees::kMaxDegrees> degrees{};
    const int count = std::min(unit->degrees, vokCloudDegrees::kMaxDegrees);
    for (int d = 0; d < count; ++d) {
        degrees[static_cast<std::size_t>(d)] = IN0(kDegreeCountInput + 1 + d);
    }
    vokCloudSetting::setScale(unit->settings, degrees.data(), count);
}

/// What the settings that changed since the last block ask of the voice beyond their stores.
struct Changes {
    bool any = false;
    bool rebuild = false;
    bool ring = false;
    bool live = false;
};

/// The number settings that changed, each through the settings table's range and store (a
/// refused value, said once on the console, leaves the setting as it was); then the window and
/// the scale.
Changes readSettings(VokCloud* unit) noexcept {
    using vokCloudSetting::Effect;
    Changes c;
    for (std::size_t s = 0; s < kSettingCount; ++s) {
        const float x = IN0(kFirstSetting + static_cast<int>(s));
        if (!vokSc::differs(x, unit->seen[s])) {
            continue;
        }
        unit->seen[s] = x;
        const vokCloudSetting::Number& n = *unit->numbers[s];
        if (!vokCloudSetting::set(unit->settings, n, x)) {
            vokSc::refuse(unit, "VokCloud", n.refusal);
            continue;
        }
        c.any = true;
        c.rebuild = c.rebuild || n.effect == Effect::rebuild;
        c.ring = c.ring || n.effect == Effect::ring;
        c.live = c.live || n.effect == Effect::live;
    }
    if (!(IN0(kWindowInput) == unit->seenWindow) ||
        !(IN0(kWindowBufferInput) == unit->seenWindowBuffer)) {
        readWindow(unit);
        c.any = true;
    }
    const int degrees = std::min(unit->degrees, vokCloudDegrees::kMaxDegrees);
    for (int d = 0; d < degrees; ++d) {
        if (!(static_cast<double>(IN0(kDegreeCountInput + 1 + d)) ==
              unit->settings.degrees[static_cast<std::size_t>(d)])) {
            readScale(unit);
            c.any = true;
            break;
        }
    }
    return c;
}

/// Gives the voice the settings that changed since the last block: a new voice for a new voice
/// count (taking over from the old one), a new ring for a new ring length. SuperCollider gives a
/// unit its settings on the audio thread: what they allocate comes from the real-time pool, so
/// this is real-time safe, but not nonblocking in clang's terms.
void applySettings(VokCloud* unit) noexcept {
    const Changes c = readSettings(unit);
    unit->sources.name(IN0(kBufferInput));
    vokCloud* v = unit->voice;
    v->collectRing();
    if (c.rebuild) {
        if (vokCloud* made = makeVoice(unit, 2 * v->voices())) {
            made->continueFrom(*v);
            vokSc::freeVoice(unit->memory, v);
            unit->voice = v = made;
            v->maxBlock.store(unit->mBufLength);
        } else {
            Print("VokCloud: no real-time memory for %d voices\n",
                  static_cast<int>(unit->settings.voices));
        }
    }
    if (unit->settings.live != 0 && (c.ring || (c.live && !v->hasRing()))) {
        try {
            v->installRing(vokCloud::ringFrames(unit->settings.buffersize, v->sampleRate()));
        } catch (const std::bad_alloc&) {
            Print("VokCloud: no real-time memory for a buffer of %g s\n",
                  unit->settings.buffersize);
        }
    }
    // Seed 0 keeps the clock's seed of the voice's making (reading the clock is no work for the
    // audio thread).
    if (vokSc::differs(IN0(kSeedInput), unit->seenSeed)) {
        unit->seenSeed = IN0(kSeedInput);
        const std::int64_t seed = vokTruncate(unit->seenSeed);
        if (seed < 0) {
            vokSc::refuse(unit, "VokCloud", vokCloudSetting::kSeedRefusal);
        } else if (seed > 0) {
            v->setSeed(seed);
        }
    }
    if (c.any || c.rebuild) {
        vokCloudSetting::apply(unit->settings, *v);
    }
}

/// One block of the voice: the signals and buffers in, the voice's block, the signals out.
void render(VokCloud* unit, int inNumSamples) noexcept VOK_NONBLOCKING {
    vokCloud& v = *unit->voice;
    const int n = inNumSamples;
    const int frames = unit->mBufLength;
    const auto at = [&](int i) noexcept VOK_NONBLOCKING {
        return unit->signals + static_cast<std::ptrdiff_t>(i) * frames;
    };
    for (int i = 0; i < kInlets; ++i) {
        vokSc::inputAsDoubles(unit, i, 0, n, at(i));
    }
    vokCloudInputs in;
    in.live = at(0);
    for (int c = 0; c < kCloudControls; ++c) {
        in.control[static_cast<std::size_t>(c)] = at(1 + c);
    }
    in.trigger = at(kInlets - 1);
    std::array<double*, vokCloud::kMaxChans> outs{};
    for (int c = 0; c < unit->chans; ++c) {
        outs[static_cast<std::size_t>(c)] = at(kInlets + c);
    }
    // The current buffer while the live input is off, the current window buffer while it is
    // the shape, and those of earlier names while grains that started on them sound, each read
    // under its shared lock.
    vokCloudTables tables;
    tables.sourceName = unit->sources.count;
    tables.windowName = unit->windows.count;
    const bool wants[2] = {!v.live.load(),
                           v.shape.load() == static_cast<int>(vokCloudShape::buffer)};
    std::array<const SndBuf*, 2 * kNames> locked{};
    for (int kind = 0; kind < 2; ++kind) {
        const Names& names = kind == 0 ? unit->sources : unit->windows;
        const auto& read = kind == 0 ? v.sourceRead : v.windowRead;
        const std::size_t current = vokCloudTables::slot(names.count);
        for (std::size_t s = 0; s < kNames; ++s) {
            if (!(read[s] || (s == current && wants[kind]))) {
                continue;
            }
            const SndBuf* buf = vokSc::bufferNamed(unit, names.numbers[s]);
            vokSc::lockShared(buf);
            locked[static_cast<std::size_t>(kind) * kNames + s] = buf;
            (kind == 0 ? tables.source : tables.window)[s] = vokSc::tableOf(buf);
        }
    }
    v.process(outs.data(), n, in, tables);
    for (const SndBuf* buf : locked) {
        vokSc::unlockShared(buf);
    }
    vokSc::outputsAsFloats(unit, at(kInlets), frames, unit->chans, n);
}

void VokCloud_Ctor(VokCloud* unit) {
    unit->memory = vokSc::makeMemory(unit->mWorld);
    unit->voice = nullptr;
    unit->signals = nullptr;
    unit->chans = std::clamp(static_cast<int>(unit->mNumOutputs), 1, vokCloud::kMaxChans);
    unit->degrees = std::max(0, static_cast<int>(unit->mNumInputs) - kDegreeCountInput - 1);
    const bool wired = static_cast<int>(unit->mNumInputs) > kDegreeCountInput &&
                       static_cast<int>(IN0(kDegreeCountInput)) == unit->degrees;
    unit->settings = vokCloudSetting::defaults();
    unit->settings.chans = unit->chans;
    for (std::size_t s = 0; s < kSettingCount; ++s) {
        unit->numbers[s] = settingOf(static_cast<int>(s));
        float& seen = unit->seen[s];
        seen = wired ? IN0(kFirstSetting + static_cast<int>(s)) : 0.0f;
        if (wired && !vokCloudSetting::set(unit->settings, *unit->numbers[s], seen)) {
            seen = vokSc::unseen(seen);
        }
    }
    unit->sources.reset(wired ? IN0(kBufferInput) : -1.0f);
    unit->windows.reset(-1.0f);
    unit->seenSeed = -1.0f;
    if (wired && unit->memory != nullptr) {
        readWindow(unit);
        readScale(unit);
        unit->voice = makeVoice(unit, 0);
        unit->signals = vokSc::scratch(unit, static_cast<std::size_t>(kInlets + unit->chans) *
                                                 static_cast<std::size_t>(unit->mBufLength));
    }
    if (unit->voice == nullptr || unit->signals == nullptr) {
        Print(wired ? "VokCloud: not enough real-time memory (see the server's -m)\n"
                    : "VokCloud: inputs not as VokCloud.sc makes them\n");
        vokSc::start(unit, vokSc::silent);
    } else {
        vokCloudSetting::apply(unit->settings, *unit->voice);
        unit->voice->maxBlock.store(unit->mBufLength);
        vokSc::start(unit, vokSc::next<VokCloud, applySettings, render>);
    }
}

void VokCloud_Dtor(VokCloud* unit) {
    if (unit->memory != nullptr) {
        vokSc::freeVoice(unit->memory, unit->voice);
    }
    if (unit->signals != nullptr) {
        RTFree(unit->mWorld, unit->signals);
    }
    vokSc::freeMemory(unit->mWorld, unit->memory);
}

} // namespace

PluginLoad(VokCloud) {
    ft = inTable;
    // The built-in windows are made here, off the audio thread, before any unit reads them.
    vokCloudWindows::builtin();
    ft->fDefineUnit("VokCloud", sizeof(VokCloud), reinterpret_cast<UnitCtorFunc>(&VokCloud_Ctor),
                    reinterpret_cast<UnitDtorFunc>(&VokCloud_Dtor), 0);
}
