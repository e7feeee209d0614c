// The signal chain: signal objects, their compilation through dsp64 into perform routines, and
// the block runner, offline on the caller's thread or live on an audio thread of the host.
#include "binding/vok_method.h"
#include "host_internal.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace vokhost {

using namespace detail;

namespace {

using Perform = void (*)(t_object*, t_object*, double**, long, double**, long, long, long,
                         void*) noexcept VOK_NONBLOCKING;

/// The host-owned signal vectors of one object in one compiled chain.
struct Signals {
    t_object* owner;
    long numIns;
    long numOuts;
    std::vector<double> memory; ///< the inputs' vectors, then the outputs'
    std::vector<double*> ins;
    std::vector<double*> outs;
};

struct Entry {
    Perform fn;
    t_object* x;
    long flags;
    void* user;
    Signals* io;
};

/// A compiled chain; never changed once published, replaced as a whole.
struct Program {
    long frames = 0;
    t_object* chain = nullptr;
    std::vector<std::shared_ptr<Signals>> signals; ///< shared with the program that replaces it
    std::vector<Signals*> io;                      ///< the same, as the audio thread reads them
    std::vector<Entry> entries;                    ///< in the order dsp_add64 added them
};

struct Member {
    t_object* x;
    long nsignals; ///< signal inlets
};

struct Chain {
    std::recursive_mutex mutex;  ///< guards everything here; never taken by the audio thread
    std::vector<Member> members; ///< signal objects in set-up order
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
constinit std::atomic<bool> stopRequested{false};
constinit std::atomic<double> rate{44100.0};
constinit std::atomic<long> frames{64};
constinit std::atomic<BlockObserver*> observer{nullptr};
constinit std::atomic<const Program*> ran{nullptr}; ///< the program of the block being observed

void runBlock() noexcept VOK_NONBLOCKING {
    blockSeq.fetch_add(1);
    if (const Program* p = current.load()) {
        const long n = p->frames;
        for (Signals* s : p->io) {
            // Unconnected inputs read silence, whatever a perform routine wrote into them.
            double* in = s->memory.data();
            for (long i = 0; i < s->numIns * n; ++i) {
                in[i] = 0.0;
            }
        }
        for (const Entry& e : p->entries) {
            e.fn(e.x, p->chain, e.io->ins.data(), e.io->numIns, e.io->outs.data(), e.io->numOuts, n,
                 e.flags, e.user);
        }
        // The program is read again by blockOutput: a compile may have replaced current since.
        if (BlockObserver* o = observer.load()) {
            ran.store(p);
            o->afterBlock();
        }
    }
    blockSeq.fetch_add(1);
    blocks.fetch_add(1);
}

void audioLoop() {
    while (!stopRequested.load(std::memory_order_relaxed)) {
        runBlock();
        // Between blocks, off the real-time path, where a device's wait would be.
        std::this_thread::yield();
    }
}

std::span<const double> outputOf(const Program* p, const t_object* x,
                                 long signalOutlet) noexcept VOK_NONBLOCKING {
    if (p) {
        for (const Signals* s : p->io) {
            if (s->owner == x && signalOutlet >= 0 && signalOutlet < s->numOuts) {
                return {s->outs[static_cast<std::size_t>(signalOutlet)],
                        static_cast<std::size_t>(p->frames)};
            }
        }
    }
    return {};
}

/// Installs a program; the one it replaces is deleted once no block uses it.
void publish(Program* p) {
    for (const auto& s : p->signals) {
        p->io.push_back(s.get());
    }
    Program* old = current.exchange(p);
    waitForBlockBoundary();
    delete old;
}

std::shared_ptr<Signals> makeSignals(t_object* x, long numIns, long numOuts, long n) {
    auto s = std::make_shared<Signals>();
    s->owner = x;
    s->numIns = numIns;
    s->numOuts = numOuts;
    s->memory.assign(static_cast<std::size_t>((numIns + numOuts) * n), 0.0);
    for (long i = 0; i < numIns + numOuts; ++i) {
        (i < numIns ? s->ins : s->outs).push_back(s->memory.data() + i * n);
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
    auto& signals = c.building->signals;
    auto it =
        std::find_if(signals.begin(), signals.end(), [&](const auto& s) { return s->owner == x; });
    if (it == signals.end() || !fn) {
        errorOn(x, it == signals.end() ? "dsp_add64: the object has no signal set-up (z_dsp_setup)"
                                       : "dsp_add64: no perform routine");
        return;
    }
    c.building->entries.push_back({reinterpret_cast<Perform>(fn), x, flags, user, it->get()});
}

void* chainAdd64(t_object*, void* x, void* fn, void* flags, void* user) {
    addPerform(static_cast<t_object*>(x), fn, static_cast<long>(reinterpret_cast<t_ptr_int>(flags)),
               user);
    return nullptr;
}

t_object* chainObject(Chain& c) {
    if (!c.object) {
        t_class* cls = internalClass("dsp chain", nullptr, sizeof(t_object));
        class_addmethod(cls, VOK_METHOD(chainAdd64), "dsp_add64", A_CANT, 0);
        class_register(CLASS_NOBOX, cls);
        c.object = static_cast<t_object*>(object_alloc(cls));
    }
    return c.object;
}

} // namespace

namespace detail {

void leaveChain(t_object* x) {
    Chain& c = theChain();
    std::lock_guard lock(c.mutex);
    std::erase_if(c.members, [&](const Member& m) { return m.x == x; });
    const Program* p = current.load();
    if (!p || std::none_of(p->signals.begin(), p->signals.end(),
                           [&](const auto& s) { return s->owner == x; })) {
        return;
    }
    auto q = std::make_unique<Program>(*p);
    q->io.clear();
    std::erase_if(q->signals, [&](const auto& s) { return s->owner == x; });
    std::erase_if(q->entries, [&](const Entry& e) { return e.io->owner == x; });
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
    auto p = std::make_unique<Program>();
    p->frames = frames.load();
    p->chain = chainObject(c);
    const std::vector<Member> members = c.members;
    for (const Member& m : members) {
        p->signals.push_back(makeSignals(m.x, m.nsignals, signalOutletCount(m.x), p->frames));
    }
    c.building = p.get();
    for (const Member& m : members) {
        const MethodEntry* dsp = findMethod(m.x, "dsp64");
        if (!dsp || dsp->kind != ArgKind::Cant) {
            continue;
        }
        // Connection counts, inlets then outlets: the host reads every outlet, feeds no inlet.
        std::vector<short> count(static_cast<std::size_t>(m.nsignals), 0);
        count.resize(count.size() + static_cast<std::size_t>(signalOutletCount(m.x)), 1);
        as<void (*)(void*, t_object*, short*, double, long, long)>(dsp->fn)(
            m.x, p->chain, count.data(), rate.load(), p->frames, 0);
    }
    c.building = nullptr;
    publish(p.release());
    return true;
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
        runBlock();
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
    compile();
    stopRequested.store(false);
    // An audio thread must not outlive the program's exit handlers.
    static const int atExit = std::atexit([] { stopLive(); });
    (void)atExit;
    c.audio = std::thread(audioLoop);
    live.store(true);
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
    live.store(false);
    runnerBusy.store(false);
}

bool isLive() {
    return live.load();
}

std::uint64_t blockCount() {
    return blocks.load();
}

std::span<const double> signalOutput(const t_object* x, long signalOutlet) {
    return outputOf(current.load(), x, signalOutlet);
}

void setBlockObserver(BlockObserver* o) {
    observer.store(o);
    waitForBlockBoundary();
}

std::span<const double> blockOutput(const t_object* x, long signalOutlet) noexcept VOK_NONBLOCKING {
    return outputOf(ran.load(), x, signalOutlet);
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
    if (std::none_of(chain.members.begin(), chain.members.end(),
                     [&](const Member& m) { return m.x == &x->z_ob; })) {
        chain.members.push_back({&x->z_ob, n});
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
