// The signal chain: signal objects and the cords between them, their compilation through dsp64
// into perform routines (sorted so that every object runs after the objects that feed it), and
// the block runner, offline on the caller's thread or live on an audio thread of the host.
#include "host_internal.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace vokhost {

using namespace detail;

namespace {

using Perform = void (*)(t_object*, t_object*, double**, long, double**, long, long, long,
                         void*) noexcept VOK_NONBLOCKING;

/// The host-owned signal vectors of one object in one compiled chain: inputs inlet by inlet,
/// outputs outlet by outlet, every channel a vector of its own.
struct Signals {
    t_object* owner;
    long numIns;
    long numOuts;
    std::vector<long> inletChannels;  ///< vectors per signal inlet
    std::vector<long> outletChannels; ///< vectors per signal outlet, left to right
    std::vector<long> outletFirst;    ///< index in outs of each signal outlet's first channel
    std::vector<double> memory;       ///< the inputs' vectors, then the outputs'
    std::vector<double*> ins;
    std::vector<double*> outs;
};

struct Entry {
    Perform fn;
    t_object* x;
    long flags;
    void* user;
};

/// One vector added into an input before its object runs.
struct Source {
    double* to;
    const double* from;
    const t_object* fromOwner;
};

/// One object's turn in a block: gather its inputs, then call its perform routines.
struct Step {
    Signals* io;
    std::vector<Source> sources;
    std::vector<Entry> entries; ///< in the order dsp_add64 added them
};

/// A compiled chain; never changed once published, replaced as a whole.
struct Program {
    long frames = 0;
    t_object* chain = nullptr;
    std::vector<std::shared_ptr<Signals>> signals; ///< shared with the program that replaces it
    std::vector<Step> steps;                       ///< in chain order
};

struct Member {
    t_object* x;
    long nsignals;             ///< signal inlets
    std::vector<long> told;    ///< channel counts inputchanged reported, per signal inlet
    std::vector<long> outputs; ///< channel counts of the signal outlets at the last compile
};

struct Chain {
    std::recursive_mutex mutex;  ///< guards everything here; never taken by the audio thread
    std::vector<Member> members; ///< signal objects in set-up order
    std::vector<Cord> cords;     ///< in the order they were made
    Program* building = nullptr; ///< the program that dsp_add64 adds to during compile()
    t_object* object = nullptr;  ///< the chain object handed to every dsp64
    std::thread audio;
};

Chain& theChain() {
    static auto* c = new Chain; // never destroyed: stopped at exit instead
    return *c;
}

constinit std::atomic<Program*> current{nullptr};
constinit std::atomic<std::uint64_t> blockSeq{0}; ///< odd while a block is under way
constinit std::atomic<std::uint64_t> blocks{0};
constinit std::atomic<bool> runnerBusy{false}; ///< runBlocks or the audio thread runs blocks
constinit std::atomic<bool> live{false};
constinit std::atomic<bool> compiling{false}; ///< blocks wait while the chain is compiled
constinit std::atomic<bool> stopRequested{false};
constinit std::atomic<double> rate{44100.0};
constinit std::atomic<long> frames{64};
constinit std::atomic<BlockObserver*> observer{nullptr};
constinit std::atomic<const Program*> ran{nullptr}; ///< the program of the block being observed
constinit std::atomic<double> nextBlockMs{0.0};     ///< the logical time of the next block's start

void runStep(const Program& p, const Step& s) noexcept VOK_NONBLOCKING {
    const long n = p.frames;
    Signals& io = *s.io;
    // Unconnected inputs read silence, whatever a perform routine wrote into them; a connected
    // one reads the sum of its cords.
    double* in = io.memory.data();
    for (long i = 0; i < io.numIns * n; ++i) {
        in[i] = 0.0;
    }
    for (const Source& src : s.sources) {
        for (long i = 0; i < n; ++i) {
            src.to[i] += src.from[i];
        }
    }
    for (const Entry& e : s.entries) {
        e.fn(e.x, p.chain, io.ins.data(), io.numIns, io.outs.data(), io.numOuts, n, e.flags,
             e.user);
    }
}

/// Runs one block; false, running nothing, while a compile is under way.
bool runBlock() noexcept VOK_NONBLOCKING {
    blockSeq.fetch_add(1);
    // No perform routine runs while the objects' dsp64 methods run: they may size what it reads.
    if (compiling.load()) {
        blockSeq.fetch_add(1);
        return false;
    }
    enterAudioPath();
    const Program* p = current.load();
    if (p) {
        for (const Step& s : p->steps) {
            runStep(*p, s);
        }
        // The program is read again by blockOutput: a compile may have replaced current since.
        if (BlockObserver* o = observer.load()) {
            ran.store(p);
            o->afterBlock();
        }
    }
    const long n = p ? p->frames : frames.load();
    nextBlockMs.store(nextBlockMs.load() + static_cast<double>(n) * 1000.0 / rate.load());
    leaveAudioPath();
    blockSeq.fetch_add(1);
    blocks.fetch_add(1);
    return true;
}

void audioLoop() {
    while (!stopRequested.load(std::memory_order_relaxed)) {
        runBlock();
        // Between blocks, off the real-time path, where a device's wait would be.
        std::this_thread::yield();
    }
}

const Signals* signalsOf(const Program* p, const t_object* x) noexcept VOK_NONBLOCKING {
    if (p) {
        for (const auto& s : p->signals) {
            if (s->owner == x) {
                return s.get();
            }
        }
    }
    return nullptr;
}

std::span<const double> outputOf(const Program* p, const t_object* x, long signalOutlet,
                                 long channel) noexcept VOK_NONBLOCKING {
    const Signals* s = signalsOf(p, x);
    if (!s || signalOutlet < 0 || signalOutlet >= static_cast<long>(s->outletChannels.size())) {
        return {};
    }
    const auto o = static_cast<std::size_t>(signalOutlet);
    if (channel < 0 || channel >= s->outletChannels[o]) {
        return {};
    }
    return {s->outs[static_cast<std::size_t>(s->outletFirst[o] + channel)],
            static_cast<std::size_t>(p->frames)};
}

/// Installs a program; the one it replaces is deleted once no block uses it.
void publish(Program* p) {
    Program* old = current.exchange(p);
    waitForBlockBoundary();
    delete old;
}

std::shared_ptr<Signals> makeSignals(t_object* x, std::vector<long> inletChannels,
                                     std::vector<long> outletChannels, long n) {
    auto s = std::make_shared<Signals>();
    s->owner = x;
    s->numIns = 0;
    for (long c : inletChannels) {
        s->numIns += c;
    }
    s->numOuts = 0;
    for (long c : outletChannels) {
        s->outletFirst.push_back(s->numOuts);
        s->numOuts += c;
    }
    s->inletChannels = std::move(inletChannels);
    s->outletChannels = std::move(outletChannels);
    s->memory.assign(static_cast<std::size_t>((s->numIns + s->numOuts) * n), 0.0);
    for (long i = 0; i < s->numIns + s->numOuts; ++i) {
        (i < s->numIns ? s->ins : s->outs).push_back(s->memory.data() + i * n);
    }
    return s;
}

void addPerform(t_object* x, void* fn, long flags, void* user) {
    Chain& c = theChain();
    std::lock_guard lock(c.mutex);
    if (!c.building) {
        errorOn(x, "dsp_add64: the signal chain is not being compiled");
        return;
    }
    auto& steps = c.building->steps;
    auto it =
        std::find_if(steps.begin(), steps.end(), [&](const Step& s) { return s.io->owner == x; });
    if (it == steps.end() || !fn) {
        errorOn(x, it == steps.end() ? "dsp_add64: the object has no signal set-up (z_dsp_setup)"
                                     : "dsp_add64: no perform routine");
        return;
    }
    it->entries.push_back({reinterpret_cast<Perform>(fn), x, flags, user});
}

void* chainAdd64(t_object*, void* x, void* fn, void* flags, void* user) {
    addPerform(static_cast<t_object*>(x), fn, static_cast<long>(reinterpret_cast<t_ptr_int>(flags)),
               user);
    return nullptr;
}

/// "getnuminputchannels" / "getnumoutputchannels" during dsp64: the vectors an inlet or outlet
/// has in the program being compiled; 0 for an index it does not have.
long channelsDuringCompile(void* x, void* index, bool inlet) {
    Chain& c = theChain();
    std::lock_guard lock(c.mutex);
    const Signals* s = signalsOf(c.building, static_cast<const t_object*>(x));
    const auto i = reinterpret_cast<t_ptr_int>(index);
    if (!s) {
        return 0;
    }
    const std::vector<long>& counts = inlet ? s->inletChannels : s->outletChannels;
    return i >= 0 && i < static_cast<t_ptr_int>(counts.size()) ? counts[static_cast<std::size_t>(i)]
                                                               : 0;
}

void* chainInputChannels(t_object*, void* x, void* index) {
    return reinterpret_cast<void*>(static_cast<t_ptr_int>(channelsDuringCompile(x, index, true)));
}

void* chainOutputChannels(t_object*, void* x, void* index) {
    return reinterpret_cast<void*>(static_cast<t_ptr_int>(channelsDuringCompile(x, index, false)));
}

t_object* chainObject(Chain& c) {
    if (!c.object) {
        t_class* cls = internalClass("dsp chain", nullptr, sizeof(t_object));
        class_addmethod(cls, handler(chainAdd64), "dsp_add64", A_CANT, 0);
        class_addmethod(cls, handler(chainInputChannels), "getnuminputchannels", A_CANT, 0);
        class_addmethod(cls, handler(chainOutputChannels), "getnumoutputchannels", A_CANT, 0);
        class_register(CLASS_NOBOX, cls);
        c.object = static_cast<t_object*>(object_alloc(cls));
    }
    return c.object;
}

Member* memberOf(Chain& c, const t_object* x) {
    auto it =
        std::find_if(c.members.begin(), c.members.end(), [&](const Member& m) { return m.x == x; });
    return it == c.members.end() ? nullptr : &*it;
}

/// The members in chain order: every object after the objects whose outlets feed it, otherwise
/// in set-up order. Cords never close a loop (connect refuses them), so every member is placed.
std::vector<Member*> chainOrder(Chain& c) {
    std::vector<Member*> order;
    std::vector<bool> placed(c.members.size(), false);
    while (order.size() < c.members.size()) {
        const std::size_t before = order.size();
        for (std::size_t i = 0; i < c.members.size(); ++i) {
            const t_object* x = c.members[i].x;
            const bool ready =
                !placed[i] && std::none_of(c.cords.begin(), c.cords.end(), [&](const Cord& k) {
                    if (k.to != x) {
                        return false;
                    }
                    for (std::size_t j = 0; j < c.members.size(); ++j) {
                        if (c.members[j].x == k.from) {
                            return !placed[j];
                        }
                    }
                    return false;
                });
            if (ready) {
                placed[i] = true;
                order.push_back(&c.members[i]);
                break; // the earliest ready member first, so set-up order breaks ties
            }
        }
        if (order.size() == before) {
            break;
        }
    }
    return order;
}

/// Whether a cord from `from` to `to` would close a loop: `to` already feeds `from`.
bool feeds(const Chain& c, const t_object* upstream, const t_object* downstream) {
    if (upstream == downstream) {
        return true;
    }
    return std::any_of(c.cords.begin(), c.cords.end(), [&](const Cord& k) {
        return k.from == upstream && feeds(c, k.to, downstream);
    });
}

long clampChannels(t_ptr_int n) {
    return static_cast<long>(std::clamp<t_ptr_int>(n, 1, kMaxChannels));
}

/// Channel counts of a member's signal outlets: 1 for "signal", the object's answer to
/// "multichanneloutputs" for "multichannelsignal".
std::vector<long> outletChannels(t_object* x) {
    std::vector<long> counts;
    const MethodEntry* ask = findMethod(x, "multichanneloutputs");
    for (const SignalOutlet& o : signalOutlets(x)) {
        t_ptr_int n = 1;
        if (o.multichannel && ask && ask->kind == ArgKind::Cant) {
            n = reinterpret_cast<t_ptr_int>(
                as<void* (*)(void*, void*)>(ask->fn)(x, reinterpret_cast<void*>(o.outlet)));
        }
        counts.push_back(clampChannels(n));
    }
    return counts;
}

/// The compiled steps' inputs: one source per cord and delivered channel.
void connectSources(Program& p, const Chain& c) {
    for (Step& s : p.steps) {
        const t_object* x = s.io->owner;
        for (const Cord& k : c.cords) {
            const Signals* from = signalsOf(&p, k.from);
            if (k.to != x || !from) {
                continue;
            }
            long first = 0;
            for (long i = 0; i < k.inlet; ++i) {
                first += s.io->inletChannels[static_cast<std::size_t>(i)];
            }
            const auto o = static_cast<std::size_t>(k.signalOutlet);
            const long channels = std::min(from->outletChannels[o],
                                           s.io->inletChannels[static_cast<std::size_t>(k.inlet)]);
            for (long ch = 0; ch < channels; ++ch) {
                s.sources.push_back(
                    {s.io->ins[static_cast<std::size_t>(first + ch)],
                     from->outs[static_cast<std::size_t>(from->outletFirst[o] + ch)], k.from});
            }
        }
    }
}

/// Holds the blocks for as long as it lives: from its making no block runs, and none is under way.
class HeldBlocks {
public:
    HeldBlocks() {
        compiling.store(true);
        waitForBlockBoundary();
    }
    ~HeldBlocks() { compiling.store(false); }
    HeldBlocks(const HeldBlocks&) = delete;
    HeldBlocks& operator=(const HeldBlocks&) = delete;
};

bool compileLocked(Chain& c) {
    const HeldBlocks held;
    auto p = std::make_unique<Program>();
    p->frames = frames.load();
    p->chain = chainObject(c);
    const std::vector<Member*> order = chainOrder(c);
    // Channel counts flow down the chain: an inlet takes the widest cord into it.
    for (Member* m : order) {
        std::vector<long> arriving(static_cast<std::size_t>(m->nsignals), 1);
        std::vector<short> cords(static_cast<std::size_t>(m->nsignals), 0);
        for (const Cord& k : c.cords) {
            const Member* from = memberOf(c, k.from);
            if (k.to == m->x && from) {
                auto& a = arriving[static_cast<std::size_t>(k.inlet)];
                const long width = from->outputs[static_cast<std::size_t>(k.signalOutlet)];
                a = cords[static_cast<std::size_t>(k.inlet)]++ == 0 ? width : std::max(a, width);
            }
        }
        const MethodEntry* changed = findMethod(m->x, "inputchanged");
        m->told.resize(static_cast<std::size_t>(m->nsignals), 1);
        for (long i = 0; i < m->nsignals; ++i) {
            const long n = arriving[static_cast<std::size_t>(i)];
            if (n != m->told[static_cast<std::size_t>(i)] && changed &&
                changed->kind == ArgKind::Cant) {
                as<void* (*)(void*, void*, void*)>(changed->fn)(
                    m->x, reinterpret_cast<void*>(static_cast<t_ptr_int>(i)),
                    reinterpret_cast<void*>(static_cast<t_ptr_int>(n)));
            }
            m->told[static_cast<std::size_t>(i)] = n;
        }
        m->outputs = outletChannels(m->x);
        // Without Z_MC_INLETS an inlet delivers the first channel of its cords only.
        const bool mcInlets = (reinterpret_cast<t_pxobject*>(m->x)->z_misc & Z_MC_INLETS) != 0;
        if (!mcInlets) {
            std::fill(arriving.begin(), arriving.end(), 1);
        }
        p->signals.push_back(makeSignals(m->x, arriving, m->outputs, p->frames));
        p->steps.push_back({p->signals.back().get(), {}, {}});
    }
    connectSources(*p, c);
    c.building = p.get();
    for (Member* m : order) {
        const MethodEntry* dsp = findMethod(m->x, "dsp64");
        if (!dsp || dsp->kind != ArgKind::Cant) {
            continue;
        }
        // Connection counts, inlets then outlets: the cords into each inlet, and every outlet
        // counts as connected because the host reads every one.
        std::vector<short> count(static_cast<std::size_t>(m->nsignals), 0);
        for (const Cord& k : c.cords) {
            if (k.to == m->x) {
                ++count[static_cast<std::size_t>(k.inlet)];
            }
        }
        count.resize(count.size() + m->outputs.size(), 1);
        as<void (*)(void*, t_object*, short*, double, long, long)>(dsp->fn)(
            m->x, p->chain, count.data(), rate.load(), p->frames, 0);
    }
    c.building = nullptr;
    publish(p.release());
    return true;
}

} // namespace

namespace detail {

double blockStartTime() noexcept VOK_NONBLOCKING {
    return nextBlockMs.load();
}

void leaveChain(t_object* x) {
    Chain& c = theChain();
    std::lock_guard lock(c.mutex);
    std::erase_if(c.members, [&](const Member& m) { return m.x == x; });
    std::erase_if(c.cords, [&](const Cord& k) { return k.from == x || k.to == x; });
    const Program* p = current.load();
    if (!signalsOf(p, x)) {
        return;
    }
    // The rest of the chain runs on as compiled; inputs that x fed read silence.
    auto q = std::make_unique<Program>(*p);
    std::erase_if(q->signals, [&](const auto& s) { return s->owner == x; });
    std::erase_if(q->steps, [&](const Step& s) { return s.io->owner == x; });
    for (Step& s : q->steps) {
        std::erase_if(s.sources, [&](const Source& src) { return src.fromOwner == x; });
    }
    publish(q.release());
}

void waitForBlockBoundary() {
    const std::uint64_t s = blockSeq.load();
    if (s % 2 == 0) {
        return;
    }
    while (blockSeq.load() == s) {
        std::this_thread::yield();
    }
}

} // namespace detail

void setSampleRate(double hz) {
    rate.store(hz);
}

double sampleRate() {
    return rate.load();
}

void setVectorSize(long n) {
    if (n < 1) {
        postLine(ConsoleLine::Kind::Error, "",
                 format("setVectorSize: %ld frames; a block needs at least 1", n));
        return;
    }
    frames.store(n);
}

long vectorSize() {
    return frames.load();
}

bool compile() {
    Chain& c = theChain();
    std::lock_guard lock(c.mutex);
    return compileLocked(c);
}

namespace {

/// Why a cord cannot be made, or empty.
std::string cordProblem(const Chain& c, const Cord& k) {
    const Member* from = nullptr;
    const Member* to = nullptr;
    for (const Member& m : c.members) {
        from = m.x == k.from ? &m : from;
        to = m.x == k.to ? &m : to;
    }
    if (!from || !to) {
        return "both ends must be signal objects";
    }
    if (k.signalOutlet < 0) {
        return format("outlet %ld is not a signal outlet", k.outlet);
    }
    if (k.inlet < 0 || k.inlet >= to->nsignals) {
        return format("inlet %ld is not a signal inlet", k.inlet);
    }
    if (feeds(c, k.to, k.from)) {
        return "the cord would close a signal loop";
    }
    return {};
}

/// A cord from an outlet counted among all outlets to the index among signal outlets, or -1.
long signalOutletIndex(const t_object* x, long outlet) {
    const std::vector<SignalOutlet> outlets = signalOutlets(x);
    for (std::size_t i = 0; i < outlets.size(); ++i) {
        if (outlets[i].outlet == outlet) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

} // namespace

bool connect(t_object* from, long outlet, t_object* to, long inlet) {
    Chain& c = theChain();
    std::lock_guard lock(c.mutex);
    const Cord k{from, outlet, signalOutletIndex(from, outlet), to, inlet};
    if (const std::string problem = cordProblem(c, k); !problem.empty()) {
        postLine(ConsoleLine::Kind::Error, "",
                 format("connect %s outlet %ld to %s inlet %ld: %s", className(from).c_str(),
                        outlet, className(to).c_str(), inlet, problem.c_str()));
        return false;
    }
    if (std::find(c.cords.begin(), c.cords.end(), k) == c.cords.end()) {
        c.cords.push_back(k);
    }
    // As a patch edited with audio on: the chain is compiled again at once when it runs.
    return !current.load() || compileLocked(c);
}

bool disconnect(t_object* from, long outlet, t_object* to, long inlet) {
    Chain& c = theChain();
    std::lock_guard lock(c.mutex);
    const Cord k{from, outlet, signalOutletIndex(from, outlet), to, inlet};
    const auto it = std::find(c.cords.begin(), c.cords.end(), k);
    if (it == c.cords.end()) {
        return false;
    }
    c.cords.erase(it);
    return !current.load() || compileLocked(c);
}

bool runBlocks(long count) {
    if (runnerBusy.exchange(true)) {
        postLine(ConsoleLine::Kind::Error, "", "runBlocks: the chain is already running");
        return false;
    }
    if (!current.load()) {
        compile();
    }
    for (long i = 0; i < count; ++i) {
        // A compile from another thread holds the block until it is done.
        while (!runBlock()) {
            std::this_thread::yield();
        }
        afterOfflineBlock();
    }
    runnerBusy.store(false);
    return true;
}

bool startLive() {
    Chain& c = theChain();
    std::lock_guard lock(c.mutex);
    if (runnerBusy.exchange(true)) {
        postLine(ConsoleLine::Kind::Error, "", "startLive: the chain is already running");
        return false;
    }
    compileLocked(c);
    stopRequested.store(false);
    // An audio thread must not outlive the program's exit handlers.
    static const int atExit = std::atexit([] { stopLive(); });
    (void)atExit;
    c.audio = std::thread(audioLoop);
    live.store(true);
    startScheduler();
    return true;
}

void stopLive() {
    Chain& c = theChain();
    std::lock_guard lock(c.mutex);
    if (!live.load()) {
        return;
    }
    stopRequested.store(true);
    c.audio.join();
    stopScheduler();
    live.store(false);
    runnerBusy.store(false);
}

double logicalTime() {
    const double task = taskTimeOrNaN();
    return std::isnan(task) ? nextBlockMs.load() : task;
}

bool isLive() {
    return live.load();
}

std::uint64_t blockCount() {
    return blocks.load();
}

std::span<const double> signalOutput(const t_object* x, long signalOutlet, long channel) {
    return outputOf(current.load(), x, signalOutlet, channel);
}

long outputChannels(const t_object* x, long signalOutlet) {
    const Signals* s = signalsOf(current.load(), x);
    return s && signalOutlet >= 0 && signalOutlet < static_cast<long>(s->outletChannels.size())
               ? s->outletChannels[static_cast<std::size_t>(signalOutlet)]
               : 0;
}

long inputChannels(const t_object* x, long inlet) {
    const Signals* s = signalsOf(current.load(), x);
    return s && inlet >= 0 && inlet < static_cast<long>(s->inletChannels.size())
               ? s->inletChannels[static_cast<std::size_t>(inlet)]
               : 0;
}

void setBlockObserver(BlockObserver* o) {
    observer.store(o);
    waitForBlockBoundary();
}

std::span<const double> blockOutput(const t_object* x, long signalOutlet,
                                    long channel) noexcept VOK_NONBLOCKING {
    return outputOf(ran.load(), x, signalOutlet, channel);
}

} // namespace vokhost

using namespace vokhost;
using namespace vokhost::detail;

void class_dspinit(t_class* c) {
    if (c) {
        c->dsp = true;
    }
}

void z_dsp_setup(t_pxobject* x, long nsignals) {
    const t_class* c = classOf(x);
    if (!c || !c->dsp) {
        errorOn(x, "z_dsp_setup: the class is not a signal class (class_dspinit)");
        return;
    }
    x->z_in = 0;
    x->z_proxy = nullptr;
    x->z_disabled = 0;
    const long n = std::clamp(nsignals, 0L, static_cast<long>(SHRT_MAX));
    x->z_count = static_cast<short>(n);
    Chain& chain = theChain();
    std::lock_guard lock(chain.mutex);
    if (!memberOf(chain, &x->z_ob)) {
        chain.members.push_back({&x->z_ob, n, {}, {}});
    }
}

void z_dsp_free(t_pxobject* x) {
    if (x) {
        leaveChain(&x->z_ob);
    }
}

float sys_getsr(void) {
    return static_cast<float>(rate.load());
}

void dsp_add64(t_object* chain, t_object* x, t_perfroutine64 f, long flags, void* userparam) {
    (void)chain; // one chain per host
    addPerform(x, reinterpret_cast<void*>(f), flags, userparam);
}
