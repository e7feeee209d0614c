// The cloud voice rendering on one thread while others store parameters, toggle the live input
// and the freeze, set scales and seeds, ask for grains and replace the ring: every output sample
// stays finite and the grain count within the pool (the thread build checks the races).
#include "cloud/vokCloud.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace {

// Runs one voice under full contention: an audio thread renders blocks of 64 samples while three
// sender threads store random settings and call the voice's message methods. The audio thread
// alone writes the plain variables finite and most, and they are read only after it has been
// joined, so they need no atomics. Shutdown is ordered: the senders finish first, then stop ends
// the rendering, and the last ring is collected when no thread renders.
TEST(CloudThreads, MessagesRingsAndFreezesWhileTheAudioThreadRenders) {
    vokCloud voice(vokCloudConfig{32, 3, 48000.0, 0.1});
    std::vector<float> sample(4800);
    for (std::size_t i = 0; i < sample.size(); ++i) {
        sample[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    }
    // The 4800 floats are read as 2400 interleaved stereo frames, so sample must outlive the audio
    // thread.
    const vokTable source{sample.data(), 2400, 2, 48000.0};
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    bool finite = true;
    int most = 0;
    std::thread audio([&] {
        std::vector<std::vector<double>> outs(3, std::vector<double>(64));
        double* pointers[] = {outs[0].data(), outs[1].data(), outs[2].data()};
        std::vector<double> input(64);
        long k = 0;
        while (!stop.load()) {
            for (std::size_t i = 0; i < input.size(); ++i) {
                // The phase counts on from block to block, 64 samples each, so the live input has
                // no jumps of its own.
                input[i] = std::sin(0.01 * static_cast<double>(k * 64 + static_cast<long>(i)));
            }
            vokCloudInputs in;
            in.live = input.data();
            voice.process(pointers, 64, in, source, vokTable{});
            for (const auto& o : outs) {
                for (const double x : o) {
                    finite = finite && std::isfinite(x);
                }
            }
            most = std::max(most, voice.activeGrains.load());
            ++k;
            blocks.fetch_add(1);
        }
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t) {
        senders.emplace_back([&, t] {
            std::mt19937 rng(static_cast<unsigned>(t + 1));
            // Each sender owns its generator and distribution, since neither may be shared between
            // threads without a lock.
            std::uniform_real_distribution<double> unit(0.0, 1.0);
            // Messages go on until the audio thread has run long enough beside them.
            for (int m = 0; m < 20000 || blocks.load() < 3000; ++m) {
                switch (rng() % 10) {
                case 0:
                    voice.live.store(rng() % 2 == 0);
                    break;
                case 1:
                    voice.freeze.store(rng() % 2 == 0);
                    break;
                case 2: {
                    const double degrees[] = {unit(rng) * 12, unit(rng) * 12, 7.0};
                    // The count runs from 0 to 3, so the scale is also emptied while grains read
                    // it.
                    voice.scale.set(degrees, static_cast<int>(rng() % 4));
                    break;
                }
                case 3:
                    voice.setSeed(static_cast<std::int64_t>(rng() % 5));
                    break;
                case 4:
                    voice.requestGrain();
                    break;
                case 5:
                    if (rng() % 50 == 0) {
                        // Replacement is rarer than the other messages, about one in 500, with
                        // rings from 0.01 to 0.11 s: 480 to 5280 frames.
                        voice.installRing(vokCloud::ringFrames(0.01 + 0.1 * unit(rng), 48000.0));
                    }
                    break;
                case 6:
                    voice.held[rng() % kCloudControls].store(unit(rng) * 200.0);
                    break;
                case 7:
                    voice.range[rng() % kCloudRanges].store(unit(rng));
                    break;
                case 8:
                    voice.steal.store(rng() % 2 == 0);
                    voice.cubic.store(rng() % 2 == 0);
                    break;
                default:
                    voice.channelMode.store(static_cast<int>(rng() % 4));
                    voice.shape.store(static_cast<int>(rng() % 6));
                    break;
                }
            }
        });
    }
    for (std::thread& s : senders) {
        s.join();
    }
    stop.store(true);
    audio.join();
    voice.collectRing();
    EXPECT_TRUE(finite);
    // Stolen grains sound on while they fade, beside the ones that replaced them, so the bound is
    // twice the voice limit: 64 for 32 voices.
    EXPECT_LE(most, 2 * voice.voices());
}

} // namespace
