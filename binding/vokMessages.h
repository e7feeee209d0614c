// The message conversions of the two objects, shared by every host binding: each turns a
// message's value into the value stored in a voice field, or into nothing when the message
// leaves the field as it is. Values arrive in the patcher's units: milliseconds, semitones,
// fractions. The objects (Max and Pd) convert only here; the voices' setters (setCps, setLength,
// …) follow rules of their own in places and serve embedding code and tests, not the objects.
#pragma once

#include "density/vokDensity.h"
#include "engine/vokNumeric.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>

namespace vokMessage {

// The texts with which the integer messages refuse a value, as the console shows them.
inline constexpr const char* kStartRefusal = "start message: 0 = off; 1 = on";
inline constexpr const char* kInterpRefusal =
    "interp message: 0 = no interp; 1 = two point interp.";
inline constexpr const char* kPanningModeRefusal =
    "setPanningMode message: 0 = random width (use setWidth) 1 = manual (0 = L 1 = R)";
inline constexpr const char* kReverseRefusal =
    "reverse message: 0 = normal; 1 = read backward samples";
/// A printf format: its placeholder takes vokDensity::kPoolSize.
inline constexpr const char* kOverlapRefusal = "overlap message: from 1 to %d";

// Integer messages are checked at the full width of the host's integer atom (64 bits), never
// through a narrower long: where long has 32 bits, 4294967297 would pass as 1.

/// A switch takes 0 or 1 only; negative values are refused as well.
constexpr bool isSwitch(std::int64_t n) {
    return static_cast<std::uint64_t>(n) <= 1;
}

/// "overlap" takes 1 to vokDensity::kPoolSize; negative values are refused as well.
constexpr bool isOverlap(std::int64_t n) {
    return static_cast<std::uint64_t>(n) - 1 < static_cast<std::uint64_t>(vokDensity::kPoolSize);
}

/// "reverse": 0 reads forward (+1), 1 backward (−1).
constexpr double direction(std::int64_t reverse) {
    return reverse == 1 ? -1.0 : 1.0;
}

// Stored whatever the value: NaN stores 0.

/// "setLevel": any level.
inline double level(double x) {
    return std::isnan(x) ? 0.0 : x;
}

/// min(|x|, 1); NaN gives 0. "setWidth".
inline double width(double x) {
    return vokUnitMagnitude(x);
}

/// A share of 0 to 1 mapped onto 0 to 0.5: "setAttack", "setDecay", "setRndLength",
/// "setRndDensity".
inline double halfShare(double x) {
    return vokUnitMagnitude(x) * 0.5;
}

/// "setLength": milliseconds to seconds, sign dropped, no upper limit.
inline double lengthSeconds(double milliseconds) {
    return std::isnan(milliseconds) ? 0.0 : std::fabs(milliseconds) * 0.001;
}

// Ignored when the value is NaN, or outside what the message accepts.

/// "setDensity": grains per second, only above 0.00001.
inline std::optional<double> density(double x) {
    return x > 0.00001 ? std::optional<double>(x) : std::nullopt;
}

/// x divided by a divisor ("setRndCps", "setRndPitch" by 24; "setGlisson", "setRndGlisson" by
/// 12).
inline std::optional<double> dividedBy(double x, double divisor) {
    return std::isnan(x) ? std::nullopt : std::optional<double>(x / divisor);
}

/// x as it is: "setCps", "setRndMorph".
inline std::optional<double> unlessNaN(double x) {
    return std::isnan(x) ? std::nullopt : std::optional<double>(x);
}

/// x limited to 0 … 1: "setMorph", "setPhase".
inline std::optional<double> unitRange(double x) {
    return std::isnan(x) ? std::nullopt : std::optional<double>(vokClampUnit(x));
}

/// "setPitch": semitones to a ratio, only below 128 semitones.
inline std::optional<double> pitchRatio(double semitones) {
    return semitones < 128.0 ? std::optional<double>(std::exp2(semitones / 12.0)) : std::nullopt;
}

/// "setSamplePosition": milliseconds into a sample of sampleDuration seconds, as a fraction
/// limited to 0 … 1; ignored until the sample's duration is known.
inline std::optional<double> samplePosition(double milliseconds, double sampleDuration) {
    if (!(sampleDuration > 0.0)) {
        return std::nullopt;
    }
    return unitRange((milliseconds * 0.001) / sampleDuration);
}

/// A converted value into its voice field, unless the message leaves the field as it is.
inline void store(std::atomic<double>& field, std::optional<double> value) {
    if (value) {
        field.store(*value);
    }
}

} // namespace vokMessage
