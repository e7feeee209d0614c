// The stored digest of one long seeded render of the cloud voice: grains from a three-channel
// buffer at another rate and from the live input, frozen for a while, every control a signal
// that moves (some held for a stretch), every random range, a trigger, grains by message, a
// scale, every window and channel mode, both reading modes, five channels on a line and a
// circle, and a voice limit that steals (and for a while drops).
#include "cloud/vokCloud.h"
#include "tests/support/render_digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

TEST(RenderDigest, CloudRenderIsTheStoredOne) {
    constexpr double kRate = 48000.0;
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    constexpr int kVoices = 12;
    constexpr int kChannels = 5;
    constexpr std::int64_t kFrames = 66150; // 1.5 s at 44.1 kHz
    std::vector<float> sample(3 * kFrames);
    for (std::int64_t i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(i) / 44100.0;
        for (std::int64_t c = 0; c < 3; ++c) {
            const double d = static_cast<double>(c);
            sample[static_cast<std::size_t>(3 * i + c)] = static_cast<float>(
                std::sin(kTwoPi * (220.0 + 110.0 * d) * t) * std::cos(kTwoPi * (0.7 + d) * t));
        }
    }
    std::vector<float> windowFrames(400);
    for (std::size_t i = 0; i < windowFrames.size(); ++i) {
        windowFrames[i] = static_cast<float>(
            std::pow(std::sin(std::numbers::pi * static_cast<double>(i) / 399.0), 1.5));
    }
    const vokTable source{sample.data(), kFrames, 3, 44100.0};
    const vokTable window{windowFrames.data(), 400, 1, 44100.0};
    const double major[] = {0.0, 2.0, 4.0, 5.0, 7.0, 9.0, 11.0};

    vokCloud v(vokCloudConfig{kVoices, kChannels, kRate, 1.0});
    v.setSeed(5);
    v.maxBlock.store(256);
    v.share.store(0.3);
    v.reverse.store(0.25);
    v.channel.store(1);
    v.held[kCloudPitch].store(-7.0);
    v.held[kCloudLength].store(25.0);
    const std::array<double, kCloudRanges> ranges = {0.1, 5.0, 15.0, 0.4, 0.1, 0.5};
    for (std::size_t r = 0; r < ranges.size(); ++r) {
        v.range[r].store(ranges[r]);
    }

    std::vector<std::vector<double>> controls(kCloudControls, std::vector<double>(256));
    std::vector<double> live(256);
    std::vector<double> trigger(256);
    int mostGrains = 0;
    const RenderDigest digest = digestOfChannelBlocks(
        1500, kChannels, [&](int block, std::int64_t start, double* const* outs, std::int64_t n) {
            if (block == 300) {
                v.scale.set(major, 7);
                v.root.store(2.0);
            } else if (block == 1250) {
                v.scale.set(nullptr, 0);
            }
            const bool liveOn = block >= 450 && block < 950;
            v.live.store(liveOn);
            v.range[kRangePosition].store(liveOn ? 0.01 : ranges[kRangePosition]);
            // Frozen and thawed in turn, so that sounding grains meet the stopped head.
            v.freeze.store(block >= 600 && block < 850 && block / 6 % 2 == 0);
            v.cubic.store(block < 600 || block >= 1100);
            v.circle.store(block >= 850);
            v.steal.store(block < 1050 || block >= 1200);
            v.shape.store(block / 100 % 7); // every built-in window, then the buffer's
            v.channelMode.store(block / 130 % 4);
            if (block % 71 == 0) {
                v.requestGrain();
            }
            for (std::int64_t k = 0; k < n; ++k) {
                const auto i = static_cast<std::size_t>(k);
                const std::int64_t s = start + k;
                const double t = static_cast<double>(s) / kRate;
                // A fraction of the buffer, or seconds behind the live write head: near it, so
                // that the freeze stops the head in front of sounding grains.
                controls[kCloudPosition][i] = liveOn ? 0.012 + 0.01 * std::sin(kTwoPi * 0.4 * t)
                                                     : 0.5 + 0.45 * std::sin(kTwoPi * 0.13 * t);
                controls[kCloudRate][i] = 200.0 + 100.0 * std::sin(kTwoPi * 0.37 * t);
                controls[kCloudPitch][i] = 4.0 * std::sin(kTwoPi * 0.21 * t);
                controls[kCloudLength][i] = 60.0 + 25.0 * std::sin(kTwoPi * 0.29 * t);
                controls[kCloudPan][i] = std::fmod(0.23 * t, 1.0);
                controls[kCloudAmplitude][i] = 0.37 + 0.12 * std::sin(kTwoPi * 3.0 * t);
                live[i] = 0.5 * std::sin(kTwoPi * 330.0 * t) + 0.3 * std::sin(kTwoPi * 47.0 * t);
                trigger[i] = s % 1200 < 3 ? 1.0 : 0.0;
            }
            vokCloudInputs in;
            for (std::size_t c = 0; c < kCloudControls; ++c) {
                in.control[c] = controls[c].data();
            }
            if (block >= 1300 && block < 1400) {
                in.control[kCloudPitch] = nullptr; // the held values serve
                in.control[kCloudLength] = nullptr;
            }
            in.live = live.data();
            in.trigger = block >= 200 && block < 300 ? trigger.data() : nullptr;
            v.process(outs, n, in, source, window);
            mostGrains = std::max(mostGrains, v.activeGrains.load());
        });
    EXPECT_GT(mostGrains, kVoices); // stolen grains fade out beside the limit's
    EXPECT_GT(v.droppedGrains.load(), 0u);
    EXPECT_TRUE(matchesStoredDigest(digest, VOK_DIGEST_FILE));
}
