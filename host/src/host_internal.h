// What the host's sources share: the class record, the hidden header in front of every object,
// outlets, console helpers, and the hooks between objects, the signal chain and the buffers.
#pragma once

#include "ext.h"
#include "ext_buffer.h"
#include "vokhost.h"
#include "z_dsp.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vokhost::detail {

/// The argument lists the host can dispatch.
enum class ArgKind { None, Long, Float, Sym, Gimme, Cant };

struct MethodEntry {
    t_symbol* name;
    method fn;
    ArgKind kind;
    std::vector<long> types; ///< as registered, without the terminating 0
};

/// The heap and record bytes an entry of a history holds.
std::size_t heldBytes(const OutletMessage& m) noexcept;
std::size_t heldBytes(const ConsoleLine& line) noexcept;

/// The newest entries of a history within a budget of bytes: each new entry pushes out the
/// oldest ones until the rest fit (the newest stays, even alone over the budget), and those
/// dropped are counted, so that nobody reading it costs bounded memory. Its owner's mutex
/// guards it.
template <class Entry> class BoundedHistory {
public:
    void push(Entry e, std::size_t capacityBytes) {
        const std::size_t bytes = heldBytes(e);
        entries_.push_back(std::move(e));
        bytes_ += bytes;
        while (bytes_ > capacityBytes && entries_.size() > 1) {
            bytes_ -= heldBytes(entries_.front());
            entries_.pop_front();
            ++dropped_;
        }
    }
    /// Moves every entry out, oldest first; the count of dropped ones starts again.
    std::vector<Entry> take() {
        std::vector<Entry> out(std::make_move_iterator(entries_.begin()),
                               std::make_move_iterator(entries_.end()));
        clear();
        return out;
    }
    void clear() noexcept {
        entries_.clear();
        bytes_ = 0;
        dropped_ = 0;
    }
    const std::deque<Entry>& entries() const noexcept { return entries_; }
    std::size_t bytes() const noexcept { return bytes_; }
    std::uint64_t dropped() const noexcept { return dropped_; }

private:
    std::deque<Entry> entries_;
    std::size_t bytes_ = 0;     ///< heldBytes of the entries together
    std::uint64_t dropped_ = 0; ///< entries pushed out since the last take or clear
};

struct Outlet {
    t_object* owner;
    t_symbol* type;                     ///< gensym("signal"), gensym("int"), or null
    BoundedHistory<OutletMessage> sent; ///< what went out; guarded by the outlets' mutex
};

/// Kept in front of every object's record.
struct Instance {
    t_class* cls;
    std::vector<std::unique_ptr<Outlet>> outlets; ///< in creation order: rightmost first
    Outlet* dumpout = nullptr;                    ///< stored under "dumpout", or null
};

/// Records a message sent through an outlet; false (nothing recorded) for a null outlet and on
/// the audio path, where the refusal comes before anything that locks (the symbol table too).
bool recordOutlet(t_outlet* o, const char* selector, long argc, const t_atom* argv);

/// The start of the block under way on the audio path, or of the next one.
double blockStartTime() noexcept VOK_NONBLOCKING;
/// The time of the clock task running on this thread, or NaN.
double taskTimeOrNaN();

/// Marks the thread that runs the block under way, for the calls refused on the audio path.
void enterAudioPath() noexcept VOK_NONBLOCKING;
void leaveAudioPath() noexcept VOK_NONBLOCKING;
bool onAudioPath() noexcept VOK_NONBLOCKING;
/// On the audio path: counts the refused call of an outlet (or of a qelem) for the console line
/// that follows the block, and returns true. Elsewhere false.
bool refuseOnAudioPath(const void* owner, bool outlet) noexcept VOK_NONBLOCKING;
/// Offline, after each block on the caller's thread: refusals reported, clocks due by the next
/// block run in time order, then the main thread's queue.
void afterOfflineBlock();
/// The scheduler thread that runs clocks while the chain runs live.
void startScheduler();
void stopScheduler();

/// A dictionary's keys and their atoms, in the order stored.
using DictionaryEntries = std::vector<std::pair<t_symbol*, std::vector<t_atom>>>;
/// The entries of a dictionary made by dictionary_new, or null for anything else.
const DictionaryEntries* entriesOf(const t_dictionary* d);

struct AttributeRecord;
/// The attribute of x's class of that name, or null.
AttributeRecord* findAttribute(const void* x, const t_symbol* name);
/// "name value..." or "getname" sent to x: whether the selector names an attribute of x, and
/// then whether the message was handled (refusals give their console error).
std::optional<bool> attributeMessage(t_object* x, const std::string& selector,
                                     const std::vector<t_atom>& args);

Instance* instanceOf(const void* x);
/// The class registered in CLASS_BOX under the name, or null.
t_class* boxClass(const std::string& name);
/// Truncates toward zero; NaN gives 0 and values beyond the 64-bit range saturate.
t_atom_long toLong(double v);
/// x's class, or null when x is not a live object.
t_class* classOf(const void* x);
const MethodEntry* findMethod(const void* x, const t_symbol* selector);
const MethodEntry* findMethod(const void* x, const char* selector);
long signalOutletCount(const t_object* x);

/// A signal outlet: its index among all outlets (left to right) and whether it is multichannel.
struct SignalOutlet {
    long outlet;
    bool multichannel;
};
/// x's signal outlets, left to right.
std::vector<SignalOutlet> signalOutlets(const t_object* x);
/// The most channels a multichannel outlet may have.
constexpr long kMaxChannels = MC_MAX_CHANS;

/// A cord from a signal outlet to a signal inlet.
struct Cord {
    t_object* from;
    long outlet;       ///< among all of from's outlets, left to right
    long signalOutlet; ///< among from's signal outlets, left to right
    t_object* to;
    long inlet; ///< signal inlet, 0 = leftmost
    bool operator==(const Cord&) const = default;
};

/// A class that no one can create by name (buffers, references, the chain object); register it
/// in CLASS_NOBOX once its methods are added.
t_class* internalClass(const char* name, method mfree, long size);

void postLine(ConsoleLine::Kind kind, std::string source, std::string text);
/// Bytes the console's history holds.
std::size_t consoleBytes();
/// A console error attributed to x's class.
void errorOn(const void* x, std::string text);
std::string vformat(const char* fmt, va_list args);
std::string format(const char* fmt, ...) VOK_PRINTF(1, 2);

/// Takes x out of the signal chain; returns once the block under way has finished.
void leaveChain(t_object* x);
/// Returns once no block that started before the call is still running.
void waitForBlockBoundary();

void resetBufferCounters();

/// A handler of any signature as the generic `method` class_new and class_addmethod take; the
/// detour through void (*)() keeps -Wcast-function-type quiet.
template <class F> method handler(F* f) noexcept {
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

/// A registered handler as the signature its type list declares, through the same detour.
template <class F> F as(method m) noexcept {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(m));
}

/// Atomic access to a plain field of a zero-initialised record.
template <class T> std::atomic_ref<T> atomic(T& field) noexcept {
    return std::atomic_ref<T>(field);
}

} // namespace vokhost::detail

struct maxclass {
    t_symbol* name;
    method mnew;
    method mfree;
    long size;                                                 ///< record size in bytes
    bool dsp = false;                                          ///< class_dspinit was called
    bool registered = false;                                   ///< the method table is final
    std::vector<vokhost::detail::MethodEntry> methods;         ///< in registration order
    std::vector<vokhost::detail::AttributeRecord*> attributes; ///< in the order added; never freed
};
