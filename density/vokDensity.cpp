// The sample-granulator voice: its parameters, grain preparation, grain renderer and per-block
// entry.
#include "density/vokDensity.h"
#include "density/vokDensitySteps.h"

#include <cmath>

vokDensity::vokDensity(int poolSize, double sampleRate)
    : vokGranulator(poolSize, sampleRate), simd(vokSimdChosen()) {
    // Restores a group of parameters only; direction, the switches and the rates keep the values
    // their own initialisers gave them.
    setDefaults();
}

// Each store is atomic by itself but the group is not, so another thread may read some new
// defaults beside some old values. Pitch is a ratio, so 1.0 means no transposition.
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
        // Stored as a ratio so that prepareGrain only multiplies: 12 semitones give 2.0, -12 give
        // 0.5 and 0 gives 1.0.
        pitch.store(std::exp2(semitones / 12.0));
    }
}

void vokDensity::setRndPitch(double semitones) noexcept {
    if (!std::isnan(semitones)) {
        // Halves the full width and converts it to octaves in one division: a band of 24 semitones
        // becomes 1.0, an octave to either side.
        rndPitch.store(semitones / 24.0);
    }
}

void vokDensity::setPhase(double position) noexcept {
    if (!std::isnan(position)) {
        phase.store(vokClampUnit(position));
    }
}

void vokDensity::setInvert(int on) noexcept {
    // The renderers load the direction on each call, so a change also turns grains already
    // sounding. Pitch and start position are fixed when a grain is prepared.
    direction.store(on == 1 ? -1.0 : 1.0);
}

void vokDensity::setSamplePosition(double milliseconds) noexcept {
    // Processing writes this duration; it stays 0 until a block with usable tables has run. With a
    // 2 s sample, 500 ms becomes 0.25, while 5000 ms becomes 2.5, which setPhase clamps to 1.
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
    // The increment is the fraction of the whole sample crossed per output sample. For 48000
    // frames at 48000 Hz, t is 1; a pitch of 2 with d = 0 makes it 2, and an output rate of 48000
    // gives 1/24000. It carries no sign, since the direction is applied at rendering.
    double t = sample.sampleRate / static_cast<double>(sample.frames);
    t = t * pitch.load();
    const double u = std::exp2(d);
    grain.increment = (u * t) / absoluteSR.load();
    grain.phase = phase.load();
    return true;
}

int vokDensity::renderBatch(int first, double* left, double* right, std::int64_t n) noexcept {
    if (simd.sample == nullptr || !(vokSimdReads(sample) && vokSimdReads(window))) {
        return 0;
    }
    // Loaded once, so the grains are tested and rendered with the same signed step even if a
    // message changes the direction meanwhile.
    const double dir = direction.load();
    const int count = countBatchable(first, [n, dir](const vokGrain& g) noexcept VOK_NONBLOCKING {
        return batchable(g, dir, n);
    });
    const int taken = vokSimdSampleBatch(simd, count, sample, window);
    if (taken > 0) {
        // One load serves both the shared envelope and the kernel. Loading it twice could mix
        // interpolated window values with an uninterpolated sample read. The envelope is shared
        // for the `taken` grains before the kernel asks for it.
        const bool interpolate = interp.load();
        envelope.share(grains.data(), activeList.data() + first, taken, n,
                       [this, interpolate](const vokSharedEnvelope&,
                                           double position) noexcept VOK_NONBLOCKING {
                           return interpolate ? vokReadTable<true>(window, position)
                                              : vokReadTable<false>(window, position);
                       });
        simd.sample(grains.data(), activeList.data() + first, taken, sample, window, dir,
                    interpolate, envelope.envelope(interpolate), left, right, n);
    }
    return taken;
}

// The fast run must cover all n samples, hence the comparison with n: a grain that could do only
// part of the block is not batchable.
bool vokDensity::batchable(const vokGrain& grain, double direction, std::int64_t n) noexcept {
    // With no step, fastRunLength limits the run by the envelope alone; an envelope that
    // rounding may carry to 1 could end the grain within the block.
    return vokRunLoop::fastAllowed(stepBounds(direction * grain.increment), grain.envIncrement,
                                   grain.phase, grain.envPhase) &&
           vokRunLoop::fastRunLength(grain.phase, grain.envPhase, grain.envIncrement,
                                     vokRunLoop::StepBounds{}, n) == n &&
           !vokSimdRoundingMayCarry(grain.envIncrement, n);
}

bool vokDensity::renderGrain(vokGrain& grain, double* left, double* right,
                             std::int64_t n) noexcept {
    const double dir = direction.load();
    // The interpolation switch is read once and picks a template instance, so it cannot change
    // within the call.
    return interp.load() ? vokDensitySteps::renderSteps<true, true>(sample, window, dir, grain,
                                                                    left, right, n)
                         : vokDensitySteps::renderSteps<false, true>(sample, window, dir, grain,
                                                                     left, right, n);
}

bool vokDensity::renderGrainGuarded(vokGrain& grain, double* left, double* right,
                                    std::int64_t n) noexcept {
    const double dir = direction.load();
    return interp.load() ? vokDensitySteps::renderSteps<true, false>(sample, window, dir, grain,
                                                                     left, right, n)
                         : vokDensitySteps::renderSteps<false, false>(sample, window, dir, grain,
                                                                      left, right, n);
}

vokRunLoop::StepBounds vokDensity::stepBounds(double step) noexcept {
    // The step is constant over a run, so both bounds are the same value.
    return vokRunLoop::stepBounds(step, step);
}

void vokDensity::Processing(double* left, double* right, std::int64_t n,
                            const vokTable& sampleTable, const vokTable& windowTable) noexcept {
    // Returning here leaves the tables and duration of the last usable block in place and does not
    // run the engine, so setSamplePosition goes on converting with that duration.
    if (!sampleTable.usable() || !windowTable.usable()) {
        vokSilence(left, right, n);
        return;
    }
    // Set before run, because preparing and rendering grains read these members, not the
    // parameters.
    sample = sampleTable;
    window = windowTable;
    const double rate = sample.sampleRate;
    // A rate of zero would divide by zero; the 0 stored instead makes setSamplePosition ignore its
    // message. Relaxed order is enough because the number publishes no other data.
    sampleDuration.store(rate > 0.0 ? static_cast<double>(sample.frames) / rate : 0.0,
                         std::memory_order_relaxed);
    // Only the kernels reading along each grain take the window's values from the envelope.
    if (simd.sampleAlong && sample.channels == 1 && window.channels == 1) {
        // Prepared before run so that the window values are there when batches are rendered. The
        // other branch clears them, so that nothing from an earlier block's window is left.
        envelope.startBlock(window, interp.load(), grains.data(), activeList.data(), activeCount,
                            n);
    } else {
        envelope.clear();
    }
    run(left, right, n);
}
