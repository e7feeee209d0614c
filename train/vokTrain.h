// The pulsar-train voice: a fundamental (pulsars per second) and up to eight formants (each
// pulsaret's own frequency), all signals, with onsets between samples, masking, hard sync and
// equal-power placement over N channels.
#pragma once

#include "engine/vokGranulator.h"
#include "engine/vokHandover.h"
#include "engine/vokOnsetScheduler.h"
#include "engine/vokPool.h"
#include "simd/vokVoiceKernels.h"
#include "train/vokWaveSet.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory_resource>
#include <vector>

/// A waveform or envelope made from a buffer, with the audio thread's mark of whether a sounding
/// pulsaret still reads it.
struct vokBufferShape {
    vokShapeSet set;
    bool read = false;
};

/// One sounding pulsaret: one formant of one pulsar.
struct vokPulse {
    double phase = 0.0;        ///< position in the waveform's period, 0 to 1
    double increment = 0.0;    ///< periods per sample: formant / rate
    double envPhase = 0.0;     ///< progress through the pulsaret's life, 0 to 1
    double envIncrement = 0.0; ///< 1 / (life in samples)
    double attack = 0.0;       ///< share of the life rising (segments envelope)
    double decay = 0.0;        ///< share of the life falling (segments envelope)
    double gainA = 0.0;        ///< gain into channelA (amplitude and pan)
    double gainB = 0.0;        ///< gain into channelB
    std::int32_t channelA = 0; ///< first output channel
    std::int32_t channelB = 0; ///< second output channel (the neighbour the pan leans to)
    std::int32_t offset = 0;   ///< first sample of the block still to render; 0 between blocks
    bool segments = false;     ///< the envelope is read in three segments
    // The tables, taken at the onset and read until the pulsaret ends.
    const vokShapeLevel* wave = nullptr;      ///< the waveform's level
    const vokShapeLevel* envelope = nullptr;  ///< the envelope's table
    vokBufferShape* waveSource = nullptr;     ///< the buffer's set the wave is from, or null
    vokBufferShape* envelopeSource = nullptr; ///< the buffer's set the envelope is from, or null
};

/// The pulsarets' slots and their lists (vokPoolLists, with the voice's `sounding` as the count
/// of the active list), handed over whole when the voice limit changes.
struct vokPulsePool {
    using allocator_type = std::pmr::polymorphic_allocator<>;
    /// Every slot idle; allocates from `memory`.
    vokPulsePool(std::size_t slots, const allocator_type& memory);

    std::pmr::vector<vokPulse> pulses;
    std::pmr::vector<int> activeList;
    std::pmr::vector<int> freeList;
    int freeCount = 0;
};

/// The signals of one block. Every pointer but sync, trigger and phase holds n samples.
struct vokTrainBlock {
    const double* fundamental = nullptr;        ///< Hz; magnitude counts, 0: pulsars by sync alone
    std::array<const double*, 8> formants = {}; ///< Hz, one per formant in use
    const double* sync = nullptr;               ///< hard sync (rises, phasor wraps); may be null
    double* const* outputs = nullptr;           ///< the audio channels
    int channels = 1;                           ///< how many: 1 … kMaxChannels
    double* trigger = nullptr;                  ///< 1 at each onset's sample, else 0; may be null
    double* phase = nullptr;                    ///< the period's phase, 0 to 1; may be null
    std::int64_t n = 0;                         ///< samples in the block
};

/// The train voice. All memory is taken by the constructor (and by the shape builders, off the
/// audio thread); process() allocates nothing, locks nothing and makes no system call.
class vokTrain {
public:
    static constexpr int kMaxFormants = 8;
    static constexpr int kMaxChannels = 64;
    static constexpr int kMaxVoices = 4096;
    /// Channel masking: off (pan), through a list in turn, or at random from the list.
    enum ChannelMode : int { kChannelsPanned = 0, kChannelsInTurn = 1, kChannelsRandom = 2 };
    /// Placement of the pan range over the channels.
    enum PanLayout : int { kPanLine = 0, kPanCircle = 1 };

    /// formants 1 … 8 and voices 1 … 4096 (each clamped), rate in Hz (44100 when not above 0).
    /// The pulsaret pools and what hands them and the buffer tables over come from `memory`;
    /// the tables built from a buffer (setWaveform, setEnvelope) still use the global heap.
    vokTrain(int formants, int voices, double sampleRate,
             std::pmr::memory_resource* memory = std::pmr::get_default_resource());

    vokTrain(const vokTrain&) = delete;
    vokTrain& operator=(const vokTrain&) = delete;

    /// Renders one block. Outputs are cleared first; each pulsaret takes the waveform and the
    /// envelope of its onset and reads them until it ends.
    void process(const vokTrainBlock& block) noexcept VOK_NONBLOCKING;

    /// Main thread: a buffer's first channel as the waveform (band-limited per octave here, off
    /// the audio thread); null data or no frames: silence until another waveform is given.
    void setWaveform(const float* data, std::int64_t frames, std::int64_t channels);
    /// Main thread: a buffer's first channel as the envelope; null data or no frames: silence.
    void setEnvelope(const float* data, std::int64_t frames, std::int64_t channels);
    /// Main thread: back to the built-in waveform / envelope.
    void useBuiltinWaveform();
    void useBuiltinEnvelope();
    /// Main thread: frees what the audio thread has let go of.
    void collect() noexcept;

    /// Starts the train afresh at the next block: its next moving sample is an onset.
    void requestReset() noexcept { resetPending.store(true); }
    /// The seed for the random choices from the next block on (N ≥ 1); 0 draws from the clock.
    void setSeed(int value) noexcept;
    /// burst B R: B pulsars sound, R are silent, repeating from the next onset; R 0 turns it off.
    void setBurst(int sounding, int silent) noexcept;
    /// The channel list of channel masking (0-based; channels a block lacks are skipped when
    /// met); empty: every channel in order.
    void setChannelList(const int* channels, int count) noexcept;
    /// Main thread: at most 1 … 4096 pulsarets (clamped) sound at once from the next block on.
    /// The sounding ones move over and sound on, also beyond a lower limit: the new pool has
    /// room for the old limit too.
    void setVoices(int voices);

    int formantCount() const noexcept { return formants_; }
    /// The i-th sounding pulsaret, in the order they are rendered (audio side; for tests between
    /// blocks).
    const vokPulse& pulse(int i) const noexcept {
        return pool_
            ->pulses[static_cast<std::size_t>(pool_->activeList[static_cast<std::size_t>(i)])];
    }

    // Parameters, stored by the binding from any thread and read once per onset or block.
    std::atomic<double> absoluteSR;                           ///< output rate in Hz
    std::atomic<double> cycles{1.0};                          ///< periods per pulsaret, > 0
    std::atomic<bool> antialias{true};                        ///< read band-limited versions
    std::atomic<bool> cubic{true};                            ///< cubic (else linear) reads
    std::atomic<int> panLayout{kPanLine};                     ///< a PanLayout
    std::atomic<int> waveShape{0};                            ///< built-in vokWaveShape
    std::atomic<int> envelopeShape{1};                        ///< built-in vokEnvelopeShape
    std::atomic<double> attack{0.125};                        ///< segments: rising share 0…0.5
    std::atomic<double> decay{0.125};                         ///< segments: falling share 0…0.5
    std::array<std::atomic<double>, kMaxFormants> amplitudes; ///< per formant, any number
    std::array<std::atomic<double>, kMaxFormants> pans;       ///< per formant, 0 … 1
    std::array<std::atomic<bool>, kMaxFormants> formantOn;    ///< per-formant mask
    std::atomic<double> probability{1.0};                     ///< 0 … 1: chance a pulsar sounds
    std::atomic<int> channelMode{kChannelsPanned};            ///< a ChannelMode
    std::atomic<int> seed{0};                                 ///< seed requested by setSeed
    std::atomic<bool> seedPending{false};                     ///< applied at the next block
    std::atomic<bool> resetPending{false};                    ///< requestReset waits
    std::atomic<int> voices{0};                               ///< the limit as last asked for
    std::atomic<int> activeCount{0};      ///< pulsarets sounding after the last block
    std::atomic<std::int64_t> dropped{0}; ///< pulsarets refused because the pool was full

    // Audio-thread state, public for tests.
    vokOnsetScheduler scheduler; ///< the onsets
    int sounding = 0;            ///< pulsarets sounding: the length of the pool's active list
    int movedOver = 0;         ///< pulsarets the last new pool took over: the most beyond the limit
    std::int32_t rngState = 0; ///< the random source (as the grain engine's)
    std::int64_t burstPosition = 0; ///< pulsars into the burst pattern
    std::int64_t listPosition = 0;  ///< pulsars into the channel list
    /// The vector kernel of the pulsarets (vokVoiceKernelsChosen), or null: the scalar loop.
    vokTrainKernel kernel = vokVoiceKernelsChosen().train;

private:
    // Draws the next u in about 0 … 2, as the grain engine does.
    double draw() noexcept VOK_NONBLOCKING;
    struct Pulsar;
    // Takes the shapes offered and chooses the tables new pulsarets read this block.
    void takeShapes() noexcept VOK_NONBLOCKING;
    // Starts the pulsarets of one pulsar at sample k of the block, `elapsed` samples late: its
    // masks, then each formant's placement.
    void startPulsar(const vokTrainBlock& block, std::int64_t k,
                     double elapsed) noexcept VOK_NONBLOCKING;
    // The burst, probability and channel masks of one pulsar, drawing twice whatever they are:
    // the channel of a masked pulsar, −1 for a panned one, below −1 for a silent one.
    int masks(const vokTrainBlock& block) noexcept VOK_NONBLOCKING;
    void placeFormant(const vokTrainBlock& block, std::int64_t k, double elapsed, int formant,
                      const Pulsar& pulsar) noexcept VOK_NONBLOCKING;
    // Mixes every pulsaret into the outputs up to sample `to` of the block and retires the ones
    // that have ended, so that their voices are free from `to` on.
    void renderAll(const vokTrainBlock& block, std::int64_t to) noexcept VOK_NONBLOCKING;
    // Lets go of the buffer tables that no sounding pulsaret reads any more.
    void releaseUnread() noexcept VOK_NONBLOCKING;

    int formants_;
    // The lists of the block's pool.
    vokPoolLists<std::pmr::vector<int>> lists() noexcept {
        return {pool_->activeList, pool_->freeList, sounding, pool_->freeCount};
    }

    vokHandover<vokPulsePool> pools_;
    vokPulsePool* pool_ = nullptr; // the block's pool
    vokHandover<vokBufferShape> waveform_;
    vokHandover<vokBufferShape> envelope_;
    std::atomic<bool> waveFromBuffer_{false};
    std::atomic<bool> envelopeFromBuffer_{false};
    std::atomic<int> burstSounding_{0};
    std::atomic<int> burstSilent_{0};
    std::atomic<int> burstGeneration_{0};
    int burstSeen_ = 0;
    std::array<std::atomic<int>, kMaxChannels> channelList_;
    std::atomic<int> channelListCount_{0};
    std::array<const vokShapeSet*, 4> builtinWaves_{};
    std::array<const vokShapeSet*, 6> builtinEnvelopes_{};
    const vokShapeSet silence_{};
    // This block's tables for new pulsarets, and the buffers they come from (null: built-in).
    const vokShapeSet* wave_ = nullptr;
    const vokShapeSet* envelopeSet_ = nullptr;
    vokBufferShape* waveSource_ = nullptr;
    vokBufferShape* envelopeSource_ = nullptr;
    bool segments_ = false; // this block's envelope is read in three segments
};
