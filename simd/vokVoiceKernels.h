// Vector kernels of the two signal-driven voices, along one grain at a time: vok.cloud~'s fast
// runs of a buffer grain and vok.train~'s pulsarets. The running sums (positions, envelope,
// fade) are taken one sample after another exactly as the scalar step takes them; the reads,
// the gains and the additions into the outputs then run a vector of consecutive samples at a
// time, each lane performing the scalar step's double operations in their order. Every output
// sample still receives the grains in their order, so the kernels give the scalar renderers'
// bits.
#pragma once

#include "engine/vokNonblocking.h"
#include "engine/vokTable.h"
#include "simd/vokSimd.h"

#include <cstdint>

/// A fast run of one vok.cloud~ buffer grain: its constants and its running state, which the
/// kernel leaves where the run ends. The run's length keeps the read position inside
/// [1, frames − 3) and the envelope below 1, so that no read loops and the grain cannot end.
struct vokCloudRun {
    const float* first = nullptr;     ///< the first channel read, at frame 0
    const float* second = nullptr;    ///< the second channel of a pair, or null
    std::int64_t stride = 1;          ///< the source's channels
    std::int64_t frames = 0;          ///< the source's frames
    const vokTable* window = nullptr; ///< the window buffer, or null for `shape`
    const double* shape = nullptr;    ///< a built-in window table (kSegments + 1 values)
    double edge = 0.5;                ///< the built-in window's taper (vokCloudTaper)
    double scale = 1.0;
    double increment = 0.0;
    double envIncrement = 0.0;
    double amplitude = 0.0;
    double fadeStep = 0.0;
    double* out[4] = {}; ///< outputs of the gains (the last two for pairs only)
    double gain[4] = {};
    double position = 0.0;
    double envPhase = 0.0;
    double fade = 1.0;
};

/// Renders samples [from, to) of a cloud run, linear or cubic (Catmull-Rom) reads.
using vokCloudKernel = void (*)(vokCloudRun& run, bool cubic, std::int64_t from,
                                std::int64_t to) noexcept VOK_NONBLOCKING;

/// One vok.train~ pulsaret through a block: its tables (with their guard points), constants
/// and running state, which the kernel leaves where it stops.
struct vokTrainRun {
    const double* wave = nullptr;     ///< the waveform level's points
    const double* envelope = nullptr; ///< the envelope's points
    double waveLength = 0.0;
    double envLength = 0.0;
    double increment = 0.0;
    double envIncrement = 0.0;
    double attack = 0.0; ///< segments envelope only
    double decay = 0.0;
    double gainA = 0.0;
    double gainB = 0.0;
    double* a = nullptr;
    double* b = nullptr;
    double phase = 0.0;
    double envPhase = 0.0;
    bool cubic = true; ///< cubic (Catmull-Rom) reads, else linear
};

/// Renders samples [from, to) of a pulsaret, or up to the sample where its envelope reaches 1:
/// false then. Segments reads the envelope in three segments.
using vokTrainKernel = bool (*)(vokTrainRun& run, bool segments, std::int64_t from,
                                std::int64_t to) noexcept VOK_NONBLOCKING;

/// The kernels of one path for the two voices; null on the scalar path.
struct vokVoiceKernels {
    vokCloudKernel cloud = nullptr;
    vokTrainKernel train = nullptr;
};

/// The voices' kernels this build holds for a path, whether or not the CPU runs them.
vokCloudKernel vokCloudBuiltKernel(vokSimdPath path) noexcept;
vokTrainKernel vokTrainBuiltKernel(vokSimdPath path) noexcept;

/// The kernels of a path this build and CPU run, else none.
inline vokVoiceKernels vokVoiceKernelsFor(vokSimdPath path) noexcept {
    if (!vokSimdSupported(path)) {
        return {};
    }
    return {vokCloudBuiltKernel(path), vokTrainBuiltKernel(path)};
}

/// The kernels of the path every voice of this process uses (vokSimdChosen).
inline vokVoiceKernels vokVoiceKernelsChosen() noexcept {
    return vokVoiceKernelsFor(vokSimdChosen().path);
}
