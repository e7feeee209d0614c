// Vector kernels for the fast runs of both voices, across consecutive grains, and the choice of
// the kernel set from the CPU (or from VOK_SIMD). Each lane performs the scalar step's double
// operations in their order, so the kernels give the scalar renderers' bits.
#pragma once

#include "engine/vokGranulator.h"

#include <cmath>
#include <cstdint>
#include <string_view>

/// The kernel sets: the scalar renderers alone, or one vector target beside them.
enum class vokSimdPath { Scalar, Avx2, Avx512, Neon };

/// Window values shared by the grains of one length and window shape: every grain whose envelope
/// starts at 0 with the same step passes through the same positions, so its window reads give
/// the same bits at the same age (samples rendered). Filled by the voice (vokEnvelopeCache);
/// empty: nothing shared.
struct vokSharedEnvelope {
    const double* positions = nullptr; ///< positions[a]: the envelope after a steps from 0
    const double* values = nullptr;    ///< values[a]: the window read at positions[a], a ≥ 1
    std::int64_t filled = 0;           ///< ages held: 0 … filled − 1
    double step = 0.0;                 ///< the envelope step (envIncrement) of the grains
    double attack = 0.0;               ///< the grains' attack, decay and sustain
    double decay = 0.0;
    double sustain = 0.0;

    /// Whether the grain's envelope has this step and shape.
    bool takes(const vokGrain& grain) const noexcept VOK_NONBLOCKING {
        return grain.envIncrement == step && grain.attack == attack && grain.decay == decay &&
               grain.sustain == sustain;
    }

    /// The age a of a grain whose envelope stands at positions[a] with this step and shape and
    /// whose next n ages the table holds, or −1.
    std::int64_t age(const vokGrain& grain, std::int64_t n) const noexcept VOK_NONBLOCKING {
        if (!takes(grain) || !(grain.envPhase < static_cast<double>(filled) * step)) {
            return -1;
        }
        // The positions' rounding keeps them within a small part of a step of a × step.
        const auto guess = static_cast<std::int64_t>(grain.envPhase / step + 0.5);
        for (std::int64_t a = guess - 1; a <= guess + 1; ++a) {
            if (a >= 0 && a + n < filled && positions[a] == grain.envPhase) {
                return a;
            }
        }
        return -1;
    }
};

/// Renders n samples of the `count` pulsarets pool[order[0]], pool[order[1]], …, each taking
/// the guarded step at every sample without ever ending or holding (vokPulsaret::batchable),
/// and adds every sample's contributions into the outputs in that order; the window values of
/// the pulsarets `envelope` holds are taken from it.
using vokPulsarKernel = void (*)(vokGrain* pool, const int* order, int count, const vokTable& wave1,
                                 const vokTable& window, const vokTable& wave2, bool interp,
                                 const vokSharedEnvelope& envelope, double* left, double* right,
                                 std::int64_t n) noexcept VOK_NONBLOCKING;

/// The same for sample grains (vokDensity::batchable), read with the signed step
/// direction × increment; the window values of the grains `envelope` holds are taken from it.
using vokSampleKernel = void (*)(vokGrain* pool, const int* order, int count,
                                 const vokTable& sample, const vokTable& window, double direction,
                                 bool interp, const vokSharedEnvelope& envelope, double* left,
                                 double* right, std::int64_t n) noexcept VOK_NONBLOCKING;

/// Whether the kernels can read a usable table: its frame indices fit in 32 bits.
inline bool vokSimdReads(const vokTable& table) noexcept VOK_NONBLOCKING {
    return table.frames <= INT32_MAX / table.channels;
}

/// Whether rounding may carry a position that moves by `step` every sample to 1 within a fast
/// run of n samples: below 1 each step may round up by half a unit in the last place (2^-54),
/// which the run's kFastRunMargin steps in hand cover only for steps above n × 2^-55; steps below
/// n × 2^-53 count as such, with room to spare. A position that does not move never gets there.
inline bool vokSimdRoundingMayCarry(double step, std::int64_t n) noexcept VOK_NONBLOCKING {
    const double size = std::fabs(step);
    return size > 0.0 && size < static_cast<double>(n) * 0x1p-53;
}

/// How many of `count` batchable grains a kernel of `lanes` lanes takes: whole vectors, and a
/// last vector three quarters full or more (the rest render faster one by one).
inline int vokSimdBatch(int count, int lanes) noexcept VOK_NONBLOCKING {
    const int rest = count % lanes;
    return 4 * rest >= 3 * lanes ? count : count - rest;
}

/// One path's kernels; null kernels for the scalar path.
struct vokSimdKernels {
    vokSimdPath path = vokSimdPath::Scalar;
    vokPulsarKernel pulsar = nullptr;
    vokSampleKernel sample = nullptr;
    int lanes = 0; ///< grains per vector
    /// The sample kernel reads tables of one channel along each grain, a vector of its own
    /// samples at a time, and takes any number of grains as well as whole vectors of them.
    bool sampleAlong = false;

    bool operator==(const vokSimdKernels&) const = default;
};

/// How many of `count` batchable sample grains the kernels take: all of them where the sample
/// kernel reads both tables along each grain, else as vokSimdBatch.
inline int vokSimdSampleBatch(const vokSimdKernels& kernels, int count, const vokTable& sample,
                              const vokTable& window) noexcept VOK_NONBLOCKING {
    return kernels.sampleAlong && sample.channels == 1 && window.channels == 1
               ? count
               : vokSimdBatch(count, kernels.lanes);
}

/// The name VOK_SIMD takes for a path: scalar, avx2, avx512 or neon.
const char* vokSimdName(vokSimdPath path) noexcept;
/// Whether this build and this CPU can run the path.
bool vokSimdSupported(vokSimdPath path) noexcept;
/// The fastest path this build and this CPU can run.
vokSimdPath vokSimdBest() noexcept;
/// The kernels of a supported path; the scalar set for any other.
vokSimdKernels vokSimdKernelsFor(vokSimdPath path) noexcept;
/// The kernels this build holds for a path, whether or not the CPU can run them; the scalar
/// set for a path it does not hold.
vokSimdKernels vokSimdBuiltKernels(vokSimdPath path) noexcept;

/// What a VOK_SIMD value asks for: the path, or a line saying why the value is refused.
struct vokSimdRequest {
    vokSimdPath path = vokSimdPath::Scalar;
    const char* refusal = nullptr; ///< null when the value names a path the CPU can run
};
vokSimdRequest vokSimdParse(std::string_view value) noexcept;

/// The kernels every voice of this process uses, chosen once: VOK_SIMD when it is set and
/// names a path the CPU can run, else the best path. A refused value is named on stderr, once,
/// with the path taken instead.
vokSimdKernels vokSimdChosen() noexcept;
