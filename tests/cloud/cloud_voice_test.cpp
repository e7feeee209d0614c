// The cloud voice alone: latching of control signals at the onset sample, fractional onsets and
// triggers, the live ring's guard and freeze, seeds and independent random streams, the scale,
// windows, interpolation, voice limits, channel choice and the multichannel pan.
#include "cloud_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <set>
#include <string>
#include <utility>

namespace {

// Checks the voice by its effects: a test stores parameters, runs whole blocks through a CloudRig,
// then compares recorded outputs, grain events and counters with values worked out by hand or with
// a second render. Pitch snapping and the full event queue are tested without the rig. Sources are
// chosen so that a sample reveals one thing: constants expose window and pan gains, ramps and
// squares expose read positions. Rate 0 with a request or a trigger isolates single grains.
// Settings must be stored before the run that should hear them, and a source's Frames must outlive
// the runs.
constexpr double kSr = 48000.0;

vokCloudConfig config(int voices = 128, int chans = 2, double bufferSeconds = 0.0) {
    return vokCloudConfig{voices, chans, kSr, bufferSeconds};
}

// Channel c is shifted by c radians, so a read of the wrong channel changes the output. With 0
// frames the loop never divides and the result is empty, which the buffer tests use for a deleted
// buffer.
Frames sineFrames(std::int64_t frames, double cycles, std::int64_t channels = 1) {
    Frames f;
    f.channels = channels;
    for (std::int64_t i = 0; i < frames; ++i) {
        for (std::int64_t c = 0; c < channels; ++c) {
            f.values.push_back(static_cast<float>(
                std::sin(2.0 * std::numbers::pi * cycles * static_cast<double>(i) / frames +
                         static_cast<double>(c))));
        }
    }
    return f;
}

// The channel count comes from perChannel, which must not be empty because table() divides by it.
Frames constantFrames(std::int64_t frames, std::vector<float> perChannel) {
    Frames f;
    f.channels = static_cast<std::int64_t>(perChannel.size());
    for (std::int64_t i = 0; i < frames; ++i) {
        f.values.insert(f.values.end(), perChannel.begin(), perChannel.end());
    }
    return f;
}

// The largest jump between neighbouring samples. It serves two ends: a click shows as a large
// value, and a result above 0 proves that something sounded. Silence, a constant, and vectors of
// fewer than two samples all give 0.
double maxStep(const std::vector<double>& x) {
    double m = 0.0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        m = std::max(m, std::fabs(x[i] - x[i - 1]));
    }
    return m;
}

TEST(CloudOnsets, RatePlacesOnsetsBetweenSamplesAndGrainsLatchTheirOnsetSample) {
    // 1100 grains per second at 48 kHz: onsets 43.636… samples apart; a ramp into position and
    // a second ramp into pan, read by each grain at the sample that follows its onset.
    const Frames src = sineFrames(48000, 3.0);
    CloudRig rig(config(256));
    rig.source = src.table();
    rig.voice->events.store(true);
    // The rate has no signal connected, so its held value counts, while position and pan follow
    // their signals. At 5 ms a grain, only about six overlap, far below the 256 voices, so none is
    // lost from the count.
    rig.voice->held[kCloudRate].store(1100.0);
    rig.voice->held[kCloudLength].store(5.0);
    const std::int64_t total = 64 * 40;
    rig.control[kCloudPosition] = [&](std::int64_t s) { return static_cast<double>(s) / total; };
    rig.control[kCloudPan] = [&](std::int64_t s) { return 1.0 - static_cast<double>(s) / total; };
    rig.run(40, 64);
    const double period = kSr / 1100.0;
    // 2560 samples over a period of 43.636 make 58.67 periods. The first onset is at 0, so there
    // are 59 grains.
    ASSERT_EQ(rig.events.size(), static_cast<std::size_t>(std::ceil(total / period)));
    for (std::size_t i = 0; i < rig.events.size(); ++i) {
        const vokCloudEvent& e = rig.events[i];
        const double onset = e.onsetMs * kSr / 1000.0;
        EXPECT_NEAR(onset, static_cast<double>(i) * period, 1e-6) << "grain " << i;
        // Grain 1 starts at 43.636 and must have read sample 44, so its position is 44 / 2560.
        // Grain 11 falls on sample 480 exactly; the small subtraction keeps a rounding error there
        // from lifting ceil to 481.
        const auto sample = static_cast<std::int64_t>(std::ceil(onset - 1e-6));
        EXPECT_EQ(e.position, static_cast<double>(sample) / total) << "grain " << i;
        EXPECT_EQ(e.pan, 1.0 - static_cast<double>(sample) / total) << "grain " << i;
    }
}

// Between samples a and b the crossing lies −a / (b − a) of the way: from −1 at sample 2 to 3 at
// sample 3 gives 2.25. Across the border, −3 at sample 7 and 1 at sample 8 give 7.75, so the voice
// has to remember the last trigger sample of the block before. A rise from 0 itself counts from
// the first positive sample.
TEST(CloudOnsets, TriggerRisesStartGrainsAtTheLinearCrossing) {
    struct Case {
        const char* name;
        std::vector<double> signal; // block 0 and block 1, 8 samples each
        std::vector<double> onsets; // in samples
    };
    const Case cases[] = {
        {"crossing a quarter into the interval",
         {-1, -1, -1, 3, 3, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0},
         {2.25}},
        {"a rise from exactly zero falls on its sample",
         {0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {2.0}},
        {"rise across the block border", {0, 0, 0, 0, 0, 0, 0, -3, 1, 1, 0, 0, 0, 0, 0, 0}, {7.75}},
        {"a held level is one rise", {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {1.0}},
        {"two rises", {0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1.0, 3.0}},
    };
    const Frames src = sineFrames(4800, 2.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloudRig rig(config());
        rig.source = src.table();
        rig.voice->events.store(true);
        // With the rate at 0 the trigger is the only source of grains, so the event count equals
        // the number of rises.
        rig.voice->held[kCloudRate].store(0.0);
        rig.trigger = [&](std::int64_t s) { return c.signal[static_cast<std::size_t>(s)]; };
        // Two blocks of 8 samples use up the 16 values of a case exactly; a longer run would index
        // past the signal.
        rig.run(2, 8);
        ASSERT_EQ(rig.events.size(), c.onsets.size());
        for (std::size_t i = 0; i < c.onsets.size(); ++i) {
            EXPECT_NEAR(rig.events[i].onsetMs * kSr / 1000.0, c.onsets[i], 1e-9);
        }
    }
}

// One trigger grain at sample 100, then 50 from the rate: the second half lasts 500 ms with a
// grain each 10 ms. The first of these comes at 500 ms, on the very sample where the rate leaves
// 0, not a period later, so the last is at 500 + 49 · 10 = 990 ms.
TEST(CloudOnsets, ARateSignalDrivesTheAccumulatorAndZeroLeavesTriggersAlone) {
    const Frames src = sineFrames(4800, 2.0);
    CloudRig rig(config());
    rig.source = src.table();
    rig.voice->events.store(true);
    // 0 for the first half second, then 100 per second (negative values count as magnitudes).
    rig.control[kCloudRate] = [](std::int64_t s) { return s < 24000 ? 0.0 : -100.0; };
    rig.trigger = [](std::int64_t s) { return s == 100 ? 1.0 : 0.0; };
    rig.run(750, 64);
    ASSERT_EQ(rig.events.size(), 51u);
    EXPECT_NEAR(rig.events[0].onsetMs, 100.0 / 48.0, 1e-9);
    EXPECT_NEAR(rig.events[1].onsetMs, 500.0, 1e-9);
    EXPECT_NEAR(rig.events[50].onsetMs, 500.0 + 49 * 10.0, 1e-6);
}

TEST(CloudOnsets, JitterMovesOnsetsWithinItsShareOfThePeriod) {
    const Frames src = sineFrames(4800, 2.0);
    CloudRig rig(config());
    rig.source = src.table();
    rig.voice->events.store(true);
    rig.voice->held[kCloudRate].store(100.0);
    // A jitter of 0.5 on a period of 10 ms allows gaps from 5 to 15 ms. The bounds below add one
    // sample, 1/48 ms, on either side.
    rig.voice->range[kRangeJitter].store(0.5);
    rig.run(750, 64);
    ASSERT_GT(rig.events.size(), 90u);
    bool moved = false;
    for (std::size_t i = 1; i < rig.events.size(); ++i) {
        const double gap = rig.events[i].onsetMs - rig.events[i - 1].onsetMs;
        EXPECT_GE(gap, 10.0 * 0.5 - 1.0 / 48.0);
        EXPECT_LE(gap, 10.0 * 1.5 + 1.0 / 48.0);
        // Even gaps of 10 ms would satisfy both bounds, so at least one gap must differ by more
        // than 0.5 ms to prove that jitter acts at all.
        moved = moved || std::fabs(gap - 10.0) > 0.5;
    }
    EXPECT_TRUE(moved);
}

// A live cloud of one voice over a ramp input (frame j holds j + 1), read through a rectangular
// window at amplitude 1: each output sample is the frame position read plus 1, so its age
// behind the newest frame can be checked.
TEST(CloudLive, ReadsStayBehindTheGuardAndWithinTheRing) {
    struct Case {
        const char* name;
        bool cubic;
        std::int64_t block;
        double position; // seconds behind the head
        double pitchRange;
        double reverse;
        bool freezeHalfway;
    };
    const Case cases[] = {
        {"at the head, pitches up and down", true, 64, 0.0, 48.0, 0.0, false},
        {"reversed reads", true, 64, 0.01, 24.0, 1.0, false},
        {"linear, long blocks", false, 256, 0.05, 36.0, 0.5, false},
        {"frozen halfway", true, 64, 0.02, 24.0, 0.5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr double ringSeconds = 0.5;
        CloudRig rig(config(1, 1, ringSeconds));
        vokCloud& v = *rig.voice;
        v.live.store(true);
        v.cubic.store(c.cubic);
        // The guard depends on the block length, so the voice is told the length that the rig will
        // run.
        v.maxBlock.store(static_cast<int>(c.block));
        v.shape.store(static_cast<int>(vokCloudShape::tukey));
        // A tukey window with share 0 is a rectangle, so at amplitude 1 the output is the frame
        // value itself.
        v.share.store(0.0);
        v.held[kCloudAmplitude].store(1.0);
        // Grains start 25 ms apart and last 20 ms. With one voice they never overlap, so a sample
        // comes from a single grain and can be turned back into one read position.
        v.held[kCloudRate].store(40.0);
        v.held[kCloudLength].store(20.0);
        v.held[kCloudPosition].store(c.position);
        v.range[kRangePosition].store(0.04);
        v.range[kRangePitch].store(c.pitchRange);
        v.reverse.store(c.reverse);
        v.events.store(true);
        std::int64_t written = 0;
        std::vector<std::int64_t> newest; // per output sample
        const int blocks = static_cast<int>(48000 / c.block);
        rig.beforeBlock = [&](std::int64_t start) {
            const bool frozen = c.freezeHalfway && start >= 24000;
            v.freeze.store(frozen);
            for (std::int64_t k = 0; k < c.block; ++k) {
                // While the ring is frozen its newest frame stays at written − 1. Otherwise the
                // frame written together with output sample k of this block is written + k.
                newest.push_back(frozen ? written - 1 : written + k);
            }
            if (!frozen) {
                written += c.block;
            }
        };
        std::int64_t head = 0;
        rig.liveInput = [&](std::int64_t s) {
            // Each block's input continues the ramp where the ring's writing stands.
            (void)s;
            // The increment comes first, so frame 0 holds 1 and no written frame holds 0; an
            // output of 0 therefore means silence. The ramp ends at 48000 at most, which a float
            // holds exactly.
            return static_cast<double>(++head);
        };
        rig.run(blocks, c.block);
        // The newest frame a grain may read lies a block plus the interpolation's reach behind: 66
        // samples for cubic reads in blocks of 64, 257 for linear reads in blocks of 256.
        const double guard = static_cast<double>(c.block + (c.cubic ? 2 : 1));
        const double ring = ringSeconds * kSr;
        std::size_t sounding = 0;
        for (std::size_t i = 0; i < rig.out[0].size(); ++i) {
            const double x = rig.out[0][i];
            if (x == 0.0) {
                continue;
            }
            ++sounding;
            // A sample x was read at frame x − 1. If the newest frame is 999 and x is 900, the age
            // is 999 − 899 = 100 samples.
            const double age = static_cast<double>(newest[i]) - (x - 1.0);
            ASSERT_GE(age, guard - 1e-6) << "sample " << i;
            // Grains that the freeze would carry into the guard fade out, and a fading
            // grain's sample is no longer its read position.
            if (!c.freezeHalfway) {
                // Frames older than the ring less one block may be overwritten while the block
                // renders. For 24000 frames and blocks of 64 the limit is 23936.
                ASSERT_LE(age, ring - static_cast<double>(c.block)) << "sample " << i;
            }
        }
        EXPECT_GT(sounding, 10000u);
        EXPECT_GT(rig.events.size(), 20u);
        (void)head;
    }
}

// A grain of ratio r gains life · (r − 1) frames on the head, or falls back by life · (1 − r). Two
// octaves up for 500 ms gains 24000 · 3 = 72000 frames, and two octaves down for 2 s falls back
// 96000 · 0.75 = 72000. Both exceed the ring of 48000, so no starting point would do and the grain
// must be refused.
TEST(CloudLive, GrainsThatWouldCrossTheHeadStartFartherBackOrAreRefused) {
    struct Case {
        const char* name;
        double pitch;
        double lengthMs;
        bool refused;
    };
    const Case cases[] = {
        {"an octave up starts its length back", 12.0, 100.0, false},
        {"at the head's own speed needs only the guard", 0.0, 100.0, false},
        {"two octaves down outruns the ring", -24.0, 2000.0, true},
        {"two octaves up outruns the ring", 24.0, 500.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloudRig rig(config(4, 1, 1.0));
        vokCloud& v = *rig.voice;
        v.live.store(true);
        v.events.store(true);
        v.held[kCloudRate].store(0.0);
        v.held[kCloudPosition].store(0.0);
        v.held[kCloudPitch].store(c.pitch);
        v.held[kCloudLength].store(c.lengthMs);
        rig.liveInput = [](std::int64_t s) { return std::sin(0.01 * static_cast<double>(s)); };
        // 800 blocks are 51200 samples, more than the ring's 48000 frames, so a refusal cannot
        // come from a ring that is still partly unwritten.
        rig.run(800, 64); // fill the ring
        v.requestGrain();
        rig.run(1, 64);
        if (c.refused) {
            EXPECT_TRUE(rig.events.empty());
            // A refusal shows in three places: no event is sent, the counter rises by one, and no
            // grain stays active.
            EXPECT_EQ(v.refusedLive.load(), 1u);
            EXPECT_EQ(v.activeGrains.load(), 0);
            continue;
        }
        ASSERT_EQ(rig.events.size(), 1u);
        const double ratio = std::exp2(c.pitch / 12.0);
        const double life = c.lengthMs * 48.0;
        // The octave up lasts 4800 samples at ratio 2, so it has to start 66 + 4800 = 4866 samples
        // back. At ratio 1 the distance to the head never shrinks, and the 66 of the guard (64 +
        // 2) are enough. max covers slower grains, which need no extra distance.
        const double expected = 66.0 + std::max(0.0, life * (ratio - 1.0));
        EXPECT_NEAR(rig.events[0].position * kSr, expected, 1e-6);
        EXPECT_EQ(v.refusedLive.load(), 0u);
    }
}

TEST(CloudLive, FreezeHoldsTheRingBitForBitAndUnfreezingCrossfadesTheSeam) {
    CloudRig rig(config(8, 1, 0.1));
    vokCloud& v = *rig.voice;
    v.live.store(true);
    bool high = true;
    rig.liveInput = [&](std::int64_t s) {
        // The first input stays between 0.75 and 1.25, so a single −1 written during the freeze
        // would show in the ring.
        return high ? 1.0 + 0.25 * std::sin(0.003 * static_cast<double>(s)) : -1.0;
    };
    rig.run(100, 64);
    v.freeze.store(true);
    rig.run(1, 64);
    // The copy is taken after one frozen block, once the voice has seen the freeze.
    const std::vector<float> held(v.ring->data.begin(), v.ring->data.end());
    const std::int64_t index = v.ring->index;
    high = false;
    // 300 blocks are 19200 samples, four times the ring's 4800 frames. If writing went on, the
    // whole ring would hold −1 by now.
    rig.run(300, 64);
    EXPECT_EQ(std::memcmp(held.data(), v.ring->data.data(), held.size() * sizeof(float)), 0);
    EXPECT_EQ(v.ring->index, index);

    v.freeze.store(false);
    // Two blocks write 128 frames from index on: the first 64 carry the crossfade and the last 64
    // the bare input.
    rig.run(2, 64);
    const auto frames = static_cast<std::int64_t>(held.size());
    const auto at = [&](std::int64_t i) {
        return static_cast<double>(
            v.ring->data[static_cast<std::size_t>((i % frames + frames) % frames)]);
    };
    // From the newest frozen frame across the 64 crossfaded frames into the input: no step
    // larger than the crossfade's own slope, and the input alone once it is done.
    double largest = 0.0;
    for (std::int64_t i = index - 1; i < index + 70; ++i) {
        largest = std::max(largest, std::fabs(at(i + 1) - at(i)));
    }
    // A hard seam would jump from at least 0.75 to −1, a step of 1.75 or more. Spread over 64
    // frames, a fall of about 2.25 takes roughly 0.035 a frame.
    EXPECT_LT(largest, 0.1);
    EXPECT_NEAR(at(index), 1.0, 0.3);
    for (std::int64_t i = index + 64; i < index + 128; ++i) {
        EXPECT_EQ(at(i), -1.0);
    }
}

TEST(CloudLive, ANonFiniteInputSampleIsWrittenAsZeroAndCounted) {
    // Grains sweep the whole ring; a bad sample at 4800 is read by many of them, and while frozen
    // (from 6400) again and again. The take equals the take with 0 there, bit for bit.
    const double bad[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e39};
    // Each take builds a new rig with the same seed, so two takes draw the same grains and can
    // differ only through the sample at 4800.
    const auto take = [](double atBad, bool freeze) {
        CloudRig rig(config(64, 2, 0.2));
        vokCloud& v = *rig.voice;
        v.live.store(true);
        v.held[kCloudRate].store(400.0);
        v.held[kCloudLength].store(10.0);
        v.held[kCloudPosition].store(0.1);
        v.range[kRangePosition].store(0.17);
        v.range[kRangePan].store(1.0);
        rig.liveInput = [atBad](std::int64_t s) {
            return s == 4800 ? atBad : std::sin(0.01 * static_cast<double>(s));
        };
        // At sample 6400 the ring of 9600 frames still holds sample 4800, so the freeze keeps it
        // there for the rest of the take.
        rig.beforeBlock = [&v, freeze](std::int64_t s) { v.freeze.store(freeze && s >= 6400); };
        rig.run(3000, 64); // 4 s
        return std::make_pair(rig.out, v.nonFiniteInput.load());
    };
    for (const bool freeze : {false, true}) {
        const auto [reference, none] = take(0.0, freeze);
        EXPECT_EQ(none, 0u);
        for (const double x : bad) {
            SCOPED_TRACE(std::to_string(x) + (freeze ? " frozen" : ""));
            const auto [out, counted] = take(x, freeze);
            // The count is of input samples, not of reads: it stays 1 even though many grains pass
            // over that frame.
            EXPECT_EQ(counted, 1u);
            ASSERT_EQ(out.size(), reference.size());
            for (std::size_t c = 0; c < out.size(); ++c) {
                EXPECT_TRUE(std::all_of(out[c].begin(), out[c].end(),
                                        [](double y) { return std::isfinite(y); }));
                EXPECT_EQ(out[c], reference[c]);
            }
        }
    }
}

// A busy stereo cloud with every random range open.
void randomCloud(CloudRig& rig, const Frames& src, double pitchRange) {
    // Only settings are stored here; the caller picks the voices and the seed, and may override a
    // setting afterwards. At 300 grains a second of about 30 ms, some nine grains sound at once.
    // The rig keeps a pointer into src, which must therefore outlive it.
    vokCloud& v = *rig.voice;
    rig.source = src.table();
    v.events.store(true);
    v.held[kCloudRate].store(300.0);
    v.held[kCloudLength].store(30.0);
    v.held[kCloudPosition].store(0.5);
    v.range[kRangePosition].store(0.8);
    v.range[kRangePitch].store(pitchRange);
    v.range[kRangeLength].store(20.0);
    v.range[kRangePan].store(1.0);
    v.range[kRangeAmplitude].store(0.3);
    v.range[kRangeJitter].store(0.7);
    v.reverse.store(0.3);
    v.channelMode.store(static_cast<int>(vokCloudChannelMode::random));
}

// Two renders with seed 11 must agree bit for bit, and seed 12 must differ. The fourth render
// changes only the pitch range: if the ranges shared one stream of random numbers, or if the pitch
// range changed how many were drawn, the other event fields would shift too.
TEST(CloudRandom, ASeedRepeatsTheBitsAndEachRangeHasItsOwnStream) {
    const Frames src = sineFrames(48000, 50.0, 2);
    const auto render = [&](std::int64_t seed, double pitchRange) {
        auto rig = std::make_unique<CloudRig>(config(512));
        randomCloud(*rig, src, pitchRange);
        rig->voice->setSeed(seed);
        rig->run(200, 64);
        return rig;
    };
    const auto a = render(11, 4.0);
    const auto b = render(11, 4.0);
    const auto other = render(12, 4.0);
    const auto wider = render(11, 24.0);
    for (std::size_t c = 0; c < 2; ++c) {
        ASSERT_EQ(a->out[c].size(), b->out[c].size());
        EXPECT_EQ(
            std::memcmp(a->out[c].data(), b->out[c].data(), a->out[c].size() * sizeof(double)), 0);
        EXPECT_NE(a->out[c], other->out[c]);
    }
    ASSERT_GT(a->events.size(), 70u);
    // Grains are compared by index, so both renders need the same count. 512 voices leave room for
    // all, and a dropped grain cannot shift the pairs.
    ASSERT_EQ(a->events.size(), wider->events.size());
    std::size_t pitchesMoved = 0;
    for (std::size_t i = 0; i < a->events.size(); ++i) {
        EXPECT_EQ(a->events[i].onsetMs, wider->events[i].onsetMs);
        EXPECT_EQ(a->events[i].position, wider->events[i].position);
        EXPECT_EQ(a->events[i].pan, wider->events[i].pan);
        EXPECT_EQ(a->events[i].channel, wider->events[i].channel);
        EXPECT_EQ(a->events[i].lengthMs, wider->events[i].lengthMs);
        pitchesMoved += a->events[i].pitch != wider->events[i].pitch;
    }
    // The same draw scaled by 24 instead of 4 moves the pitch of each grain. A smaller count would
    // mean that the range was ignored for some of them.
    EXPECT_EQ(pitchesMoved, a->events.size());
}

// Renders each case twice, with fast runs allowed and with guarded steps alone, and demands
// identical bits. The short tables matter most: a fast run needs its read position inside [1,
// frames − 3), which for 9 frames is [1, 6), so grains keep passing between the two ways of
// rendering and hand over their running state each time.
TEST(CloudRender, FastRunsGiveTheBitsOfGuardedSteps) {
    struct Case {
        const char* name;
        std::int64_t frames;
        vokCloudChannelMode mode;
        vokCloudShape shape;
        bool cubic;
        bool steal;
    };
    const Case cases[] = {
        {"cubic, random channels", 48000, vokCloudChannelMode::random, vokCloudShape::hann, true,
         false},
        {"linear, pairs, tukey", 48000, vokCloudChannelMode::pairs, vokCloudShape::tukey, false,
         false},
        {"a short loop, stealing", 37, vokCloudChannelMode::roundrobin, vokCloudShape::gauss, true,
         true},
        {"a table barely longer than the margins", 9, vokCloudChannelMode::fixed,
         vokCloudShape::expodec, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Frames src = sineFrames(c.frames, 3.0, 2);
        const auto render = [&](bool fast) {
            // Eight voices are fewer than the nine or so grains that overlap on average, so the
            // stealing case really steals and its fades are compared too.
            auto rig = std::make_unique<CloudRig>(config(c.steal ? 8 : 512));
            randomCloud(*rig, src, 24.0);
            vokCloud& v = *rig->voice;
            v.fastPath = fast;
            // These stores must follow randomCloud, which sets its own channel mode and reverse
            // share.
            v.channelMode.store(static_cast<int>(c.mode));
            v.shape.store(static_cast<int>(c.shape));
            v.share.store(0.3);
            v.cubic.store(c.cubic);
            v.steal.store(c.steal);
            v.reverse.store(0.5);
            rig->run(150, 64);
            return rig;
        };
        const auto fast = render(true);
        const auto guarded = render(false);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            ASSERT_EQ(fast->out[ch].size(), guarded->out[ch].size());
            // memcmp is stricter than ==, which would let 0.0 pass for −0.0.
            EXPECT_EQ(std::memcmp(fast->out[ch].data(), guarded->out[ch].data(),
                                  fast->out[ch].size() * sizeof(double)),
                      0);
            // Two silent renders would also be equal, so the output has to move.
            EXPECT_GT(maxStep(fast->out[ch]), 0.0);
        }
    }
}

TEST(CloudRandom, SeedZeroDrawsADifferentStreamPerInstance) {
    const Frames src = sineFrames(4800, 5.0);
    std::set<double> firstPositions;
    for (int i = 0; i < 4; ++i) {
        CloudRig rig(config());
        randomCloud(rig, src, 0.0);
        // Replaces the rig's fixed seed, under which all four instances would start at the same
        // position and the set would hold one value.
        rig.voice->setSeed(0);
        rig.run(10, 64);
        ASSERT_FALSE(rig.events.empty());
        firstPositions.insert(rig.events[0].position);
    }
    EXPECT_EQ(firstPositions.size(), 4u);
}

// Degrees repeat in each octave above and below the root. With 0 4 7, a pitch of 10 lies 3 from 7
// and 2 from 12, so it goes to 12; −3 goes to −5, which is 7 an octave down. Degrees outside an
// octave are folded: 14 and −1 act as 2 and 11. An empty scale leaves the pitch alone.
TEST(CloudScale, SnapsToTheNearestDegreeInAnyOctave) {
    struct Case {
        std::vector<double> degrees;
        double root, pitch, snapped;
    };
    const Case cases[] = {
        {{0, 4, 7}, 0, 1.4, 0},  {{0, 4, 7}, 0, 2.6, 4},   {{0, 4, 7}, 0, 10.0, 12},
        {{0, 4, 7}, 0, -0.4, 0}, {{0, 4, 7}, 0, -1.0, 0},  {{0, 4, 7}, 0, -3.0, -5},
        {{0, 4, 7}, 3, 3.9, 3},  {{0, 4, 7}, 3, 26.5, 27}, {{14, -1}, 0, 1.4, 2},
        {{14, -1}, 0, 10.0, 11}, {{}, 0, 1.234, 1.234},    {{0.5}, 0, 6.6, 12.5},
    };
    for (const Case& c : cases) {
        vokCloudScale scale;
        scale.set(c.degrees.data(), static_cast<int>(c.degrees.size()));
        EXPECT_DOUBLE_EQ(scale.current().snap(c.pitch, c.root), c.snapped)
            << "pitch " << c.pitch << " root " << c.root;
    }
}

TEST(CloudScale, EveryGrainsPitchLandsOnADegree) {
    const Frames src = sineFrames(48000, 50.0);
    CloudRig rig(config(512));
    randomCloud(rig, src, 30.0);
    const double major[] = {0, 2, 4, 5, 7, 9, 11};
    rig.voice->scale.set(major, 7);
    rig.voice->root.store(2.0);
    rig.voice->held[kCloudPitch].store(-3.3);
    rig.run(200, 64);
    ASSERT_GT(rig.events.size(), 70u);
    std::set<double> heard;
    for (const vokCloudEvent& e : rig.events) {
        // Ten octaves are added because fmod keeps the sign of its first argument. A pitch of −5
        // over root 2 gives 113, whose remainder 5 is in the scale.
        const double degree = std::fmod(e.pitch - 2.0 + 120.0, 12.0);
        EXPECT_TRUE(std::any_of(std::begin(major), std::end(major), [&](double d) {
            return std::fabs(d - degree) < 1e-9;
        })) << e.pitch;
        heard.insert(e.pitch);
    }
    // The scale has seven degrees, so more than ten different pitches prove that grains landed in
    // more than one octave.
    EXPECT_GT(heard.size(), 10u);
}

TEST(CloudWindows, BuiltInShapesFollowTheirClosedForms) {
    using std::numbers::pi;
    // Rises from 0 at x = 0 to 1 at x = 0.5 and falls back to 0 at x = 1. The tukey case uses the
    // two halves as its tapers.
    const auto hann = [](double x) { return 0.5 - 0.5 * std::cos(2 * pi * x); };
    struct Case {
        const char* name;
        vokCloudShape shape;
        double share;
        std::function<double(double)> expected;
    };
    const Case cases[] = {
        {"hann", vokCloudShape::hann, 0.5, hann},
        {"tukey 0.5", vokCloudShape::tukey, 0.5,
         [&](double x) {
             // A share of 0.5 gives each taper a quarter of the grain. Dividing by 0.5 maps 0 to
             // 0.25 onto the rising half of hann, and (x − 0.5) / 0.5 maps 0.75 to 1 onto the
             // falling half.
             return x < 0.25 ? hann(x / 0.5) : (x > 0.75 ? hann((x - 0.5) / 0.5) : 1.0);
         }},
        {"tukey 0 is a rectangle", vokCloudShape::tukey, 0.0, [](double) { return 1.0; }},
        {"tukey 1 is hann", vokCloudShape::tukey, 1.0, hann},
        {"trapezoid 0.4", vokCloudShape::trapezoid, 0.4,
         [](double x) {
             return std::min({1.0, x / 0.2, (1.0 - x) / 0.2});
         }},
        {"gauss", vokCloudShape::gauss, 0.5,
         [](double x) {
             const double end = std::exp(-4.5);
             // At the edges the exponent is −18 · 0.25 = −4.5. Subtracting that value and dividing
             // by the rest pins the ends to 0 and the middle to 1.
             return (std::exp(-0.5 * 36 * (x - 0.5) * (x - 0.5)) - end) / (1 - end);
         }},
        {"expodec", vokCloudShape::expodec, 0.5,
         [](double x) { return (std::exp(-std::log(1000.0) * x) - 0.001) / 0.999; }},
        {"rexpodec", vokCloudShape::rexpodec, 0.5,
         [](double x) { return (std::exp(-std::log(1000.0) * (1 - x)) - 0.001) / 0.999; }},
    };
    const Frames ones = constantFrames(64, {1.0f});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloudRig rig(config(4, 1));
        rig.source = ones.table();
        vokCloud& v = *rig.voice;
        v.held[kCloudRate].store(0.0);
        v.held[kCloudAmplitude].store(1.0);
        v.held[kCloudLength].store(1000.0 / 48.0); // 1000 samples
        v.shape.store(static_cast<int>(c.shape));
        v.share.store(c.share);
        v.requestGrain();
        // 17 blocks are 1088 samples: the 1000 of the grain and 88 more, which must be exactly 0
        // because a grain ends when its phase reaches 1.
        rig.run(17, 64);
        for (int k = 0; k < 1000; ++k) {
            ASSERT_NEAR(rig.out[0][static_cast<std::size_t>(k)], c.expected(k / 1000.0), 2e-5) << k;
        }
        for (std::size_t k = 1000; k < rig.out[0].size(); ++k) {
            ASSERT_EQ(rig.out[0][k], 0.0);
        }
    }
}

TEST(CloudWindows, ABufferWindowIsReadOverTheGrainsLife) {
    const Frames ones = constantFrames(64, {1.0f});
    Frames ramp;
    for (int i = 0; i < 100; ++i) {
        ramp.values.push_back(static_cast<float>(i) / 100.0f);
    }
    CloudRig rig(config(4, 1));
    rig.source = ones.table();
    rig.window = ramp.table();
    vokCloud& v = *rig.voice;
    v.held[kCloudRate].store(0.0);
    v.held[kCloudAmplitude].store(1.0);
    v.held[kCloudLength].store(1000.0 / 48.0);
    v.shape.store(static_cast<int>(vokCloudShape::buffer));
    v.requestGrain();
    rig.run(16, 64);
    // Sample k reads the window at frame k / 10, so sample 985 lies halfway between 0.98 and 0.99.
    // The check stops before 990, where the last frame, 99, has no next point of the ramp to lead
    // to.
    for (int k = 0; k < 990; ++k) {
        ASSERT_NEAR(rig.out[0][static_cast<std::size_t>(k)], k / 1000.0, 1e-6) << k;
    }
    // Without a usable window buffer no grain starts.
    rig.window = vokTable{};
    v.requestGrain();
    // Drops the first grain's samples so that only the second request is judged; run() sizes the
    // vector again.
    rig.out.clear();
    rig.run(2, 64);
    EXPECT_EQ(maxStep(rig.out[0]), 0.0);
    EXPECT_EQ(v.activeGrains.load(), 0);
}

TEST(CloudInterpolation, CubicIsExactOnAQuadraticAndLinearOnALine) {
    // Half-speed reads land halfway between frames.
    Frames square;
    for (int i = 0; i < 64; ++i) {
        square.values.push_back(static_cast<float>(i * i));
    }
    for (const bool cubic : {true, false}) {
        SCOPED_TRACE(cubic ? "cubic" : "linear");
        CloudRig rig(config(4, 1));
        rig.source = square.table();
        vokCloud& v = *rig.voice;
        v.cubic.store(cubic);
        v.held[kCloudRate].store(0.0);
        v.held[kCloudAmplitude].store(1.0);
        v.held[kCloudPitch].store(-12.0);
        v.held[kCloudPosition].store(10.0 / 64.0);
        v.shape.store(static_cast<int>(vokCloudShape::tukey));
        v.share.store(0.0);
        v.requestGrain();
        rig.run(1, 64);
        for (int k = 0; k < 64; ++k) {
            const double x = 10.0 + 0.5 * k;
            // At frame 10.5 a cubic read gives 110.25, the square itself. A linear read gives the
            // mean of 100 and 121, 110.5, which is 0.25 too high at any midpoint. Even samples
            // fall on a frame, where both are exact.
            const double expected = cubic ? x * x : (k % 2 == 0 ? x * x : x * x + 0.25);
            ASSERT_NEAR(rig.out[0][static_cast<std::size_t>(k)], expected, 1e-9) << k;
        }
    }
}

// 400 grains a second of 50 ms overlap twentyfold, so six voices are always short. Dropping
// refuses the newcomer; stealing lets it in and fades an older grain. The open render, with room
// for all, supplies the largest step that the material has by itself.
TEST(CloudVoices, DropKeepsTheLimitAndStealingFadesWithoutAClick) {
    const Frames src = sineFrames(48000, 220.0);
    const auto render = [&](int voices, bool steal) {
        auto rig = std::make_unique<CloudRig>(config(voices, 1));
        rig->source = src.table();
        vokCloud& v = *rig->voice;
        v.steal.store(steal);
        v.held[kCloudRate].store(400.0);
        v.held[kCloudLength].store(50.0);
        v.range[kRangePosition].store(1.0);
        v.held[kCloudPosition].store(0.5);
        int most = 0;
        // The rig is moved out in the returned pair, so the callback holds the plain pointer,
        // which stays valid when the unique_ptr moves. The callers only read the returned rigs,
        // since most is local to render.
        rig->beforeBlock = [&, r = rig.get()](std::int64_t) {
            most = std::max(most, r->voice->activeGrains.load());
        };
        rig->run(300, 64);
        return std::make_pair(std::move(rig), most);
    };
    const auto [open, openMost] = render(4096, false);
    const auto [dropped, droppedMost] = render(6, false);
    const auto [stolen, stolenMost] = render(6, true);
    EXPECT_EQ(open->voice->droppedGrains.load(), 0u);
    EXPECT_GT(openMost, 15);
    EXPECT_EQ(droppedMost, 6);
    // In 0.4 s about 160 grains are due. Six of the twenty in each 50 ms find a voice, which
    // leaves about 112 dropped.
    EXPECT_GT(dropped->voice->droppedGrains.load(), 100u);
    EXPECT_EQ(stolen->voice->droppedGrains.load(), 0u);
    EXPECT_GT(stolenMost, 6); // the fading grains sound too
    EXPECT_LE(stolen->voice->unstolenCount, 6);
    // A grain cut off in mid-life would add a jump of its full level; a tenth above the open
    // render's largest step leaves no room for that.
    EXPECT_LE(maxStep(stolen->out[0]), 1.1 * maxStep(open->out[0]));
    EXPECT_LE(maxStep(dropped->out[0]), 1.1 * maxStep(open->out[0]));
}

TEST(CloudPan, SummedPowerStaysConstantAcrossASweep) {
    const Frames ones = constantFrames(64, {1.0f});
    for (const bool circle : {false, true}) {
        for (const int chans : {2, 4, 5}) {
            SCOPED_TRACE(std::string(circle ? "circle " : "line ") + std::to_string(chans));
            CloudRig rig(config(1, chans));
            rig.source = ones.table();
            vokCloud& v = *rig.voice;
            v.circle.store(circle);
            v.held[kCloudRate].store(200.0);
            v.held[kCloudLength].store(2.0);
            v.held[kCloudAmplitude].store(0.8);
            v.shape.store(static_cast<int>(vokCloudShape::tukey));
            v.share.store(0.0);
            // The ramp goes from 0 to 1 over the whole run of 48000 samples. A grain keeps the pan
            // of its onset, so the sweep advances from one grain to the next.
            rig.control[kCloudPan] = [](std::int64_t s) {
                return static_cast<double>(s) / 48000.0;
            };
            rig.run(750, 64);
            std::set<int> loudest;
            std::size_t sounding = 0;
            for (std::size_t i = 0; i < rig.out[0].size(); ++i) {
                double power = 0.0;
                int top = 0;
                for (int c = 0; c < chans; ++c) {
                    const double x = rig.out[static_cast<std::size_t>(c)][i];
                    power += x * x;
                    if (std::fabs(x) > std::fabs(rig.out[static_cast<std::size_t>(top)][i])) {
                        top = c;
                    }
                }
                // Grains of 2 ms start 5 ms apart. The silence between them has no power to
                // compare, and its logarithm would be −infinity.
                if (power == 0.0) {
                    continue;
                }
                ++sounding;
                loudest.insert(top);
                // One grain at amplitude 0.8 has a power of 0.8² = 0.64, which the gains of all
                // outputs together must keep within 0.5 dB.
                ASSERT_NEAR(10.0 * std::log10(power / 0.64), 0.0, 0.5) << i;
            }
            EXPECT_GT(sounding, 9000u);
            // Each output has to be the loudest at some point; power held constant in a single
            // output would pass the check above.
            EXPECT_EQ(loudest.size(), static_cast<std::size_t>(chans));
        }
    }
}

// The stored channel counts from 0 and the event's from 1, so channel 1 is reported as 2. Channel
// 5 is beyond the three there are and reads the last one.
TEST(CloudChannels, ModesChooseTheBufferChannelRead) {
    // Channel c of the buffer holds the constant c + 1.
    const Frames src = constantFrames(480, {1.0f, 2.0f, 3.0f});
    struct Case {
        vokCloudChannelMode mode;
        int channel;
        std::vector<int> expected; // the first events' channels; empty: any of the three
    };
    const Case cases[] = {
        {vokCloudChannelMode::fixed, 1, {2, 2, 2, 2}},
        {vokCloudChannelMode::fixed, 5, {3, 3, 3, 3}},
        {vokCloudChannelMode::roundrobin, 0, {1, 2, 3, 1, 2, 3}},
        {vokCloudChannelMode::random, 0, {}},
    };
    for (const Case& c : cases) {
        CloudRig rig(config(64, 1));
        rig.source = src.table();
        vokCloud& v = *rig.voice;
        v.events.store(true);
        v.channelMode.store(static_cast<int>(c.mode));
        v.channel.store(c.channel);
        v.held[kCloudRate].store(1000.0);
        v.held[kCloudLength].store(1.0);
        rig.run(30, 64);
        ASSERT_GT(rig.events.size(), 30u);
        std::set<int> seen;
        for (std::size_t i = 0; i < rig.events.size(); ++i) {
            seen.insert(rig.events[i].channel);
            if (i < c.expected.size()) {
                EXPECT_EQ(rig.events[i].channel, c.expected[i]) << i;
            }
        }
        if (c.expected.empty()) {
            // About 40 grains are drawn, enough to expect all three channels, and a value outside
            // 1 to 3 would fail as well.
            EXPECT_EQ(seen, (std::set<int>{1, 2, 3}));
        }
    }
}

// The two channels have opposite signs, so swapped outputs would fail the sign checks at once. At
// pan 0 the pair lies on outputs 0 and 1 with equal gains, hence left = −right, and further
// outputs must stay silent.
TEST(CloudChannels, PairsPutAStereoBufferOntoNeighbouringOutputs) {
    const Frames src = constantFrames(480, {1.0f, -1.0f});
    for (const int chans : {2, 4}) {
        CloudRig rig(config(64, chans));
        rig.source = src.table();
        vokCloud& v = *rig.voice;
        v.channelMode.store(static_cast<int>(vokCloudChannelMode::pairs));
        v.held[kCloudPan].store(0.0);
        v.held[kCloudRate].store(100.0);
        rig.run(50, 64);
        const auto& left = rig.out[0];
        const auto& right = rig.out[1];
        EXPECT_GT(*std::max_element(left.begin(), left.end()), 0.1);
        EXPECT_LT(*std::min_element(right.begin(), right.end()), -0.1);
        for (std::size_t i = 0; i < left.size(); ++i) {
            ASSERT_GE(left[i], 0.0);
            ASSERT_LE(right[i], 0.0);
            ASSERT_DOUBLE_EQ(left[i], -right[i]);
        }
        for (int c = 2; c < chans; ++c) {
            EXPECT_EQ(maxStep(rig.out[static_cast<std::size_t>(c)]), 0.0);
        }
    }
}

TEST(CloudBuffers, ChangedOrMissingBuffersAreReadOnlyWhileTheyLast) {
    // Each block gets its buffer in fresh memory, freed after the block; the address sanitizer
    // catches a read of an earlier block's buffer.
    struct Case {
        const char* name;
        std::int64_t frames[3];
        std::int64_t channels[3];
    };
    const Case cases[] = {
        {"shrinks", {48000, 100, 3}, {2, 2, 2}},
        {"loses channels", {4800, 4800, 4800}, {4, 1, 2}},
        {"deleted and back", {4800, 0, 4800}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloudRig rig(config(64, 2));
        vokCloud& v = *rig.voice;
        v.held[kCloudRate].store(500.0);
        // 200 ms are 9600 samples, longer than the whole run of 3840, so grains started on one
        // buffer live through all the later changes.
        v.held[kCloudLength].store(200.0);
        v.held[kCloudPosition].store(0.9);
        v.range[kRangePosition].store(0.2);
        v.channelMode.store(static_cast<int>(vokCloudChannelMode::roundrobin));
        auto buffer = std::make_unique<Frames>();
        rig.beforeBlock = [&](std::int64_t start) {
            const int phase = static_cast<int>((start / 64) % 3);
            // The new buffer is built while the old one still exists, so it cannot get the same
            // address and hide a read through an old pointer.
            auto next =
                std::make_unique<Frames>(sineFrames(c.frames[phase], 3.0, c.channels[phase]));
            buffer = std::move(next); // the previous block's memory is gone
            rig.source = c.frames[phase] > 0 ? buffer->table() : vokTable{};
        };
        rig.run(60, 64);
        for (const auto& channel : rig.out) {
            for (const double x : channel) {
                ASSERT_TRUE(std::isfinite(x));
            }
        }
        EXPECT_GT(maxStep(rig.out[0]), 0.0);
    }
}

TEST(CloudEvents, OnlyWhenAskedAndCountedWhenTheQueueIsFull) {
    const Frames src = sineFrames(4800, 2.0);
    CloudRig quiet(config());
    quiet.source = src.table();
    quiet.run(100, 64);
    EXPECT_TRUE(quiet.events.empty());

    // A bare voice is used because the rig empties the queue after each block. Here nothing pops
    // it, so it has to overflow.
    vokCloud v(config(4096));
    const vokTable table = src.table();
    v.events.store(true);
    // One onset for each sample makes 5 · 1024 = 5120 events. Only about 48 grains of 1 ms
    // overlap, so none is dropped, and whatever exceeds the queue's capacity must be counted as
    // lost.
    v.held[kCloudRate].store(48000.0);
    v.held[kCloudLength].store(1.0);
    std::vector<double> out0(1024), out1(1024);
    double* outs[] = {out0.data(), out1.data()};
    for (int k = 0; k < 5; ++k) {
        v.process(outs, 1024, vokCloudInputs{}, table, vokTable{});
    }
    EXPECT_EQ(v.lostEvents.load(), 5u * 1024u - vokCloudEventQueue::kCapacity);
}

TEST(CloudRing, AReplacedRingIsTakenAtABlockAndTheOldOneFreedByTheMessageSide) {
    CloudRig rig(config(8, 1, 0.1));
    vokCloud& v = *rig.voice;
    v.live.store(true);
    rig.liveInput = [](std::int64_t s) { return std::sin(0.01 * static_cast<double>(s)); };
    v.held[kCloudPosition].store(0.05);
    rig.run(100, 64);
    const vokCloudRing* before = v.ring;
    v.installRing(vokCloud::ringFrames(0.02, kSr));
    // Installing only offers the ring; the voice changes over at the start of a later block. The
    // old pointer is merely compared here, as the ring behind it may be freed after the change.
    EXPECT_EQ(v.ring, before);
    rig.run(1, 64);
    // 0.02 s at 48 kHz are 960 frames.
    EXPECT_EQ(v.ring->frames(), 960);
    // A second change waits until the first ring let go has been freed.
    v.installRing(vokCloud::ringFrames(0.2, kSr));
    rig.run(1, 64);
    EXPECT_EQ(v.ring->frames(), 9600);
    // Frees the 960-frame ring that the voice let go in the last block. The run after it shows
    // that the live grains still sound from the new ring.
    v.collectRing();
    rig.run(20, 64);
    EXPECT_GT(maxStep(rig.out[0]), 0.0);
}

} // namespace
