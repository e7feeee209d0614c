// vok.pulsaret~ through the host: its class, creation, every message with its accepted and
// refused values, buffer binding, notifications, help texts, double-clicks and release.
#include "pulsaret_plugin_fixture.h"

#include <climits>
#include <limits>
#include <optional>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The lists are compared whole, so a message that is added, dropped, moved or given another
// argument type fails the test. The A_CANT entries are methods the host calls itself and a patch
// cannot send.
TEST_F(PulsaretTest, LoadingRegistersTheMessagesInOrderAndPostsTheBanner) {
    const std::vector<std::pair<std::string, std::vector<long>>> expected = {
        {"dsp64", {A_CANT}},
        {"notify", {A_CANT}},
        {"assist", {A_CANT}},
        {"dblclick", {A_CANT}},
        {"start", {A_LONG}},
        {"setWave1", {A_SYM}},
        {"setWave2", {A_SYM}},
        {"setWindowing", {A_SYM}},
        {"setbuf", {A_GIMME}},
        {"interp", {A_LONG}},
        {"setLevel", {A_FLOAT}},
        {"setWidth", {A_FLOAT}},
        {"setPanningMode", {A_LONG}},
        {"setAttack", {A_FLOAT}},
        {"setDecay", {A_FLOAT}},
        {"setLength", {A_FLOAT}},
        {"setRndLength", {A_FLOAT}},
        {"setDensity", {A_FLOAT}},
        {"setRndDensity", {A_FLOAT}},
        {"setCps", {A_FLOAT}},
        {"setRndCps", {A_FLOAT}},
        {"setGlisson", {A_FLOAT}},
        {"setRndGlisson", {A_FLOAT}},
        {"setMorph", {A_FLOAT}},
        {"setRndMorph", {A_FLOAT}},
        {"info", {}},
        {"grain", {}}};
    std::vector<std::pair<std::string, std::vector<long>>> registered;
    for (const vokhost::MethodInfo& m : vokhost::methods(kObject)) {
        registered.emplace_back(m.name, m.types);
    }
    EXPECT_EQ(registered, expected);

    // Loading posts exactly one line. Only the object's name and the version are looked for, so
    // the rest of the wording is free to change.
    ASSERT_EQ(loadLines().size(), 1u);
    EXPECT_NE(loadLines()[0].find("vok.pulsaret~"), std::string::npos) << loadLines()[0];
    EXPECT_NE(loadLines()[0].find("1.2"), std::string::npos) << loadLines()[0];
}

TEST_F(PulsaretTest, ANewObjectHasNoBuffersAndTheVoiceAsConstructed) {
    // Differs from the fallback of 44100 Hz, so that the rate checked below can only have come
    // from the host.
    vokhost::setSampleRate(48000.0);
    t_pulsaret* x = make();
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->wave1Ref, nullptr);
    EXPECT_EQ(x->windowRef, nullptr);
    EXPECT_EQ(x->wave2Ref, nullptr);
    EXPECT_EQ(x->wave1Name, nullptr);
    EXPECT_EQ(x->windowName, nullptr);
    EXPECT_EQ(x->wave2Name, nullptr);
    // An object without arguments takes no buffer reference at all, rather than three empty ones.
    EXPECT_EQ(vokhost::bufferRefCount(), refsBefore);

    ASSERT_EQ(vokhost::outletCount(ob(x)), 3);
    EXPECT_EQ(vokhost::outletType(ob(x), 0), "signal");
    EXPECT_EQ(vokhost::outletType(ob(x), 1), "signal");
    EXPECT_EQ(vokhost::outletType(ob(x), 2), "int");
    EXPECT_EQ(x->ob.z_count, 1); // one signal inlet

    const vokPulsaret& v = *x->engine;
    EXPECT_EQ(v.absoluteSR.load(), 48000.0);
    EXPECT_EQ(v.poolSize(), 1024);
    EXPECT_EQ(v.overlap.load(), 1024);
    EXPECT_EQ(v.cps.load(), 440.0);
    // Stored values are not in the units of the messages: setAttack halves its value, so 0.125 is
    // what a message of 0.25 would store, and the length of 0.085 below is in seconds where
    // setLength takes milliseconds.
    EXPECT_EQ(v.attack.load(), 0.125);
    EXPECT_EQ(v.decay.load(), 0.125);
    EXPECT_EQ(v.level.load(), 0.5);
    EXPECT_EQ(v.length.load(), 0.085);
    EXPECT_EQ(v.density.load(), 10.0);
    EXPECT_FALSE(v.toggle.load());
    EXPECT_FALSE(v.interp.load());
    EXPECT_FALSE(v.panningMode.load());
    EXPECT_EQ(v.grainRequests.load(), 0);
    EXPECT_EQ(v.activeGrains.load(), 0);
    // Before the first block the voice has tables without data, of 0 frames and 1 channel.
    EXPECT_EQ(v.wave1.data, nullptr);
    EXPECT_EQ(v.window.frames, 0);
    EXPECT_EQ(v.wave2.channels, 1);
    EXPECT_TRUE(errors().empty());

    // The host's rate when the object is made; a rate that is not positive gives 44100 Hz.
    vokhost::setSampleRate(0.0);
    EXPECT_EQ(make()->engine->absoluteSR.load(), 44100.0);
}

// The pointer to member lets one loop send each message and then read the flag that belongs to it.
struct SwitchCase {
    const char* message;
    std::atomic<bool> vokGranulator::*flag;
    const char* refusal;
};

// A refused value must leave the flag as it was and post one error, whose text is compared in
// full.
TEST_F(PulsaretTest, SwitchMessagesTakeZeroOrOneAndRefuseEverythingElse) {
    const SwitchCase cases[] = {
        {"start", &vokGranulator::toggle, "start message: 0 = off; 1 = on"},
        {"interp", &vokGranulator::interp, "interp message: 0 = no interp; 1 = two point interp."},
        {"setPanningMode", &vokGranulator::panningMode,
         "setPanningMode message: 0 = random width (use setWidth) 1 = manual (0 = L 1 = R)"}};
    // 2^32 and 2^32 + 1 would pass a test made on a 32-bit value (Windows' long).
    const t_atom_long refused[] = {2, -1, 5, 4294967296, 4294967297, LONG_MIN, LONG_MAX};
    t_pulsaret* x = make();
    for (const SwitchCase& c : cases) {
        // The refused values are tried with the flag on and with it off, because a wrongly stored
        // value shows in only one of the two. 4294967297, cut to 32 bits, is 1: with the flag
        // already on, storing it would change nothing.
        for (const bool on : {true, false}) {
            vokhost::clearConsole();
            ASSERT_TRUE(vokhost::send(ob(x), c.message, {vokhost::atomLong(on ? 1 : 0)}));
            EXPECT_EQ((x->engine->*c.flag).load(), on) << c.message;
            EXPECT_TRUE(errors().empty()) << c.message;
            for (const t_atom_long n : refused) {
                vokhost::clearConsole();
                // Delivery succeeds for a refused value too; the refusal shows only in the console
                // and in the unchanged flag.
                ASSERT_TRUE(vokhost::send(ob(x), c.message, {vokhost::atomLong(n)}));
                EXPECT_EQ((x->engine->*c.flag).load(), on) << c.message << " " << n;
                EXPECT_EQ(errors(), std::vector<std::string>{c.refusal}) << c.message << " " << n;
            }
        }
    }
}

// Fields of vokGranulator fit here as well, since a pointer to a member of a base class converts
// to one of the derived class.
struct FloatCase {
    const char* message;
    std::atomic<double> vokPulsaret::*field;
    double value;
    std::optional<double> stored; ///< nothing: the field keeps what the message stored before
};

// Three kinds of conversion appear. Width, attack, decay, length and the random length and density
// drop the sign; of these, all but the length are limited to 1, and attack, decay and the two
// random amounts are then halved, so an attack of -0.2 is stored as 0.1 and one of 3 as 0.5.
// Lengths go from milliseconds to seconds, -20 to 0.02. Glisson amounts are divided by 12 and
// setRndCps by 24, all with their sign kept, so 12 gives 1 and 0.5.
TEST_F(PulsaretTest, FloatMessagesStoreTheObjectsOwnConversions) {
    // NaN is the case to watch when a conversion changes. The level, width, attack, decay, length,
    // random length and random density store 0 for it; the density, the frequency, its random
    // amount, both glissons and both morphs ignore it. The density also ignores anything up to and
    // including 0.00001, negative values among them, while 0.00002 is taken. The level, the
    // frequency and the random morph have no limits, so -2, -100 and 7.5 are stored as sent.
    const FloatCase cases[] = {
        {"setLevel", &vokGranulator::level, 0.7, 0.7},
        {"setLevel", &vokGranulator::level, -2.0, -2.0},
        {"setLevel", &vokGranulator::level, kNaN, 0.0},
        {"setWidth", &vokGranulator::width, -0.3, 0.3},
        {"setWidth", &vokGranulator::width, 5.0, 1.0},
        {"setWidth", &vokGranulator::width, kNaN, 0.0},
        {"setAttack", &vokPulsaret::attack, 0.5, 0.25},
        {"setAttack", &vokPulsaret::attack, 3.0, 0.5},
        {"setAttack", &vokPulsaret::attack, -0.2, 0.1},
        {"setAttack", &vokPulsaret::attack, kNaN, 0.0},
        {"setDecay", &vokPulsaret::decay, 0.5, 0.25},
        {"setDecay", &vokPulsaret::decay, -kInf, 0.5},
        {"setDecay", &vokPulsaret::decay, kNaN, 0.0},
        {"setLength", &vokGranulator::length, -20.0, 0.02},
        {"setLength", &vokGranulator::length, 0.0, 0.0},
        {"setLength", &vokGranulator::length, 1e6, 1000.0},
        {"setLength", &vokGranulator::length, kNaN, 0.0},
        {"setRndLength", &vokGranulator::rndLength, 3.0, 0.5},
        {"setRndLength", &vokGranulator::rndLength, -0.4, 0.2},
        {"setRndLength", &vokGranulator::rndLength, kNaN, 0.0},
        {"setDensity", &vokGranulator::density, 0.0, std::nullopt},
        {"setDensity", &vokGranulator::density, 0.00001, std::nullopt},
        {"setDensity", &vokGranulator::density, 0.00002, 0.00002},
        {"setDensity", &vokGranulator::density, -5.0, std::nullopt},
        {"setDensity", &vokGranulator::density, kNaN, std::nullopt},
        {"setDensity", &vokGranulator::density, 2000.0, 2000.0},
        {"setRndDensity", &vokGranulator::rndDensity, 0.5, 0.25},
        {"setRndDensity", &vokGranulator::rndDensity, -7.0, 0.5},
        {"setRndDensity", &vokGranulator::rndDensity, kNaN, 0.0},
        {"setCps", &vokPulsaret::cps, -100.0, -100.0},
        {"setCps", &vokPulsaret::cps, 0.0, 0.0},
        {"setCps", &vokPulsaret::cps, kNaN, std::nullopt},
        {"setRndCps", &vokPulsaret::rndCps, 12.0, 0.5},
        {"setRndCps", &vokPulsaret::rndCps, -6.0, -0.25},
        {"setRndCps", &vokPulsaret::rndCps, kNaN, std::nullopt},
        {"setGlisson", &vokPulsaret::glisson, -12.0, -1.0},
        {"setGlisson", &vokPulsaret::glisson, 30.0, 2.5},
        {"setGlisson", &vokPulsaret::glisson, kNaN, std::nullopt},
        {"setRndGlisson", &vokPulsaret::rndGlisson, 12.0, 1.0},
        {"setRndGlisson", &vokPulsaret::rndGlisson, -3.0, -0.25},
        {"setRndGlisson", &vokPulsaret::rndGlisson, kNaN, std::nullopt},
        {"setMorph", &vokPulsaret::morph, -1.0, 0.0},
        {"setMorph", &vokPulsaret::morph, 2.0, 1.0},
        {"setMorph", &vokPulsaret::morph, 0.75, 0.75},
        {"setMorph", &vokPulsaret::morph, kNaN, std::nullopt},
        {"setRndMorph", &vokPulsaret::rndMorph, -3.0, -3.0},
        {"setRndMorph", &vokPulsaret::rndMorph, 7.5, 7.5},
        {"setRndMorph", &vokPulsaret::rndMorph, kNaN, std::nullopt},
    };
    t_pulsaret* x = make();
    for (const FloatCase& c : cases) {
        // A value every one of these messages takes, so that an ignored value shows.
        ASSERT_TRUE(sendFloat(x, c.message, 0.375));
        // Read back rather than assumed, because the field holds the converted value: after 0.375,
        // setAttack has stored 0.1875.
        const double before = (x->engine->*c.field).load();
        ASSERT_TRUE(sendFloat(x, c.message, c.value));
        const double now = (x->engine->*c.field).load();
        // Allows a difference of a few units in the last place, for the divisions. A stored NaN
        // would fail, as it equals nothing.
        EXPECT_DOUBLE_EQ(now, c.stored.value_or(before)) << c.message << " " << c.value;
    }
    // Unlike the switch messages, these ignore a value without posting anything. The text after <<
    // is evaluated only on failure, so an empty console is never indexed.
    EXPECT_TRUE(vokhost::console().empty()) << vokhost::console()[0].str();
}

TEST_F(PulsaretTest, EachBindingMessageBindsItsRoleAndFollowsTheLatestName) {
    buffer("first", {0.5f});
    buffer("second", {0.25f});
    // Pairs each message with the reference and the name it must set, so that a message wired to
    // the wrong role is caught.
    struct RoleCase {
        const char* message;
        t_buffer_ref* t_pulsaret::*ref;
        t_symbol* t_pulsaret::*name;
    };
    const RoleCase roles[] = {{"setWave1", &t_pulsaret::wave1Ref, &t_pulsaret::wave1Name},
                              {"setWindowing", &t_pulsaret::windowRef, &t_pulsaret::windowName},
                              {"setWave2", &t_pulsaret::wave2Ref, &t_pulsaret::wave2Name}};
    t_pulsaret* x = make();
    for (std::size_t i = 0; i < std::size(roles); ++i) {
        const RoleCase& r = roles[i];
        ASSERT_TRUE(send(x, std::string(r.message) + " first"));
        t_buffer_ref* ref = x->*r.ref;
        ASSERT_NE(ref, nullptr) << r.message;
        EXPECT_EQ(x->*r.name, gensym("first"));
        EXPECT_EQ(buffer_ref_getobject(ref), vokhost::findBuffer("first"));
        // Roles are bound one after the other on the same object, so those still to come must be
        // untouched by this message.
        for (std::size_t later = i + 1; later < std::size(roles); ++later) {
            EXPECT_EQ(x->*roles[later].ref, nullptr) << r.message << " bound " << later;
            EXPECT_EQ(x->*roles[later].name, nullptr) << r.message << " bound " << later;
        }
        // One reference is added for each role: after the first role the count is one above the
        // start, after the third it is three above.
        EXPECT_EQ(vokhost::bufferRefCount(), refsBefore + static_cast<std::int64_t>(i) + 1);

        // A new name re-points the same reference.
        ASSERT_TRUE(send(x, std::string(r.message) + " second"));
        // The pointer itself must stay the same; a new reference for each name would also raise
        // the count checked below.
        EXPECT_EQ(x->*r.ref, ref);
        EXPECT_EQ(x->*r.name, gensym("second"));
        EXPECT_EQ(buffer_ref_getobject(ref), vokhost::findBuffer("second"));

        // A name without a buffer is bound all the same, and nothing is reported.
        ASSERT_TRUE(send(x, std::string(r.message) + " nothing-here"));
        EXPECT_EQ(x->*r.name, gensym("nothing-here"));
        // The reference lives on but leads to no buffer, which is the state in which blocks are
        // silent.
        EXPECT_EQ(buffer_ref_getobject(ref), nullptr);
        EXPECT_EQ(vokhost::bufferRefCount(), refsBefore + static_cast<std::int64_t>(i) + 1);
    }
    EXPECT_TRUE(vokhost::console().empty());
}

struct AtomsCase {
    const char* atoms;
    const char* wave1; ///< expected name; null for an unbound role
    const char* window;
    const char* wave2;
};

// Creation arguments and "setbuf" bind the same way.
TEST_F(PulsaretTest, CreationArgumentsAndSetbufBindSymbolAtomsToTheRolesInOrder) {
    // The place of an atom decides its role. An atom that is not a symbol leaves its own role
    // unbound and does not shift the others: "5 b c" binds b to the window, and in "a b 7 d" the d
    // does not move up into the third role. Atoms after the third are ignored.
    const AtomsCase cases[] = {
        {"", nullptr, nullptr, nullptr}, {"a", "a", nullptr, nullptr},
        {"a b", "a", "b", nullptr},      {"a b c", "a", "b", "c"},
        {"a b c d", "a", "b", "c"},      {"5 b c", nullptr, "b", "c"},
        {"a 2.5 c", "a", nullptr, "c"},  {"a b 7 d", "a", "b", nullptr},
        {"a a a", "a", "a", "a"},
    };
    // A role's reference and name must agree: both null, or both set. The text in how tells which
    // of the two ways of binding failed.
    auto check = [](t_pulsaret* x, const AtomsCase& c, const std::string& how) {
        const std::pair<t_buffer_ref*, t_symbol*> roles[] = {{x->wave1Ref, x->wave1Name},
                                                             {x->windowRef, x->windowName},
                                                             {x->wave2Ref, x->wave2Name}};
        const char* names[] = {c.wave1, c.window, c.wave2};
        for (std::size_t i = 0; i < 3; ++i) {
            if (names[i] == nullptr) {
                EXPECT_EQ(roles[i].first, nullptr) << how << " role " << i;
                EXPECT_EQ(roles[i].second, nullptr) << how << " role " << i;
            } else {
                EXPECT_NE(roles[i].first, nullptr) << how << " role " << i;
                EXPECT_EQ(roles[i].second, gensym(names[i])) << how << " role " << i;
            }
        }
    };
    for (const AtomsCase& c : cases) {
        const std::int64_t refs = vokhost::bufferRefCount();
        t_pulsaret* made = make(c.atoms);
        check(made, c, std::string("created with \"") + c.atoms + "\"");
        const std::int64_t bound = vokhost::bufferRefCount() - refs;
        // Each comparison adds 0 or 1, so "a 2.5 c" expects 2. "a a a" expects 3, as roles that
        // share a name do not share a reference.
        EXPECT_EQ(bound, (c.wave1 != nullptr) + (c.window != nullptr) + (c.wave2 != nullptr));

        // A new object, so that a role left out by the atoms is expected to be null and cannot
        // show an earlier binding.
        t_pulsaret* sent = make();
        ASSERT_TRUE(send(sent, std::string("setbuf ") + c.atoms));
        check(sent, c, std::string("setbuf ") + c.atoms);
        // The first object is still alive and holds its own references, hence twice the number.
        EXPECT_EQ(vokhost::bufferRefCount() - refs, 2 * bound);
    }

    // "setbuf" without atoms leaves bound roles as they are.
    t_pulsaret* x = make("p q r");
    t_buffer_ref* wave1Ref = x->wave1Ref;
    ASSERT_TRUE(send(x, "setbuf"));
    // The leading empty string only fills the atoms field, which the check does not read.
    check(x, {"", "p", "q", "r"}, "setbuf without atoms");
    EXPECT_EQ(x->wave1Ref, wave1Ref);
    EXPECT_TRUE(vokhost::console().empty());
}

TEST_F(PulsaretTest, ReleaseFreesEveryReference) {
    t_pulsaret* x = make("a b a");
    send(x, "setWave1 c");
    send(x, "setbuf d e f");
    // Four names were bound after creation, yet the count is still three: each re-pointed the
    // reference its role already had.
    EXPECT_EQ(vokhost::bufferRefCount(), refsBefore + 3);
    destroy(x);
    EXPECT_EQ(vokhost::bufferRefCount(), refsBefore);
}

TEST_F(PulsaretTest, NotificationsReachTheReferenceOfEveryRoleBoundToTheSender) {
    buffer("shared", sine());
    buffer("window", hann());
    buffer("unbound", sine());
    t_pulsaret* x = make("shared window shared");
    // Clears what creating the buffers and the object may have counted, so that the totals below
    // start from 0 and add up from step to step.
    vokhost::resetCounters();

    // The host notifies the object once; the object hands it to both references.
    ASSERT_TRUE(vokhost::fillBuffer("shared", ramp()));
    EXPECT_EQ(vokhost::refNotifyCount(), 2);
    ASSERT_TRUE(vokhost::resizeBuffer("window", 8, 1));
    // The window has one role, so its change adds one to the two before.
    EXPECT_EQ(vokhost::refNotifyCount(), 3);
    ASSERT_TRUE(vokhost::fillBuffer("unbound", ramp()));
    EXPECT_EQ(vokhost::refNotifyCount(), 3);

    // A buffer that appears under a bound name.
    send(x, "setWindowing later");
    buffer("later", hann());
    EXPECT_EQ(vokhost::refNotifyCount(), 4);

    // Senders without a name, or no sender at all, are ignored; the answer is always 0.
    t_pulsaret* other = make();
    t_symbol* modified = gensym("buffer_modified");
    // Called by hand, since these senders would not come from a buffer's own change. The null
    // results are the method's answer of 0.
    EXPECT_EQ(
        object_method(ob(x), gensym("notify"), gensym("buffer~"), modified, ob(other), nullptr),
        nullptr);
    EXPECT_EQ(object_method(ob(x), gensym("notify"), gensym("buffer~"), modified, nullptr, nullptr),
              nullptr);
    t_buffer_obj* shared = vokhost::findBuffer("shared");
    EXPECT_EQ(object_method(ob(x), gensym("notify"), gensym("buffer~"), modified, shared, shared),
              nullptr);
    // The notification sent for the shared buffer reached its two references, 4 + 2; the two calls
    // before it added nothing.
    EXPECT_EQ(vokhost::refNotifyCount(), 6);
    EXPECT_TRUE(vokhost::console().empty());
}

TEST_F(PulsaretTest, HelpTextsForTheInletAndEachOutlet) {
    t_pulsaret* x = make();
    // An outlet index outside 0 to 2 gets no text. Any kind that is not the outlet's is answered
    // with the inlet's text, whatever the index, as the kind 7 shows.
    const std::tuple<long, long, std::optional<std::string>> cases[] = {
        {ASSIST_OUTLET, 0, "(signal) Output CH1 Signal"},
        {ASSIST_OUTLET, 1, "(signal) Output CH2 Signal"},
        {ASSIST_OUTLET, 2, "(message) Output Granulator Informations"},
        {ASSIST_OUTLET, 3, std::nullopt},
        {ASSIST_OUTLET, -1, std::nullopt},
        {ASSIST_INLET, 0, "(message) Configure Granulator"},
        {ASSIST_INLET, 4, "(message) Configure Granulator"},
        {7, 2, "(message) Configure Granulator"},
    };
    for (const auto& [kind, index, text] : cases) {
        EXPECT_EQ(vokhost::assist(ob(x), kind, index), text) << kind << " " << index;
    }
}

TEST_F(PulsaretTest, DoubleClickShowsTheBoundBuffersInRoleOrder) {
    buffer("a", sine());
    buffer("b", hann());
    buffer("c", ramp());
    // A bound name without a buffer is passed over and the remaining ones are still shown. A
    // buffer in two roles is shown twice, and the order is that of the roles, not of the names.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"", {}},
        {"a b c", {"a", "b", "c"}},
        {"c b a", {"c", "b", "a"}},
        {"a missing c", {"a", "c"}},
        {"5 b", {"b"}},
        {"b a b", {"b", "a", "b"}},
    };
    for (const auto& [args, views] : cases) {
        t_pulsaret* x = make(args);
        // Keeps the views of the previous case out of this one's list.
        vokhost::resetCounters();
        ASSERT_TRUE(vokhost::doubleClick(ob(x)));
        EXPECT_EQ(vokhost::bufferViews(), views) << args;
    }
}

TEST_F(PulsaretTest, CompilingTakesOnlyAPositiveRate) {
    t_pulsaret* x = make();
    // The cases build on each other, as one object goes through them all: the three refused rates
    // must leave the 48000 of the first, and 96000 then shows that a good rate is still taken. NaN
    // compares false with any number, so it is not positive either.
    const std::pair<double, double> cases[] = {{48000.0, 48000.0},
                                               {0.0, 48000.0},
                                               {-44100.0, 48000.0},
                                               {kNaN, 48000.0},
                                               {96000.0, 96000.0}};
    for (const auto& [rate, stored] : cases) {
        vokhost::setSampleRate(rate);
        ASSERT_TRUE(vokhost::compile());
        EXPECT_EQ(x->engine->absoluteSR.load(), stored) << rate;
    }
}

TEST_F(PulsaretTest, InfoSendsTheGrainCountOnTheRightmostOutlet) {
    t_pulsaret* x = make();
    ASSERT_TRUE(send(x, "info"));
    // The count goes out even when it is 0, and nothing is sent as an int on the two signal
    // outlets.
    EXPECT_EQ(vokhost::outletInts(ob(x), 2), std::vector<t_atom_long>{0});
    EXPECT_TRUE(vokhost::outletInts(ob(x), 0).empty());
    EXPECT_TRUE(vokhost::outletInts(ob(x), 1).empty());

    // "grain" only asks: the count changes at the next block that renders.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(send(x, "grain"));
    }
    // Requests add up instead of being merged into one.
    EXPECT_EQ(x->engine->grainRequests.load(), 3);
    ASSERT_TRUE(send(x, "info"));
    // The record holds both answers. The second is still 0 because no block has run since the
    // requests were made.
    EXPECT_EQ(vokhost::outletInts(ob(x), 2), (std::vector<t_atom_long>{0, 0}));
}

} // namespace
