// The scheduler and the main thread's queue: clocks (set from anywhere, a perform routine
// included, without a lock or an allocation) run in time order on the scheduler, qelems on the
// main thread; outlets and qelems refused on the audio path, with a console line afterwards.
// Logical time follows the chain's blocks.
#include "host_internal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

namespace vokhost::detail {

/// A clock's record. `due` (ms, NaN while unset) and `seq` are read and written whole through
/// std::atomic_ref: a perform routine may arm the clock while the scheduler reads it.
struct ClockRecord {
    t_object ob;
    void* owner;
    method fn;
    double due;
    std::uint64_t seq; ///< arming order, which breaks ties between equal times
};

} // namespace vokhost::detail

namespace vokhost {

using namespace detail;

namespace {

constexpr double kUnset = std::numeric_limits<double>::quiet_NaN();

struct Qelem {
    void* owner;
    method fn;
    bool queued = false; ///< guarded by the queue's mutex
};

struct Scheduler {
    std::recursive_mutex mutex; ///< held while a clock task runs; never taken on the audio path
    std::vector<ClockRecord*> clocks; ///< every live clock
    std::thread thread;               ///< the live scheduler, while the chain runs live
    std::atomic<bool> stop{false};
    std::mutex queueMutex;
    std::deque<Qelem*> queue; ///< qelems set and not yet run
};

Scheduler& scheduler() {
    static auto* s = new Scheduler; // never destroyed: clocks may be freed during exit
    return *s;
}

constinit std::atomic<std::uint64_t> armings{0};
// Calls refused on the audio path since the last report, and an object that made one.
constinit std::atomic<long> refusedOutlets{0};
constinit std::atomic<long> refusedQelems{0};
constinit std::atomic<const void*> refusedBy{nullptr};

/// The time of the clock task (or of the main-thread work after it) running on this thread.
thread_local double taskTime = kUnset;
/// Whether this thread runs the block under way.
thread_local bool audioPath = false;

// The thread-local variables are read and written on the audio path through these, called as
// nonblocking: clang's effect analysis forbids thread-local variables there, yet the host
// library's are in static TLS (it is linked, never opened at run time), reached without a call
// that could allocate or lock; RealtimeSanitizer still watches them at run time.
bool readAudioPath() noexcept {
    return audioPath;
}
void markAudioPath() noexcept {
    audioPath = true;
}
void clearAudioPath() noexcept {
    audioPath = false;
}
double readTaskTime() noexcept {
    return taskTime;
}
template <class R> R unchecked(R (*f)() noexcept) noexcept VOK_NONBLOCKING {
    using Checked = R (*)() noexcept VOK_NONBLOCKING;
    return reinterpret_cast<Checked>(f)();
}

void freeClock(ClockRecord* c) {
    Scheduler& s = scheduler();
    // Waits for a task under way, so that no task runs once its clock is gone.
    std::lock_guard lock(s.mutex);
    std::erase(s.clocks, c);
}

t_class* clockClass() {
    static t_class* c = [] {
        t_class* cls = internalClass("clock", handler(freeClock), sizeof(ClockRecord));
        class_register(CLASS_NOBOX, cls);
        return cls;
    }();
    return c;
}

/// The due clock that comes first (earliest time, then earliest arming), claimed: unset before
/// its task runs, so that the task may set it again. Null when none is due by `until`.
ClockRecord* claimNext(Scheduler& s, double until) {
    for (;;) {
        ClockRecord* next = nullptr;
        double nextDue = 0.0;
        std::uint64_t nextSeq = 0;
        for (ClockRecord* c : s.clocks) {
            const double due = std::atomic_ref<double>(c->due).load();
            const std::uint64_t seq = std::atomic_ref<std::uint64_t>(c->seq).load();
            if (due <= until && (!next || due < nextDue || (due == nextDue && seq < nextSeq))) {
                next = c;
                nextDue = due;
                nextSeq = seq;
            }
        }
        if (!next) {
            return nullptr;
        }
        double expected = nextDue;
        // Lost to a re-arming on the audio thread: look again.
        if (std::atomic_ref<double>(next->due).compare_exchange_strong(expected, kUnset)) {
            taskTime = nextDue;
            return next;
        }
    }
}

void reportRefusals() {
    const long outlets = refusedOutlets.exchange(0);
    const long qelems = refusedQelems.exchange(0);
    if (outlets + qelems == 0) {
        return;
    }
    const void* x = refusedBy.exchange(nullptr);
    if (outlets > 0) {
        errorOn(x, format("%ld outlet call%s refused on the audio path: a perform routine may "
                          "set a clock, whose task sends",
                          outlets, outlets == 1 ? "" : "s"));
    }
    if (qelems > 0) {
        errorOn(x, format("%ld qelem_set call%s refused on the audio path: a perform routine may "
                          "set a clock, whose task sets the qelem",
                          qelems, qelems == 1 ? "" : "s"));
    }
}

/// Runs the clock tasks due by `until` in time order; with `mainQueue`, each followed by the
/// main-thread work it queued, on this thread (offline, where the caller is both).
long runClocks(double until, bool mainQueue) {
    Scheduler& s = scheduler();
    std::lock_guard lock(s.mutex);
    long ran = 0;
    while (ClockRecord* c = claimNext(s, until)) {
        as<void (*)(void*)>(c->fn)(c->owner);
        ++ran;
        if (mainQueue) {
            runMainQueue(); // at the task's time
        }
    }
    taskTime = kUnset;
    return ran;
}

void schedulerLoop() {
    Scheduler& s = scheduler();
    while (!s.stop.load()) {
        runClocks(logicalTime(), false);
        reportRefusals();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

namespace detail {

void enterAudioPath() noexcept VOK_NONBLOCKING {
    unchecked(markAudioPath);
}

void leaveAudioPath() noexcept VOK_NONBLOCKING {
    unchecked(clearAudioPath);
}

bool onAudioPath() noexcept VOK_NONBLOCKING {
    return unchecked(readAudioPath);
}

bool refuseOnAudioPath(const void* owner, bool outlet) noexcept VOK_NONBLOCKING {
    if (!onAudioPath()) {
        return false;
    }
    (outlet ? refusedOutlets : refusedQelems).fetch_add(1);
    refusedBy.store(owner);
    return true;
}

double taskTimeOrNaN() {
    return taskTime;
}

void afterOfflineBlock() {
    reportRefusals();
    runClocks(logicalTime(), true);
    runMainQueue();
}

void startScheduler() {
    Scheduler& s = scheduler();
    s.stop.store(false);
    s.thread = std::thread(schedulerLoop);
}

void stopScheduler() {
    Scheduler& s = scheduler();
    s.stop.store(true);
    if (s.thread.joinable()) {
        s.thread.join();
    }
    reportRefusals();
}

} // namespace detail

long runScheduler(double untilMs) {
    return runClocks(untilMs, true);
}

long runMainQueue() {
    Scheduler& s = scheduler();
    std::unique_lock lock(s.queueMutex);
    // Only what was queued before: a qelem that sets itself again waits for the next call.
    std::size_t count = s.queue.size();
    long ran = 0;
    for (; count > 0 && !s.queue.empty(); --count) {
        Qelem* q = s.queue.front();
        s.queue.pop_front();
        q->queued = false;
        const method fn = q->fn;
        void* owner = q->owner;
        lock.unlock();
        as<void (*)(void*)>(fn)(owner);
        ++ran;
        lock.lock();
    }
    return ran;
}

} // namespace vokhost

using namespace vokhost;
using namespace vokhost::detail;

t_clock* clock_new(void* obj, method fn) {
    if (!fn) {
        return nullptr;
    }
    auto* c = static_cast<ClockRecord*>(object_alloc(clockClass()));
    if (!c) {
        return nullptr;
    }
    c->owner = obj;
    c->fn = fn;
    c->due = kUnset;
    Scheduler& s = scheduler();
    std::lock_guard lock(s.mutex);
    s.clocks.push_back(c);
    return reinterpret_cast<t_clock*>(c);
}

void clock_fdelay(t_clock* x, double f) noexcept VOK_NONBLOCKING {
    auto* c = reinterpret_cast<ClockRecord*>(x);
    if (!c || c->ob.o_magic != OB_MAGIC) {
        return;
    }
    // From a task the time is the task's; elsewhere (a perform routine included) the block's.
    const double task = unchecked(readTaskTime);
    const double base = task == task ? task : blockStartTime();
    const double delay = f > 0.0 ? f : 0.0; // NaN and negative delays: at once
    std::atomic_ref<std::uint64_t>(c->seq).store(armings.fetch_add(1));
    std::atomic_ref<double>(c->due).store(base + (std::isinf(delay) ? 0.0 : delay));
}

void clock_delay(t_clock* x, long n) noexcept VOK_NONBLOCKING {
    clock_fdelay(x, static_cast<double>(n));
}

void clock_unset(t_clock* x) noexcept VOK_NONBLOCKING {
    auto* c = reinterpret_cast<ClockRecord*>(x);
    if (c && c->ob.o_magic == OB_MAGIC) {
        std::atomic_ref<double>(c->due).store(kUnset);
    }
}

void clock_getftime(double* time) {
    if (time) {
        *time = logicalTime();
    }
}

void freeobject(t_object* op) {
    object_free(op);
}

t_qelem* qelem_new(void* obj, method fn) {
    if (!fn) {
        return nullptr;
    }
    return reinterpret_cast<t_qelem*>(new (std::nothrow) Qelem{obj, fn});
}

void qelem_set(t_qelem* x) {
    auto* q = reinterpret_cast<Qelem*>(x);
    if (!q || refuseOnAudioPath(q->owner, false)) {
        return;
    }
    Scheduler& s = scheduler();
    std::lock_guard lock(s.queueMutex);
    if (!q->queued) {
        q->queued = true;
        s.queue.push_back(q);
    }
}

void qelem_front(t_qelem* x) {
    auto* q = reinterpret_cast<Qelem*>(x);
    if (!q || refuseOnAudioPath(q->owner, false)) {
        return;
    }
    Scheduler& s = scheduler();
    std::lock_guard lock(s.queueMutex);
    if (q->queued) {
        std::erase(s.queue, q);
    }
    q->queued = true;
    s.queue.push_front(q);
}

void qelem_unset(t_qelem* x) {
    auto* q = reinterpret_cast<Qelem*>(x);
    if (!q) {
        return;
    }
    Scheduler& s = scheduler();
    std::lock_guard lock(s.queueMutex);
    if (q->queued) {
        std::erase(s.queue, q);
        q->queued = false;
    }
}

void qelem_free(t_qelem* x) {
    qelem_unset(x);
    delete reinterpret_cast<Qelem*>(x);
}
