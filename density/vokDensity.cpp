// The sample-granulator voice: its parameters, grain preparation, grain renderer and per-block
// entry.
#include "density/vokDensity.h"

#include <algorithm>
#include <cmath>

namespace {

// What one rendering call holds fixed, and the step that its guarded and fast paths share.
template <bool Interp> struct GrainStepper {
    const vokTable sample;
    const vokTable window;
    const double step; // signed step of the read position
    const double envIncrement;
    const double amplitude;
    const double gainLeft;
    const double gainRight;
    double* const left;
    double* const right;

    // Produces output sample i. A fast step (Guarded false) leaves out the end test and the
    // wrap: its run length keeps the envelope below 1 and the read position within [0, 1), so
    // neither could fire. Returns false when the envelope has ended. Inlined into both loops:
    // it is the per-sample work.
    template <bool Guarded>
    [[gnu::always_inline]] bool advance(std::int64_t i, double& phase,
                                        double& envPhase) const noexcept VOK_NONBLOCKING {
        envPhase = envPhase + envIncrement;
        if constexpr (Guarded) {
            if (envPhase >= 1.0) {
                return false;
            }
        }
        phase = phase + step;
        if constexpr (Guarded) {
            phase = vokWrapPosition(phase);
        }
        const double sv = vokReadTable<Interp>(sample, phase);
        const double wv = vokReadTable<Interp>(window, envPhase);
        const double v = (wv * sv) * amplitude;
        left[i] = left[i] + v * gainLeft;
        right[i] = right[i] + v * gainRight;
        return true;
    }
};

// The renderer, for one interpolation mode; FastPath false gives the guarded-only reference.
template <bool Interp, bool FastPath>
bool renderSteps(const vokTable& sample, const vokTable& window, double direction, vokGrain& grain,
                 double* left, double* right, std::int64_t n) noexcept VOK_NONBLOCKING {
    if (n < 1) {
        return true;
    }
    const GrainStepper<Interp> stepper{.sample = sample,
                                       .window = window,
                                       .step = direction * grain.increment,
                                       .envIncrement = grain.envIncrement,
                                       .amplitude = grain.amplitude,
                                       .gainLeft = grain.gainLeft,
                                       .gainRight = grain.gainRight,
                                       .left = left,
                                       .right = right};
    double phase = grain.phase;
    double envPhase = grain.envPhase;
    const auto leave = [&](bool sounding) noexcept VOK_NONBLOCKING {
        grain.phase = phase;
        grain.envPhase = envPhase;
        return sounding;
    };

    const bool fast = FastPath && stepper.envIncrement > 0.0 &&
                      std::fabs(stepper.step) < vokDensity::kFastStepLimit && vokInUnit(phase);
    std::int64_t i = 0;
    while (i < n) {
        std::int64_t guardedEnd = n;
        if (fast) {
            const std::int64_t fastEnd =
                i + vokDensity::fastRunLength(phase, envPhase, stepper.step, stepper.envIncrement,
                                              n - i);
            for (; i < fastEnd; ++i) {
                stepper.template advance<false>(i, phase, envPhase);
            }
            guardedEnd = n - i > vokDensity::kGuardedChunk ? i + vokDensity::kGuardedChunk : n;
        }
        for (; i < guardedEnd; ++i) {
            if (!stepper.template advance<true>(i, phase, envPhase)) {
                return leave(false);
            }
        }
    }
    return leave(true);
}

} // namespace

vokDensity::vokDensity(int poolSize, double sampleRate) : vokGranulator(poolSize, sampleRate) {
    setDefaults();
}

vokDensity::~vokDensity() = default;

void vokDensity::setDefaults() noexcept {
    level.store(0.5);
    width.store(0.0);
    panningMode.store(false);
    length.store(0.085);
    density.store(10.0);
    rndLength.store(0.0);
    rndDensity.store(0.0);
    pitch.store(1.0);
    rndPitch.store(0.0);
    phase.store(0.0);
}

void vokDensity::setPitch(double semitones) noexcept {
    if (!std::isnan(semitones)) {
        pitch.store(std::exp2(semitones / 12.0));
    }
}

void vokDensity::setRndPitch(double semitones) noexcept {
    if (!std::isnan(semitones)) {
        rndPitch.store(semitones / 24.0);
    }
}

void vokDensity::setPhase(double position) noexcept {
    if (!std::isnan(position)) {
        phase.store(vokClampUnit(position));
    }
}

void vokDensity::setInvert(int on) noexcept {
    direction.store(on == 1 ? -1.0 : 1.0);
}

void vokDensity::setSamplePosition(double milliseconds) noexcept {
    const double duration = sampleDuration.load(std::memory_order_relaxed);
    if (duration > 0.0) {
        setPhase((milliseconds * 0.001) / duration);
    }
}

bool vokDensity::prepareGrain(vokGrain& grain) noexcept {
    // Drawn before the tables are tested, so a refused grain still takes its step of the source.
    const double d = bipolar(rndPitch.load());
    if (!sample.usable() || !window.usable()) {
        return false;
    }
    double t = sample.sampleRate / static_cast<double>(sample.frames);
    t = t * pitch.load();
    const double u = std::exp2(d);
    grain.increment = (u * t) / absoluteSR.load();
    grain.phase = phase.load();
    return true;
}

bool vokDensity::renderGrain(vokGrain& grain, double* left, double* right,
                             std::int64_t n) noexcept {
    const double dir = direction.load();
    return interp.load() ? renderSteps<true, true>(sample, window, dir, grain, left, right, n)
                         : renderSteps<false, true>(sample, window, dir, grain, left, right, n);
}

bool vokDensity::renderGrainGuarded(vokGrain& grain, double* left, double* right,
                                    std::int64_t n) noexcept {
    const double dir = direction.load();
    return interp.load() ? renderSteps<true, false>(sample, window, dir, grain, left, right, n)
                         : renderSteps<false, false>(sample, window, dir, grain, left, right, n);
}

std::int64_t vokDensity::fastRunLength(double phase, double envPhase, double step,
                                       double envIncrement, std::int64_t remaining) noexcept {
    const double stepsToEnd = (1.0 - envPhase) / envIncrement;
    double limit = stepsToEnd;
    if (step != 0.0) {
        const double stepsToWrap =
            step > 0.0 ? (1.0 - phase) / std::fabs(step) : phase / std::fabs(step);
        limit = stepsToWrap < stepsToEnd ? stepsToWrap : stepsToEnd;
    }
    limit = limit - kFastMargin;
    if (!(limit > 0.0)) {
        return 0;
    }
    // Compared in double first: a long grain with a step of 0 can allow more than 2^63 steps.
    if (limit >= static_cast<double>(remaining)) {
        return remaining;
    }
    return std::min(vokTruncate(limit), remaining);
}

void vokDensity::Processing(double* left, double* right, std::int64_t n,
                            const vokTable& sampleTable, const vokTable& windowTable) noexcept {
    if (!sampleTable.usable() || !windowTable.usable()) {
        vokSilence(left, right, n);
        return;
    }
    sample = sampleTable;
    window = windowTable;
    const double rate = sample.sampleRate;
    sampleDuration.store(rate > 0.0 ? static_cast<double>(sample.frames) / rate : 0.0,
                         std::memory_order_relaxed);
    run(left, right, n);
}
