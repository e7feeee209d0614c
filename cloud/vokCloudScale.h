// The pitch scale of the cloud voice: degrees in semitones that repeat every octave, handed from
// message threads to the audio thread (the audio side never waits).
#pragma once

#include "engine/vokGranulator.h"
#include "engine/vokHandover.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory_resource>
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

/// The scale in force, written by messages and read once per block by the audio thread, each
/// new set of degrees handed over in the memory resource the scale is given.
class vokCloudScale {
public:
    explicit vokCloudScale(std::pmr::memory_resource* memory = std::pmr::get_default_resource())
        : handover_(memory) {}

    /// Message threads: replaces the degrees (any values; each is taken modulo 12; NaN and
    /// infinities are left out; beyond kMaxDegrees the rest are ignored). No degrees: free pitch.
    /// The degrees in force again take nothing. False when the resource had no memory for them:
    /// the scale in force stays.
    bool set(const double* degrees, int count) noexcept {
        vokCloudDegrees next{};
        int kept = 0;
        for (int i = 0; i < count && kept < vokCloudDegrees::kMaxDegrees; ++i) {
            if (!std::isfinite(degrees[i])) {
                continue;
            }
            const double d = degrees[i] - vokFloor(degrees[i] / 12.0) * 12.0;
            next.value[static_cast<std::size_t>(kept++)] = d < 12.0 ? d : 0.0;
        }
        const auto first = next.value.begin();
        std::sort(first, first + kept);
        next.count = static_cast<int>(std::unique(first, first + kept) - first);
        const std::lock_guard<std::mutex> writers(writers_);
        if (std::equal(first, first + next.count, given_.value.begin(),
                       given_.value.begin() + given_.count)) {
            return true;
        }
        try {
            handover_.publish(next);
        } catch (...) {
            return false;
        }
        given_ = next;
        return true;
    }

    /// Audio thread: the latest degrees published, valid until the next call.
    const vokCloudDegrees& current() noexcept VOK_NONBLOCKING {
        const vokCloudDegrees* degrees = handover_.take();
        return degrees != nullptr ? *degrees : kFreePitch;
    }

private:
    static constexpr vokCloudDegrees kFreePitch{};
    vokHandover<vokCloudDegrees> handover_;
    std::mutex writers_;      // between message threads only: given_ and the order of offers
    vokCloudDegrees given_{}; // the degrees last handed over
};
