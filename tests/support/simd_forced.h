// The vector kernels a test program runs with: those VOK_SIMD forces, or the CPU's best.
#pragma once

#include "simd/vokSimd.h"

#include <cstdlib>

/// The path every voice of this process takes: VOK_SIMD's when it names one the CPU runs.
inline vokSimdPath forcedSimdPath() {
    const char* value = std::getenv("VOK_SIMD");
    if (value == nullptr || *value == '\0') {
        return vokSimdBest();
    }
    const vokSimdRequest request = vokSimdParse(value);
    return request.refusal == nullptr ? request.path : vokSimdBest();
}
