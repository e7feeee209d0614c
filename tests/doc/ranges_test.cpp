// The machine-readable ranges and names of each documentation source against what its object
// takes in our host: a value at min or max is taken, one just beyond is refused with a console
// line and changes nothing (or, where the object limits numbers into the range, is limited);
// every listed name is taken, and an unlisted one refused unless any buffer~ name is.
#include "doc/vokDoc.h"
#include "host/include/vokhost.h"
#include "tests/support/console_errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Where an object limits a number beyond the range into it (or, for a message, takes or
// ignores it) rather than refusing it, as its documentation says.
const std::set<std::pair<std::string, std::string>> kLimited = {
    {"vok.pulsaret~", "setWidth"},
    {"vok.pulsaret~", "setAttack"},
    {"vok.pulsaret~", "setDecay"},
    {"vok.pulsaret~", "setLength"},
    {"vok.pulsaret~", "setRndLength"},
    {"vok.pulsaret~", "setDensity"},
    {"vok.pulsaret~", "setRndDensity"},
    {"vok.pulsaret~", "setMorph"},
    {"vok.density~", "setWidth"},
    {"vok.density~", "setLength"},
    {"vok.density~", "setRndLength"},
    {"vok.density~", "setDensity"},
    {"vok.density~", "setRndDensity"},
    {"vok.density~", "setPitch"},
    {"vok.density~", "setSamplePosition"},
    {"vok.density~", "setPhase"},
    {"vok.train~", "cycles"},
    {"vok.train~", "attack"},
    {"vok.train~", "decay"},
    {"vok.train~", "probability"},
    {"vok.train~", "amps"},
    {"vok.train~", "pans"},
    {"vok.train~", "fmask"},
    {"vok.cloud~", "share"},
    {"vok.cloud~", "rndposition"},
    {"vok.cloud~", "rndpitch"},
    {"vok.cloud~", "rndlength"},
    {"vok.cloud~", "rndpan"},
    {"vok.cloud~", "rndamp"},
    {"vok.cloud~", "jitter"},
    {"vok.cloud~", "reverse"},
};

vokDoc documentationOf(const std::string& object) {
    vokDoc doc;
    std::string error;
    EXPECT_TRUE(vokReadDoc(vokDocFile(VOK_DOC_DIR, object), doc, error)) << error;
    return doc;
}

std::vector<std::string> objects() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(VOK_DOC_DIR)) {
        names.push_back(entry.path().stem().string());
    }
    return names;
}

bool isNumber(const vokDocValue& v) {
    return v.type == "long" || v.type == "float";
}

/// Whether a value's numbers are whole: a long's, or a symbol's that stand for its names.
bool whole(const vokDocValue& v) {
    return v.type != "float";
}

/// Just beyond a bound, on the side `by` (-1 below, +1 above): the next whole number for whole
/// numbers (a fraction would be truncated back into the range), else the next double.
double beyond(const vokDocValue& v, double bound, double by) {
    return whole(v) ? bound + by
                    : std::nextafter(bound, by * std::numeric_limits<double>::infinity());
}

t_atom numberAtom(const vokDocValue& v, double x) {
    return whole(v) ? vokhost::atomLong(static_cast<t_atom_long>(x)) : vokhost::atomFloat(x);
}

/// A value taken by every argument: its least number, its first name, or a buffer name.
t_atom neutral(const vokDocValue& v) {
    if (isNumber(v)) {
        return numberAtom(v, v.min.value_or(v.max.value_or(0.0)));
    }
    return vokhost::atomSym(v.values.empty() ? "vok-any" : v.values.front());
}

/// The test values of a value: each bound with what lies just beyond it, then each listed name
/// and one name that is not listed.
struct Probe {
    t_atom atom;
    bool inside;       ///< at a bound, or a listed name
    bool limitedTo;    ///< beyond a bound: the object limits it to `bound` if it limits at all
    double bound = 0.; ///< the bound it lies beyond or at
    std::string text;
};

std::vector<Probe> probes(const vokDocValue& v) {
    std::vector<Probe> out;
    const bool numbers = isNumber(v) || (v.type == "symbol" && (v.min || v.max));
    const auto edge = [&](const std::optional<double>& bound, double by) {
        if (!bound || !numbers) {
            return;
        }
        out.push_back({numberAtom(v, *bound), true, false, *bound, "at " + std::to_string(*bound)});
        out.push_back({numberAtom(v, beyond(v, *bound, by)), false, true, *bound,
                       "beyond " + std::to_string(*bound)});
    };
    edge(v.min, -1.0);
    edge(v.max, 1.0);
    for (const std::string& name : v.values) {
        out.push_back({vokhost::atomSym(name), true, false, 0.0, name});
    }
    if (v.type == "symbol" && (!v.values.empty() || v.buffer)) {
        out.push_back({vokhost::atomSym("vok-unlisted"), v.buffer, false, 0.0, "vok-unlisted"});
    }
    return out;
}

/// The console errors of a creation or message, cleared first.
template <class Run> std::vector<std::string> errorsOf(Run run) {
    vokhost::clearConsole();
    run();
    return consoleErrors();
}

std::vector<std::string> texts(const std::optional<std::vector<t_atom>>& atoms) {
    std::vector<std::string> out;
    for (const t_atom& a : atoms.value_or(std::vector<t_atom>{})) {
        out.push_back(a.a_type == A_SYM    ? std::string(a.a_w.w_sym->s_name)
                      : a.a_type == A_LONG ? std::to_string(a.a_w.w_long)
                                           : std::to_string(a.a_w.w_float));
    }
    return out;
}

class Ranges : public testing::Test {
protected:
    static void SetUpTestSuite() { vokhost::setSearchPath({VOK_EXTERNALS_DIR}); }
};

TEST_F(Ranges, AttributesTakeTheirRangesAndNames) {
    for (const std::string& object : objects()) {
        const vokDoc doc = documentationOf(object);
        ASSERT_TRUE(vokhost::load(object));
        for (const vokDocValue& a : doc.attributes) {
            // Each attribute as a creation argument, against the value of a new object.
            const auto made = [&](const std::vector<t_atom>& value, std::vector<std::string>& got) {
                std::vector<t_atom> args = {vokhost::atomSym("@" + a.name)};
                args.insert(args.end(), value.begin(), value.end());
                return errorsOf([&] {
                    t_object* x = vokhost::create(object, args);
                    ASSERT_NE(x, nullptr) << object << " @" << a.name;
                    got = texts(vokhost::getAttribute(x, a.name));
                    vokhost::destroy(x);
                });
            };
            std::vector<std::string> before;
            {
                t_object* x = vokhost::create(object, {});
                ASSERT_NE(x, nullptr) << object;
                before = texts(vokhost::getAttribute(x, a.name));
                vokhost::destroy(x);
            }
            for (const Probe& p : probes(a)) {
                SCOPED_TRACE(object + " @" + a.name + " " + p.text);
                std::vector<std::string> got;
                const std::vector<std::string> errors = made({p.atom}, got);
                const bool limits = kLimited.count({object, a.name}) != 0;
                if (p.inside || (p.limitedTo && limits)) {
                    EXPECT_EQ(errors, std::vector<std::string>{});
                } else {
                    EXPECT_EQ(errors.size(), 1u);
                    EXPECT_EQ(got, before) << "a refused value changes nothing";
                }
                if (p.limitedTo && limits) {
                    std::vector<std::string> atBound;
                    made({numberAtom(a, p.bound)}, atBound);
                    EXPECT_EQ(got, atBound) << "limited into the range";
                }
                if (p.inside && p.atom.a_type == A_SYM) {
                    EXPECT_EQ(got, std::vector<std::string>{p.atom.a_w.w_sym->s_name});
                }
            }
        }
    }
}

TEST_F(Ranges, CreationArgumentsTakeTheirNames) {
    for (const std::string& object : objects()) {
        const vokDoc doc = documentationOf(object);
        for (std::size_t i = 0; i < doc.arguments.size(); ++i) {
            const vokDocValue& a = doc.arguments[i];
            ASSERT_TRUE(a.type != "symbol" || a.buffer || !a.values.empty())
                << object << " " << a.name << ": a symbol says which names it takes";
            for (const Probe& p : probes(a)) {
                SCOPED_TRACE(object + " argument " + a.name + " " + p.text);
                std::vector<t_atom> args;
                for (std::size_t k = 0; k < i; ++k) {
                    args.push_back(neutral(doc.arguments[k]));
                }
                args.push_back(p.atom);
                t_object* x = nullptr;
                const std::vector<std::string> errors =
                    errorsOf([&] { x = vokhost::create(object, args); });
                ASSERT_NE(x, nullptr);
                EXPECT_EQ(errors.empty(), p.inside) << (errors.empty() ? "" : errors.front());
                // An argument that is also an attribute reads back what it took.
                if (p.inside && vokhost::getAttribute(x, a.name)) {
                    EXPECT_EQ(texts(vokhost::getAttribute(x, a.name)),
                              std::vector<std::string>{p.atom.a_w.w_sym->s_name});
                }
                vokhost::destroy(x);
            }
        }
    }
}

TEST_F(Ranges, MessageArgumentsTakeTheirRangesAndNames) {
    for (const std::string& object : objects()) {
        const vokDoc doc = documentationOf(object);
        t_object* x = vokhost::create(object, {});
        ASSERT_NE(x, nullptr) << object;
        for (const vokDocMessage& m : doc.messages) {
            for (std::size_t i = 0; i < m.arguments.size(); ++i) {
                for (const Probe& p : probes(m.arguments[i])) {
                    SCOPED_TRACE(object + " " + m.name + " argument " + std::to_string(i + 1) +
                                 " " + p.text);
                    std::vector<t_atom> args;
                    for (std::size_t k = 0; k < m.arguments.size(); ++k) {
                        if (k == i) {
                            args.push_back(p.atom);
                        } else if (k < i || !m.arguments[k].optional) {
                            args.push_back(neutral(m.arguments[k]));
                        }
                    }
                    const std::vector<std::string> errors =
                        errorsOf([&] { vokhost::send(x, m.name, args); });
                    const bool taken = p.inside || kLimited.count({object, m.name}) != 0;
                    EXPECT_EQ(errors.empty(), taken) << (errors.empty() ? "" : errors.front());
                }
            }
        }
        vokhost::destroy(x);
    }
}

// vok.cloud~ reports each grain's onset, position, pitch, pan and length: with no signal or float
// in its inlets, they show the inlets' defaults.
TEST_F(Ranges, InletDefaultsAreWhatTheCloudPlays) {
    const vokDoc doc = documentationOf("vok.cloud~");
    ASSERT_EQ(doc.inlets.size(), 8u);
    const auto value = [&](std::size_t inlet) {
        return doc.inlets[inlet].defaultValue.value_or(-1.0);
    };
    vokhost::setSampleRate(48000);
    ASSERT_TRUE(vokhost::createBuffer("vok-defaults", 48000, 1, 48000));
    t_object* x =
        vokhost::create("vok.cloud~", {vokhost::atomSym("vok-defaults"),
                                       vokhost::atomSym("@events"), vokhost::atomLong(1)});
    ASSERT_NE(x, nullptr);
    ASSERT_TRUE(vokhost::runBlocks(48000 / 64 / 4));
    const std::vector<vokhost::OutletMessage> events = vokhost::outletMessages(x, 1);
    ASSERT_GE(events.size(), 2u);
    const auto field = [&](std::size_t event, std::size_t i) {
        return atom_getfloat(&events[event].atoms[i]);
    };
    EXPECT_NEAR(field(1, 0) - field(0, 0), 1000.0 / value(2), 1e-6) << "onsets at the rate";
    EXPECT_EQ(field(0, 1), value(1)) << "position";
    EXPECT_EQ(field(0, 2), value(3)) << "pitch";
    EXPECT_EQ(field(0, 3), value(5)) << "pan";
    EXPECT_EQ(field(0, 5), value(4)) << "length";
    vokhost::destroy(x);
    vokhost::deleteBuffer("vok-defaults");
}

} // namespace
