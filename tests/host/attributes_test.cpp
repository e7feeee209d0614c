// Attributes as the attribute macros declare them: "@name value" creation arguments, "name
// value" and "getname" messages, default and custom accessors, limits, read-only attributes,
// the C access functions and what an inspector would show.
#include "echo.h"
#include "host_fixture.h"

namespace {

// Drives vok.echo~ inside the test host and checks its attributes from several sides: the fields
// of the t_echo record, the text sent from its dumpout outlet, and the console lines. Attributes
// are set through creation arguments, messages, C functions or saved values, and the record's
// counters (gainSets, gainGets, attrNotices) then show which accessor ran and how often. Several
// tests check for an empty console before they provoke errors, so the list compared afterwards
// holds just the provoked lines. The last two tests need no object: they check dictionaries and
// the counting of plain arguments directly.
class AttributesTest : public HostTest {
protected:
    // The cast holds only because the class name is fixed here: the record behind a vok.echo~
    // object is a t_echo. Callers pass just the text that follows the name.
    t_echo* echo(const std::string& args = "") {
        return reinterpret_cast<t_echo*>(make("vok.echo~ " + args));
    }
    t_echo* echo(const std::string& args, const vokhost::SavedAttributes& saved) {
        return reinterpret_cast<t_echo*>(make("vok.echo~ " + args, saved));
    }
    static t_object* ob(t_echo* x) { return &x->ob.z_ob; }

    /// What went out of the dumpout outlet (rightmost: outlet 2), as text.
    static std::vector<std::string> dumped(t_echo* x) {
        // echo_new creates its outlets from right to left while the host numbers them from the
        // left: signals 0 and 1, dumpout 2, list outlet 3.
        std::vector<std::string> out;
        for (const vokhost::OutletMessage& m : vokhost::outletMessages(ob(x), 2)) {
            out.push_back(m.str());
        }
        return out;
    }
};

// echo_new first derives the inlets from the plain argument, then lets attr_args_process overwrite
// them. With "1 @inlets 4" the argument gives 1 and the attribute replaces it with 4.
TEST_F(AttributesTest, CreationArgumentsSetAttributesAfterThePlainOnes) {
    struct Case {
        const char* args;
        long plain;
        long inlets;
        long chans;
        double gain;
        const char* mode;
    };
    // "@mode fast @chans 99" has no plain argument, so the offset is 0 and inlets stays at its
    // default of 2, while the clip filter brings 99 down to 64.
    for (const Case& c : {Case{"", 0, 2, 0, 0.0, "plain"}, Case{"3", 1, 3, 0, 0.0, "plain"},
                          Case{"3 @chans 5 @gain 0.5", 1, 3, 5, 0.5, "plain"},
                          Case{"@mode fast @chans 99", 0, 2, 64, 0.0, "fast"},
                          Case{"1 @inlets 4 @gain 2", 1, 4, 0, 2.0, "plain"}}) {
        t_echo* x = echo(c.args);
        EXPECT_EQ(x->plainArgs, c.plain) << c.args;
        EXPECT_EQ(x->inlets, c.inlets) << c.args; // read-only, yet settable at creation
        EXPECT_EQ(x->chans, c.chans) << c.args;
        EXPECT_EQ(x->gain, c.gain) << c.args;
        EXPECT_EQ(x->mode, gensym(c.mode)) << c.args;
        // The real inlets match the field because dsp_setup runs after the attributes are
        // processed; called earlier, it would build 1 inlet for the last case.
        EXPECT_EQ(vokhost::inletCount(ob(x)), c.inlets) << c.args;
    }
    EXPECT_TRUE(vokhost::console().empty());
    // One bad attribute does not stop the next: an unknown name, a symbol for a number and a
    // missing value each give their own line, in order.
    echo("@nosuch 1 @chans x @chans");
    EXPECT_EQ(lines(), (std::vector<std::string>{"vok.echo~: @nosuch: no such attribute",
                                                 "vok.echo~: \"chans\" needs a number",
                                                 "vok.echo~: \"chans\" needs a value"}));
}

TEST_F(AttributesTest, MessagesSetAndQueryThroughTheAccessors) {
    t_echo* x = echo("@chans 3");
    struct Case {
        const char* line;
        long chans;
    };
    // Values are cut to whole numbers and clipped to 0 to 64, so 2.9 gives 2. The two huge values
    // must end at 64; a conversion that wrapped to a negative number would be clipped to 0
    // instead.
    for (const Case& c :
         {Case{"chans 7", 7}, Case{"chans 70", 64}, Case{"chans -3", 0}, Case{"chans 2.9", 2},
          Case{"chans 9223372036854775807", 64}, Case{"chans 1e300", 64}}) {
        ASSERT_TRUE(vokhost::send(ob(x), c.line)) << c.line;
        EXPECT_EQ(x->chans, c.chans) << c.line;
    }
    ASSERT_TRUE(vokhost::send(ob(x), "gain 0.25"));
    EXPECT_EQ(x->gainSets, 1);
    ASSERT_TRUE(vokhost::send(ob(x), "mode fast"));
    for (const char* query : {"getchans", "getgain", "getmode", "getinlets"}) {
        ASSERT_TRUE(vokhost::send(ob(x), query)) << query;
    }
    EXPECT_EQ(dumped(x),
              (std::vector<std::string>{"chans 64", "gain 0.25", "mode fast", "inlets 2"}));
    EXPECT_EQ(x->gainGets, 1);
    // One from @chans at creation, six from the chans messages, one each from gain and mode: 1 + 6
    // + 1 + 1 = 9. A set that leaves the value as it was, such as 1e300 after 64, still counts.
    EXPECT_EQ(x->attrNotices, 9); // every successful set, none for the queries
    EXPECT_EQ(x->noticed, gensym("mode"));
    EXPECT_TRUE(vokhost::console().empty());

    // Refused: nothing changes, and the console says why.
    for (const char* line :
         {"inlets 3", "mode 3", "chans", "chans foo", "getchans 1", "getnothing"}) {
        EXPECT_FALSE(vokhost::send(ob(x), line)) << line;
    }
    EXPECT_EQ(x->inlets, 2);
    EXPECT_EQ(x->chans, 64);
    EXPECT_EQ(x->mode, gensym("fast"));
    EXPECT_EQ(lines(), (std::vector<std::string>{"vok.echo~: \"inlets\" is read-only",
                                                 "vok.echo~: \"mode\" needs a symbol",
                                                 "vok.echo~: \"chans\" needs a value",
                                                 "vok.echo~: \"chans\" needs a number",
                                                 "vok.echo~: \"getchans\" takes no arguments",
                                                 "vok.echo~: doesn't understand \"getnothing\""}));
    EXPECT_EQ(x->attrNotices, 9);
}

// The outlets' width comes from echo_multichanneloutputs, which reads chans, so a new value shows
// only once the chain is compiled again.
TEST_F(AttributesTest, AChannelAttributeSizesTheOutletsAtTheNextCompile) {
    t_echo* x = echo("1 @chans 5");
    ASSERT_TRUE(vokhost::compile());
    EXPECT_EQ(vokhost::outputChannels(ob(x), 0), 5);
    ASSERT_TRUE(vokhost::send(ob(x), "chans 2"));
    EXPECT_EQ(vokhost::outputChannels(ob(x), 0), 5); // never during a block
    ASSERT_TRUE(vokhost::compile());
    EXPECT_EQ(vokhost::outputChannels(ob(x), 1), 2);
}

TEST_F(AttributesTest, CFunctionsGoThroughTheSetters) {
    t_echo* x = echo();
    // The clip filter applies to C access as well: 100 is stored as 64.
    EXPECT_EQ(object_attr_setlong(x, gensym("chans"), 100), MAX_ERR_NONE);
    EXPECT_EQ(object_attr_getlong(x, gensym("chans")), 64);
    EXPECT_EQ(object_attr_setfloat(x, gensym("gain"), 1.5), MAX_ERR_NONE);
    EXPECT_EQ(object_attr_getfloat(x, gensym("gain")), 1.5);
    EXPECT_EQ(x->gainSets, 1);
    EXPECT_EQ(x->gainGets, 1);
    EXPECT_EQ(object_attr_setsym(x, gensym("mode"), gensym("fast")), MAX_ERR_NONE);
    EXPECT_EQ(object_attr_getsym(x, gensym("mode")), gensym("fast"));
    // C access may set a read-only attribute; unknown ones give errors and empty values.
    EXPECT_EQ(object_attr_setlong(x, gensym("inlets"), 3), MAX_ERR_NONE);
    EXPECT_EQ(x->inlets, 3);
    EXPECT_NE(object_attr_setlong(x, gensym("nosuch"), 1), MAX_ERR_NONE);
    EXPECT_EQ(object_attr_getlong(x, gensym("nosuch")), 0);
    EXPECT_EQ(object_attr_getsym(x, gensym("nosuch")), gensym(""));
    // A touch sends the notification without setting a value, so the count is taken first and must
    // rise by exactly one.
    const long before = x->attrNotices;
    EXPECT_EQ(object_attr_touch(ob(x), gensym("chans")), MAX_ERR_NONE);
    EXPECT_EQ(x->attrNotices, before + 1);
    EXPECT_EQ(x->noticed, gensym("chans"));
    const std::optional<std::vector<t_atom>> value = vokhost::getAttribute(ob(x), "mode");
    ASSERT_TRUE(value && value->size() == 1);
    EXPECT_EQ(atom_getsym(value->data()), gensym("fast"));
    // An atom attribute takes a number or a symbol.
    for (const char* line : {"tag 5", "tag 2.5", "tag foo"}) {
        ASSERT_TRUE(vokhost::send(ob(x), line)) << line;
        const std::optional<std::vector<t_atom>> tag = vokhost::getAttribute(ob(x), "tag");
        ASSERT_TRUE(tag && tag->size() == 1) << line;
        // The message is built only for its text form, which must equal the line sent; a number or
        // symbol stored as another type would show here.
        EXPECT_EQ(vokhost::OutletMessage({0.0, "tag", *tag}).str(), line);
    }
    EXPECT_FALSE(vokhost::getAttribute(ob(x), "nosuch"));
}

TEST_F(AttributesTest, TheClassListsItsAttributesWithWhatAnInspectorShows) {
    // Making an object ensures that ext_main has run, which is where the attributes are declared.
    echo();
    const std::vector<vokhost::AttributeInfo> list = vokhost::attributes("vok.echo~");
    std::vector<std::string> names;
    for (const vokhost::AttributeInfo& a : list) {
        names.push_back(a.name + " " + a.type);
    }
    // The order is that of the declarations in ext_main. The indices used below depend on it: an
    // attribute declared before "mode" would shift them.
    EXPECT_EQ(names, (std::vector<std::string>{"inlets long", "mcinlets long", "chans long",
                                               "gain float64", "mode symbol", "tag atom",
                                               "tick float64", "misbehave long"}));
    EXPECT_EQ(list[0].flags, ATTR_SET_OPAQUE_USER);
    EXPECT_EQ(list[2].min, 0.0);
    EXPECT_EQ(list[2].max, 64.0);
    // gain has no clip filter, so it reports no minimum, unlike chans.
    EXPECT_FALSE(list[3].min);
    using Decorations = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(list[1].decorations,
              (Decorations{{"style", "onoff"}, {"label", "Multichannel Inlets"}}));
    EXPECT_EQ(list[2].decorations,
              (Decorations{{"label", "Channels"}, {"default", "0"}, {"save", "1"}}));
    EXPECT_EQ(
        list[4].decorations,
        (Decorations{{"style", "enum"}, {"enumvals", "plain fast"}, {"category", "Behaviour"}}));
    EXPECT_TRUE(vokhost::attributes("vok.hosttest~").empty());
}

TEST_F(AttributesTest, SavedAttributesComeBackAfterTheBoxArguments) {
    t_echo* x = echo("1 @chans 5 @gain 0.5");
    ASSERT_TRUE(vokhost::send(ob(x), "chans 7"));
    ASSERT_TRUE(vokhost::send(ob(x), "gain 0.75"));
    // Only chans is marked for saving.
    const vokhost::SavedAttributes saved = vokhost::savedAttributes(ob(x));
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(vokhost::OutletMessage({0.0, saved[0].first, saved[0].second}).str(), "chans 7");

    // Box arguments come first and saved values second; in the reverse order chans would end at 5.
    t_echo* y = echo("1 @chans 5 @gain 0.5", saved);
    EXPECT_EQ(y->chans, 7);       // the saved value, set after the box's own
    EXPECT_EQ(y->gain, 0.5);      // not saved: the box's value
    EXPECT_EQ(y->attrNotices, 3); // @chans, @gain, then the saved chans
    EXPECT_TRUE(vokhost::console().empty());

    // A saved value the object refuses, or that names nothing it may set, leaves the object
    // made as the box says, with a line each.
    const vokhost::SavedAttributes bad = {
        {"nosuch", {vokhost::atomLong(1)}},
        {"chans", {vokhost::atomSym("x")}},
        {"inlets", {vokhost::atomLong(3)}},
    };
    t_echo* z = echo("@chans 2", bad);
    EXPECT_EQ(z->chans, 2);
    EXPECT_EQ(z->inlets, 2);
    // Both names refused outright are reported before the bad chans value, though chans stands
    // between them in the list. Unlike a creation argument, a saved value may not set the
    // read-only inlets.
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"vok.echo~: saved attribute \"nosuch\": no such attribute",
                                        "vok.echo~: saved attribute \"inlets\": read-only",
                                        "vok.echo~: \"chans\" needs a number"}));
}

TEST(Dictionary, ReplacesAKeysValueAndRefusesWhatIsNoDictionary) {
    t_dictionary* d = dictionary_new();
    ASSERT_NE(d, nullptr);
    t_atom one = vokhost::atomLong(1);
    t_atom two[2] = {vokhost::atomFloat(2.5), vokhost::atomSym("b")};
    EXPECT_EQ(dictionary_appendatoms(d, gensym("a"), 1, &one), MAX_ERR_NONE);
    EXPECT_EQ(dictionary_appendatoms(d, gensym("b"), 2, two), MAX_ERR_NONE);
    EXPECT_EQ(dictionary_appendatoms(d, gensym("a"), 2, two), MAX_ERR_NONE);
    // Appending "a" again replaced its one atom with two, so there are two entries, not three.
    EXPECT_EQ(dictionary_getentrycount(d), 2);
    long ac = 0;
    t_atom* av = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, gensym("a"), &ac, &av), MAX_ERR_NONE);
    EXPECT_EQ(vokhost::OutletMessage({0.0, "a", {av, av + ac}}).str(), "a 2.5 b");
    EXPECT_EQ(dictionary_hasentry(d, gensym("b")), 1);
    EXPECT_EQ(dictionary_hasentry(d, gensym("c")), 0);
    EXPECT_EQ(dictionary_getatoms(d, gensym("c"), &ac, &av), MAX_ERR_GENERIC);
    // ac still held 2 from the lookup of "a", so this shows that a failed lookup resets it.
    EXPECT_EQ(ac, 0);
    // Something that is not a dictionary is refused, never read.
    EXPECT_EQ(dictionary_appendatoms(reinterpret_cast<t_dictionary*>(&one), gensym("a"), 1, &one),
              MAX_ERR_INVALID_PTR);
    EXPECT_EQ(object_free(d), MAX_ERR_NONE);
}

TEST(AttrArgsOffset, CountsThePlainArguments) {
    struct Case {
        const char* line;
        long offset;
    };
    // Counting stops at the first atom that begins with "@", even a lone one: "foo 3.0 bar @mode
    // 6" gives 3 and "x @" gives 1. An "@" inside a word does not count, so "a@b c" gives 2.
    for (const Case& c : {Case{"", 0}, Case{"1 2", 2}, Case{"foo 3.0 bar @mode 6", 3},
                          Case{"@a", 0}, Case{"x @", 1}, Case{"a@b c", 2}}) {
        std::vector<t_atom> atoms = vokhost::parseAtoms(c.line);
        EXPECT_EQ(attr_args_offset(static_cast<short>(atoms.size()), atoms.data()), c.offset)
            << c.line;
    }
}

} // namespace
