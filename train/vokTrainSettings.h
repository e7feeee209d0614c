// The message layer of vok.train~, shared by its Max and Pd bindings and free of either host:
// what each setting and each list message takes and refuses, and what it changes in the voice.
// A binding turns its host's atoms into Args and prints the refusals on its host's console.
#pragma once

#include "engine/vokNumeric.h"
#include "train/vokTrain.h"
#include "train/vokTrainMessages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <string_view>

namespace vokTrainMessage {

/// One atom of a message as the layer reads it: an integer (Max's long), a real number, a
/// name, or anything else.
struct Arg {
    enum class Kind { other, integer, real, name };
    Kind kind = Kind::other;
    std::int64_t whole = 0; ///< Kind::integer
    double real = 0.0;      ///< Kind::real
    std::string_view word;  ///< Kind::name

    static Arg integer(std::int64_t n) { return {Kind::integer, n, 0.0, {}}; }
    static Arg number(double x) { return {Kind::real, 0, x, {}}; }
    static Arg name(std::string_view s) { return {Kind::name, 0, 0.0, s}; }

    bool isNumber() const { return kind == Kind::integer || kind == Kind::real; }
    double value() const { return kind == Kind::integer ? static_cast<double>(whole) : real; }
    /// Truncated toward zero at the full 64 bits; a real beyond them or NaN gives the most
    /// negative integer, which every range refuses.
    std::int64_t truncated() const { return kind == Kind::integer ? whole : vokTruncate(real); }
};

/// A message's atoms as Args, in order: any sized random-access range of them (a host's atoms
/// seen through a transform).
template <class R>
concept Args = std::ranges::random_access_range<R> && std::ranges::sized_range<R> &&
    std::convertible_to<std::ranges::range_value_t<R>, Arg>;

/// How a setting takes the first atom of a value.
enum class Take {
    integer, ///< a number truncated toward zero, refused outside [lo, hi]
    number,  ///< a number through the setting's conversion, which refuses NaN
    name,    ///< one of the setting's names, kept as its index
};

/// One setting of vok.train~ (an attribute in Max, a message in Pd).
struct Setting {
    const char* name;
    Take take;
    int lo = 0; ///< Take::integer: the values taken
    int hi = 0;
    std::optional<double> (*convert)(double) = nullptr; ///< Take::number
    std::span<const std::string_view> names{};          ///< Take::name
    double initial = 0.0; ///< the value of a new object (a name's index)
    /// Stores a taken value into the voice (may throw std::bad_alloc, which leaves the voice as
    /// it was). Null: the voice is made for the value, or the binding reads it elsewhere.
    void (*toVoice)(vokTrain&, double) = nullptr;
    const char* refusal = nullptr;
};

/// The settings, in the order the objects register them.
inline constexpr Setting kSettings[] = {
    {.name = "formants",
     .take = Take::integer,
     .lo = 1,
     .hi = vokTrain::kMaxFormants,
     .initial = kDefaultFormants,
     .refusal = kFormantsRefusal},
    // The binding's channel count; Max compiles the chain again for it.
    {.name = "chans",
     .take = Take::integer,
     .lo = 1,
     .hi = vokTrain::kMaxChannels,
     .initial = kDefaultChannels,
     .refusal = kChansRefusal},
    {.name = "voices",
     .take = Take::integer,
     .lo = 1,
     .hi = vokTrain::kMaxVoices,
     .initial = kDefaultVoices,
     .toVoice = [](vokTrain& v, double n) { v.setVoices(static_cast<int>(n)); },
     .refusal = kVoicesRefusal},
    {.name = "waveform",
     .take = Take::name,
     .names = kWaveNames,
     .initial = 0,
     .toVoice = [](vokTrain& v, double i) { v.waveShape.store(static_cast<int>(i)); },
     .refusal = kWaveformRefusal},
    {.name = "shape",
     .take = Take::name,
     .names = kShapeNames,
     .initial = 1,
     .toVoice = [](vokTrain& v, double i) { v.envelopeShape.store(static_cast<int>(i)); },
     .refusal = kShapeRefusal},
    {.name = "cycles",
     .take = Take::number,
     .convert = cycles,
     .initial = 1.0,
     .toVoice = [](vokTrain& v, double x) { v.cycles.store(x); },
     .refusal = kCyclesRefusal},
    {.name = "attack",
     .take = Take::number,
     .convert = share,
     .initial = 0.25,
     .toVoice = [](vokTrain& v, double x) { v.attack.store(ofLife(x)); },
     .refusal = kAttackRefusal},
    {.name = "decay",
     .take = Take::number,
     .convert = share,
     .initial = 0.25,
     .toVoice = [](vokTrain& v, double x) { v.decay.store(ofLife(x)); },
     .refusal = kDecayRefusal},
    {.name = "antialias",
     .take = Take::integer,
     .lo = 0,
     .hi = 1,
     .initial = 1,
     .toVoice = [](vokTrain& v, double n) { v.antialias.store(n == 1.0); },
     .refusal = kAntialiasRefusal},
    {.name = "interp",
     .take = Take::integer,
     .lo = 0,
     .hi = 1,
     .initial = 1,
     .toVoice = [](vokTrain& v, double n) { v.cubic.store(n == 1.0); },
     .refusal = kInterpRefusal},
    {.name = "panlayout",
     .take = Take::name,
     .names = kLayoutNames,
     .initial = 0,
     .toVoice = [](vokTrain& v, double i) { v.panLayout.store(static_cast<int>(i)); },
     .refusal = kLayoutRefusal},
    {.name = "probability",
     .take = Take::number,
     .convert = probability,
     .initial = 1.0,
     .toVoice = [](vokTrain& v, double x) { v.probability.store(x); },
     .refusal = kProbabilityRefusal},
};
inline constexpr std::size_t kSettingCount = std::size(kSettings);

/// The index of a name among a setting's names.
inline std::optional<int> nameIndex(const Setting& s, std::string_view name) {
    for (std::size_t i = 0; i < s.names.size(); ++i) {
        if (s.names[i] == name) {
            return static_cast<int>(i);
        }
    }
    return std::nullopt;
}

/// The value an atom gives a setting (a name's index), if the setting takes it.
inline std::optional<double> taken(const Setting& s, const Arg& a) {
    std::optional<int> n;
    switch (s.take) {
    case Take::integer:
        n = a.isNumber() ? within(a.truncated(), s.lo, s.hi) : std::nullopt;
        break;
    case Take::number:
        return a.isNumber() ? s.convert(a.value()) : std::nullopt;
    case Take::name:
        n = a.kind == Arg::Kind::name ? nameIndex(s, a.word) : std::nullopt;
        break;
    }
    return n ? std::optional<double>(*n) : std::nullopt;
}

/// The value a number gives a setting, for a host whose settings are numbers alone: a name's
/// setting takes the index of one of its names (truncated toward zero), the others as taken.
inline std::optional<double> takenNumber(const Setting& s, double x) {
    if (s.take != Take::name) {
        return taken(s, Arg::number(x));
    }
    const std::optional<int> i = within(vokTruncate(x), 0, static_cast<int>(s.names.size()) - 1);
    return i ? std::optional<double>(*i) : std::nullopt;
}

/// The index in kSettings of the setting called `name`; kSettingCount for none.
constexpr std::size_t settingIndex(std::string_view name) {
    for (std::size_t i = 0; i < kSettingCount; ++i) {
        if (kSettings[i].name == name) {
            return i;
        }
    }
    return kSettingCount;
}

/// Calls f(formant, value) for each number among the first `formants` atoms, in formant
/// order; other atoms and those beyond the formants are passed over.
template <Args A, class F> void eachFormant(int formants, const A& args, F f) {
    using Index = std::ranges::range_difference_t<A>;
    const Index n = std::min<Index>(std::ranges::ssize(args), formants);
    for (Index i = 0; i < n; ++i) {
        const Arg a = args[i];
        if (a.isNumber()) {
            f(static_cast<std::size_t>(i), a.value());
        }
    }
}

/// "amps": each formant's gain.
template <Args A> void amps(vokTrain& v, const A& args) {
    eachFormant(v.formantCount(), args, [&](std::size_t f, double x) {
        if (const std::optional<double> gain = amplitude(x)) {
            v.amplitudes[f].store(*gain);
        }
    });
}

/// "pans": each formant's place, 0 … 1; NaN leaves it.
template <Args A> void pans(vokTrain& v, const A& args) {
    eachFormant(v.formantCount(), args, [&](std::size_t f, double x) {
        if (!std::isnan(x)) {
            v.pans[f].store(vokClampUnit(x));
        }
    });
}

/// "fmask": each formant on (any number but 0) or off.
template <Args A> void fmask(vokTrain& v, const A& args) {
    eachFormant(v.formantCount(), args,
                [&](std::size_t f, double x) { v.formantOn[f].store(x != 0.0); });
}

/// "burst": pulsars sounding, then pulsars silent, two numbers of 0 and up (at most a million
/// each); the refusal for anything else, null when taken.
template <Args A> const char* burst(vokTrain& v, const A& args) {
    if (std::ranges::size(args) != 2) {
        return kBurstRefusal;
    }
    const Arg sounding = args[0];
    const Arg silent = args[1];
    if (!sounding.isNumber() || !silent.isNumber() || !(sounding.value() >= 0.0) ||
        !(silent.value() >= 0.0)) {
        return kBurstRefusal;
    }
    v.setBurst(static_cast<int>(std::min(sounding.value(), 1e6)),
               static_cast<int>(std::min(silent.value(), 1e6)));
    return nullptr;
}

/// "chanmask": a mode's name, then channels from 1 (the panned mode's list of channels, or the
/// order of the others); the refusal for anything else, which changes nothing, null when taken.
/// No list keeps the current one, except for the panned mode, which then uses every channel.
template <Args A> const char* chanmask(vokTrain& v, const A& args) {
    using Index = std::ranges::range_difference_t<A>;
    const Index count = std::ranges::ssize(args);
    const Arg first = count > 0 ? Arg(args[0]) : Arg{};
    const std::optional<int> mode =
        first.kind == Arg::Kind::name ? indexOf(kChannelModeNames, first.word) : std::nullopt;
    if (!mode) {
        return kChanmaskRefusal;
    }
    std::array<int, vokTrain::kMaxChannels> list{};
    int listed = 0;
    for (Index i = 1; i < count && listed < vokTrain::kMaxChannels; ++i) {
        const Arg a = args[i];
        if (!a.isNumber() || !(a.value() >= 1.0 && a.value() <= vokTrain::kMaxChannels)) {
            return kChanmaskRefusal;
        }
        list[static_cast<std::size_t>(listed++)] = static_cast<int>(a.value()) - 1;
    }
    if (count > 1 || *mode == vokTrain::kChannelsPanned) {
        v.setChannelList(list.data(), listed);
    }
    v.channelMode.store(*mode);
    return nullptr;
}

/// "seed": 0 seeds from the clock, 1 to 2147483647 repeats; the refusal for anything else,
/// null when taken.
inline const char* seed(vokTrain& v, std::int64_t n) {
    if (n < 0 || n > 0x7fffffff) {
        return kSeedRefusal;
    }
    v.setSeed(static_cast<int>(n));
    return nullptr;
}

} // namespace vokTrainMessage
