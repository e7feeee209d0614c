// The sample-granulator voice: grains read from a sample table at a chosen start position,
// transposition and direction, each shaped by a window table.
#pragma once

#include "engine/vokGranulator.h"
#include "engine/vokRunLoop.h"
#include "simd/vokEnvelopeCache.h"
#include "simd/vokSimd.h"

#include <atomic>
#include <cstdint>

/// A grain engine whose grains read a recorded sound, looped in either direction.
class vokDensity : public vokGranulator {
public:
    /// Grains in the pool of a vok.density~ voice: also the most the "overlap" message takes.
    static constexpr int kPoolSize = 64;

    /// poolSize and sampleRate (Hz) as for vokGranulator; the parameters take their defaults.
    vokDensity(int poolSize, double sampleRate);
    ~vokDensity() override = default;

    // The setters follow the voice's own rules. vok.density~ does not call them: its message
    // handlers convert through binding/vokMessages.h and store into the fields directly.

    /// Restores level, width, panning, length, density, their random depths, pitch, random
    /// pitch and start position; direction, switches, overlap and rates stay.
    void setDefaults() noexcept;
    /// Transposition in semitones; NaN is ignored.
    void setPitch(double semitones) noexcept;
    /// Full width of the random transposition band in semitones; NaN is ignored.
    void setRndPitch(double semitones) noexcept;
    /// Start position as a fraction of the sample, clamped to [0, 1]; NaN is ignored.
    void setPhase(double position) noexcept;
    /// 1 reads backward; any other value reads forward.
    void setInvert(int on) noexcept;
    /// Start position in milliseconds into the current sample; ignored until one is known.
    void setSamplePosition(double milliseconds) noexcept;

    /// Draws the grain's transposition and takes the start position; refuses it while a table
    /// is unusable.
    bool prepareGrain(vokGrain& grain) noexcept VOK_NONBLOCKING override;
    /// Mixes the grain's next n samples into the outputs; false once the grain has ended.
    bool renderGrain(vokGrain& grain, double* left, double* right,
                     std::int64_t n) noexcept VOK_NONBLOCKING override;
    /// Renders with the vector kernel, when there is one and it reads the block's tables, the
    /// batchable grains from list position `first` on, as many as vokSimdSampleBatch takes.
    int renderBatch(int first, double* left, double* right,
                    std::int64_t n) noexcept VOK_NONBLOCKING override;
    /// Whether a vector kernel may render the grain's next n samples with the signed step
    /// direction × increment: the grain takes fast runs and stays more than kFastRunMargin
    /// steps short of its end throughout, by an envelope step that rounding cannot carry to 1
    /// (vokSimdRoundingMayCarry).
    static bool batchable(const vokGrain& grain, double direction,
                          std::int64_t n) noexcept VOK_NONBLOCKING;

    /// Per block: takes the block's tables and runs the engine, or writes silence when either
    /// table is unusable.
    void Processing(double* left, double* right, std::int64_t n, const vokTable& sampleTable,
                    const vokTable& windowTable) noexcept VOK_NONBLOCKING;

    // Test-only public members, for the tests, the fuzz targets and the benchmarks.

    /// Renders exactly as renderGrain does, with guarded steps only: the reference that the
    /// fast path must match bit for bit.
    bool renderGrainGuarded(vokGrain& grain, double* left, double* right,
                            std::int64_t n) noexcept VOK_NONBLOCKING;

    /// The bounds of a read position moving by `step` every sample.
    static vokRunLoop::StepBounds stepBounds(double step) noexcept VOK_NONBLOCKING;

    std::atomic<double> pitch{1.0};          ///< transposition ratio of new grains, > 0
    std::atomic<double> rndPitch{0.0};       ///< random transposition depth, octaves per draw
    std::atomic<double> phase{0.0};          ///< start position of new grains, 0 to 1
    std::atomic<double> direction{1.0};      ///< +1.0 forward, −1.0 backward
    std::atomic<double> sampleDuration{0.0}; ///< seconds of the current sample; 0 if unknown
    vokTable sample;                         ///< the sample table of the current block
    vokTable window;                         ///< the window table of the current block
    vokSimdKernels simd; ///< the process's vector kernels (vokSimdChosen), or none

    /// The window values of the grains of one length, for a kernel that reads along each grain.
    vokEnvelopeCache envelope;
};
