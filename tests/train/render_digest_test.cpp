// The stored digest of one long seeded render of the train voice: five formants over four
// channels, fundamental and formants moving every sample, burst and stochastic masking, both
// sync edges, panning on a line and a circle, channel masking in turn and at random, built-in and
// buffer waveforms and envelopes, both reading modes, the exact tables, a reset and a pool that
// shrinks and grows. The trigger and phase outlets are part of the digest.
#include "tests/support/render_digest.h"
#include "train/vokTrain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

TEST(RenderDigest, TrainRenderIsTheStoredOne) {
    constexpr double kRate = 48000.0;
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    constexpr int kFormants = 5;
    constexpr int kChannels = 4;
    // Two channels, of which the voice reads the first: a naive sawtooth with a sine over it.
    std::vector<float> waveFrames(2 * 700);
    for (std::size_t i = 0; i < 700; ++i) {
        const double x = static_cast<double>(i) / 700.0;
        waveFrames[2 * i] = static_cast<float>(x - 0.5 + 0.4 * std::sin(kTwoPi * 3.0 * x));
        waveFrames[2 * i + 1] = 1.0f;
    }
    std::vector<float> envelopeFrames(333);
    for (std::size_t i = 0; i < envelopeFrames.size(); ++i) {
        const double x = static_cast<double>(i) / 332.0;
        envelopeFrames[i] = static_cast<float>(std::sqrt(x) * (1.0 - x) * (1.0 - x) * 3.0);
    }
    const double formantBase[kFormants] = {330.0, 870.0, 1650.0, 3400.0, 7300.0};
    const double amplitude[kFormants] = {0.37, -0.29, 0.21, 0.17, 0.11};
    const double pan[kFormants] = {0.1, 0.35, 0.6, 0.85, 1.0};
    const int list[] = {0, 3, 2, 5}; // the 6th channel is missing: its pulsars are silent

    vokTrain v(kFormants, 24, kRate);
    v.setSeed(11);
    v.cycles.store(12.0);
    v.attack.store(0.05);
    v.decay.store(0.3);
    for (std::size_t f = 0; f < kFormants; ++f) {
        v.amplitudes[f].store(amplitude[f]);
        v.pans[f].store(pan[f]);
    }

    std::vector<double> fundamental(256);
    std::vector<std::vector<double>> formants(kFormants, std::vector<double>(256));
    std::vector<double> sync(256);
    int mostPulsarets = 0;
    const RenderDigest digest = digestOfChannelBlocks(
        1500, kChannels + 2,
        [&](int block, std::int64_t start, double* const* outs, std::int64_t n) {
            switch (block) {
            case 100:
                v.setBurst(4, 3);
                break;
            case 180:
                v.probability.store(0.7);
                break;
            case 250:
                v.setBurst(2, 0);
                break;
            case 400:
                v.setWaveform(waveFrames.data(), 700, 2);
                break;
            case 420:
                v.formantOn[2].store(false);
                break;
            case 450:
                v.cycles.store(1.5);
                break;
            case 480:
                v.setChannelList(list, 4);
                v.channelMode.store(vokTrain::kChannelsInTurn);
                break;
            case 560:
                v.antialias.store(false);
                break;
            case 600:
                v.probability.store(1.0);
                break;
            case 620:
                v.setChannelList(nullptr, 0);
                v.channelMode.store(vokTrain::kChannelsRandom);
                break;
            case 640:
                v.antialias.store(true);
                break;
            case 700:
                v.formantOn[2].store(true);
                v.cubic.store(false);
                break;
            case 750:
                v.useBuiltinWaveform();
                break;
            case 760:
                v.channelMode.store(vokTrain::kChannelsPanned);
                v.panLayout.store(vokTrain::kPanCircle);
                break;
            case 900:
                v.setEnvelope(envelopeFrames.data(), 333, 1);
                break;
            case 950:
                v.cubic.store(true);
                break;
            case 980:
                v.requestReset();
                break;
            case 1000:
                v.setVoices(4);
                break;
            case 1080:
                v.useBuiltinEnvelope();
                break;
            case 1100:
                v.setVoices(64);
                break;
            default:
                break;
            }
            v.collect();
            v.waveShape.store(block / 150 % 4);
            // hann, gaussian, expodec, linear, then three segments
            v.envelopeShape.store(std::min(1 + block / 150, 5));
            v.pans[0].store(static_cast<double>(block % 40) / 39.0);
            for (std::int64_t k = 0; k < n; ++k) {
                const auto i = static_cast<std::size_t>(k);
                const double t = static_cast<double>(start + k) / kRate;
                double f0 =
                    160.0 + 110.0 * std::sin(kTwoPi * 0.6 * t) + 25.0 * std::sin(kTwoPi * 7.0 * t);
                if (block >= 300 && block < 380) {
                    f0 = -f0; // the magnitude counts
                } else if (block >= 520 && block < 540) {
                    f0 = 0.0; // holds the phase
                }
                fundamental[i] = f0;
                for (std::size_t f = 0; f < kFormants; ++f) {
                    const double d = static_cast<double>(f);
                    formants[f][i] =
                        formantBase[f] * (1.0 + 0.25 * std::sin(kTwoPi * (0.3 + 0.2 * d) * t + d));
                }
                // A phasor's wraps, then a square's rises.
                sync[i] = block < 800 ? std::fmod(97.0 * t, 1.0)
                                      : (std::sin(kTwoPi * 61.0 * t) > 0.0 ? 1.0 : -1.0);
            }
            vokTrainBlock b;
            b.fundamental = fundamental.data();
            for (std::size_t f = 0; f < kFormants; ++f) {
                b.formants[f] = formants[f].data();
            }
            b.sync = block >= 650 && block < 870 ? sync.data() : nullptr;
            b.outputs = outs;
            b.channels = kChannels;
            b.trigger = outs[kChannels];
            b.phase = outs[kChannels + 1];
            b.n = n;
            v.process(b);
            mostPulsarets = std::max(mostPulsarets, v.activeCount.load());
        });
    v.collect();
    EXPECT_GT(mostPulsarets, 10);
    EXPECT_GT(v.dropped.load(), 0); // the pool ran full
    EXPECT_TRUE(matchesStoredDigest(digest, VOK_DIGEST_FILE));
}
