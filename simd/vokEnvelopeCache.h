// The window values that the grains of one length and shape share, as a voice keeps them for its
// vector kernels: memory taken at creation, checked once a block and filled on the audio thread
// a few ages at a time.
#pragma once

#include "engine/vokGranulator.h"
#include "simd/vokSimd.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class vokEnvelopeCache {
public:
    /// Most ages held: grains of up to this many samples share the envelope.
    static constexpr std::int64_t kAges = 16384;
    /// Most samples (frames × channels) of a window whose envelope is shared.
    static constexpr std::int64_t kWindowSize = 8192;

    vokEnvelopeCache()
        : positions_(static_cast<std::size_t>(kAges), 0.0),
          values_(static_cast<std::size_t>(kAges), 0.0),
          window_(static_cast<std::size_t>(kWindowSize), 0.0f) {
        envelope_.positions = positions_.data();
        envelope_.values = values_.data();
    }

    /// Copies (not on the audio thread) hold the same envelope in memory of their own.
    vokEnvelopeCache(const vokEnvelopeCache& other) : vokEnvelopeCache() { *this = other; }
    vokEnvelopeCache& operator=(const vokEnvelopeCache& other) {
        if (this != &other) {
            positions_ = other.positions_;
            values_ = other.values_;
            window_ = other.window_;
            windowFrames_ = other.windowFrames_;
            windowChannels_ = other.windowChannels_;
            interp_ = other.interp_;
            sharing_ = other.sharing_;
            takers_ = other.takers_;
            blocks_ = other.blocks_;
            envelope_ = other.envelope_;
            envelope_.positions = positions_.data();
            envelope_.values = values_.data();
        }
        return *this;
    }

    /// The same window, reading, length and shape, and the same ages held.
    bool operator==(const vokEnvelopeCache& other) const {
        const auto held = static_cast<std::ptrdiff_t>(envelope_.filled);
        const auto copied = static_cast<std::ptrdiff_t>(windowFrames_ * windowChannels_);
        return windowFrames_ == other.windowFrames_ && windowChannels_ == other.windowChannels_ &&
               interp_ == other.interp_ && sharing_ == other.sharing_ && takers_ == other.takers_ &&
               blocks_ == other.blocks_ && envelope_.filled == other.envelope_.filled &&
               envelope_.step == other.envelope_.step &&
               envelope_.attack == other.envelope_.attack &&
               envelope_.decay == other.envelope_.decay &&
               envelope_.sustain == other.envelope_.sustain &&
               std::equal(positions_.begin(), positions_.begin() + held,
                          other.positions_.begin()) &&
               std::equal(values_.begin(), values_.begin() + held, other.values_.begin()) &&
               std::equal(window_.begin(), window_.begin() + copied, other.window_.begin());
    }

    /// What the kernels take for a call reading with interp: empty until share has filled it,
    /// and for a reading other than the one its values were read with.
    vokSharedEnvelope envelope(bool interp) const noexcept VOK_NONBLOCKING {
        return interp == interp_ ? envelope_ : vokSharedEnvelope{};
    }

    /// Empties the envelope: the kernels read the window themselves.
    void clear() noexcept VOK_NONBLOCKING {
        envelope_.filled = 0;
        windowFrames_ = 0;
        sharing_ = false;
    }

    /// Grains that must take the envelope in a block for it to be kept: below, comparing the
    /// window every block costs more than the reads it saves.
    static constexpr int kLeastTakers = 8;
    /// Blocks between two searches for a length and shape to share while none is shared.
    static constexpr std::uint32_t kSearchInterval = 16;

    /// Once a block, before its grains render. While at least kLeastTakers grains took the
    /// envelope in the last block, it is kept, and emptied when the window or the reading
    /// changed, in place too (the window is compared with a copy). Else nothing is shared, and
    /// every kSearchInterval blocks two sounding grains a few blocks old (so that filling up to
    /// them takes little) of one length and shape among pool[active[0, count)] give it anew.
    void startBlock(const vokTable& window, bool interp, const vokGrain* pool, const int* active,
                    int count, std::int64_t n) noexcept VOK_NONBLOCKING {
        const std::int64_t size = window.frames * window.channels;
        const int takers = takers_;
        takers_ = 0;
        ++blocks_;
        if (size > kWindowSize) {
            clear();
            return;
        }
        if (takers < kLeastTakers) {
            envelope_.filled = 0;
            sharing_ = false;
            if ((blocks_ - 1) % kSearchInterval != 0) {
                return;
            }
            const vokGrain* young = nullptr;
            for (int k = 0; k < count && !sharing_; ++k) {
                const vokGrain& g = pool[active[k]];
                if (!(g.envIncrement > 0.0) ||
                    g.envPhase > static_cast<double>(2 * n) * g.envIncrement) {
                    continue;
                }
                if (young == nullptr) {
                    young = &g;
                    envelope_.step = g.envIncrement;
                    envelope_.attack = g.attack;
                    envelope_.decay = g.decay;
                    envelope_.sustain = g.sustain;
                } else {
                    sharing_ = envelope_.takes(g);
                }
            }
            if (!sharing_) {
                return;
            }
            windowFrames_ = 0;
        }
        const auto bytes = static_cast<std::size_t>(size) * sizeof(float);
        if (window.frames != windowFrames_ || window.channels != windowChannels_ ||
            interp != interp_ || std::memcmp(window.data, window_.data(), bytes) != 0) {
            std::memcpy(window_.data(), window.data, bytes);
            windowFrames_ = window.frames;
            windowChannels_ = window.channels;
            interp_ = interp;
            envelope_.filled = 0;
        }
    }

    /// Fills the envelope up to the ages that the grains order[0, count) of its length and shape
    /// reach in the next n samples. read(envelope, position) is the window's value at an
    /// envelope position for grains of the envelope's shape, as the voice's steps read it.
    template <class Read>
    void share(const vokGrain* pool, const int* order, int count, std::int64_t n,
               Read read) noexcept VOK_NONBLOCKING {
        if (!sharing_) {
            return;
        }
        std::int64_t needed = 0;
        for (int k = 0; k < count; ++k) {
            const vokGrain& g = pool[order[k]];
            const double age = g.envPhase / envelope_.step;
            if (envelope_.takes(g) && age < static_cast<double>(kAges)) {
                needed = std::max(needed, static_cast<std::int64_t>(age) + n + 3);
                ++takers_;
            }
        }
        if (needed == 0) {
            return;
        }
        needed = std::min(needed, kAges);
        if (envelope_.filled == 0) {
            positions_[0] = 0.0;
            envelope_.filled = 1;
        }
        // The positions as each grain's steps reach them, and the window as its steps read it.
        for (std::int64_t a = envelope_.filled; a < needed; ++a) {
            const auto at = static_cast<std::size_t>(a);
            positions_[at] = positions_[at - 1] + envelope_.step;
            values_[at] = read(envelope_, positions_[at]);
        }
        envelope_.filled = std::max(envelope_.filled, needed);
    }

private:
    std::vector<double> positions_; // kAges positions of the envelope
    std::vector<double> values_;    // kAges window values
    std::vector<float> window_;     // the window the values were read from
    std::int64_t windowFrames_ = 0; // its frames; 0: none
    std::int64_t windowChannels_ = 0;
    bool interp_ = false;      // whether the values were read interpolating
    bool sharing_ = false;     // whether this block's grains of the length and shape share it
    int takers_ = 0;           // grains that took the envelope in this block
    std::uint32_t blocks_ = 0; // blocks started
    vokSharedEnvelope envelope_;
};
