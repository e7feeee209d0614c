// The pulsar-synthesis voice: grains that read a crossfade of two single-period waveforms,
// swept in frequency by a glisson and shaped by a window read in three segments.
#pragma once

#include "engine/vokGranulator.h"
#include "engine/vokRunLoop.h"
#include "simd/vokEnvelopeCache.h"
#include "simd/vokSimd.h"

#include <atomic>
#include <cstdint>

/// A vokGranulator whose grains are pulsarets read from the tables wave1, window and wave2.
class vokPulsaret : public vokGranulator {
public:
    /// Grains in the pool of a vok.pulsaret~ voice.
    static constexpr int kPoolSize = 1024;

    /// poolSize and sampleRate (Hz) as for vokGranulator; the parameters take their defaults.
    vokPulsaret(int poolSize, double sampleRate);
    ~vokPulsaret() override = default;

    // The setters follow the voice's own rules. vok.pulsaret~ does not call them: its message
    // handlers convert through binding/vokMessages.h and store into the fields directly.

    /// Restores the parameters of a new voice; the switches, overlap, seed and rate stay.
    void setDefaults() noexcept;
    /// Frequency of new grains in Hz, any number; NaN is ignored.
    void setCps(double hz) noexcept;
    /// Random frequency depth in semitones per unit of a bipolar draw; NaN is ignored.
    void setRndCps(double semitones) noexcept;
    /// Attack: min(|share|, 1) halved, the share of a grain's life (0 to 0.5); NaN gives 0.
    void setAttack(double share) noexcept;
    /// Decay: min(|share|, 1) halved, the share of a grain's life (0 to 0.5); NaN gives 0.
    void setDecay(double share) noexcept;
    /// Frequency sweep over a grain's life in semitones; NaN is ignored.
    void setGlisson(double semitones) noexcept;
    /// One-sided random glisson depth in semitones; NaN is ignored.
    void setRndGlisson(double semitones) noexcept;
    /// Crossfade from wave1 (0) to wave2 (1), clamped to [0, 1]; NaN is ignored.
    void setMorph(double fraction) noexcept;
    /// One-sided random morph depth, any number; NaN is ignored.
    void setRndMorph(double fraction) noexcept;

    /// Draws the grain's frequency, glisson and morph; refuses it while a table is unusable.
    bool prepareGrain(vokGrain& grain) noexcept VOK_NONBLOCKING override;
    /// Mixes the grain's next n samples into the outputs; false once the grain has ended.
    bool renderGrain(vokGrain& grain, double* left, double* right,
                     std::int64_t n) noexcept VOK_NONBLOCKING override;
    /// Renders with the vector kernel, when there is one and it reads the block's tables, the
    /// batchable grains from list position `first` on, as many as vokSimdBatch takes.
    int renderBatch(int first, double* left, double* right,
                    std::int64_t n) noexcept VOK_NONBLOCKING override;
    /// One block: takes the block's tables and runs the engine, or outputs silence and leaves
    /// the engine untouched when a table is unusable.
    void Processing(double* left, double* right, std::int64_t n, const vokTable& blockWave1,
                    const vokTable& blockWindow,
                    const vokTable& blockWave2) noexcept VOK_NONBLOCKING;

    /// Whether a vector kernel may render the grain's next n samples: the grain takes fast runs
    /// and stays more than kFastRunMargin samples short of its end throughout, by an envelope
    /// step that rounding cannot carry to 1 (vokSimdRoundingMayCarry).
    static bool batchable(const vokGrain& grain, std::int64_t n) noexcept VOK_NONBLOCKING;
    /// Whether a grain's window scales (0.5 / attack, 0.5 / decay) keep the window position of
    /// every envelope position in (0, 1) inside [0, 1]: fast steps read without a range test.
    static bool windowScalesInRange(double attack, double attackScale,
                                    double decayScale) noexcept VOK_NONBLOCKING;

    // Test-only public members, for the tests, the fuzz targets and the benchmarks.

    /// renderGrain with the guarded step for every sample: the reference for the fast runs.
    bool renderGrainGuarded(vokGrain& grain, double* left, double* right,
                            std::int64_t n) noexcept VOK_NONBLOCKING;

    /// The bounds of the grain's phase step over its life, from `increment` to the end step.
    static vokRunLoop::StepBounds stepBounds(const vokGrain& grain) noexcept VOK_NONBLOCKING;

    std::atomic<double> cps{440.0};      ///< Hz, any number: frequency of new grains
    std::atomic<double> rndCps{0.0};     ///< octaves per unit of a bipolar draw
    std::atomic<double> attack{0.125};   ///< 0 to 0.5: share of a grain's life in the attack
    std::atomic<double> decay{0.125};    ///< 0 to 0.5: share of a grain's life in the decay
    std::atomic<double> glisson{0.0};    ///< relative change of the phase step over the life
    std::atomic<double> rndGlisson{0.0}; ///< one-sided random glisson depth, same unit
    std::atomic<double> morph{0.0};      ///< 0 to 1: crossfade from wave1 to wave2
    std::atomic<double> rndMorph{0.0};   ///< one-sided random morph depth

    vokTable wave1;      ///< first waveform, one period, of the current block
    vokTable window;     ///< grain envelope of the current block
    vokTable wave2;      ///< second waveform, one period, of the current block
    vokSimdKernels simd; ///< the process's vector kernels (vokSimdChosen), or none
    /// The window values of the pulsarets of one length and window shape.
    vokEnvelopeCache envelope;
};
