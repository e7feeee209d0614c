// The stored digest of one long seeded render of the density voice: fast and guarded grains,
// both reading modes, both directions, a two-channel sample, moving start positions.
#include "density/vokDensity.h"
#include "tests/support/render_digest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

TEST(RenderDigest, DensityRenderIsTheStoredOne) {
    std::vector<float> sample(2 * 48000);
    std::vector<float> hann(512);
    for (std::size_t i = 0; i < sample.size(); ++i) {
        const double t = static_cast<double>(i);
        sample[i] = static_cast<float>(std::sin(t * 0.01) * std::cos(t * 0.00037));
    }
    for (std::size_t i = 0; i < hann.size(); ++i) {
        hann[i] = static_cast<float>(
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / 512.0));
    }
    const vokTable sampleTable{sample.data(), 48000, 2, 44100.0};
    const vokTable window{hann.data(), 512, 1, 44100.0};

    vokDensity v(64, 48000.0);
    v.setSeed(9);
    v.setToggle(1);
    v.setDensity(300.0);
    v.setRndDensity(0.6);
    v.setLength(80.0);
    v.setRndPitch(24.0);
    v.setPitch(-5.0);
    v.setWidth(0.4);
    v.setLevel(0.37); // not a power of two, so that every product rounds

    int mostGrains = 0;
    const RenderDigest digest = digestOfBlocks(
        v, 1200, mostGrains, [&](int block, double* left, double* right, std::int64_t n) {
            if (block == 500) {
                v.setInvert(1);
            }
            if (block == 800) {
                v.setPitch(40.0); // steps past the fast-run limit
            }
            v.setPhase(static_cast<double>(block % 50) / 50.0);
            v.Processing(left, right, n, sampleTable, window);
        });
    EXPECT_GT(mostGrains, 10);
    EXPECT_TRUE(matchesStoredDigest(digest, VOK_DIGEST_FILE));
}
