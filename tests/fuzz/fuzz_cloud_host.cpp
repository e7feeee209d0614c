// Fuzz target of vok.cloud~ through the host: creation arguments (buffer, window, attributes),
// then a stream of any messages and attribute settings, floats and ints into every inlet,
// signals of any value fed into its inlets by cords, offline blocks at any block length, rebuilds
// (voices, channels, sample rates), the object made anew, and buffer changes of any shape and
// contents for its source and window while it sounds. Crashes and sanitizer reports count, not
// values.
#include "fuzz_host.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kBuffers[] = {"fc-src", "fc-win"};
/// Names the symbol atoms choose from: the buffers, a name of no buffer, the built-in windows and
/// attribute names among creation arguments (not @buffersize, whose seconds come from
/// seconds()).
constexpr const char* kNames[] = {"fc-src", "fc-win",  "fc-none", "",        "hann",  "tukey",
                                  "gauss",  "expodec", "@voices", "@chans",  "@live", "@events",
                                  "@steal", "@window", "@freeze", "@channel"};

constexpr int kMostOperations = 96;
constexpr long kMostVector = 1024;
/// Frames rendered per input, over all blocks: the input's time stays bounded.
constexpr long kFrameBudget = 4096;
constexpr std::int64_t kMostBufferFrames = 4096;
/// A live ring takes buffersize × rate frames: rates above this one are taken as it, and the
/// buffer sizes given stay within a second (the default is 5 s), so that rings stay small.
constexpr double kMostRate = 192000.0;

struct Class {
    std::vector<vokhost::MethodInfo> methods;
    std::vector<std::string> attributes;
};

const Class& cloudClass() {
    static const Class c = [] {
        vokhost::setSearchPath({VOK_EXTERNALS_DIR});
        vokhost::load("vok.cloud~");
        Class made{vokhost::methods("vok.cloud~"), {}};
        for (const vokhost::AttributeInfo& a : vokhost::attributes("vok.cloud~")) {
            made.attributes.push_back(a.name);
        }
        return made;
    }();
    return c;
}

void restoreBuffers() {
    std::vector<float> source(2 * 300);
    for (std::size_t i = 0; i < source.size(); ++i) {
        source[i] = static_cast<float>(i % 11) / 5.0f - 1.0f;
    }
    vokhost::setBuffer(kBuffers[0], {300, 2, 44100.0, std::move(source)});
    vokhost::setBuffer(kBuffers[1], {64, 1, 44100.0, std::vector<float>(64, 0.5f)});
}

/// Any sample rate up to kMostRate: not-a-number, zero and negative rates included.
double anyRate(FuzzedDataProvider& in) {
    static constexpr double kRates[] = {44100.0, 48000.0, 96000.0};
    const double r = in.ConsumeBool() ? in.PickValueInArray(kRates) : fuzz::anyDouble(in);
    return r > kMostRate ? kMostRate : r;
}

/// A live ring's length in seconds, up to one: not-a-number and negative ones included.
t_atom seconds(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return vokhost::atomFloat(std::numeric_limits<double>::quiet_NaN());
    case 1:
        return vokhost::atomLong(in.ConsumeIntegralInRange<t_atom_long>(-1, 1));
    default:
        return vokhost::atomFloat(in.ConsumeFloatingPointInRange(-0.1, 1.0));
    }
}

t_atom anyAtom(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
        return vokhost::atomLong(in.ConsumeIntegral<t_atom_long>());
    case 1:
        return vokhost::atomLong(in.ConsumeIntegralInRange<t_atom_long>(-2, 70));
    case 2: // about the choices of the switches and modes
        return vokhost::atomLong(in.ConsumeIntegralInRange<t_atom_long>(-1, 4));
    case 3:
        return vokhost::atomFloat(fuzz::anyDouble(in));
    default:
        return vokhost::atomSym(in.PickValueInArray(kNames));
    }
}

/// The values of an attribute: any atoms, but seconds for the buffer size.
std::vector<t_atom> attributeAtoms(FuzzedDataProvider& in, const std::string& name) {
    if (name != "buffersize") {
        return fuzz::atomsOf(in, 2, anyAtom);
    }
    std::vector<t_atom> atoms(in.ConsumeIntegralInRange(0, 2));
    for (t_atom& a : atoms) {
        a = seconds(in);
    }
    return atoms;
}

/// Creation arguments: plain atoms (most often the source buffer first, so that grains sound),
/// then attributes with their values.
std::vector<t_atom> creationAtoms(FuzzedDataProvider& in, const Class& c) {
    std::vector<t_atom> atoms;
    if (in.ConsumeIntegralInRange(0, 3) != 0) {
        atoms.push_back(vokhost::atomSym(kBuffers[0]));
    }
    for (const t_atom& a : fuzz::atomsOf(in, 2, anyAtom)) {
        atoms.push_back(a);
    }
    for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n) {
        const std::string& name =
            c.attributes[in.ConsumeIntegralInRange<std::size_t>(0, c.attributes.size() - 1)];
        atoms.push_back(vokhost::atomSym("@" + name));
        for (const t_atom& a : attributeAtoms(in, name)) {
            atoms.push_back(a);
        }
    }
    return atoms;
}

t_object* make(FuzzedDataProvider& in, const Class& c) {
    t_object* x = vokhost::create("vok.cloud~", creationAtoms(in, c));
    if (x == nullptr) {
        std::abort(); // creation refuses nothing but a lack of memory
    }
    return x;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    cloudClass();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Class& c = cloudClass();
    FuzzedDataProvider in(data, size);
    restoreBuffers();
    vokhost::setSampleRate(anyRate(in));
    t_object* x = make(in, c);
    t_object* feed = vokhost::createFeed(2);
    if (feed == nullptr) {
        std::abort();
    }
    long budget = kFrameBudget;
    for (int op = 0; op < kMostOperations && in.remaining_bytes() > 0; ++op) {
        const long inlets = vokhost::inletCount(x);
        switch (in.ConsumeIntegralInRange(0, 10)) {
        case 0:
        case 1: {
            const std::size_t pick =
                in.ConsumeIntegralInRange<std::size_t>(0, c.methods.size() - 1);
            vokhost::send(x, c.methods[pick].name, fuzz::atomsOf(in, 5, anyAtom));
            break;
        }
        case 2: {
            const std::string& name =
                c.attributes[in.ConsumeIntegralInRange<std::size_t>(0, c.attributes.size() - 1)];
            vokhost::send(x, in.ConsumeBool() ? name : "get" + name, attributeAtoms(in, name));
            break;
        }
        case 3: {
            const long inlet = in.ConsumeIntegralInRange(0L, inlets - 1);
            if (in.ConsumeBool()) {
                vokhost::sendToInlet(x, inlet, "float", {vokhost::atomFloat(fuzz::anyDouble(in))});
            } else {
                vokhost::sendToInlet(x, inlet, "int",
                                     {vokhost::atomLong(in.ConsumeIntegral<t_atom_long>())});
            }
            break;
        }
        case 4: { // a cord from the feed into an inlet, or its removal
            const long inlet = in.ConsumeIntegralInRange(0L, inlets - 1);
            if (!vokhost::disconnect(feed, 0, x, inlet)) {
                vokhost::connect(feed, 0, x, inlet);
            }
            break;
        }
        case 5:
            fuzz::runFedBlocks(in, feed, budget);
            break;
        case 6:
            vokhost::setVectorSize(in.ConsumeIntegralInRange(1L, kMostVector));
            vokhost::compile();
            break;
        case 7: // a new rate rebuilds the voice when the chain is compiled
            vokhost::setSampleRate(anyRate(in));
            vokhost::compile();
            break;
        case 8:
            fuzz::changeBuffer(in, in.PickValueInArray(kBuffers), kMostBufferFrames, 3);
            break;
        case 9: // the object made anew, its cords gone with it
            vokhost::destroy(x);
            x = make(in, c);
            break;
        default:
            if (in.ConsumeBool()) {
                vokhost::assist(x, in.ConsumeIntegralInRange(0L, 3L),
                                in.ConsumeIntegralInRange(-2L, 10L));
            } else {
                vokhost::doubleClick(x);
            }
            break;
        }
    }
    vokhost::destroy(feed);
    vokhost::destroy(x);
    vokhost::setSampleRate(44100.0);
    vokhost::setVectorSize(64);
    vokhost::clearConsole();
    vokhost::resetCounters();
    return 0;
}
