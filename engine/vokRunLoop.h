// The run loop both renderers share: a grain whose phase moves slowly enough renders in fast
// runs, which leave out the per-sample end test and wrap, between short guarded chunks.
#pragma once

#include "engine/vokGranulator.h"

#include <cmath>
#include <cstdint>

namespace vokRunLoop {

/// Grains whose phase step stays below this, in periods per sample, may take fast runs.
inline constexpr double kFastStepLimit = 0.0625;
/// Samples a fast run keeps in hand before the phase could wrap or the grain could end.
inline constexpr double kFastRunMargin = 2.0;
/// Guarded samples after every fast run that stops short of the call's end.
inline constexpr std::int64_t kGuardedChunk = 4;

/// The range of a grain's phase step over its life.
struct StepBounds {
    double largest = 0.0; ///< largest |step| in periods per sample
    bool rising = false;  ///< some step moves the phase up
    bool falling = false; ///< some step moves the phase down
};

/// The bounds of a step that moves linearly from `start` to `end` over the grain's life.
inline StepBounds stepBounds(double start, double end) noexcept VOK_NONBLOCKING {
    StepBounds bounds;
    bounds.largest = std::fabs(start) > std::fabs(end) ? std::fabs(start) : std::fabs(end);
    bounds.rising = start > 0.0 || end > 0.0;
    bounds.falling = start < 0.0 || end < 0.0;
    return bounds;
}

/// Whether a grain entering a call with these positions takes fast runs: a slow step, an
/// envelope that advances, a phase and an envelope inside [0, 1) (so that the fast steps' reads
/// need no range test). Decided once per call.
inline bool fastAllowed(const StepBounds& bounds, double envIncrement, double phase,
                        double envPhase) noexcept VOK_NONBLOCKING {
    return bounds.largest < kFastStepLimit && envIncrement > 0.0 && vokInUnit(phase) &&
           vokInUnit(envPhase);
}

/// Samples, at most `remaining`, that may take the fast step from phase and envPhase on with
/// the phase staying inside [0, 1) and the envelope below 1, kFastRunMargin samples to spare.
inline std::int64_t fastRunLength(double phase, double envPhase, double envIncrement,
                                  const StepBounds& bounds,
                                  std::int64_t remaining) noexcept VOK_NONBLOCKING {
    double limit = (1.0 - envPhase) / envIncrement;
    if (bounds.largest > 0.0) {
        // The phase can leave [0, 1) only through the sides its steps move towards.
        double distance;
        if (bounds.rising && bounds.falling) {
            distance = 1.0 - phase < phase ? 1.0 - phase : phase;
        } else if (bounds.rising) {
            distance = 1.0 - phase;
        } else {
            distance = phase;
        }
        const double phaseLimit = distance / bounds.largest;
        if (phaseLimit < limit) {
            limit = phaseLimit;
        }
    }
    limit = limit - kFastRunMargin;
    if (!(limit > 0.0)) {
        return 0;
    }
    // Compared in double: a limit beyond the 64-bit range must not be truncated.
    if (static_cast<double>(remaining) <= limit) {
        return remaining;
    }
    return vokTruncate(limit);
}

// A voice supplies its two per-sample steps as a type with
//   bool guardedStep(double& phase, double& envPhase, double* left, double* right) const
//       advances both positions and adds one sample into *left and *right; returns false,
//       adding nothing, when the envelope reaches 1 instead;
//   void fastStep(double& phase, double& envPhase, double* left, double* right) const
//       the same sample without the end test and without any repair of the phase, the same
//       operations in the same order otherwise; its reads take no range test;
//   bool fastReadsInRange() const
//       whether every table position of a fast step lies in [0, 1] (or is clamped there),
//       given a phase in [0, 1) and an envelope in (0, 1).

/// The fast run of one grain: `count` fast steps from phase and envPhase, into left[0, count)
/// and right[0, count). The unit that a kernel rendering several grains at once replaces.
template <class Steps>
[[gnu::always_inline]] inline void fastRun(const Steps& steps, double& phase, double& envPhase,
                                           double* left, double* right,
                                           std::int64_t count) noexcept VOK_NONBLOCKING {
    for (std::int64_t k = 0; k < count; ++k) {
        steps.fastStep(phase, envPhase, left + k, right + k);
    }
}

/// One renderGrain call through a voice's steps: fast runs and guarded chunks in turn while the
/// grain may take fast runs (and AllowFast holds), guarded steps only otherwise. Writes the
/// grain's phase and envPhase back at every return; false once the grain has ended.
template <bool AllowFast, class Steps>
bool render(const Steps& steps, const StepBounds& bounds, vokGrain& grain, double* left,
            double* right, std::int64_t n) noexcept VOK_NONBLOCKING {
    const double envIncrement = grain.envIncrement;
    const bool fast = AllowFast && fastAllowed(bounds, envIncrement, grain.phase, grain.envPhase) &&
                      steps.fastReadsInRange();
    double phase = grain.phase;
    double envPhase = grain.envPhase;

    std::int64_t i = 0;
    while (i < n) {
        if (fast) {
            const std::int64_t count = fastRunLength(phase, envPhase, envIncrement, bounds, n - i);
            fastRun(steps, phase, envPhase, left + i, right + i, count);
            i += count;
        }
        // After a run, a few guarded samples take any wrap the run stopped short of.
        const std::int64_t chunkEnd = fast && n - i > kGuardedChunk ? i + kGuardedChunk : n;
        for (; i < chunkEnd; ++i) {
            if (!steps.guardedStep(phase, envPhase, left + i, right + i)) {
                grain.phase = phase;
                grain.envPhase = envPhase;
                return false;
            }
        }
    }
    grain.phase = phase;
    grain.envPhase = envPhase;
    return true;
}

// A voice whose steps hold the grain's state themselves, with a run-length rule of its own,
// supplies them as a type with
//   std::int64_t fastRunLength(std::int64_t remaining) const
//       samples, at most `remaining`, that may take the fast step from where the grain stands,
//       kFastRunMargin samples to spare; 0 when it takes none;
//   void fastStep(std::int64_t i)
//       sample i of the call without the end tests, the same bits as the guarded step (or, in
//       its place, void fastRun(std::int64_t from, std::int64_t to): the fast steps of samples
//       [from, to) at once, as a vector kernel takes them);
//   bool guardedStep(std::int64_t i)
//       sample i, or false, adding nothing, once the grain has ended.

/// Samples [from, to) through such steps: a fast run, then one guarded step, in turn. False once
/// the grain has ended.
template <class Steps>
bool renderSteps(Steps& steps, std::int64_t from, std::int64_t to) noexcept VOK_NONBLOCKING {
    std::int64_t i = from;
    while (i < to) {
        const std::int64_t end = i + steps.fastRunLength(to - i);
        if constexpr (requires { steps.fastRun(i, end); }) {
            if (end > i) {
                steps.fastRun(i, end);
                i = end;
            }
        } else {
            for (; i < end; ++i) {
                steps.fastStep(i);
            }
        }
        if (i >= to) {
            break;
        }
        if (!steps.guardedStep(i)) {
            return false;
        }
        ++i;
    }
    return true;
}

} // namespace vokRunLoop
