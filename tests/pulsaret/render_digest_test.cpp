// The stored digest of one long seeded render of the pulsaret voice: fast and guarded grains,
// both reading modes, waves of one and of two lengths, glissons both ways, manual grains.
#include "pulsaret/vokPulsaret.h"
#include "tests/support/render_digest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

TEST(RenderDigest, PulsaretRenderIsTheStoredOne) {
    std::vector<float> sine(600);
    std::vector<float> saw(600);
    std::vector<float> shortStereo(600);
    std::vector<float> hann(512);
    for (std::size_t i = 0; i < sine.size(); ++i) {
        sine[i] =
            static_cast<float>(std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / 600.0));
        saw[i] = static_cast<float>(static_cast<double>(i % 100) / 50.0 - 1.0);
        shortStereo[i] = static_cast<float>(static_cast<double>(i % 7) / 3.5 - 1.0);
    }
    for (std::size_t i = 0; i < hann.size(); ++i) {
        hann[i] = static_cast<float>(
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / 512.0));
    }
    const vokTable wave1{sine.data(), 600, 1, 44100.0};
    const vokTable window{hann.data(), 512, 1, 44100.0};
    const vokTable sameLength{saw.data(), 600, 1, 44100.0};
    const vokTable otherLength{shortStereo.data(), 300, 2, 44100.0};

    vokPulsaret v(1024, 48000.0);
    v.setSeed(7);
    v.setToggle(1);
    v.setDensity(900.0);
    v.setRndDensity(1.0);
    v.setLength(60.0);
    v.setRndLength(1.0);
    v.setCps(600.0);
    v.setRndCps(12.0);
    v.setGlisson(-12.0);
    v.setRndGlisson(24.0);
    v.setRndMorph(0.8);
    v.setWidth(0.7);
    v.setLevel(0.37); // not a power of two, so that every product rounds

    int mostGrains = 0;
    const RenderDigest digest = digestOfBlocks(
        v, 1200, mostGrains, [&](int block, double* left, double* right, std::int64_t n) {
            if (block == 900) {
                v.setCps(9000.0); // steps past the fast-run limit
                v.setPanningMode(1);
            }
            if (block % 97 == 0) {
                v.grain();
            }
            v.Processing(left, right, n, wave1, window, block < 600 ? sameLength : otherLength);
        });
    EXPECT_GT(mostGrains, 20);
    EXPECT_TRUE(matchesStoredDigest(digest, VOK_DIGEST_FILE));
}
