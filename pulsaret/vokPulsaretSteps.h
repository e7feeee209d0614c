// The pulsar voice's two per-sample steps and its renderer, shared by vokPulsaret and the vector
// kernels, which render alone, through them, a pulsaret they cannot take across lanes.
#pragma once

#include "engine/vokGranulator.h"
#include "engine/vokRunLoop.h"
#include "engine/vokTable.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace vokPulsaretSteps {

// Whether a grain's window scales (0.5 / attack, 0.5 / decay) keep the window position of every
// envelope position in (0, 1) inside [0, 1]: fast steps read without a range test.
inline bool windowScalesInRange(double attack, double attackScale,
                                double decayScale) noexcept VOK_NONBLOCKING {
    // For e in (0, 1): the attack's position attackScale × e, taken only for attack > e, stays
    // at about 0.5 or below while the scale is finite; the decay's 1 − (1 − e) × decayScale
    // stays at 1 or below (or is clamped to 0) unless the scale is negative (a decay below 0,
    // or −0).
    return (!(attack > 0.0) || attackScale < std::numeric_limits<double>::infinity()) &&
           !std::signbit(decayScale);
}

// The bounds of the grain's phase step over its life, from `increment` to the end step.
inline vokRunLoop::StepBounds stepBounds(const vokGrain& grain) noexcept VOK_NONBLOCKING {
    return vokRunLoop::stepBounds(grain.increment, (grain.glisson + 1.0) * grain.increment);
}

// The window position at envelope position e: the rising half of the window over the attack,
// its middle over the sustain, the falling half over the decay; equality goes to the later
// segment, so an empty segment's infinite scale is never used.
inline double windowPosition(double e, double attack, double attackScale, double holdEnd,
                             double decayScale) noexcept VOK_NONBLOCKING {
    double pos;
    if (attack > e) {
        pos = attackScale * e;
    } else if (holdEnd > e) {
        pos = 0.5;
    } else {
        pos = 1.0 - ((1.0 - e) * decayScale);
    }
    return pos >= 0.0 ? pos : 0.0;
}

// One grain as one call renders it: the grain's constants, the values derived from them and
// the block's tables, all fixed for the call, and the two per-sample steps of the run loop.
template <bool Interp, bool SharedLength> class PulsaretSteps {
public:
    PulsaretSteps(const vokGrain& grain, const vokTable& wave1, const vokTable& window,
                  const vokTable& wave2) noexcept VOK_NONBLOCKING
        : increment_(grain.increment),
          envIncrement_(grain.envIncrement),
          glisson_(grain.glisson),
          morph_(grain.morph),
          dry_(1.0 - grain.morph),
          attack_(grain.attack),
          attackScale_(0.5 / grain.attack),
          holdEnd_(grain.sustain + grain.attack),
          decayScale_(0.5 / grain.decay),
          amplitude_(grain.amplitude),
          gainLeft_(grain.gainLeft),
          gainRight_(grain.gainRight),
          wave1_(wave1),
          window_(window),
          wave2_(wave2) {}

    // The full step: false, with e advanced to 1 or beyond, when the grain ends instead.
    bool guardedStep(double& p, double& e, double* left,
                     double* right) const noexcept VOK_NONBLOCKING {
        e += envIncrement_;
        if (e >= 1.0) {
            return false;
        }
        const double step = stepAt(e);
        // A step beyond one period holds the phase; not-a-number is added and repaired.
        if (!(step > 1.0)) {
            p += step;
        }
        p = vokWrapPosition(p);
        mixSample<false>(p, e, left, right);
        return true;
    }

    // The guarded step without the end test, the hold and the wrap: the run length keeps the
    // envelope below 1 and the phase inside [0, 1), where none of them would act, and where
    // the reads need no range test.
    void fastStep(double& p, double& e, double* left,
                  double* right) const noexcept VOK_NONBLOCKING {
        e += envIncrement_;
        p += stepAt(e);
        mixSample<true>(p, e, left, right);
    }

    bool fastReadsInRange() const noexcept VOK_NONBLOCKING {
        return windowScalesInRange(attack_, attackScale_, decayScale_);
    }

private:
    // The phase step at envelope position e, linear from increment to the end step.
    double stepAt(double e) const noexcept VOK_NONBLOCKING {
        return ((e * glisson_) + 1.0) * increment_;
    }

    double windowPosition(double e) const noexcept VOK_NONBLOCKING {
        return vokPulsaretSteps::windowPosition(e, attack_, attackScale_, holdEnd_, decayScale_);
    }

    // InUnit: the phase and the window position are known to lie in [0, 1].
    template <bool InUnit>
    void mixSample(double p, double e, double* left, double* right) const noexcept VOK_NONBLOCKING {
        double first;
        double second;
        if constexpr (SharedLength) {
            // Waves of one length are read at the same frames: the scaled position and the frames
            // are worked out once, with the bits that reading each wave alone gives.
            const vokTableSpot spot = vokLocate<InUnit>(wave1_.frames, p);
            first = vokReadAt<Interp>(wave1_, spot);
            second = vokReadAt<Interp>(wave2_, spot);
        } else {
            first = vokReadTable<Interp, InUnit>(wave1_, p);
            second = vokReadTable<Interp, InUnit>(wave2_, p);
        }
        const double w = vokReadTable<Interp, InUnit>(window_, windowPosition(e));
        const double mix = (first * dry_) + (second * morph_);
        const double s = (w * mix) * amplitude_;
        *left = (s * gainLeft_) + *left;
        *right = (s * gainRight_) + *right;
    }

    const double increment_;
    const double envIncrement_;
    const double glisson_;
    const double morph_;
    const double dry_;
    const double attack_;
    const double attackScale_;
    const double holdEnd_;
    const double decayScale_;
    const double amplitude_;
    const double gainLeft_;
    const double gainRight_;
    const vokTable wave1_;
    const vokTable window_;
    const vokTable wave2_;
};

// Renders one call of a grain; without AllowFast every sample takes the guarded step.
template <bool Interp, bool AllowFast, bool SharedLength>
inline bool renderPulsaretWith(vokGrain& grain, const vokTable& wave1, const vokTable& window,
                               const vokTable& wave2, double* left, double* right,
                               std::int64_t n) noexcept VOK_NONBLOCKING {
    const PulsaretSteps<Interp, SharedLength> steps(grain, wave1, window, wave2);
    return vokRunLoop::render<AllowFast>(steps, stepBounds(grain), grain, left, right, n);
}

// The usual pair of waves of one length shares the work of locating each read.
template <bool Interp, bool AllowFast>
inline bool renderPulsaret(vokGrain& grain, const vokTable& wave1, const vokTable& window,
                           const vokTable& wave2, double* left, double* right,
                           std::int64_t n) noexcept VOK_NONBLOCKING {
    if (wave1.frames == wave2.frames) {
        return renderPulsaretWith<Interp, AllowFast, true>(grain, wave1, window, wave2, left, right,
                                                           n);
    }
    return renderPulsaretWith<Interp, AllowFast, false>(grain, wave1, window, wave2, left, right,
                                                        n);
}

} // namespace vokPulsaretSteps
