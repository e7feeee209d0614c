// Classes, objects, outlets and typed message dispatch, with the object side of the embedding
// interface.
#include "class_new_types.h"
#include "host_internal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace vokhost {

using namespace detail;

namespace {

/// The hidden header in front of a record, rounded up so that the record stays aligned.
constexpr std::size_t kHeaderSize = (sizeof(Instance) + alignof(std::max_align_t) - 1) /
                                    alignof(std::max_align_t) * alignof(std::max_align_t);

// Where this mutex and the outlets' mutex are both held, this one is taken first. resetOutlets(),
// historyBytes() and object_free() keep that order, and new code must too, or two threads can
// deadlock. A class that is made but not registered in CLASS_BOX appears in the classes list only.
struct Registry {
    std::mutex mutex;
    std::vector<std::unique_ptr<t_class>> classes; ///< every class made; never released
    std::unordered_map<t_symbol*, t_class*> box;   ///< classes registered in CLASS_BOX
    std::unordered_set<Instance*> objects;         ///< live objects
};

Registry& registry() {
    static auto* r = new Registry; // never destroyed: classes outlive every static
    return *r;
}

// One lock covers the message histories of all outlets as well as messagesRead; outlet_new() also
// appends to an object's outlet list under it.
std::mutex& outletMutex() {
    static auto* m = new std::mutex;
    return *m;
}

std::atomic<std::size_t> capacityBytes{std::size_t{1} << 20};
std::uint64_t messagesRead = 0; ///< guarded by the outlets' mutex

/// Heap bytes of a string beyond its own record (none while it fits in place).
std::size_t heapBytes(const std::string& s) noexcept {
    return s.capacity() > std::string().capacity() ? s.capacity() + 1 : 0;
}

t_class* makeClass(const char* name, method mnew, method mfree, long size) {
    auto c = std::make_unique<t_class>();
    c->name = gensym(name);
    c->mnew = mnew;
    c->mfree = mfree;
    c->size = size;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Each class has its own allocation, so the pointer handed out stays valid when the vector
    // grows.
    return r.classes.emplace_back(std::move(c)).get();
}

// Sorts an argument list into the handler shapes that call() can invoke. A leading A_CANT decides
// alone, whatever follows it. Otherwise two or more types have no kind: {A_LONG, A_LONG} gives
// nullopt, and class_addmethod() refuses the method.
std::optional<ArgKind> kindOf(const std::vector<long>& types) {
    if (types.empty()) {
        return ArgKind::None;
    }
    if (types[0] == A_CANT) {
        return ArgKind::Cant;
    }
    if (types.size() == 1) {
        switch (types[0]) {
        case A_LONG:
            return ArgKind::Long;
        case A_FLOAT:
            return ArgKind::Float;
        case A_SYM:
            return ArgKind::Sym;
        case A_GIMME:
            return ArgKind::Gimme;
        default:
            break;
        }
    }
    return std::nullopt;
}

std::string describe(const t_atom& a) {
    switch (a.a_type) {
    case A_LONG:
        return format("the number %lld", static_cast<long long>(a.a_w.w_long));
    case A_FLOAT:
        return format("the number %g", a.a_w.w_float);
    case A_SYM:
        return format("the symbol \"%s\"", a.a_w.w_sym ? a.a_w.w_sym->s_name : "");
    default:
        return format("an atom of type %d", a.a_type);
    }
}

/// The typed call of a found method, or the console error that replaces it.
bool call(t_object* x, const MethodEntry& m, long argc, const t_atom* argv) {
    const char* sel = m.name->s_name;
    if (m.kind == ArgKind::Cant) {
        errorOn(x, format("\"%s\" is sent by the host only, not as a message", sel));
        return false;
    }
    if (m.kind == ArgKind::Gimme) {
        std::vector<t_atom> args(argv, argv + argc); // the handler may write into its atoms
        // The cast must match the handler's real signature. Nothing checks that here: the kind,
        // fixed by the types given to class_addmethod(), is what selects the cast in each branch.
        as<void (*)(void*, t_symbol*, long, t_atom*)>(m.fn)(x, m.name, argc, args.data());
        return true;
    }
    if (m.kind == ArgKind::None) {
        if (argc != 0) {
            errorOn(x, format("\"%s\" takes no arguments", sel));
            return false;
        }
        as<void (*)(void*)>(m.fn)(x);
        return true;
    }
    // The kinds left are Sym, Long and Float, which take exactly one atom, so argv[0] is read only
    // after both count checks.
    if (argc == 0) {
        errorOn(x, format("\"%s\" needs an argument", sel));
        return false;
    }
    if (argc > 1) {
        errorOn(x, format("\"%s\" takes one argument, not %ld", sel, argc));
        return false;
    }
    const t_atom& a = argv[0];
    const bool number = a.a_type == A_LONG || a.a_type == A_FLOAT;
    if (m.kind == ArgKind::Sym) {
        if (a.a_type != A_SYM) {
            errorOn(x, format("\"%s\" needs a symbol, not %s", sel, describe(a).c_str()));
            return false;
        }
        as<void (*)(void*, t_symbol*)>(m.fn)(x, atom_getsym(&a));
        return true;
    }
    if (!number) {
        errorOn(x, format("\"%s\" needs a number, not %s", sel, describe(a).c_str()));
        return false;
    }
    if (m.kind == ArgKind::Long) {
        // A float sent to a long handler loses its fraction: 2.7 arrives as 2 and -2.7 as -2.
        const t_atom_long n = a.a_type == A_LONG ? a.a_w.w_long : toLong(a.a_w.w_float);
        as<void (*)(void*, t_atom_long)>(m.fn)(x, n);
    } else {
        const double f = a.a_type == A_LONG ? static_cast<double>(a.a_w.w_long) : a.a_w.w_float;
        as<void (*)(void*, double)>(m.fn)(x, f);
    }
    return true;
}

// Numbers the outlets from the left. With A, B and C created in that order, outlet 0 is C (index 3
// - 1 - 0 = 2) and outlet 2 is A (index 0). Gives null for a non-object or a number out of range.
Outlet* outletAt(const t_object* x, long outlet) {
    Instance* in = instanceOf(x);
    if (!in || outlet < 0 || outlet >= static_cast<long>(in->outlets.size())) {
        return nullptr;
    }
    // Outlets stand right to left in creation order.
    return in->outlets[in->outlets.size() - 1 - static_cast<std::size_t>(outlet)].get();
}

void resetOutlets() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::lock_guard outlets(outletMutex());
    for (Instance* in : r.objects) {
        for (auto& o : in->outlets) {
            o->sent.clear();
        }
    }
    messagesRead = 0;
}

} // namespace

namespace detail {

/// Truncates toward zero; NaN gives 0 and values beyond the 64-bit range saturate.
t_atom_long toLong(double v) {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (std::isnan(v)) {
        return 0;
    }
    // The largest 64-bit integer, 2^63 - 1, has no exact double, so the first double that no
    // longer fits is 2^63 itself, hence >=. At the lower end -2^63 does fit, hence the plain <
    // below.
    if (v >= kTwoTo63) {
        return std::numeric_limits<t_atom_long>::max();
    }
    if (v < -kTwoTo63) {
        return std::numeric_limits<t_atom_long>::min();
    }
    return static_cast<t_atom_long>(v);
}

t_class* boxClass(const std::string& name) {
    t_symbol* s = gensym(name.c_str());
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.box.find(s);
    return it == r.box.end() ? nullptr : it->second;
}

// Steps back from the record to the hidden header that object_alloc() placed kHeaderSize bytes
// before it. The magic number is the only test, so x must be null or point to readable memory that
// holds at least a t_object.
Instance* instanceOf(const void* x) {
    if (!x || static_cast<const t_object*>(x)->o_magic != OB_MAGIC) {
        return nullptr;
    }
    const auto* record = static_cast<const unsigned char*>(x);
    return reinterpret_cast<Instance*>(const_cast<unsigned char*>(record - kHeaderSize));
}

t_class* classOf(const void* x) {
    const Instance* in = instanceOf(x);
    return in ? in->cls : nullptr;
}

// Selectors are compared as pointers, which works because gensym() gives one symbol per text. The
// result points into the class's method vector; it stays valid once the class is registered, since
// class_addmethod() then adds nothing more.
const MethodEntry* findMethod(const void* x, const t_symbol* selector) {
    if (const t_class* c = classOf(x)) {
        for (const MethodEntry& m : c->methods) {
            if (m.name == selector) {
                return &m;
            }
        }
    }
    return nullptr;
}

const MethodEntry* findMethod(const void* x, const char* selector) {
    return findMethod(x, gensym(selector));
}

long signalOutletCount(const t_object* x) {
    return static_cast<long>(signalOutlets(x).size());
}

// Keeps the left-to-right outlet numbers, not positions among the signal outlets: for outlets of
// type signal, int, signal the listed indices are 0 and 2.
std::vector<SignalOutlet> signalOutlets(const t_object* x) {
    std::vector<SignalOutlet> list;
    const long n = outletCount(x);
    for (long i = 0; i < n; ++i) {
        const t_symbol* type = outletAt(x, i)->type;
        if (type == gensym("signal") || type == gensym("multichannelsignal")) {
            list.push_back({i, type == gensym("multichannelsignal")});
        }
    }
    return list;
}

std::size_t heldBytes(const OutletMessage& m) noexcept {
    return sizeof m + heapBytes(m.selector) + m.atoms.capacity() * sizeof(t_atom);
}

std::size_t heldBytes(const ConsoleLine& line) noexcept {
    return sizeof line + heapBytes(line.source) + heapBytes(line.text);
}

// The sending functions of the host interface end here: the message is stored in the outlet's own
// history, stamped with the logical time, and is not passed on to another object. The audio-path
// refusal must stay first, because everything after it may allocate or lock. A null outlet also
// gives false.
bool recordOutlet(t_outlet* o, const char* selector, long argc, const t_atom* argv) {
    if (!o || refuseOnAudioPath(static_cast<Outlet*>(o)->owner, true)) {
        return false;
    }
    const double now = logicalTime();
    try {
        std::vector<t_atom> atoms;
        if (argv) {
            atoms.assign(argv, argv + std::max(0L, argc));
        }
        OutletMessage m{now, selector, std::move(atoms)};
        // Locked only now, so that copying the atoms does not hold up other threads.
        std::lock_guard lock(outletMutex());
        static_cast<Outlet*>(o)->sent.push(std::move(m), historyCapacity());
    } catch (const std::bad_alloc&) {
        // The message is not recorded; the sender goes on.
    }
    return true;
}

// For classes the host makes itself, such as the scheduler's clock. They have no creation routine,
// and create() calls mnew without testing it, so they belong in CLASS_NOBOX.
t_class* internalClass(const char* name, method mfree, long size) {
    return makeClass(name, nullptr, mfree, size);
}

} // namespace detail

void resetCounters() {
    resetOutlets();
    resetBufferCounters();
}

void setHistoryCapacity(std::size_t bytes) {
    capacityBytes.store(bytes);
}

std::size_t historyCapacity() {
    return capacityBytes.load();
}

std::size_t historyBytes() {
    std::size_t bytes = consoleBytes();
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::lock_guard outlets(outletMutex());
    for (const Instance* in : r.objects) {
        for (const auto& o : in->outlets) {
            bytes += o->sent.bytes();
        }
    }
    return bytes;
}

// Atoms and text.

t_atom atomLong(t_atom_long n) {
    t_atom a{};
    a.a_type = A_LONG;
    a.a_w.w_long = n;
    return a;
}

t_atom atomFloat(double f) {
    t_atom a{};
    a.a_type = A_FLOAT;
    a.a_w.w_float = f;
    return a;
}

t_atom atomSym(const std::string& s) {
    t_atom a{};
    a.a_type = A_SYM;
    a.a_w.w_sym = gensym(s.c_str());
    return a;
}

namespace {

/// A token of decimal number syntax: sign, digits with an optional point, optional exponent.
bool isNumber(const std::string& t, bool& integer) {
    // The token must not be empty, as t[0] is read at once. parseAtoms() cuts tokens between
    // whitespace, so each has at least one character.
    std::size_t i = t[0] == '-' || t[0] == '+' ? 1 : 0;
    std::size_t digits = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
        ++i, ++digits;
    }
    integer = i == t.size() && digits > 0;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
            ++i, ++digits;
        }
    }
    // A lone sign or point has no digits and stays a symbol, while "5." and ".5" are numbers.
    if (digits == 0) {
        return false;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        std::size_t j = i + 1;
        j += j < t.size() && (t[j] == '-' || t[j] == '+');
        const std::size_t first = j;
        while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) {
            ++j;
        }
        // An exponent counts only with a digit: "1e5" passes, but for "1e" i stays on the 'e', the
        // final test fails and the token becomes a symbol.
        i = j > first ? j : i;
    }
    return i == t.size();
}

} // namespace

// Splits at whitespace only; quotes and escapes have no special meaning, so a symbol made here
// cannot contain a space. "set 3 0.5" gives a symbol, a long and a float, and a blank line gives
// an empty list.
std::vector<t_atom> parseAtoms(const std::string& line) {
    std::vector<t_atom> atoms;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const std::size_t begin = line.find_first_not_of(" \t\r\n", pos);
        if (begin == std::string::npos) {
            break;
        }
        const std::size_t end = std::min(line.find_first_of(" \t\r\n", begin), line.size());
        const std::string token = line.substr(begin, end - begin);
        pos = end;
        bool integer = false;
        if (!isNumber(token, integer)) {
            atoms.push_back(atomSym(token));
            continue;
        }
        // strtoll() reports overflow through errno but does not clear it on success, so it is
        // reset first. An integer beyond the 64-bit range then goes to strtod():
        // "9223372036854775808" becomes the float 2^63.
        errno = 0;
        const long long n = integer ? std::strtoll(token.c_str(), nullptr, 10) : 0;
        if (integer && errno == 0) {
            atoms.push_back(atomLong(n));
        } else {
            atoms.push_back(atomFloat(std::strtod(token.c_str(), nullptr)));
        }
    }
    return atoms;
}

// Objects.

t_object* create(const std::string& line) {
    std::vector<t_atom> atoms = parseAtoms(line);
    if (atoms.empty() || atoms[0].a_type != A_SYM) {
        postLine(ConsoleLine::Kind::Error, "",
                 format("create: \"%s\" names no object", line.c_str()));
        return nullptr;
    }
    const std::string name = atoms[0].a_w.w_sym->s_name;
    atoms.erase(atoms.begin());
    return create(name, atoms);
}

t_object* create(const std::string& name, const std::vector<t_atom>& args) {
    if (!load(name)) {
        return nullptr;
    }
    // Not null: load() returned true, so the class is in the box map, from which nothing is
    // removed.
    t_class* c = boxClass(name);
    std::vector<t_atom> argv = args; // the creation routine may write into its atoms
    void* x = as<void* (*)(t_symbol*, long, t_atom*)>(c->mnew)(
        c->name, static_cast<long>(argv.size()), argv.data());
    if (!x) {
        postLine(ConsoleLine::Kind::Error, name, "could not create the object");
    }
    return static_cast<t_object*>(x);
}

void destroy(t_object* x) {
    object_free(x);
}

namespace {

/// The inlet of the message being handled on this thread, for proxy_getinlet.
struct InletScope {
    const void* object;
    long inlet;
};
thread_local InletScope currentInlet{nullptr, 0};

// Looks for the selector's own method, then for the other number method, and only then asks
// attributeMessage(), so a method hides an attribute of the same name. If a class has int but no
// float, the message "2.7" ends in the int handler, where call() truncates it to 2.
bool dispatch(t_object* x, const std::string& selector, const std::vector<t_atom>& args) {
    if (!classOf(x)) {
        postLine(ConsoleLine::Kind::Error, "",
                 format("\"%s\" sent to something that is not an object", selector.c_str()));
        return false;
    }
    const MethodEntry* m = findMethod(x, selector.c_str());
    // As in Max, a number reaches the other number method when its own is missing.
    if (!m && (selector == "int" || selector == "float")) {
        m = findMethod(x, selector == "int" ? "float" : "int");
    }
    if (!m) {
        if (const std::optional<bool> handled = attributeMessage(x, selector, args)) {
            return *handled;
        }
        errorOn(x, format("doesn't understand \"%s\"", selector.c_str()));
        return false;
    }
    return call(x, *m, static_cast<long>(args.size()), args.data());
}

} // namespace

bool send(t_object* x, const std::string& line) {
    return sendToInlet(x, 0, line);
}

bool send(t_object* x, const std::string& selector, const std::vector<t_atom>& args) {
    return sendToInlet(x, 0, selector, args);
}

bool sendToInlet(t_object* x, long inlet, const std::string& line) {
    std::vector<t_atom> atoms = parseAtoms(line);
    if (atoms.empty()) {
        errorOn(x, "empty message");
        return false;
    }
    if (atoms[0].a_type == A_SYM) {
        const std::string selector = atoms[0].a_w.w_sym->s_name;
        atoms.erase(atoms.begin());
        return sendToInlet(x, inlet, selector, atoms);
    }
    // A line that starts with a number names no selector, so one is chosen: "5" goes as int, "2.5"
    // as float, "3 foo" as list. The atoms all stay arguments, whereas a leading symbol is taken
    // off above.
    const char* selector = atoms.size() > 1 ? "list" : atoms[0].a_type == A_LONG ? "int" : "float";
    return sendToInlet(x, inlet, selector, atoms);
}

bool sendToInlet(t_object* x, long inlet, const std::string& selector,
                 const std::vector<t_atom>& args) {
    // A non-object skips the inlet check so that dispatch() can report it with its own message.
    if (classOf(x) && (inlet < 0 || inlet >= inletCount(x))) {
        errorOn(x, format("\"%s\" sent to inlet %ld; the object has %ld", selector.c_str(), inlet,
                          inletCount(x)));
        return false;
    }
    // The outer scope is restored rather than cleared because handlers may send messages
    // themselves. Once the inner message returns, proxy_getinlet() must again give the inlet of
    // the outer one.
    const InletScope outer = currentInlet;
    currentInlet = {x, inlet};
    const bool handled = dispatch(x, selector, args);
    currentInlet = outer;
    return handled;
}

std::string className(const t_object* x) {
    const t_class* c = classOf(x);
    return c ? c->name->s_name : "";
}

bool hasClass(const std::string& name) {
    return boxClass(name) != nullptr;
}

std::vector<MethodInfo> methods(const std::string& name) {
    std::vector<MethodInfo> list;
    if (const t_class* c = boxClass(name)) {
        for (const MethodEntry& m : c->methods) {
            list.push_back({m.name->s_name, m.types});
        }
    }
    return list;
}

std::string typeName(long type) {
    switch (type) {
    case A_LONG:
        return "long";
    case A_FLOAT:
        return "float";
    case A_SYM:
        return "symbol";
    case A_GIMME:
        return "list";
    case A_CANT:
        return "host";
    default:
        return std::to_string(type);
    }
}

std::optional<std::string> assist(t_object* x, long kind, long index) {
    const MethodEntry* m = findMethod(x, "assist");
    if (!m || m->kind != ArgKind::Cant) {
        return std::nullopt;
    }
    // A marker fill shows whether the handler wrote anything at all.
    constexpr char kUnwritten = '\x7f';
    // A handler that writes an empty string puts '\0' first and gives "", while one that writes
    // nothing leaves only markers and gives nullopt.
    std::string text(ASSIST_MAX_STRING_LEN + 1, kUnwritten);
    as<void (*)(void*, void*, long, long, char*)>(m->fn)(x, nullptr, kind, index, text.data());
    if (text.find_first_not_of(kUnwritten) == std::string::npos) {
        return std::nullopt;
    }
    // Cuts at the terminator. If there is none, find() gives npos and the length limit applies
    // instead.
    text.resize(std::min(text.find('\0'), static_cast<std::size_t>(ASSIST_MAX_STRING_LEN)));
    return text;
}

// Calls the handler directly, since call() refuses A_CANT methods. A dblclick method of another
// kind is not called and gives false.
bool doubleClick(t_object* x) {
    const MethodEntry* m = findMethod(x, "dblclick");
    if (!m || m->kind != ArgKind::Cant) {
        return false;
    }
    as<void (*)(void*)>(m->fn)(x);
    return true;
}

// The record is read as a t_pxobject only when the class has dsp set, because other records need
// not have a z_count. An object has at least one inlet, so a z_count of 0 gives 1; a non-object
// gives 0.
long inletCount(const t_object* x) {
    const t_class* c = classOf(x);
    if (c == nullptr) {
        return 0;
    }
    const long signals = c->dsp ? reinterpret_cast<const t_pxobject*>(x)->z_count : 0;
    return std::max(1L, signals);
}

long outletCount(const t_object* x) {
    const Instance* in = instanceOf(x);
    return in ? static_cast<long>(in->outlets.size()) : 0;
}

std::string outletType(const t_object* x, long outlet) {
    const Outlet* o = outletAt(x, outlet);
    return o && o->type ? o->type->s_name : "";
}

// Picks out the int messages with exactly one atom and leaves the history in place. The counter
// still grows by the whole history, since each entry is looked at: with ten messages, three of
// them ints, the result has three values and messagesRead rises by ten.
std::vector<t_atom_long> outletInts(const t_object* x, long outlet) {
    const Outlet* o = outletAt(x, outlet);
    std::lock_guard lock(outletMutex());
    std::vector<t_atom_long> ints;
    if (o) {
        messagesRead += o->sent.entries().size();
        for (const OutletMessage& m : o->sent.entries()) {
            if (m.selector == "int" && m.atoms.size() == 1) {
                ints.push_back(m.atoms[0].a_w.w_long);
            }
        }
    }
    return ints;
}

std::string OutletMessage::str() const {
    std::string text = selector;
    for (const t_atom& a : atoms) {
        text += text.empty() ? "" : " ";
        if (a.a_type == A_LONG) {
            text += std::to_string(a.a_w.w_long);
        } else if (a.a_type == A_FLOAT) {
            // to_chars() writes the shortest text that reads back as the same value, which fits in
            // 32 characters. A whole float has no point, so 2.0 prints like the long 2.
            char number[32];
            const auto end = std::to_chars(number, number + sizeof number, a.a_w.w_float).ptr;
            text.append(number, end);
        } else {
            text += atom_getsym(&a)->s_name;
        }
    }
    return text;
}

std::vector<OutletMessage> outletMessages(const t_object* x, long outlet) {
    const Outlet* o = outletAt(x, outlet);
    std::lock_guard lock(outletMutex());
    if (!o) {
        return {};
    }
    messagesRead += o->sent.entries().size();
    // Copied while the lock is held, so the caller can read the result while other threads go on
    // recording.
    return {o->sent.entries().begin(), o->sent.entries().end()};
}

OutletTake takeOutletMessages(const t_object* x, long outlet) {
    Outlet* o = outletAt(x, outlet);
    std::lock_guard lock(outletMutex());
    if (!o) {
        return {};
    }
    OutletTake take;
    take.dropped = o->sent.dropped();
    take.messages = o->sent.take();
    messagesRead += take.messages.size();
    return take;
}

std::uint64_t outletMessagesRead() {
    std::lock_guard lock(outletMutex());
    return messagesRead;
}

} // namespace vokhost

using namespace vokhost;
using namespace vokhost::detail;

// The host interface.

t_class* vok_class_new_types(const char* name, method mnew, method mfree, long size,
                             const long* types, int count) {
    const std::string n = name ? name : "";
    // The count is tested before types[0] is read. A_GIMME is required because create() calls mnew
    // with the symbol, count and atoms signature.
    if (!mnew || count != 1 || types[0] != A_GIMME) {
        postLine(ConsoleLine::Kind::Error, n,
                 "class_new: the creation routine must be given and take A_GIMME");
        return nullptr;
    }
    // A record must begin with a t_object, since object_alloc() writes o_magic there and
    // instanceOf() reads it. The cast keeps the comparison signed, so a negative size fails too.
    if (size < static_cast<long>(sizeof(t_object))) {
        postLine(ConsoleLine::Kind::Error, n,
                 format("class_new: a record of %ld bytes cannot hold its t_object header", size));
        return nullptr;
    }
    return makeClass(n.c_str(), mnew, mfree, size);
}

t_max_err class_addmethod(t_class* c, const method m, const char* name, ...) {
    if (!c || !m || !name) {
        postLine(ConsoleLine::Kind::Error, c ? c->name->s_name : "",
                 "class_addmethod: missing class, handler or name");
        return MAX_ERR_INVALID_PTR;
    }
    std::vector<long> types;
    va_list args;
    va_start(args, name);
    // The types come as int arguments closed by A_NOTHING; without that end mark, collecting stops
    // at VOK_MAX_TYPES.
    for (long t = va_arg(args, int); t != A_NOTHING && types.size() < VOK_MAX_TYPES;
         t = va_arg(args, int)) {
        types.push_back(t);
    }
    va_end(args);
    const std::optional<ArgKind> kind = kindOf(types);
    std::string problem;
    // Registration closes the method list: findMethod() walks it without a lock and returns
    // pointers into it, which a later push_back could leave dangling.
    if (c->registered) {
        problem = "the class is already registered";
    } else if (!kind) {
        problem = "unsupported argument list (none, one A_LONG, A_FLOAT or A_SYM, A_GIMME, A_CANT)";
    } else if (std::any_of(c->methods.begin(), c->methods.end(),
                           [&](const MethodEntry& e) { return e.name == gensym(name); })) {
        problem = "the class already has this method";
    }
    if (!problem.empty()) {
        postLine(ConsoleLine::Kind::Error, c->name->s_name,
                 format("class_addmethod \"%s\": %s", name, problem.c_str()));
        return MAX_ERR_GENERIC;
    }
    c->methods.push_back({gensym(name), m, *kind, std::move(types)});
    return MAX_ERR_NONE;
}

// CLASS_BOX makes the class visible to boxClass() and so to create(); CLASS_NOBOX only marks it
// registered. If the name is taken, the earlier class stays in place and c remains unregistered.
t_max_err class_register(t_symbol* name_space, t_class* c) {
    if (!c || c->registered) {
        return MAX_ERR_INVALID_PTR;
    }
    if (name_space == CLASS_BOX) {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        if (!r.box.emplace(c->name, c).second) {
            postLine(ConsoleLine::Kind::Error, c->name->s_name,
                     "class_register: a class of this name is already registered");
            return MAX_ERR_DUPLICATE;
        }
    } else if (name_space != CLASS_NOBOX) {
        postLine(ConsoleLine::Kind::Error, c->name->s_name,
                 "class_register: the name space must be CLASS_BOX or CLASS_NOBOX");
        return MAX_ERR_GENERIC;
    }
    c->registered = true;
    return MAX_ERR_NONE;
}

// Makes one block: the Instance, padding up to kHeaderSize, then the record of c->size bytes,
// whose address is returned. Apart from o_magic the record starts as zero bytes. The Instance is
// built in place inside calloc() memory, so its destructor must be called by hand before free(),
// as object_free() does. The class's creation routine is not called here.
void* object_alloc(t_class* c) {
    if (!c) {
        return nullptr;
    }
    void* memory = std::calloc(1, kHeaderSize + static_cast<std::size_t>(c->size));
    if (!memory) {
        return nullptr;
    }
    auto* in = new (memory) Instance{c, {}};
    auto* x = reinterpret_cast<t_object*>(static_cast<unsigned char*>(memory) + kHeaderSize);
    x->o_magic = OB_MAGIC;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    try {
        r.objects.insert(in);
    } catch (const std::bad_alloc&) {
        // Out of memory: no object, as the C interface promises, rather than an exception.
        in->~Instance();
        std::free(memory);
        return nullptr;
    }
    return x;
}

t_max_err object_free(void* x) {
    Instance* in = instanceOf(x);
    if (!in) {
        return MAX_ERR_INVALID_PTR;
    }
    auto* ob = static_cast<t_object*>(x);
    // Out of the chain before anything is released, whatever the free routine does.
    leaveChain(ob);
    // The free routine still sees a whole object, with magic number, class and outlets intact. No
    // registry or outlet lock is held, so it can send messages and free other objects, such as its
    // clocks.
    if (in->cls->mfree) {
        as<void (*)(void*)>(in->cls->mfree)(x);
    }
    {
        // Both locks cover the removal and the destructor, so resetOutlets() and historyBytes() on
        // another thread find the object either whole or gone.
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        std::lock_guard outlets(outletMutex());
        r.objects.erase(in);
        ob->o_magic = 0;
        in->~Instance();
    }
    // The block begins at the header, so the header's address goes to free(), not x.
    std::free(in);
    return MAX_ERR_NONE;
}

// Goes around the checks of call(): A_CANT methods can be reached here, the argument count is not
// compared with the method's types, and an unknown selector gives null without a console line.
void* object_method_imp(void* x, void* sym, void* p1, void* p2, void* p3, void* p4, void* p5,
                        void* p6, void* p7, void* p8) {
    const MethodEntry* m = findMethod(x, static_cast<const t_symbol*>(sym));
    if (!m) {
        return nullptr;
    }
    if (m->kind == ArgKind::Float) {
        errorOn(x,
                format("\"%s\" takes a float, which cannot travel as a pointer", m->name->s_name));
        return nullptr;
    }
    // Every argument goes as a pointer-sized value, as the handler's own list expects.
    using Raw = void* (*)(void*, void*, void*, void*, void*, void*, void*, void*, void*);
    return as<Raw>(m->fn)(x, p1, p2, p3, p4, p5, p6, p7, p8);
}

// Has a meaning only while this thread handles a message to master. In other cases, such as when
// the innermost message went to another object, it gives 0, the same as for the left inlet.
long proxy_getinlet(t_object* master) {
    const auto& scope = vokhost::currentInlet;
    return scope.object == master ? scope.inlet : 0;
}

// The object's list owns the outlet until object_free(). Each new outlet becomes number 0 and
// moves the earlier ones one place to the right, so the rightmost must be created first. With a
// null s, outletType() gives an empty string.
void* outlet_new(void* x, const char* s) {
    Instance* in = instanceOf(x);
    if (!in) {
        return nullptr;
    }
    try {
        auto o = std::make_unique<Outlet>();
        o->owner = static_cast<t_object*>(x);
        o->type = s ? gensym(s) : nullptr;
        std::lock_guard lock(outletMutex());
        return in->outlets.emplace_back(std::move(o)).get();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* intout(void* x) {
    return outlet_new(x, "int");
}

// Gives back the outlet itself as the sign of success and null when recordOutlet() returns false;
// the sending functions below do the same.
void* outlet_int(t_outlet* o, t_atom_long n) {
    t_atom a = atomLong(n);
    return recordOutlet(o, "int", 1, &a) ? o : nullptr;
}

void* outlet_float(t_outlet* o, double f) {
    t_atom a = atomFloat(f);
    return recordOutlet(o, "float", 1, &a) ? o : nullptr;
}

void* outlet_bang(t_outlet* o) {
    return recordOutlet(o, "bang", 0, nullptr) ? o : nullptr;
}

// The symbol argument is ignored, and the selector recorded is "list" in any case.
void* outlet_list(t_outlet* o, t_symbol*, short ac, t_atom* av) {
    return recordOutlet(o, "list", ac, av) ? o : nullptr;
}

void* outlet_anything(t_outlet* o, t_symbol* s, short ac, t_atom* av) {
    return recordOutlet(o, s ? s->s_name : "", ac, av) ? o : nullptr;
}

void* floatout(void* x) {
    return outlet_new(x, "float");
}

void* listout(void* x) {
    return outlet_new(x, "list");
}

void* bangout(void* x) {
    return outlet_new(x, "bang");
}
