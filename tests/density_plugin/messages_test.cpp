// vok.density~'s interface and messages: the method table, a new object's state, the integer
// messages with their refusals, the float setters' conversions, the grain count and the help
// texts.
#include "density_fixture.h"

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>

namespace {

using vokhost::atomFloat;

// The vectors are compared whole, so a method that is added, dropped, moved or given another
// argument type fails the test. An empty type list stands for a message without arguments.
TEST_F(DensityTest, MessageTableInRegistrationOrder) {
    const std::vector<std::pair<std::string, std::vector<long>>> expected = {
        {"dsp64", {A_CANT}},
        {"notify", {A_CANT}},
        {"assist", {A_CANT}},
        {"dblclick", {A_CANT}},
        {"start", {A_LONG}},
        {"setSample", {A_SYM}},
        {"setWindowing", {A_SYM}},
        {"setbuf", {A_GIMME}},
        {"interp", {A_LONG}},
        {"overlap", {A_LONG}},
        {"reverse", {A_LONG}},
        {"setLevel", {A_FLOAT}},
        {"setWidth", {A_FLOAT}},
        {"setPanningMode", {A_LONG}},
        {"setLength", {A_FLOAT}},
        {"setRndLength", {A_FLOAT}},
        {"setDensity", {A_FLOAT}},
        {"setRndDensity", {A_FLOAT}},
        {"setPitch", {A_FLOAT}},
        {"setRndPitch", {A_FLOAT}},
        {"setSamplePosition", {A_FLOAT}},
        {"setPhase", {A_FLOAT}},
        {"info", {}},
        {"grain", {}},
    };
    std::vector<std::pair<std::string, std::vector<long>>> got;
    for (const vokhost::MethodInfo& m : vokhost::methods("vok.density~")) {
        got.emplace_back(m.name, m.types);
    }
    EXPECT_EQ(got, expected);
}

TEST_F(DensityTest, NewObjectHasOneInletThreeOutletsAndTheVoiceDefaults) {
    // The rate is set before the object is made because the engine takes it at creation. A value
    // other than the fixture's 44100 shows that it was read from the host; TearDown puts 44100
    // back.
    vokhost::setSampleRate(96000.0);
    t_density* x = make();
    EXPECT_EQ(x->ob.z_count, 1);
    ASSERT_EQ(vokhost::outletCount(ob(x)), 3);
    EXPECT_EQ(vokhost::outletType(ob(x), 0), "signal");
    EXPECT_EQ(vokhost::outletType(ob(x), 1), "signal");
    EXPECT_EQ(vokhost::outletType(ob(x), 2), "int");
    EXPECT_EQ(x->sampleRef, nullptr);
    EXPECT_EQ(x->windowRef, nullptr);
    EXPECT_EQ(x->sampleName, nullptr);
    EXPECT_EQ(x->windowName, nullptr);

    const vokDensity& v = *x->engine;
    EXPECT_EQ(v.poolSize(), 64);
    EXPECT_EQ(v.overlap, 64);
    EXPECT_EQ(v.absoluteSR, 96000.0); // the host's rate at creation
    EXPECT_EQ(v.pitch, 1.0);
    EXPECT_EQ(v.rndPitch, 0.0);
    EXPECT_EQ(v.phase, 0.0);
    EXPECT_EQ(v.direction, 1.0);
    // The duration stays 0 until a block has rendered with a bound sample, which is why
    // setSamplePosition has no effect before then.
    EXPECT_EQ(v.sampleDuration, 0.0);
    EXPECT_EQ(v.level, 0.5);
    EXPECT_EQ(v.width, 0.0);
    EXPECT_FALSE(v.panningMode);
    // Lengths are held in seconds, while setLength takes milliseconds: this default is 85 ms.
    EXPECT_EQ(v.length, 0.085);
    EXPECT_EQ(v.density, 10.0);
    EXPECT_EQ(v.rndLength, 0.0);
    EXPECT_EQ(v.rndDensity, 0.0);
    EXPECT_FALSE(v.toggle);
    EXPECT_FALSE(v.interp);
    EXPECT_EQ(v.grainRequests, 0);
    EXPECT_EQ(v.activeGrains, 0);
    EXPECT_EQ(v.sample.data, nullptr);
    EXPECT_EQ(v.window.data, nullptr);
    // SetUp clears the console after the module's banner, so a line found here would come from
    // creating the object.
    EXPECT_TRUE(lines().empty());
}

/// The voice fields the message tests read back, by name.
double field(const vokDensity& v, const std::string& name) {
    // Each entry converts its field to double, so that switches, integers and floating-point
    // values can share one table and one comparison. The map is built on the first call and kept.
    static const std::map<std::string, std::function<double(const vokDensity&)>> fields = {
        {"toggle", [](const vokDensity& d) { return double(d.toggle); }},
        {"interp", [](const vokDensity& d) { return double(d.interp); }},
        {"panningMode", [](const vokDensity& d) { return double(d.panningMode); }},
        {"overlap", [](const vokDensity& d) { return double(d.overlap); }},
        {"direction", [](const vokDensity& d) { return double(d.direction); }},
        {"level", [](const vokDensity& d) { return double(d.level); }},
        {"width", [](const vokDensity& d) { return double(d.width); }},
        {"length", [](const vokDensity& d) { return double(d.length); }},
        {"rndLength", [](const vokDensity& d) { return double(d.rndLength); }},
        {"density", [](const vokDensity& d) { return double(d.density); }},
        {"rndDensity", [](const vokDensity& d) { return double(d.rndDensity); }},
        {"pitch", [](const vokDensity& d) { return double(d.pitch); }},
        {"rndPitch", [](const vokDensity& d) { return double(d.rndPitch); }},
        {"phase", [](const vokDensity& d) { return double(d.phase); }},
    };
    // A misspelt name in a case makes at() throw, which fails the test instead of comparing
    // against a made-up zero.
    return fields.at(name)(v);
}

// One step of a sequence. The expected value depends on the steps before it, so a case cannot be
// moved or removed without checking those that follow.
struct IntegerCase {
    std::string line;
    std::string field;
    double after;        ///< the field after the message
    std::string refusal; ///< the console error, or empty when the value is accepted
};

// Values too wide for 32 bits follow a state in which truncation would show. With interp at 1,
// 4294967296 cut to 32 bits would be 0 and switch it off; with overlap at 7, 4294967297 would
// store 1. Both must leave the field alone and post the refusal. The field need not equal the
// number sent: reverse 1 is stored as direction -1, and reverse 0 as 1.
TEST_F(DensityTest, IntegerMessagesStoreAcceptedValuesAndRefuseOthersWithTheirTexts) {
    const std::string overlap = "overlap message: from 1 to 64";
    const std::string reverse = "reverse message: 0 = normal; 1 = read backward samples";
    const std::string start = "start message: 0 = off; 1 = on";
    const std::string interp = "interp message: 0 = no interp; 1 = two point interp.";
    const std::string panning =
        "setPanningMode message: 0 = random width (use setWidth) 1 = manual (0 = L 1 = R)";
    // In sequence on one object, so that a refused value shows by leaving the field as it was.
    const std::vector<IntegerCase> cases = {
        {"overlap 1", "overlap", 1, ""},
        {"overlap 0", "overlap", 1, overlap},
        {"overlap 64", "overlap", 64, ""},
        {"overlap 65", "overlap", 64, overlap},
        {"overlap 7", "overlap", 7, ""},
        {"overlap -1", "overlap", 7, overlap},
        // 2^32 + 1 and 2^32 + 2 read as 1 and 2 through a 32-bit long (Windows').
        {"overlap 4294967297", "overlap", 7, overlap},
        {"overlap 4294967298", "overlap", 7, overlap},
        {"reverse 1", "direction", -1, ""},
        {"reverse 2", "direction", -1, reverse},
        {"reverse -1", "direction", -1, reverse},
        {"reverse 0", "direction", 1, ""},
        {"reverse 4294967297", "direction", 1, reverse},
        {"reverse -1", "direction", 1, reverse},
        {"start 1", "toggle", 1, ""},
        {"start 2", "toggle", 1, start},
        {"start -1", "toggle", 1, start},
        {"start 0", "toggle", 0, ""},
        {"start 4294967297", "toggle", 0, start},
        {"interp 1", "interp", 1, ""},
        {"interp -1", "interp", 1, interp},
        {"interp 5", "interp", 1, interp},
        {"interp 4294967296", "interp", 1, interp},
        {"setPanningMode 1", "panningMode", 1, ""},
        {"setPanningMode 3", "panningMode", 1, panning},
        {"setPanningMode 0", "panningMode", 0, ""},
        {"setPanningMode 4294967297", "panningMode", 0, panning},
    };
    t_density* x = make();
    for (const IntegerCase& c : cases) {
        // Cleared before each case, so the count of one line below belongs to this message alone.
        vokhost::clearConsole();
        // A refused value still counts as a delivered message, so send returns true for every
        // case; the refusal shows only in the console and in the unchanged field.
        EXPECT_TRUE(send(x, c.line)) << c.line;
        EXPECT_EQ(field(*x->engine, c.field), c.after) << c.line;
        const std::vector<vokhost::ConsoleLine> console = vokhost::console();
        if (c.refusal.empty()) {
            EXPECT_TRUE(console.empty()) << c.line;
        } else {
            ASSERT_EQ(console.size(), 1u) << c.line;
            EXPECT_EQ(console[0].kind, vokhost::ConsoleLine::Kind::Error) << c.line;
            EXPECT_EQ(console[0].str(), "vok.density~: " + c.refusal) << c.line;
        }
    }
}

// One step of a sequence, like the integer cases. The value is a double and not part of a text
// line, so that NaN can be sent as an atom.
struct FloatCase {
    std::string message;
    double value;
    std::string field;
    double after; ///< the field after the message
};

// Three kinds of handling meet here. Some setters convert: setPitch 12 gives 2^(12/12) = 2,
// setRndPitch -6 gives -6/24 = -0.25, and setLength -20 drops the sign and gives 0.02 s. Some
// limit: setRndLength 3 ends at 0.5, the most its halved amount can reach. Others ignore: a
// density of 0.00001 or less, a pitch of 128 or more, or NaN for pitch, random pitch, phase and
// density keeps the last value, while NaN sets level, widths and lengths to 0.
TEST_F(DensityTest, FloatSettersConvertClampOrIgnoreAndNeverReport) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In sequence on one object, so that an ignored value shows by leaving the field as it was.
    const std::vector<FloatCase> cases = {
        {"setLevel", 0.8, "level", 0.8},
        {"setLevel", -3.0, "level", -3.0},
        {"setLevel", nan, "level", 0.0},
        {"setWidth", -0.3, "width", 0.3},
        {"setWidth", 5.0, "width", 1.0},
        {"setWidth", nan, "width", 0.0},
        {"setLength", -20.0, "length", 0.02},
        {"setLength", 1e6, "length", 1000.0},
        {"setLength", nan, "length", 0.0},
        {"setRndLength", 3.0, "rndLength", 0.5},
        {"setRndLength", -0.4, "rndLength", 0.2},
        {"setRndLength", nan, "rndLength", 0.0},
        {"setDensity", 0.0, "density", 10.0},
        {"setDensity", 0.00001, "density", 10.0},
        {"setDensity", -5.0, "density", 10.0},
        {"setDensity", nan, "density", 10.0},
        {"setDensity", 0.00002, "density", 0.00002},
        {"setDensity", 250.0, "density", 250.0},
        {"setRndDensity", -0.5, "rndDensity", 0.25},
        {"setRndDensity", 7.0, "rndDensity", 0.5},
        {"setRndDensity", nan, "rndDensity", 0.0},
        {"setPitch", 12.0, "pitch", 2.0},
        {"setPitch", -12.0, "pitch", 0.5},
        {"setPitch", 0.0, "pitch", 1.0},
        {"setPitch", 24.0, "pitch", 4.0},
        {"setPitch", 128.0, "pitch", 4.0},
        {"setPitch", 200.0, "pitch", 4.0},
        {"setPitch", nan, "pitch", 4.0},
        {"setPitch", 127.0, "pitch", std::exp2(127.0 / 12.0)},
        {"setPitch", -120.0, "pitch", std::exp2(-10.0)},
        {"setRndPitch", 12.0, "rndPitch", 0.5},
        {"setRndPitch", -6.0, "rndPitch", -0.25},
        {"setRndPitch", nan, "rndPitch", -0.25},
        {"setPhase", 0.3, "phase", 0.3},
        {"setPhase", nan, "phase", 0.3},
        {"setPhase", 1.5, "phase", 1.0},
        {"setPhase", -0.5, "phase", 0.0},
        {"setPhase", 0.7, "phase", 0.7},
        // No block has told the object its sample's duration yet.
        {"setSamplePosition", 250.0, "phase", 0.7},
    };
    t_density* x = make();
    for (const FloatCase& c : cases) {
        EXPECT_TRUE(vokhost::send(ob(x), c.message, {atomFloat(c.value)})) << c.message;
        // The comparison allows a few units in the last place, since conversions such as 20 / 1000
        // may round differently from the literal expected.
        EXPECT_DOUBLE_EQ(field(*x->engine, c.field), c.after) << c.message << " " << c.value;
    }
    // The console is not cleared between cases, so this one check covers the whole sequence:
    // out-of-range floats are handled silently, unlike the integer messages.
    EXPECT_TRUE(lines().empty());
}

TEST_F(DensityTest, SamplePositionIsAFractionOfTheLastRenderedSample) {
    buffer("second", ramp(44100)); // one second at 44100 Hz
    buffer("win", flat(16));
    t_density* x = make("vok.density~ second win");
    // A block has to render first, because that is when the engine learns the duration: 44100
    // frames / 44100 Hz = 1 second.
    run();
    ASSERT_EQ(x->engine->sampleDuration, 1.0);
    // The phase is the position in seconds divided by the duration, held between 0 and 1. NaN is
    // ignored, so the last case expects the 0.5 stored by the case before it.
    const std::vector<std::pair<double, double>> cases = {
        {250.0, 0.25}, {1000.0, 1.0}, {5000.0, 1.0},
        {-10.0, 0.0},  {500.0, 0.5},  {std::numeric_limits<double>::quiet_NaN(), 0.5}};
    for (const auto& [ms, phase] : cases) {
        vokhost::send(ob(x), "setSamplePosition", {atomFloat(ms)});
        EXPECT_EQ(x->engine->phase, phase) << ms;
    }

    // Four seconds at 22050 Hz: the duration follows the buffer at the next block.
    buffer("second", ramp(88200, 22050.0));
    // Without this block the old duration of 1 second would still apply and 1000 ms would give
    // 1.0. With it, 88200 / 22050 = 4 seconds, and 1 / 4 = 0.25.
    run();
    send(x, "setSamplePosition 1000");
    EXPECT_EQ(x->engine->phase, 0.25);
}

TEST_F(DensityTest, InfoSendsTheSoundingGrainCountOnTheRightmostOutlet) {
    buffer("snd", ramp(8192));
    buffer("win", flat(64));
    t_density* x = make("vok.density~ snd win");
    send(x, "info");
    EXPECT_EQ(vokhost::outletInts(ob(x), 2), std::vector<t_atom_long>{0});

    for (int i = 0; i < 3; ++i) {
        send(x, "grain");
    }
    // Manual grains are only counted as requests until a block takes them up, so info would still
    // report 0 sounding grains at this point.
    EXPECT_EQ(x->engine->grainRequests, 3);
    run();
    EXPECT_EQ(x->engine->grainRequests, 0);
    send(x, "info");
    // The outlet's record keeps both answers, the 0 from before the grains and the 3 from after.
    // The grains are still sounding because the default 85 ms is about 3748 samples, far more than
    // the one block of 64.
    EXPECT_EQ(vokhost::outletInts(ob(x), 2), (std::vector<t_atom_long>{0, 3}));
    EXPECT_TRUE(vokhost::outletInts(ob(x), 0).empty());
}

// The index matters only for outlets: inlet 5 and the kind 0 both get the inlet's text. An outlet
// index outside 0 to 2 yields no text at all, which the host reports as an empty optional.
TEST_F(DensityTest, AssistTextsForTheInletAndEachOutlet) {
    t_density* x = make();
    const std::vector<std::tuple<long, long, std::optional<std::string>>> cases = {
        {ASSIST_INLET, 0, "(message) Configure Granulator"},
        {ASSIST_INLET, 5, "(message) Configure Granulator"},
        {0, 0, "(message) Configure Granulator"},
        {ASSIST_OUTLET, 0, "(signal) Output Left Signal"},
        {ASSIST_OUTLET, 1, "(signal) Output Right Signal"},
        {ASSIST_OUTLET, 2, "(message) Output Granulator Informations"},
        {ASSIST_OUTLET, 3, std::nullopt},
        {ASSIST_OUTLET, -1, std::nullopt},
    };
    for (const auto& [kind, index, text] : cases) {
        EXPECT_EQ(vokhost::assist(ob(x), kind, index), text) << kind << " " << index;
    }
}

} // namespace
