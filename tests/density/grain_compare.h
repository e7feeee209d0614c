// Bitwise comparison of doubles and of grain records, field by field (a record has padding).
#pragma once

#include "engine/vokGranulator.h"

#include <cstring>

inline bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline bool sameGrain(const vokGrain& a, const vokGrain& b) {
    return sameBits(a.phase, b.phase) && sameBits(a.envPhase, b.envPhase) &&
           sameBits(a.increment, b.increment) && sameBits(a.envIncrement, b.envIncrement) &&
           sameBits(a.amplitude, b.amplitude) && sameBits(a.gainLeft, b.gainLeft) &&
           sameBits(a.gainRight, b.gainRight) && sameBits(a.glisson, b.glisson) &&
           sameBits(a.morph, b.morph) && sameBits(a.attack, b.attack) &&
           sameBits(a.decay, b.decay) && sameBits(a.sustain, b.sustain) && a.offset == b.offset;
}
