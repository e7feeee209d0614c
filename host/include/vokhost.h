// The embedding interface of the host: load plug-ins, make and drive objects, run the signal
// chain, manage buffers, and read what the plug-ins sent to outlets and the console.
#pragma once

#include "ext.h"
#include "ext_buffer.h"
#include "z_dsp.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vokhost {

/// One line of the console.
struct ConsoleLine {
    enum class Kind { Post, Error };
    Kind kind = Kind::Post;
    std::string source; ///< class name of the object the line is attributed to, or empty
    std::string text;   ///< the formatted text
    /// "source: text", or the text alone when no object is named.
    std::string str() const;
};

/// What the host keeps of the messages outlets send and of the console's lines is bounded: each
/// outlet, and the console, holds its newest entries within this many bytes (the newest one
/// always), dropping the oldest, so that a program that never reads them keeps bounded memory.
/// Applies from the next entry; default 1 MiB.
void setHistoryCapacity(std::size_t bytes);
std::size_t historyCapacity();
/// Bytes held now by the histories of every outlet and of the console together.
std::size_t historyBytes();

/// The console's lines held, oldest first: those since the last clearConsole(), less the
/// dropped ones.
std::vector<ConsoleLine> console();
/// Lines dropped from the console's history since the last clearConsole().
std::uint64_t consoleDropped();
void clearConsole();
/// Called with every new line as it is added (one line at a time, in order); empty to stop.
/// The sink must not post itself.
void setConsoleSink(std::function<void(const ConsoleLine&)> sink);
/// Clears the counters tests read: buffer locks, reference notifications, buffer views and the
/// values recorded by outlets.
void resetCounters();

// Modules. The search path is: the directories given here (a --path list), then those of the
// VOK_PATH environment variable (colon-separated; on Windows, semicolon-separated), then the
// externals/ folder of the build the running program belongs to.
void setSearchPath(std::vector<std::string> dirs);
std::vector<std::string> searchPath();
/// The externals/ folder found from the executable's own location upwards, or empty.
std::string externalsDir();
/// A module's file name: "<objectName>.so"; on Windows the external Max loads,
/// "<objectName>.mxe64".
std::string moduleFileName(const std::string& objectName);
/// The first "<dir>/<moduleFileName>" on the search path, or empty.
std::string findModule(const std::string& objectName);
/// Makes sure the class exists: opens its module and calls its ext_main once if needed.
bool load(const std::string& objectName);

// Atoms and text. In a text line, integers become A_LONG, other numbers A_FLOAT and everything
// else A_SYM.
t_atom atomLong(t_atom_long n);
t_atom atomFloat(double f);
t_atom atomSym(const std::string& s);
std::vector<t_atom> parseAtoms(const std::string& line);

// Objects.
/// "name arg ...": loads the class if needed and hands the arguments to its creation routine.
/// Null when the class is missing or the creation routine refuses (the console says why).
t_object* create(const std::string& line);
t_object* create(const std::string& name, const std::vector<t_atom>& args);
/// Frees an object: it leaves the signal chain first, then its free routine runs. No other
/// thread may be sending to it meanwhile.
void destroy(t_object* x);
/// Sends a message. A line starting with a number sends "int", "float" or "list". Refused
/// messages (unknown, host-only, wrong or missing arguments) give a console error and call
/// nothing; the result says whether a handler ran.
bool send(t_object* x, const std::string& line);
bool send(t_object* x, const std::string& selector, const std::vector<t_atom>& args);
/// Sends a message into an inlet (0 = leftmost): while the handler runs, proxy_getinlet(x) gives
/// that inlet. A signal inlet takes messages whether or not a cord brings it a signal.
bool sendToInlet(t_object* x, long inlet, const std::string& line);
bool sendToInlet(t_object* x, long inlet, const std::string& selector,
                 const std::vector<t_atom>& args);

std::string className(const t_object* x);
bool hasClass(const std::string& name);
/// A registered method: its selector and argument types (A_LONG, ..., A_CANT; empty for none).
struct MethodInfo {
    std::string name;
    std::vector<long> types;
};
/// The methods of a registered class in registration order.
std::vector<MethodInfo> methods(const std::string& className);
/// "long", "float", "symbol", "list" (A_GIMME), "host" (A_CANT), or the number.
std::string typeName(long type);

/// An attribute of a class, as added in its ext_main.
struct AttributeInfo {
    std::string name;
    std::string type; ///< "char", "long", "atom_long", "int32", "float32", "float64", "symbol", ...
    long flags = 0;   ///< ATTR_* flags; ATTR_SET_OPAQUE_USER marks a read-only attribute
    std::optional<double> min; ///< the lower limit the default setter applies
    std::optional<double> max; ///< the upper limit the default setter applies
    /// What an inspector shows ("label", "style", "enumvals", "default", ...) as text, in the
    /// order given.
    std::vector<std::pair<std::string, std::string>> decorations;
};
/// The attributes of a registered class, in the order added. An attribute is set by the message
/// "name value..." (unless read-only) or "@name value..." among the creation arguments; the
/// message "getname" sends "name value..." out of the object's dumpout outlet, or posts it when
/// the object has none.
std::vector<AttributeInfo> attributes(const std::string& className);
/// An attribute's value through its getter; nothing when x has no such attribute.
std::optional<std::vector<t_atom>> getAttribute(t_object* x, const std::string& name);

/// What a saved patcher keeps of an object beside its box text, in the box's
/// "saved_object_attributes": the name and value of each attribute its class marks with
/// CLASS_ATTR_SAVE, in the order the class added them.
using SavedAttributes = std::vector<std::pair<std::string, std::vector<t_atom>>>;
/// The saved attributes of x, read through their getters, as saving its patcher would keep them.
SavedAttributes savedAttributes(t_object* x);
/// Creates an object as a saved box is loaded: the line's arguments go to the creation routine
/// (its "@name" values included), then the saved attributes are set through their setters by
/// attr_dictionary_process, after attr_dictionary_check has named on the console any the class
/// lacks. A saved value thus wins over the box's own "@name" value. Null as create(line) gives.
t_object* createFromSaved(const std::string& line, const SavedAttributes& saved);

/// The text the object's "assist" writes for an inlet (ASSIST_INLET) or outlet (ASSIST_OUTLET),
/// or nothing when it writes nothing or has no "assist".
std::optional<std::string> assist(t_object* x, long kind, long index);
/// Calls the object's "dblclick"; false when it has none.
bool doubleClick(t_object* x);

/// Inlets, counted left to right: a signal object's inlets from z_dsp_setup, at least the left
/// inlet that every object has; 0 for something that is not a live object.
long inletCount(const t_object* x);
/// Outlets, counted left to right.
long outletCount(const t_object* x);
/// The outlet's type: "signal", "multichannelsignal", "int", or empty for an untyped outlet.
std::string outletType(const t_object* x, long outlet);
/// The integers among the messages the outlet holds (see outletMessages).
std::vector<t_atom_long> outletInts(const t_object* x, long outlet);
/// A message that went out of an outlet.
struct OutletMessage {
    double timeMs = 0.0;       ///< the scheduler's logical time when it was sent
    std::string selector;      ///< "int", "float", "bang", "list" or any other
    std::vector<t_atom> atoms; ///< the arguments
    /// "selector a b ...", numbers as Max prints them.
    std::string str() const;
};
/// The messages the outlet holds, oldest first: those sent since the last resetCounters() or
/// takeOutletMessages, less the dropped ones (see setHistoryCapacity).
std::vector<OutletMessage> outletMessages(const t_object* x, long outlet);
/// What an outlet sent since it was last taken from.
struct OutletTake {
    std::vector<OutletMessage> messages; ///< moved out of the outlet's history, oldest first
    std::uint64_t dropped = 0;           ///< sent before them but dropped to keep the bound
};
/// Moves the messages the outlet holds out to the caller, who then sees each message once: a
/// reader that takes after every block costs what was sent since.
OutletTake takeOutletMessages(const t_object* x, long outlet);
/// Messages copied, visited or moved out of outlet histories by outletMessages, outletInts and
/// takeOutletMessages since the last resetCounters(): what reading the outlets has cost.
std::uint64_t outletMessagesRead();

// The signal chain.
void setSampleRate(double hz); ///< what sys_getsr reports and dsp64 receives; default 44100
double sampleRate();
void setVectorSize(long frames); ///< frames per block, at least 1; default 64
long vectorSize();
/// Calls every signal object's "dsp64" and installs the perform routines they add.
bool compile();
/// Offline: runs blocks on the calling thread (compiling first if needed); messages may be
/// sent between calls or from other threads.
bool runBlocks(long count);
/// Live: compiles, then an audio thread of the host runs blocks back to back until stopLive.
/// The outputs are the audio thread's while it runs.
bool startLive();
void stopLive();
bool isLive();
/// Blocks run since the program started.
std::uint64_t blockCount();
/// The output vector of a channel of a signal outlet (0 = leftmost signal outlet) of the
/// compiled chain, vectorSize() doubles. Read it between offline blocks; empty when the object
/// has no such outlet or channel.
std::span<const double> signalOutput(const t_object* x, long signalOutlet, long channel = 0);
/// Channels of a signal outlet in the compiled chain: 1 for "signal", the object's count for
/// "multichannelsignal" (1 to 1024); 0 when the object or outlet is not in the chain.
long outputChannels(const t_object* x, long signalOutlet);
/// The vectors a signal inlet receives per block in the compiled chain: the widest cord's
/// channel count for an object that sets Z_MC_INLETS, else 1; 0 when not in the chain.
long inputChannels(const t_object* x, long inlet);

// Cords. A cord runs from a signal outlet (counted among all outlets, left to right, as
// outletType counts them) to a signal inlet, carrying every channel the outlet has. An inlet
// receives the sum of its cords, in the same block: the chain runs each object after the objects
// that feed it. Cords that would close a loop are refused. When a chain is compiled, a new or
// removed cord compiles it again at once (off the audio thread; the new chain is swapped in
// between blocks), as Max does when a patch is edited with audio on.
bool connect(t_object* from, long outlet, t_object* to, long inlet);
/// False when there is no such cord.
bool disconnect(t_object* from, long outlet, t_object* to, long inlet);
/// A source of signals that the embedding program writes: a signal object with one
/// multichannel outlet of `channels` channels (1 to 1024), to be connected like any other and
/// freed with destroy(). Null for a count out of range.
t_object* createFeed(long channels);
/// The vector a feed's channel sends in the next block, vectorSize() doubles of the compiled
/// chain, kept until written again or the chain is compiled anew (silence then). Write it
/// between offline blocks; empty before the feed is compiled or for a channel it lacks.
std::span<double> feedVector(t_object* feed, long channel);

// The scheduler and the main thread. Logical time (ms) follows the chain's blocks. Offline,
// runBlocks runs after each block, on its own thread, the clock tasks due by the next block's
// start in time order (equal times in arming order), each followed by the qelems it set, then
// any other queued qelems. Live, a scheduler thread of the host runs the clocks as the blocks
// pass, and the embedding program runs the qelems by calling runMainQueue. Outlets and qelems
// called on the audio path are refused, with a console line after the block.
/// The logical time in ms: a clock task's own while it runs, else the next block's start.
double logicalTime();
/// Runs, on the calling thread, the clock tasks due by untilMs in time order, each followed by
/// the main-thread work it queued; the number of tasks run.
long runScheduler(double untilMs);
/// Runs the qelems queued so far on the calling thread, as the main thread; the number run.
long runMainQueue();

/// Watches the blocks: afterBlock runs after the perform routines of every block, on the thread
/// that ran them (the audio thread when live), so it must allocate, lock and wait on nothing.
class BlockObserver {
public:
    virtual void afterBlock() noexcept VOK_NONBLOCKING = 0;

protected:
    ~BlockObserver() = default;
};
/// Installs the observer of every block, or none for null; returns once no block calls the one
/// it replaces. The observer must stay alive while installed.
void setBlockObserver(BlockObserver* observer);
/// Within afterBlock: a signal outlet's channel as the block just run left it, vectorSize()
/// doubles of the chain that ran it; empty when the object has no such outlet in that chain.
std::span<const double> blockOutput(const t_object* x, long signalOutlet,
                                    long channel = 0) noexcept VOK_NONBLOCKING;

// Buffers.
/// The whole contents of a buffer: frames × channels interleaved samples.
struct BufferData {
    std::int64_t frames = 0;    ///< frames, 0 or more
    std::int64_t channels = 1;  ///< channels, 0 or more
    double sampleRate = 44100.; ///< the buffer's own rate in Hz, any value
    std::vector<float> samples; ///< frames × channels samples, channels interleaved
    bool operator==(const BufferData&) const = default;
};
struct LockCounts {
    std::int64_t locks = 0;   ///< successful buffer_locksamples claims
    std::int64_t unlocks = 0; ///< buffer_unlocksamples calls
    bool operator==(const LockCounts&) const = default;
};
/// Creates or replaces a buffer of silence.
bool createBuffer(const std::string& name, std::int64_t frames, std::int64_t channels,
                  double sampleRate);
/// Creates or replaces a buffer with the given contents.
bool setBuffer(const std::string& name, const BufferData& data);
/// New frame and channel counts; the overlapping samples are kept, new ones are silent.
bool resizeBuffer(const std::string& name, std::int64_t frames, std::int64_t channels);
/// New samples in the same shape (frames × channels of them).
bool fillBuffer(const std::string& name, std::span<const float> samples);
/// Creates or replaces a buffer with a sound file's contents (WAV, AIFF, FLAC, ...).
bool readBuffer(const std::string& name, const std::string& path);
bool deleteBuffer(const std::string& name);
std::optional<BufferData> bufferData(const std::string& name);
/// The buffer object now bound to the name, or null.
t_buffer_obj* findBuffer(const std::string& name);
/// Claims and releases over all buffers, and of one buffer while it exists.
LockCounts lockCounts();
std::optional<LockCounts> bufferLockCounts(const std::string& name);
/// Calls of buffer_ref_notify.
std::int64_t refNotifyCount();
/// Buffer references alive: made by buffer_ref_new and not yet freed.
std::int64_t bufferRefCount();
/// Names of the buffers buffer_view was asked to show, in order.
std::vector<std::string> bufferViews();

} // namespace vokhost
