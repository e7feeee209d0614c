// What the Max and Pd twins of vok.train~ share: the names their messages take, their ranges,
// conversions and refusal texts.
#pragma once

#include "engine/vokNumeric.h"
#include "train/vokTrain.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vokTrainMessage {

inline constexpr int kDefaultChannels = 2;
inline constexpr int kDefaultVoices = 1024;
inline constexpr int kDefaultFormants = 1;
/// The most frames a perform routine hands the voice at once; longer blocks go in pieces.
inline constexpr std::int64_t kChunk = 256;
/// Signal inlets: the fundamental, the formants, the sync.
inline constexpr int inletsFor(int formants) {
    return formants + 2;
}

inline constexpr std::array<std::string_view, 4> kWaveNames = {"sine", "saw", "square", "triangle"};
inline constexpr std::array<std::string_view, 6> kShapeNames = {
    "rectangular", "hann", "gaussian", "expodec", "linear", "segments"};
inline constexpr std::array<std::string_view, 2> kLayoutNames = {"line", "circle"};
inline constexpr std::array<std::string_view, 3> kChannelModeNames = {"off", "turn", "random"};

inline constexpr const char* kWaveformRefusal = "waveform message: sine, saw, square or triangle";
inline constexpr const char* kShapeRefusal =
    "shape message: rectangular, hann, gaussian, expodec, linear or segments";
inline constexpr const char* kLayoutRefusal = "panlayout message: line or circle";
inline constexpr const char* kChanmaskRefusal =
    "chanmask message: off, turn or random, then channels from 1";
inline constexpr const char* kAntialiasRefusal =
    "antialias message: 0 = raw table; 1 = band-limited";
inline constexpr const char* kInterpRefusal = "interp message: 0 = linear; 1 = cubic";
inline constexpr const char* kChansRefusal = "chans message: 1 to 64 channels";
inline constexpr const char* kVoicesRefusal = "voices message: 1 to 4096 pulsarets";
inline constexpr const char* kFormantsRefusal = "formants: 1 to 8, fixed at creation";
inline constexpr const char* kSeedRefusal = "seed message: 0 = from the clock; 1 and up repeats";
inline constexpr const char* kCyclesRefusal =
    "cycles message: periods per pulsaret, a number limited to 0.001 to 1000";
inline constexpr const char* kAttackRefusal =
    "attack message: a share of the life, a number limited to 0 to 1";
inline constexpr const char* kDecayRefusal =
    "decay message: a share of the life, a number limited to 0 to 1";
inline constexpr const char* kProbabilityRefusal =
    "probability message: a chance, a number limited to 0 to 1";
inline constexpr const char* kBurstRefusal =
    "burst message: pulsars sounding, then pulsars silent (0 and up; 0 silent = off)";

/// The index of `name` in `names`, if it is one of them.
template <std::size_t N>
std::optional<int> indexOf(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name) {
            return static_cast<int>(i);
        }
    }
    return std::nullopt;
}

/// An integer within [low, high], if it is one.
inline std::optional<int> within(std::int64_t n, int low, int high) {
    if (n < low || n > high) {
        return std::nullopt;
    }
    return static_cast<int>(n);
}

/// "cycles": periods per pulsaret, the sign ignored, 0.001 to 1000; NaN ignored.
inline std::optional<double> cycles(double x) {
    if (std::isnan(x)) {
        return std::nullopt;
    }
    const double a = std::fabs(x);
    return a < 0.001 ? 0.001 : (a > 1000.0 ? 1000.0 : a);
}

/// "amps": a formant's gain, −1000 to 1000 (±60 dB), so that no sum of pulsarets overflows;
/// NaN ignored.
inline std::optional<double> amplitude(double x) {
    if (std::isnan(x)) {
        return std::nullopt;
    }
    return x < -1000.0 ? -1000.0 : (x > 1000.0 ? 1000.0 : x);
}

/// "attack", "decay": a share of half the life, 0 to 1, the sign ignored; NaN refused.
inline std::optional<double> share(double x) {
    return std::isnan(x) ? std::nullopt : std::optional<double>(vokUnitMagnitude(x));
}

/// What the voice takes for a share: the part of the whole life, 0 to 0.5.
inline double ofLife(double share) {
    return share * 0.5;
}

/// "probability": 0 to 1; NaN refused.
inline std::optional<double> probability(double x) {
    return std::isnan(x) ? std::nullopt : std::optional<double>(vokClampUnit(x));
}

} // namespace vokTrainMessage
