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
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kSr = 48000.0;
// At 48 kHz a block of 64 samples lasts 1.333 ms. Tests that count time in blocks rest on both
// constants: 10 blocks are 640 samples, or 13.33 ms.
constexpr long kBlock = 64;

// `cycles` counts periods over the whole buffer, not per second: 200 cycles in 48000 frames sound
// as 200 Hz at kSr, and the same 200 in 24000 frames would be 400 Hz. Samples are interleaved, and
// channel c runs c radians ahead of channel 0, so reading the wrong channel gives other values.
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

/// An attribute's atom as text: a number as %g would print it, a symbol's name.
std::string atomText(const t_atom& a) {
    if (atom_gettype(&a) == A_SYM) {
        return atom_getsym(&a)->s_name;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%g", atom_getfloat(&a));
    return text;
}

// Each test starts at 48 kHz and 64 samples with an empty console and one second of a two-channel
// 200 Hz sine in cloud-snd. Objects from make, feedInto and make_feed belong to the fixture, which
// destroys them in TearDown; a test that destroys one of them itself must first or then take it
// out of made_.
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

    // Live audio stops first, so no block runs while the objects it renders are destroyed. Buffers
    // go last, after the objects that name them.
    void TearDown() override {
        vokhost::stopLive();
        for (t_object* x : made_) {
            vokhost::destroy(x);
        }
        // Not every test makes all four, hence the lookup. A test that uses another buffer name
        // has to add it here, or the buffer stays in the host for the tests that follow.
        for (const char* name : {"cloud-snd", "cloud-win", "cloud-win2", "cloud-b"}) {
            if (vokhost::findBuffer(name)) {
                vokhost::deleteBuffer(name);
            }
        }
        vokhost::setSampleRate(44100.0);
        vokhost::setVectorSize(64);
    }

    // Uses EXPECT because a function that returns a value cannot use ASSERT. On failure the test
    // goes on with null, which is left out of made_, so callers that dereference the result check
    // it first.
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

    // Put at the front of made_, which TearDown walks from front to back: a feed is destroyed
    // before the objects it is connected to, even though it was made after them.
    t_object* make_feed() {
        t_object* f = vokhost::createFeed(1);
        made_.insert(made_.begin(), f);
        return f;
    }

    /// Two window buffer~s: cloud-win a ramp, cloud-win2 a half sine.
    static void setWindowBuffers() {
        // The ramp rises from 0 to 0.99 and the bump peaks at 1 in its middle, at i = 50, so a
        // grain read through one cannot be mistaken for a grain read through the other. An ASSERT
        // here leaves just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        vokhost::BufferData ramp{100, 1, kSr, {}};
        vokhost::BufferData bump{100, 1, kSr, {}};
        for (int i = 0; i < 100; ++i) {
            ramp.samples.push_back(static_cast<float>(i) / 100.0f);
            bump.samples.push_back(static_cast<float>(std::sin(3.14159 * i / 100.0)));
        }
        ASSERT_TRUE(vokhost::setBuffer("cloud-win", ramp));
        ASSERT_TRUE(vokhost::setBuffer("cloud-win2", bump));
    }

    // The pointer is set inside the read's callback, so the object must have a current voice. The
    // reference outlives that read: after a message or compile that puts another voice in place,
    // call this again instead of keeping the old reference.
    static vokCloud& voice(t_object* x) {
        vokCloud* current = nullptr;
        reinterpret_cast<t_cloud*>(x)->slots->read(vokCloudVoices::current,
                                                   [&](vokCloud& v) { current = &v; });
        return *current;
    }

    // Destroyed from front to back at the end of the test.
    std::vector<t_object*> made_;
};

/// Runs `blocks` offline blocks and appends every object's outlet channels to its takes.
void run(const std::vector<t_object*>& objects,
         std::vector<std::vector<std::vector<double>>>& takes, long blocks) {
    // Resizing keeps what is already there, so a second call with the same takes goes on where the
    // first stopped.
    takes.resize(objects.size());
    for (long b = 0; b < blocks; ++b) {
        // One block at a time, because the outlet's vector is copied out after each.
        ASSERT_TRUE(vokhost::runBlocks(1));
        for (std::size_t o = 0; o < objects.size(); ++o) {
            const long chans = vokhost::outputChannels(objects[o], 0);
            // The channel count is asked again for each block, since a compile between two calls
            // can change it. A channel that appears later starts empty, so its index 0 is not the
            // take's first sample; one that disappears loses its samples. At least one entry is
            // kept, so takes[o][0] exists even with no channels.
            takes[o].resize(static_cast<std::size_t>(std::max<long>(chans, 1)));
            for (long c = 0; c < chans; ++c) {
                const std::span<const double> v = vokhost::signalOutput(objects[o], 0, c);
                auto& to = takes[o][static_cast<std::size_t>(c)];
                to.insert(to.end(), v.begin(), v.end());
            }
        }
    }
}

/// The largest step between neighbouring samples of [from, to).
double largestStep(const std::vector<double>& x, std::size_t from, std::size_t to) {
    double step = 0.0;
    // Starts at 1 at the lowest because each step looks one sample back; the step into `from`
    // itself counts. `to` may lie past the end, and an empty range gives 0.
    for (std::size_t k = std::max<std::size_t>(from, 1); k < std::min(to, x.size()); ++k) {
        step = std::max(step, std::fabs(x[k] - x[k - 1]));
    }
    return step;
}

TEST_F(CloudPlugin, CreationArgumentsAndAttributesConfigureTheVoice) {
    t_object* x = make("vok.cloud~ cloud-snd tukey @voices 16 @chans 4 @live 1 @buffersize 0.5");
    ASSERT_NE(x, nullptr);
    // Held for the whole test. That works because every voices, chans and buffersize message below
    // is refused, so none of them replaces the voice.
    vokCloud& v = voice(x);
    EXPECT_EQ(v.voices(), 16);
    EXPECT_EQ(v.chans(), 4);
    ASSERT_NE(v.ring, nullptr);
    // The size is given in seconds: 0.5 * 48000 = 24000 frames.
    EXPECT_EQ(v.ring->frames(), 24000);
    EXPECT_TRUE(v.live.load());
    EXPECT_EQ(v.shape.load(), static_cast<int>(vokCloudShape::tukey));
    // The outlet's channel count is read after a compile, which is when the chain takes the
    // object's channels.
    ASSERT_TRUE(vokhost::compile());
    EXPECT_EQ(vokhost::outputChannels(x, 0), 4);
    EXPECT_EQ(vokhost::outletType(x, 0), "multichannelsignal");
    EXPECT_EQ(vokhost::outletType(x, 2), "int");
    EXPECT_EQ(vokhost::inletCount(x), kCloudInlets);

    struct Case {
        const char* message;
        const char* attribute;
        const char* value; // after the message
        const char* error; // the console's line, or null
    };
    // The rows run in order on one object, so a refused value is expected to leave what an earlier
    // row set: "freeze 2" still reads 1 from "freeze 1". Some values are limited without a line
    // (rndpitch -3 gives 0, jitter 4 gives 1) and channel 2.7 is cut to 2, while a count outside
    // its range, such as voices 4097, is refused. 1e999 overflows a double and is refused like
    // NaN. Modes given by number read back as words.
    const Case cases[] = {
        {"rndpitch 12", "rndpitch", "12", nullptr},
        {"rndpitch -3", "rndpitch", "0", nullptr},
        {"rndpitch nan", "rndpitch", "0", vokCloudSetting::kRangeRefusal},
        {"jitter 4", "jitter", "1", nullptr},
        {"freeze 1", "freeze", "1", nullptr},
        {"freeze 2", "freeze", "1", vokCloudSetting::kFreezeRefusal},
        {"chanmode 3", "chanmode", "pairs", nullptr},
        {"chanmode 1.5", "chanmode", "pairs", vokCloudSetting::kChanmodeRefusal},
        {"chanmode turn", "chanmode", "turn", nullptr},
        {"chanmode roundrobin", "chanmode", "turn", vokCloudSetting::kChanmodeRefusal},
        {"panlayout circle", "panlayout", "circle", nullptr},
        {"panlayout 0", "panlayout", "line", nullptr},
        {"panlayout 2", "panlayout", "line", vokCloudSetting::kPanlayoutRefusal},
        {"steal oldest", "steal", "oldest", nullptr},
        {"steal 0", "steal", "drop", nullptr},
        {"steal 1", "steal", "oldest", nullptr},
        {"steal yes", "steal", "oldest", vokCloudSetting::kStealRefusal},
        {"interp 0", "interp", "0", nullptr},
        {"interp linear", "interp", "0", vokCloudSetting::kInterpRefusal},
        {"channel 0", "channel", "1", vokCloudSetting::kChannelRefusal},
        {"channel 2.7", "channel", "2", nullptr},
        {"channel 1025", "channel", "2", vokCloudSetting::kChannelRefusal},
        {"voices 0", "voices", "16", vokCloudSetting::kVoicesRefusal},
        {"voices 4097", "voices", "16", vokCloudSetting::kVoicesRefusal},
        {"chans 0", "chans", "4", vokCloudSetting::kChansRefusal},
        {"chans 65", "chans", "4", vokCloudSetting::kChansRefusal},
        {"buffersize 0", "buffersize", "0.5", vokCloudSetting::kBuffersizeRefusal},
        {"buffersize 1e999", "buffersize", "0.5", vokCloudSetting::kBuffersizeRefusal},
        {"buffersize nan", "buffersize", "0.5", vokCloudSetting::kBuffersizeRefusal},
        {"buffersize", "buffersize", "0.5", vokCloudSetting::kBuffersizeRefusal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Cleared per row, so the lines counted below come from this message alone.
        vokhost::clearConsole();
        vokhost::send(x, c.message);
        const auto value = vokhost::getAttribute(x, c.attribute);
        ASSERT_TRUE(value.has_value());
        ASSERT_EQ(value->size(), 1u);
        EXPECT_EQ(atomText((*value)[0]), c.value);
        const std::vector<std::string> lines = consoleErrors();
        if (c.error != nullptr) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], c.error);
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
    // A NaN as the number it is, not as a word.
    for (const char* attribute : {"buffersize", "voices", "share", "root", "live"}) {
        SCOPED_TRACE(attribute);
        // Taken before the message because the five attributes hold different values by now; the
        // check is that nothing moved.
        const auto before = vokhost::getAttribute(x, attribute);
        vokhost::clearConsole();
        vokhost::send(x, attribute, {vokhost::atomFloat(std::nan(""))});
        EXPECT_EQ(consoleErrors().size(), 1u);
        // Compared as text: a NaN that had been stored would print as a NaN and differ from the
        // number before.
        EXPECT_EQ(atomText(vokhost::getAttribute(x, attribute)->at(0)), atomText(before->at(0)));
    }
    EXPECT_EQ(v.voices(), 16);
    EXPECT_EQ(v.ring->frames(), 24000);
    EXPECT_TRUE(v.freeze.load());
    // The attribute's word for this mode is "turn"; "roundrobin", the enum's name, is refused as a
    // message above.
    EXPECT_EQ(v.channelMode.load(), static_cast<int>(vokCloudChannelMode::roundrobin));
    EXPECT_TRUE(v.steal.load());
    EXPECT_FALSE(v.circle.load());
    EXPECT_FALSE(v.cubic.load());
    // The attribute counts channels from 1 and the voice from 0: the accepted 2.7 reads back as 2
    // and is held as 1.
    EXPECT_EQ(v.channel.load(), 1);

    vokhost::clearConsole();
    vokhost::send(x, "seed -1");
    EXPECT_EQ(consoleErrors(), std::vector<std::string>{vokCloudSetting::kSeedRefusal});
}

TEST_F(CloudPlugin, CreationRefusesWhatItWillNotTakeWithOneLineAndKeepsTheDefault) {
    struct Case {
        const char* arguments;
        const char* error;
    };
    // 0.001 s would be 48 frames at 48 kHz; it is refused with the same line as NaN.
    const Case cases[] = {
        {"@chans 0", vokCloudSetting::kChansRefusal},
        {"@chans 65", vokCloudSetting::kChansRefusal},
        {"@voices 0", vokCloudSetting::kVoicesRefusal},
        {"@buffersize nan", vokCloudSetting::kBuffersizeRefusal},
        {"@buffersize 0.001", vokCloudSetting::kBuffersizeRefusal},
        {"@panlayout ring", vokCloudSetting::kPanlayoutRefusal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        vokhost::clearConsole();
        t_object* x = make(std::string("vok.cloud~ cloud-snd @live 1 ") + c.arguments);
        ASSERT_NE(x, nullptr);
        // Comparing the whole list also catches a second line for the same argument.
        EXPECT_EQ(consoleErrors(), std::vector<std::string>{c.error});
        vokCloud& v = voice(x);
        // The defaults stand whichever argument was refused: 2 channels, 128 voices and a ring of
        // 5 seconds, 240000 frames. A refused argument must not disturb the others.
        EXPECT_EQ(v.chans(), 2);
        EXPECT_EQ(v.voices(), 128);
        EXPECT_EQ(v.ring->frames(), 5 * 48000);
        EXPECT_FALSE(v.circle.load());
    }
    // The counterpart to the refusals: words in creation attributes are taken without a console
    // line and reach the voice.
    vokhost::clearConsole();
    t_object* named = make("vok.cloud~ cloud-snd @panlayout circle @chanmode pairs @steal oldest");
    EXPECT_TRUE(consoleErrors().empty());
    EXPECT_TRUE(voice(named).circle.load());
    EXPECT_EQ(voice(named).channelMode.load(), static_cast<int>(vokCloudChannelMode::pairs));
    EXPECT_TRUE(voice(named).steal.load());
}

// A setting message, or a float into an inlet, stores into the voice only what it changes:
// every other field the settings set keeps what the voice holds (here a value no setting
// gave), and the scale is not published again.
TEST_F(CloudPlugin, ASettingStoresIntoTheVoiceOnlyWhatItChanges) {
    t_object* x = make("vok.cloud~ cloud-snd");
    ASSERT_NE(x, nullptr);
    // The checks read and write the slots' latest voice directly, since that is where the messages
    // below are expected to store.
    vokCloud* latest = nullptr;
    reinterpret_cast<t_cloud*>(x)->slots->read(vokCloudVoices::latest,
                                               [&](vokCloud& made) { latest = &made; });
    ASSERT_NE(latest, nullptr);
    vokCloud& v = *latest;
    // Hides the fields' different atomic types behind doubles, so one loop can fill and check them
    // all. `unset` must survive the trip through the field's own type exactly and differ from what
    // any case sets: 0.375 has an exact binary form, the modes take whole numbers, and the flags
    // take 1 because their cases set 0.
    struct Field {
        std::string name;
        std::function<double()> read;
        std::function<void(double)> write;
        double unset; // what no setting gives it here
    };
    std::vector<Field> fields;
    // The lambdas refer to the voice's atomics themselves, not to copies, so `fields` is usable
    // only while that voice lives. None of the cases below asks for a rebuild.
    const auto add = [&]<class T>(std::string name, std::atomic<T>& f, double unset) {
        fields.push_back({std::move(name), [&f] { return static_cast<double>(f.load()); },
                          [&f](double d) { f.store(static_cast<T>(d)); }, unset});
    };
    for (std::size_t c = 0; c < kCloudControls; ++c) {
        add("held " + std::to_string(c), v.held[c], 0.375);
    }
    add("held trigger", v.heldTrigger, 0.375);
    for (std::size_t r = 0; r < kCloudRanges; ++r) {
        add("range " + std::to_string(r), v.range[r], 0.375);
    }
    add("reverse", v.reverse, 0.375);
    add("root", v.root, 0.375);
    add("share", v.share, 0.375);
    add("shape", v.shape, 3.0);
    add("channel mode", v.channelMode, 3.0);
    add("channel", v.channel, 5.0);
    add("cubic", v.cubic, 1.0);
    add("steal", v.steal, 1.0);
    add("events", v.events, 1.0);
    add("freeze", v.freeze, 1.0);
    add("circle", v.circle, 1.0);
    // The scale as its count of degrees: one degree where no setting gave any.
    fields.push_back({"degrees", [&v] { return v.scale.current().count; },
                      [&v](double) {
                          // Puts a one-degree scale in place before each case. If a setting other
                          // than "scale" published the scale again, the count would not stay at
                          // this 1.
                          const double degree = 0.0;
                          v.scale.set(&degree, 1);
                      },
                      1.0});
    struct Case {
        long inlet; // 0: a message
        const char* line;
        const char* field; // the one it changes
        double value;
    };
    // Inlet 3 stores into held[2], one below its own number, and inlet 7 into the trigger's
    // separate field. "channel 2" becomes 1, counted from 0, and "scale 0 4 7" shows as three
    // degrees.
    const Case cases[] = {
        {0, "jitter 0.5", "range 5", 0.5},
        {0, "rndpitch 3", "range 1", 3.0},
        {0, "root 2", "root", 2.0},
        {0, "share 0.25", "share", 0.25},
        {0, "interp 0", "cubic", 0.0},
        {0, "freeze 0", "freeze", 0.0},
        {0, "chanmode random", "channel mode", 2.0},
        {0, "channel 2", "channel", 1.0},
        {0, "panlayout line", "circle", 0.0},
        {0, "window tukey", "shape", 1.0},
        {0, "scale 0 4 7", "degrees", 3.0},
        {3, "float 7", "held 2", 7.0},
        {7, "float 1", "held trigger", 1.0},
    };
    for (const Case& c : cases) {
        // Every field is overwritten before each case, so the previous case's change cannot pass
        // for this one's and the order of the cases does not matter.
        for (const Field& f : fields) {
            f.write(f.unset);
        }
        ASSERT_TRUE(c.inlet == 0 ? vokhost::send(x, c.line)
                                 : vokhost::sendToInlet(x, c.inlet, c.line))
            << c.line;
        for (const Field& f : fields) {
            // The named field must hold the case's value and each other field its filler. A
            // handler that stored the whole set of settings would fail on many fields at once.
            EXPECT_EQ(f.read(), f.name == c.field ? c.value : f.unset) << c.line << ": " << f.name;
        }
    }
}

TEST_F(CloudPlugin, EachGrainTakesTheSignalAtItsOnsetSampleAndReportsIt) {
    t_object* x = make("vok.cloud~ cloud-snd @events 1");
    // The position comes as a signal while rate and length are floats held in their inlets. The
    // ramp fed below has a different value at each sample, so the position a grain reports tells
    // which sample it read.
    t_object* position = feedInto(x, 1);
    vokhost::sendToInlet(x, 2, "float 1100");
    vokhost::sendToInlet(x, 4, "float 5");
    ASSERT_TRUE(vokhost::compile());
    constexpr long kBlocks = 40;
    const double total = kBlocks * kBlock;
    for (long b = 0; b < kBlocks; ++b) {
        // Filled before the block runs, as this vector is that block's input.
        std::span<double> p = vokhost::feedVector(position, 0);
        for (long i = 0; i < kBlock; ++i) {
            p[static_cast<std::size_t>(i)] = static_cast<double>(b * kBlock + i) / total;
        }
        ASSERT_TRUE(vokhost::runBlocks(1));
    }
    const std::vector<vokhost::OutletMessage> events = vokhost::outletMessages(x, 1);
    // 48000 / 1100 is about 43.64 samples, so most onsets fall between samples. Over 2560 samples
    // that makes 58.67 periods, and with the first grain at 0, 59 onsets.
    const double period = kSr / 1100.0;
    ASSERT_EQ(events.size(), static_cast<std::size_t>(std::ceil(total / period)));
    for (std::size_t i = 0; i < events.size(); ++i) {
        const vokhost::OutletMessage& e = events[i];
        ASSERT_EQ(e.selector, "list");
        ASSERT_EQ(e.atoms.size(), 6u);
        const double onset = atom_getfloat(&e.atoms[0]) * kSr / 1000.0;
        EXPECT_NEAR(onset, static_cast<double>(i) * period, 1e-6);
        // A grain reads the first sample at or after its onset: the second, at 43.64, reads sample
        // 44. The small subtraction keeps rounding from pushing a whole onset one further: the
        // twelfth lies at 11 * 43.64 = 480 and could come back from milliseconds a hair above it,
        // which would give 481.
        const auto sample = std::ceil(onset - 1e-6);
        // Exact equality holds because the feed computed the same whole number divided by the same
        // total, and a held position passes through unchanged.
        EXPECT_EQ(atom_getfloat(&e.atoms[1]), sample / total) << i;
        EXPECT_EQ(atom_getlong(&e.atoms[4]), 1);
        EXPECT_DOUBLE_EQ(atom_getfloat(&e.atoms[5]), 5.0);
    }
    // Sent by the clock that the block of the onset set: at that block's logical start.
    for (const vokhost::OutletMessage& e : events) {
        const double onset = atom_getfloat(&e.atoms[0]) * kSr / 1000.0;
        // Rounded up before the block is found, because the sample decides it: an onset at 63.5
        // would start at sample 64, in the second block. The third grain, at 87.27, takes sample
        // 88, so its event carries the time of sample 64, 1.333 ms.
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
    // A level held at 1 for the ten blocks that follow is one rise, so it starts one grain and not
    // one per block.
    vokhost::sendToInlet(x, 7, "float 1");
    ASSERT_TRUE(vokhost::runBlocks(10));
    // The held level is read per block: 0 for a block, then 1 again, is a second rise.
    vokhost::sendToInlet(x, 7, "int 0");
    // This block has to run: without it the 0 would be replaced by 1 before audio read it, and
    // there would be no second rise.
    ASSERT_TRUE(vokhost::runBlocks(1));
    vokhost::sendToInlet(x, 7, "int 1");
    // Set before the next trigger is rendered, so the second grain's report shows 12 in its third
    // atom.
    vokhost::sendToInlet(x, 3, "float 12");
    ASSERT_TRUE(vokhost::runBlocks(10));
    const std::vector<vokhost::OutletMessage> events = vokhost::outletMessages(x, 1);
    ASSERT_EQ(events.size(), 2u);
    // The first trigger arrives after ten silent blocks: sample 640, divided by 48 samples per
    // millisecond, is 13.33 ms.
    EXPECT_NEAR(atom_getfloat(&events[0].atoms[0]), 10 * kBlock / 48.0, 1e-9);
    EXPECT_DOUBLE_EQ(atom_getfloat(&events[1].atoms[2]), 12.0);
    // The trigger inlet still holds 1 and the rate is still 0, so the third event can come from
    // the bang alone.
    vokhost::send(x, "bang");
    ASSERT_TRUE(vokhost::runBlocks(1));
    EXPECT_EQ(vokhost::outletMessages(x, 1).size(), 3u);
}

// The same cloud at every vector size, with the voice limit reached, dropping and stealing: a
// grain that ends inside a block gives its voice back from the sample after its last one, so
// the grains that sound, and the ones stolen, are the same whatever the block. One voice
// renders its grains in one order: the takes are equal bit for bit. With eight voices the
// order of the active grains, and so of the additions, follows the blocks: equal within their
// rounding. Another buffer~ or window named midway (inside a grain) leaves each grain on the
// one of its onset, also where an onset at the limit renders the grains up to itself.
TEST_F(CloudPlugin, TheTakeIsTheSameAtEveryVectorSize) {
    ASSERT_TRUE(vokhost::setBuffer("cloud-b", sine(48000, 2, 70.0)));
    ASSERT_NO_FATAL_FAILURE(setWindowBuffers());
    struct Case {
        const char* line;
        std::vector<const char*> messages;
        const char* rate;
        const char* length;
        bool drops; // whether the limit refuses some grains
        double tolerance;
        std::vector<const char*> midway = {}; // sent after a third of the take
    };
    // In the one-voice rows a grain lasts 456 samples and the next starts after 480, so the voice
    // is free in time. In the eight-voice rows onsets come every 53.3 samples with a length of 672
    // before the random part: about 12.6 grains would overlap, more than the voices there are. One
    // row then drops grains and the other steals, which must leave the count of drops at 0.
    const Case cases[] = {
        // 100 grains a second of 9.5 ms: each ends before the next starts.
        {"vok.cloud~ cloud-snd @voices 1", {}, "float 100", "float 9.5", false, 0.0},
        {"vok.cloud~ cloud-snd @voices 8",
         {"seed 7", "rndlength 24", "rndposition 0.5", "rndpan 1"},
         "float 900",
         "float 14",
         true,
         1e-14},
        {"vok.cloud~ cloud-snd @voices 8 @steal 1",
         {"seed 7", "rndlength 24", "rndposition 0.5", "rndpan 1"},
         "float 900",
         "float 14",
         false,
         1e-14},
        {"vok.cloud~ cloud-snd @voices 1",
         {},
         "float 100",
         "float 9.5",
         false,
         0.0,
         {"set cloud-b"}},
        {"vok.cloud~ cloud-snd @voices 1 @window cloud-win",
         {},
         "float 100",
         "float 9.5",
         false,
         0.0,
         {"window cloud-win2"}},
    };
    // 10752 samples: 10752 blocks of 1, 1536 of 7, 168 of 64 or 21 of 512.
    constexpr long kFrames = 3 * 7 * 512; // whole blocks at every size
    for (const Case& c : cases) {
        SCOPED_TRACE(c.midway.empty() ? "" : c.midway[0]);
        std::vector<std::vector<double>> takes;
        std::vector<std::uint64_t> dropped;
        for (const long size : {1L, 7L, 64L, 512L}) {
            vokhost::setVectorSize(size);
            // Created without make and destroyed at the end of the pass, so the object of one
            // vector size does not run beside that of the next.
            t_object* x = vokhost::create(c.line);
            ASSERT_NE(x, nullptr) << c.line;
            for (const char* m : c.messages) {
                ASSERT_TRUE(vokhost::send(x, m)) << m;
            }
            ASSERT_TRUE(vokhost::sendToInlet(x, 2, c.rate));
            ASSERT_TRUE(vokhost::sendToInlet(x, 4, c.length));
            ASSERT_TRUE(vokhost::compile());
            // Every channel's first kFrames samples, one channel after the other.
            const long channels = vokhost::outputChannels(x, 0);
            std::vector<double> take(static_cast<std::size_t>(kFrames * channels));
            for (long start = 0; start < kFrames; start += size) {
                // A third is 3584 samples, or 7 * 512, a block boundary at all four sizes, so the
                // messages land on the same sample each time. With onsets every 480 samples, the
                // eighth grain started at 3360 and is then 224 samples into its 456.
                if (start == kFrames / 3) {
                    for (const char* m : c.midway) {
                        ASSERT_TRUE(vokhost::send(x, m)) << m;
                    }
                }
                ASSERT_TRUE(vokhost::runBlocks(1));
                for (long ch = 0; ch < channels; ++ch) {
                    const std::span<const double> block = vokhost::signalOutput(x, 0, ch);
                    std::copy_n(block.begin(), std::min(size, kFrames - start),
                                take.begin() + ch * kFrames + start);
                }
            }
            dropped.push_back(voice(x).droppedGrains.load());
            vokhost::destroy(x);
            takes.push_back(std::move(take));
        }
        // Silent takes would be equal too, so the reference must hold some sound.
        EXPECT_TRUE(std::any_of(takes[0].begin(), takes[0].end(), [](double v) {
            return v != 0.0;
        })) << c.line;
        // Checks that the row reaches the limit as intended; otherwise the comparison would say
        // nothing about dropping.
        EXPECT_EQ(dropped[0] > 0, c.drops) << c.line;
        EXPECT_EQ(dropped, std::vector<std::uint64_t>(dropped.size(), dropped[0])) << c.line;
        // The take at one sample per block is the reference for the other three.
        for (std::size_t t = 1; t < takes.size(); ++t) {
            double largest = 0.0;
            for (std::size_t k = 0; k < takes[0].size(); ++k) {
                largest = std::max(largest, std::fabs(takes[t][k] - takes[0][k]));
            }
            EXPECT_LE(largest, c.tolerance) << c.line << ", take " << t;
        }
    }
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
        // The ring of 0.2 s holds 9600 frames, or 150 blocks. After 201 blocks the input has gone
        // round it more than once, so the freeze holds a full ring.
        if (b == 200) {
            vokhost::send(x, "freeze 1");
        }
    }
    EXPECT_GT(loudest, 0.05);
    // Copied once frozen. The 50 blocks that follow could write 3200 of the 9600 frames, so a ring
    // that still recorded would differ from the copy.
    const std::vector<float> held(voice(x).ring->data.begin(), voice(x).ring->data.end());
    ASSERT_TRUE(vokhost::runBlocks(50));
    EXPECT_EQ(std::memcmp(held.data(), voice(x).ring->data.data(), held.size() * sizeof(float)), 0);
}

TEST_F(CloudPlugin, AnotherBufferOrWindowTakesEffectAtTheNextOnset) {
    // Grains of 100 ms at 20 per second: onsets every 2400 samples, two grains sounding. A change
    // at sample 192, inside the first grain, leaves the take as it was without it until the
    // next onset, and from 4800 on (only grains started after it) the take is that of the
    // change made before the start. A change of the buffer~'s own contents sounds at once.
    ASSERT_TRUE(vokhost::setBuffer("cloud-b", sine(48000, 1, 70.0)));
    ASSERT_NO_FATAL_FAILURE(setWindowBuffers());
    struct Case {
        const char* name;
        const char* before; // sent at creation
        std::function<void(t_object*)> change;
        long equalUntil; // the take without the change holds until this sample
    };
    // The third and fourth rows cross between a built-in window and a buffer~ in both directions.
    // The last has no message at all: it replaces the samples under the same name, so its take may
    // differ from 192 on instead of 2400.
    const Case cases[] = {
        {"another buffer~", "", [](t_object* x) { vokhost::send(x, "set cloud-b"); }, 2400},
        {"another window buffer~", "window cloud-win",
         [](t_object* x) { vokhost::send(x, "window cloud-win2"); }, 2400},
        {"a built-in window after a buffer~", "window cloud-win",
         [](t_object* x) { vokhost::send(x, "window gauss"); }, 2400},
        {"a buffer~ window after a built-in", "",
         [](t_object* x) { vokhost::send(x, "window cloud-win"); }, 2400},
        // A rebuild right after: the grains it carries over keep their buffer~ locked and read.
        {"another buffer~, then more voices", "",
         [](t_object* x) {
             vokhost::send(x, "set cloud-b");
             vokhost::send(x, "voices 48");
         },
         2400},
        {"another window buffer~, then more voices", "window cloud-win",
         [](t_object* x) {
             vokhost::send(x, "window cloud-win2");
             vokhost::send(x, "voices 48");
         },
         2400},
        {"the buffer~'s own contents", "",
         [](t_object*) { vokhost::setBuffer("cloud-snd", sine(48000, 2, 70.0)); }, 192},
    };
    constexpr long kBlocks = 120;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Renders one take with the change sent just before block `changeAt`: 3 puts it at sample
        // 192, 0 ahead of the first block, and -1 matches no block, so nothing changes.
        const auto render = [&](long changeAt, std::vector<double>& out) {
            // Put back for each take, because the row that changes the buffer~'s own contents
            // leaves other samples in it.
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
        // Three stretches are compared: up to equalUntil the change is not heard; from there to
        // 4800 it must be, or a change that was ignored would pass; from 4800, where the 100 ms
        // grain begun at 0 has ended, no trace of the old source is left.
        EXPECT_TRUE(std::equal(changed.begin(), changed.begin() + c.equalUntil, unchanged.begin()));
        EXPECT_FALSE(std::equal(changed.begin() + c.equalUntil, changed.begin() + 4800,
                                unchanged.begin() + c.equalUntil));
        EXPECT_TRUE(std::equal(changed.begin() + 4800, changed.end(), changedFirst.begin() + 4800));
    }
}

TEST_F(CloudPlugin, InfoPostsHowManyNonFiniteLiveInputSamplesWereWrittenAsZero) {
    t_object* x = make("vok.cloud~ @live 1 @buffersize 0.2 @chans 1");
    t_object* input = feedInto(x, 0);
    vokhost::sendToInlet(x, 1, "float 0.01");
    vokhost::sendToInlet(x, 2, "float 500");
    ASSERT_TRUE(vokhost::compile());
    // Collects posts and leaves other console lines out.
    const auto posts = [] {
        std::vector<std::string> out;
        for (const vokhost::ConsoleLine& line : vokhost::console()) {
            if (line.kind == vokhost::ConsoleLine::Kind::Post) {
                out.push_back(line.text);
            }
        }
        return out;
    };
    vokhost::send(x, "info");
    // With nothing to report, info posts no line, which also means the later check finds just the
    // line of the second info.
    EXPECT_TRUE(posts().empty());
    for (long b = 0; b < 100; ++b) {
        std::span<double> in = vokhost::feedVector(input, 0);
        std::fill(in.begin(), in.end(), 0.5);
        // Two bad samples in one block, a NaN and an infinity, give the count of 2 expected below.
        if (b == 10) {
            in[3] = std::nan("");
            in[4] = -HUGE_VAL;
        }
        ASSERT_TRUE(vokhost::runBlocks(1));
        for (const double s : vokhost::signalOutput(x, 0, 0)) {
            // The grains keep reading the ring after block 10, so a NaN written there would come
            // out in later blocks too.
            ASSERT_TRUE(std::isfinite(s)) << b;
        }
    }
    vokhost::send(x, "info");
    EXPECT_EQ(posts(), std::vector<std::string>{vokCloudSetting::nonFiniteLine(2)});
    // The check above builds its expected text with this same function, so the wording is pinned
    // here as a literal.
    EXPECT_EQ(vokCloudSetting::nonFiniteLine(2),
              "vok.cloud~: 2 live input samples not finite, written as 0");
}

TEST_F(CloudPlugin, BuffersAndVoicesChangingWhileAudioRunsAreNeverReadAfterTheyGo) {
    // The address sanitizer sees any read of a buffer or voice after it was freed.
    t_object* x = make("vok.cloud~ cloud-snd cloud-win @chanmode 1 @voices 32");
    // The window is named when the object is created, before a buffer of that name has been made
    // here.
    ASSERT_TRUE(vokhost::setBuffer("cloud-win", sine(512, 1, 0.5)));
    // 400 grains a second of 200 ms would overlap 80 deep, well past the 32 voices, so the voices
    // stay busy and the changes meet sounding grains.
    vokhost::sendToInlet(x, 2, "float 400");
    vokhost::sendToInlet(x, 4, "float 200");
    vokhost::send(x, "rndposition 1");
    // From here audio runs while this thread goes on sending messages and replacing buffers.
    ASSERT_TRUE(vokhost::startLive());
    // Frames and channels. Going from 48000 frames to 100 or 3 means that a position or channel
    // valid in the old buffer can lie outside the new one.
    const std::int64_t shapes[][2] = {{48000, 2}, {100, 1}, {3, 4}, {20000, 3}};
    for (int k = 0; k < 200; ++k) {
        const auto& s = shapes[k % 4];
        // A deleted buffer comes back with the next pass's setBuffer, so the object also meets a
        // name with nothing behind it.
        if (k % 7 == 3) {
            vokhost::deleteBuffer("cloud-snd");
        } else {
            ASSERT_TRUE(vokhost::setBuffer("cloud-snd", sine(s[0], s[1], 5.0)));
        }
        if (k % 5 == 0) {
            vokhost::send(x, k % 10 == 0 ? "window cloud-win" : "window gauss");
        }
        // Happens at k = 20, 60, 100, 140 and 180, asking for 10, 14, 18, 22 and 26 voices. The
        // last of these is what the final check expects.
        if (k % 40 == 20) {
            vokhost::send(x, "voices " + std::to_string(8 + k / 10));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    // Stopped before the voice is looked at, so no block runs during the check.
    vokhost::stopLive();
    EXPECT_EQ(voice(x).voices(), 8 + 180 / 10);
}

TEST_F(CloudPlugin, ARebuildKeepsTheSeedAndTheRandomStreamsWhateverTheOrderOfTheMessages) {
    // Each object: the seed and a rebuild in the order given, with a random position: as long
    // as no grain meets the limit, every order gives the take of the seed alone, bit for bit.
    const std::vector<std::vector<std::string>> orders = {
        {"seed 7"},
        {"seed 7", "voices 32"},
        {"voices 32", "seed 7"},
        {"voices 32", "seed 7", "voices 16"},
    };
    std::vector<t_object*> objects;
    for (const auto& order : orders) {
        t_object* x = make("vok.cloud~ cloud-snd");
        ASSERT_NE(x, nullptr);
        // Without a random position the takes would not depend on the seed, and a stream lost in a
        // rebuild would go unheard.
        vokhost::send(x, "rndposition 0.5");
        for (const std::string& m : order) {
            vokhost::send(x, m);
        }
        objects.push_back(x);
    }
    ASSERT_TRUE(vokhost::compile());
    std::vector<std::vector<std::vector<double>>> takes;
    // The objects share each block, so their takes stay aligned sample by sample, and the later
    // calls append to them.
    run(objects, takes, 100);
    // Rebuilds while grains sound: more voices, fewer, then back.
    for (const char* m : {"voices 24", "voices 64", "voices 128"}) {
        // Starts at 1: the first object is not rebuilt and stays the reference. The last message
        // returns the others to 128 voices, the count the first has had since its creation.
        for (std::size_t o = 1; o < objects.size(); ++o) {
            vokhost::send(objects[o], m);
        }
        run(objects, takes, 100);
    }
    // Rules out a silent or constant reference, which the others could match without rendering a
    // grain.
    ASSERT_GT(largestStep(takes[0][0], 0, takes[0][0].size()), 0.0);
    for (std::size_t o = 1; o < objects.size(); ++o) {
        SCOPED_TRACE(o);
        EXPECT_EQ(takes[o], takes[0]);
        EXPECT_EQ(voice(objects[o]).voices(), 128);
    }
}

TEST_F(CloudPlugin, ARebuildLetsEverySoundingGrainSoundOnOrFadeOut) {
    // Long grains of a low sine: its own steps are small, a grain cut or started anew is not.
    ASSERT_TRUE(vokhost::setBuffer("cloud-snd", sine(48000, 1, 20.0)));
    struct Case {
        const char* name;
        std::string message; // at 0.3 s
        double rate;         // then the chain compiled at this rate, or 0 for none
        long chans;          // the channels the chain then has
    };
    const Case cases[] = {
        {"more voices", "voices 64", 0.0, 2},
        {"fewer voices than sound: the oldest fade out", "voices 4", 0.0, 2},
        {"more channels, at the next compile", "chans 4", kSr, 4},
        {"fewer channels, at the next compile", "chans 1", kSr, 1},
        {"a new sample rate", "rndpan 0", 44100.0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t_object* x = make("vok.cloud~ cloud-snd");
        ASSERT_NE(x, nullptr);
        vokhost::sendToInlet(x, 4, "float 600");
        vokhost::send(x, "seed 3");
        vokhost::send(x, "rndposition 0.2");
        // Set for each case, so one that follows a case at another rate would still start at 48
        // kHz.
        vokhost::setSampleRate(kSr);
        ASSERT_TRUE(vokhost::compile());
        std::vector<std::vector<std::vector<double>>> takes;
        // 14400 samples, or 225 blocks. Grains last 600 ms, so those started by then have not
        // reached their end.
        const long rebuildBlock = static_cast<long>(0.3 * kSr) / kBlock;
        run({x}, takes, rebuildBlock);
        const std::size_t at = takes[0][0].size();
        // The limit for the step across the rebuild comes from this take's own steps before it,
        // not from a fixed number.
        const double before = largestStep(takes[0][0], 0, at);
        const int sounding = voice(x).activeGrains.load();
        // More than four must sound, or "voices 4" would have no grain to fade out.
        ASSERT_GT(sounding, 4);
        vokhost::send(x, c.message);
        // These blocks run between the message and the compile, so a new channel count has to wait
        // for the compile while the grains go on.
        run({x}, takes, 4);
        if (c.rate > 0.0) {
            vokhost::setSampleRate(c.rate);
            ASSERT_TRUE(vokhost::compile());
        }
        run({x}, takes, 200);
        EXPECT_EQ(vokhost::outputChannels(x, 0), c.chans);
        EXPECT_EQ(voice(x).chans(), c.chans);
        // The first channel goes on without a step, every grain there sounding on.
        const double across = largestStep(takes[0][0], at - 1, at + 20 * kBlock);
        EXPECT_LT(across, 3.0 * before) << "before " << before;
        EXPECT_GT(before, 0.0);
        vokhost::destroy(x);
        // Taken out of made_ because it is already destroyed; TearDown would otherwise destroy it
        // a second time.
        made_.erase(std::find(made_.begin(), made_.end(), x));
    }
}

} // namespace
