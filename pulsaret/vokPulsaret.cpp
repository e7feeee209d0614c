// The pulsar-synthesis voice: parameters, grain preparation, the per-block entry and the
// grain renderer with its fast runs.
#include "pulsaret/vokPulsaret.h"

#include <cmath>
#include <limits>

namespace {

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
        return vokPulsaret::windowScalesInRange(attack_, attackScale_, decayScale_);
    }

private:
    // The phase step at envelope position e, linear from increment to the end step.
    double stepAt(double e) const noexcept VOK_NONBLOCKING {
        return ((e * glisson_) + 1.0) * increment_;
    }

    // Rising half of the window over the attack, its middle over the sustain, falling half over
    // the decay; equality goes to the later segment, so an empty segment's infinite scale is
    // never used.
    double windowPosition(double e) const noexcept VOK_NONBLOCKING {
        double pos;
        if (attack_ > e) {
            pos = attackScale_ * e;
        } else if (holdEnd_ > e) {
            pos = 0.5;
        } else {
            pos = 1.0 - ((1.0 - e) * decayScale_);
        }
        return pos >= 0.0 ? pos : 0.0;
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
bool renderPulsaretWith(vokGrain& grain, const vokTable& wave1, const vokTable& window,
                        const vokTable& wave2, double* left, double* right,
                        std::int64_t n) noexcept VOK_NONBLOCKING {
    const PulsaretSteps<Interp, SharedLength> steps(grain, wave1, window, wave2);
    return vokRunLoop::render<AllowFast>(steps, vokPulsaret::stepBounds(grain), grain, left, right,
                                         n);
}

// The usual pair of waves of one length shares the work of locating each read.
template <bool Interp, bool AllowFast>
bool renderPulsaret(vokGrain& grain, const vokTable& wave1, const vokTable& window,
                    const vokTable& wave2, double* left, double* right,
                    std::int64_t n) noexcept VOK_NONBLOCKING {
    if (wave1.frames == wave2.frames) {
        return renderPulsaretWith<Interp, AllowFast, true>(grain, wave1, window, wave2, left, right,
                                                           n);
    }
    return renderPulsaretWith<Interp, AllowFast, false>(grain, wave1, window, wave2, left, right,
                                                        n);
}

} // namespace

vokPulsaret::vokPulsaret(int poolSize, double sampleRate)
    : vokGranulator(poolSize, sampleRate), simd(vokSimdChosen()) {
    setDefaults();
}

void vokPulsaret::setDefaults() noexcept {
    level.store(0.5);
    width.store(0.0);
    panningMode.store(false);
    attack.store(0.125);
    decay.store(0.125);
    length.store(0.085);
    density.store(10.0);
    rndLength.store(0.0);
    rndDensity.store(0.0);
    cps.store(440.0);
    rndCps.store(0.0);
    glisson.store(0.0);
    rndGlisson.store(0.0);
    morph.store(0.0);
    rndMorph.store(0.0);
}

void vokPulsaret::setCps(double hz) noexcept {
    if (!std::isnan(hz)) {
        cps.store(hz);
    }
}

void vokPulsaret::setRndCps(double semitones) noexcept {
    if (!std::isnan(semitones)) {
        rndCps.store(semitones / 24.0);
    }
}

void vokPulsaret::setAttack(double share) noexcept {
    attack.store(vokUnitMagnitude(share) * 0.5);
}

void vokPulsaret::setDecay(double share) noexcept {
    decay.store(vokUnitMagnitude(share) * 0.5);
}

void vokPulsaret::setGlisson(double semitones) noexcept {
    if (!std::isnan(semitones)) {
        glisson.store(semitones / 12.0);
    }
}

void vokPulsaret::setRndGlisson(double semitones) noexcept {
    if (!std::isnan(semitones)) {
        rndGlisson.store(semitones / 12.0);
    }
}

void vokPulsaret::setMorph(double fraction) noexcept {
    if (std::isnan(fraction)) {
        return;
    }
    morph.store(vokClampUnit(fraction));
}

void vokPulsaret::setRndMorph(double fraction) noexcept {
    if (!std::isnan(fraction)) {
        rndMorph.store(fraction);
    }
}

bool vokPulsaret::prepareGrain(vokGrain& grain) noexcept {
    // Three draws, taken even for a grain refused below: frequency, glisson, morph.
    const double frequency = cps.load();
    const double frequencyDepth = rndCps.load();
    const double ratio = std::exp2(bipolar(frequencyDepth));
    const double sweep = glisson.load();
    const double sweepDepth = rndGlisson.load();
    double g = unipolar(sweepDepth) + sweep;
    const double crossfade = morph.load();
    const double crossfadeDepth = rndMorph.load();
    double m = unipolar(crossfadeDepth) + crossfade;

    // A morph past 1 is reflected back from 1; below 0, or past 2, it ends at 0.
    if (m > 1.0) {
        m = 1.0 - (m - 1.0);
    }
    if (!(m >= 0.0)) {
        m = 0.0;
    }
    // Halving a downward sweep makes -12 semitones end at half the starting frequency.
    if (g < 0.0) {
        g *= 0.5;
    }

    if (!(wave1.usable() && window.usable() && wave2.usable())) {
        return false;
    }
    grain.increment = (ratio * frequency) / absoluteSR.load();
    grain.phase = 0.0;
    grain.glisson = g;
    grain.morph = m;
    grain.attack = attack.load();
    grain.decay = decay.load();
    grain.sustain = 1.0 - (grain.attack + grain.decay);
    return true;
}

bool vokPulsaret::renderGrain(vokGrain& grain, double* left, double* right,
                              std::int64_t n) noexcept {
    if (interp.load()) {
        return renderPulsaret<true, true>(grain, wave1, window, wave2, left, right, n);
    }
    return renderPulsaret<false, true>(grain, wave1, window, wave2, left, right, n);
}

bool vokPulsaret::renderGrainGuarded(vokGrain& grain, double* left, double* right,
                                     std::int64_t n) noexcept {
    if (interp.load()) {
        return renderPulsaret<true, false>(grain, wave1, window, wave2, left, right, n);
    }
    return renderPulsaret<false, false>(grain, wave1, window, wave2, left, right, n);
}

void vokPulsaret::Processing(double* left, double* right, std::int64_t n,
                             const vokTable& blockWave1, const vokTable& blockWindow,
                             const vokTable& blockWave2) noexcept {
    if (!(blockWave1.usable() && blockWindow.usable() && blockWave2.usable())) {
        // The engine does not run: grains, onset clock, triggers and seed wait for a valid block.
        vokSilence(left, right, n);
        return;
    }
    wave1 = blockWave1;
    window = blockWindow;
    wave2 = blockWave2;
    run(left, right, n);
}

int vokPulsaret::renderBatch(int first, double* left, double* right, std::int64_t n) noexcept {
    if (simd.pulsar == nullptr ||
        !(vokSimdReads(wave1) && vokSimdReads(window) && vokSimdReads(wave2))) {
        return 0;
    }
    const int count = countBatchable(
        first, [n](const vokGrain& g) noexcept VOK_NONBLOCKING { return batchable(g, n); });
    const int taken = vokSimdBatch(count, simd.lanes);
    if (taken > 0) {
        simd.pulsar(grains.data(), activeList.data() + first, taken, wave1, window, wave2,
                    interp.load(), left, right, n);
    }
    return taken;
}

bool vokPulsaret::batchable(const vokGrain& grain, std::int64_t n) noexcept {
    // With no step, fastRunLength limits the run by the envelope alone.
    return vokRunLoop::fastAllowed(stepBounds(grain), grain.envIncrement, grain.phase,
                                   grain.envPhase) &&
           windowScalesInRange(grain.attack, 0.5 / grain.attack, 0.5 / grain.decay) &&
           vokRunLoop::fastRunLength(grain.phase, grain.envPhase, grain.envIncrement,
                                     vokRunLoop::StepBounds{}, n) == n;
}

bool vokPulsaret::windowScalesInRange(double attack, double attackScale,
                                      double decayScale) noexcept {
    // For e in (0, 1): the attack's position attackScale × e, taken only for attack > e, stays
    // at about 0.5 or below while the scale is finite; the decay's 1 − (1 − e) × decayScale
    // stays at 1 or below (or is clamped to 0) unless the scale is negative (a decay below 0,
    // or −0).
    return (!(attack > 0.0) || attackScale < std::numeric_limits<double>::infinity()) &&
           !std::signbit(decayScale);
}

vokRunLoop::StepBounds vokPulsaret::stepBounds(const vokGrain& grain) noexcept {
    return vokRunLoop::stepBounds(grain.increment, (grain.glisson + 1.0) * grain.increment);
}
