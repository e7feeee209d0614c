// Fuzz target of the two plug-ins through the host: creation arguments, then a stream of any
// messages (every selector of the class, host-only and unknown ones, atoms of any type and
// value), offline blocks at any block length and sample rate, buffer changes of any shape and
// contents, double-clicks and help requests. Crashes and sanitizer reports count, not values.
#include "fuzz_host.h"

#include "host/include/vokhost.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const char* kClasses[] = {"vok.pulsaret~", "vok.density~"};
/// The buffers every input starts with, in good shape.
constexpr const char* kBuffers[] = {"fz-a", "fz-b", "fz-c"};
/// Names the symbol atoms choose from: the buffers, names of no buffer, and selectors.
constexpr const char* kNames[] = {"fz-a", "fz-b", "fz-c", "fz-none", "", "setbuf", "grain"};
constexpr const char* kUnknown[] = {"int", "float", "list", "bang", "", "setSeed", "getname"};

constexpr int kMostOperations = 96;
constexpr long kMostVector = 2048;
/// Frames rendered per input, over all blocks: the input's time stays bounded.
constexpr long kFrameBudget = 4096;
constexpr std::int64_t kMostBufferFrames = 4096;

struct Session {
    std::array<t_object*, 2> objects{};
    std::array<std::vector<vokhost::MethodInfo>, 2> methods;
};

Session& session() {
    static Session s = [] {
        Session made;
        vokhost::setSearchPath({VOK_EXTERNALS_DIR});
        for (std::size_t k = 0; k < 2; ++k) {
            vokhost::load(kClasses[k]);
            made.methods[k] = vokhost::methods(kClasses[k]);
        }
        return made;
    }();
    return s;
}

void restoreBuffers() {
    for (const char* name : kBuffers) {
        std::vector<float> samples(257);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<float>(i % 13) / 6.0f - 1.0f;
        }
        vokhost::setBuffer(name, {257, 1, 44100.0, std::move(samples)});
    }
}

t_atom anyAtom(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
        return vokhost::atomLong(in.ConsumeIntegral<t_atom_long>());
    case 1:
        return vokhost::atomLong(in.ConsumeIntegralInRange<t_atom_long>(-2, 70));
    case 2:
        return vokhost::atomFloat(fuzz::anyDouble(in));
    case 3: {
        // An atom of a type no handler takes, with a payload that is no pointer.
        t_atom a = vokhost::atomLong(in.ConsumeIntegral<t_atom_long>());
        a.a_type = static_cast<short>(in.ConsumeIntegralInRange(4, 12));
        return a;
    }
    default:
        return vokhost::atomSym(in.PickValueInArray(kNames));
    }
}

void send(FuzzedDataProvider& in, Session& s) {
    const std::size_t k = in.ConsumeIntegralInRange<std::size_t>(0, 1);
    const std::vector<vokhost::MethodInfo>& methods = s.methods[k];
    const std::size_t pick = in.ConsumeIntegralInRange<std::size_t>(0, methods.size());
    const std::string selector =
        pick < methods.size() ? methods[pick].name : in.PickValueInArray(kUnknown);
    vokhost::send(s.objects[k], selector, fuzz::atomsOf(in, 4, anyAtom));
}

vokhost::BufferData anyContents(FuzzedDataProvider& in) {
    vokhost::BufferData d;
    d.frames = in.ConsumeIntegralInRange<std::int64_t>(0, kMostBufferFrames);
    d.channels = in.ConsumeIntegralInRange<std::int64_t>(0, 4);
    d.sampleRate = fuzz::anyDouble(in);
    d.samples.resize(static_cast<std::size_t>(d.frames * d.channels));
    for (std::size_t i = 0; i < d.samples.size(); ++i) {
        d.samples[i] = i < 32 && in.remaining_bytes() > 0 ? fuzz::anyFloat(in)
                                                          : static_cast<float>(i % 5) - 2.0f;
    }
    return d;
}

void changeBuffer(FuzzedDataProvider& in) {
    const std::string name = in.PickValueInArray(kBuffers);
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        vokhost::setBuffer(name, anyContents(in));
        break;
    case 1:
        vokhost::resizeBuffer(name, in.ConsumeIntegralInRange<std::int64_t>(0, kMostBufferFrames),
                              in.ConsumeIntegralInRange<std::int64_t>(0, 4));
        break;
    case 2:
        if (const std::optional<vokhost::BufferData> now = vokhost::bufferData(name)) {
            std::vector<float> samples(now->samples.size());
            for (float& v : samples) {
                v = in.remaining_bytes() > 0 ? fuzz::anyFloat(in) : 0.5f;
            }
            vokhost::fillBuffer(name, samples);
        }
        break;
    default:
        if (vokhost::findBuffer(name)) {
            vokhost::deleteBuffer(name);
        }
        break;
    }
}

} // namespace

// The modules are loaded before the first input, so that libFuzzer counts their coverage from
// the start.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    session();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Session& s = session();
    FuzzedDataProvider in(data, size);
    restoreBuffers();
    vokhost::setSampleRate(in.ConsumeBool() ? 44100.0 : fuzz::anyDouble(in));
    for (std::size_t k = 0; k < 2; ++k) {
        std::vector<t_atom> args = fuzz::atomsOf(in, 4, anyAtom);
        s.objects[k] = vokhost::create(kClasses[k], args);
    }
    if (s.objects[0] == nullptr || s.objects[1] == nullptr) {
        std::abort(); // creation refuses nothing but a lack of memory
    }
    long budget = kFrameBudget;
    for (int op = 0; op < kMostOperations && in.remaining_bytes() > 0; ++op) {
        switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0:
        case 1:
        case 2:
        case 3:
            send(in, s);
            break;
        case 4: { // a burst of manual grains
            const int n = in.ConsumeIntegralInRange(1, 40);
            for (int i = 0; i < n; ++i) {
                vokhost::send(s.objects[i % 2], "grain", {});
            }
            break;
        }
        case 5: {
            const long blocks = in.ConsumeIntegralInRange(1, 4);
            if (blocks * vokhost::vectorSize() <= budget) {
                budget -= blocks * vokhost::vectorSize();
                vokhost::runBlocks(blocks);
            }
            break;
        }
        case 6: // another block length, and the chain compiled again (dsp64 re-binds)
            vokhost::setVectorSize(in.ConsumeIntegralInRange(1L, kMostVector));
            vokhost::compile();
            break;
        case 7:
            changeBuffer(in);
            break;
        case 8:
            vokhost::setSampleRate(fuzz::anyDouble(in));
            vokhost::compile();
            break;
        default: {
            t_object* x = s.objects[in.ConsumeIntegralInRange(0, 1)];
            if (in.ConsumeBool()) {
                vokhost::doubleClick(x);
            } else {
                vokhost::assist(x, in.ConsumeIntegralInRange(0L, 3L),
                                in.ConsumeIntegralInRange(-2L, 4L));
            }
            break;
        }
        }
    }
    for (t_object*& x : s.objects) {
        vokhost::destroy(x);
        x = nullptr;
    }
    vokhost::setSampleRate(44100.0);
    vokhost::setVectorSize(64);
    vokhost::clearConsole();
    vokhost::resetCounters();
    return 0;
}
