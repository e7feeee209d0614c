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
using DF = hn::Rebind<float, D>;
using V = hn::Vec<D>;
using VI = hn::Vec<DI>;

constexpr std::int64_t kLanes = static_cast<std::int64_t>(hn::MaxLanes(D()));

// Samples of one group: the running sums of the next group are taken beside this one's reads
// and mix, a vector's worth at a time, which are then loaded a group after they were stored (a
// vector loaded from values just stored lane by lane would wait for them).
constexpr std::int64_t kGroup = 4 * kLanes;

// Samples [from, to) in groups: sums(g, at, n) stores n samples' running sums in buffer g from
// index `at` and returns how many it took (fewer once the grain has ended); vector(g, first, k)
// renders the vector of samples k … of buffer g, sample first + k on, and sample(g, first, k)
// one sample.
template <class Sums, class Vector, class Sample>
HWY_INLINE void inGroups(std::int64_t from, std::int64_t to, Sums sums, Vector vector,
                         Sample sample) noexcept VOK_NONBLOCKING {
    const auto room = [to](std::int64_t at) { return to - at < kGroup ? to - at : kGroup; };
    bool ended = false;
    const auto take = [&](int g, std::int64_t at, std::int64_t n) noexcept VOK_NONBLOCKING {
        const std::int64_t got = sums(g, at, n);
        ended = got < n;
        return got;
    };
    int g = 0;
    std::int64_t first = from;
    std::int64_t count = take(g, 0, room(first));
    while (count > 0) {
        const std::int64_t next = first + count;
        const std::int64_t nextRoom = ended ? 0 : room(next);
        std::int64_t taken = 0;
        std::int64_t k = 0;
        for (; k + kLanes <= count; k += kLanes) {
            if (!ended && taken < nextRoom) {
                taken += take(1 - g, taken, nextRoom - taken < kLanes ? nextRoom - taken : kLanes);
            }
            vector(g, first, k);
        }
        for (; k < count; ++k) {
            sample(g, first, k);
        }
        if (!ended && taken < nextRoom) {
            taken += take(1 - g, taken, nextRoom - taken);
        }
        g = 1 - g;
        first = next;
        count = taken;
    }
}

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

// Points consecutive frames of a table `stride` values apart from each lane's `first` frame,
// fetched lane by lane into one row per point: cheaper here than a gather per point.
template <int Points, class T>
HWY_INLINE void fetchRows(const T* data, std::int32_t stride, VI first,
                          V* rows) noexcept VOK_NONBLOCKING {
    alignas(64) std::int32_t base[kLanes];
    alignas(64) double values[Points][kLanes];
    hn::Store(first, DI(), base);
    for (std::int64_t l = 0; l < kLanes; ++l) {
        const T* at = data + static_cast<std::int64_t>(base[l]) * stride;
        for (int k = 0; k < Points; ++k) {
            values[k][l] = static_cast<double>(at[k * stride]);
        }
    }
    for (int k = 0; k < Points; ++k) {
        rows[k] = hn::Load(D(), values[k]);
    }
}

// Four consecutive frames from each lane's `first` of a table of one value per frame: one row
// per lane, loaded whole, transposed into one vector per point. For targets of 4 and 8 lanes.
template <class T>
HWY_INLINE void loadRows(const T* data, VI first, V* rows) noexcept VOK_NONBLOCKING {
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
    using D4 = hn::CappedTag<double, 4>;
    const D d;
    alignas(64) std::int32_t base[kLanes];
    hn::Store(first, DI(), base);
    hn::Vec<D4> row[kLanes];
    for (std::int64_t l = 0; l < kLanes; ++l) {
        if constexpr (std::is_same_v<T, float>) {
            row[l] = hn::PromoteTo(D4(), hn::LoadU(hn::CappedTag<float, 4>(), data + base[l]));
        } else {
            row[l] = hn::LoadU(D4(), data + base[l]);
        }
    }
#if HWY_TARGET == HWY_AVX2
    // Pairs of rows interleaved within 128-bit halves, then the halves gathered.
    const V low01 = hn::InterleaveLower(d, row[0], row[1]);
    const V high01 = hn::InterleaveUpper(d, row[0], row[1]);
    const V low23 = hn::InterleaveLower(d, row[2], row[3]);
    const V high23 = hn::InterleaveUpper(d, row[2], row[3]);
    rows[0] = hn::ConcatLowerLower(d, low23, low01);
    rows[1] = hn::ConcatLowerLower(d, high23, high01);
    rows[2] = hn::ConcatUpperUpper(d, low23, low01);
    rows[3] = hn::ConcatUpperUpper(d, high23, high01);
#else
    // Rows l and l + 4 side by side, pairs of them interleaved within 128-bit blocks (block b of
    // `low` holds point 2b % 4 of two rows, ...), then the blocks of each point gathered in
    // lane order.
    V z[4];
    for (int l = 0; l < 4; ++l) {
        z[l] = hn::Combine(d, row[l + 4], row[l]);
    }
    const V low01 = hn::InterleaveLower(d, z[0], z[1]);
    const V high01 = hn::InterleaveUpper(d, z[0], z[1]);
    const V low23 = hn::InterleaveLower(d, z[2], z[3]);
    const V high23 = hn::InterleaveUpper(d, z[2], z[3]);
    const auto gather = [](V a, V b, bool odd) noexcept VOK_NONBLOCKING {
        const __m512d t = odd ? _mm512_shuffle_f64x2(a.raw, b.raw, _MM_SHUFFLE(3, 1, 3, 1))
                              : _mm512_shuffle_f64x2(a.raw, b.raw, _MM_SHUFFLE(2, 0, 2, 0));
        return V{_mm512_shuffle_f64x2(t, t, _MM_SHUFFLE(3, 1, 2, 0))};
    };
    rows[0] = gather(low01, low23, false);
    rows[1] = gather(high01, high23, false);
    rows[2] = gather(low01, low23, true);
    rows[3] = gather(high01, high23, true);
#endif
#else
    fetchRows<4>(data, 1, first, rows);
#endif
}

// Two consecutive frames from each lane's `first` of a table of one value per frame, loaded as a
// pair per lane and interleaved into two vectors (AVX2, AVX-512; lane by lane elsewhere).
template <class T>
HWY_INLINE void loadPairs(const T* data, VI first, V* rows) noexcept VOK_NONBLOCKING {
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
    using D2 = hn::CappedTag<double, 2>;
    const D d;
    alignas(64) std::int32_t base[kLanes];
    hn::Store(first, DI(), base);
    hn::Vec<D2> pair[kLanes];
    for (std::int64_t l = 0; l < kLanes; ++l) {
        if constexpr (std::is_same_v<T, float>) {
            pair[l] = hn::PromoteTo(D2(), hn::LoadU(hn::CappedTag<float, 2>(), data + base[l]));
        } else {
            pair[l] = hn::LoadU(D2(), data + base[l]);
        }
    }
    // The even lanes' pairs beside the odd ones', then their first and second frames gathered.
#if HWY_TARGET == HWY_AVX2
    const V even = hn::Combine(d, pair[2], pair[0]);
    const V odd = hn::Combine(d, pair[3], pair[1]);
#else
    const hn::Half<D> h;
    const V even =
        hn::Combine(d, hn::Combine(h, pair[6], pair[4]), hn::Combine(h, pair[2], pair[0]));
    const V odd =
        hn::Combine(d, hn::Combine(h, pair[7], pair[5]), hn::Combine(h, pair[3], pair[1]));
#endif
    rows[0] = hn::InterleaveLower(d, even, odd);
    rows[1] = hn::InterleaveUpper(d, even, odd);
#else
    fetchRows<2>(data, 1, first, rows);
#endif
}

// The same rows for tables of one value per frame, where the vector's frames (its positions
// consecutive samples of one grain, moving one way) lie within 2 × kLanes values of each other:
// loaded as one block and picked lane by lane. False, touching nothing, where they lie further
// apart or the block would reach `end`, the first value it may not read. On targets of 8 lanes
// alone: with 4, the lookups cost more than the lane by lane fetches they replace (AVX2, vok.cloud~
// 2.8 against 3.4 ns per grain-sample).
template <int Points, class T>
HWY_INLINE bool blockRows(const T* data, std::int64_t end, VI first,
                          V* rows) noexcept VOK_NONBLOCKING {
#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_NEON
    (void)data;
    (void)end;
    (void)first;
    (void)rows;
    return false;
#else
    const DI di;
    const std::int32_t a = hn::GetLane(first);
    const std::int32_t b = hn::ExtractLane(first, kLanes - 1);
    const std::int32_t lowest = a < b ? a : b;
    const std::int32_t highest = (a < b ? b : a) + (Points - 1);
    if (!(highest - lowest < 2 * kLanes && lowest + 2 * kLanes <= end)) {
        return false;
    }
    const VI offset = hn::Sub(first, hn::Set(di, lowest));
    if constexpr (std::is_same_v<T, float>) {
        using DB = hn::Repartition<float, D>; // 2 × kLanes floats
        using DBI = hn::RebindToSigned<DB>;
        const auto block = hn::LoadU(DB(), data + lowest);
        for (int k = 0; k < Points; ++k) {
            const VI at = hn::Add(offset, hn::Set(di, k));
            const auto index = hn::IndicesFromVec(DB(), hn::ZeroExtendVector(DBI(), at));
            rows[k] = hn::PromoteTo(D(), hn::LowerHalf(hn::TableLookupLanes(block, index)));
        }
    } else {
        using DL = hn::RebindToSigned<D>;
        const D d;
        const V low = hn::LoadU(d, data + lowest);
        const V high = hn::LoadU(d, data + lowest + kLanes);
        for (int k = 0; k < Points; ++k) {
            const auto at = hn::PromoteTo(DL(), hn::Add(offset, hn::Set(di, k)));
            const auto index = hn::IndicesFromVec(d, hn::And(at, hn::Set(DL(), kLanes - 1)));
            rows[k] =
                hn::IfThenElse(hn::RebindMask(d, hn::Lt(at, hn::Set(DL(), kLanes))),
                               hn::TableLookupLanes(low, index), hn::TableLookupLanes(high, index));
        }
    }
    return true;
#endif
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

// A guarded read (vokInterpolate over vokEdge::guarded) of a table of floats or doubles at
// positions of 0 or more whose frames lie in the data; through one block (blockRows) where the
// table has one value per frame and `end` values may be read, 0 for none.
template <bool Cubic, class T>
HWY_INLINE V guardedRead(V position, const T* data, std::int32_t stride,
                         std::int64_t end) noexcept VOK_NONBLOCKING {
    constexpr int kPoints = Cubic ? 4 : 2;
    const VI i = hn::DemoteTo(DI(), position);
    const V f = hn::Sub(position, hn::PromoteTo(D(), i));
    const VI first = Cubic ? hn::Sub(i, hn::Set(DI(), 1)) : i;
    V x[4];
    if (!blockRows<kPoints>(data, end, first, x)) {
        if (Cubic && stride == 1) {
            loadRows(data, first, x);
        } else if (stride == 1) {
            loadPairs(data, first, x);
        } else {
            fetchRows<kPoints>(data, stride, first, x);
        }
    }
    if constexpr (!Cubic) {
        return linear(f, x[0], x[1]);
    } else {
        return hermite(f, x[0], x[1], x[2], x[3]);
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
        V at[2];
        if (!blockRows<2>(r.shape, vokCloudWindows::kSegments + 1, i, at)) {
            loadPairs(r.shape, i, at);
        }
        return linear(hn::Sub(x, hn::PromoteTo(d, i)), at[0], at[1]);
    }
}

// Fading false: a fade of 0 steps and a gain above 0, which adding 0 leaves as it is.
template <bool Cubic, bool BufferWindow, bool Pairs, bool Fading>
HWY_FLATTEN void cloudRun(vokCloudRun& r, std::int64_t from,
                          std::int64_t to) noexcept VOK_NONBLOCKING {
    const D d;
    const auto stride = static_cast<std::int32_t>(r.stride);
    // Blocks of a source of one channel.
    const std::int64_t end = r.stride == 1 ? r.frames : 0;
    const V amplitude = hn::Set(d, r.amplitude);
    alignas(64) double positions[2][kGroup];
    alignas(64) double envPhases[2][kGroup];
    alignas(64) double fades[2][kGroup];
    // The running sums in locals, which the compiler keeps in registers.
    const double increment = r.increment;
    const double envIncrement = r.envIncrement;
    const double fadeStep = r.fadeStep;
    double position = r.position;
    double envPhase = r.envPhase;
    double fade = r.fade;
    const V held = hn::Set(d, fade);
    const auto sums = [&](int g, std::int64_t at, std::int64_t count) noexcept VOK_NONBLOCKING {
        for (std::int64_t k = at; k < at + count; ++k) {
            positions[g][k] = position;
            envPhases[g][k] = envPhase;
            position = position + increment;
            envPhase = envPhase + envIncrement;
            if constexpr (Fading) {
                fades[g][k] = fade;
                fade = fade + fadeStep;
            }
        }
        return count;
    };
    const auto vector = [&](int g, std::int64_t first, std::int64_t k) noexcept VOK_NONBLOCKING {
        const V w = cloudWindow<BufferWindow>(r, hn::Load(d, envPhases[g] + k));
        const V v = hn::Mul(hn::Mul(w, amplitude), Fading ? hn::Load(d, fades[g] + k) : held);
        const V p = hn::Load(d, positions[g] + k);
        const V x = hn::Mul(guardedRead<Cubic>(p, r.first, stride, end), v);
        addInto(r.out[0] + first + k, x, r.gain[0]);
        addInto(r.out[1] + first + k, x, r.gain[1]);
        if constexpr (Pairs) {
            const V y = hn::Mul(guardedRead<Cubic>(p, r.second, stride, end), v);
            addInto(r.out[2] + first + k, y, r.gain[2]);
            addInto(r.out[3] + first + k, y, r.gain[3]);
        }
    };
    const auto sample = [&](int g, std::int64_t first, std::int64_t k) noexcept VOK_NONBLOCKING {
        cloudSample<Cubic, BufferWindow, Pairs>(r, first + k, positions[g][k], envPhases[g][k],
                                                Fading ? fades[g][k] : fade);
    };
    inGroups(from, to, sums, vector, sample);
    r.position = position;
    r.envPhase = envPhase;
    r.fade = fade;
}

void renderCloud(vokCloudRun& run, bool cubic, std::int64_t from,
                 std::int64_t to) noexcept VOK_NONBLOCKING {
    withFlag(cubic, [&](auto c) noexcept VOK_NONBLOCKING {
        withFlag(run.window != nullptr, [&](auto w) noexcept VOK_NONBLOCKING {
            withFlag(run.second != nullptr, [&](auto p) noexcept VOK_NONBLOCKING {
                withFlag(run.fadeStep != 0.0 || !(run.fade > 0.0),
                         [&](auto f) noexcept VOK_NONBLOCKING {
                             cloudRun<decltype(c)::value, decltype(w)::value, decltype(p)::value,
                                      decltype(f)::value>(run, from, to);
                         });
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

// One sample of the voice's own loop, for the samples short of a vector.
template <bool Cubic, bool Segments>
HWY_INLINE void trainSample(const vokTrainRun& r, std::int64_t i, double phase,
                            double e) noexcept VOK_NONBLOCKING {
    double position = e;
    if constexpr (Segments) {
        position = r.attack > e        ? e * (0.5 / r.attack)
                   : 1.0 - r.decay > e ? 0.5
                                       : 1.0 - ((1.0 - e) * (0.5 / r.decay));
    }
    const double v =
        vokInterpolate<Cubic, vokEdge::guarded>(r.wave, 0, 1, phase * r.waveLength) *
        vokInterpolate<Cubic, vokEdge::guarded>(r.envelope, 0, 1, position * r.envLength);
    r.a[i] = (v * r.gainA) + r.a[i];
    r.b[i] = (v * r.gainB) + r.b[i];
}

template <bool Cubic, bool Segments>
HWY_FLATTEN bool trainRun(vokTrainRun& r, std::int64_t from,
                          std::int64_t to) noexcept VOK_NONBLOCKING {
    const D d;
    const V waveLength = hn::Set(d, r.waveLength);
    const V envLength = hn::Set(d, r.envLength);
    // The envelope's points, its guard points after it included.
    const auto envEnd = static_cast<std::int64_t>(r.envLength) + 2;
    alignas(64) double phases[2][kGroup];
    alignas(64) double envPhases[2][kGroup];
    const double increment = r.increment;
    const double envIncrement = r.envIncrement;
    double phase = r.phase;
    double envPhase = r.envPhase;
    bool alive = true;
    // The voice's own running sums, end test and wrap, sample by sample.
    const auto sums = [&](int g, std::int64_t at, std::int64_t room) noexcept VOK_NONBLOCKING {
        std::int64_t count = 0;
        for (; count < room; ++count) {
            if (!(envPhase < 1.0)) {
                alive = false;
                break;
            }
            phases[g][at + count] = phase;
            envPhases[g][at + count] = envPhase;
            phase = phase + increment;
            if (phase >= 1.0) {
                phase = vokWrapPosition(phase);
            }
            envPhase = envPhase + envIncrement;
        }
        return count;
    };
    const auto vector = [&](int g, std::int64_t first, std::int64_t k) noexcept VOK_NONBLOCKING {
        V e = hn::Load(d, envPhases[g] + k);
        if constexpr (Segments) {
            e = segmentPositions(e, r.attack, r.decay);
        }
        const V wave =
            guardedRead<Cubic>(hn::Mul(hn::Load(d, phases[g] + k), waveLength), r.wave, 1, 0);
        const V v = hn::Mul(wave, guardedRead<Cubic>(hn::Mul(e, envLength), r.envelope, 1, envEnd));
        // (v × gain) + out, as the voice adds.
        double* a = r.a + first + k;
        double* b = r.b + first + k;
        hn::StoreU(hn::Add(hn::Mul(v, hn::Set(d, r.gainA)), hn::LoadU(d, a)), d, a);
        hn::StoreU(hn::Add(hn::Mul(v, hn::Set(d, r.gainB)), hn::LoadU(d, b)), d, b);
    };
    const auto sample = [&](int g, std::int64_t first, std::int64_t k) noexcept VOK_NONBLOCKING {
        trainSample<Cubic, Segments>(r, first + k, phases[g][k], envPhases[g][k]);
    };
    inGroups(from, to, sums, vector, sample);
    r.phase = phase;
    r.envPhase = envPhase;
    return alive;
}

bool renderTrain(vokTrainRun& run, bool segments, std::int64_t from,
                 std::int64_t to) noexcept VOK_NONBLOCKING {
    if (run.cubic) {
        return segments ? trainRun<true, true>(run, from, to)
                        : trainRun<true, false>(run, from, to);
    }
    return segments ? trainRun<false, true>(run, from, to) : trainRun<false, false>(run, from, to);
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
#if HWY_TARGETS & HWY_AVX2
    // The 4-lane kernel: along a pulsaret, 8 lanes fetch more than they save (raw reads 2.3
    // against 1.9 ns per grain-sample, cubic alike).
    case vokSimdPath::Avx512:
        return &vokVoiceLanes::N_AVX2::renderTrain;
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
