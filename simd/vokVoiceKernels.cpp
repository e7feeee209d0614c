// The kernels of vok.cloud~'s buffer grains and vok.train~'s pulsarets, compiled once per
// target (AVX2, AVX-512, NEON) from one source, as the kernels of vokKernels.cpp are. Each
// takes one grain along its samples: a chunk's running sums one sample after another, as the
// scalar step, then the reads and the mix a vector of consecutive samples at a time.

#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS                                                                       \
    (HWY_SSSE3 | HWY_SSE4 | HWY_AVX3_DL | HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128)
#endif
#define HWY_IS_DEBUG_BUILD 0

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simd/vokVoiceKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "cloud/vokCloudWindows.h"
#include "engine/vokReader.h"
#include "simd/vokVoiceKernels.h"

#include <cstdint>
#include <type_traits>

HWY_BEFORE_NAMESPACE();
namespace vokVoiceLanes {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<double>;
using DI = hn::Rebind<std::int32_t, D>;
using DL = hn::RebindToSigned<D>;
using DF = hn::Rebind<float, D>;
using V = hn::Vec<D>;
using VI = hn::Vec<DI>;

constexpr std::int64_t kLanes = static_cast<std::int64_t>(hn::MaxLanes(D()));
// Samples whose running sums are taken before their reads.
constexpr std::int64_t kChunk = 64;

// Calls f with std::true_type or std::false_type: a run-time switch made a template argument.
template <class F> HWY_INLINE void withFlag(bool on, F f) noexcept VOK_NONBLOCKING {
    if (on) {
        f(std::true_type{});
    } else {
        f(std::false_type{});
    }
}

// Frames of a table `stride` values apart, as doubles, at base frame i plus `offset`.
HWY_INLINE V floatsAt(const float* data, VI index, std::int32_t offset,
                      VI stride) noexcept VOK_NONBLOCKING {
    const VI at = hn::Mul(hn::Add(index, hn::Set(DI(), offset)), stride);
    return hn::PromoteTo(D(), hn::GatherIndex(DF(), data, at));
}

HWY_INLINE V doublesAt(const double* data, VI index, std::int32_t offset) noexcept VOK_NONBLOCKING {
    return hn::GatherIndex(D(), data, hn::PromoteTo(DL(), hn::Add(index, hn::Set(DI(), offset))));
}

// vokInterpolate's two curves from the frames around the base, f the fraction.
HWY_INLINE V linear(V f, V x0, V x1) noexcept VOK_NONBLOCKING {
    return hn::Add(hn::Mul(f, hn::Sub(x1, x0)), x0);
}

HWY_INLINE V hermite(V f, V xm, V x0, V x1, V x2) noexcept VOK_NONBLOCKING {
    const D d;
    const V half = hn::Set(d, 0.5);
    const V c1 = hn::Mul(half, hn::Sub(x1, xm));
    const V c2 =
        hn::Sub(hn::Add(hn::Sub(xm, hn::Mul(hn::Set(d, 2.5), x0)), hn::Mul(hn::Set(d, 2.0), x1)),
                hn::Mul(half, x2));
    const V c3 = hn::Add(hn::Mul(half, hn::Sub(x2, xm)), hn::Mul(hn::Set(d, 1.5), hn::Sub(x0, x1)));
    return hn::Add(hn::Mul(hn::Add(hn::Mul(hn::Add(hn::Mul(c3, f), c2), f), c1), f), x0);
}

// A guarded read (vokInterpolate over vokEdge::guarded) at positions of 0 or more whose frames
// lie in the data; Frames reads frame k at k × stride of a float table, else a table of doubles.
template <bool Cubic, class Frames>
HWY_INLINE V guardedRead(V position, Frames frames) noexcept VOK_NONBLOCKING {
    const VI i = hn::DemoteTo(DI(), position);
    const V f = hn::Sub(position, hn::PromoteTo(D(), i));
    const V x0 = frames(i, 0);
    const V x1 = frames(i, 1);
    if constexpr (!Cubic) {
        return linear(f, x0, x1);
    } else {
        return hermite(f, frames(i, -1), x0, x1, frames(i, 2));
    }
}

// out[k] = out[k] + product[k] × gain over one vector of samples.
HWY_INLINE void addInto(double* out, V product, double gain) noexcept VOK_NONBLOCKING {
    const D d;
    hn::StoreU(hn::Add(hn::LoadU(d, out), hn::Mul(product, hn::Set(d, gain))), d, out);
}

// vok.cloud~: one sample of the scalar fast step, for the samples short of a vector.
template <bool Cubic, bool BufferWindow, bool Pairs>
HWY_INLINE void cloudSample(const vokCloudRun& r, std::int64_t i, double position, double envPhase,
                            double fade) noexcept VOK_NONBLOCKING {
    double w;
    if constexpr (BufferWindow) {
        w = vokReadTable<true>(*r.window, envPhase);
    } else {
        w = vokCloudReadWindow(r.shape, vokCloudTaper(envPhase, r.edge, r.scale));
    }
    const double v = (w * r.amplitude) * fade;
    const double x = vokInterpolate<Cubic, vokEdge::guarded>(r.first, 0, r.stride, position);
    r.out[0][i] = r.out[0][i] + (x * v) * r.gain[0];
    r.out[1][i] = r.out[1][i] + (x * v) * r.gain[1];
    if constexpr (Pairs) {
        const double y = vokInterpolate<Cubic, vokEdge::guarded>(r.second, 0, r.stride, position);
        r.out[2][i] = r.out[2][i] + (y * v) * r.gain[2];
        r.out[3][i] = r.out[3][i] + (y * v) * r.gain[3];
    }
}

// The window of a vector of envelope phases below 1: the window buffer read as vokReadTable
// (linear, as a loop, its base frame clamped into the table), or a built-in table through
// vokCloudTaper and vokCloudReadWindow.
template <bool BufferWindow>
HWY_INLINE V cloudWindow(const vokCloudRun& r, V e) noexcept VOK_NONBLOCKING {
    const D d;
    const DI di;
    if constexpr (BufferWindow) {
        const vokTable& t = *r.window;
        const V x = hn::Mul(e, hn::Set(d, static_cast<double>(t.frames)));
        const VI count = hn::Set(di, static_cast<std::int32_t>(t.frames));
        const VI i =
            hn::Max(hn::Min(hn::DemoteTo(di, x), hn::Sub(count, hn::Set(di, 1))), hn::Zero(di));
        const VI next = hn::Add(i, hn::Set(di, 1));
        const VI j = hn::IfThenElseZero(hn::Lt(next, count), next);
        const VI stride = hn::Set(di, static_cast<std::int32_t>(t.channels));
        return linear(hn::Sub(x, hn::PromoteTo(d, i)), floatsAt(t.data, i, 0, stride),
                      floatsAt(t.data, j, 0, stride));
    } else {
        const V one = hn::Set(d, 1.0);
        const V edge = hn::Set(d, r.edge);
        const V scale = hn::Set(d, r.scale);
        const V y = hn::IfThenElse(hn::Lt(e, edge), hn::Mul(e, scale),
                                   hn::IfThenElse(hn::Gt(e, hn::Sub(one, edge)),
                                                  hn::Sub(one, hn::Mul(hn::Sub(one, e), scale)),
                                                  hn::Set(d, 0.5)));
        constexpr std::int32_t kLast = vokCloudWindows::kSegments - 1;
        const V x = hn::Mul(y, hn::Set(d, static_cast<double>(vokCloudWindows::kSegments)));
        const VI i = hn::Max(hn::Min(hn::DemoteTo(di, x), hn::Set(di, kLast)), hn::Zero(di));
        return linear(hn::Sub(x, hn::PromoteTo(d, i)), doublesAt(r.shape, i, 0),
                      doublesAt(r.shape, i, 1));
    }
}

template <bool Cubic, bool BufferWindow, bool Pairs>
void cloudRun(vokCloudRun& r, std::int64_t from, std::int64_t to) noexcept VOK_NONBLOCKING {
    const D d;
    const VI stride = hn::Set(DI(), static_cast<std::int32_t>(r.stride));
    const auto source = [&stride](const float* data) noexcept VOK_NONBLOCKING {
        return [data, &stride](VI i, std::int32_t offset) noexcept VOK_NONBLOCKING {
            return floatsAt(data, i, offset, stride);
        };
    };
    const V amplitude = hn::Set(d, r.amplitude);
    alignas(64) double positions[kChunk];
    alignas(64) double envPhases[kChunk];
    alignas(64) double fades[kChunk];
    for (std::int64_t first = from; first < to; first += kChunk) {
        const std::int64_t count = to - first < kChunk ? to - first : kChunk;
        for (std::int64_t k = 0; k < count; ++k) {
            positions[k] = r.position;
            envPhases[k] = r.envPhase;
            fades[k] = r.fade;
            r.position = r.position + r.increment;
            r.envPhase = r.envPhase + r.envIncrement;
            r.fade = r.fade + r.fadeStep;
        }
        std::int64_t k = 0;
        for (; k + kLanes <= count; k += kLanes) {
            const V w = cloudWindow<BufferWindow>(r, hn::Load(d, envPhases + k));
            const V v = hn::Mul(hn::Mul(w, amplitude), hn::Load(d, fades + k));
            const V p = hn::Load(d, positions + k);
            const V x = hn::Mul(guardedRead<Cubic>(p, source(r.first)), v);
            addInto(r.out[0] + first + k, x, r.gain[0]);
            addInto(r.out[1] + first + k, x, r.gain[1]);
            if constexpr (Pairs) {
                const V y = hn::Mul(guardedRead<Cubic>(p, source(r.second)), v);
                addInto(r.out[2] + first + k, y, r.gain[2]);
                addInto(r.out[3] + first + k, y, r.gain[3]);
            }
        }
        for (; k < count; ++k) {
            cloudSample<Cubic, BufferWindow, Pairs>(r, first + k, positions[k], envPhases[k],
                                                    fades[k]);
        }
    }
}

void renderCloud(vokCloudRun& run, bool cubic, std::int64_t from,
                 std::int64_t to) noexcept VOK_NONBLOCKING {
    withFlag(cubic, [&](auto c) noexcept VOK_NONBLOCKING {
        withFlag(run.window != nullptr, [&](auto w) noexcept VOK_NONBLOCKING {
            withFlag(run.second != nullptr, [&](auto p) noexcept VOK_NONBLOCKING {
                cloudRun<decltype(c)::value, decltype(w)::value, decltype(p)::value>(run, from, to);
            });
        });
    });
}

// vok.train~'s three-segment envelope position (segmentPosition of the voice).
HWY_INLINE V segmentPositions(V e, double attack, double decay) noexcept VOK_NONBLOCKING {
    const D d;
    const V one = hn::Set(d, 1.0);
    const V rise = hn::Mul(e, hn::Set(d, 0.5 / attack));
    const V fall = hn::Sub(one, hn::Mul(hn::Sub(one, e), hn::Set(d, 0.5 / decay)));
    return hn::IfThenElse(
        hn::Gt(hn::Set(d, attack), e), rise,
        hn::IfThenElse(hn::Gt(hn::Set(d, 1.0 - decay), e), hn::Set(d, 0.5), fall));
}

template <bool Cubic, bool Segments>
bool trainRun(vokTrainRun& r, std::int64_t from, std::int64_t to) noexcept VOK_NONBLOCKING {
    const D d;
    const auto table = [](const double* points) noexcept VOK_NONBLOCKING {
        return [points](VI i, std::int32_t offset) noexcept VOK_NONBLOCKING {
            return doublesAt(points, i, offset);
        };
    };
    const V waveLength = hn::Set(d, r.waveLength);
    const V envLength = hn::Set(d, r.envLength);
    alignas(64) double phases[kChunk];
    alignas(64) double envPhases[kChunk];
    bool alive = true;
    for (std::int64_t first = from; alive && first < to; first += kChunk) {
        const std::int64_t room = to - first < kChunk ? to - first : kChunk;
        // The voice's own running sums, end test and wrap, sample by sample.
        std::int64_t count = 0;
        for (; count < room; ++count) {
            if (!(r.envPhase < 1.0)) {
                alive = false;
                break;
            }
            phases[count] = r.phase;
            envPhases[count] = r.envPhase;
            r.phase = r.phase + r.increment;
            if (r.phase >= 1.0) {
                r.phase = vokWrapPosition(r.phase);
            }
            r.envPhase = r.envPhase + r.envIncrement;
        }
        std::int64_t k = 0;
        for (; k + kLanes <= count; k += kLanes) {
            V e = hn::Load(d, envPhases + k);
            if constexpr (Segments) {
                e = segmentPositions(e, r.attack, r.decay);
            }
            const V wave =
                guardedRead<Cubic>(hn::Mul(hn::Load(d, phases + k), waveLength), table(r.wave));
            const V v = hn::Mul(wave, guardedRead<Cubic>(hn::Mul(e, envLength), table(r.envelope)));
            // (v × gain) + out, as the voice adds.
            double* a = r.a + first + k;
            double* b = r.b + first + k;
            hn::StoreU(hn::Add(hn::Mul(v, hn::Set(d, r.gainA)), hn::LoadU(d, a)), d, a);
            hn::StoreU(hn::Add(hn::Mul(v, hn::Set(d, r.gainB)), hn::LoadU(d, b)), d, b);
        }
        for (; k < count; ++k) {
            const double e = envPhases[k];
            double position = e;
            if constexpr (Segments) {
                position = r.attack > e        ? e * (0.5 / r.attack)
                           : 1.0 - r.decay > e ? 0.5
                                               : 1.0 - ((1.0 - e) * (0.5 / r.decay));
            }
            const double v =
                vokInterpolate<Cubic, vokEdge::guarded>(r.wave, 0, 1, phases[k] * r.waveLength) *
                vokInterpolate<Cubic, vokEdge::guarded>(r.envelope, 0, 1, position * r.envLength);
            const std::int64_t i = first + k;
            r.a[i] = (v * r.gainA) + r.a[i];
            r.b[i] = (v * r.gainB) + r.b[i];
        }
    }
    return alive;
}

bool renderTrain(vokTrainRun& run, bool cubic, bool segments, std::int64_t from,
                 std::int64_t to) noexcept VOK_NONBLOCKING {
    bool alive = true;
    withFlag(cubic, [&](auto c) noexcept VOK_NONBLOCKING {
        withFlag(segments, [&](auto s) noexcept VOK_NONBLOCKING {
            alive = trainRun<decltype(c)::value, decltype(s)::value>(run, from, to);
        });
    });
    return alive;
}

} // namespace HWY_NAMESPACE
} // namespace vokVoiceLanes
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

vokCloudKernel vokCloudBuiltKernel(vokSimdPath path) noexcept {
    switch (path) {
#if HWY_TARGETS & HWY_AVX2
    case vokSimdPath::Avx2:
        return &vokVoiceLanes::N_AVX2::renderCloud;
#endif
#if HWY_TARGETS & HWY_AVX3
    case vokSimdPath::Avx512:
        return &vokVoiceLanes::N_AVX3::renderCloud;
#endif
#if HWY_TARGETS & HWY_NEON
    case vokSimdPath::Neon:
        return &vokVoiceLanes::N_NEON::renderCloud;
#endif
    default:
        return nullptr;
    }
}

vokTrainKernel vokTrainBuiltKernel(vokSimdPath path) noexcept {
    switch (path) {
#if HWY_TARGETS & HWY_AVX2
    case vokSimdPath::Avx2:
        return &vokVoiceLanes::N_AVX2::renderTrain;
#endif
#if HWY_TARGETS & HWY_AVX3
    case vokSimdPath::Avx512:
        return &vokVoiceLanes::N_AVX3::renderTrain;
#endif
#if HWY_TARGETS & HWY_NEON
    case vokSimdPath::Neon:
        return &vokVoiceLanes::N_NEON::renderTrain;
#endif
    default:
        return nullptr;
    }
}

#endif // HWY_ONCE
