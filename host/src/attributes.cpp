// Attributes: attribute objects added to classes, their default and custom accessors, the
// "name value..." and "getname" messages, "@name value..." creation arguments, the C access
// functions, and what an inspector would show (recorded, for vok describe).
#include "host_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vokhost::detail {

/// An attribute object's record; the description lives beside it, made with new.
struct AttributeRecord {
    // Must stay the first member: attr_offset_new hands out its address as the attribute, and
    // asAttribute casts that same address back to the whole record.
    t_object ob;
    // Set by attr_offset_new straight after allocation. The functions below dereference it without
    // a null check.
    struct Description* d;
};

struct Description {
    t_symbol* name = nullptr;
    t_symbol* type = nullptr;
    long flags = 0;
    method get = nullptr; ///< custom getter, or null for the default
    method set = nullptr; ///< custom setter, or null for the default
    // Bytes from the start of the object to the member. attr_offset_new refuses anything below
    // sizeof(t_object), so a default set cannot land in the object header.
    long offset = 0;
    // Each bound has its own switch; min and max mean nothing while theirs is false.
    bool clipMin = false;
    bool clipMax = false;
    double min = 0.0;
    double max = 0.0;
    std::vector<std::pair<t_symbol*, std::vector<t_atom>>> decorations; ///< in the order added
};

} // namespace vokhost::detail

namespace vokhost {

using namespace detail;

namespace {

// Guards the decorations lists of all classes. The mutex is allocated and never deleted, so it can
// still be locked while static objects are being destroyed.
std::mutex& decorationMutex() {
    static auto* m = new std::mutex;
    return *m;
}

// Replaces one accessor of an attribute. Passing a null method brings back the default one, since
// setValue and getValue test for null; a name other than "get" or "set" changes nothing.
void* attrSetMethod(AttributeRecord* a, t_symbol* which, method m) {
    if (which == gensym("get")) {
        a->d->get = m;
    } else if (which == gensym("set")) {
        a->d->set = m;
    }
    return nullptr;
}

void* attrName(AttributeRecord* a) {
    return a->d->name;
}

void* attrType(AttributeRecord* a) {
    return a->d->type;
}

// The flags travel in the pointer value itself: flags of 5 come back as the address 5, which must
// be cast to an integer and not dereferenced.
void* attrFlags(AttributeRecord* a) {
    return reinterpret_cast<void*>(static_cast<t_ptr_int>(a->d->flags));
}

// Overwrites the whole set of flags. To add one bit, a caller has to read the flags with
// "getflags" and combine them first.
void* attrSetFlags(AttributeRecord* a, void* flags) {
    a->d->flags = static_cast<long>(reinterpret_cast<t_ptr_int>(flags));
    return nullptr;
}

// The class is built on the first call and then reused. asAttribute recognises attributes by this
// one pointer, so there must not be a second copy of the class.
t_class* attributeClass() {
    static t_class* c = [] {
        t_class* cls = internalClass("attribute", nullptr, sizeof(AttributeRecord));
        class_addmethod(cls, handler(attrSetMethod), "setmethod", A_CANT, 0);
        class_addmethod(cls, handler(attrName), "getname", A_CANT, 0);
        class_addmethod(cls, handler(attrType), "gettype", A_CANT, 0);
        class_addmethod(cls, handler(attrFlags), "getflags", A_CANT, 0);
        class_addmethod(cls, handler(attrSetFlags), "setflags", A_CANT, 0);
        class_register(CLASS_NOBOX, cls);
        return cls;
    }();
    return c;
}

// Guards the C functions that receive an untyped pointer: anything whose class is not the
// attribute class gives null instead of being cast.
AttributeRecord* asAttribute(void* x) {
    return classOf(x) == attributeClass() ? static_cast<AttributeRecord*>(x) : nullptr;
}

// Any type name other than these three counts as a number, even an unknown one. defaultSet then
// turns the unknown type down in its last branch.
bool isNumberType(const t_symbol* type) {
    return type != gensym("symbol") && type != gensym("atom") && type != gensym("object");
}

// The maximum is applied last, so it wins if the bounds cross: with min 10 and max 5, a value of 7
// becomes 10 and then 5.
double clipped(const Description& d, double v) {
    if (d.clipMin && v < d.min) {
        v = d.min;
    }
    if (d.clipMax && v > d.max) {
        v = d.max;
    }
    return v;
}

// T must be the member's real type and the member must be aligned for it, as std::atomic_ref
// requires. A wider T would also overwrite the bytes that follow.
template <class T> void store(t_object* x, long offset, T value) {
    auto* field = reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(x) + offset);
    // Whole, for a perform routine that reads it meanwhile.
    std::atomic_ref<T>(*field).store(value);
}

// Counterpart of store. defaultGet has to pick the same T for a type name as defaultSet does.
template <class T> T load(t_object* x, long offset) {
    auto* field = reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(x) + offset);
    return std::atomic_ref<T>(*field).load();
}

/// The default setter: the first atom into the member, clipped by the filter.
t_max_err defaultSet(t_object* x, const Description& d, long ac, const t_atom* av) {
    // An empty value is refused before anything is written, so the member keeps what it had.
    if (ac < 1) {
        return MAX_ERR_GENERIC;
    }
    const t_atom& a = av[0];
    const bool number = a.a_type == A_LONG || a.a_type == A_FLOAT;
    // Numbers for the number types, a symbol for a symbol; an atom attribute takes any atom.
    if ((isNumberType(d.type) && !number) || (d.type == gensym("symbol") && a.a_type != A_SYM) ||
        (d.type == gensym("object") && a.a_type != A_OBJ)) {
        return MAX_ERR_GENERIC;
    }
    // Float and integer forms are clipped separately. Deriving the integer from f would lose
    // digits, as a double cannot hold every 64-bit integer: 9007199254740993 would come back as
    // 9007199254740992.
    const double f = clipped(d, atom_getfloat(&a));
    t_atom_long integer = atom_getlong(&a);
    // Rounds the bound inwards, so the stored integer still satisfies it. With min 0.5, an
    // argument of 0.7 reads as integer 0, is below the bound and becomes 1; plain truncation of
    // the bound would give 0 again. Likewise, max 2.5 turns 3 into 2.
    if (d.clipMin && static_cast<double>(integer) < d.min) {
        integer = toLong(std::ceil(d.min));
    }
    if (d.clipMax && static_cast<double>(integer) > d.max) {
        integer = toLong(std::floor(d.max));
    }
    // The integer types narrow after clipping, so a value outside the member's range wraps unless
    // a clip prevents it: 300 into a char is stored as 44.
    if (d.type == gensym("char")) {
        store<char>(x, d.offset, static_cast<char>(integer));
    } else if (d.type == gensym("long")) {
        store<long>(x, d.offset, static_cast<long>(integer));
    } else if (d.type == gensym("atom_long")) {
        store<t_atom_long>(x, d.offset, integer);
    } else if (d.type == gensym("int32")) {
        store<std::int32_t>(x, d.offset, static_cast<std::int32_t>(integer));
    } else if (d.type == gensym("float32")) {
        store<float>(x, d.offset, static_cast<float>(f));
    } else if (d.type == gensym("float64")) {
        store<double>(x, d.offset, f);
    } else if (d.type == gensym("symbol")) {
        store<t_symbol*>(x, d.offset, a.a_w.w_sym);
    } else if (d.type == gensym("atom")) {
        // Copies the type tag along with the value, so the getter returns the same kind of atom.
        // The clip has no effect here, because the original atom is copied and not f or integer.
        std::memcpy(reinterpret_cast<unsigned char*>(x) + d.offset, &a, sizeof(t_atom));
    } else if (d.type == gensym("object")) {
        store<t_object*>(x, d.offset, a.a_w.w_obj);
    } else {
        return MAX_ERR_GENERIC;
    }
    return MAX_ERR_NONE;
}

// Reads the member back as a list of one atom. A type without a branch here, "object" among them,
// gives an empty list.
std::vector<t_atom> defaultGet(t_object* x, const Description& d) {
    if (d.type == gensym("char")) {
        return {atomLong(load<char>(x, d.offset))};
    }
    if (d.type == gensym("long")) {
        return {atomLong(load<long>(x, d.offset))};
    }
    if (d.type == gensym("atom_long")) {
        return {atomLong(load<t_atom_long>(x, d.offset))};
    }
    if (d.type == gensym("int32")) {
        return {atomLong(load<std::int32_t>(x, d.offset))};
    }
    if (d.type == gensym("float32")) {
        return {atomFloat(load<float>(x, d.offset))};
    }
    if (d.type == gensym("float64")) {
        return {atomFloat(load<double>(x, d.offset))};
    }
    if (d.type == gensym("symbol")) {
        t_atom a{};
        atom_setsym(&a, load<t_symbol*>(x, d.offset));
        return {a};
    }
    if (d.type == gensym("atom")) {
        t_atom a{};
        std::memcpy(&a, reinterpret_cast<unsigned char*>(x) + d.offset, sizeof(t_atom));
        return {a};
    }
    return {};
}

/// Tells the object (and through it, its clients) that the attribute changed.
void touched(t_object* x, AttributeRecord* a) {
    const MethodEntry* notify = findMethod(x, "notify");
    // The cast below assumes the plain C signature, which only an A_CANT method has. A "notify"
    // declared with typed arguments is left alone, as it would receive the wrong parameters.
    if (notify && notify->kind == ArgKind::Cant) {
        as<t_max_err (*)(void*, t_symbol*, t_symbol*, void*, void*)>(notify->fn)(
            x, gensym("nobox"), gensym("attr_modified"), x, a);
    }
}

// Messages, "@name" arguments, dictionaries and the C functions all set values through here. It
// checks no flags and prints nothing: the caller tests for read-only first and calls refused
// afterwards. The clip belongs to defaultSet, so a custom setter receives the atoms unclipped.
// Clients are notified only if the setter succeeded.
t_max_err setValue(t_object* x, AttributeRecord* a, long ac, t_atom* av) {
    const Description& d = *a->d;
    t_max_err err = MAX_ERR_NONE;
    if (d.set) {
        err = as<t_max_err (*)(void*, void*, long, t_atom*)>(d.set)(x, a, ac, av);
    } else {
        err = defaultSet(x, d, ac, av);
    }
    if (err == MAX_ERR_NONE) {
        touched(x, a);
    }
    return err;
}

// A custom getter is called with a zero count and a null pointer and supplies the array itself.
// The atoms are copied out and the array is freed here, so the getter must hand over memory that
// std::free accepts, such as that from atom_alloc, and must not keep the pointer.
std::vector<t_atom> getValue(t_object* x, AttributeRecord* a) {
    const Description& d = *a->d;
    if (!d.get) {
        return defaultGet(x, d);
    }
    long ac = 0;
    t_atom* av = nullptr;
    const t_max_err err = as<t_max_err (*)(void*, void*, long*, t_atom**)>(d.get)(x, a, &ac, &av);
    std::vector<t_atom> value;
    if (err == MAX_ERR_NONE && av) {
        value.assign(av, av + std::max(0L, ac));
    }
    // Runs after a failed getter too, which may have allocated before failing. Freeing null does
    // nothing.
    std::free(av);
    return value;
}

/// The console error for a value the default setter refused.
void refused(t_object* x, const Description& d, long ac) {
    errorOn(x, ac < 1 ? format("\"%s\" needs a value", d.name->s_name)
                      : format("\"%s\" needs %s", d.name->s_name,
                               isNumberType(d.type)         ? "a number"
                               : d.type == gensym("symbol") ? "a symbol"
                                                            : "an object"));
}

// Either flag blocks messages and dictionaries. "@name" arguments and the object_attr_set
// functions test ATTR_SET_OPAQUE alone, so an attribute with just ATTR_SET_OPAQUE_USER can still
// be set by those.
bool settableByMessage(const Description& d) {
    return (d.flags & (ATTR_SET_OPAQUE | ATTR_SET_OPAQUE_USER)) == 0;
}

t_max_err decorate(t_class* c, const char* attrname, const char* attrname2, t_symbol* type,
                   std::vector<t_atom> value) {
    // The attribute must already be on the class, so class_addattr has to come before any
    // decoration.
    auto* a = static_cast<AttributeRecord*>(class_attr_get(c, gensym(attrname)));
    if (!a || !attrname2) {
        return MAX_ERR_GENERIC;
    }
    (void)type; // recorded as given: text for an inspector
    std::lock_guard lock(decorationMutex());
    auto& list = a->d->decorations;
    t_symbol* key = gensym(attrname2);
    // Keys stay unique: a repeated one loses its old entry and goes to the end. Adding "label",
    // "style" and then "label" again leaves "style", "label".
    std::erase_if(list, [&](const auto& e) { return e.first == key; });
    list.emplace_back(key, std::move(value));
    return MAX_ERR_NONE;
}

// Compares symbol pointers, not text, so the name must come from gensym, which gives one symbol
// for each distinct string.
AttributeRecord* findAttributeOfClass(const t_class* c, const t_symbol* name) {
    for (AttributeRecord* a : c->attributes) {
        if (a->d->name == name) {
            return a;
        }
    }
    return nullptr;
}

// Only symbol atoms qualify. The type is tested before w_sym is read, because the atom's value is
// a union.
bool isAttributeWord(const t_atom& a) {
    return a.a_type == A_SYM && a.a_w.w_sym && a.a_w.w_sym->s_name[0] == '@';
}

} // namespace

namespace detail {

AttributeRecord* findAttribute(const void* x, const t_symbol* name) {
    const t_class* c = classOf(x);
    return c ? findAttributeOfClass(c, name) : nullptr;
}

// The result has three states. No value means the selector is not an attribute message and the
// caller may look elsewhere; false means it was one but failed; true means it was carried out. The
// exact name is tried first, so an attribute really called "getgain" wins over the getter of
// "gain".
std::optional<bool> attributeMessage(t_object* x, const std::string& selector,
                                     const std::vector<t_atom>& args) {
    if (AttributeRecord* a = findAttribute(x, gensym(selector.c_str()))) {
        const Description& d = *a->d;
        if (!settableByMessage(d)) {
            errorOn(x, format("\"%s\" is read-only", selector.c_str()));
            return false;
        }
        // A setter takes writable atoms, while args is const, so it works on a copy.
        std::vector<t_atom> value = args;
        if (setValue(x, a, static_cast<long>(value.size()), value.data()) != MAX_ERR_NONE) {
            // The wording of refused fits the default setter's checks only. A custom setter has to
            // report its own reason.
            if (!d.set) {
                refused(x, d, static_cast<long>(value.size()));
            }
            return false;
        }
        return true;
    }
    // The length test makes sure something follows "get": "getgain" looks up "gain", while a bare
    // "get" is not an attribute message.
    if (selector.size() <= 3 || selector.compare(0, 3, "get") != 0) {
        return std::nullopt;
    }
    AttributeRecord* a = findAttribute(x, gensym(selector.c_str() + 3));
    // An attribute hidden from reading is treated as if the selector were unknown, without an
    // error, unlike the read-only case above.
    if (!a || (a->d->flags & (ATTR_GET_OPAQUE | ATTR_GET_OPAQUE_USER)) != 0) {
        return std::nullopt;
    }
    if (!args.empty()) {
        errorOn(x, format("\"%s\" takes no arguments", selector.c_str()));
        return false;
    }
    std::vector<t_atom> value = getValue(x, a);
    // The reply goes out of the dumpout outlet; an object without one answers on the console.
    if (instanceOf(x)->dumpout) {
        object_obex_dumpout(x, a->d->name, static_cast<long>(value.size()), value.data());
    } else {
        OutletMessage reply{logicalTime(), a->d->name->s_name, value};
        postLine(ConsoleLine::Kind::Post, className(x), reply.str());
    }
    return true;
}

} // namespace detail

// Needs only the class, not an instance. An unknown box name gives an empty list, the same as a
// class without attributes.
std::vector<AttributeInfo> attributes(const std::string& name) {
    std::vector<AttributeInfo> list;
    t_class* c = boxClass(name);
    if (!c) {
        return list;
    }
    std::lock_guard lock(decorationMutex());
    for (const AttributeRecord* a : c->attributes) {
        const Description& d = *a->d;
        AttributeInfo info{d.name->s_name, d.type->s_name, d.flags, {}, {}, {}};
        // A bound is filled in only when it is switched on, so an absent minimum can be told apart
        // from a minimum of 0.
        if (d.clipMin) {
            info.min = d.min;
        }
        if (d.clipMax) {
            info.max = d.max;
        }
        for (const auto& [key, value] : d.decorations) {
            info.decorations.emplace_back(key->s_name, OutletMessage{0.0, "", value}.str());
        }
        list.push_back(std::move(info));
    }
    return list;
}

// No value means that the attribute is missing or opaque; an empty list means that it exists but
// its getter gave nothing. ATTR_GET_OPAQUE_USER does not block this call, though it blocks the
// "getname" message.
std::optional<std::vector<t_atom>> getAttribute(t_object* x, const std::string& name) {
    AttributeRecord* a = findAttribute(x, gensym(name.c_str()));
    if (!a || (a->d->flags & ATTR_GET_OPAQUE) != 0) {
        return std::nullopt;
    }
    return getValue(x, a);
}

// Works in two passes: attributes are chosen under the lock and read after it is released. A
// custom getter runs outside code, and if that decorated an attribute while the lock was held,
// decorate would lock the same non-recursive mutex again.
SavedAttributes savedAttributes(t_object* x) {
    const t_class* c = classOf(x);
    if (!c) {
        return {};
    }
    std::vector<AttributeRecord*> saved;
    {
        std::lock_guard lock(decorationMutex());
        for (AttributeRecord* a : c->attributes) {
            const auto& list = a->d->decorations;
            // Counts as saved only if the "save" decoration has a first atom that is not zero: "1"
            // qualifies, "0" or an empty value does not.
            const bool save = std::any_of(list.begin(), list.end(), [](const auto& e) {
                return e.first == gensym("save") && !e.second.empty() &&
                       atom_getlong(e.second.data()) != 0;
            });
            if (save && (a->d->flags & ATTR_GET_OPAQUE) == 0) {
                saved.push_back(a);
            }
        }
    }
    SavedAttributes out;
    for (AttributeRecord* a : saved) {
        out.emplace_back(a->d->name->s_name, getValue(x, a));
    }
    return out;
}

// A saved value is set after the box's own "@name" values. Inferred, as no source read says it
// outright: a constructor typed A_GIMME sets its "@name" values itself (attr_args_process)
// before it returns, and the SDK gives attr_dictionary_process, for an object's attributes from
// a dictionary at its creation, and CLASS_ATTR_DEFAULT's automatic default to dictionary
// constructors only. So Max can hand such an object its saved dictionary only once it is made,
// and the saved value, the state when the patcher was saved, replaces the typed one; Max's
// documentation likewise has a frozen (saved) value stand "as if typed into the object box".
t_object* createFromSaved(const std::string& line, const SavedAttributes& saved) {
    t_object* x = create(line);
    // A failed create leaves both pointers null and returns null. If only the dictionary cannot be
    // made, the object is returned without its saved values.
    t_dictionary* d = x ? dictionary_new() : nullptr;
    if (!d) {
        return x;
    }
    for (const auto& [name, value] : saved) {
        std::vector<t_atom> atoms = value;
        dictionary_appendatoms(d, gensym(name.c_str()), static_cast<long>(atoms.size()),
                               atoms.data());
    }
    // The check prints an error for each entry that cannot be set, and the process step then skips
    // those same entries silently.
    attr_dictionary_check(x, d);
    attr_dictionary_process(x, d);
    object_free(d);
    return x;
}

} // namespace vokhost

using namespace vokhost;
using namespace vokhost::detail;

// The class keeps the pointer, not a copy, so later changes to the record, such as a clip or a new
// accessor, apply to the class. Names must be unique, and attributes are accepted only until the
// class is registered.
t_max_err class_addattr(t_class* c, t_object* attr) {
    AttributeRecord* a = asAttribute(attr);
    if (!c || !a) {
        return MAX_ERR_INVALID_PTR;
    }
    if (c->registered || findAttributeOfClass(c, a->d->name)) {
        postLine(ConsoleLine::Kind::Error, c->name->s_name,
                 format("class_addattr \"%s\": %s", a->d->name->s_name,
                        c->registered ? "the class is already registered"
                                      : "the class already has this attribute"));
        return MAX_ERR_GENERIC;
    }
    c->attributes.push_back(a);
    return MAX_ERR_NONE;
}

// Only creates the attribute; it has no effect on a class until class_addattr is called. Null
// accessors select defaultGet and defaultSet.
t_object* attr_offset_new(const char* name, const t_symbol* type, long flags, const method mget,
                          const method mset, long offset) {
    if (!name || !type || offset < static_cast<long>(sizeof(t_object))) {
        return nullptr;
    }
    auto* a = static_cast<AttributeRecord*>(object_alloc(attributeClass()));
    if (!a) {
        return nullptr;
    }
    a->d = new Description;
    a->d->name = gensym(name);
    a->d->type = const_cast<t_symbol*>(type);
    a->d->flags = flags;
    a->d->get = mget;
    a->d->set = mset;
    a->d->offset = offset;
    return &a->ob;
}

void* class_attr_get(t_class* x, t_symbol* attrname) {
    return x ? findAttributeOfClass(x, attrname) : nullptr;
}

// Replaces both bounds at once, so a second call does not add to the first. Values already stored
// are not clipped again; the bounds apply from the next default set.
t_max_err attr_addfilter_clip(void* x, double min, double max, long usemin, long usemax) {
    AttributeRecord* a = asAttribute(x);
    if (!a) {
        return MAX_ERR_INVALID_PTR;
    }
    a->d->clipMin = usemin != 0;
    a->d->clipMax = usemax != 0;
    a->d->min = min;
    a->d->max = max;
    return MAX_ERR_NONE;
}

t_max_err class_attr_addattr_parse(t_class* c, const char* attrname, const char* attrname2,
                                   t_symbol* type, long, const char* parsestr) {
    return decorate(c, attrname, attrname2, type, parseAtoms(parsestr ? parsestr : ""));
}

t_max_err class_attr_addattr_format(t_class* c, const char* attrname, const char* attrname2,
                                    const t_symbol* type, long, const char* fmt, ...) {
    std::vector<t_atom> value;
    va_list args;
    va_start(args, fmt);
    // Each recognised letter takes exactly one argument and other characters take none, so "s l"
    // reads the same as "sl". The letters must match what was passed, as variadic arguments carry
    // no types.
    for (const char* f = fmt ? fmt : ""; *f; ++f) {
        t_atom a{};
        if (*f == 's') {
            atom_setsym(&a, va_arg(args, t_symbol*));
        } else if (*f == 'l' || *f == 'i') {
            // The two widths are read separately, because fetching an int as a long from a
            // variadic list is undefined.
            atom_setlong(&a, *f == 'l' ? va_arg(args, long) : va_arg(args, int));
        } else if (*f == 'f' || *f == 'd') {
            // Both letters read a double, since a float passed through "..." is promoted to one.
            atom_setfloat(&a, va_arg(args, double));
        } else {
            continue;
        }
        value.push_back(a);
    }
    va_end(args);
    return decorate(c, attrname, attrname2, const_cast<t_symbol*>(type), std::move(value));
}

t_max_err class_attr_addattr_atoms(t_class* c, const char* attrname, const char* attrname2,
                                   t_symbol* type, long, long ac, t_atom* av) {
    return decorate(c, attrname, attrname2, type,
                    av ? std::vector<t_atom>(av, av + std::max(0L, ac)) : std::vector<t_atom>{});
}

// Gives the number of ordinary arguments before the first "@" word: 2 for "440 0.5 @gain 2".
// Without such a word it is the full count, and a negative count gives 0.
long attr_args_offset(short ac, t_atom* av) {
    for (short i = 0; i < ac && av; ++i) {
        if (isAttributeWord(av[i])) {
            return i;
        }
    }
    return std::max<short>(ac, 0);
}

void attr_args_process(void* x, short ac, t_atom* av) {
    auto* ob = static_cast<t_object*>(x);
    if (!classOf(x) || !av) {
        return;
    }
    // The index always rests on an "@" word, since the offset and each later end stop there or at
    // ac; that is why w_sym can be read unchecked. For "440 @gain 1 2 @mode 3" it starts at 1, end
    // reaches 4, two atoms from index 2 go to "gain", and the next round starts at 4. A word with
    // no values passes zero atoms, which the default setter refuses.
    for (short i = attr_args_offset(ac, av); i < ac;) {
        const char* name = av[i].a_w.w_sym->s_name + 1;
        short end = i + 1;
        while (end < ac && !isAttributeWord(av[end])) {
            ++end;
        }
        AttributeRecord* a = findAttribute(x, gensym(name));
        if (!a || (a->d->flags & ATTR_SET_OPAQUE) != 0) {
            errorOn(x, format("@%s: no such attribute", name));
        } else if (setValue(ob, a, end - i - 1, av + i + 1) != MAX_ERR_NONE && !a->d->set) {
            refused(ob, *a->d, end - i - 1);
        }
        i = end;
    }
}

void attr_dictionary_process(void* x, t_dictionary* d) {
    const DictionaryEntries* entries = entriesOf(d);
    if (!classOf(x) || !entries) {
        return;
    }
    auto* ob = static_cast<t_object*>(x);
    for (const auto& [key, value] : *entries) {
        AttributeRecord* a = findAttribute(x, key);
        // Entries that are unknown or read-only are passed over silently; attr_dictionary_check is
        // what reports them.
        if (!a || !settableByMessage(*a->d)) {
            continue;
        }
        std::vector<t_atom> atoms = value; // the setter may write into its atoms
        if (setValue(ob, a, static_cast<long>(atoms.size()), atoms.data()) != MAX_ERR_NONE &&
            !a->d->set) {
            refused(ob, *a->d, static_cast<long>(atoms.size()));
        }
    }
}

// Only reports and sets nothing, so it can run before attr_dictionary_process without side effects
// on the attributes.
void attr_dictionary_check(void* x, t_dictionary* d) {
    const DictionaryEntries* entries = entriesOf(d);
    if (!classOf(x) || !entries) {
        return;
    }
    for (const auto& entry : *entries) {
        const AttributeRecord* a = findAttribute(x, entry.first);
        if (!a || !settableByMessage(*a->d)) {
            errorOn(x, format("saved attribute \"%s\": %s", entry.first->s_name,
                              a ? "read-only" : "no such attribute"));
        }
    }
}

namespace {

AttributeRecord* settable(void* x, t_symbol* s) {
    AttributeRecord* a = findAttribute(x, s);
    return a && (a->d->flags & ATTR_SET_OPAQUE) == 0 ? a : nullptr;
}

// A missing attribute, an opaque one and a failed getter all give an empty list, which the typed
// getters below turn into 0 or the empty symbol.
std::vector<t_atom> gettable(void* x, t_symbol* s) {
    AttributeRecord* a = findAttribute(x, s);
    return a && (a->d->flags & ATTR_GET_OPAQUE) == 0 ? getValue(static_cast<t_object*>(x), a)
                                                     : std::vector<t_atom>{};
}

// The atom is taken by value, so its address can serve as a writable list of one without touching
// the caller's data.
t_max_err setOne(void* x, t_symbol* s, t_atom value) {
    AttributeRecord* a = settable(x, s);
    if (!a) {
        return MAX_ERR_GENERIC;
    }
    return setValue(static_cast<t_object*>(x), a, 1, &value);
}

} // namespace

t_max_err object_attr_setlong(void* x, t_symbol* s, t_atom_long c) {
    return setOne(x, s, atomLong(c));
}

// A result of 0 may be the real value or mean that nothing could be read; the caller cannot tell
// which.
t_atom_long object_attr_getlong(void* x, t_symbol* s) {
    const std::vector<t_atom> v = gettable(x, s);
    return v.empty() ? 0 : atom_getlong(v.data());
}

t_max_err object_attr_setfloat(void* x, t_symbol* s, t_atom_float c) {
    return setOne(x, s, atomFloat(c));
}

t_atom_float object_attr_getfloat(void* x, t_symbol* s) {
    const std::vector<t_atom> v = gettable(x, s);
    return v.empty() ? 0.0 : atom_getfloat(v.data());
}

t_max_err object_attr_setsym(void* x, t_symbol* s, t_symbol* c) {
    t_atom a{};
    atom_setsym(&a, c);
    return setOne(x, s, a);
}

t_symbol* object_attr_getsym(void* x, t_symbol* s) {
    const std::vector<t_atom> v = gettable(x, s);
    return v.empty() ? gensym("") : atom_getsym(v.data());
}

// Sends the change notice without setting anything, for code that has written to the member
// directly and so bypassed setValue.
t_max_err object_attr_touch(t_object* x, t_symbol* attrname) {
    AttributeRecord* a = findAttribute(x, attrname);
    if (!a) {
        return MAX_ERR_GENERIC;
    }
    touched(x, a);
    return MAX_ERR_NONE;
}

t_max_err object_obex_store(void* x, t_symbol* key, t_object* val) {
    Instance* in = instanceOf(x);
    if (!in) {
        return MAX_ERR_INVALID_PTR;
    }
    // Records the outlet that object_obex_dumpout and the "getname" replies use. Until it is set,
    // those replies go to the console.
    if (key == gensym("dumpout")) {
        in->dumpout = reinterpret_cast<Outlet*>(val);
    }
    return MAX_ERR_NONE;
}

void object_obex_dumpout(void* x, t_symbol* s, long argc, t_atom* argv) {
    if (Instance* in = instanceOf(x); in && in->dumpout) {
        // The outlet call takes a short count. Clamping turns 40000 into 32767, where a bare cast
        // would give -25536.
        outlet_anything(in->dumpout, s, static_cast<short>(std::clamp(argc, 0L, 32767L)), argv);
    }
}

t_max_err atom_alloc(long* ac, t_atom** av, char* alloc) {
    if (!ac || !av) {
        return MAX_ERR_INVALID_PTR;
    }
    // An array supplied by the caller is reused as it is, and alloc reports 0 so that it is not
    // freed as new. Otherwise one zeroed atom is allocated, alloc reports 1, and the receiver must
    // free it, as getValue does.
    if (*ac && *av) {
        if (alloc) {
            *alloc = 0;
        }
        return MAX_ERR_NONE;
    }
    *av = static_cast<t_atom*>(std::calloc(1, sizeof(t_atom)));
    if (!*av) {
        *ac = 0;
        return MAX_ERR_OUT_OF_MEM;
    }
    *ac = 1;
    if (alloc) {
        *alloc = 1;
    }
    return MAX_ERR_NONE;
}

// This and the sysmem functions below share the C heap with atom_alloc, so memory from any of them
// can be released by freebytes, sysmem_freeptr or getValue.
char* getbytes(t_ptr_uint size) {
    return static_cast<char*>(std::malloc(size));
}

// The size is ignored, as std::free needs only the pointer.
void freebytes(void* b, t_ptr_uint) {
    std::free(b);
}

char* sysmem_newptr(t_ptr_uint size) {
    return static_cast<char*>(std::malloc(size));
}

char* sysmem_newptrclear(t_ptr_uint size) {
    return static_cast<char*>(std::calloc(1, size));
}

void sysmem_freeptr(void* ptr) {
    std::free(ptr);
}

t_symbol* gensym_tr(const char* s) {
    return gensym(s);
}

// Returns the caller's own pointer, not a copy, so the result must not be freed separately, nor
// written to if it is a literal.
char* str_tr(const char* s) {
    return const_cast<char*>(s);
}
