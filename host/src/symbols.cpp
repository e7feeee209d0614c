// Interned symbols (one per distinct text, never freed) and atom access.
#include "host_internal.h"

#include <mutex>
#include <string_view>
#include <unordered_map>

namespace {

// One mutex covers both the lookup and the insert, so threads may call gensym at once without
// creating two symbols for the same text.
struct SymbolTable {
    std::mutex mutex;
    std::unordered_map<std::string_view, t_symbol*> symbols; ///< keys view the symbols' texts
};

// The first caller builds the table, and C++ makes that initialisation thread-safe; later calls
// return the same object.
SymbolTable& table() {
    static auto* t = new SymbolTable; // never destroyed: symbols outlive every static
    return *t;
}

} // namespace

// Equal texts give the same pointer, so symbols can be compared by address. A null s counts as
// empty text and shares the symbol of "".
t_symbol* gensym(const char* s) {
    const std::string_view text = s ? s : "";
    SymbolTable& t = table();
    std::lock_guard lock(t.mutex);
    if (auto it = t.symbols.find(text); it != t.symbols.end()) {
        return it->second;
    }
    // The key must view this copy, not s, because the caller's text may be gone by the next
    // lookup. Text "abc" takes 4 chars, the last one the terminator.
    char* name = new char[text.size() + 1];
    text.copy(name, text.size());
    name[text.size()] = '\0';
    auto* sym = new t_symbol{name, nullptr};
    t.symbols.emplace(std::string_view(name, text.size()), sym);
    return sym;
}

long atom_gettype(const t_atom* a) {
    return a ? a->a_type : static_cast<long>(A_NOTHING);
}

// Never returns null: a null atom, another type or a null symbol all give the empty symbol.
t_symbol* atom_getsym(const t_atom* a) {
    return a && a->a_type == A_SYM && a->a_w.w_sym ? a->a_w.w_sym : gensym("");
}

t_atom_long atom_getlong(const t_atom* a) {
    if (!a) {
        return 0;
    }
    return a->a_type == A_LONG    ? a->a_w.w_long
           : a->a_type == A_FLOAT ? vokhost::detail::toLong(a->a_w.w_float)
                                  : 0;
}

t_atom_float atom_getfloat(const t_atom* a) {
    if (!a) {
        return 0.0;
    }
    return a->a_type == A_FLOAT  ? a->a_w.w_float
           : a->a_type == A_LONG ? static_cast<double>(a->a_w.w_long)
                                 : 0.0;
}

t_max_err atom_setlong(t_atom* a, t_atom_long b) {
    if (!a) {
        return MAX_ERR_INVALID_PTR;
    }
    // The tag decides which member of a_w the getters read, so it changes together with the value.
    a->a_type = A_LONG;
    a->a_w.w_long = b;
    return MAX_ERR_NONE;
}

t_max_err atom_setfloat(t_atom* a, double b) {
    if (!a) {
        return MAX_ERR_INVALID_PTR;
    }
    a->a_type = A_FLOAT;
    a->a_w.w_float = b;
    return MAX_ERR_NONE;
}

t_max_err atom_setsym(t_atom* a, t_symbol* b) {
    if (!a) {
        return MAX_ERR_INVALID_PTR;
    }
    a->a_type = A_SYM;
    a->a_w.w_sym = b ? b : gensym("");
    return MAX_ERR_NONE;
}
