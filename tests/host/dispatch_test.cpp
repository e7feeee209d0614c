// Loading, creation, typed message dispatch, refusals, outlets, console, help texts.
#include "binding/vok_method.h"
#include "host_fixture.h"

#include <cmath>
#include <limits>

namespace {

using vokhost::atomFloat;
using vokhost::atomLong;
using vokhost::atomSym;

// Sends messages to test objects and checks what their handlers recorded. A line of text is split
// into atoms, the selector picks a method, and the atoms are checked against its registered
// argument types before the handler runs; a mismatch ends in a console error and no call. Creation
// follows a similar path, with the first word naming the class to load. Most tests use the loaded
// vok.hosttest~ module, whose integer outlet 2 also carries answers back, while one sets up its
// own class inside the program to reach the errors of class registration.
constexpr t_atom_long kMax = std::numeric_limits<t_atom_long>::max();
constexpr t_atom_long kMin = std::numeric_limits<t_atom_long>::min();

TEST_F(HostTest, ExtMainRunsOnceHoweverManyObjectsAreMade) {
    t_hosttest* a = make();
    make();
    make();
    // Loading a module that is already loaded succeeds without running its set-up again, so the
    // count reported below stays at 1.
    EXPECT_TRUE(vokhost::load("vok.hosttest~"));
    vokhost::send(ob(a), "loads");
    EXPECT_EQ(vokhost::outletInts(ob(a), 2), std::vector<t_atom_long>{1});
}

TEST_F(HostTest, EachArgumentKindReachesItsHandler) {
    t_hosttest* x = make();
    ASSERT_TRUE(vokhost::send(ob(x), "bang"));
    EXPECT_EQ(x->bangs, 1);
    struct Case {
        const char* line;
        t_atom_long asLong;
    };
    // A number with no selector goes to int or float by its type. Fractions are cut toward zero,
    // so -3.7 gives -3 and not -4, and 1e3 is read as a float before it becomes 1000.
    for (const Case& c : {Case{"int 5", 5}, Case{"-7", -7}, Case{"int 3.7", 3},
                          Case{"int -3.7", -3}, Case{"int 1e3", 1000}}) {
        ASSERT_TRUE(vokhost::send(ob(x), c.line)) << c.line;
        EXPECT_EQ(x->lastLong, c.asLong) << c.line;
    }
    struct FloatCase {
        const char* line;
        double asDouble;
    };
    // A whole number is widened for a float method. The last one is 2 to the 53rd plus 1, negated,
    // which a double cannot hold, so it rounds to its even neighbour.
    for (const FloatCase& c : {FloatCase{"float 2", 2.0}, FloatCase{"2.5", 2.5},
                               FloatCase{"float -9007199254740993", -9007199254740992.0}}) {
        ASSERT_TRUE(vokhost::send(ob(x), c.line)) << c.line;
        EXPECT_EQ(x->lastFloat, c.asDouble) << c.line;
    }
    ASSERT_TRUE(vokhost::send(ob(x), "sym foo"));
    EXPECT_EQ(x->lastSym, gensym("foo"));
    EXPECT_TRUE(vokhost::console().empty());
}

TEST_F(HostTest, FloatsSentToIntMethodsTruncateAndSaturate) {
    t_hosttest* x = make();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double in;
        t_atom_long out;
    };
    // Converting a double outside the integer's range is undefined in C++, so the limits have to
    // be tested first. 9223372036854775808 is one more than kMax and saturates, while its negative
    // is exactly kMin. Not-a-number becomes 0.
    for (const Case& c :
         {Case{std::nan(""), 0}, Case{1e300, kMax}, Case{-1e300, kMin}, Case{inf, kMax},
          Case{-inf, kMin}, Case{9223372036854775808.0, kMax}, Case{-9223372036854775808.0, kMin},
          Case{4611686018427387904.0, 4611686018427387904}, Case{-0.99, 0}}) {
        // Built as an atom because text cannot carry these values: "nan" and "inf" are read as
        // symbols.
        ASSERT_TRUE(vokhost::send(ob(x), "int", {atomFloat(c.in)}));
        EXPECT_EQ(x->lastLong, c.out) << c.in;
    }
}

TEST_F(HostTest, GimmeReceivesSelectorAndAtoms) {
    t_hosttest* x = make();
    ASSERT_TRUE(vokhost::send(ob(x), "list 1 2.5 foo"));
    EXPECT_EQ(x->listSelector, gensym("list"));
    // Stops the test on a wrong count before the atoms are indexed.
    ASSERT_EQ(x->listArgc, 3);
    EXPECT_EQ(atom_gettype(&x->listArgv[0]), A_LONG);
    EXPECT_EQ(x->listArgv[0].a_w.w_long, 1);
    EXPECT_EQ(atom_gettype(&x->listArgv[1]), A_FLOAT);
    EXPECT_EQ(x->listArgv[1].a_w.w_float, 2.5);
    EXPECT_EQ(atom_getsym(&x->listArgv[2]), gensym("foo"));
    EXPECT_EQ(atom_getsym(&x->listArgv[0]), gensym("")); // no coercion

    ASSERT_TRUE(vokhost::send(ob(x), "3 4")); // a number list is "list"
    EXPECT_EQ(x->listArgc, 2);
    // An empty list is a valid message: the handler runs with no atoms, which makes the third
    // call.
    ASSERT_TRUE(vokhost::send(ob(x), "list"));
    EXPECT_EQ(x->listArgc, 0);
    EXPECT_EQ(x->listCalls, 3);
}

TEST_F(HostTest, RefusedMessagesAreReportedAndCallNothing) {
    t_hosttest* x = make();
    struct Case {
        const char* line;
        const char* error;
    };
    // dsp64 does exist in the class, but as A_CANT, so it gets a different answer from the unknown
    // name. The number rows show that whole and fractional values are printed back as they were
    // typed.
    for (const Case& c : {
             Case{"nosuch 1", "vok.hosttest~: doesn't understand \"nosuch\""},
             Case{"dsp64", "vok.hosttest~: \"dsp64\" is sent by the host only, not as a message"},
             Case{"notify", "vok.hosttest~: \"notify\" is sent by the host only, not as a message"},
             Case{"int foo", "vok.hosttest~: \"int\" needs a number, not the symbol \"foo\""},
             Case{"float bar", "vok.hosttest~: \"float\" needs a number, not the symbol \"bar\""},
             Case{"int", "vok.hosttest~: \"int\" needs an argument"},
             Case{"sym", "vok.hosttest~: \"sym\" needs an argument"},
             Case{"int 1 2", "vok.hosttest~: \"int\" takes one argument, not 2"},
             Case{"sym 3", "vok.hosttest~: \"sym\" needs a symbol, not the number 3"},
             Case{"sym 0.5", "vok.hosttest~: \"sym\" needs a symbol, not the number 0.5"},
             Case{"bang 1", "vok.hosttest~: \"bang\" takes no arguments"},
         }) {
        // Cleared on each turn, so that the refusal has to be the only line.
        vokhost::clearConsole();
        EXPECT_FALSE(vokhost::send(ob(x), c.line)) << c.line;
        EXPECT_EQ(lines(), std::vector<std::string>{c.error}) << c.line;
        ASSERT_EQ(vokhost::console().size(), 1u);
        EXPECT_EQ(vokhost::console()[0].kind, vokhost::ConsoleLine::Kind::Error);
    }
    // The counters are added up because none of the handlers may have run, whichever row was
    // refused.
    EXPECT_EQ(x->bangs + x->longCalls + x->floatCalls + x->symCalls + x->listCalls, 0);
    EXPECT_EQ(x->dspCalls, 0);
    EXPECT_EQ(x->notifies, 0);
}

TEST_F(HostTest, ConsoleKeepsPostsAndAttributedErrors) {
    t_hosttest* x = make();
    post("plain %d", 3);
    vokhost::send(ob(x), "error");
    object_error(nullptr, "no object %s", "here");
    const auto c = vokhost::console();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].kind, vokhost::ConsoleLine::Kind::Post);
    EXPECT_EQ(c[0].str(), "plain 3");
    EXPECT_EQ(c[1].kind, vokhost::ConsoleLine::Kind::Error);
    EXPECT_EQ(c[1].source, "vok.hosttest~");
    EXPECT_EQ(c[1].str(), "vok.hosttest~: value 42 of forty-two");
    // With no object there is no source, so the text stands without a name and colon in front.
    EXPECT_EQ(c[2].str(), "no object here");

    std::vector<std::string> seen;
    vokhost::setConsoleSink([&](const vokhost::ConsoleLine& l) { seen.push_back(l.text); });
    post("to the sink");
    // Taken away before seen goes out of scope, since the sink holds a reference to it.
    vokhost::setConsoleSink({});
    post("not to the sink");
    EXPECT_EQ(seen, std::vector<std::string>{"to the sink"});
}

TEST_F(HostTest, CreationArgumentsBecomeAtoms) {
    t_hosttest* x = make("vok.hosttest~ 3 2.5 name -4");
    // The class name is not among the atoms: four words follow it, and four arrive.
    ASSERT_EQ(x->createArgc, 4);
    EXPECT_EQ(x->createArgv[0].a_type, A_LONG);
    EXPECT_EQ(x->createArgv[0].a_w.w_long, 3);
    EXPECT_EQ(x->createArgv[1].a_type, A_FLOAT);
    EXPECT_EQ(x->createArgv[1].a_w.w_float, 2.5);
    EXPECT_EQ(atom_getsym(&x->createArgv[2]), gensym("name"));
    EXPECT_EQ(x->createArgv[3].a_w.w_long, -4);

    t_hosttest* y = reinterpret_cast<t_hosttest*>(
        vokhost::create("vok.hosttest~", {atomSym("a"), atomLong(7)}));
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->createArgc, 2);
    // This object was not made through make(), so the test destroys it itself.
    vokhost::destroy(ob(y));
}

TEST_F(HostTest, TextTokensOfNumberSyntaxOnly) {
    struct Case {
        const char* token;
        long type;
    };
    // Stricter than the C library's strtod, which would also take "nan", "inf" and "0x10". A dot
    // or an exponent makes a float, but "1e" has no digits after the e and stays a symbol. Twenty
    // nines are too many for 64 bits, so that token falls back to a float.
    for (const Case& c :
         {Case{"12", A_LONG}, Case{"+12", A_LONG}, Case{"-0", A_LONG}, Case{"1.", A_FLOAT},
          Case{".5", A_FLOAT}, Case{"-1e-3", A_FLOAT}, Case{"99999999999999999999", A_FLOAT},
          Case{"nan", A_SYM}, Case{"inf", A_SYM}, Case{"1e", A_SYM}, Case{"0x10", A_SYM},
          Case{"-", A_SYM}, Case{".", A_SYM}, Case{"vok.density~", A_SYM}}) {
        const std::vector<t_atom> atoms = vokhost::parseAtoms(c.token);
        ASSERT_EQ(atoms.size(), 1u) << c.token;
        EXPECT_EQ(atoms[0].a_type, c.type) << c.token;
    }
    // Runs of spaces and tabs separate as one, and those at either end make no empty atoms.
    EXPECT_EQ(vokhost::parseAtoms("  a \t b  ").size(), 2u);
    EXPECT_TRUE(vokhost::parseAtoms("   ").empty());
}

TEST_F(HostTest, FailedCreationsAreReported) {
    // Here the class is found but its constructor gives no object; below, the module itself is
    // missing, and the error is filed under the name asked for.
    EXPECT_EQ(vokhost::create("vok.hosttest~ fail"), nullptr);
    EXPECT_EQ(lines(), std::vector<std::string>{"vok.hosttest~: could not create the object"});

    vokhost::clearConsole();
    EXPECT_EQ(vokhost::create("vok.nosuch~ 1"), nullptr);
    ASSERT_EQ(vokhost::console().size(), 1u);
    EXPECT_EQ(vokhost::console()[0].source, "vok.nosuch~");
    EXPECT_NE(vokhost::console()[0].text.find("no module vok.nosuch~.so on the search path"),
              std::string::npos);
}

TEST_F(HostTest, MethodsAreListedInRegistrationOrder) {
    // Loads the module, so that there is a class to list.
    make();
    std::vector<std::string> names;
    std::vector<std::vector<long>> types;
    for (const vokhost::MethodInfo& m : vokhost::methods("vok.hosttest~")) {
        names.push_back(m.name);
        types.push_back(m.types);
    }
    const std::vector<std::string> expectedNames{
        "bang", "int",  "float", "sym",   "list",      "dsp64", "assist", "notify", "dblclick",
        "set",  "set2", "mode",  "check", "probefree", "count", "loads",  "late",   "error"};
    EXPECT_EQ(names, expectedNames);
    const std::vector<long> none, cant{A_CANT};
    // The positions follow the names above: 0 is bang, 4 is list and 5 is dsp64.
    EXPECT_EQ(types[0], none);
    EXPECT_EQ(types[1], std::vector<long>{A_LONG});
    EXPECT_EQ(types[2], std::vector<long>{A_FLOAT});
    EXPECT_EQ(types[3], std::vector<long>{A_SYM});
    EXPECT_EQ(types[4], std::vector<long>{A_GIMME});
    EXPECT_EQ(types[5], cant);
    EXPECT_EQ(vokhost::typeName(A_GIMME), "list");
    EXPECT_TRUE(vokhost::methods("vok.nosuch~").empty());
}

TEST_F(HostTest, HelpTextsAndDoubleClick) {
    t_hosttest* x = make();
    EXPECT_EQ(vokhost::assist(ob(x), ASSIST_INLET, 1), "(signal) In 1");
    EXPECT_EQ(vokhost::assist(ob(x), ASSIST_OUTLET, 0), "(signal) Out 0");
    EXPECT_EQ(vokhost::assist(ob(x), ASSIST_OUTLET, 2), "(int) Count");
    // There is no outlet 3. The empty result stands apart from a help text that is merely blank.
    EXPECT_EQ(vokhost::assist(ob(x), ASSIST_OUTLET, 3), std::nullopt); // writes nothing

    EXPECT_TRUE(vokhost::doubleClick(ob(x))); // no reference: nothing shown
    vokhost::send(ob(x), "set dcbuf");
    EXPECT_TRUE(vokhost::doubleClick(ob(x))); // no buffer of that name: nothing shown
    // doubleClick() returns true in all three cases, so only the list of views tells whether a
    // buffer was shown.
    EXPECT_TRUE(vokhost::bufferViews().empty());
    ASSERT_TRUE(vokhost::createBuffer("dcbuf", 4, 1, 44100.0));
    EXPECT_TRUE(vokhost::doubleClick(ob(x)));
    EXPECT_EQ(vokhost::bufferViews(), std::vector<std::string>{"dcbuf"});
    vokhost::deleteBuffer("dcbuf");
}

TEST_F(HostTest, OutletsStandRightToLeftAndRecordInts) {
    t_hosttest* x = make();
    ASSERT_EQ(vokhost::outletCount(ob(x)), 3);
    EXPECT_EQ(vokhost::outletType(ob(x), 0), "signal");
    EXPECT_EQ(vokhost::outletType(ob(x), 1), "signal");
    EXPECT_EQ(vokhost::outletType(ob(x), 2), "int"); // made first, so rightmost
    vokhost::send(ob(x), "count 7");
    vokhost::send(ob(x), "count -2");
    EXPECT_EQ(vokhost::outletInts(ob(x), 2), (std::vector<t_atom_long>{7, -2}));
    EXPECT_TRUE(vokhost::outletInts(ob(x), 0).empty());
    // Asking for an outlet that does not exist gives an empty list, as does a signal outlet.
    EXPECT_TRUE(vokhost::outletInts(ob(x), 3).empty());
    vokhost::resetCounters();
    EXPECT_TRUE(vokhost::outletInts(ob(x), 2).empty());
}

// Handlers of a class made inside the test program, beside the loaded module.
void* inprocNew(t_symbol*, long, t_atom*);
void inprocFloat(void*, double) {}
void inprocPair(void*, t_atom_long, t_atom_long) {}
// Set by the test below before it creates an object: inprocNew is not told its class and allocates
// from this one.
t_class* inprocClass;
void* inprocNew(t_symbol*, long, t_atom*) {
    return object_alloc(inprocClass);
}

TEST_F(HostTest, ClassSetUpErrorsAreReported) {
    // Two refusals at the first step: constructor arguments declared as A_LONG instead of A_GIMME,
    // then an instance size of 8 bytes, too small for a t_object.
    EXPECT_EQ(class_new("vok.inproc.bad", VOK_METHOD(inprocNew), nullptr, sizeof(t_object), 0L,
                        A_LONG, 0),
              nullptr);
    EXPECT_EQ(class_new("vok.inproc.small", VOK_METHOD(inprocNew), nullptr, 8, 0L, A_GIMME, 0),
              nullptr);
    t_class* c =
        class_new("vok.inproc", VOK_METHOD(inprocNew), nullptr, sizeof(t_object), 0L, A_GIMME, 0);
    ASSERT_NE(c, nullptr);
    inprocClass = c;
    // Two integer arguments are refused, so the handler that takes them is never called.
    EXPECT_EQ(class_addmethod(c, VOK_METHOD(inprocPair), "pair", A_LONG, A_LONG, 0),
              MAX_ERR_GENERIC);
    EXPECT_EQ(class_addmethod(c, VOK_METHOD(inprocFloat), "f", A_FLOAT, 0), MAX_ERR_NONE);
    EXPECT_EQ(class_addmethod(c, VOK_METHOD(inprocFloat), "f", A_FLOAT, 0), MAX_ERR_GENERIC);
    EXPECT_EQ(class_register(CLASS_BOX, c), MAX_ERR_NONE);
    // Registration closes the class: "g" would be a new name, but it comes too late.
    EXPECT_EQ(class_addmethod(c, VOK_METHOD(inprocFloat), "g", A_FLOAT, 0), MAX_ERR_GENERIC);
    t_class* twin =
        class_new("vok.inproc", VOK_METHOD(inprocNew), nullptr, sizeof(t_object), 0L, A_GIMME, 0);
    // A second class may be set up under the same name; the clash appears when it is registered.
    EXPECT_EQ(class_register(CLASS_BOX, twin), MAX_ERR_DUPLICATE);
    // One line for each refusal: two from class_new, three from class_addmethod and one from
    // class_register.
    EXPECT_EQ(lines().size(), 6u);

    vokhost::clearConsole();
    t_object* x = vokhost::create("vok.inproc");
    ASSERT_NE(x, nullptr);
    EXPECT_TRUE(vokhost::send(x, "f 2"));
    // A double cannot travel as a pointer-sized argument.
    EXPECT_EQ(object_method(x, gensym("f"), 1), nullptr);
    EXPECT_EQ(lines().size(), 1u);
    EXPECT_EQ(object_method(x, gensym("nosuch")), nullptr);
    vokhost::clearConsole();
    // The instance has only sizeof(t_object) bytes, so writing the larger signal header would run
    // past its end.
    z_dsp_setup(reinterpret_cast<t_pxobject*>(x), 1); // refused before it writes anything
    EXPECT_EQ(lines(),
              std::vector<std::string>{
                  "vok.inproc: z_dsp_setup: the class is not a signal class (class_dspinit)"});
    vokhost::destroy(x);
}

TEST_F(HostTest, SymbolsAreInternedAcrossThreads) {
    constexpr int kNames = 500;
    // Sized before the threads start, so the references they hold stay valid, and each thread adds
    // to its own list only.
    std::vector<std::vector<t_symbol*>> seen(8);
    std::vector<std::thread> threads;
    for (auto& list : seen) {
        threads.emplace_back([&list] {
            for (int i = 0; i < kNames; ++i) {
                // The string is a temporary that is gone after this statement, so the symbol needs
                // its own copy of the text; the comparison of s_name below relies on that.
                list.push_back(gensym(("thread-symbol-" + std::to_string(i)).c_str()));
            }
        });
    }
    // Joined before the lists are read, since the threads are still adding to them until then.
    for (auto& t : threads) {
        t.join();
    }
    for (int i = 0; i < kNames; ++i) {
        t_symbol* s = gensym(("thread-symbol-" + std::to_string(i)).c_str());
        EXPECT_STREQ(s->s_name, ("thread-symbol-" + std::to_string(i)).c_str());
        for (const auto& list : seen) {
            // Compares addresses: for each of the 500 names, all eight threads must have been
            // given the same symbol, even when several asked for it first at the same moment.
            EXPECT_EQ(list[static_cast<std::size_t>(i)], s);
        }
    }
}

} // namespace
