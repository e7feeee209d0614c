// The pitch scale of the cloud voice: degrees in semitones that repeat every octave, published
// from message threads to the audio thread through a triple buffer (the audio side never waits).
#pragma once

#include "engine/vokGranulator.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>

/// A set of degrees within one octave, sorted, and the snapping of a pitch to them.
struct vokCloudDegrees {
    static constexpr int kMaxDegrees = 128;
    int count = 0;                         ///< 0: free pitch
    std::array<double, kMaxDegrees> value; ///< [0, count): degrees in [0, 12), ascending

    /// The degree (plus whole octaves, measured from `root`) nearest to `pitch`, in semitones;
    /// `pitch` itself when there are no degrees or it is not finite.
    double snap(double pitch, double root) const noexcept VOK_NONBLOCKING {
        if (count == 0 || !std::isfinite(pitch - root)) {
            return pitch;
        }
        const double q = pitch - root;
        const double octave = vokFloor(q / 12.0);
        const double r = q - octave * 12.0;
        // The degree below the lowest one is the highest one an octave down, and the degree
        // above the highest the lowest an octave up.
        double best = value[static_cast<std::size_t>(count - 1)] - 12.0;
        for (int i = 0; i <= count; ++i) {
            const double d = i < count ? value[static_cast<std::size_t>(i)] : value[0] + 12.0;
            if (std::fabs(r - d) < std::fabs(r - best)) {
                best = d;
            }
        }
        return root + (octave * 12.0 + best);
    }
};

/// The scale in force, written by messages and read once per block by the audio thread.
class vokCloudScale {
public:
    /// Message threads: replaces the degrees (any values; each is taken modulo 12; NaN and
    /// infinities are left out; beyond kMaxDegrees the rest are ignored). No degrees: free pitch.
    void set(const double* degrees, int count) noexcept {
        const std::lock_guard<std::mutex> writers(writers_);
        vokCloudDegrees& slot = slots_[static_cast<std::size_t>(back_)];
        int kept = 0;
        for (int i = 0; i < count && kept < vokCloudDegrees::kMaxDegrees; ++i) {
            if (!std::isfinite(degrees[i])) {
                continue;
            }
            const double d = degrees[i] - vokFloor(degrees[i] / 12.0) * 12.0;
            slot.value[static_cast<std::size_t>(kept++)] = d < 12.0 ? d : 0.0;
        }
        const auto first = slot.value.begin();
        std::sort(first, first + kept);
        slot.count = static_cast<int>(std::unique(first, first + kept) - first);
        back_ = middle_.exchange(back_ | kFresh) & kIndex;
    }

    /// Audio thread: the latest degrees published.
    const vokCloudDegrees& current() noexcept VOK_NONBLOCKING {
        if ((middle_.load(std::memory_order_acquire) & kFresh) != 0) {
            front_ = middle_.exchange(front_) & kIndex;
        }
        return slots_[static_cast<std::size_t>(front_)];
    }

private:
    static constexpr int kIndex = 3;
    static constexpr int kFresh = 4;
    std::array<vokCloudDegrees, 3> slots_{};
    std::mutex writers_; // between message threads only
    int back_ = 2;       // the writers' slot
    std::atomic<int> middle_{1};
    int front_ = 0; // the audio thread's slot
};
