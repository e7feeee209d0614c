// The grain engine shared by both voices: grain records, table views, and the abstract
// granulator that schedules, prepares, renders and retires grains one block at a time.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

// Marks a function of the audio path. clang-22 checks it (and RealtimeSanitizer enforces it at
// run time); other compilers see nothing.
#if defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::nonblocking)
#define VOK_NONBLOCKING [[clang::nonblocking]]
#endif
#endif
#ifndef VOK_NONBLOCKING
#define VOK_NONBLOCKING
#endif

/// The state of one grain. Positions are fractions; steps are per output sample.
struct vokGrain {
    double phase = 0.0;        ///< read position in the voice's source table, 0 to 1
    double envPhase = 0.0;     ///< progress through the grain's life; the grain ends at 1
    double increment = 0.0;    ///< step of `phase` per output sample
    double envIncrement = 1.0; ///< step of `envPhase` per output sample: 1 / length in samples
    double amplitude = 0.0;    ///< gain applied to every sample of the grain
    double gainLeft = 0.0;     ///< gain of the left output
    double gainRight = 0.0;    ///< gain of the right output
    double glisson = 0.0;      ///< relative change of the phase step over the grain's life
    double morph = 0.0;        ///< crossfade from the first (0) to the second (1) waveform
    double attack = 0.25;      ///< share of the life spent on the rising half of the window
    double decay = 0.25;       ///< share of the life spent on the falling half of the window
    double sustain = 0.5;      ///< share of the life that holds the window's midpoint
    std::int32_t offset = 0;   ///< start sample within the block; 0 once first rendered
};

/// A read-only view of one locked host buffer, valid for one audio block.
struct vokTable {
    const float* data = nullptr; ///< samples, interleaved by frame
    std::int64_t frames = 0;     ///< number of frames
    std::int64_t channels = 1;   ///< number of channels, the stride between frames
    double sampleRate = 44100.0; ///< the buffer's own rate in Hz, passed on unvalidated

    /// Data present, at least one frame and one channel.
    bool usable() const noexcept { return data != nullptr && frames > 0 && channels > 0; }
};

/// Truncates toward zero. NaN, infinities and magnitudes of 2^63 or more have no 64-bit form
/// and give the most negative 64-bit integer, which every table clamp turns into frame 0.
inline std::int64_t vokTruncate(double x) noexcept VOK_NONBLOCKING {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (x > -kTwoTo63 && x < kTwoTo63) {
        return static_cast<std::int64_t>(x);
    }
    return std::numeric_limits<std::int64_t>::min();
}

/// min(|x|, 1); NaN gives 0: the depths, shares and widths the setters take.
inline double vokUnitMagnitude(double x) noexcept {
    return std::isnan(x) ? 0.0 : std::fmin(std::fabs(x), 1.0);
}

/// x, not NaN, limited to 0 … 1.
inline double vokClampUnit(double x) noexcept {
    return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
}

/// Whether a table position lies in [0, 1), where the renderers read without repair.
inline bool vokInUnit(double position) noexcept VOK_NONBLOCKING {
    return position >= 0.0 && position < 1.0;
}

/// Writes silence into the first n samples of both outputs (nothing for n ≤ 0).
inline void vokSilence(double* left, double* right, std::int64_t n) noexcept VOK_NONBLOCKING {
    if (n > 0) {
        std::fill_n(left, n, 0.0);
        std::fill_n(right, n, 0.0);
    }
}

/// The largest whole number not above x, inline: clang turns std::floor into a library call.
/// Every double of magnitude 2^52 or more is already whole; NaN and infinities pass unchanged.
inline double vokFloor(double x) noexcept VOK_NONBLOCKING {
    constexpr double kTwoTo52 = 4503599627370496.0;
    if (!(x > -kTwoTo52 && x < kTwoTo52)) {
        return x;
    }
    const double whole = static_cast<double>(static_cast<std::int64_t>(x));
    return whole > x ? whole - 1.0 : whole;
}

/// Brings an advanced table position back into [0, 1): one period either way, else its
/// fractional part, else 0 (NaN, infinities).
inline double vokWrapPosition(double position) noexcept VOK_NONBLOCKING {
    if (position >= 1.0) {
        position = position + (-1.0);
    } else if (position < 0.0) {
        position = position + 1.0;
    }
    if (!vokInUnit(position)) {
        position = position - vokFloor(position);
        if (!vokInUnit(position)) {
            position = 0.0;
        }
    }
    return position;
}

/// Where a read at a position falls in a usable table: the scaled position, its base frame and,
/// for interpolation, the neighbour frame (the first after the last). Depends only on the
/// table's frame count, so tables of one length share it.
struct vokTableSpot {
    double x;       ///< position × frames
    std::int64_t i; ///< base frame, clamped into [0, frames − 1]
    std::int64_t j; ///< neighbour frame of i, as a loop
};

inline vokTableSpot vokLocate(std::int64_t frames, double position) noexcept VOK_NONBLOCKING {
    const double x = position * static_cast<double>(frames);
    std::int64_t i = vokTruncate(x);
    if (i >= frames - 1) {
        i = frames - 1;
    }
    if (i <= 0) {
        i = 0;
    }
    return {x, i, i + 1 < frames ? i + 1 : 0};
}

/// The first channel of a table at a located spot: the base frame, or with Interp the two-point
/// linear interpolation towards the neighbour.
template <bool Interp>
inline double vokReadAt(const vokTable& table, const vokTableSpot& spot) noexcept VOK_NONBLOCKING {
    const double a = table.data[spot.i * table.channels];
    if constexpr (!Interp) {
        return a;
    } else {
        const double b = table.data[spot.j * table.channels];
        return ((spot.x - static_cast<double>(spot.i)) * (b - a)) + a;
    }
}

/// Reads the first channel of a usable table at a position given as a fraction of its length,
/// as a loop: the lower neighbouring frame, or with Interp two-point linear interpolation in
/// which the last frame leans towards the first.
template <bool Interp>
inline double vokReadTable(const vokTable& table, double position) noexcept VOK_NONBLOCKING {
    return vokReadAt<Interp>(table, vokLocate(table.frames, position));
}

/// The abstract grain engine. A voice fills in prepareGrain and renderGrain.
class vokGranulator {
public:
    /// Most manual grain requests served by one block; the rest are dropped.
    static constexpr int kMaxRequestsPerBlock = 16;

    /// poolSize below 2 gives a pool of one grain; a sampleRate not above 0 gives 44100 Hz.
    vokGranulator(int poolSize, double sampleRate);
    virtual ~vokGranulator();

    vokGranulator(const vokGranulator&) = delete;
    vokGranulator& operator=(const vokGranulator&) = delete;

    /// Fills a fresh grain's phase and step; returns false to drop it.
    virtual bool prepareGrain(vokGrain& grain) noexcept VOK_NONBLOCKING = 0;
    /// Adds the grain's next n samples into the outputs; returns false once it has ended.
    virtual bool renderGrain(vokGrain& grain, double* left, double* right,
                             std::int64_t n) noexcept VOK_NONBLOCKING = 0;

    void setToggle(int on) noexcept;
    void setLevel(double level) noexcept;
    void setWidth(double width) noexcept;
    void setPanningMode(int manual) noexcept;
    void setLength(double milliseconds) noexcept;
    void setDensity(double grainsPerSecond) noexcept;
    void setRndLength(double depth) noexcept;
    void setRndDensity(double depth) noexcept;
    void setInterp(int on) noexcept;
    void setAbsoluteSR(double hz) noexcept;
    void setSeed(int value) noexcept;
    void setOverlap(int grains) noexcept;
    void grain() noexcept;

    /// One draw of the random source: u = state × 4.6566129e-10 + 1, about 0 to 2.
    double draw() noexcept VOK_NONBLOCKING;
    /// x scaled by one draw into about 0 … x.
    double unipolar(double x) noexcept VOK_NONBLOCKING { return x * (draw() * 0.5); }
    /// x scaled by one draw into about −x … x.
    double bipolar(double x) noexcept VOK_NONBLOCKING { return x * (draw() - 1.0); }

    /// Processes one block of n samples: both outputs end up holding the sum of all grains.
    void run(double* left, double* right, std::int64_t n) noexcept VOK_NONBLOCKING;
    /// Renders every sounding grain into the outputs in active-list order, which fixes the order
    /// of the sums, and retires the grains that end. Where several grains may be rendered at once.
    void renderActive(double* left, double* right, std::int64_t n) noexcept VOK_NONBLOCKING;
    /// Creates one grain starting at sample `position` of the current block, if it is admitted.
    void newGrain(int position) noexcept VOK_NONBLOCKING;

    /// Number of grain slots, fixed at construction.
    int poolSize() const noexcept { return static_cast<int>(grains.size()); }

    std::atomic<double> absoluteSR;       ///< output sample rate in Hz
    std::atomic<double> level{0.5};       ///< amplitude given to each new grain
    std::atomic<double> width{0.0};       ///< 0 to 1: random pan spread, or manual pan position
    std::atomic<double> length{0.085};    ///< grain length in seconds, before randomisation
    std::atomic<double> density{10.0};    ///< grains per second, before randomisation; > 0
    std::atomic<double> rndLength{0.0};   ///< 0 to 0.5: relative random deviation of the length
    std::atomic<double> rndDensity{0.0};  ///< 0 to 0.5: relative random deviation of the density
    std::atomic<bool> toggle{false};      ///< automatic emission on
    std::atomic<bool> panningMode{false}; ///< false: random within width; true: manual at width
    std::atomic<bool> interp{false};      ///< renderers interpolate table reads
    std::atomic<int> overlap;             ///< 1 to the pool size: most grains sounding at once
    std::atomic<int> grainRequests{0};    ///< manual triggers not yet served
    std::atomic<int> activeGrains{0};     ///< grains sounding after the last processed block
    std::atomic<int> seed{0};             ///< seed requested by setSeed
    std::atomic<bool> seedPending{false}; ///< a requested seed waits for the next block

    std::vector<vokGrain> grains; ///< the grain pool
    std::vector<int> activeList;  ///< [0, activeCount): pool indices of sounding grains
    std::vector<int> freeList;    ///< [0, freeCount): idle pool indices, a stack
    int activeCount = 0;          ///< valid entries of activeList
    int freeCount = 0;            ///< valid entries of freeList
    std::uint64_t interval = 0;   ///< samples from one automatic onset to the next
    std::uint64_t elapsed = 0;    ///< samples since the last automatic onset
    std::int32_t rngState = 0;    ///< state of the random source
};
