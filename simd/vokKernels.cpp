// The vector kernels, compiled once per target (AVX2, AVX-512, NEON; EMU128 is Highway's
// baseline and goes unused) from one source with target attributes, in a portable build. A
// lane holds one grain and performs the scalar step's double operations in their order; every
// sample's contributions are then added into the outputs lane by lane, in grain order.

// Only the targets the kernels are chosen from; our own CPU check picks one (no Highway
// library: its run-time dispatch lives there).
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS                                                                       \
    (HWY_SSSE3 | HWY_SSE4 | HWY_AVX3_DL | HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128)
#endif
// Highway's debug checks call into its library.
#define HWY_IS_DEBUG_BUILD 0

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simd/vokKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "density/vokDensitySteps.h"
#include "engine/vokRunLoop.h"
#include "pulsaret/vokPulsaretSteps.h"
#include "simd/vokSimd.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

HWY_BEFORE_NAMESPACE();
namespace vokKernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<double>;
using DI = hn::Rebind<std::int32_t, D>;
using DF = hn::Rebind<float, D>;
using V = hn::Vec<D>;
using VI = hn::Vec<DI>;

// Most lanes of any target: AVX-512 holds 8 doubles.
constexpr int kMostLanes = 8;
// This target's lanes.
constexpr int kLanes = static_cast<int>(hn::MaxLanes(D()));

// A table as the lanes read it: frame indices in 32 bits (the caller has checked that
// frames × channels fits).
struct Lanes {
    const float* data;
    V frames;
    VI last;
    VI count;
    VI channels;
    std::int64_t size; // frames

    Lanes(const vokTable& t) noexcept VOK_NONBLOCKING
        : data(t.data),
          frames(hn::Set(D(), static_cast<double>(t.frames))),
          last(hn::Set(DI(), static_cast<std::int32_t>(t.frames - 1))),
          count(hn::Set(DI(), static_cast<std::int32_t>(t.frames))),
          channels(hn::Set(DI(), static_cast<std::int32_t>(t.channels))),
          size(t.frames) {}
};

// Calls f with std::true_type or std::false_type: a run-time switch made a template argument.
template <class F> HWY_INLINE void withFlag(bool on, F f) noexcept VOK_NONBLOCKING {
    if (on) {
        f(std::true_type{});
    } else {
        f(std::false_type{});
    }
}

// vokTableSpot per lane, for positions in [0, 1]. InUnit: positions in [0, 1), whose frame
// x = position × frames lies below frames (the product rounds up to frames only from 1), so
// that the truncation needs no clamp.
struct Spot {
    V x;
    VI i;
};

template <bool InUnit = false>
HWY_INLINE Spot locate(const Lanes& t, V position) noexcept VOK_NONBLOCKING {
    const V x = hn::Mul(position, t.frames);
    VI i = hn::DemoteTo(DI(), x);
    if constexpr (!InUnit) {
        i = hn::Max(hn::Min(i, t.last), hn::Zero(DI()));
    }
    return {x, i};
}

// The first channel of each lane's frame; Mono: tables of one channel, whose frame is its index.
template <bool Mono> HWY_INLINE V frameAt(const Lanes& t, VI frame) noexcept VOK_NONBLOCKING {
    const VI index = Mono ? frame : hn::Mul(frame, t.channels);
    return hn::PromoteTo(D(), hn::GatherIndex(DF(), t.data, index));
}

#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
// Each lane's frame of a table of one channel and the frame after it, fetched as the two floats
// of one 64-bit lane (every frame below the last): on x86, whose gathers take any alignment and
// cost by the lanes they fetch, one gather in place of two.
struct Pair {
    V frame;
    V next;
};
HWY_INLINE Pair pairAt(const Lanes& t, VI frame) noexcept VOK_NONBLOCKING {
    using DF2 = hn::Repartition<float, D>; // a lane's two floats
    const auto* base = reinterpret_cast<const double*>(t.data);
#if HWY_TARGET == HWY_AVX2
    const V pairs{_mm256_i32gather_pd(base, frame.raw, 4)};
#else
    const V pairs{_mm512_i32gather_pd(frame.raw, base, 4)};
#endif
    // The first floats of the lanes into the lower half, the second ones into the upper.
    alignas(64) static constexpr std::int32_t kSplit[16] = {0, 2, 4, 6, 8, 10, 12, 14,
                                                            1, 3, 5, 7, 9, 11, 13, 15};
    alignas(64) static constexpr std::int32_t kSplit8[8] = {0, 2, 4, 6, 1, 3, 5, 7};
    const auto split = hn::TableLookupLanes(
        hn::BitCast(DF2(), pairs), hn::SetTableIndices(DF2(), kLanes == 8 ? kSplit : kSplit8));
    return {hn::PromoteTo(D(), hn::LowerHalf(split)),
            hn::PromoteTo(D(), hn::UpperHalf(hn::Half<DF2>(), split))};
}

// The linear read between a pair's frames.
HWY_INLINE V between(const Spot& s, const Pair& pair) noexcept VOK_NONBLOCKING {
    return hn::Add(hn::Mul(hn::Sub(s.x, hn::PromoteTo(D(), s.i)), hn::Sub(pair.next, pair.frame)),
                   pair.frame);
}
#endif

// vokReadAt per lane.
template <bool Interp, bool Mono>
HWY_INLINE V readAt(const Lanes& t, const Spot& s) noexcept VOK_NONBLOCKING {
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
    if constexpr (Interp && Mono) {
        if (hn::AllTrue(DI(), hn::Lt(s.i, t.last))) {
            return between(s, pairAt(t, s.i));
        }
    }
#endif
    const V a = frameAt<Mono>(t, s.i);
    if constexpr (!Interp) {
        return a;
    } else {
        const VI next = hn::Add(s.i, hn::Set(DI(), 1));
        const VI j = hn::IfThenElseZero(hn::Lt(next, t.count), next);
        const V b = frameAt<Mono>(t, j);
        return hn::Add(hn::Mul(hn::Sub(s.x, hn::PromoteTo(D(), s.i)), hn::Sub(b, a)), a);
    }
}

// readAt of two tables of as many frames at the same spots, the frames' test made once on
// AVX-512 (on AVX2, with half the registers, the two reads' own tests measured faster).
template <bool Interp, bool Mono>
HWY_INLINE void readBoth(const Lanes& a, const Lanes& b, const Spot& s, V& first,
                         V& second) noexcept VOK_NONBLOCKING {
#if HWY_TARGET == HWY_AVX3
    if constexpr (Interp && Mono) {
        if (hn::AllTrue(DI(), hn::Lt(s.i, a.last))) {
            first = between(s, pairAt(a, s.i));
            second = between(s, pairAt(b, s.i));
            return;
        }
    }
#endif
    first = readAt<Interp, Mono>(a, s);
    second = readAt<Interp, Mono>(b, s);
}

// vokWrapPosition per lane, for a position in [0, 1) advanced by a step below 1 (a batched
// grain's step is below the fast-run limit): one period either way brings it back into [0, 1)
// exactly, or to 1 where p + 1 rounds up, which wraps to 0.
// Falls false: no lane's step goes below 0, so that p stays at 0 or above and p − 1, from below
// 1 + 1/16, lies below 1: the wrap from above alone gives the same positions.
static_assert(vokRunLoop::kFastStepLimit < 1.0);
template <bool Falls = true> HWY_INLINE V wrap(V p) noexcept VOK_NONBLOCKING {
    const D d;
    const V one = hn::Set(d, 1.0);
    if constexpr (!Falls) {
        return hn::IfThenElse(hn::Ge(p, one), hn::Add(p, hn::Set(d, -1.0)), p);
    } else {
        p = hn::IfThenElse(hn::Ge(p, one), hn::Add(p, hn::Set(d, -1.0)),
                           hn::IfThenElse(hn::Lt(p, hn::Zero(d)), hn::Add(p, one), p));
        return hn::IfThenElseZero(hn::Lt(p, one), p);
    }
}

#if HWY_TARGET != HWY_SCALAR
// Whether this target turns rows into lanes by transpose: targets of 2, 4 and 8 lanes.
constexpr bool kTransposes = kLanes == 2 || kLanes == 4 || kLanes == 8;

// Turns kLanes rows, one per sample holding that sample's lane values, into one vector per
// lane holding its values over those samples. For targets of 2, 4 and 8 lanes.
template <int Lanes> HWY_INLINE void transpose(V* rows) noexcept VOK_NONBLOCKING {
    const D d;
    if constexpr (Lanes == 2) {
        const V lane0 = hn::InterleaveLower(d, rows[0], rows[1]);
        rows[1] = hn::InterleaveUpper(d, rows[0], rows[1]);
        rows[0] = lane0;
    } else if constexpr (Lanes == 8) {
        // Pairs of rows interleaved within 128-bit blocks, then blocks of two pairs gathered,
        // then the 256-bit halves of four rows each.
        V pairs[8];
        for (int r = 0; r < 8; r += 2) {
            pairs[r] = hn::InterleaveLower(d, rows[r], rows[r + 1]);
            pairs[r + 1] = hn::InterleaveUpper(d, rows[r], rows[r + 1]);
        }
        // quads[q]: lanes q and q + 4 of four rows (0–3 for q < 4, else 4–7).
        V quads[8];
        for (int half = 0; half < 8; half += 4) {
            for (int odd = 0; odd < 2; ++odd) {
                const V low = pairs[half + odd];
                const V high = pairs[half + 2 + odd];
                quads[half + odd] = hn::OddEvenBlocks(hn::SwapAdjacentBlocks(high), low);
                quads[half + 2 + odd] = hn::OddEvenBlocks(high, hn::SwapAdjacentBlocks(low));
            }
        }
        for (int lane = 0; lane < 4; ++lane) {
            rows[lane] = hn::ConcatLowerLower(d, quads[4 + lane], quads[lane]);
            rows[lane + 4] = hn::ConcatUpperUpper(d, quads[4 + lane], quads[lane]);
        }
    } else {
        static_assert(Lanes == 4);
        // Pairs of rows interleaved within 128-bit halves, then the halves gathered.
        const V low01 = hn::InterleaveLower(d, rows[0], rows[1]);
        const V high01 = hn::InterleaveUpper(d, rows[0], rows[1]);
        const V low23 = hn::InterleaveLower(d, rows[2], rows[3]);
        const V high23 = hn::InterleaveUpper(d, rows[2], rows[3]);
        rows[0] = hn::ConcatLowerLower(d, low23, low01);
        rows[1] = hn::ConcatLowerLower(d, high23, high01);
        rows[2] = hn::ConcatUpperUpper(d, low23, low01);
        rows[3] = hn::ConcatUpperUpper(d, high23, high01);
    }
}
#endif

// Adds the first `lanes` lanes of the chunk's `count` samples into out, lane by lane in lane
// order for every sample. With 2, 4 or 8 lanes, kLanes samples at a time through a transpose:
// each output vector then receives one lane's values over its samples, which keeps every
// sample's order of additions.
template <bool OutputFirst>
HWY_INLINE void mixChunk(const double* chunk, int lanes, double* out,
                         std::int64_t count) noexcept VOK_NONBLOCKING {
    constexpr std::int64_t width = kLanes;
    std::int64_t k = 0;
#if HWY_TARGET != HWY_SCALAR
    if constexpr (kTransposes) {
        const D d;
        for (; k + width <= count; k += width) {
            V rows[kLanes];
            for (int m = 0; m < kLanes; ++m) {
                rows[m] = hn::Load(d, chunk + (k + m) * width);
            }
            transpose<kLanes>(rows);
            V sum = hn::LoadU(d, out + k);
            for (int l = 0; l < lanes; ++l) {
                sum = OutputFirst ? hn::Add(sum, rows[l]) : hn::Add(rows[l], sum);
            }
            hn::StoreU(sum, d, out + k);
        }
    }
#endif
    for (; k < count; ++k) {
        double sum = out[k];
        for (int l = 0; l < lanes; ++l) {
            sum = OutputFirst ? sum + chunk[k * width + l] : chunk[k * width + l] + sum;
        }
        out[k] = sum;
    }
}

// Runs `step` for each of n samples, which stores the sample's left and right contributions
// of every lane, and adds the first `lanes` lanes of each into the outputs in lane order, a
// chunk of samples at a time, so that the vector work runs ahead of the additions.
// OutputFirst puts the output on the left of each sum, as the scalar step writes it.
template <bool OutputFirst, class Step>
HWY_INLINE void mixInChunks(int lanes, double* left, double* right, std::int64_t n,
                            Step step) noexcept VOK_NONBLOCKING {
    constexpr std::int64_t kChunk = 64;
    alignas(64) double chunkLeft[kChunk * kMostLanes];
    alignas(64) double chunkRight[kChunk * kMostLanes];
    constexpr std::int64_t width = kLanes;
    for (std::int64_t first = 0; first < n; first += kChunk) {
        const std::int64_t count = n - first < kChunk ? n - first : kChunk;
        for (std::int64_t k = 0; k < count; ++k) {
            step(chunkLeft + k * width, chunkRight + k * width);
        }
        mixChunk<OutputFirst>(chunkLeft, lanes, left + first, count);
        mixChunk<OutputFirst>(chunkRight, lanes, right + first, count);
    }
}

// As mixInChunks for pulsarets whose window values the shared envelope holds: `step` stores each
// sample's wave mix of every lane, and each sample's contribution ((window × mix) × amplitude,
// then × gain) is made after the transpose, where a lane's window values over kLanes samples are
// consecutive in the envelope: contiguous loads in place of a gather. windows[lane]: the lane's
// window value of the first sample.
template <class Step>
HWY_INLINE void mixEnvelopedInChunks(const vokGrain* pool, const int* order, int lanes,
                                     const double* const* windows, double* left, double* right,
                                     std::int64_t n, Step step) noexcept VOK_NONBLOCKING {
    constexpr std::int64_t kChunk = 64;
    alignas(64) double mixes[kChunk * kMostLanes];
    constexpr std::int64_t width = kLanes;
    for (std::int64_t first = 0; first < n; first += kChunk) {
        const std::int64_t count = n - first < kChunk ? n - first : kChunk;
        for (std::int64_t k = 0; k < count; ++k) {
            step(mixes + k * width);
        }
        std::int64_t k = 0;
#if HWY_TARGET != HWY_SCALAR
        if constexpr (kTransposes) {
            const D d;
            for (; k + width <= count; k += width) {
                V rows[kLanes];
                for (int m = 0; m < kLanes; ++m) {
                    rows[m] = hn::Load(d, mixes + (k + m) * width);
                }
                transpose<kLanes>(rows);
                V sumLeft = hn::LoadU(d, left + first + k);
                V sumRight = hn::LoadU(d, right + first + k);
                for (int l = 0; l < lanes; ++l) {
                    const vokGrain& g = pool[order[l]];
                    const V w = hn::LoadU(d, windows[l] + first + k);
                    const V s = hn::Mul(hn::Mul(w, rows[l]), hn::Set(d, g.amplitude));
                    sumLeft = hn::Add(hn::Mul(s, hn::Set(d, g.gainLeft)), sumLeft);
                    sumRight = hn::Add(hn::Mul(s, hn::Set(d, g.gainRight)), sumRight);
                }
                hn::StoreU(sumLeft, d, left + first + k);
                hn::StoreU(sumRight, d, right + first + k);
            }
        }
#endif
        for (; k < count; ++k) {
            double sumLeft = left[first + k];
            double sumRight = right[first + k];
            for (int l = 0; l < lanes; ++l) {
                const vokGrain& g = pool[order[l]];
                const double s = (windows[l][first + k] * mixes[k * width + l]) * g.amplitude;
                sumLeft = s * g.gainLeft + sumLeft;
                sumRight = s * g.gainRight + sumRight;
            }
            left[first + k] = sumLeft;
            right[first + k] = sumRight;
        }
    }
}

// One double field of up to a vector's worth of grains; missing lanes repeat the first grain,
// so that they compute harmless values that are never added or stored.
template <class Field>
HWY_INLINE V gatherField(vokGrain* pool, const int* order, int lanes,
                         Field field) noexcept VOK_NONBLOCKING {
    alignas(64) double values[kMostLanes];
    constexpr int width = kLanes;
    for (int k = 0; k < width; ++k) {
        values[k] = field(pool[order[k < lanes ? k : 0]]);
    }
    return hn::Load(D(), values);
}

HWY_INLINE void storePositions(vokGrain* pool, const int* order, int lanes, V phase,
                               V envPhase) noexcept VOK_NONBLOCKING {
    // Zeroed first: MinGW's g++ does not see the vector stores fill them.
    alignas(64) double p[kMostLanes] = {};
    alignas(64) double e[kMostLanes] = {};
    hn::Store(phase, D(), p);
    hn::Store(envPhase, D(), e);
    for (int k = 0; k < lanes; ++k) {
        pool[order[k]].phase = p[k];
        pool[order[k]].envPhase = e[k];
    }
}

// Returns false, rendering nothing, where some lane's phase step is one that rounding may carry
// to 1 inside a fast run (vokSimdRoundingMayCarry). Envelope: every lane's window values are
// taken from the shared envelope, from ages[lane] on. Falls false: no lane's step goes below 0
// (wrap).
template <bool Interp, bool SharedLength, bool Mono, bool Envelope, bool Falls = true>
bool pulsarGroup(vokGrain* pool, const int* order, int lanes, const Lanes& wave1,
                 const Lanes& window, const Lanes& wave2, double held,
                 const vokSharedEnvelope& envelope, const std::int64_t* ages, double* left,
                 double* right, std::int64_t n) noexcept VOK_NONBLOCKING {
    const D d;
    const auto field = [&](auto f) noexcept VOK_NONBLOCKING {
        return gatherField(pool, order, lanes, f);
    };
    const V increment = field([](const vokGrain& g) { return g.increment; });
    const V glisson = field([](const vokGrain& g) { return g.glisson; });
    const V one = hn::Set(d, 1.0);
    const V zero = hn::Zero(d);
    // vokPulsaretSteps::stepBounds per lane: the larger of the first and the last step.
    const V largest =
        hn::Max(hn::Abs(increment), hn::Abs(hn::Mul(hn::Add(glisson, one), increment)));
    const auto carried = hn::And(hn::Gt(largest, zero),
                                 hn::Lt(largest, hn::Set(d, static_cast<double>(n) * 0x1p-53)));
    if (!hn::AllFalse(d, carried)) {
        return false;
    }
    const V envIncrement = field([](const vokGrain& g) { return g.envIncrement; });
    const V morph = field([](const vokGrain& g) { return g.morph; });
    const V dry = field([](const vokGrain& g) { return 1.0 - g.morph; });
    const V attack = field([](const vokGrain& g) { return g.attack; });
    const V attackScale = field([](const vokGrain& g) { return 0.5 / g.attack; });
    const V holdEnd = field([](const vokGrain& g) { return g.sustain + g.attack; });
    const V decayScale = field([](const vokGrain& g) { return 0.5 / g.decay; });
    const V amplitude = field([](const vokGrain& g) { return g.amplitude; });
    const V gainLeft = field([](const vokGrain& g) { return g.gainLeft; });
    const V gainRight = field([](const vokGrain& g) { return g.gainRight; });
    V p = field([](const vokGrain& g) { return g.phase; });
    V e = field([](const vokGrain& g) { return g.envPhase; });
    const V half = hn::Set(d, 0.5);
    const V heldValue = hn::Set(d, held);

    // Advances every lane by one sample and returns its two waves' mix.
    const auto mixWaves = [&]() noexcept VOK_NONBLOCKING {
        e = hn::Add(e, envIncrement);
        p = wrap<Falls>(hn::Add(p, hn::Mul(hn::Add(hn::Mul(e, glisson), one), increment)));
        V first;
        V second;
        if constexpr (SharedLength) {
            readBoth<Interp, Mono>(wave1, wave2, locate<true>(wave1, p), first, second);
        } else {
            first = readAt<Interp, Mono>(wave1, locate<true>(wave1, p));
            second = readAt<Interp, Mono>(wave2, locate<true>(wave2, p));
        }
        return hn::Add(hn::Mul(first, dry), hn::Mul(second, morph));
    };
    if constexpr (Envelope) {
        // Each lane's window values for the samples ahead, one after another in the envelope.
        const double* windows[kMostLanes];
        for (int k = 0; k < lanes; ++k) {
            windows[k] = envelope.values + ages[k] + 1;
        }
        mixEnvelopedInChunks(
            pool, order, lanes, windows, left, right, n,
            [&](double* mixes) noexcept VOK_NONBLOCKING { hn::Store(mixWaves(), d, mixes); });
    } else {
        mixInChunks<false>(
            lanes, left, right, n, [&](double* sumLeft, double* sumRight) noexcept VOK_NONBLOCKING {
                const V mix = mixWaves();
                V w;
                const auto rising = hn::Gt(attack, e);
                const auto holding = hn::AndNot(rising, hn::Gt(holdEnd, e));
                if (hn::AllTrue(d, holding)) {
                    // The held middle reads the window at 0.5: one value for every grain.
                    w = heldValue;
                } else {
                    const V falling = hn::Sub(one, hn::Mul(hn::Sub(one, e), decayScale));
                    V pos = hn::IfThenElse(rising, hn::Mul(attackScale, e),
                                           hn::IfThenElse(holding, half, falling));
                    pos = hn::IfThenElse(hn::Ge(pos, zero), pos, zero);
                    w = readAt<Interp, Mono>(window, locate(window, pos));
                }
                const V s = hn::Mul(hn::Mul(w, mix), amplitude);
                hn::Store(hn::Mul(s, gainLeft), d, sumLeft);
                hn::Store(hn::Mul(s, gainRight), d, sumRight);
            });
    }
    storePositions(pool, order, lanes, p, e);
    return true;
}

// Wraps false: no lane's read position can leave [0, 1) within the n samples (the fast run
// length says so), where the wrap would leave every position as it is.
template <bool Interp, bool Mono, bool Wraps>
void sampleGroup(vokGrain* pool, const int* order, int lanes, const Lanes& sample,
                 const Lanes& window, double direction, double* left, double* right,
                 std::int64_t n) noexcept VOK_NONBLOCKING {
    const auto field = [&](auto f) noexcept VOK_NONBLOCKING {
        return gatherField(pool, order, lanes, f);
    };
    const V step = field([direction](const vokGrain& g) { return direction * g.increment; });
    const V envIncrement = field([](const vokGrain& g) { return g.envIncrement; });
    const V amplitude = field([](const vokGrain& g) { return g.amplitude; });
    const V gainLeft = field([](const vokGrain& g) { return g.gainLeft; });
    const V gainRight = field([](const vokGrain& g) { return g.gainRight; });
    V p = field([](const vokGrain& g) { return g.phase; });
    V e = field([](const vokGrain& g) { return g.envPhase; });

    mixInChunks<true>(lanes, left, right, n,
                      [&](double* sumLeft, double* sumRight) noexcept VOK_NONBLOCKING {
                          e = hn::Add(e, envIncrement);
                          p = hn::Add(p, step);
                          if constexpr (Wraps) {
                              p = wrap(p);
                          }
                          const V sv = readAt<Interp, Mono>(sample, locate<true>(sample, p));
                          const V wv = readAt<Interp, Mono>(window, locate<true>(window, e));
                          const V v = hn::Mul(hn::Mul(wv, sv), amplitude);
                          hn::Store(hn::Mul(v, gainLeft), D(), sumLeft);
                          hn::Store(hn::Mul(v, gainRight), D(), sumRight);
                      });
    storePositions(pool, order, lanes, p, e);
}

#if HWY_TARGET != HWY_SCALAR
// Sample grains along their own samples, for tables of one channel on targets of 2, 4 and 8 lanes:
// the positions of up to a vector of grains advance together as in sampleGroup, a chunk at a
// time; then each grain in turn reads and mixes kLanes of its consecutive samples at a time. A
// grain's reads over a few samples lie close together in the table, so that one contiguous load
// and a lookup of lanes replace the gathers; each lane still performs the scalar step's
// operations for its sample, and each output sample still receives the grains in their order.
// The engine hands these kernels any number of grains (vokSimdSampleBatch), so the choice here
// and the one there test the same: kAlong and tables of one channel.
constexpr bool kAlong = kTransposes;

// One table of one channel read at kLanes consecutive positions in [0, 1) of one grain, which
// move up (ascending) or down through the vector unless the phase wraps within it. A step below
// 1/16 moves a position less than a half over eight samples, so that in any table of
// 2 × kLanes frames or more (smaller ones never take the block) a wrap leaves the far lane's
// frame short of the near lane's: the block's test refuses it and the vector is gathered.
// Checked false: the caller has found that the block holds every read (alongFits).
template <bool Interp, bool Checked>
HWY_INLINE V readAlong(const Lanes& t, V position, bool ascending) noexcept VOK_NONBLOCKING {
    using DB = hn::Repartition<float, D>; // a block of 2 × kLanes frames
    using DBI = hn::RebindToSigned<DB>;
    const D d;
    const DI di;
    const Spot spot = locate<true>(t, position);
    const std::int32_t firstLane = hn::GetLane(spot.i);
    const std::int32_t lastLane = hn::ExtractLane(spot.i, kLanes - 1);
    const std::int32_t lowest = ascending ? firstLane : lastLane;
    const std::int32_t highest = (ascending ? lastLane : firstLane) + (Interp ? 1 : 0);
    // The block holds every frame read, the neighbours included, inside the table (and so does
    // the block of the neighbours, a frame on): no neighbour is then the first frame after the
    // last.
    if (!Checked || (highest >= lowest && highest - lowest < 2 * kLanes &&
                     lowest + 2 * kLanes + (Interp ? 1 : 0) <= t.size)) {
        const VI offset = hn::Sub(spot.i, hn::Set(di, lowest));
        const auto index = hn::IndicesFromVec(DB(), hn::ZeroExtendVector(DBI(), offset));
        const auto pick = [&](const float* block) noexcept VOK_NONBLOCKING {
            return hn::PromoteTo(
                d, hn::LowerHalf(hn::TableLookupLanes(hn::LoadU(DB(), block), index)));
        };
        const V a = pick(t.data + lowest);
        if constexpr (!Interp) {
            return a;
        } else {
            const V b = pick(t.data + lowest + 1);
            return hn::Add(hn::Mul(hn::Sub(spot.x, hn::PromoteTo(d, spot.i)), hn::Sub(b, a)), a);
        }
    }
    return readAt<Interp, true>(t, spot);
}

// Whether every vector of a chunk's reads of one table by one grain passes readAlong's test,
// found once per grain and chunk: positions that move monotonically (no wrap) by at most
// `framesPerSample` frames a sample, up to `highest`, span fewer than 2 × kLanes frames in any
// vector, the neighbours of linear reads included (a frame more for the truncations), and the
// frame of the highest one leaves room for a block and a frame before the end of the table.
HWY_INLINE bool alongFits(const Lanes& t, double framesPerSample,
                          double highest) noexcept VOK_NONBLOCKING {
    return (kLanes - 1) * framesPerSample + 3.0 <= 2 * kLanes &&
           static_cast<std::int64_t>(highest * static_cast<double>(t.size)) + 2 * kLanes + 1 <=
               t.size;
}

// How a grain's window values are found for a chunk: read with readAlong's test for each vector,
// read without it (alongFits), or taken from the shared envelope.
enum class WindowFrom { Checked, Fits, Shared };

// wrapping: a bit for each lane whose phase may wrap within the n samples (Wraps: any).
template <bool Interp, bool Wraps>
void sampleAlong(vokGrain* pool, const int* order, int lanes, unsigned wrapping,
                 const Lanes& sample, const Lanes& window, const vokSharedEnvelope& envelope,
                 double direction, double* left, double* right,
                 std::int64_t n) noexcept VOK_NONBLOCKING {
    const D d;
    // Each grain's age in the shared envelope, or −1.
    std::int64_t ages[kLanes];
    for (int g = 0; g < lanes; ++g) {
        ages[g] = envelope.age(pool[order[g]], n);
    }
    const auto field = [&](auto f) noexcept VOK_NONBLOCKING {
        return gatherField(pool, order, lanes, f);
    };
    const V step = field([direction](const vokGrain& g) { return direction * g.increment; });
    const V envIncrement = field([](const vokGrain& g) { return g.envIncrement; });
    V p = field([](const vokGrain& g) { return g.phase; });
    V e = field([](const vokGrain& g) { return g.envPhase; });

    constexpr std::int64_t kChunk = 64;
    constexpr std::int64_t width = kLanes;
    // Positions by grain (a row of samples).
    alignas(64) double byGrainP[kLanes][kChunk];
    alignas(64) double byGrainE[kLanes][kChunk];
    for (std::int64_t first = 0; first < n; first += kChunk) {
        const std::int64_t count = n - first < kChunk ? n - first : kChunk;
        // A vector of samples at a time, turned from rows of lanes into rows of samples in
        // registers; the samples short of a vector through memory.
        const auto advance = [&]() noexcept VOK_NONBLOCKING {
            e = hn::Add(e, envIncrement);
            p = hn::Add(p, step);
            if constexpr (Wraps) {
                p = wrap(p);
            }
        };
        std::int64_t k = 0;
        for (; k + width <= count; k += width) {
            V rowsP[kLanes];
            V rowsE[kLanes];
            for (int m = 0; m < kLanes; ++m) {
                advance();
                rowsP[m] = p;
                rowsE[m] = e;
            }
            transpose<kLanes>(rowsP);
            transpose<kLanes>(rowsE);
            for (int g = 0; g < kLanes; ++g) {
                hn::Store(rowsP[g], d, byGrainP[g] + k);
                hn::Store(rowsE[g], d, byGrainE[g] + k);
            }
        }
        for (; k < count; ++k) {
            advance();
            alignas(64) double lanesP[kLanes];
            alignas(64) double lanesE[kLanes];
            hn::Store(p, d, lanesP);
            hn::Store(e, d, lanesE);
            for (int g = 0; g < kLanes; ++g) {
                byGrainP[g][k] = lanesP[g];
                byGrainE[g][k] = lanesE[g];
            }
        }

        for (int g = 0; g < lanes; ++g) {
            const vokGrain& grain = pool[order[g]];
            const double grainStep = direction * grain.increment;
            const bool ascending = grainStep >= 0.0;
            const V amplitude = hn::Set(d, grain.amplitude);
            const V gainLeft = hn::Set(d, grain.gainLeft);
            const V gainRight = hn::Set(d, grain.gainRight);
            double* outLeft = left + first;
            double* outRight = right + first;
            const vokTable sampleTable{sample.data, sample.size, 1, 0.0};
            const vokTable windowTable{window.data, window.size, 1, 0.0};
            const bool sampleFits =
                !(Wraps && (wrapping >> g & 1u)) &&
                alongFits(sample, std::fabs(grainStep) * static_cast<double>(sample.size),
                          ascending ? byGrainP[g][count - 1] : byGrainP[g][0]);
            // The window values of this chunk's samples, where the envelope holds them.
            const double* shared = ages[g] >= 0 ? envelope.values + ages[g] + 1 + first : nullptr;
            const WindowFrom windowFrom =
                shared != nullptr ? WindowFrom::Shared
                : alongFits(window, grain.envIncrement * static_cast<double>(window.size),
                            byGrainE[g][count - 1])
                    ? WindowFrom::Fits
                    : WindowFrom::Checked;
            std::int64_t j = 0;
            const auto mixVectors = [&](auto up, auto sampleFitting,
                                        auto from) noexcept VOK_NONBLOCKING {
                constexpr bool checkSample = !decltype(sampleFitting)::value;
                constexpr WindowFrom kFrom = decltype(from)::value;
                for (; j + width <= count; j += width) {
                    const V sv = readAlong<Interp, checkSample>(
                        sample, hn::Load(d, byGrainP[g] + j), decltype(up)::value);
                    V wv;
                    if constexpr (kFrom == WindowFrom::Shared) {
                        wv = hn::LoadU(d, shared + j);
                    } else {
                        wv = readAlong<Interp, kFrom == WindowFrom::Checked>(
                            window, hn::Load(d, byGrainE[g] + j), true);
                    }
                    const V v = hn::Mul(hn::Mul(wv, sv), amplitude);
                    hn::StoreU(hn::Add(hn::LoadU(d, outLeft + j), hn::Mul(v, gainLeft)), d,
                               outLeft + j);
                    hn::StoreU(hn::Add(hn::LoadU(d, outRight + j), hn::Mul(v, gainRight)), d,
                               outRight + j);
                }
            };
            withFlag(ascending, [&](auto up) noexcept VOK_NONBLOCKING {
                withFlag(sampleFits, [&](auto fitting) noexcept VOK_NONBLOCKING {
                    using Shared = std::integral_constant<WindowFrom, WindowFrom::Shared>;
                    using Fits = std::integral_constant<WindowFrom, WindowFrom::Fits>;
                    using Checked = std::integral_constant<WindowFrom, WindowFrom::Checked>;
                    switch (windowFrom) {
                    case WindowFrom::Shared:
                        mixVectors(up, fitting, Shared{});
                        break;
                    case WindowFrom::Fits:
                        mixVectors(up, fitting, Fits{});
                        break;
                    case WindowFrom::Checked:
                        mixVectors(up, fitting, Checked{});
                        break;
                    }
                });
            });
            // The samples short of a vector, through the scalar step's reads.
            for (; j < count; ++j) {
                const double sv = vokReadTable<Interp, true>(sampleTable, byGrainP[g][j]);
                const double wv = shared != nullptr
                                      ? shared[j]
                                      : vokReadTable<Interp, true>(windowTable, byGrainE[g][j]);
                const double v = (wv * sv) * grain.amplitude;
                outLeft[j] = outLeft[j] + v * grain.gainLeft;
                outRight[j] = outRight[j] + v * grain.gainRight;
            }
        }
    }
    storePositions(pool, order, lanes, p, e);
}
#endif

// The grains in groups of one vector each, in their order: a group's every sample is added
// before the next group's, so each output sample sums the grains in order.
template <class Group>
HWY_INLINE void inGroups(const int* order, int count, Group group) noexcept VOK_NONBLOCKING {
    constexpr int width = kLanes;
    for (int first = 0; first < count; first += width) {
        group(order + first, count - first < width ? count - first : width);
    }
}

// The grains in order: runs of those the lanes take go to `group` a vector at a time; a grain
// whose phase step rounding may carry to 1 inside a fast run goes to `alone` between them, as
// only the scalar fast step's own run lengths and unwrapped reads give its bits there.
template <class Degenerate, class Alone, class Group>
HWY_INLINE void inRuns(vokGrain* pool, const int* order, int count, Degenerate degenerate,
                       Alone alone, Group group) noexcept VOK_NONBLOCKING {
    int first = 0;
    for (int k = 0; k < count; ++k) {
        vokGrain& g = pool[order[k]];
        if (degenerate(g)) {
            inGroups(order + first, k - first, group);
            alone(g);
            first = k + 1;
        }
    }
    inGroups(order + first, count - first, group);
}

// Whether the pulsar kernel takes the wrap from above alone for groups of a shared envelope whose
// steps never fall: on AVX2 (1024 pulsars 2.20 → 2.15 ns per grain-sample); AVX-512 measured
// slower with it (1.64 → 1.74).
constexpr bool kLeanWrap = HWY_TARGET == HWY_AVX2;

void renderPulsars(vokGrain* pool, const int* order, int count, const vokTable& wave1,
                   const vokTable& window, const vokTable& wave2, bool interp,
                   const vokSharedEnvelope& envelope, double* left, double* right,
                   std::int64_t n) noexcept VOK_NONBLOCKING {
    const Lanes w1(wave1);
    const Lanes win(window);
    const Lanes w2(wave2);
    const vokTableSpot middle = vokLocate<true>(window.frames, 0.5);
    const double held = interp ? vokReadAt<true>(window, middle) : vokReadAt<false>(window, middle);
    const bool shared = wave1.frames == wave2.frames;
    const bool mono = wave1.channels == 1 && window.channels == 1 && wave2.channels == 1;
    withFlag(interp, [&](auto i) noexcept VOK_NONBLOCKING {
        withFlag(shared, [&](auto s) noexcept VOK_NONBLOCKING {
            withFlag(mono, [&](auto m) noexcept VOK_NONBLOCKING {
                constexpr bool kInterp = decltype(i)::value;
                constexpr bool kShared = decltype(s)::value;
                constexpr bool kMono = decltype(m)::value;
                inGroups(order, count, [&](const int* group, int lanes) noexcept VOK_NONBLOCKING {
                    std::int64_t ages[kMostLanes];
                    bool fromEnvelope = envelope.filled > 0;
                    for (int k = 0; k < lanes && fromEnvelope; ++k) {
                        ages[k] = envelope.age(pool[group[k]], n);
                        fromEnvelope = ages[k] >= 0;
                    }
                    bool rendered;
                    if constexpr (kLeanWrap) {
                        // Whether some pulsaret's step goes below 0 (stepBounds' falling): its
                        // first or its last step does.
                        bool falls = false;
                        for (int k = 0; k < lanes && fromEnvelope && !falls; ++k) {
                            const vokGrain& g = pool[group[k]];
                            falls = g.increment < 0.0 || (g.glisson + 1.0) * g.increment < 0.0;
                        }
                        rendered = !fromEnvelope ? pulsarGroup<kInterp, kShared, kMono, false>(
                                                       pool, group, lanes, w1, win, w2, held,
                                                       envelope, ages, left, right, n)
                                   : falls ? pulsarGroup<kInterp, kShared, kMono, true>(
                                                 pool, group, lanes, w1, win, w2, held, envelope,
                                                 ages, left, right, n)
                                           : pulsarGroup<kInterp, kShared, kMono, true, false>(
                                                 pool, group, lanes, w1, win, w2, held, envelope,
                                                 ages, left, right, n);
                    } else {
                        rendered = fromEnvelope ? pulsarGroup<kInterp, kShared, kMono, true>(
                                                      pool, group, lanes, w1, win, w2, held,
                                                      envelope, ages, left, right, n)
                                                : pulsarGroup<kInterp, kShared, kMono, false>(
                                                      pool, group, lanes, w1, win, w2, held,
                                                      envelope, ages, left, right, n);
                    }
                    if (rendered) {
                        return;
                    }
                    // A pulsaret whose phase step rounding may carry to 1 inside a fast run
                    // takes the scalar fast step's own run lengths and unwrapped reads: the
                    // group's pulsarets one by one, in their order.
                    for (int k = 0; k < lanes; ++k) {
                        vokGrain& g = pool[group[k]];
                        if (!pulsarGroup<kInterp, kShared, kMono, false>(pool, group + k, 1, w1,
                                                                         win, w2, held, envelope,
                                                                         ages, left, right, n)) {
                            vokPulsaretSteps::renderPulsaretWith<kInterp, true, kShared>(
                                g, wave1, window, wave2, left, right, n);
                        }
                    }
                });
            });
        });
    });
}

void renderSamples(vokGrain* pool, const int* order, int count, const vokTable& sample,
                   const vokTable& window, double direction, bool interp,
                   [[maybe_unused]] const vokSharedEnvelope& envelope, double* left, double* right,
                   std::int64_t n) noexcept VOK_NONBLOCKING {
    const Lanes s(sample);
    const Lanes win(window);
    const bool mono = sample.channels == 1 && window.channels == 1;
    withFlag(interp, [&](auto i) noexcept VOK_NONBLOCKING {
        withFlag(mono, [&](auto m) noexcept VOK_NONBLOCKING {
            const auto degenerate = [n, direction](const vokGrain& g) noexcept VOK_NONBLOCKING {
                return vokSimdRoundingMayCarry(direction * g.increment, n);
            };
            const auto alone = [&](vokGrain& g) noexcept VOK_NONBLOCKING {
                vokDensitySteps::renderSteps<decltype(i)::value, true>(sample, window, direction, g,
                                                                       left, right, n);
            };
            inRuns(pool, order, count, degenerate, alone,
                   [&](const int* group, int lanes) noexcept VOK_NONBLOCKING {
                       unsigned wrapping = 0;
                       for (int k = 0; k < lanes; ++k) {
                           const vokGrain& g = pool[group[k]];
                           // Without a division: the phase keeps n + 3 steps from the side
                           // it moves to, which leaves room for the products' rounding (the
                           // envelope's room the engine's test has found).
                           const double step = direction * g.increment;
                           const double room = step > 0.0 ? 1.0 - g.phase : g.phase;
                           const bool wraps = step != 0.0 && !(room > static_cast<double>(n + 3) *
                                                                          std::fabs(step));
                           wrapping |= (wraps ? 1u : 0u) << k;
                       }
                       withFlag(wrapping != 0, [&](auto w) noexcept VOK_NONBLOCKING {
#if HWY_TARGET != HWY_SCALAR
                           if constexpr (kAlong && decltype(m)::value) {
                               sampleAlong<decltype(i)::value, decltype(w)::value>(
                                   pool, group, lanes, wrapping, s, win, envelope, direction, left,
                                   right, n);
                               return;
                           }
#endif
                           sampleGroup<decltype(i)::value, decltype(m)::value, decltype(w)::value>(
                               pool, group, lanes, s, win, direction, left, right, n);
                       });
                   });
        });
    });
}

} // namespace HWY_NAMESPACE
} // namespace vokKernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

vokSimdKernels vokSimdBuiltKernels(vokSimdPath path) noexcept {
    switch (path) {
#if HWY_TARGETS & HWY_AVX2
    case vokSimdPath::Avx2:
        return {path, &vokKernels::N_AVX2::renderPulsars, &vokKernels::N_AVX2::renderSamples,
                vokKernels::N_AVX2::kLanes, vokKernels::N_AVX2::kAlong};
#endif
#if HWY_TARGETS & HWY_AVX3
    case vokSimdPath::Avx512:
        return {path, &vokKernels::N_AVX3::renderPulsars, &vokKernels::N_AVX3::renderSamples,
                vokKernels::N_AVX3::kLanes, vokKernels::N_AVX3::kAlong};
#endif
#if HWY_TARGETS & HWY_NEON
    case vokSimdPath::Neon:
        return {path, &vokKernels::N_NEON::renderPulsars, &vokKernels::N_NEON::renderSamples,
                vokKernels::N_NEON::kLanes, vokKernels::N_NEON::kAlong};
#endif
    default:
        return {};
    }
}

#endif // HWY_ONCE
