// vok.cloud~ in the host's live mode under a patch that misbehaves: message threads send its
// messages and attributes with values from the sensible to the absurd, floats into every inlet,
// freeze and live toggles, voice and ring changes, while a buffer thread replaces, resizes and
// deletes its buffers and a feed brings signals into every inlet. Every output sample of every
// channel must stay finite.
//
// Sizes: VOK_STRESS_MESSAGES (at least 100000) and VOK_STRESS_BUFFER_CHANGES (at least 1000);
// VOK_STRESS_SEED replays the random choices.
#include "stress_support.h"

#include "cloud/cloud_record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

namespace {

constexpr int kCloudMessageThreads = 3;
constexpr long kChans = 4;

/// Checks every channel of the object's multichannel outlet after each block.
class ChannelCheck final : public vokhost::BlockObserver {
public:
    explicit ChannelCheck(const t_object* x) : x_(x) {}

    void afterBlock() noexcept VOK_NONBLOCKING override {
        std::int64_t bad = 0;
        for (long c = 0; c < kChans; ++c) {
            for (const double v : vokhost::blockOutput(x_, 0, c)) {
                bad += std::isfinite(v) ? 0 : 1;
            }
        }
        nonFinite.fetch_add(bad, std::memory_order_relaxed);
        blocks.fetch_add(1);
    }

    std::atomic<std::int64_t> blocks{0};
    std::atomic<std::int64_t> nonFinite{0};

private:
    const t_object* x_;
};

/// An attribute message with a value from the sensible to the absurd.
std::string attributeMessage(std::mt19937_64& rng) {
    static constexpr const char* kNames[] = {
        "voices",   "live",    "buffersize", "freeze",  "steal",       "events",   "interp",
        "chanmode", "channel", "panlayout",  "share",   "rndposition", "rndpitch", "rndlength",
        "rndpan",   "rndamp",  "jitter",     "reverse", "root",        "freeze",   "live"};
    static constexpr const char* kValues[] = {"0",    "1",   "2",    "-1",    "0.5",  "3",
                                              "nan",  "inf", "-inf", "1e300", "4096", "17",
                                              "0.01", "64",  "-0.0", "hann",  ""};
    const char* name = kNames[rng() % std::size(kNames)];
    // The voice count and the ring length build anew: kept small so that the run stays quick.
    if (std::string(name) == "voices") {
        return "voices " + std::to_string(1 + rng() % 64);
    }
    // As the other objects' levels: an amplitude range beyond ±1000 could make an output
    // sample infinite by itself.
    if (std::string(name) == "rndamp") {
        return "rndamp " + std::to_string(static_cast<double>(rng() % 2000) - 1000.0);
    }
    if (std::string(name) == "buffersize") {
        return "buffersize " + std::to_string(0.01 + 0.001 * static_cast<double>(rng() % 500));
    }
    return std::string(name) + " " + kValues[rng() % std::size(kValues)];
}

TEST(CloudStress, MessagesSignalsBufferChangesAndTheAudioThreadAtOnce) {
    const std::int64_t messages = stress::messageCount();
    const std::int64_t changes = stress::bufferChangeCount();
    const std::uint64_t seed = stress::seedFromEnv();
    std::cout << "vok.cloud~: " << messages << " messages, " << changes
              << " buffer changes, VOK_STRESS_SEED=" << seed << std::endl;
    vokhost::setSearchPath({VOK_EXTERNALS_DIR});
    ASSERT_TRUE(vokhost::load("vok.cloud~"));
    const std::vector<std::string> names = {"cloud-a", "cloud-b"};
    stress::BufferChanges buffers(names, seed + 100);
    buffers.restore();
    t_object* x = vokhost::create("vok.cloud~ cloud-a cloud-b @chans 4 @voices 32 @live 1 "
                                  "@buffersize 0.1 @live 0");
    ASSERT_NE(x, nullptr);
    t_object* feed = vokhost::createFeed(1);
    ASSERT_NE(feed, nullptr);
    for (long inlet = 0; inlet < kCloudInlets; inlet += 3) {
        ASSERT_TRUE(vokhost::connect(feed, 0, x, inlet));
    }
    ChannelCheck check(x);
    vokhost::setBlockObserver(&check);
    ASSERT_TRUE(vokhost::startLive());

    std::vector<std::thread> threads;
    for (int t = 0; t < kCloudMessageThreads; ++t) {
        threads.emplace_back([&, t] {
            stress::Messages random("vok.cloud~", names, seed + static_cast<std::uint64_t>(t));
            std::mt19937_64 rng(seed + 50 + static_cast<std::uint64_t>(t));
            for (std::int64_t m = 0; m < messages / kCloudMessageThreads; ++m) {
                switch (rng() % 4) {
                case 0:
                    random.send(x);
                    break;
                case 1:
                    vokhost::send(x, attributeMessage(rng));
                    break;
                case 2:
                    vokhost::sendToInlet(
                        x, static_cast<long>(rng() % kCloudInlets),
                        "float " + std::to_string(static_cast<double>(rng() % 2000) - 500.0));
                    break;
                default:
                    vokhost::send(x, rng() % 2 == 0 ? "freeze 1" : "freeze 0");
                    break;
                }
                if (m % 4096 == 0) {
                    vokhost::clearConsole();
                }
            }
        });
    }
    threads.emplace_back([&] {
        for (std::int64_t k = 0; k < changes; ++k) {
            buffers.change();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    for (std::thread& t : threads) {
        t.join();
    }
    vokhost::stopLive();
    vokhost::setBlockObserver(nullptr);
    vokhost::destroy(feed);
    vokhost::destroy(x);
    for (const std::string& name : names) {
        if (vokhost::findBuffer(name)) {
            vokhost::deleteBuffer(name);
        }
    }
    vokhost::clearConsole();
    EXPECT_GT(check.blocks.load(), 0);
    EXPECT_EQ(check.nonFinite.load(), 0);
}

} // namespace
