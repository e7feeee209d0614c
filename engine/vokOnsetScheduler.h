// Onsets between samples: a phase accumulator driven per sample by a frequency signal, with hard
// sync (or triggers) from a second signal, each onset placed at its exact sub-sample time.
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/vokNonblocking.h"
#include "engine/vokNumeric.h"

/// The largest double below 1: keeps a sub-sample time that rounds up inside [0, 1).
inline constexpr double kVokBelowOne = 1.0 - 0x1p-53;

/// Edges of a sync or trigger signal: a rise (a sample > 0 after a sample ≤ 0) and, when asked
/// for, a phasor's wrap (a fall of more than 0.5 after a rising step of less than 0.5, so that
/// the end of a trigger or a gate is no wrap), each found at the linear crossing between the two
/// samples. The last sample and step are kept across blocks (0 before the first block).
struct vokEdgeDetector {
    double previous = 0.0;     ///< the last sample seen
    double previousStep = 0.0; ///< the last sample minus the one before it
    bool fromZero = false;     ///< the last edge found was a rise from exactly 0

    /// Samples from the edge to `sample` (0 to below 1), or −1 when the sample ends no edge.
    /// A rise from exactly 0 (a gate or a trigger) falls on its first positive sample.
    double next(double sample, bool wraps) noexcept VOK_NONBLOCKING {
        const double before = previous;
        const double rising = previousStep;
        previous = sample;
        previousStep = sample - before;
        fromZero = false;
        double elapsed = -1.0;
        if (sample > 0.0 && before <= 0.0) {
            fromZero = before == 0.0;
            elapsed = fromZero ? 0.0 : sample / (sample - before);
        } else if (wraps && before - sample > 0.5 && rising > 0.0 && rising < 0.5) {
            // The phasor went on past 1 at the step it took, (sample + 1) − before.
            elapsed = sample / ((sample + 1.0) - before);
        } else {
            return -1.0;
        }
        if (!(elapsed >= 0.0)) {
            return 0.0;
        }
        return elapsed < 1.0 ? elapsed : kVokBelowOne;
    }
};

/// A train's onsets. Each sample the phase advances by |frequency| / sample rate; where it passes
/// 1 an onset falls between two samples, and a sync edge restarts the period (an onset too) at
/// its crossing. At most one onset per sample; a frequency of 0 (or not finite) holds the phase.
class vokOnsetScheduler {
public:
    /// Back to a fresh train: the next sample that moves starts a period at once.
    void reset() noexcept {
        phase = 0.0;
        started = false;
        restartedOnPrevious = false;
        sync = vokEdgeDetector{};
    }

    /// Phase step of one sample at `hz`: magnitude, 0 for what is not finite.
    static double stepOf(double hz, double sampleRate) noexcept VOK_NONBLOCKING {
        const double step = std::fabs(hz) / sampleRate;
        return std::isfinite(step) ? step : 0.0;
    }

    /// Runs n samples. `hz[k]` drives sample k; `syncIn` (may be null: no sync) restarts the
    /// period at its edges, also at its wraps when `syncWraps`; `phaseOut` (may be null) gets the
    /// period's phase, 0 to 1. For each onset, onOnset(k, elapsed, synced) is called in time
    /// order: the onset lies `elapsed` samples (0 to below 1) before sample k. Real-time safe
    /// when onOnset is: it carries its callback's effects, which a nonblocking caller checks.
    template <class OnOnset>
    void run(const double* hz, const double* syncIn, bool syncWraps, double sampleRate,
             double* phaseOut, std::int64_t n, OnOnset&& onOnset) noexcept {
        double p = phase;
        bool fresh = !started;
        bool restartedBefore = restartedOnPrevious;
        for (std::int64_t k = 0; k < n; ++k) {
            const double step = stepOf(hz[k], sampleRate);
            const double edge = syncIn != nullptr ? sync.next(syncIn[k], syncWraps) : -1.0;
            bool restarted = false;
            // A rise from a zero sample on which the period already restarted is that restart.
            if (edge >= 0.0 && !(sync.fromZero && restartedBefore)) {
                p = vokWrapPosition(edge * step);
                fresh = false;
                restarted = edge == 0.0;
                onOnset(k, edge, true);
            } else if (fresh) {
                if (step > 0.0) {
                    p = 0.0;
                    fresh = false;
                    restarted = true;
                    onOnset(k, 0.0, false);
                }
            } else {
                p = p + step;
                if (p >= 1.0) {
                    p = p + (-1.0);
                    if (p >= 1.0) {
                        p = p - vokFloor(p);
                    }
                    double elapsed = p / step;
                    if (!(elapsed < 1.0)) {
                        elapsed = kVokBelowOne;
                    }
                    restarted = p == 0.0;
                    onOnset(k, elapsed, false);
                }
            }
            restartedBefore = restarted;
            if (phaseOut != nullptr) {
                phaseOut[k] = p;
            }
        }
        phase = p;
        started = !fresh;
        restartedOnPrevious = restartedBefore;
    }

    double phase = 0.0;               ///< the period's phase after the last sample, 0 to 1
    bool started = false;             ///< a period has begun since the last reset
    bool restartedOnPrevious = false; ///< the last sample began a period exactly on itself
    vokEdgeDetector sync;             ///< edges of the sync signal
};
