// vok.cloud~ through the host: creation arguments and attributes, floats and signals into its
// inlets, the multichannel outlet, grain events sent by its clock, live input with freeze, and
// buffers and voices replaced while audio runs.
#include "cloud/cloud_record.h"
#include "host/include/vokhost.h"
#include "tests/support/console_errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kSr = 48000.0;
constexpr long kBlock = 64;

vokhost::BufferData sine(std::int64_t frames, std::int64_t channels, double cycles) {
    vokhost::BufferData d{frames, channels, kSr,
                          std::vector<float>(static_cast<std::size_t>(frames * channels))};
    for (std::int64_t k = 0; k < frames; ++k) {
        for (std::int64_t c = 0; c < channels; ++c) {
            d.samples[static_cast<std::size_t>(k * channels + c)] = static_cast<float>(
                std::sin(6.283185307179586 * cycles * static_cast<double>(k) / frames + c));
        }
    }
    return d;
}

class CloudPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        vokhost::setSearchPath({VOK_CLOUD_DIR});
        ASSERT_TRUE(vokhost::load("vok.cloud~"));
        vokhost::setSampleRate(kSr);
        vokhost::setVectorSize(kBlock);
        vokhost::clearConsole();
        vokhost::resetCounters();
        ASSERT_TRUE(vokhost::setBuffer("cloud-snd", sine(48000, 2, 200.0)));
    }

    void TearDown() override {
        vokhost::stopLive();
        for (t_object* x : made_) {
            vokhost::destroy(x);
        }
        for (const char* name : {"cloud-snd", "cloud-win", "cloud-win2", "cloud-b"}) {
            if (vokhost::findBuffer(name)) {
                vokhost::deleteBuffer(name);
            }
        }
        vokhost::setSampleRate(44100.0);
        vokhost::setVectorSize(64);
    }

    t_object* make(const std::string& line) {
        t_object* x = vokhost::create(line);
        EXPECT_NE(x, nullptr) << line;
        if (x != nullptr) {
            made_.push_back(x);
        }
        return x;
    }

    /// A one-channel feed into an inlet of x.
    t_object* feedInto(t_object* x, long inlet) {
        t_object* f = make_feed();
        EXPECT_TRUE(vokhost::connect(f, 0, x, inlet));
        return f;
    }

    t_object* make_feed() {
        t_object* f = vokhost::createFeed(1);
        made_.insert(made_.begin(), f);
        return f;
    }

    static vokCloud& voice(t_object* x) {
        return *reinterpret_cast<t_cloud*>(x)->slots->current.load();
    }

    std::vector<t_object*> made_;
};

TEST_F(CloudPlugin, CreationArgumentsAndAttributesConfigureTheVoice) {
    t_object* x = make("vok.cloud~ cloud-snd tukey @voices 16 @chans 4 @live 1 @buffersize 0.5");
    ASSERT_NE(x, nullptr);
    vokCloud& v = voice(x);
    EXPECT_EQ(v.voices(), 16);
    EXPECT_EQ(v.chans(), 4);
    ASSERT_NE(v.ring, nullptr);
    EXPECT_EQ(v.ring->frames(), 24000);
    EXPECT_TRUE(v.live.load());
    EXPECT_EQ(v.shape.load(), static_cast<int>(vokCloudShape::tukey));
    ASSERT_TRUE(vokhost::compile());
    EXPECT_EQ(vokhost::outputChannels(x, 0), 4);
    EXPECT_EQ(vokhost::outletType(x, 0), "multichannelsignal");
    EXPECT_EQ(vokhost::outletType(x, 2), "int");
    EXPECT_EQ(vokhost::inletCount(x), kCloudInlets);

    struct Case {
        const char* message;
        const char* attribute;
        double value;      // after the message
        const char* error; // the console's line, or null
    };
    const Case cases[] = {
        {"rndpitch 12", "rndpitch", 12.0, nullptr},
        {"rndpitch -3", "rndpitch", 0.0, nullptr},
        {"jitter 4", "jitter", 1.0, nullptr},
        {"freeze 1", "freeze", 1.0, nullptr},
        {"freeze 2", "freeze", 1.0, vokCloudSetting::kFreezeRefusal},
        {"chanmode 3", "chanmode", 3.0, nullptr},
        {"chanmode 1.5", "chanmode", 3.0, vokCloudSetting::kChanmodeRefusal},
        {"interp 0", "interp", 0.0, nullptr},
        {"channel 0", "channel", 1.0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        vokhost::clearConsole();
        vokhost::send(x, c.message);
        const auto value = vokhost::getAttribute(x, c.attribute);
        ASSERT_TRUE(value.has_value());
        ASSERT_EQ(value->size(), 1u);
        EXPECT_EQ(atom_getfloat(value->data()), c.value);
        const std::vector<std::string> lines = consoleErrors();
        if (c.error != nullptr) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], c.error);
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
    EXPECT_TRUE(v.freeze.load());
    EXPECT_EQ(v.channelMode.load(), 3);
    EXPECT_FALSE(v.cubic.load());

    vokhost::clearConsole();
    vokhost::send(x, "seed -1");
    EXPECT_EQ(consoleErrors(), std::vector<std::string>{vokCloudSetting::kSeedRefusal});
}

TEST_F(CloudPlugin, EachGrainTakesTheSignalAtItsOnsetSampleAndReportsIt) {
    t_object* x = make("vok.cloud~ cloud-snd @events 1");
    t_object* position = feedInto(x, 1);
    vokhost::sendToInlet(x, 2, "float 1100");
    vokhost::sendToInlet(x, 4, "float 5");
    ASSERT_TRUE(vokhost::compile());
    constexpr long kBlocks = 40;
    const double total = kBlocks * kBlock;
    for (long b = 0; b < kBlocks; ++b) {
        std::span<double> p = vokhost::feedVector(position, 0);
        for (long i = 0; i < kBlock; ++i) {
            p[static_cast<std::size_t>(i)] = static_cast<double>(b * kBlock + i) / total;
        }
        ASSERT_TRUE(vokhost::runBlocks(1));
    }
    const std::vector<vokhost::OutletMessage> events = vokhost::outletMessages(x, 1);
    const double period = kSr / 1100.0;
    ASSERT_EQ(events.size(), static_cast<std::size_t>(std::ceil(total / period)));
    for (std::size_t i = 0; i < events.size(); ++i) {
        const vokhost::OutletMessage& e = events[i];
        ASSERT_EQ(e.selector, "list");
        ASSERT_EQ(e.atoms.size(), 6u);
        const double onset = atom_getfloat(&e.atoms[0]) * kSr / 1000.0;
        EXPECT_NEAR(onset, static_cast<double>(i) * period, 1e-6);
        const auto sample = std::ceil(onset - 1e-6);
        EXPECT_EQ(atom_getfloat(&e.atoms[1]), sample / total) << i;
        EXPECT_EQ(atom_getlong(&e.atoms[4]), 1);
        EXPECT_DOUBLE_EQ(atom_getfloat(&e.atoms[5]), 5.0);
    }
    // Sent by the clock that the block of the onset set: at that block's logical start.
    for (const vokhost::OutletMessage& e : events) {
        const double onset = atom_getfloat(&e.atoms[0]) * kSr / 1000.0;
        const double blockStart = std::floor(std::ceil(onset - 1e-6) / kBlock) * kBlock;
        EXPECT_NEAR(e.timeMs, blockStart * 1000.0 / kSr, 1e-9);
    }
}

TEST_F(CloudPlugin, FloatsHoldInTheirInletsAndTheTriggerInletStartsGrainsAtRises) {
    t_object* x = make("vok.cloud~ cloud-snd @events 1");
    ASSERT_TRUE(vokhost::compile());
    vokhost::sendToInlet(x, 2, "float 0"); // rate 0: triggers alone
    ASSERT_TRUE(vokhost::runBlocks(10));
    EXPECT_TRUE(vokhost::outletMessages(x, 1).empty());
    vokhost::sendToInlet(x, 7, "float 1");
    ASSERT_TRUE(vokhost::runBlocks(10));
    // The held level is read per block: 0 for a block, then 1 again, is a second rise.
    vokhost::sendToInlet(x, 7, "int 0");
    ASSERT_TRUE(vokhost::runBlocks(1));
    vokhost::sendToInlet(x, 7, "int 1");
    vokhost::sendToInlet(x, 3, "float 12");
    ASSERT_TRUE(vokhost::runBlocks(10));
    const std::vector<vokhost::OutletMessage> events = vokhost::outletMessages(x, 1);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NEAR(atom_getfloat(&events[0].atoms[0]), 10 * kBlock / 48.0, 1e-9);
    EXPECT_DOUBLE_EQ(atom_getfloat(&events[1].atoms[2]), 12.0);
    vokhost::send(x, "bang");
    ASSERT_TRUE(vokhost::runBlocks(1));
    EXPECT_EQ(vokhost::outletMessages(x, 1).size(), 3u);
}

TEST_F(CloudPlugin, LiveInputThroughACordFreezesAndSounds) {
    t_object* x = make("vok.cloud~ @live 1 @buffersize 0.2 @chans 1");
    t_object* input = feedInto(x, 0);
    vokhost::sendToInlet(x, 1, "float 0.05");
    ASSERT_TRUE(vokhost::compile());
    double loudest = 0.0;
    for (long b = 0; b < 300; ++b) {
        std::span<double> in = vokhost::feedVector(input, 0);
        for (long i = 0; i < kBlock; ++i) {
            in[static_cast<std::size_t>(i)] = std::sin(0.05 * static_cast<double>(b * kBlock + i));
        }
        ASSERT_TRUE(vokhost::runBlocks(1));
        for (const double s : vokhost::signalOutput(x, 0, 0)) {
            loudest = std::max(loudest, std::fabs(s));
        }
        if (b == 200) {
            vokhost::send(x, "freeze 1");
        }
    }
    EXPECT_GT(loudest, 0.05);
    const std::vector<float> held = voice(x).ring->data;
    ASSERT_TRUE(vokhost::runBlocks(50));
    EXPECT_EQ(std::memcmp(held.data(), voice(x).ring->data.data(), held.size() * sizeof(float)), 0);
}

TEST_F(CloudPlugin, AnotherBufferOrWindowTakesEffectAtTheNextOnset) {
    // Grains of 100 ms at 20 per second: onsets every 2400 samples, two grains sounding. A change
    // at sample 192, inside the first grain, leaves the take as it was without it until the
    // next onset, and from 4800 on (only grains started after it) the take is that of the
    // change made before the start. A change of the buffer~'s own contents sounds at once.
    ASSERT_TRUE(vokhost::setBuffer("cloud-b", sine(48000, 1, 70.0)));
    vokhost::BufferData ramp{100, 1, kSr, {}};
    vokhost::BufferData bump{100, 1, kSr, {}};
    for (int i = 0; i < 100; ++i) {
        ramp.samples.push_back(static_cast<float>(i) / 100.0f);
        bump.samples.push_back(static_cast<float>(std::sin(3.14159 * i / 100.0)));
    }
    ASSERT_TRUE(vokhost::setBuffer("cloud-win", ramp));
    ASSERT_TRUE(vokhost::setBuffer("cloud-win2", bump));
    struct Case {
        const char* name;
        const char* before; // sent at creation
        std::function<void(t_object*)> change;
        long equalUntil; // the take without the change holds until this sample
    };
    const Case cases[] = {
        {"another buffer~", "", [](t_object* x) { vokhost::send(x, "set cloud-b"); }, 2400},
        {"another window buffer~", "window cloud-win",
         [](t_object* x) { vokhost::send(x, "window cloud-win2"); }, 2400},
        {"a built-in window after a buffer~", "window cloud-win",
         [](t_object* x) { vokhost::send(x, "window gauss"); }, 2400},
        {"a buffer~ window after a built-in", "",
         [](t_object* x) { vokhost::send(x, "window cloud-win"); }, 2400},
        {"the buffer~'s own contents", "",
         [](t_object*) { vokhost::setBuffer("cloud-snd", sine(48000, 2, 70.0)); }, 192},
    };
    constexpr long kBlocks = 120;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto render = [&](long changeAt, std::vector<double>& out) {
            ASSERT_TRUE(vokhost::setBuffer("cloud-snd", sine(48000, 2, 200.0)));
            t_object* x = make("vok.cloud~ cloud-snd @chans 1");
            vokhost::sendToInlet(x, 2, "float 20");
            vokhost::sendToInlet(x, 4, "float 100");
            if (*c.before != 0) {
                vokhost::send(x, c.before);
            }
            ASSERT_TRUE(vokhost::compile());
            for (long b = 0; b < kBlocks; ++b) {
                if (b == changeAt) {
                    c.change(x);
                }
                ASSERT_TRUE(vokhost::runBlocks(1));
                const std::span<const double> o = vokhost::signalOutput(x, 0);
                out.insert(out.end(), o.begin(), o.end());
            }
        };
        std::vector<double> unchanged, changed, changedFirst;
        ASSERT_NO_FATAL_FAILURE(render(-1, unchanged));
        ASSERT_NO_FATAL_FAILURE(render(3, changed));
        ASSERT_NO_FATAL_FAILURE(render(0, changedFirst));
        ASSERT_EQ(changed.size(), static_cast<std::size_t>(kBlocks * kBlock));
        EXPECT_TRUE(std::equal(changed.begin(), changed.begin() + c.equalUntil, unchanged.begin()));
        EXPECT_FALSE(std::equal(changed.begin() + c.equalUntil, changed.begin() + 4800,
                                unchanged.begin() + c.equalUntil));
        EXPECT_TRUE(std::equal(changed.begin() + 4800, changed.end(), changedFirst.begin() + 4800));
    }
}

TEST_F(CloudPlugin, BuffersAndVoicesChangingWhileAudioRunsAreNeverReadAfterTheyGo) {
    // The address sanitizer sees any read of a buffer or voice after it was freed.
    t_object* x = make("vok.cloud~ cloud-snd cloud-win @chanmode 1 @voices 32");
    ASSERT_TRUE(vokhost::setBuffer("cloud-win", sine(512, 1, 0.5)));
    vokhost::sendToInlet(x, 2, "float 400");
    vokhost::sendToInlet(x, 4, "float 200");
    vokhost::send(x, "rndposition 1");
    ASSERT_TRUE(vokhost::startLive());
    const std::int64_t shapes[][2] = {{48000, 2}, {100, 1}, {3, 4}, {20000, 3}};
    for (int k = 0; k < 200; ++k) {
        const auto& s = shapes[k % 4];
        if (k % 7 == 3) {
            vokhost::deleteBuffer("cloud-snd");
        } else {
            ASSERT_TRUE(vokhost::setBuffer("cloud-snd", sine(s[0], s[1], 5.0)));
        }
        if (k % 5 == 0) {
            vokhost::send(x, k % 10 == 0 ? "window cloud-win" : "window gauss");
        }
        if (k % 40 == 20) {
            vokhost::send(x, "voices " + std::to_string(8 + k / 10));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    vokhost::stopLive();
    EXPECT_EQ(voice(x).voices(), 8 + 180 / 10);
}

} // namespace
