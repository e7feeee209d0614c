// Dictionaries: ordered keys with their atoms, the form in which a saved patcher keeps a box's
// saved attributes.
#include "host_internal.h"

#include <algorithm>
#include <new>

struct _dictionary {
    t_object ob;
    vokhost::detail::DictionaryEntries* entries; ///< made with new, in the order stored
};

namespace vokhost::detail {

namespace {

void freeDictionary(t_dictionary* d) {
    // entries is null when dictionary_new gives up on a half-made dictionary; delete accepts that.
    delete d->entries;
}

t_class* dictionaryClass() {
    static t_class* c = [] {
        t_class* cls = internalClass("dictionary", handler(freeDictionary), sizeof(t_dictionary));
        class_register(CLASS_NOBOX, cls);
        return cls;
    }();
    return c;
}

// Compares symbol addresses, which works because gensym gives equal names the same symbol. The
// result holds until an append makes the list reallocate.
DictionaryEntries::value_type* findEntry(const t_dictionary* d, const t_symbol* key) {
    if (entriesOf(d) == nullptr) {
        return nullptr;
    }
    DictionaryEntries& list = *d->entries;
    const auto it = std::find_if(list.begin(), list.end(),
                                 [key](const auto& entry) { return entry.first == key; });
    return it == list.end() ? nullptr : &*it;
}

} // namespace

const DictionaryEntries* entriesOf(const t_dictionary* d) {
    // The class check keeps the functions below from reading another object's record as a
    // dictionary.
    return d != nullptr && classOf(d) == dictionaryClass() ? d->entries : nullptr;
}

} // namespace vokhost::detail

using namespace vokhost::detail;

t_dictionary* dictionary_new(void) {
    auto* d = static_cast<t_dictionary*>(object_alloc(dictionaryClass()));
    if (d == nullptr) {
        return nullptr;
    }
    d->entries = new (std::nothrow) DictionaryEntries;
    if (d->entries == nullptr) {
        object_free(d);
        return nullptr;
    }
    return d;
}

t_max_err dictionary_appendatoms(t_dictionary* d, t_symbol* key, long argc, t_atom* argv) {
    // A null argv passes when argc is 0, which stores the key with no atoms.
    if (entriesOf(d) == nullptr || key == nullptr || (argc > 0 && argv == nullptr)) {
        return MAX_ERR_INVALID_PTR;
    }
    try {
        // Copied before the list is touched, so running out of memory leaves the dictionary as it
        // was, and argv may point at the key's own stored atoms. A negative argc counts as 0.
        std::vector<t_atom> value(argv, argv + std::max(0L, argc));
        if (auto* entry = findEntry(d, key)) {
            // A repeated key keeps its place: storing a, b, then a again leaves the order a, b.
            entry->second = std::move(value);
        } else {
            d->entries->emplace_back(key, std::move(value));
        }
    } catch (const std::bad_alloc&) {
        return MAX_ERR_OUT_OF_MEM;
    }
    return MAX_ERR_NONE;
}

t_max_err dictionary_getatoms(const t_dictionary* d, t_symbol* key, long* argc, t_atom** argv) {
    if (argc == nullptr || argv == nullptr) {
        return MAX_ERR_INVALID_PTR;
    }
    // A missing key still sets both results, to 0 and null. Otherwise argv points into the
    // dictionary, not at a copy, and holds until that key is stored again or the dictionary is
    // freed.
    auto* entry = findEntry(d, key);
    *argc = entry != nullptr ? static_cast<long>(entry->second.size()) : 0;
    *argv = entry != nullptr ? entry->second.data() : nullptr;
    return entry != nullptr ? MAX_ERR_NONE : MAX_ERR_GENERIC;
}

long dictionary_hasentry(const t_dictionary* d, t_symbol* key) {
    // A key stored with no atoms counts as present.
    return findEntry(d, key) != nullptr ? 1 : 0;
}

t_atom_long dictionary_getentrycount(const t_dictionary* d) {
    const DictionaryEntries* entries = entriesOf(d);
    return entries != nullptr ? static_cast<t_atom_long>(entries->size()) : 0;
}
