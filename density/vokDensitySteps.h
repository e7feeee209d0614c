// The sample voice's two per-sample steps and its renderer, shared by vokDensity and the vector
// kernels, which render alone, through them, a grain they cannot take across lanes.
#pragma once

#include "engine/vokRunLoop.h"
#include "engine/vokTable.h"

#include <cstdint>

namespace vokDensitySteps {

// What one rendering call holds fixed, and the two per-sample steps of the run loop.
template <bool Interp> struct DensitySteps {
    const vokTable sample;
    const vokTable window;
    const double step; // signed step of the read position
    const double envIncrement;
    const double amplitude;
    const double gainLeft;
    const double gainRight;

    // Returns false when the envelope has ended, before the read position moves.
    bool guardedStep(double& phase, double& envPhase, double* left,
                     double* right) const noexcept VOK_NONBLOCKING {
        envPhase = envPhase + envIncrement;
        if (envPhase >= 1.0) {
            return false;
        }
        phase = vokWrapPosition(phase + step);
        mix<false>(phase, envPhase, left, right);
        return true;
    }

    // The guarded step without the end test and the wrap: the run length keeps the envelope
    // below 1 and the read position within [0, 1), so neither could act, and the reads need
    // no range test.
    void fastStep(double& phase, double& envPhase, double* left,
                  double* right) const noexcept VOK_NONBLOCKING {
        envPhase = envPhase + envIncrement;
        phase = phase + step;
        mix<true>(phase, envPhase, left, right);
    }

    // Both positions are the table positions.
    bool fastReadsInRange() const noexcept VOK_NONBLOCKING { return true; }

    // InUnit: both positions are known to lie in [0, 1).
    template <bool InUnit>
    void mix(double phase, double envPhase, double* left,
             double* right) const noexcept VOK_NONBLOCKING {
        const double sv = vokReadTable<Interp, InUnit>(sample, phase);
        const double wv = vokReadTable<Interp, InUnit>(window, envPhase);
        const double v = (wv * sv) * amplitude;
        *left = *left + v * gainLeft;
        *right = *right + v * gainRight;
    }
};

// The renderer, for one interpolation mode; FastPath false gives the guarded-only reference.
template <bool Interp, bool FastPath>
inline bool renderSteps(const vokTable& sample, const vokTable& window, double direction,
                        vokGrain& grain, double* left, double* right,
                        std::int64_t n) noexcept VOK_NONBLOCKING {
    const DensitySteps<Interp> steps{.sample = sample,
                                     .window = window,
                                     .step = direction * grain.increment,
                                     .envIncrement = grain.envIncrement,
                                     .amplitude = grain.amplitude,
                                     .gainLeft = grain.gainLeft,
                                     .gainRight = grain.gainRight};
    return vokRunLoop::render<FastPath>(steps, vokRunLoop::stepBounds(steps.step, steps.step),
                                        grain, left, right, n);
}

} // namespace vokDensitySteps
