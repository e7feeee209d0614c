// Buffer generators: the values of waves and windows at telling frames, noise seeding, and
// parameter checks.
#include "tools/vokGenerators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace voktool;

namespace {

// Runs the generators by name and compares their samples, or the text of their refusal, with
// values worked out by hand. make expects success and hands back the filled buffer, while refusal
// expects failure and hands back the message. Both give a render rate of 48000 Hz. Their checks do
// not stop the calling test, so several tests assert the sample count before they index.
BufferData make(const std::string& name, std::int64_t frames,
                const std::vector<std::string>& parameters = {}, std::int64_t channels = 1) {
    BufferData d;
    std::string error;
    EXPECT_TRUE(generate(name, frames, channels, parameters, 48000.0, d, error))
        << name << ": " << error;
    return d;
}

std::string refusal(const std::string& name, const std::vector<std::string>& parameters,
                    std::int64_t frames = 16) {
    BufferData d;
    std::string error;
    EXPECT_FALSE(generate(name, frames, 1, parameters, 48000.0, d, error)) << name;
    return error;
}

} // namespace

TEST(Generators, WavesHoldOnePeriod) {
    struct Case {
        std::string name;
        std::vector<std::string> parameters;
        std::vector<float> quarters; // frames 0, 4, 8, 12 of 16
    };
    // Frame n of 16 is at phase n/16, so the quarters are phases 0, 0.25, 0.5 and 0.75. The saw
    // climbs from 0 and wraps to -1 at half. With duty 0.75, frame 8 is still high and frame 12 is
    // the first low one. For amps=0,2 only the second harmonic sounds: it crosses zero at each
    // quarter, and a phase of 0.25 turns it into 2, -2, 2, -2.
    const std::vector<Case> cases = {
        {"sine", {}, {0.0f, 1.0f, 0.0f, -1.0f}},
        {"saw", {}, {0.0f, 0.5f, -1.0f, -0.5f}},
        {"square", {}, {1.0f, 1.0f, -1.0f, -1.0f}},
        {"square", {"duty=0.75"}, {1.0f, 1.0f, 1.0f, -1.0f}},
        {"triangle", {}, {0.0f, 1.0f, 0.0f, -1.0f}},
        {"sine", {"phase=0.25"}, {1.0f, 0.0f, -1.0f, 0.0f}},
        {"sine", {"amp=0.5"}, {0.0f, 0.5f, 0.0f, -0.5f}},
        {"partials", {"amps=1"}, {0.0f, 1.0f, 0.0f, -1.0f}},
        {"partials", {"amps=0,2", "normalize=0"}, {0.0f, 0.0f, 0.0f, 0.0f}},
        {"partials", {"amps=0,2", "phases=0,0.25", "normalize=0"}, {2.0f, -2.0f, 2.0f, -2.0f}},
    };
    for (const Case& c : cases) {
        const BufferData d = make(c.name, 16, c.parameters);
        ASSERT_EQ(d.samples.size(), 16u);
        for (std::size_t q = 0; q < 4; ++q) {
            EXPECT_NEAR(d.samples[q * 4], c.quarters[q], 1e-6) << c.name << " frame " << q * 4;
        }
    }
}

TEST(Generators, PartialsAreScaledToTheirPeak) {
    // The three sines do not peak together, so dividing by the sum of the amplitudes, 1.75, would
    // stay below 0.8. The scale has to come from the largest sample.
    const BufferData d = make("partials", 1024, {"amps=1,0.5,0.25", "amp=0.8"});
    float peak = 0.0f;
    for (const float s : d.samples) {
        peak = std::max(peak, std::abs(s));
    }
    EXPECT_NEAR(peak, 0.8f, 1e-6);
}

TEST(Generators, WindowsRunFromFirstToLastFrame) {
    struct Case {
        std::string name;
        std::vector<std::string> parameters;
        float first, middle, last;
    };
    // Nine frames put frame 4 exactly in the middle and frame 8 on the closing end. The default
    // gauss ends 2.5 deviations out, hence 6.25, its square. The default expdecay falls 60 dB: 30
    // dB by the middle (0.0316) and 0.001 at the end.
    const std::vector<Case> cases = {
        {"hann", {}, 0.0f, 1.0f, 0.0f},
        {"hamming", {}, 0.08f, 1.0f, 0.08f},
        {"blackman", {}, 0.0f, 1.0f, 0.0f},
        {"gauss", {}, std::exp(-0.5f * 6.25f), 1.0f, std::exp(-0.5f * 6.25f)},
        {"gauss", {"sigma=1"}, std::exp(-0.5f), 1.0f, std::exp(-0.5f)},
        {"tukey", {}, 0.0f, 1.0f, 0.0f},
        {"tukey", {"alpha=0"}, 1.0f, 1.0f, 1.0f},
        {"expdecay", {}, 1.0f, 0.031622777f, 0.001f},
        {"expdecay", {"db=20"}, 1.0f, 0.31622777f, 0.1f},
        {"rectangle", {}, 1.0f, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        const BufferData d = make(c.name, 9, c.parameters);
        ASSERT_EQ(d.samples.size(), 9u);
        EXPECT_NEAR(d.samples[0], c.first, 1e-6) << c.name;
        EXPECT_NEAR(d.samples[4], c.middle, 1e-6) << c.name;
        EXPECT_NEAR(d.samples[8], c.last, 1e-6) << c.name;
    }
    // A Tukey window with alpha 0.5 is flat over its middle half.
    const BufferData tukey = make("tukey", 101);
    // Each taper takes a quarter of the 100 steps, so frames 25 and 75 are the edges of the flat
    // part and frame 20 is still rising.
    EXPECT_FLOAT_EQ(tukey.samples[25], 1.0f);
    EXPECT_FLOAT_EQ(tukey.samples[75], 1.0f);
    EXPECT_LT(tukey.samples[20], 1.0f);
    // A one-frame window holds its middle value.
    EXPECT_FLOAT_EQ(make("hann", 1).samples[0], 1.0f);
}

TEST(Generators, ChannelsHoldTheSameWave) {
    const BufferData d = make("sine", 8, {}, 3);
    EXPECT_EQ(d.frames, 8);
    EXPECT_EQ(d.channels, 3);
    ASSERT_EQ(d.samples.size(), 24u);
    // Samples are interleaved, so frame i starts at i * 3.
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(d.samples[i * 3], d.samples[i * 3 + 1]);
        EXPECT_EQ(d.samples[i * 3], d.samples[i * 3 + 2]);
    }
}

TEST(Generators, NoiseIsSeeded) {
    const BufferData a = make("noise", 4096);
    const BufferData b = make("noise", 4096, {"seed=1"});
    const BufferData c = make("noise", 4096, {"seed=2"});
    EXPECT_EQ(a.samples, b.samples) << "the default seed is 1";
    EXPECT_NE(a.samples, c.samples);
    const auto [lo, hi] = std::minmax_element(a.samples.begin(), a.samples.end());
    EXPECT_GE(*lo, -1.0f);
    // The range is half open: -1 may occur, 1 may not.
    EXPECT_LT(*hi, 1.0f);
    EXPECT_LT(*lo, -0.9f);
    EXPECT_GT(*hi, 0.9f);
    // amp scales the numbers after they are drawn, so the sequence of seed 1 must stay the same.
    const BufferData quiet = make("noise", 4096, {"amp=0.1"});
    for (std::size_t i = 0; i < a.samples.size(); ++i) {
        EXPECT_NEAR(quiet.samples[i], 0.1f * a.samples[i], 1e-7);
    }
}

TEST(Generators, RateDefaultsToTheRender) {
    EXPECT_EQ(make("sine", 4).sampleRate, 48000.0);
    EXPECT_EQ(make("sine", 4, {"rate=44100"}).sampleRate, 44100.0);
}

TEST(Generators, RefusesBadParameters) {
    // The last field is only a part of the message. "above 0" shuts out 0 itself, while "from 0 to
    // 1" lets both ends in.
    const std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> cases = {
        {"sine", {"duty=0.5"}, "unknown parameter 'duty' for sine (it takes amp, rate, phase)"},
        {"hann", {"phase=0.5"}, "unknown parameter 'phase'"},
        {"sine", {"amp"}, "'amp' is not KEY=VALUE"},
        {"sine", {"=1"}, "'=1' is not KEY=VALUE"},
        {"sine", {"amp=1", "amp=2"}, "given twice"},
        {"sine", {"amp=loud"}, "amp=loud: a number"},
        {"sine", {"rate=0"}, "rate=0: above 0"},
        {"square", {"duty=1.5"}, "duty=1.5: from 0 to 1"},
        {"partials", {}, "partials needs amps="},
        {"partials", {"amps=1,x"}, "a list of numbers"},
        {"partials", {"amps=1", "phases=0,0"}, "more values than amps="},
        {"partials", {"amps=1", "normalize=2"}, "0 or 1"},
        {"gauss", {"sigma=0"}, "above 0"},
        {"tukey", {"alpha=-1"}, "from 0 to 1"},
        {"expdecay", {"db=0"}, "above 0"},
        {"noise", {"seed=1.5"}, "a whole number"},
        {"noise", {"seed=-1"}, "a whole number"},
        {"wobble", {}, "unknown generator 'wobble'"},
    };
    for (const auto& [name, parameters, says] : cases) {
        const std::string error = refusal(name, parameters);
        EXPECT_NE(error.find(says), std::string::npos) << name << ": " << error;
    }
    // The shift needs a 64-bit operand. So many floats would take 4 TiB, so the size must be
    // refused.
    EXPECT_NE(refusal("sine", {}, std::int64_t{1} << 40).find("samples in all"), std::string::npos);
}

TEST(Generators, HelpNamesEveryGenerator) {
    const std::string help = generatorHelp();
    for (const GeneratorInfo& g : generators()) {
        // The leading spaces and the colon keep a name from matching inside another word.
        EXPECT_NE(help.find(std::string("  ") + g.name + ": "), std::string::npos) << g.name;
    }
    // The loop cannot notice a generator that has left the list, so the count is pinned and
    // changes with each addition.
    EXPECT_EQ(generators().size(), 13u);
}
