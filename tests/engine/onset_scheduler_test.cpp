// The fractional-onset scheduler: onset times of constant and changing frequencies, sync edges
// at their linear crossings, triggers, and a train locked to another's phase.
#include "engine/vokOnsetScheduler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

constexpr double kRate = 48000.0;

struct Onset {
    double time; // in samples from the first sample run
    bool synced;
};

// Runs a scheduler over whole signals in blocks of `block` samples; returns its onsets and
// fills `phase` (when given) with the phase signal.
std::vector<Onset> runTrain(vokOnsetScheduler& s, const std::vector<double>& hz,
                            const std::vector<double>* sync, std::int64_t block,
                            std::vector<double>* phase = nullptr) {
    std::vector<Onset> out;
    const auto n = static_cast<std::int64_t>(hz.size());
    if (phase != nullptr) {
        phase->assign(hz.size(), -1.0);
    }
    for (std::int64_t start = 0; start < n; start += block) {
        const std::int64_t len = std::min(block, n - start);
        s.run(hz.data() + start, sync != nullptr ? sync->data() + start : nullptr, true, kRate,
              phase != nullptr ? phase->data() + start : nullptr, len,
              [&](std::int64_t k, double elapsed, bool synced) {
                  EXPECT_GE(elapsed, 0.0);
                  EXPECT_LT(elapsed, 1.0);
                  out.push_back({static_cast<double>(start + k) - elapsed, synced});
              });
    }
    return out;
}

std::vector<double> constant(double value, std::size_t n) {
    return std::vector<double>(n, value);
}

} // namespace

TEST(OnsetScheduler, ConstantFrequencyOnsetsFallAtExactTimesInAnyBlockSize) {
    const double period = kRate / 1100.0; // 43.636… samples
    const auto hz = constant(1100.0, 2000 * 44);
    std::vector<Onset> first;
    for (std::int64_t block : {1, 64, 441, 4096}) {
        vokOnsetScheduler s;
        const auto onsets = runTrain(s, hz, nullptr, block);
        ASSERT_EQ(onsets.size(), 2017u) << block;
        for (std::size_t j = 0; j < onsets.size(); ++j) {
            ASSERT_NEAR(onsets[j].time, static_cast<double>(j) * period, 1e-9) << j;
            EXPECT_FALSE(onsets[j].synced);
        }
        if (first.empty()) {
            first = onsets;
        }
        for (std::size_t j = 0; j < onsets.size(); ++j) {
            ASSERT_EQ(onsets[j].time, first[j].time) << "block " << block << " onset " << j;
        }
    }
}

TEST(OnsetScheduler, FrequencyMagnitudeAndHeldPhase) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double hz;
        std::size_t onsets; // in 480 samples
    };
    // Negative frequencies count as their magnitude; 0, NaN and infinities give no onset; a
    // frequency above the rate gives one onset per sample.
    for (const Case& c : {Case{1100.0, 11}, Case{-1100.0, 11}, Case{0.0, 0}, Case{nan, 0},
                          Case{inf, 0}, Case{-inf, 0}, Case{1.5 * kRate, 480}}) {
        vokOnsetScheduler s;
        EXPECT_EQ(runTrain(s, constant(c.hz, 480), nullptr, 64).size(), c.onsets) << c.hz;
    }
    // A frequency of 0 after a start holds the phase where it is.
    vokOnsetScheduler s;
    std::vector<double> hz = constant(1000.0, 30);
    hz.resize(100, 0.0);
    std::vector<double> phase;
    EXPECT_EQ(runTrain(s, hz, nullptr, 64, &phase).size(), 1u);
    EXPECT_DOUBLE_EQ(phase[99], 29.0 / 48.0);
    EXPECT_EQ(phase[99], phase[29]);
}

TEST(OnsetScheduler, FrequencyChangeMovesTheNextOnsetBetweenSamples) {
    // 1000 Hz for samples 1 to 29 (29/48 of a period), then 4000 Hz (1/12 per sample): the rest
    // of the period, 19/48, takes 4.75 samples.
    std::vector<double> hz = constant(1000.0, 30);
    hz.resize(80, 4000.0);
    vokOnsetScheduler s;
    std::vector<double> phase;
    const auto onsets = runTrain(s, hz, nullptr, 16, &phase);
    ASSERT_EQ(onsets.size(), 5u);
    for (std::size_t j = 1; j < onsets.size(); ++j) {
        EXPECT_NEAR(onsets[j].time, 33.75 + 12.0 * static_cast<double>(j - 1), 1e-12) << j;
    }
    // The phase wraps at each onset to the part of a period since it.
    EXPECT_NEAR(phase[34], 0.25 / 12.0, 1e-15);
    EXPECT_NEAR(phase[33], 1.0 - 0.75 / 12.0, 1e-15);
}

TEST(EdgeDetector, RisesAndWrapsAtTheLinearCrossing) {
    struct Case {
        double first, before, sample; // fed in this order to a fresh detector
        bool wraps;
        double elapsed; // at `sample`; −1: no edge
    };
    for (const Case& c : {
             Case{-1.0, -1.0, 1.0, false, 0.5}, // crossing halfway
             Case{-1.0, -0.25, 0.75, false, 0.75},
             Case{0.0, 0.0, 1.0, false, 0.0}, // a trigger: on its own sample
             Case{0.2, 0.0, 0.3, true, 0.0},
             Case{0.5, 0.5, 1.0, false, -1.0},   // no sample ≤ 0 before
             Case{-1.0, -1.0, 0.0, false, -1.0}, // 0 is not above 0
             Case{0.7, 0.9, 0.1, true, 0.5},     // a phasor stepping 0.2 went past 1 halfway
             Case{0.7, 0.9, 0.1, false, -1.0},   // wraps not asked for
             Case{0.5, 0.75, 0.25, true, -1.0},  // a fall of exactly 0.5 is no wrap
             Case{0.6, 0.8, 0.0, true, 0.0},
             Case{0.0, 1.0, 0.0, true, -1.0}, // the end of a trigger
             Case{1.0, 1.0, 0.0, true, -1.0}, // the end of a gate
             Case{0.3, 0.6, -0.5, true,
                  kVokBelowOne}, // beyond a phasor's range: kept in the sample
         }) {
        vokEdgeDetector d;
        d.next(c.first, c.wraps);
        d.next(c.before, c.wraps);
        EXPECT_DOUBLE_EQ(d.next(c.sample, c.wraps), c.elapsed)
            << c.first << " " << c.before << " " << c.sample;
    }
}

TEST(OnsetScheduler, SyncRestartsThePeriodAtTheCrossingAcrossBlocks) {
    // 1000 Hz: 48 samples a period. A rise from −1 to 3 between samples 9 and 10 crosses at
    // 9.25; the next onset is a period later. The rise straddles the first block border.
    std::vector<double> sync = constant(-1.0, 120);
    for (std::size_t k = 10; k < 120; ++k) {
        sync[k] = 3.0;
    }
    vokOnsetScheduler s;
    std::vector<double> phase;
    const auto onsets = runTrain(s, constant(1000.0, 120), &sync, 10, &phase);
    ASSERT_EQ(onsets.size(), 4u);
    EXPECT_EQ(onsets[0].time, 0.0);
    EXPECT_DOUBLE_EQ(onsets[1].time, 9.25);
    EXPECT_TRUE(onsets[1].synced);
    EXPECT_DOUBLE_EQ(onsets[2].time, 57.25);
    EXPECT_FALSE(onsets[2].synced);
    EXPECT_DOUBLE_EQ(onsets[3].time, 105.25);
    EXPECT_DOUBLE_EQ(phase[10], 0.75 / 48.0);
}

TEST(OnsetScheduler, TriggerRestartsOnItsOwnSample) {
    // A 0/1 trigger at sample 20 and at the very first sample (0 before the first block); a
    // frequency of 0 leaves the triggers alone in charge.
    for (double hz : {1000.0, 0.0}) {
        std::vector<double> trigger = constant(0.0, 100);
        trigger[0] = 1.0;
        trigger[20] = 1.0;
        vokOnsetScheduler s;
        std::vector<double> phase;
        const auto onsets = runTrain(s, constant(hz, 100), &trigger, 64, &phase);
        ASSERT_EQ(onsets.size(), hz > 0.0 ? 3u : 2u) << hz;
        EXPECT_EQ(onsets[0].time, 0.0);
        EXPECT_EQ(onsets[1].time, 20.0);
        EXPECT_TRUE(onsets[1].synced);
        EXPECT_EQ(phase[20], 0.0);
        EXPECT_EQ(phase[21], hz / kRate);
        if (hz > 0.0) {
            EXPECT_DOUBLE_EQ(onsets[2].time, 68.0);
        }
    }
}

TEST(OnsetScheduler, ResetStartsAFreshPeriod) {
    vokOnsetScheduler s;
    runTrain(s, constant(1000.0, 30), nullptr, 64);
    s.reset();
    const auto onsets = runTrain(s, constant(1000.0, 10), nullptr, 64);
    ASSERT_EQ(onsets.size(), 1u);
    EXPECT_EQ(onsets[0].time, 0.0);
}

TEST(OnsetScheduler, TrainSyncedByAnotherTrainsPhaseIsLockedToIt) {
#ifdef VOK_LONG_RUNS
    constexpr std::size_t kPulsars = 1000000;
#else
    constexpr std::size_t kPulsars = 10000;
#endif
    // The first train's fundamental sweeps 800 … 1400 Hz (an audio-rate vibrato, so that onsets
    // land everywhere between samples, on samples too); the second runs slower on its own and
    // is restarted by every wrap of the first's phase, block by block.
    constexpr std::int64_t kBlock = 64;
    for (double ownHz : {100.0, 790.0}) {
        vokOnsetScheduler a;
        vokOnsetScheduler b;
        std::vector<double> hz(kBlock);
        std::vector<double> own(kBlock, ownHz);
        std::vector<double> phase(kBlock);
        std::vector<double> timesA;
        std::vector<double> timesB;
        timesA.reserve(kPulsars + 1);
        timesB.reserve(kPulsars + 1);
        std::int64_t start = 0;
        while (timesA.size() < kPulsars) {
            for (std::int64_t k = 0; k < kBlock; ++k) {
                hz[k] = 1100.0 + 300.0 * std::sin(static_cast<double>(start + k) * 0.0011);
            }
            const auto note = [&](std::vector<double>& times) {
                return [&times, start](std::int64_t k, double elapsed, bool) {
                    times.push_back(static_cast<double>(start + k) - elapsed);
                };
            };
            a.run(hz.data(), nullptr, true, kRate, phase.data(), kBlock, note(timesA));
            b.run(own.data(), phase.data(), true, kRate, nullptr, kBlock, note(timesB));
            start += kBlock;
        }
        ASSERT_EQ(timesB.size(), timesA.size()) << ownHz;
        double worst = 0.0;
        for (std::size_t j = 0; j < timesA.size(); ++j) {
            worst = std::max(worst, std::fabs(timesB[j] - timesA[j]));
        }
        EXPECT_LT(worst, 1e-9) << ownHz;
    }
}
