// The grain engine shared by both voices: the grain record and the abstract granulator that
// schedules, prepares, renders and retires grains one block at a time.
#pragma once

#include "engine/vokNonblocking.h"
#include "engine/vokNumeric.h"
#include "engine/vokPool.h"
#include "engine/vokRandom.h"
#include "engine/vokTable.h"

#include <atomic>
#include <cstdint>
#include <vector>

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
    /// Renders at once the next n samples of consecutive active grains from list position
    /// `first` on, none of which ends in the block, as renderGrain would one by one; returns how
    /// many (0: none, renderGrain takes the grain at `first`). This engine renders none.
    virtual int renderBatch(int first, double* left, double* right,
                            std::int64_t n) noexcept VOK_NONBLOCKING;

    // The setters follow the engine's own rules. The objects do not call them: their message
    // handlers convert through binding/vokMessages.h, whose rules differ in places, and store
    // into the fields directly.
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
    /// How many consecutive active grains from list position `first` on have started before
    /// this block and satisfy `takes`.
    template <class Takes>
    int countBatchable(int first, Takes takes) const noexcept VOK_NONBLOCKING {
        int count = 0;
        while (first + count < activeCount) {
            const vokGrain& g = grains[static_cast<std::size_t>(
                activeList[static_cast<std::size_t>(first + count)])];
            if (g.offset != 0 || !takes(g)) {
                break;
            }
            ++count;
        }
        return count;
    }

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
    // The onset clock. After every block run, the last automatic onset lies elapsed + 1 samples
    // before the next block's first sample (counting blocks with toggle off), so the next onset
    // falls at sample interval − 1 − elapsed of that block, or at its first sample once that
    // place has passed.
    std::uint64_t interval = 0; ///< samples from one automatic onset to the next, set by newGrain
    std::uint64_t elapsed = 0;  ///< samples that followed the last automatic onset, to block end
    std::int32_t rngState = 0;  ///< state of the random source
};
