// Every field of the engine and of the pulsar voice, listed once: to copy one voice's state
// into another, and to compare two voices. A test (StateCopy in tests/pulsaret) fails when a
// field is added to either class without being added here.
#pragma once

#include "pulsaret/vokPulsaret.h"
#include "tests/support/engine_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <tuple>
#include <vector>

namespace voiceState {

/// A field's name and its member pointer.
template <class M> struct Field {
    const char* name;
    M member;
};
template <class M> Field(const char*, M) -> Field<M>;

inline constexpr auto kEngineFields = std::tuple{
    Field{"absoluteSR", &vokGranulator::absoluteSR},
    Field{"level", &vokGranulator::level},
    Field{"width", &vokGranulator::width},
    Field{"length", &vokGranulator::length},
    Field{"density", &vokGranulator::density},
    Field{"rndLength", &vokGranulator::rndLength},
    Field{"rndDensity", &vokGranulator::rndDensity},
    Field{"toggle", &vokGranulator::toggle},
    Field{"panningMode", &vokGranulator::panningMode},
    Field{"interp", &vokGranulator::interp},
    Field{"overlap", &vokGranulator::overlap},
    Field{"grainRequests", &vokGranulator::grainRequests},
    Field{"activeGrains", &vokGranulator::activeGrains},
    Field{"seed", &vokGranulator::seed},
    Field{"seedPending", &vokGranulator::seedPending},
    Field{"grains", &vokGranulator::grains},
    Field{"activeList", &vokGranulator::activeList},
    Field{"freeList", &vokGranulator::freeList},
    Field{"activeCount", &vokGranulator::activeCount},
    Field{"freeCount", &vokGranulator::freeCount},
    Field{"interval", &vokGranulator::interval},
    Field{"elapsed", &vokGranulator::elapsed},
    Field{"rngState", &vokGranulator::rngState},
};

inline constexpr auto kPulsaretFields = std::tuple{
    Field{"cps", &vokPulsaret::cps},           Field{"rndCps", &vokPulsaret::rndCps},
    Field{"attack", &vokPulsaret::attack},     Field{"decay", &vokPulsaret::decay},
    Field{"glisson", &vokPulsaret::glisson},   Field{"rndGlisson", &vokPulsaret::rndGlisson},
    Field{"morph", &vokPulsaret::morph},       Field{"rndMorph", &vokPulsaret::rndMorph},
    Field{"wave1", &vokPulsaret::wave1},       Field{"window", &vokPulsaret::window},
    Field{"wave2", &vokPulsaret::wave2},       Field{"simd", &vokPulsaret::simd},
    Field{"envelope", &vokPulsaret::envelope},
};

/// Calls f(name, member pointer) for every field of a vokPulsaret, the engine's first.
template <class F> void forEachField(F f) {
    const auto each = [&](const auto&... field) { (f(field.name, field.member), ...); };
    std::apply(each, kEngineFields);
    std::apply(each, kPulsaretFields);
}

template <class T> void copyField(const std::atomic<T>& from, std::atomic<T>& to) {
    to.store(from.load());
}
template <class T> void copyField(const T& from, T& to) {
    to = from;
}

inline bool sameField(double a, double b) {
    return sameBits(a, b);
}
inline bool sameField(const vokTable& a, const vokTable& b) {
    return sameTable(a, b);
}
inline bool sameField(const std::vector<vokGrain>& a, const std::vector<vokGrain>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const vokGrain& x, const vokGrain& y) { return bool(sameGrain(x, y)); });
}
template <class T> bool sameField(const T& a, const T& b) {
    return a == b;
}

template <class T> bool sameField(const std::atomic<T>& a, const std::atomic<T>& b) {
    return sameField(a.load(), b.load());
}

} // namespace voiceState

/// Gives `to` every field of `from`: it then renders what `from` would. Same pool size.
inline void copyState(const vokPulsaret& from, vokPulsaret& to) {
    voiceState::forEachField(
        [&](const char*, auto member) { voiceState::copyField(from.*member, to.*member); });
}

/// Every field of two voices, doubles bit for bit; names the first that differs.
inline ::testing::AssertionResult sameState(const vokPulsaret& a, const vokPulsaret& b) {
    const char* differs = nullptr;
    voiceState::forEachField([&](const char* name, auto member) {
        if (differs == nullptr && !voiceState::sameField(a.*member, b.*member)) {
            differs = name;
        }
    });
    if (differs != nullptr) {
        return ::testing::AssertionFailure() << differs << " differs";
    }
    return ::testing::AssertionSuccess();
}
