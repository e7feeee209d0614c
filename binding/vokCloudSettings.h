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

// The texts with which the integer settings refuse a value.
inline constexpr const char* kLiveRefusal = "live: 0 = buffer, 1 = live input";
inline constexpr const char* kFreezeRefusal = "freeze: 0 = write the live input, 1 = hold it";
inline constexpr const char* kStealRefusal =
    "steal: 0 = drop new grains at the limit, 1 = fade out the oldest";
inline constexpr const char* kEventsRefusal = "events: 0 = off, 1 = a list per grain";
inline constexpr const char* kInterpRefusal = "interp: 0 = linear, 1 = cubic";
inline constexpr const char* kPanlayoutRefusal = "panlayout: 0 = line, 1 = circle";
inline constexpr const char* kChanmodeRefusal =
    "chanmode: 0 = fixed, 1 = round robin, 2 = random, 3 = pairs";
inline constexpr const char* kSeedRefusal =
    "seed: 0 = from the clock, 1 and up = a repeatable stream";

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

/// A number limited to [lo, hi], or nothing for NaN.
inline std::optional<double> limited(double x, double lo, double hi) {
    if (std::isnan(x)) {
        return std::nullopt;
    }
    return std::clamp(x, lo, hi);
}

/// Whether an integer setting's value is one of 0 … top.
inline bool isChoice(double x, int top) {
    return x >= 0.0 && x <= top && x == std::floor(x);
}

inline vokCloudConfig config(const vokCloudSettings& s, double sampleRate) {
    return vokCloudConfig{static_cast<int>(s.voices), static_cast<int>(s.chans), sampleRate,
                          s.live != 0 ? s.buffersize : 0.0};
}

/// The ranges in the voice's order.
inline std::array<double, kCloudRanges> ranges(const vokCloudSettings& s) {
    return {s.rndposition, s.rndpitch, s.rndlength, s.rndpan, s.rndamp, s.jitter};
}

/// Stores every setting into a voice.
inline void apply(const vokCloudSettings& s, vokCloud& v) {
    for (int c = 0; c < kCloudControls; ++c) {
        v.held[static_cast<std::size_t>(c)].store(s.held[static_cast<std::size_t>(c)]);
    }
    v.heldTrigger.store(s.heldTrigger);
    const auto r = ranges(s);
    for (int i = 0; i < kCloudRanges; ++i) {
        v.range[static_cast<std::size_t>(i)].store(r[static_cast<std::size_t>(i)]);
    }
    v.reverse.store(s.reverse);
    v.root.store(s.root);
    v.share.store(s.share);
    v.shape.store(static_cast<int>(s.shape));
    v.channelMode.store(static_cast<int>(s.chanmode));
    v.channel.store(static_cast<int>(s.channel - 1));
    v.cubic.store(s.interp != 0);
    v.steal.store(s.steal != 0);
    v.events.store(s.events != 0);
    v.live.store(s.live != 0);
    v.freeze.store(s.freeze != 0);
    v.circle.store(s.panlayout != 0);
    v.scale.set(s.degrees.data(), static_cast<int>(s.degreeCount));
}

} // namespace vokCloudSetting

namespace vokCloudSetting {

/// What a change of a setting asks of the binding beyond storing it into the voice: a new
/// voice, a new ring, a ring if there is none, or (chain) a new voice when the signal chain is
/// compiled again.
enum class Effect { store, rebuild, ring, live, chain };

/// One number setting: an integer choice 0 … hi (refused otherwise), an integer or a real
/// number limited to [lo, hi].
struct Number {
    const char* name;
    std::int64_t vokCloudSettings::*integer; ///< null for a real setting
    double vokCloudSettings::*real;          ///< null for an integer setting
    double lo;
    double hi;
    const char* refusal; ///< non-null: a choice, whose other values are refused
    Effect effect;
};

inline constexpr double kHuge = 1e300;

/// The number settings, in the order the objects register them.
inline constexpr Number kNumbers[] = {
    {"voices", &vokCloudSettings::voices, nullptr, 1, vokCloud::kMaxVoices, nullptr,
     Effect::rebuild},
    {"chans", &vokCloudSettings::chans, nullptr, 1, vokCloud::kMaxChans, nullptr, Effect::chain},
    {"live", &vokCloudSettings::live, nullptr, 0, 1, kLiveRefusal, Effect::live},
    {"buffersize", nullptr, &vokCloudSettings::buffersize, 0.01, 3600, nullptr, Effect::ring},
    {"freeze", &vokCloudSettings::freeze, nullptr, 0, 1, kFreezeRefusal, Effect::store},
    {"steal", &vokCloudSettings::steal, nullptr, 0, 1, kStealRefusal, Effect::store},
    {"events", &vokCloudSettings::events, nullptr, 0, 1, kEventsRefusal, Effect::store},
    {"interp", &vokCloudSettings::interp, nullptr, 0, 1, kInterpRefusal, Effect::store},
    {"chanmode", &vokCloudSettings::chanmode, nullptr, 0, 3, kChanmodeRefusal, Effect::store},
    {"channel", &vokCloudSettings::channel, nullptr, 1, 1024, nullptr, Effect::store},
    {"panlayout", &vokCloudSettings::panlayout, nullptr, 0, 1, kPanlayoutRefusal, Effect::store},
    {"share", nullptr, &vokCloudSettings::share, 0, 1, nullptr, Effect::store},
    {"rndposition", nullptr, &vokCloudSettings::rndposition, 0, kHuge, nullptr, Effect::store},
    {"rndpitch", nullptr, &vokCloudSettings::rndpitch, 0, kHuge, nullptr, Effect::store},
    {"rndlength", nullptr, &vokCloudSettings::rndlength, 0, kHuge, nullptr, Effect::store},
    {"rndpan", nullptr, &vokCloudSettings::rndpan, 0, kHuge, nullptr, Effect::store},
    {"rndamp", nullptr, &vokCloudSettings::rndamp, 0, kHuge, nullptr, Effect::store},
    {"jitter", nullptr, &vokCloudSettings::jitter, 0, 1, nullptr, Effect::store},
    {"reverse", nullptr, &vokCloudSettings::reverse, 0, 1, nullptr, Effect::store},
    {"root", nullptr, &vokCloudSettings::root, -kHuge, kHuge, nullptr, Effect::store},
};
inline constexpr int kNumberCount = static_cast<int>(std::size(kNumbers));

/// Stores a value into a number setting; false (nothing stored) for NaN and for a refused
/// choice, whose text `refused` then names.
inline bool set(vokCloudSettings& s, const Number& n, double x, const char*& refused) {
    refused = nullptr;
    if (n.refusal != nullptr) {
        if (!isChoice(x, static_cast<int>(n.hi))) {
            refused = n.refusal;
            return false;
        }
        s.*n.integer = static_cast<std::int64_t>(x);
        return true;
    }
    const std::optional<double> v = limited(x, n.lo, n.hi);
    if (!v) {
        return false;
    }
    if (n.integer != nullptr) {
        s.*n.integer = static_cast<std::int64_t>(*v);
    } else {
        s.*n.real = *v;
    }
    return true;
}

/// "scale": the degrees given, up to kMaxDegrees.
inline void setScale(vokCloudSettings& s, const double* degrees, int count) {
    const int kept = std::clamp(count, 0, vokCloudDegrees::kMaxDegrees);
    std::copy(degrees, degrees + kept, s.degrees.begin());
    s.degreeCount = kept;
}

} // namespace vokCloudSetting
