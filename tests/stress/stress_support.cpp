// Random messages, random buffer changes and the output check of the stress tests.
#include "stress_support.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace stress {

namespace {

// Feeds objects seeded random messages and buffer changes, and tallies after each block whether
// their output stayed finite. Messages sorts a class's method table once, then builds each message
// from nested random choices. BufferChanges replaces, reshapes, refills or deletes the buffers
// those messages name, and OutputCheck reads the outcome on the thread that ran the block. Each
// generator owns its random engine and takes no lock, so an instance belongs to one thread at a
// time. OutputCheck passes its totals on through atomics, and its objects must be registered
// before it starts observing.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr t_atom_long kLongMin = std::numeric_limits<t_atom_long>::min();
constexpr t_atom_long kLongMax = std::numeric_limits<t_atom_long>::max();

/// Outside ±1000 a level could make an output sample infinite by itself; the test keeps it
/// inside, not-a-number included (it stores 0).
constexpr double kLevelLimit = 1000.0;

/// Selectors that no object of the project understands.
const char* const kUnknown[] = {"int",    "float",     "list",        "bang",    "anything",
                                "",       "setlevel",  "SETLEVEL",    "setSeed", "setOverlap",
                                "seed",   "free",      "getname",     "dsp",     "dsp_add64",
                                "grains", "setInvert", "setDefaults", "set",     "clear"};

/// Symbol arguments that name no buffer.
const char* const kNoBuffer[] = {"nobuf", "", " ", "w1 ", "WIN", "a-very-long-name-of-no-buffer"};

/// The values each message means to take; a message absent here takes anything.
struct Range {
    const char* message;
    // Low must not exceed high, as the standard distributions require. Whole-number messages can
    // draw both ends, while float messages stop just short of high: 0 to 1 gives 0 or 1 for the
    // former and a fraction below 1 for the latter.
    double low;
    double high;
};
const Range kRanges[] = {{"start", 0, 1},          {"interp", 0, 1},
                         {"setPanningMode", 0, 1}, {"reverse", 0, 1},
                         {"overlap", 1, 64},       {"setLevel", 0, 1},
                         {"setWidth", 0, 1},       {"setAttack", 0, 1},
                         {"setDecay", 0, 1},       {"setLength", 1, 200},
                         {"setRndLength", 0, 1},   {"setDensity", 1, 2000},
                         {"setRndDensity", 0, 1},  {"setCps", 20, 2000},
                         {"setRndCps", 0, 12},     {"setGlisson", -24, 24},
                         {"setRndGlisson", 0, 24}, {"setMorph", 0, 1},
                         {"setRndMorph", 0, 1},    {"setPitch", -24, 24},
                         {"setRndPitch", 0, 12},   {"setSamplePosition", 0, 1000},
                         {"setPhase", 0, 1}};

// Compares by content and returns a pointer into the static table, or null for a message without a
// range, which argumentsFor then gives unrestricted values.
const Range* rangeOf(const std::string& message) {
    for (const Range& r : kRanges) {
        if (message == r.message) {
            return &r;
        }
    }
    return nullptr;
}

/// The value of an environment variable holding a count, never below the floor; the floor when
/// the variable is unset or not a number.
std::int64_t sizeFromEnv(const char* variable, std::int64_t floor) {
    const char* text = std::getenv(variable);
    if (text == nullptr) {
        return floor;
    }
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    // The whole text must be a number: "5000x" and an empty string both give the floor. A smaller
    // number is raised to it, so "500" with a floor of 1000 gives 1000, and strtoll caps an
    // overflowing number at the largest long long.
    return end != text && *end == '\0' ? std::max<std::int64_t>(value, floor) : floor;
}

} // namespace

std::int64_t messageCount() {
    return sizeFromEnv("VOK_STRESS_MESSAGES", 100000);
}

std::int64_t bufferChangeCount() {
    return sizeFromEnv("VOK_STRESS_BUFFER_CHANGES", 1000);
}

std::uint64_t seedFromEnv() {
    const char* text = std::getenv("VOK_STRESS_SEED");
    if (text != nullptr) {
        // Unlike the sizes, the text is not checked: strtoull reads leading digits and gives 0
        // when there are none, so a variable set to a word means seed 0, not a fresh seed.
        return std::strtoull(text, nullptr, 10);
    }
    return std::random_device{}();
}

// buffers_ takes its value after names_ is filled and before the body appends the names of no
// buffer, so it marks where the real names end. This relies on names_ being declared before
// buffers_ in the class.
Messages::Messages(const std::string& className, std::vector<std::string> names, std::uint64_t seed)
    : rng_(seed), names_(std::move(names)), buffers_(names_.size()) {
    for (vokhost::MethodInfo& m : vokhost::methods(className)) {
        // A_CANT as first type marks a method for the host alone; these go to a list of their own,
        // from which send draws on purpose but rarely.
        if (!m.types.empty() && m.types[0] == A_CANT) {
            hostOnly_.push_back(m.name);
        } else {
            messages_.push_back(std::move(m));
        }
    }
    for (const char* n : kNoBuffer) {
        names_.emplace_back(n);
    }
}

// Picks one of five kinds of value with equal chance. A single uniform draw over all doubles would
// hardly ever land in the small ranges the messages work in.
double Messages::anyDouble() {
    static constexpr double kSpecial[] = {
        0.0,   -0.0,   1.0,     -1.0,     0.5,     2.0,    3.0,     12.0,   -12.0,   64.0,
        65.0,  127.99, 128.0,   200.0,    1e-5,    2e-5,   kNaN,    -kNaN,  kInf,    -kInf,
        1e308, -1e308, DBL_MAX, -DBL_MAX, DBL_MIN, 5e-324, -5e-324, 9.3e18, -9.3e18, 4e9};
    switch (pick(5)) {
    case 0:
        return kSpecial[pick(std::size(kSpecial))];
    case 1: // shares, fractions, positions
        return std::uniform_real_distribution<double>(-1.5, 1.5)(rng_);
    case 2: // milliseconds, semitones
        return std::uniform_real_distribution<double>(-50.0, 500.0)(rng_);
    case 3: // hertz, grains per second
        return std::uniform_real_distribution<double>(-20000.0, 20000.0)(rng_);
    default: // any magnitude a double has
        // Drawing the exponent rather than the value spreads the results evenly over the
        // magnitudes; exponents below about -308 give subnormal numbers.
        return (chance(0.5) ? -1.0 : 1.0) *
               std::pow(10.0, std::uniform_real_distribution<double>(-320.0, 308.0)(rng_));
    }
}

t_atom_long Messages::anyLong() {
    static constexpr t_atom_long kSpecial[] = {0,  1,   -1,  2,  3,        63,       64,
                                               65, -64, 128, -2, kLongMin, kLongMax, 4294967297};
    switch (pick(3)) {
    case 0:
        return kSpecial[pick(std::size(kSpecial))];
    case 1:
        return std::uniform_int_distribution<t_atom_long>(-1000, 1000)(rng_);
    default:
        // Reinterprets all 64 random bits, so negative and huge values are as likely as each
        // other.
        return static_cast<t_atom_long>(rng_());
    }
}

t_atom Messages::number() {
    return chance(0.5) ? vokhost::atomFloat(anyDouble()) : vokhost::atomLong(anyLong());
}

t_atom Messages::symbol() {
    // Mostly the names of the buffers, so that the objects mostly sound.
    const std::size_t n = chance(0.95) ? buffers_ : names_.size();
    // Real names come first in names_, so a limit of buffers_ excludes the others. With four
    // buffers and the six names of no buffer, an unknown name comes up in 0.05 × 6/10, or 3 % of
    // symbols.
    return vokhost::atomSym(names_[pick(n)]);
}

t_atom Messages::anyAtom() {
    return chance(0.5) ? symbol() : number();
}

std::vector<t_atom> Messages::argumentsFor(const vokhost::MethodInfo& message) {
    // One message in ten has the wrong count or type of atoms: the host refuses it.
    if (chance(0.1)) {
        std::vector<t_atom> wrong(pick(3));
        for (t_atom& a : wrong) {
            a = anyAtom();
        }
        return wrong;
    }
    if (message.types.empty()) {
        return {};
    }
    const Range* range = rangeOf(message.name);
    // Together with the one in ten above, this gives a message with a range an intended value at
    // least 45 % of the time (0.9 × 0.5); the rest fall through to unrestricted values.
    if (range != nullptr && chance(0.5)) {
        // A value the message means to take, in the type it is registered with.
        if (message.types[0] == A_LONG) {
            return {vokhost::atomLong(std::uniform_int_distribution<t_atom_long>(
                static_cast<t_atom_long>(range->low),
                static_cast<t_atom_long>(range->high))(rng_))};
        }
        return {vokhost::atomFloat(
            std::uniform_real_distribution<double>(range->low, range->high)(rng_))};
    }
    switch (message.types[0]) {
    case A_LONG:
        return {chance(0.75) ? vokhost::atomLong(anyLong()) : vokhost::atomFloat(anyDouble())};
    case A_FLOAT:
        return {chance(0.75) ? vokhost::atomFloat(anyDouble()) : vokhost::atomLong(anyLong())};
    case A_SYM:
        return {symbol()};
    default: { // A_GIMME: any atoms, mostly names
        std::vector<t_atom> atoms(pick(6));
        for (t_atom& a : atoms) {
            a = chance(0.7) ? symbol() : number();
        }
        return atoms;
    }
    }
}

// Out of 100 draws, 4 give a burst, 3 a host-only selector, 3 an unknown one and 90 a message from
// the method table. The result counts each "grain" of a burst, so callers adding it up reach their
// share sooner than by counting calls.
int Messages::send(t_object* x) {
    const std::size_t kind = pick(100);
    if (kind < 4) { // a burst of manual grains
        const int burst = 1 + static_cast<int>(pick(40));
        for (int i = 0; i < burst; ++i) {
            vokhost::send(x, "grain", {});
        }
        return burst;
    }
    if (kind < 7) {
        std::vector<t_atom> args(pick(3));
        for (t_atom& a : args) {
            a = anyAtom();
        }
        vokhost::send(x, hostOnly_[pick(hostOnly_.size())], args);
        return 1;
    }
    if (kind < 10) {
        const std::string selector =
            chance(0.8) ? kUnknown[pick(std::size(kUnknown))] : std::to_string(rng_());
        vokhost::send(x, selector, {number()});
        return 1;
    }
    const vokhost::MethodInfo& message = messages_[pick(messages_.size())];
    std::vector<t_atom> args = argumentsFor(message);
    if (message.name == "setLevel") {
        // Each atom is limited, not just the first, because a deliberately wrong argument list can
        // hold two. Infinity becomes 1000, while not-a-number fails both comparisons and passes
        // unchanged.
        for (t_atom& a : args) {
            if (a.a_type == A_FLOAT) {
                a.a_w.w_float = std::clamp(a.a_w.w_float, -kLevelLimit, kLevelLimit);
            } else if (a.a_type == A_LONG) {
                a.a_w.w_long = std::clamp<t_atom_long>(a.a_w.w_long, -1000, 1000);
            }
        }
    }
    vokhost::send(x, message.name, args);
    return 1;
}

BufferChanges::BufferChanges(std::vector<std::string> names, std::uint64_t seed)
    : rng_(seed), names_(std::move(names)) {}

std::vector<float> BufferChanges::randomSamples(std::size_t count) {
    static constexpr float kSpecial[] = {0.0f,  -0.0f,  1.0f,    -1.0f,  FLT_MAX, -FLT_MAX,
                                         1e30f, -1e30f, FLT_MIN, 1e-45f, -1e-45f, 1e-38f};
    std::vector<float> samples(count);
    // Decided once per buffer: a quarter of the buffers are extreme, and in those about one sample
    // in eight is special. All the special values are finite, so a non-finite output cannot simply
    // be a copied sample.
    const bool extreme = pick(4) == 0;
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (float& s : samples) {
        s = extreme && pick(8) == 0 ? kSpecial[pick(std::size(kSpecial))] : unit(rng_);
    }
    return samples;
}

vokhost::BufferData BufferChanges::randomContents() {
    // Mostly usable shapes, so that the objects mostly sound; now and then none.
    static constexpr std::int64_t kFrames[] = {0, 1, 2, 3, 5, 64, 255, 256, 1000, 4096, 44100};
    static constexpr std::int64_t kChannels[] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                 1, 1, 2, 2, 2, 2, 3, 3, 4, 4};
    static constexpr double kRates[] = {44100.0, 48000.0,  22050.0, 8000.0, 96000.0, 1.0,
                                        0.0,     -44100.0, kNaN,    kInf,   1e-300,  1e300};
    vokhost::BufferData d;
    d.frames = pick(3) == 0 ? kFrames[pick(std::size(kFrames))]
                            : std::uniform_int_distribution<std::int64_t>(1, 2048)(rng_);
    d.channels = kChannels[pick(std::size(kChannels))];
    d.sampleRate = pick(4) == 0 ? kRates[pick(std::size(kRates))] : 44100.0;
    // The sample count must equal frames times channels; when either is 0 the buffer is empty.
    d.samples = randomSamples(static_cast<std::size_t>(d.frames * d.channels));
    return d;
}

void BufferChanges::change() {
    const std::string& name = names_[pick(names_.size())];
    const std::optional<vokhost::BufferData> now = vokhost::bufferData(name);
    if (!now) {
        vokhost::setBuffer(name, randomContents());
        return;
    }
    // One change in twenty deletes; the rest replace, resize and refill alike.
    const std::size_t kind = pick(20);
    if (kind == 0) {
        vokhost::deleteBuffer(name);
    } else if (kind < 7) {
        vokhost::setBuffer(name, randomContents());
    } else if (kind < 14) {
        const vokhost::BufferData shape = randomContents();
        vokhost::resizeBuffer(name, shape.frames, shape.channels);
    } else {
        // The size comes from the snapshot taken above and still fits only because no other thread
        // changes this buffer in between.
        vokhost::fillBuffer(name, randomSamples(now->samples.size()));
    }
}

// Also brings back deleted buffers. The plug-in test calls it before creating its objects and
// again after its threads end, since it then looks up each buffer by name.
void BufferChanges::restore() {
    for (const std::string& name : names_) {
        vokhost::setBuffer(name, {512, 1, 44100.0, randomSamples(512)});
    }
}

// Takes at most kMaxObjects objects. The arrays and the count are plain members that afterBlock
// reads without synchronisation, hence registration before installation.
void OutputCheck::watch(const t_object* x, const vokGranulator* engine) {
    objects_[count_] = x;
    engines_[count_] = engine;
    ++count_;
}

void OutputCheck::afterBlock() noexcept {
    std::int64_t checked = 0;
    std::int64_t bad = 0;
    bool sounding = false;
    for (std::size_t k = 0; k < count_; ++k) {
        for (long outlet = 0; outlet < 2; ++outlet) {
            for (double v : vokhost::blockOutput(objects_[k], outlet)) {
                ++checked;
                bad += std::isfinite(v) ? 0 : 1;
                // Negative zero equals 0.0 and counts as silence, while not-a-number differs from
                // it and counts as sound.
                sounding = sounding || v != 0.0;
            }
        }
        // The voice's own count: this thread is the one that renders it.
        const int grains = engines_[k]->activeCount;
        if (grains > engines_[k]->poolSize()) {
            overfull.fetch_add(1);
        }
        // A separate load and store suffice because only the thread running afterBlock writes this
        // maximum.
        if (grains > mostGrains.load(std::memory_order_relaxed)) {
            mostGrains.store(grains, std::memory_order_relaxed);
        }
    }
    samples.fetch_add(checked, std::memory_order_relaxed);
    nonFinite.fetch_add(bad, std::memory_order_relaxed);
    soundingBlocks.fetch_add(sounding ? 1 : 0, std::memory_order_relaxed);
    // Added last and with the default ordering, so a reader that sees the new block count also
    // sees that block's other totals.
    blocks.fetch_add(1);
}

} // namespace stress
