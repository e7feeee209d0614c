// Fuzz target of vok.train~ through the host: creation arguments and attributes, then a stream
// of any messages and attribute settings, floats into any inlet, signals of any value fed into
// its inlets by cords, offline blocks at any block length and sample rate, channel counts
// changed between compiles, and buffer changes of any shape and contents while it sounds.
// Crashes and sanitizer reports count, not values.
#include "fuzz_host.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr const char* kBuffers[] = {"ft-w", "ft-e"};
constexpr const char* kNames[] = {"ft-w",   "ft-e",    "ft-none", "",         "@formants",
                                  "@chans", "@voices", "saw",     "segments", "circle",
                                  "turn",   "random",  "off",     "@cycles"};
// Sent by name in a case of their own, so these selectors are tried often, whatever share of the
// method list they make up.
constexpr const char* kAttributes[] = {
    "formants", "chans",     "voices", "waveform",  "shape",       "cycles",   "attack",
    "decay",    "antialias", "interp", "panlayout", "probability", "getchans", "getshape"};

constexpr int kMostOperations = 96;
constexpr long kMostVector = 1024;
// Counted in frames over all blocks of an input: four blocks at the longest vector, 4 × 1024, use
// it up exactly.
constexpr long kFrameBudget = 4096;
constexpr std::int64_t kMostBufferFrames = 4096;

// The static is filled on the first call only, in a fixed order: search path, load, then the
// method list. Later calls return the same list.
std::vector<vokhost::MethodInfo>& methods() {
    static std::vector<vokhost::MethodInfo> m = [] {
        vokhost::setSearchPath({VOK_EXTERNALS_DIR});
        vokhost::load("vok.train~");
        return vokhost::methods("vok.train~");
    }();
    return m;
}

t_atom anyAtom(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return vokhost::atomLong(in.ConsumeIntegral<t_atom_long>());
    case 1:
        // Full-range integers are rarely small, so this case supplies small counts and indices,
        // with a few negative ones.
        return vokhost::atomLong(in.ConsumeIntegralInRange<t_atom_long>(-2, 70));
    case 2:
        return vokhost::atomFloat(fuzz::anyDouble(in));
    default:
        return vokhost::atomSym(in.PickValueInArray(kNames));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A runner that calls only LLVMFuzzerTestOneInput still works, because methods() then loads
    // the module at its first use.
    methods();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<vokhost::MethodInfo>& table = methods();
    FuzzedDataProvider in(data, size);
    for (const char* name : kBuffers) {
        vokhost::setBuffer(name, {64, 1, 44100.0, std::vector<float>(64, 0.5f)});
    }
    vokhost::setSampleRate(in.ConsumeBool() ? 48000.0 : fuzz::anyDouble(in));
    t_object* x = vokhost::create("vok.train~", fuzz::atomsOf(in, 6, anyAtom));
    t_object* feed = vokhost::createFeed(2);
    if (x == nullptr || feed == nullptr) {
        std::abort(); // creation refuses nothing but a lack of memory
    }
    const long inlets = vokhost::inletCount(x);
    long budget = kFrameBudget;
    for (int op = 0; op < kMostOperations && in.remaining_bytes() > 0; ++op) {
        switch (in.ConsumeIntegralInRange(0, 8)) {
        case 0:
        case 1: {
            const std::size_t pick = in.ConsumeIntegralInRange<std::size_t>(0, table.size() - 1);
            vokhost::send(x, table[pick].name, fuzz::atomsOf(in, 5, anyAtom));
            break;
        }
        case 2:
            vokhost::send(x, in.PickValueInArray(kAttributes), fuzz::atomsOf(in, 2, anyAtom));
            break;
        case 3:
            vokhost::sendToInlet(x, in.ConsumeIntegralInRange(0L, inlets - 1), "float",
                                 {vokhost::atomFloat(fuzz::anyDouble(in))});
            break;
        case 4: { // a cord from a feed channel into an inlet, or its removal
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
        case 7:
            fuzz::changeBuffer(in, in.PickValueInArray(kBuffers), kMostBufferFrames, 3);
            break;
        default:
            vokhost::assist(x, in.ConsumeIntegralInRange(0L, 3L),
                            in.ConsumeIntegralInRange(-2L, 12L));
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
