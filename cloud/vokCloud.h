// The cloud voice: a sample granulator driven per sample by control signals, reading a buffer of
// any channel count or a live ring buffer that can be frozen, with seeded per-quantity random
// ranges, a pitch scale, a voice limit that drops or steals, and an N-channel equal-power pan.
#pragma once

#include "cloud/vokCloudEvents.h"
#include "cloud/vokCloudScale.h"
#include "cloud/vokCloudWindows.h"
#include "engine/vokGranulator.h"
#include "engine/vokHandover.h"
#include "engine/vokOnsetScheduler.h"
#include "engine/vokPool.h"
#include "engine/vokRandom.h"
#include "simd/vokVoiceKernels.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory_resource>
#include <vector>

/// The quantities latched by each grain at its onset sample, each from a signal or a held value.
enum vokCloudControl : int {
    kCloudPosition,  ///< fraction of the buffer 0 … 1, or seconds behind the live write head
    kCloudRate,      ///< grains per second; its magnitude counts
    kCloudPitch,     ///< transposition in semitones
    kCloudLength,    ///< grain length in ms
    kCloudPan,       ///< 0 … 1 across the output channels
    kCloudAmplitude, ///< gain of the grain
    kCloudControls
};

/// The random ranges, each the full width of a band centred on its value, in its unit.
enum vokCloudRange : int {
    kRangePosition,  ///< as the position
    kRangePitch,     ///< semitones
    kRangeLength,    ///< ms
    kRangePan,       ///< pan units
    kRangeAmplitude, ///< gain
    kRangeJitter,    ///< onset displacement, as a share of the onset period, 0 … 1
    kCloudRanges
};

/// How a grain chooses the buffer channel it reads.
enum class vokCloudChannelMode : int { fixed, roundrobin, random, pairs };

/// The live ring: the input of the last frames of audio, written once per block.
struct vokCloudRing {
    /// frames ≥ 1; allocates from `memory`, so it is made off the audio thread.
    vokCloudRing(std::int64_t frames, std::pmr::memory_resource* memory);

    std::pmr::vector<float> data; ///< the samples, one channel
    std::int64_t index = 0;       ///< where the next frame goes, 0 … frames − 1
    std::int64_t head = 0;        ///< frames written since the ring was made
    int seamLeft = 0;             ///< frames of the unfreezing crossfade still to write
    std::int64_t seamStart = 0;   ///< where writing resumed after the freeze
    bool frozen = false;          ///< the freeze state of the last block

    std::int64_t frames() const noexcept { return static_cast<std::int64_t>(data.size()); }
};

/// One grain of the cloud: constants worked out at its onset, and its running state.
struct vokCloudGrain {
    double position = 0.0;         ///< buffer grains: read position in frames, [0, frames)
    double age = 0.0;              ///< live grains: frames between the read position and the newest
    double increment = 0.0;        ///< frames read per output sample, negative when reversed
    double envPhase = 0.0;         ///< progress through the life, 0 … 1; the grain ends at 1
    double envIncrement = 0.0;     ///< 1 / length in samples
    double amplitude = 0.0;        ///< gain of every sample
    double fade = 1.0;             ///< the steal fade's gain, from 1 down to 0
    double fadeStep = 0.0;         ///< 0, or −1 / fade samples once stolen
    double taperEdge = 0.5;        ///< built-in windows: half the tapered share
    double taperScale = 1.0;       ///< 0.5 / taperEdge
    const double* shape = nullptr; ///< built-in window table, or null for the buffer window
    std::array<double, 4> gain{};  ///< output gains: two for each source channel read
    std::array<int, 4> out{};      ///< the output channels of those gains
    std::array<std::int64_t, 2> source{}; ///< buffer channels read (the second by pairs)
    std::uint32_t sourceName = 0;         ///< which buffer~ name it reads (vokCloudTables)
    std::uint32_t windowName = 0;         ///< which window buffer~ name it reads
    bool pair = false;                    ///< reads two channels onto neighbouring outputs
    bool live = false;                    ///< reads the live ring
    std::int32_t offset = 0;              ///< first sample of the block still to render
    std::int32_t fadeFrom = 0;            ///< sample of the current block where the fade starts
    bool begun = false;                   ///< rendered already in the current block
    std::uint64_t birth = 0;              ///< onset order, to steal the oldest
};

/// What the voice is built for; changing any of it means building a new voice or ring.
struct vokCloudConfig {
    int voices = 128;            ///< grains sounding at once, 1 … 4096
    int chans = 2;               ///< output channels, 1 … 64
    double sampleRate = 44100.0; ///< output rate in Hz; not above 0 gives 44100
    double bufferSeconds = 0.0;  ///< live ring length; 0 makes no ring
    int carried = 0; ///< grains a voice it replaces may hand over (continueFrom): pool room
};

/// The signals of one block, each n samples or null (then the held value or silence serves).
struct vokCloudInputs {
    const double* live = nullptr;                        ///< the input written into the ring
    std::array<const double*, kCloudControls> control{}; ///< per-grain controls
    const double* trigger = nullptr;                     ///< a grain at each rise above 0
};

/// The buffers of one block, by the name they were given under: the n-th name given to the
/// buffer role (from 0) is in source[n % kNames], and likewise for the window. A grain reads the
/// buffer~ of the name current at its onset until it ends, while that buffer~ exists; a grain
/// whose name is more than one behind the current ends.
struct vokCloudTables {
    static constexpr int kNames = 3;
    std::array<vokTable, kNames> source{};
    std::array<vokTable, kNames> window{};
    std::uint32_t sourceName = 0; ///< the current buffer~'s name number
    std::uint32_t windowName = 0; ///< the current window buffer~'s name number

    /// The slot of name n.
    static std::size_t slot(std::uint32_t n) noexcept { return n % kNames; }
};

class vokCloud {
public:
    static constexpr int kMaxVoices = 4096;
    static constexpr int kMaxChans = 64;
    static constexpr int kSeamFrames = 64;         ///< unfreezing crossfade
    static constexpr double kStealSeconds = 0.002; ///< fade of a stolen grain
    static constexpr int kMaxRequestsPerBlock = 16;

    /// Clamps the configuration into range and allocates everything from `memory`: the grain
    /// pool, the rings and their hand-over.
    explicit vokCloud(const vokCloudConfig& config,
                      std::pmr::memory_resource* memory = std::pmr::get_default_resource());
    /// The same from an allocator's resource, so that a hand-over's make gives it its own.
    using allocator_type = std::pmr::polymorphic_allocator<>;
    vokCloud(const vokCloudConfig& config, const allocator_type& allocator)
        : vokCloud(config, allocator.resource()) {}
    ~vokCloud();
    vokCloud(const vokCloud&) = delete;
    vokCloud& operator=(const vokCloud&) = delete;

    /// Ring frames that `seconds` of live input take at `sampleRate` (at least 1).
    static std::int64_t ringFrames(double seconds, double sampleRate) noexcept;
    /// Message side: hands a new ring of `frames` to the audio thread, which takes it at its
    /// next block; frees any ring the audio thread has let go.
    void installRing(std::int64_t frames);
    /// Message side: frees a ring the audio thread has let go, if any.
    void collectRing();
    /// Message side: whether a ring was made with the voice or installed since.
    bool hasRing() const noexcept { return ringGiven_.load(); }
    /// Message side: the seed for the next block; 0 draws one from the clock.
    void setSeed(std::int64_t value) noexcept;
    /// Message side: one grain at the start of the next block (at most 16 per block).
    void requestGrain() noexcept { grainRequests.fetch_add(1); }

    /// Audio thread, before this voice's first block: carries on from `old`, the voice it
    /// replaces, as if it had played all along. The random streams keep their positions (and
    /// a seed `old` has not yet applied is applied here, unless this voice has a newer one), the
    /// onset clock its phase, the live ring its frames; every sounding grain goes on sounding,
    /// its lengths and reads rescaled to a new sample rate, its gains kept on the channels this
    /// voice has, on the buffer~ names it started under (sourceRead, windowRead carried over).
    /// Sounding grains beyond the voice limit fade out as stolen ones do.
    /// The ring moves over whole only between voices of one memory resource.
    void continueFrom(vokCloud& old) noexcept VOK_NONBLOCKING;
    /// Takes the seed `older` has not yet applied, unless this voice has a newer one.
    void inheritSeed(vokCloud& older) noexcept VOK_NONBLOCKING;

    /// Audio thread: one block of n samples into outs[0 … chans − 1]. `source` is the buffer
    /// (unused while `live` is on), `window` the window buffer (read for the buffer shape).
    void process(double* const* outs, std::int64_t n, const vokCloudInputs& in,
                 const vokTable& source, const vokTable& window) noexcept VOK_NONBLOCKING;
    /// The same with the buffers of the names given before the current (see vokCloudTables).
    void process(double* const* outs, std::int64_t n, const vokCloudInputs& in,
                 const vokCloudTables& tables) noexcept VOK_NONBLOCKING;

    /// Frames between the newest ring frame and any read position: a block plus the
    /// interpolation's reach ahead of its base frame.
    std::int64_t guardFrames() const noexcept VOK_NONBLOCKING;

    int voices() const noexcept { return voices_; }
    int chans() const noexcept { return chans_; }
    double sampleRate() const noexcept { return sampleRate_; }

    // Held values of the controls, used where no signal is connected.
    std::array<std::atomic<double>, kCloudControls> held;
    std::array<std::atomic<double>, kCloudRanges> range; ///< random ranges, 0 = none
    std::atomic<double> heldTrigger{0.0}; ///< the trigger's value where no signal is connected
    std::atomic<double> reverse{0.0};     ///< probability that a grain reads backwards, 0 … 1
    std::atomic<double> root{0.0};        ///< the scale's root, semitones
    std::atomic<double> share{0.5};       ///< tapered share of tukey and trapezoid, 0 … 1
    std::atomic<int> shape{static_cast<int>(vokCloudShape::hann)}; ///< a vokCloudShape
    std::atomic<int> channelMode{0};                               ///< a vokCloudChannelMode
    std::atomic<int> channel{0};     ///< buffer channel of the fixed mode and of pairs, from 0
    std::atomic<bool> cubic{true};   ///< cubic Hermite reads; false: linear
    std::atomic<bool> steal{false};  ///< at the voice limit, fade out the oldest grain
    std::atomic<bool> events{false}; ///< report each grain into `eventQueue`
    std::atomic<bool> live{false};   ///< grains read the ring instead of the buffer
    std::atomic<bool> freeze{false}; ///< the ring is not written
    std::atomic<bool> circle{false}; ///< pan wraps around the channels (else a line)
    std::atomic<int> maxBlock{64};   ///< the longest block expected, for the live guard
    vokCloudScale scale;             ///< the pitch scale, held in the voice's resource

    std::atomic<int> grainRequests{0};           ///< grains asked for by message
    std::atomic<int> activeGrains{0};            ///< grains sounding after the last block
    std::atomic<std::uint64_t> droppedGrains{0}; ///< onsets refused at the voice limit
    std::atomic<std::uint64_t> refusedLive{0};   ///< live grains that found no safe start
    std::atomic<std::uint64_t> lostEvents{0};    ///< events the full queue could not take
    vokCloudEventQueue eventQueue;               ///< grain events for the message side

    /// Live input samples written into the ring as 0: NaN, infinities, beyond the float range.
    std::atomic<std::uint64_t> nonFiniteInput{0};

    // Audio-thread state, public for tests.
    std::pmr::vector<vokCloudGrain> grains; ///< the pool: voices for sounding grains and fades
    std::pmr::vector<int> activeList;       ///< [0, activeCount): pool indices sounding
    std::pmr::vector<int> freeList;         ///< [0, freeCount): idle pool indices
    int activeCount = 0;
    int freeCount = 0;
    int unstolenCount = 0;            ///< sounding grains not fading: what the limit counts
    std::array<vokStream, 8> streams; ///< one random stream per quantity
    vokOnsetScheduler onsets;         ///< the rate's phase accumulator
    double jitterScale = 1.0;         ///< the rate's factor until the next onset
    vokEdgeDetector triggerEdges;     ///< rises of the trigger signal
    std::int64_t sampleClock = 0;     ///< samples processed before this block
    std::uint64_t births = 0;         ///< grains started
    std::uint64_t roundRobin = 0;     ///< onsets counted by the round-robin channel mode
    vokCloudRing* ring = nullptr;     ///< the live ring the audio thread uses (owned)
    /// Which slots of vokCloudTables the grains sounding after the last block read: the
    /// binding locks those buffers besides the current ones.
    std::array<bool, vokCloudTables::kNames> sourceRead{};
    std::array<bool, vokCloudTables::kNames> windowRead{};
    bool fastPath = true; ///< buffer grains take fast runs; false gives the guarded reference
    /// The vector kernel of the fast runs (vokVoiceKernelsChosen), or null: the scalar steps.
    vokCloudKernel kernel = vokVoiceKernelsChosen().cloud;

private:
    struct Block;
    struct Latch;
    // The passes of a block.
    void takeHandovers() noexcept VOK_NONBLOCKING;
    Block snapshot(double* const* outs, std::int64_t n, const vokCloudInputs& in,
                   const vokCloudTables& tables) noexcept VOK_NONBLOCKING;
    void prepareLive(Block& block) noexcept VOK_NONBLOCKING;
    void scheduleOnsets(Block& block) noexcept VOK_NONBLOCKING;
    void renderGrains(Block& block) noexcept VOK_NONBLOCKING;
    // A grain's onset: latch its controls, place it (live or buffer), admit it to the pool.
    void startGrain(Block& block, int sample, double delta) noexcept VOK_NONBLOCKING;
    Latch latch(const Block& block, int sample) noexcept VOK_NONBLOCKING;
    bool placeLive(const Block& block, const Latch& latched, double lengthSamples,
                   vokCloudGrain& grain, vokCloudEvent& event) noexcept VOK_NONBLOCKING;
    bool placeBuffer(const Block& block, const Latch& latched, double delta, vokCloudGrain& grain,
                     vokCloudEvent& event) noexcept VOK_NONBLOCKING;
    bool admit(Block& block, const vokCloudGrain& grain, int sample) noexcept VOK_NONBLOCKING;
    /// Renders every sounding grain from where it stands up to sample `to` of the block, and
    /// retires the ones that have ended, so that their voices are free from `to` on.
    void renderUpTo(Block& block, std::int64_t to) noexcept VOK_NONBLOCKING;
    /// Renders one grain up to `to`; false once it has ended.
    bool renderOne(Block& block, vokCloudGrain& grain, std::int64_t to) noexcept VOK_NONBLOCKING;
    /// A grain's first rendering in a block: a live grain about to leave the readable frames
    /// starts its fade, a buffer grain follows its buffer's size and channels.
    void begin(const Block& block, vokCloudGrain& grain, const vokTable& source,
               std::int64_t from) noexcept VOK_NONBLOCKING;
    void writeRing(const double* input, std::int64_t n, bool frozen) noexcept VOK_NONBLOCKING;
    // The parts of continueFrom.
    void carryRing(vokCloud& old) noexcept VOK_NONBLOCKING;
    void carryGrains(const vokCloud& old) noexcept VOK_NONBLOCKING;
    void fadeBeyondLimit() noexcept VOK_NONBLOCKING;
    void applySeed(std::uint64_t seed) noexcept VOK_NONBLOCKING;

    int voices_;
    int chans_;
    double sampleRate_;
    const vokCloudWindows& windows_;
    std::pmr::memory_resource* memory_;
    std::atomic<std::int64_t> pendingSeed_{-1}; ///< the seed for the next block, or −1 for none
    vokHandover<vokCloudRing> rings_;           ///< rings installed, and the ones let go
    std::atomic<bool> ringGiven_{false};
    // At the voice limit an onset renders the grains up to itself only when one of them may
    // have ended by then: none can before soonestEnd_ (a sample counted from the voice's
    // first), unless a grain waits for its first rendering of the block (unbegun_).
    std::int64_t soonestEnd_ = 0;
    bool unbegun_ = false;
};
