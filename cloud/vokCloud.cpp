// The cloud voice: construction, seeds and rings from the message side, and the block: ring
// writing, onset scheduling with per-grain latching, admission and stealing, and rendering.
#include "cloud/vokCloud.h"

#include "engine/vokPan.h"
#include "engine/vokReader.h"
#include "engine/vokRunLoop.h"

#include <algorithm>
#include <cmath>
#include <limits>

// What rendering one grain through one block reads (a member of vokCloud::Block, so outside the
// file's unnamed namespace).
struct vokCloudSpan {
    double* const* outs;
    const vokTable& source;
    const vokTable& window;
    const float* ring;
    std::int64_t ringFrames;
    double newest;         // ring index of the newest frame at the span's first sample
    double headStep;       // 1 while the ring is written, 0 frozen
    double guard;          // least age of a live read
    double oldest;         // greatest age of a live read
    bool fast;             // buffer grains may take fast runs
    vokCloudKernel kernel; // renders the fast runs, or null
};

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kFloatMax = static_cast<double>(std::numeric_limits<float>::max());

// The order of the random streams; each grain draws once from each of the first seven.
enum Stream : int { sPosition, sPitch, sLength, sPan, sAmplitude, sReverse, sChannel, sJitter };

double finiteOr(double x, double fallback) noexcept VOK_NONBLOCKING {
    return std::isfinite(x) ? x : fallback;
}

// A grain reading one channel: its outputs and gains from one pan point.
void panOne(vokCloudGrain& g, const vokPanPoint& p) noexcept VOK_NONBLOCKING {
    g.out = {p.a, p.b, 0, 0};
    g.gain = {p.ga, p.gb, 0.0, 0.0};
}

// A sample, counted from the voice's first, before which `left` more samples from sample `at`
// cannot run out: less a margin for the rounding that a running sum gathers.
std::int64_t notBefore(std::int64_t at, double left) noexcept VOK_NONBLOCKING {
    left = left - (2.0 + left * 1e-3);
    if (!(left > 0.0)) {
        return at;
    }
    return left < 1e15 ? at + vokTruncate(left) : std::numeric_limits<std::int64_t>::max();
}

// The sample before which a grain whose state stands at sample `at` cannot end: neither its
// life nor, once it fades, its fade.
std::int64_t earliestEnd(const vokCloudGrain& g, std::int64_t at) noexcept VOK_NONBLOCKING {
    double left = (1.0 - g.envPhase) / g.envIncrement;
    if (g.fadeStep < 0.0) {
        left = std::min(left, g.fade / -g.fadeStep);
    }
    return notBefore(at, left);
}

enum class Reads { buffer, pairs, live };

// One grain's rendering through a block: its constants, read once, and its running state.
template <bool Cubic, bool BufferWindow, Reads R> struct Run {
    Run(const vokCloudGrain& g, const vokCloudSpan& s, std::int64_t from) noexcept VOK_NONBLOCKING
        : s(s),
          inc(g.increment),
          envInc(g.envIncrement),
          amp(g.amplitude),
          fadeStep(g.fadeStep),
          edge(g.taperEdge),
          scale(g.taperScale),
          shape(g.shape),
          frames(R == Reads::live ? s.ringFrames : s.source.frames),
          stride(R == Reads::live ? 1 : s.source.channels),
          data(R == Reads::live ? s.ring : s.source.data),
          ch0(g.source[0]),
          ch1(g.source[1]),
          o0(s.outs[g.out[0]]),
          o1(s.outs[g.out[1]]),
          o2(s.outs[g.out[2]]),
          o3(s.outs[g.out[3]]),
          g0(g.gain[0]),
          g1(g.gain[1]),
          g2(g.gain[2]),
          g3(g.gain[3]),
          span(static_cast<double>(frames)),
          position(g.position),
          age(g.age),
          envPhase(g.envPhase),
          fade(g.fade),
          newest(s.newest + s.headStep * static_cast<double>(from)) {
        if (newest >= span) {
            newest = vokWrap(newest, span);
        }
    }

    // One output sample. A fast step (Fast true) leaves out the end tests and the looping of
    // the read position and its frames, which its run length keeps from firing: the guarded
    // and fast steps give the same bits.
    template <bool Fast> bool step(std::int64_t i) noexcept VOK_NONBLOCKING {
        if constexpr (!Fast) {
            if (envPhase >= 1.0 || fade <= 0.0) {
                return false;
            }
        }
        double w;
        if constexpr (BufferWindow) {
            w = vokReadTable<true>(s.window, envPhase);
        } else {
            w = vokCloudReadWindow(shape, vokCloudTaper(envPhase, edge, scale));
        }
        const double v = (w * amp) * fade;
        if constexpr (R == Reads::live) {
            liveRead(i, v);
        } else {
            // The fast run keeps the frames read inside the table.
            constexpr vokEdge kEdge = Fast ? vokEdge::guarded : vokEdge::loop;
            const double x = vokInterpolate<Cubic, kEdge>(data + ch0, frames, stride, position);
            o0[i] = o0[i] + (x * v) * g0;
            o1[i] = o1[i] + (x * v) * g1;
            if constexpr (R == Reads::pairs) {
                const double y = vokInterpolate<Cubic, kEdge>(data + ch1, frames, stride, position);
                o2[i] = o2[i] + (y * v) * g2;
                o3[i] = o3[i] + (y * v) * g3;
            }
            position = Fast ? position + inc : vokWrap(position + inc, span);
        }
        envPhase = envPhase + envInc;
        fade = fade + fadeStep;
        return true;
    }

    // A live grain's sample at gain v, read behind the moving head.
    void liveRead(std::int64_t i, double v) noexcept VOK_NONBLOCKING {
        const double at = vokWrap(newest - age, span);
        const double x = vokInterpolate<Cubic, vokEdge::loop>(data, frames, 1, at);
        o0[i] = o0[i] + (x * v) * g0;
        o1[i] = o1[i] + (x * v) * g1;
        // The read position keeps its distance from the head within the guard and the ring's
        // oldest frames, whatever the pitch and the freeze do.
        age = age + (s.headStep - inc);
        age = age < s.guard ? s.guard : (age > s.oldest ? s.oldest : age);
        newest = newest + s.headStep;
        if (newest >= span) {
            newest = newest - span;
        }
    }

    // The steps of vokRunLoop::renderSteps. A buffer grain takes fast steps while its life and
    // fade go on and its read position and the frames around it stay inside the table without
    // looping, with the run loop's margin; never for tables too short for it, nor live grains.
    std::int64_t fastRunLength(std::int64_t remaining) const noexcept VOK_NONBLOCKING {
        const double lo = 1.0;
        const double hi = static_cast<double>(frames - 3);
        if (R == Reads::live || !s.fast || frames < 8 || !(position >= lo && position < hi)) {
            return 0;
        }
        double limit = (1.0 - envPhase) / envInc;
        if (fadeStep < 0.0) {
            limit = std::min(limit, fade / -fadeStep);
        }
        if (inc > 0.0) {
            limit = std::min(limit, (hi - position) / inc);
        } else if (inc < 0.0) {
            limit = std::min(limit, (position - lo) / -inc);
        }
        limit = limit - vokRunLoop::kFastRunMargin;
        if (!(limit > 0.0)) {
            return 0;
        }
        if (limit >= static_cast<double>(remaining)) {
            return remaining;
        }
        return std::min(vokTruncate(limit), remaining);
    }
    // The fast steps, through the kernel where it can read both tables.
    void fastRun(std::int64_t from, std::int64_t to) noexcept VOK_NONBLOCKING {
        if constexpr (R != Reads::live) {
            if (s.kernel != nullptr && vokSimdReads(s.source) &&
                (!BufferWindow || vokSimdReads(s.window))) {
                vokCloudRun run{.first = data + ch0,
                                .second = R == Reads::pairs ? data + ch1 : nullptr,
                                .stride = stride,
                                .frames = frames,
                                .window = BufferWindow ? &s.window : nullptr,
                                .shape = shape,
                                .edge = edge,
                                .scale = scale,
                                .increment = inc,
                                .envIncrement = envInc,
                                .amplitude = amp,
                                .fadeStep = fadeStep,
                                .out = {o0, o1, o2, o3},
                                .gain = {g0, g1, g2, g3},
                                .position = position,
                                .envPhase = envPhase,
                                .fade = fade};
                s.kernel(run, Cubic, from, to);
                position = run.position;
                envPhase = run.envPhase;
                fade = run.fade;
                return;
            }
        }
        for (std::int64_t i = from; i < to; ++i) {
            step<true>(i);
        }
    }
    bool guardedStep(std::int64_t i) noexcept VOK_NONBLOCKING { return step<false>(i); }

    void store(vokCloudGrain& g) const noexcept VOK_NONBLOCKING {
        g.position = position;
        g.age = age;
        g.envPhase = envPhase;
        g.fade = fade;
    }

    const vokCloudSpan& s;
    const double inc, envInc, amp, fadeStep, edge, scale;
    const double* const shape;
    const std::int64_t frames, stride;
    const float* const data;
    const std::int64_t ch0, ch1;
    double *const o0, *const o1, *const o2, *const o3;
    const double g0, g1, g2, g3;
    const double span;
    double position, age, envPhase, fade, newest;
};

// Renders samples [from, to) of one grain; returns false once it has ended. Reading happens
// before advancing, so a grain's first sample is its state at the onset plus the sub-sample
// delay worked out at its start.
template <bool Cubic, bool BufferWindow, Reads R>
bool renderRun(vokCloudGrain& g, const vokCloudSpan& s, std::int64_t from,
               std::int64_t to) noexcept VOK_NONBLOCKING {
    Run<Cubic, BufferWindow, R> run(g, s, from);
    const bool sounding = vokRunLoop::renderSteps(run, from, to);
    run.store(g);
    return sounding;
}

template <bool Cubic, bool BufferWindow>
bool renderReads(vokCloudGrain& g, const vokCloudSpan& s, std::int64_t from,
                 std::int64_t to) noexcept VOK_NONBLOCKING {
    if (g.live) {
        return renderRun<Cubic, BufferWindow, Reads::live>(g, s, from, to);
    }
    if (g.pair) {
        return renderRun<Cubic, BufferWindow, Reads::pairs>(g, s, from, to);
    }
    return renderRun<Cubic, BufferWindow, Reads::buffer>(g, s, from, to);
}

bool renderGrain(vokCloudGrain& g, const vokCloudSpan& s, bool cubic, std::int64_t from,
                 std::int64_t to) noexcept VOK_NONBLOCKING {
    const bool bufferWindow = g.shape == nullptr;
    if (cubic) {
        return bufferWindow ? renderReads<true, true>(g, s, from, to)
                            : renderReads<true, false>(g, s, from, to);
    }
    return bufferWindow ? renderReads<false, true>(g, s, from, to)
                        : renderReads<false, false>(g, s, from, to);
}

} // namespace

// What one block holds fixed: the parameters loaded once, the tables and the ring's place.
struct vokCloud::Block {
    double* const* outs;
    std::int64_t n;
    const vokCloudInputs& in;
    const vokTable& source;       // the current buffer~'s
    const vokTable& window;       // the current window buffer~'s
    const vokCloudTables& tables; // those and the buffer~s of earlier names
    std::array<double, kCloudControls> held;
    std::array<double, kCloudRanges> range;
    double reverse;
    double root;
    double share;
    vokCloudShape shape;
    vokCloudChannelMode mode;
    int channel;
    bool cubic;
    bool steal;
    bool events;
    bool live;
    bool frozen;
    bool circle;
    const vokCloudDegrees& degrees;
    double guard;
    double oldest;
    double newest0; // ring index of the newest frame at the block's first sample
    const vokCloudSpan* span;
};

vokCloudRing::vokCloudRing(std::int64_t frames, std::pmr::memory_resource* memory)
    : data(static_cast<std::size_t>(std::max<std::int64_t>(frames, 1)), 0.0f, memory) {}

vokCloud::vokCloud(const vokCloudConfig& config, std::pmr::memory_resource* memory)
    : scale(memory), grains(memory), activeList(memory), freeList(memory),
      voices_(std::clamp(config.voices, 1, kMaxVoices)),
      chans_(std::clamp(config.chans, 1, kMaxChans)),
      sampleRate_(config.sampleRate > 0.0 ? config.sampleRate : 44100.0),
      windows_(vokCloudWindows::builtin()), memory_(memory), rings_(memory) {
    const double defaults[kCloudControls] = {0.0, 20.0, 0.0, 100.0, 0.5, 0.5};
    for (int c = 0; c < kCloudControls; ++c) {
        held[static_cast<std::size_t>(c)].store(defaults[c]);
    }
    for (auto& r : range) {
        r.store(0.0);
    }
    // Half the pool is for sounding grains, the other half for stolen grains fading out; it also
    // has room for every grain a replaced voice hands over.
    const auto slots = static_cast<std::size_t>(
        std::max(2 * voices_, std::clamp(config.carried, 0, 2 * kMaxVoices)));
    grains.resize(slots);
    activeList.assign(slots, 0);
    freeList.resize(slots);
    vokPoolOf(*this).idleFrom(0);
    applySeed(vokClockBits());
    if (config.bufferSeconds > 0.0) {
        ring = rings_.make(ringFrames(config.bufferSeconds, sampleRate_), memory_);
        ringGiven_.store(true);
    }
}

vokCloud::~vokCloud() {
    rings_.destroy(ring);
}

std::int64_t vokCloud::ringFrames(double seconds, double sampleRate) noexcept {
    const double frames = std::ceil(seconds * sampleRate);
    // Up to an hour at 192 kHz; anything else (NaN, negative) gives one frame.
    return frames >= 1.0 ? static_cast<std::int64_t>(std::min(frames, 3600.0 * 192000.0)) : 1;
}

void vokCloud::installRing(std::int64_t frames) {
    // A ring the audio thread never took is freed at once.
    rings_.publish(frames, memory_);
    ringGiven_.store(true);
}

void vokCloud::collectRing() {
    rings_.collect();
}

void vokCloud::setSeed(std::int64_t value) noexcept {
    pendingSeed_.store(value >= 1 ? value : static_cast<std::int64_t>(vokClockBits() >> 1));
}

void vokCloud::inheritSeed(vokCloud& older) noexcept {
    if (const std::int64_t seed = older.pendingSeed_.exchange(-1); seed >= 0) {
        std::int64_t none = -1;
        pendingSeed_.compare_exchange_strong(none, seed);
    }
}

void vokCloud::continueFrom(vokCloud& old) noexcept {
    inheritSeed(old);
    streams = old.streams;
    onsets = old.onsets;
    jitterScale = old.jitterScale;
    triggerEdges = old.triggerEdges;
    sampleClock = old.sampleClock;
    births = old.births;
    roundRobin = old.roundRobin;
    droppedGrains.store(old.droppedGrains.load());
    refusedLive.store(old.refusedLive.load());
    lostEvents.store(old.lostEvents.load());

    carryRing(old);
    carryGrains(old);
    activeGrains.store(activeCount, std::memory_order_relaxed);
}

void vokCloud::carryRing(vokCloud& old) noexcept {
    // The live ring goes on with its frames: taken whole when this voice has none or one of the
    // same length, else (a new sample rate or buffer size) its newest frames are copied into
    // this voice's ring, once.
    if (old.ring == nullptr) {
        return;
    }
    if (memory_ == old.memory_ && (ring == nullptr || ring->frames() == old.ring->frames())) {
        std::swap(ring, old.ring);
        ringGiven_.store(true);
    } else if (ring != nullptr) {
        vokCloudRing& to = *ring;
        const vokCloudRing& from = *old.ring;
        const std::int64_t kept = std::min({to.frames(), from.frames(), from.head});
        for (std::int64_t k = kept; k > 0; --k) {
            const std::int64_t at =
                ((from.index - k) % from.frames() + from.frames()) % from.frames();
            to.data[static_cast<std::size_t>(kept - k)] = from.data[static_cast<std::size_t>(at)];
        }
        to.index = kept % to.frames();
        to.head = from.head;
        to.frozen = from.frozen;
    }
}

void vokCloud::carryGrains(const vokCloud& old) noexcept {
    // The sounding grains, in the old voice's order (the order their samples are added in),
    // each on the buffer~ names it started under: the buffer~s they read stay locked.
    sourceRead = old.sourceRead;
    windowRead = old.windowRead;
    const double ratio = old.sampleRate_ / sampleRate_;
    activeCount = 0;
    unstolenCount = 0;
    const int room = static_cast<int>(grains.size());
    for (int i = 0; i < old.activeCount && activeCount < room; ++i) {
        vokCloudGrain g =
            old.grains[static_cast<std::size_t>(old.activeList[static_cast<std::size_t>(i)])];
        // Outputs this voice lacks are let go; a grain left on none of its outputs ends.
        bool heard = false;
        for (std::size_t j = 0; j < g.out.size(); ++j) {
            if (g.out[j] >= chans_) {
                g.out[j] = 0;
                g.gain[j] = 0.0;
            }
            heard = heard || g.gain[j] != 0.0;
        }
        if (!heard) {
            continue;
        }
        if (ratio != 1.0) {
            // The same length and pitch in seconds at the new rate, from where the grain is.
            g.envIncrement = g.envIncrement * ratio;
            g.fadeStep = g.fadeStep * ratio;
            if (!g.live) {
                g.increment = g.increment * ratio;
            }
        }
        grains[static_cast<std::size_t>(activeCount)] = g;
        activeList[static_cast<std::size_t>(activeCount)] = activeCount;
        ++activeCount;
        if (g.fadeStep == 0.0) {
            ++unstolenCount;
        }
    }
    fadeBeyondLimit();
    vokPoolOf(*this).idleFrom(activeCount);
}

void vokCloud::fadeBeyondLimit() noexcept {
    // Beyond the voice limit the oldest sounding grains fade out from the next sample on: the
    // free list, not yet filled, holds the sounding grains to find them in linear time.
    const int excess = unstolenCount - voices_;
    if (excess <= 0) {
        return;
    }
    int count = 0;
    for (int i = 0; i < activeCount; ++i) {
        if (grains[static_cast<std::size_t>(i)].fadeStep == 0.0) {
            freeList[static_cast<std::size_t>(count++)] = i;
        }
    }
    const auto first = freeList.begin();
    std::nth_element(first, first + (excess - 1), first + count, [this](int a, int b) {
        return grains[static_cast<std::size_t>(a)].birth <
               grains[static_cast<std::size_t>(b)].birth;
    });
    const double fadeStep = -1.0 / (kStealSeconds * sampleRate_);
    for (int k = 0; k < excess; ++k) {
        vokCloudGrain& g = grains[static_cast<std::size_t>(freeList[static_cast<std::size_t>(k)])];
        g.fadeStep = fadeStep;
        g.fadeFrom = 0;
    }
    unstolenCount = voices_;
}

void vokCloud::applySeed(std::uint64_t seed) noexcept {
    for (std::size_t i = 0; i < streams.size(); ++i) {
        streams[i].reseed(seed, static_cast<int>(i));
    }
    roundRobin = 0;
}

std::int64_t vokCloud::guardFrames() const noexcept {
    return static_cast<std::int64_t>(maxBlock.load(std::memory_order_relaxed)) +
           (cubic.load(std::memory_order_relaxed) ? 2 : 1);
}

void vokCloud::writeRing(const double* input, std::int64_t n, bool frozen) noexcept {
    vokCloudRing& r = *ring;
    if (frozen) {
        r.frozen = true;
        return;
    }
    if (r.frozen) {
        r.frozen = false;
        r.seamLeft = kSeamFrames;
        r.seamStart = r.index;
    }
    const std::int64_t frames = r.frames();
    std::uint64_t refused = 0;
    for (std::int64_t k = 0; k < n; ++k) {
        double x = input != nullptr ? input[k] : 0.0;
        // A sample that is no finite float (NaN, an infinity, beyond the float range) would
        // reach every grain that reads it, and stay in a frozen ring: it is written as 0.
        if (!(std::fabs(x) <= kFloatMax)) {
            x = 0.0;
            ++refused;
        }
        if (r.seamLeft > 0) {
            // Equal-power crossfade to the resumed input from the frozen frames mirrored
            // about the newest one, which continue it without a jump.
            const int j = kSeamFrames - r.seamLeft;
            const double t = (static_cast<double>(j) + 0.5) / kSeamFrames;
            const std::int64_t mirror = ((r.seamStart - 2 - j) % frames + frames) % frames;
            const double held = r.data[static_cast<std::size_t>(mirror)];
            x = held * std::cos(t * (0.5 * kPi)) + x * std::sin(t * (0.5 * kPi));
            --r.seamLeft;
        }
        r.data[static_cast<std::size_t>(r.index)] = static_cast<float>(x);
        r.index = r.index + 1 < frames ? r.index + 1 : 0;
        ++r.head;
    }
    if (refused != 0) {
        nonFiniteInput.fetch_add(refused, std::memory_order_relaxed);
    }
}

// What a grain latches at its onset: the controls at its sample with their random offsets.
struct vokCloud::Latch {
    double position;
    double pitch;
    double lengthMs;
    double pan;
    double amplitude;
    double uChannel;
    std::uint64_t turn;
    bool reversed;
};

vokCloud::Latch vokCloud::latch(const Block& b, int k) noexcept {
    double v[kCloudControls];
    for (int c = 0; c < kCloudControls; ++c) {
        const double* signal = b.in.control[static_cast<std::size_t>(c)];
        v[c] = signal != nullptr ? signal[k] : b.held[static_cast<std::size_t>(c)];
    }
    // One draw from every stream, whatever is used, so that each stream stays in step with the
    // grains.
    const double dPosition = streams[sPosition].centred();
    const double dPitch = streams[sPitch].centred();
    const double dLength = streams[sLength].centred();
    const double dPan = streams[sPan].centred();
    const double dAmplitude = streams[sAmplitude].centred();
    const double uReverse = streams[sReverse].unit();
    const double uChannel = streams[sChannel].unit();
    const std::uint64_t turn = roundRobin++;

    double pan = v[kCloudPan] + b.range[kRangePan] * dPan;
    pan = b.circle ? vokWrap(finiteOr(pan, 0.0), 1.0) : vokClampUnit(finiteOr(pan, 0.0));
    return {.position = v[kCloudPosition] + b.range[kRangePosition] * dPosition,
            .pitch = b.degrees.snap(v[kCloudPitch] + b.range[kRangePitch] * dPitch, b.root),
            .lengthMs = v[kCloudLength] + b.range[kRangeLength] * dLength,
            .pan = pan,
            .amplitude = finiteOr(v[kCloudAmplitude] + b.range[kRangeAmplitude] * dAmplitude, 0.0),
            .uChannel = uChannel,
            .turn = turn,
            .reversed = uReverse < b.reverse};
}

void vokCloud::startGrain(Block& b, int k, double delta) noexcept {
    const Latch l = latch(b, k);
    const double sr = sampleRate_;
    const double lengthSamples = l.lengthMs * 0.001 * sr;
    if (!(lengthSamples >= 1.0) || !std::isfinite(lengthSamples)) {
        return;
    }
    vokCloudGrain g;
    g.envIncrement = 1.0 / lengthSamples;
    g.envPhase = delta * g.envIncrement;
    g.amplitude = l.amplitude;
    g.offset = k;
    g.fadeFrom = k;
    if (b.shape == vokCloudShape::buffer) {
        if (!b.window.usable()) {
            return;
        }
        g.shape = nullptr;
        g.windowName = b.tables.windowName;
    } else {
        g.shape = windows_.table(b.shape);
        if (b.shape == vokCloudShape::tukey || b.shape == vokCloudShape::trapezoid) {
            g.taperEdge = 0.5 * b.share;
            g.taperScale = g.taperEdge > 0.0 ? 0.5 / g.taperEdge : 0.0;
        }
    }
    vokCloudEvent event;
    event.onsetMs = ((static_cast<double>(sampleClock + k) - delta) / sr) * 1000.0;
    event.pitch = l.pitch;
    event.pan = l.pan;
    event.lengthMs = l.lengthMs;
    const bool placed =
        b.live ? placeLive(b, l, lengthSamples, g, event) : placeBuffer(b, l, delta, g, event);
    if (!placed || !std::isfinite(g.increment) || !admit(b, g, k)) {
        return;
    }
    if (b.events && !eventQueue.push(event)) {
        lostEvents.fetch_add(1, std::memory_order_relaxed);
    }
}

bool vokCloud::placeLive(const Block& b, const Latch& l, double lengthSamples, vokCloudGrain& g,
                         vokCloudEvent& event) noexcept {
    const double sr = sampleRate_;
    const double ratio = std::exp2(finiteOr(l.pitch, 0.0) / 12.0);
    g.live = true;
    g.increment = l.reversed ? -ratio : ratio;
    const double ringFrames = static_cast<double>(ring->frames());
    double age = std::clamp(finiteOr(l.position, 0.0), 0.0, ringFrames / sr) * sr;
    // The read drifts from the head by (head step − increment) per sample: start far enough
    // back that its newest read keeps the guard, or refuse when its oldest read would then
    // reach frames the ring has overwritten.
    const double drift = lengthSamples * ((b.frozen ? 0.0 : 1.0) - g.increment);
    const double nearest = age + std::min(0.0, drift);
    if (nearest < b.guard) {
        age = age + (b.guard - nearest);
    }
    if (!(age + std::max(0.0, drift) <= b.oldest)) {
        refusedLive.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    g.age = age;
    event.position = age / sr;
    event.channel = 1;
    panOne(g, vokPanUnit(l.pan, chans_, b.circle));
    return true;
}

bool vokCloud::placeBuffer(const Block& b, const Latch& l, double delta, vokCloudGrain& g,
                           vokCloudEvent& event) noexcept {
    const vokTable& src = b.source;
    if (!src.usable()) {
        return false;
    }
    g.sourceName = b.tables.sourceName;
    const double rateRatio = src.sampleRate > 0.0 ? src.sampleRate / sampleRate_ : 1.0;
    const double ratio = std::exp2(finiteOr(l.pitch, 0.0) / 12.0) * rateRatio;
    g.increment = l.reversed ? -ratio : ratio;
    const double start = vokClampUnit(finiteOr(l.position, 0.0));
    const auto frames = static_cast<double>(src.frames);
    g.position = vokWrap(start * frames + delta * g.increment, frames);
    event.position = start;
    const std::int64_t chans = src.channels;
    std::int64_t c = 0;
    switch (b.mode) {
    case vokCloudChannelMode::fixed:
    case vokCloudChannelMode::pairs:
        c = static_cast<std::int64_t>(b.channel) % chans;
        break;
    case vokCloudChannelMode::roundrobin:
        c = static_cast<std::int64_t>(l.turn % static_cast<std::uint64_t>(chans));
        break;
    case vokCloudChannelMode::random:
        c = std::min(vokTruncate(l.uChannel * static_cast<double>(chans)), chans - 1);
        break;
    }
    g.source = {c, c + 1 < chans ? c + 1 : 0};
    event.channel = static_cast<int>(c) + 1;
    if (b.mode == vokCloudChannelMode::pairs) {
        // Two channels at neighbouring output positions.
        g.pair = true;
        const int room = b.circle ? chans_ : std::max(chans_ - 2, 0);
        const double x = l.pan * static_cast<double>(room);
        const vokPanPoint p = vokPanAt(x, chans_, b.circle);
        const vokPanPoint q = vokPanAt(x + 1.0, chans_, b.circle);
        g.out = {p.a, p.b, q.a, q.b};
        g.gain = {p.ga, p.gb, q.ga, q.gb};
    } else {
        panOne(g, vokPanUnit(l.pan, chans_, b.circle));
    }
    return true;
}

bool vokCloud::admit(Block& b, const vokCloudGrain& grain, int sample) noexcept {
    const std::int64_t now = sampleClock + sample;
    if ((unstolenCount >= voices_ || freeCount == 0) && (unbegun_ || now >= soonestEnd_)) {
        // A grain that ended before this sample gives its voice back, whatever the block.
        renderUpTo(b, sample);
    }
    if (unstolenCount >= voices_) {
        if (!steal.load(std::memory_order_relaxed)) {
            droppedGrains.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        // The oldest grain not yet fading fades out from this sample on.
        int oldest = -1;
        for (int i = 0; i < activeCount; ++i) {
            const vokCloudGrain& c =
                grains[static_cast<std::size_t>(activeList[static_cast<std::size_t>(i)])];
            if (c.fadeStep == 0.0 &&
                (oldest < 0 ||
                 c.birth <
                     grains[static_cast<std::size_t>(activeList[static_cast<std::size_t>(oldest)])]
                         .birth)) {
                oldest = i;
            }
        }
        vokCloudGrain& victim =
            grains[static_cast<std::size_t>(activeList[static_cast<std::size_t>(oldest)])];
        victim.fadeStep = -1.0 / (kStealSeconds * sampleRate_);
        victim.fadeFrom = std::max(victim.offset, sample);
        --unstolenCount;
        // Its fade may end it sooner than its life.
        soonestEnd_ = std::min(
            soonestEnd_, notBefore(sampleClock + victim.fadeFrom, victim.fade / -victim.fadeStep));
    }
    if (freeCount == 0) {
        droppedGrains.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    vokCloudGrain& slot = grains[static_cast<std::size_t>(vokPoolOf(*this).take())];
    slot = grain;
    slot.birth = births++;
    soonestEnd_ = std::min(soonestEnd_, earliestEnd(slot, now));
    // Its first rendering in the block may start its fade (live grains).
    unbegun_ = unbegun_ || slot.live;
    ++unstolenCount;
    return true;
}

void vokCloud::renderUpTo(Block& b, std::int64_t to) noexcept {
    soonestEnd_ = std::numeric_limits<std::int64_t>::max();
    unbegun_ = false;
    const std::int64_t n = b.n;
    // At the block's end the voice notes which names its sounding grains read.
    const bool last = to >= n;
    if (last) {
        sourceRead.fill(false);
        windowRead.fill(false);
    }
    // An ended grain is replaced by the last one, rendered next.
    int i = 0;
    while (i < activeCount) {
        const int idx = activeList[static_cast<std::size_t>(i)];
        vokCloudGrain& g = grains[static_cast<std::size_t>(idx)];
        const bool sounding = renderOne(b, g, to);
        if (to < n) {
            g.offset = static_cast<std::int32_t>(to);
        } else {
            g.offset = 0;
            g.fadeFrom = 0;
            g.begun = false;
        }
        if (sounding) {
            soonestEnd_ = std::min(soonestEnd_, earliestEnd(g, sampleClock + to));
            if (last && !g.live) {
                sourceRead[vokCloudTables::slot(g.sourceName)] = true;
            }
            if (last && g.shape == nullptr) {
                windowRead[vokCloudTables::slot(g.windowName)] = true;
            }
            ++i;
        } else {
            if (g.fadeStep == 0.0) {
                --unstolenCount;
            }
            vokPoolOf(*this).release(i);
        }
    }
}

bool vokCloud::renderOne(Block& b, vokCloudGrain& g, std::int64_t to) noexcept {
    const vokCloudSpan& shared = *b.span;
    const std::int64_t from = g.offset;
    // The tables of the name a grain started under, or none once that name is more than one
    // behind the current.
    const vokTable none{};
    const auto named = [&none](const std::array<vokTable, vokCloudTables::kNames>& all,
                               std::uint32_t current,
                               std::uint32_t name) noexcept -> const vokTable& {
        return current - name <= 1 ? all[vokCloudTables::slot(name)] : none;
    };
    const vokTable& grainSource =
        g.live ? b.source : named(b.tables.source, b.tables.sourceName, g.sourceName);
    const vokTable& grainWindow =
        g.shape == nullptr ? named(b.tables.window, b.tables.windowName, g.windowName) : b.window;
    if ((g.live && !b.live) || (!g.live && !grainSource.usable()) ||
        (g.shape == nullptr && !grainWindow.usable())) {
        // Its source or window is gone: the grain ends where it is.
        return false;
    }
    const vokCloudSpan span{.outs = shared.outs,
                            .source = grainSource,
                            .window = grainWindow,
                            .ring = shared.ring,
                            .ringFrames = shared.ringFrames,
                            .newest = shared.newest,
                            .headStep = shared.headStep,
                            .guard = shared.guard,
                            .oldest = shared.oldest,
                            .fast = shared.fast,
                            .kernel = shared.kernel};
    if (!g.begun) {
        begin(b, g, grainSource, from);
    }
    const std::int64_t fadeFrom = std::clamp<std::int64_t>(g.fadeFrom, from, to);
    bool sounding = true;
    if (fadeFrom > from && g.fadeStep != 0.0) {
        const double step = g.fadeStep;
        g.fadeStep = 0.0;
        sounding = renderGrain(g, span, b.cubic, from, fadeFrom);
        g.fadeStep = step;
        if (sounding) {
            sounding = renderGrain(g, span, b.cubic, fadeFrom, to);
        }
    } else {
        sounding = renderGrain(g, span, b.cubic, from, to);
    }
    // Within the block, a grain whose last sample came before `to` is over now.
    return sounding && !(to < b.n && (g.envPhase >= 1.0 || g.fade <= 0.0));
}

void vokCloud::begin(const Block& b, vokCloudGrain& g, const vokTable& grainSource,
                     std::int64_t from) noexcept {
    g.begun = true;
    if (g.live && g.fadeStep == 0.0) {
        // A grain that the freeze or the pitch would carry out of the readable frames within
        // two blocks and a fade starts its fade now.
        const double sr = sampleRate_;
        const double life = (1.0 - g.envPhase) / g.envIncrement;
        const double ahead = std::min(static_cast<double>(2 * b.n) + kStealSeconds * sr, life);
        const double age = g.age + ahead * (b.span->headStep - g.increment);
        if (age < b.guard || age > b.oldest) {
            g.fadeStep = -1.0 / (kStealSeconds * sr);
            g.fadeFrom = static_cast<std::int32_t>(from);
            --unstolenCount;
        }
    }
    if (!g.live) {
        // The buffer may have changed size or channels since the last block.
        g.position = vokWrap(g.position, static_cast<double>(grainSource.frames));
        g.source[0] %= grainSource.channels;
        g.source[1] %= grainSource.channels;
    }
}

void vokCloud::process(double* const* outs, std::int64_t n, const vokCloudInputs& in,
                       const vokTable& source, const vokTable& window) noexcept {
    vokCloudTables tables;
    tables.source[0] = source;
    tables.window[0] = window;
    process(outs, n, in, tables);
}

void vokCloud::process(double* const* outs, std::int64_t n, const vokCloudInputs& in,
                       const vokCloudTables& tables) noexcept {
    if (n <= 0) {
        return;
    }
    for (int c = 0; c < chans_; ++c) {
        std::fill_n(outs[c], n, 0.0);
    }
    takeHandovers();
    Block b = snapshot(outs, n, in, tables);
    prepareLive(b);
    const vokCloudSpan span{.outs = outs,
                            .source = b.source,
                            .window = b.window,
                            .ring = ring != nullptr ? ring->data.data() : nullptr,
                            .ringFrames = ring != nullptr ? ring->frames() : 0,
                            .newest = b.newest0,
                            .headStep = b.frozen ? 0.0 : 1.0,
                            .guard = b.guard,
                            .oldest = b.oldest,
                            .fast = fastPath,
                            .kernel = kernel};
    b.span = &span;
    scheduleOnsets(b);
    renderGrains(b);
}

void vokCloud::takeHandovers() noexcept {
    // The ring let go is freed by the message side.
    ring = rings_.exchange(ring);
    if (const std::int64_t seed = pendingSeed_.exchange(-1); seed >= 0) {
        applySeed(static_cast<std::uint64_t>(seed));
    }
    // A grain's first rendering in a block may end it (its source or window gone) or start
    // its fade (live grains), which the grain's own state does not foretell.
    unbegun_ = activeCount > 0;
}

vokCloud::Block vokCloud::snapshot(double* const* outs, std::int64_t n, const vokCloudInputs& in,
                                   const vokCloudTables& tables) noexcept {
    Block b{.outs = outs,
            .n = n,
            .in = in,
            .source = tables.source[vokCloudTables::slot(tables.sourceName)],
            .window = tables.window[vokCloudTables::slot(tables.windowName)],
            .tables = tables,
            .held = {},
            .range = {},
            .reverse = reverse.load(),
            .root = finiteOr(root.load(), 0.0),
            .share = vokClampUnit(finiteOr(share.load(), 0.5)),
            .shape = static_cast<vokCloudShape>(
                std::clamp(shape.load(), 0, static_cast<int>(vokCloudShape::buffer))),
            .mode = static_cast<vokCloudChannelMode>(
                std::clamp(channelMode.load(), 0, static_cast<int>(vokCloudChannelMode::pairs))),
            .channel = std::max(channel.load(), 0),
            .cubic = cubic.load(),
            .steal = steal.load(),
            .events = events.load(),
            .live = live.load() && ring != nullptr,
            .frozen = freeze.load(),
            .circle = circle.load(),
            .degrees = scale.current(),
            .guard = 0.0,
            .oldest = 0.0,
            .newest0 = 0.0,
            .span = nullptr};
    for (int c = 0; c < kCloudControls; ++c) {
        b.held[static_cast<std::size_t>(c)] = held[static_cast<std::size_t>(c)].load();
    }
    for (int r = 0; r < kCloudRanges; ++r) {
        b.range[static_cast<std::size_t>(r)] =
            finiteOr(range[static_cast<std::size_t>(r)].load(), 0.0);
    }
    b.range[kRangeJitter] = vokClampUnit(b.range[kRangeJitter]);
    return b;
}

void vokCloud::prepareLive(Block& b) noexcept {
    if (!b.live) {
        return;
    }
    const std::int64_t n = b.n;
    writeRing(b.in.live, n, b.frozen);
    const std::int64_t ringFramesNow = ring->frames();
    const std::int64_t blockFrames = std::max<std::int64_t>(n, maxBlock.load());
    // Reads keep a block plus the interpolation's reach from the newest frame, and the frames
    // behind the oldest read stay unwritten for a block.
    const auto reach = static_cast<double>(b.cubic ? 2 : 1);
    b.guard = static_cast<double>(blockFrames) + reach;
    b.oldest = static_cast<double>(ringFramesNow - blockFrames) - 2.0 - reach;
    // The newest frame at the block's first sample: the head before this block's writing plus
    // one frame, or, frozen, the last frame written.
    const std::int64_t back = b.frozen ? 1 : n;
    b.newest0 =
        static_cast<double>(((ring->index - back) % ringFramesNow + ringFramesNow) % ringFramesNow);
    // A ring too short for the guard has nothing a grain may read.
    b.live = b.oldest >= b.guard;
}

void vokCloud::scheduleOnsets(Block& b) noexcept {
    // Grains asked for by message start at the first sample.
    const int requests = std::min(grainRequests.exchange(0), kMaxRequestsPerBlock);
    for (int r = 0; r < requests; ++r) {
        startGrain(b, 0, 0.0);
    }
    // Onsets: the rate's phase accumulator and the trigger's rises, each placed between samples
    // where it falls; a grain latches the controls at the sample that follows its onset. The
    // accumulator runs a sample at a time, since the jitter drawn at one onset scales the rate
    // until the next.
    const double* rateSignal = b.in.control[kCloudRate];
    const double heldRate = b.held[kCloudRate];
    const double* trigger = b.in.trigger;
    const double heldTriggerValue = heldTrigger.load();
    const double jitter = b.range[kRangeJitter];
    for (std::int64_t k = 0; k < b.n; ++k) {
        const double hz = (rateSignal != nullptr ? rateSignal[k] : heldRate) * jitterScale;
        onsets.run(&hz, nullptr, false, sampleRate_, nullptr, 1,
                   [&](std::int64_t, double elapsed, bool) noexcept {
                       // The next period lasts between 1 − jitter/2 and 1 + jitter/2 periods.
                       jitterScale = 1.0 / (1.0 + jitter * streams[sJitter].centred());
                       startGrain(b, static_cast<int>(k), elapsed);
                   });
        const double x = trigger != nullptr ? trigger[k] : heldTriggerValue;
        const double elapsed = triggerEdges.next(std::isnan(x) ? 0.0 : x, false);
        if (elapsed >= 0.0) {
            startGrain(b, static_cast<int>(k), elapsed);
        }
    }
}

void vokCloud::renderGrains(Block& b) noexcept {
    // Every sounding grain to the block's end.
    renderUpTo(b, b.n);
    sampleClock += b.n;
    activeGrains.store(activeCount, std::memory_order_relaxed);
}
