// The pulsar-synthesis voice: parameters, grain preparation, the per-block entry and the
// grain renderer with its fast runs.
#include "pulsaret/vokPulsaret.h"
#include "pulsaret/vokPulsaretSteps.h"

#include <cmath>

// The base class is built first, so setDefaults can also write the parameters inherited from it.
// The vector kernels are picked in the initializer; when there are none, simd.pulsar is null, and
// both Processing and renderBatch test for that.
vokPulsaret::vokPulsaret(int poolSize, double sampleRate)
    : vokGranulator(poolSize, sampleRate), simd(vokSimdChosen()) {
    setDefaults();
}

// The values are in the units the fields hold, not those the setters take: 0.125 for attack is
// what setAttack(0.25) would store. Each store is atomic on its own, not the set as a whole, so a
// concurrent reader may see old and new values mixed.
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
        // 12 semitones are stored as 0.5, which prepareGrain hands to bipolar to get an exponent
        // of 2.
        rndCps.store(semitones / 24.0);
    }
}

void vokPulsaret::setAttack(double share) noexcept {
    // With attack and decay each at most 0.5, their sum cannot pass 1 and the sustain computed in
    // prepareGrain cannot go negative: two shares of 1 give 0.5 + 0.5 and a sustain of 0.
    attack.store(vokUnitMagnitude(share) * 0.5);
}

void vokPulsaret::setDecay(double share) noexcept {
    decay.store(vokUnitMagnitude(share) * 0.5);
}

void vokPulsaret::setGlisson(double semitones) noexcept {
    if (!std::isnan(semitones)) {
        // 12 semitones are stored as 1.0 and -12 as -1.0; prepareGrain later halves a negative sum
        // of this and its random part.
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
        // No clamp is needed here, since prepareGrain brings the sum of morph and its random part
        // back into 0 to 1.
        rndMorph.store(fraction);
    }
}

bool vokPulsaret::prepareGrain(vokGrain& grain) noexcept {
    // Three draws, taken even for a grain refused below: frequency, glisson, morph.
    const double frequency = cps.load();
    const double frequencyDepth = rndCps.load();
    // The draw is an exponent, so the ratio stays positive: 1 doubles the frequency, -1 halves it,
    // 0 leaves it alone. The sign of the result comes from cps.
    const double ratio = std::exp2(bipolar(frequencyDepth));
    const double sweep = glisson.load();
    const double sweepDepth = rndGlisson.load();
    double g = unipolar(sweepDepth) + sweep;
    const double crossfade = morph.load();
    const double crossfadeDepth = rndMorph.load();
    double m = unipolar(crossfadeDepth) + crossfade;

    // A morph past 1 is reflected back from 1; below 0, or past 2, it ends at 0.
    if (m > 1.0) {
        // For example, 1.3 becomes 0.7, while 2.4 becomes -0.4 and is then set to 0 by the next
        // test.
        m = 1.0 - (m - 1.0);
    }
    // The negated comparison also catches NaN, which m < 0.0 would let through.
    if (!(m >= 0.0)) {
        m = 0.0;
    }
    // Halving a downward sweep makes -12 semitones end at half the starting frequency.
    if (g < 0.0) {
        g *= 0.5;
    }

    // Tested before the first write to the grain, so a refusal leaves its fields as they were.
    if (!(wave1.usable() && window.usable() && wave2.usable())) {
        return false;
    }
    // Periods per sample: 440 Hz at 44100 Hz gives about 0.00998. A negative frequency gives a
    // negative step.
    grain.increment = (ratio * frequency) / absoluteSR.load();
    grain.phase = 0.0;
    grain.glisson = g;
    grain.morph = m;
    grain.attack = attack.load();
    grain.decay = decay.load();
    // Attack and decay are copied into the grain, so later parameter changes reach new grains
    // only. The defaults leave 1 - (0.125 + 0.125) = 0.75.
    grain.sustain = 1.0 - (grain.attack + grain.decay);
    return true;
}

bool vokPulsaret::renderGrain(vokGrain& grain, double* left, double* right,
                              std::int64_t n) noexcept {
    // The switch is read once per call and selects a template instance, so the sample loop need
    // not test it. The second template argument is true here and false in renderGrainGuarded.
    if (interp.load()) {
        return vokPulsaretSteps::renderPulsaret<true, true>(grain, wave1, window, wave2, left,
                                                            right, n);
    }
    return vokPulsaretSteps::renderPulsaret<false, true>(grain, wave1, window, wave2, left, right,
                                                         n);
}

bool vokPulsaret::renderGrainGuarded(vokGrain& grain, double* left, double* right,
                                     std::int64_t n) noexcept {
    if (interp.load()) {
        return vokPulsaretSteps::renderPulsaret<true, false>(grain, wave1, window, wave2, left,
                                                             right, n);
    }
    return vokPulsaretSteps::renderPulsaret<false, false>(grain, wave1, window, wave2, left, right,
                                                          n);
}

void vokPulsaret::Processing(double* left, double* right, std::int64_t n,
                             const vokTable& blockWave1, const vokTable& blockWindow,
                             const vokTable& blockWave2) noexcept {
    if (!(blockWave1.usable() && blockWindow.usable() && blockWave2.usable())) {
        // The engine does not run: grains, onset clock, triggers and seed wait for a valid block.
        vokSilence(left, right, n);
        return;
    }
    // The grain methods take no table arguments and read these members, so they must be set before
    // run.
    wave1 = blockWave1;
    window = blockWindow;
    wave2 = blockWave2;
    // The shared envelope serves only renderBatch, which takes no grains without a kernel. It
    // needs the window assigned just above and must be started before run.
    if (simd.pulsar != nullptr) {
        envelope.startBlock(window, interp.load(), grains.data(), activeList.data(), activeCount,
                            n);
    }
    run(left, right, n);
}

// The return value is how many grains, from position first on, were rendered here; 0 means that
// none were and the outputs are untouched.
int vokPulsaret::renderBatch(int first, double* left, double* right, std::int64_t n) noexcept {
    if (simd.pulsar == nullptr ||
        !(vokSimdReads(wave1) && vokSimdReads(window) && vokSimdReads(wave2))) {
        return 0;
    }
    // Batchability depends on the grain and n alone; the tables were checked once above for the
    // whole batch.
    const int count = countBatchable(
        first, [n](const vokGrain& g) noexcept VOK_NONBLOCKING { return batchable(g, n); });
    const int taken = vokSimdBatch(count, simd.lanes);
    if (taken > 0) {
        // Read once, so that the shared envelope and the kernel use the same interpolation even if
        // the switch changes meanwhile.
        const bool interpolate = interp.load();
        envelope.share(grains.data(), activeList.data() + first, taken, n,
                       [this, interpolate](const vokSharedEnvelope& shape,
                                           double position) noexcept VOK_NONBLOCKING {
                           // With attack and decay at 0.125 and sustain at 0.75, both scales are 4
                           // and the decay begins at 0.875. An attack or decay of 0 would make its
                           // scale infinite, which is why batchable tests the scales first.
                           const double at = vokPulsaretSteps::windowPosition(
                               position, shape.attack, 0.5 / shape.attack,
                               shape.sustain + shape.attack, 0.5 / shape.decay);
                           return interpolate ? vokReadTable<true>(window, at)
                                              : vokReadTable<false>(window, at);
                       });
        simd.pulsar(grains.data(), activeList.data() + first, taken, wave1, window, wave2,
                    interpolate, envelope.envelope(interpolate), left, right, n);
    }
    return taken;
}

// The run must cover all n samples: a grain with a shorter fast run is refused outright, not
// split.
bool vokPulsaret::batchable(const vokGrain& grain, std::int64_t n) noexcept {
    // With no step, fastRunLength limits the run by the envelope alone; an envelope that
    // rounding may carry to 1 could end the grain within the block.
    return vokRunLoop::fastAllowed(stepBounds(grain), grain.envIncrement, grain.phase,
                                   grain.envPhase) &&
           windowScalesInRange(grain.attack, 0.5 / grain.attack, 0.5 / grain.decay) &&
           vokRunLoop::fastRunLength(grain.phase, grain.envPhase, grain.envIncrement,
                                     vokRunLoop::StepBounds{}, n) == n &&
           !vokSimdRoundingMayCarry(grain.envIncrement, n);
}

bool vokPulsaret::windowScalesInRange(double attack, double attackScale,
                                      double decayScale) noexcept {
    return vokPulsaretSteps::windowScalesInRange(attack, attackScale, decayScale);
}

vokRunLoop::StepBounds vokPulsaret::stepBounds(const vokGrain& grain) noexcept {
    return vokPulsaretSteps::stepBounds(grain);
}
