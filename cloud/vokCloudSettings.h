// The settings of a vok.cloud~ object, shared by its Max and Pd bindings: the attributes and held
// values as the patch gave them, their limits and refusals, and how a voice is built and set
// from them.
#pragma once

#include "cloud/vokCloud.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

/// Plain data, zero-initialisable; the Max attributes sit at these members' offsets.
struct vokCloudSettings {
    std::int64_t voices;    ///< 1 … 4096
    std::int64_t chans;     ///< 1 … 64
    std::int64_t live;      ///< 0 reads the buffer, 1 the live ring
    std::int64_t freeze;    ///< 1 stops writing the ring
    std::int64_t steal;     ///< 1 fades the oldest grain out at the voice limit
    std::int64_t events;    ///< 1 reports every grain
    std::int64_t interp;    ///< 0 linear, 1 cubic
    std::int64_t chanmode;  ///< 0 fixed, 1 round robin, 2 random, 3 pairs
    std::int64_t channel;   ///< buffer channel of the fixed mode and of pairs, from 1
    std::int64_t panlayout; ///< 0 line, 1 circle
    std::int64_t shape;     ///< a vokCloudShape, from the window's name
    double buffersize;      ///< seconds of live ring
    double share;           ///< tapered share of tukey and trapezoid, 0 … 1
    double rndposition;     ///< random ranges, full widths in their parameters' units
    double rndpitch;
    double rndlength;
    double rndpan;
    double rndamp;
    double jitter;                           ///< 0 … 1 of the onset period
    double reverse;                          ///< probability of reading backwards, 0 … 1
    double root;                             ///< the scale's root, semitones
    std::array<double, kCloudControls> held; ///< the floats of the control inlets
    double heldTrigger;                      ///< the float of the trigger inlet
    std::array<double, vokCloudDegrees::kMaxDegrees> degrees; ///< the scale as given
    std::int64_t degreeCount;
};

namespace vokCloudSetting {

inline constexpr const char* kShapeNames[] = {"hann",      "tukey",   "gauss",
                                              "trapezoid", "expodec", "rexpodec"};

// The texts with which the settings refuse a value; the previous value stays.
inline constexpr const char* kVoicesRefusal = "voices: 1 to 4096 grains";
inline constexpr const char* kChansRefusal = "chans: 1 to 64 channels";
inline constexpr const char* kLiveRefusal = "live: 0 = buffer, 1 = live input";
inline constexpr const char* kBuffersizeRefusal = "buffersize: 0.01 to 3600 seconds";
inline constexpr const char* kFreezeRefusal = "freeze: 0 = write the live input, 1 = hold it";
inline constexpr const char* kStealRefusal =
    "steal: drop (0) = drop new grains at the limit, oldest (1) = fade out the oldest";
inline constexpr const char* kEventsRefusal = "events: 0 = off, 1 = a list per grain";
inline constexpr const char* kInterpRefusal = "interp: 0 = linear, 1 = cubic";
inline constexpr const char* kChanmodeRefusal =
    "chanmode: fixed (0), turn (1), random (2) or pairs (3)";
inline constexpr const char* kChannelRefusal = "channel: 1 to 1024, a buffer channel";
inline constexpr const char* kPanlayoutRefusal = "panlayout: line (0) or circle (1)";
inline constexpr const char* kShareRefusal = "share: a number, limited to 0 to 1";
inline constexpr const char* kRangeRefusal = "random ranges: a number, limited to 0 and up";
inline constexpr const char* kJitterRefusal = "jitter: a number, limited to 0 to 1";
inline constexpr const char* kReverseRefusal = "reverse: a number, limited to 0 to 1";
inline constexpr const char* kRootRefusal = "root: a number of semitones";
inline constexpr const char* kSeedRefusal =
    "seed: 0 = from the clock, 1 and up = a repeatable stream";

// The names of the settings that take a name or its number, in the numbers' order.
inline constexpr const char* kStealNames[] = {"drop", "oldest", nullptr};
inline constexpr const char* kChanmodeNames[] = {"fixed", "turn", "random", "pairs", nullptr};
inline constexpr const char* kPanlayoutNames[] = {"line", "circle", nullptr};

/// The line `info` posts once live input samples were written as 0.
inline std::string nonFiniteLine(std::uint64_t samples) {
    return "vok.cloud~: " + std::to_string(samples) + " live input sample" +
           (samples == 1 ? "" : "s") + " not finite, written as 0";
}

/// The defaults of a new object.
inline vokCloudSettings defaults() {
    vokCloudSettings s{};
    s.voices = 128;
    s.chans = 2;
    s.interp = 1;
    s.channel = 1;
    s.buffersize = 5.0;
    s.share = 0.5;
    s.held = {0.0, 20.0, 0.0, 100.0, 0.5, 0.5};
    return s;
}

/// The built-in shape a window name means, or the buffer shape.
inline vokCloudShape shapeNamed(const char* name) {
    for (int i = 0; i < 6; ++i) {
        if (name != nullptr && std::strcmp(name, kShapeNames[i]) == 0) {
            return static_cast<vokCloudShape>(i);
        }
    }
    return vokCloudShape::buffer;
}

inline vokCloudConfig config(const vokCloudSettings& s, double sampleRate) {
    return vokCloudConfig{static_cast<int>(s.voices), static_cast<int>(s.chans), sampleRate,
                          s.live != 0 ? s.buffersize : 0.0};
}

/// The ranges in the voice's order.
inline std::array<double, kCloudRanges> ranges(const vokCloudSettings& s) {
    return {s.rndposition, s.rndpitch, s.rndlength, s.rndpan, s.rndamp, s.jitter};
}

/// What a setting stores into a voice: the voice's fields that it sets, and no other.
using Store = void (*)(const vokCloudSettings&, vokCloud&);

/// Control inlet c's float.
inline void storeHeld(const vokCloudSettings& s, vokCloud& v, std::size_t c) {
    v.held[c].store(s.held[c]);
}

inline void storeHeldTrigger(const vokCloudSettings& s, vokCloud& v) {
    v.heldTrigger.store(s.heldTrigger);
}

/// The window's shape.
inline void storeShape(const vokCloudSettings& s, vokCloud& v) {
    v.shape.store(static_cast<int>(s.shape));
}

/// The scale, published to the audio thread.
inline void storeScale(const vokCloudSettings& s, vokCloud& v) {
    v.scale.set(s.degrees.data(), static_cast<int>(s.degreeCount));
}

/// Random range I, in the voice's order.
template <int I> void storeRange(const vokCloudSettings& s, vokCloud& v) {
    v.range[I].store(ranges(s)[I]);
}

} // namespace vokCloudSetting

namespace vokCloudSetting {

/// What a change of a setting asks of the binding beyond storing it into the voice: a new
/// voice, a new ring, a ring if there is none, or (chain) a new voice when the signal chain is
/// compiled again.
enum class Effect { store, rebuild, ring, live, chain };

/// How a number setting takes a value: a choice 0 … hi (an integer, or its name), a count
/// truncated toward zero, a size as it is (each refused outside [lo, hi]), or a number limited
/// into [lo, hi]. Every kind refuses NaN.
enum class Kind { choice, count, size, limited };

/// One number setting.
struct Number {
    const char* name;
    std::int64_t vokCloudSettings::*integer; ///< null for a real setting
    double vokCloudSettings::*real;          ///< null for an integer setting
    double lo;
    double hi;
    Kind kind;
    const char* refusal;      ///< the console's line for a refused value
    const char* const* names; ///< a choice's names, null-terminated, or null for numbers alone
    Effect effect;
    Store store; ///< null: the voice reads nothing of it (it is made or compiled for it)
    // What an inspector shows: a label, a category, and for a choice without names "onoff" or
    // "enumindex" with the names of its indices.
    const char* label;
    const char* category;
    const char* style = nullptr;
    const char* indices = nullptr;
};

inline constexpr double kHuge = 1e300;

/// The number settings, in the order the objects register them.
inline constexpr Number kNumbers[] = {
    {"voices", &vokCloudSettings::voices, nullptr, 1, vokCloud::kMaxVoices, Kind::count,
     kVoicesRefusal, nullptr, Effect::rebuild, nullptr, "Voices", "Grains"},
    {"chans", &vokCloudSettings::chans, nullptr, 1, vokCloud::kMaxChans, Kind::count, kChansRefusal,
     nullptr, Effect::chain, nullptr, "Channels", "Space"},
    {"live", &vokCloudSettings::live, nullptr, 0, 1, Kind::choice, kLiveRefusal, nullptr,
     Effect::live, [](const vokCloudSettings& s, vokCloud& v) { v.live.store(s.live != 0); },
     "Live Input", "Live", "onoff"},
    {"buffersize", nullptr, &vokCloudSettings::buffersize, 0.01, 3600, Kind::size,
     kBuffersizeRefusal, nullptr, Effect::ring, nullptr, "Live Buffer (s)", "Live"},
    {"freeze", &vokCloudSettings::freeze, nullptr, 0, 1, Kind::choice, kFreezeRefusal, nullptr,
     Effect::store, [](const vokCloudSettings& s, vokCloud& v) { v.freeze.store(s.freeze != 0); },
     "Freeze", "Live", "onoff"},
    {"steal", &vokCloudSettings::steal, nullptr, 0, 1, Kind::choice, kStealRefusal, kStealNames,
     Effect::store, [](const vokCloudSettings& s, vokCloud& v) { v.steal.store(s.steal != 0); },
     "At the Voice Limit", "Grains"},
    {"events", &vokCloudSettings::events, nullptr, 0, 1, Kind::choice, kEventsRefusal, nullptr,
     Effect::store, [](const vokCloudSettings& s, vokCloud& v) { v.events.store(s.events != 0); },
     "Grain Events", "Grains", "onoff"},
    {"interp", &vokCloudSettings::interp, nullptr, 0, 1, Kind::choice, kInterpRefusal, nullptr,
     Effect::store, [](const vokCloudSettings& s, vokCloud& v) { v.cubic.store(s.interp != 0); },
     "Interpolation", "Grains", "enumindex", "linear cubic"},
    {"chanmode", &vokCloudSettings::chanmode, nullptr, 0, 3, Kind::choice, kChanmodeRefusal,
     kChanmodeNames, Effect::store,
     [](const vokCloudSettings& s, vokCloud& v) {
         v.channelMode.store(static_cast<int>(s.chanmode));
     },
     "Buffer Channel Mode", "Space"},
    {"channel", &vokCloudSettings::channel, nullptr, 1, 1024, Kind::count, kChannelRefusal, nullptr,
     Effect::store,
     [](const vokCloudSettings& s, vokCloud& v) {
         v.channel.store(static_cast<int>(s.channel - 1));
     },
     "Buffer Channel", "Space"},
    {"panlayout", &vokCloudSettings::panlayout, nullptr, 0, 1, Kind::choice, kPanlayoutRefusal,
     kPanlayoutNames, Effect::store,
     [](const vokCloudSettings& s, vokCloud& v) { v.circle.store(s.panlayout != 0); }, "Pan Layout",
     "Space"},
    {"share", nullptr, &vokCloudSettings::share, 0, 1, Kind::limited, kShareRefusal, nullptr,
     Effect::store, [](const vokCloudSettings& s, vokCloud& v) { v.share.store(s.share); },
     "Window Taper", "Window"},
    {"rndposition", nullptr, &vokCloudSettings::rndposition, 0, kHuge, Kind::limited, kRangeRefusal,
     nullptr, Effect::store, storeRange<0>, "Random Position", "Random"},
    {"rndpitch", nullptr, &vokCloudSettings::rndpitch, 0, kHuge, Kind::limited, kRangeRefusal,
     nullptr, Effect::store, storeRange<1>, "Random Pitch", "Random"},
    {"rndlength", nullptr, &vokCloudSettings::rndlength, 0, kHuge, Kind::limited, kRangeRefusal,
     nullptr, Effect::store, storeRange<2>, "Random Length", "Random"},
    {"rndpan", nullptr, &vokCloudSettings::rndpan, 0, kHuge, Kind::limited, kRangeRefusal, nullptr,
     Effect::store, storeRange<3>, "Random Pan", "Random"},
    {"rndamp", nullptr, &vokCloudSettings::rndamp, 0, kHuge, Kind::limited, kRangeRefusal, nullptr,
     Effect::store, storeRange<4>, "Random Amplitude", "Random"},
    {"jitter", nullptr, &vokCloudSettings::jitter, 0, 1, Kind::limited, kJitterRefusal, nullptr,
     Effect::store, storeRange<5>, "Onset Jitter", "Random"},
    {"reverse", nullptr, &vokCloudSettings::reverse, 0, 1, Kind::limited, kReverseRefusal, nullptr,
     Effect::store, [](const vokCloudSettings& s, vokCloud& v) { v.reverse.store(s.reverse); },
     "Reverse Chance", "Random"},
    {"root", nullptr, &vokCloudSettings::root, -kHuge, kHuge, Kind::limited, kRootRefusal, nullptr,
     Effect::store, [](const vokCloudSettings& s, vokCloud& v) { v.root.store(s.root); },
     "Scale Root", "Scale"},
};
inline constexpr int kNumberCount = static_cast<int>(std::size(kNumbers));

/// Stores every setting into a voice.
inline void apply(const vokCloudSettings& s, vokCloud& v) {
    for (std::size_t c = 0; c < kCloudControls; ++c) {
        storeHeld(s, v, c);
    }
    storeHeldTrigger(s, v);
    storeShape(s, v);
    for (const Number& n : kNumbers) {
        if (n.store != nullptr) {
            n.store(s, v);
        }
    }
    storeScale(s, v);
}

/// Stores a value into a number setting; false, with nothing stored, when the setting refuses
/// it (then its refusal is the console's line).
inline bool set(vokCloudSettings& s, const Number& n, double x) {
    double v = x;
    switch (n.kind) {
    case Kind::choice:
        if (x != std::floor(x)) {
            return false;
        }
        break;
    case Kind::count:
        v = std::trunc(x);
        break;
    case Kind::size:
        break;
    case Kind::limited:
        if (std::isnan(x)) {
            return false;
        }
        v = std::clamp(x, n.lo, n.hi);
        break;
    }
    if (!(v >= n.lo && v <= n.hi)) {
        return false;
    }
    if (n.integer != nullptr) {
        s.*n.integer = static_cast<std::int64_t>(v);
    } else {
        s.*n.real = v;
    }
    return true;
}

/// The number a choice's name stands for, if it is one of its names.
inline std::optional<int> choiceNamed(const Number& n, const char* name) {
    for (int i = 0; n.names != nullptr && n.names[i] != nullptr; ++i) {
        if (name != nullptr && std::strcmp(name, n.names[i]) == 0) {
            return i;
        }
    }
    return std::nullopt;
}

/// Stores a name into a choice that has names; false, with nothing stored, for any other word.
inline bool setNamed(vokCloudSettings& s, const Number& n, const char* name) {
    const std::optional<int> i = choiceNamed(n, name);
    if (!i) {
        return false;
    }
    s.*n.integer = *i;
    return true;
}

/// The name of a choice's value, or null for a setting without names.
inline const char* nameOf(const vokCloudSettings& s, const Number& n) {
    return n.names != nullptr ? n.names[s.*n.integer] : nullptr;
}

/// "scale": the degrees given, up to kMaxDegrees.
inline void setScale(vokCloudSettings& s, const double* degrees, int count) {
    const int kept = std::clamp(count, 0, vokCloudDegrees::kMaxDegrees);
    std::copy(degrees, degrees + kept, s.degrees.begin());
    s.degreeCount = kept;
}

} // namespace vokCloudSetting
