// What the Max bindings of the objects do alike: creation and release, buffer roles (binding,
// re-binding, notification routing, views, release), switch messages, help texts, what an
// inspector shows of an attribute and whether a patcher saves it, the grain count, and the
// per-block discipline of resolving, locking and unlocking the buffers.
//
// A record's first member is the signal-object header `ob`; it holds its voice in `engine` and
// the integer outlet in `infoOutlet`. A binding names its roles and lists them in role order,
// each as the addresses of its record's reference and name fields, and hands the list to these
// helpers:
//
//     enum Role { kSample, kWindow };
//     std::array<vokBinding::Role, 2> roles(t_density* x) {
//         return {{{&x->sampleRef, &x->sampleName}, {&x->windowRef, &x->windowName}}};
//     }
//     void* density_new(t_symbol*, long argc, t_atom* argv) {
//         return vokBinding::create<t_density>(density_class, roles, argc, argv);
//     }
//     void density_setSample(t_density* x, t_symbol* s) {
//         vokBinding::bind(object(x), roles(x)[kSample], s);
//     }
//     void density_start(t_density* x, t_atom_long n) {
//         vokBinding::storeSwitch(object(x), x->engine->toggle, n, "start message: ...");
//     }
//
// and in the perform routine, after vokBinding::clearOutputs:
//
//     vokBinding::BlockLocks<2> locks;
//     if (!locks.resolve(roles(x))) return;
//     locks.lock(kSample); locks.lock(kWindow);   // the object's own order of locks and queries
//     if (locks.allLocked()) { ... vokBinding::describe(locks.buffers[i], locks.data[i]) ... }
//     locks.unlockLocked();
//
// The record's pointer fields are plain pointers (object_alloc runs no constructor); every
// helper reads and writes them whole through std::atomic_ref, so that a message thread may bind
// while the audio thread reads.
#pragma once

#include "binding/vokMessages.h"
#include "engine/vokGranulator.h"

#include "ext.h"
#include "ext_buffer.h"
#include "z_dsp.h"

#include <atomic>
// The record's pointer fields are published through std::atomic_ref (C++20's <atomic>).
#if !defined(__cpp_lib_atomic_ref)
#error "vok's Max objects need a C++20 standard library with std::atomic_ref"
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace vokBinding {

/// The object header of a record.
template <typename Record> t_object* object(Record* x) noexcept VOK_NONBLOCKING {
    return &x->ob.z_ob;
}

/// One buffer role of an object: the addresses of its record's reference and name fields.
struct Role {
    t_buffer_ref** ref; ///< reference to the role's buffer; null until the role is first bound
    t_symbol** name;    ///< last name given to the role; null until the role is first bound
};

/// The role's reference, loaded whole.
inline t_buffer_ref* reference(const Role& role) noexcept VOK_NONBLOCKING {
    return std::atomic_ref<t_buffer_ref*>(*role.ref).load();
}

/// The role's name, loaded whole.
inline t_symbol* name(const Role& role) noexcept VOK_NONBLOCKING {
    return std::atomic_ref<t_symbol*>(*role.name).load();
}

/// Binds a role to a name, whether or not a buffer of that name exists: stores the name, then
/// re-points the role's reference, or creates it when the role has none. Two threads binding an
/// unbound role at once make one reference each; only the first published stays, so a role never
/// holds more than one.
inline void bind(t_object* owner, const Role& role, t_symbol* bufferName) {
    std::atomic_ref<t_symbol*>(*role.name).store(bufferName);
    std::atomic_ref<t_buffer_ref*> ref(*role.ref);
    if (t_buffer_ref* existing = ref.load()) {
        buffer_ref_set(existing, bufferName);
        return;
    }
    t_buffer_ref* made = buffer_ref_new(owner, bufferName);
    if (made == nullptr) {
        return;
    }
    t_buffer_ref* published = nullptr;
    if (!ref.compare_exchange_strong(published, made)) {
        object_free(made);
        buffer_ref_set(published, bufferName);
    }
}

/// Whether every role given a name has its reference: none is made when memory runs out, and an
/// object being created is then refused.
inline bool referenced(std::span<const Role> roles) {
    for (const Role& role : roles) {
        if (name(role) != nullptr && reference(role) == nullptr) {
            return false;
        }
    }
    return true;
}

/// "setbuf" and creation arguments: atom i binds role i when it is a symbol; an atom of another
/// type leaves its role as it is, and atoms beyond the roles are ignored.
inline void bindAtoms(t_object* owner, std::span<const Role> roles, long argc, const t_atom* argv) {
    for (std::size_t i = 0; i < roles.size() && static_cast<long>(i) < argc; ++i) {
        if (atom_gettype(&argv[i]) == A_SYM) {
            bind(owner, roles[i], atom_getsym(&argv[i]));
        }
    }
}

/// Binds every role that holds both a reference and a name to that name again.
inline void rebind(std::span<const Role> roles) {
    for (const Role& role : roles) {
        t_buffer_ref* ref = reference(role);
        t_symbol* bufferName = name(role);
        if (ref != nullptr && bufferName != nullptr) {
            buffer_ref_set(ref, bufferName);
        }
    }
}

/// "dsp64": a positive rate becomes the voice's output rate (zero, negative and NaN leave it),
/// and every role is bound again.
inline void startChain(vokGranulator& engine, double sampleRate, std::span<const Role> roles) {
    if (sampleRate > 0.0) {
        engine.absoluteSR.store(sampleRate);
    }
    rebind(roles);
}

/// "notify": hands a buffer's notification to the reference of every role bound to the
/// sender's name. Senders without a name and unbound names are ignored; the answer is always 0.
inline t_max_err notify(std::span<const Role> roles, t_symbol* nameSpace, t_symbol* message,
                        void* sender, void* data) {
    if (sender == nullptr) {
        return MAX_ERR_NONE;
    }
    auto* senderName = static_cast<t_symbol*>(object_method(sender, gensym("getname")));
    if (senderName == nullptr) {
        return MAX_ERR_NONE;
    }
    // Independent tests: one buffer bound to two roles notifies both references.
    for (const Role& role : roles) {
        t_buffer_ref* ref = reference(role);
        if (name(role) == senderName && ref != nullptr) {
            buffer_ref_notify(ref, nameSpace, message, sender, data);
        }
    }
    return MAX_ERR_NONE;
}

/// "dblclick": shows, in role order, the buffer each reference resolves to now.
inline void view(std::span<const Role> roles) {
    for (const Role& role : roles) {
        if (t_buffer_ref* ref = reference(role)) {
            if (t_buffer_obj* buffer = buffer_ref_getobject(ref)) {
                buffer_view(buffer);
            }
        }
    }
}

/// Frees the references of the roles, in role order; call it once the object has left the
/// signal chain.
inline void release(std::span<const Role> roles) {
    for (const Role& role : roles) {
        if (t_buffer_ref* ref = reference(role)) {
            object_free(ref);
        }
    }
}

/// Creation of a record of class c: every role unbound, then `build` makes the rest of the
/// object. When it cannot (build gives false, or memory runs out) the record is freed, its free
/// routine letting go of whatever was made, and the host gets null, never an exception; null
/// also when the host gives no record.
template <typename Record, typename Roles, typename Build>
void* create(t_class* c, Roles roles, Build build) {
    auto* x = static_cast<Record*>(object_alloc(c));
    if (x == nullptr) {
        return nullptr;
    }
    for (const Role& role : roles(x)) {
        std::atomic_ref<t_buffer_ref*>(*role.ref).store(nullptr);
        std::atomic_ref<t_symbol*>(*role.name).store(nullptr);
    }
    bool made = false;
    try {
        made = build(x);
    } catch (const std::bad_alloc&) {
        made = false;
    }
    if (!made) {
        object_free(x);
        return nullptr;
    }
    return x;
}

/// Creation of an engine object: the voice, of its pool size at the host's current rate; one
/// signal inlet; the integer outlet, then two signal outlets (outlets stand right to left in
/// creation order, so the integer outlet is the rightmost); then the roles bound from the
/// creation arguments, as "setbuf" binds them.
template <typename Record, typename Roles>
void* create(t_class* c, Roles roles, long argc, t_atom* argv) {
    return create<Record>(c, roles, [roles, argc, argv](Record* x) {
        using Voice = std::remove_pointer_t<decltype(x->engine)>;
        x->engine = new Voice(Voice::kPoolSize, static_cast<double>(sys_getsr()));
        z_dsp_setup(&x->ob, 1);
        x->infoOutlet = static_cast<t_outlet*>(intout(x));
        outlet_new(x, "signal");
        outlet_new(x, "signal");
        bindAtoms(object(x), roles(x), argc, argv);
        return true;
    });
}

/// Release: the object leaves the signal chain before its references and its voice go.
template <typename Record, typename Roles> void destroy(Record* x, Roles roles) {
    z_dsp_free(&x->ob);
    release(roles(x));
    delete x->engine;
}

/// "assist": outlet i gets outletTexts[i] (an outlet beyond them gets nothing), an inlet the
/// inlet text. Each text is copied with its terminating zero, never beyond the
/// ASSIST_MAX_STRING_LEN bytes the host gives.
inline void assist(long kind, long index, std::span<const char* const> outletTexts,
                   const char* inletText, char* text) {
    const char* chosen = nullptr;
    if (kind != ASSIST_OUTLET) {
        chosen = inletText;
    } else if (index >= 0 && static_cast<std::size_t>(index) < outletTexts.size()) {
        chosen = outletTexts[static_cast<std::size_t>(index)];
    }
    if (chosen != nullptr) {
        std::snprintf(text, ASSIST_MAX_STRING_LEN, "%s", chosen);
    }
}

/// What an inspector shows of an attribute, and whether a patcher saves its value.
struct Inspector {
    const char* label;
    const char* category;
    /// "onoff", "enum" (a menu of `names`), "enumindex" (a menu of the indices' `names`),
    /// "text" (free text, `names` the built-ins beside it), or null.
    const char* style = nullptr;
    const char* names = nullptr; ///< space-separated
    std::optional<double> min{}; ///< the inspector's range, recorded, not clipped
    std::optional<double> max{};
    bool save = true; ///< false for a value set at creation alone, in the box text
};

/// Gives the class's attribute what an inspector shows of it, through the SDK's macros.
inline void show(t_class* c, const char* name, const Inspector& shown) {
    CLASS_ATTR_LABEL(c, name, 0, shown.label);
    CLASS_ATTR_CATEGORY(c, name, 0, shown.category);
    if (shown.save) {
        CLASS_ATTR_SAVE(c, name, 0);
    }
    const std::string_view style = shown.style != nullptr ? shown.style : "";
    if (style == "enum") {
        CLASS_ATTR_ENUM(c, name, 0, shown.names);
    } else if (style == "enumindex") {
        CLASS_ATTR_ENUMINDEX(c, name, 0, shown.names);
    } else if (!style.empty()) {
        CLASS_ATTR_STYLE(c, name, 0, shown.style);
        if (shown.names != nullptr) {
            class_attr_addattr_parse(c, name, "enumvals", gensym("atom"), 0, shown.names);
        }
    }
    char bound[32];
    if (shown.min) {
        std::snprintf(bound, sizeof bound, "%.15g", *shown.min);
        CLASS_ATTR_MIN(c, name, 0, bound);
    }
    if (shown.max) {
        std::snprintf(bound, sizeof bound, "%.15g", *shown.max);
        CLASS_ATTR_MAX(c, name, 0, bound);
    }
}

/// "info": the voice's count of grains sounding after the last block it rendered, on the
/// integer outlet. Written by the audio thread, read whole: a relaxed load serves.
template <typename Record> void sendGrainCount(Record* x) {
    outlet_int(x->infoOutlet, x->engine->activeGrains.load(std::memory_order_relaxed));
}

/// A switch message: true for 0 or 1; any other value is refused with the message's text on
/// the object's console.
inline bool acceptSwitch(t_object* x, t_atom_long n, const char* refusal) {
    if (!vokMessage::isSwitch(n)) {
        object_error(x, "%s", refusal);
        return false;
    }
    return true;
}

/// A switch message that sets a flag of the voice, or is refused with the message's text.
inline void storeSwitch(t_object* x, std::atomic<bool>& flag, t_atom_long n, const char* refusal) {
    if (acceptSwitch(x, n, refusal)) {
        flag.store(n == 1);
    }
}

/// The start of every block: clears all outputs, then tells whether there are the two that
/// rendering needs.
inline bool clearOutputs(double** outs, long numouts, long frames) noexcept VOK_NONBLOCKING {
    for (long o = 0; o < numouts; ++o) {
        for (long i = 0; i < frames; ++i) {
            outs[o][i] = 0.0;
        }
    }
    return numouts >= 2;
}

// The one rule of signal inlets: an inlet with a cord reads its signal, one without holds the
// last float sent to it. dsp64 finds the cords in its count and hands them to the perform
// routine in its user pointer, a bit an inlet from bit `from` (the bits below are the
// object's), so that a chain compiled while the previous one plays changes nothing it reads.

/// The cords of the first `inlets` inlets, a bit each from bit `from`.
inline std::uintptr_t cordBits(const short* count, long inlets, int from) noexcept {
    std::uintptr_t bits = 0;
    for (long i = 0; count != nullptr && i < inlets; ++i) {
        if (count[i] != 0) {
            bits |= std::uintptr_t{1} << (from + i);
        }
    }
    return bits;
}

/// Inlet i's signal in a block, or null when it has no cord: its held float stands for it.
inline const double* signalOf(double** ins, std::uintptr_t bits, long i,
                              int from) noexcept VOK_NONBLOCKING {
    return (bits >> (from + i) & 1) != 0 ? ins[i] : nullptr;
}

/// "float": the inlet it came in by, if it is one of the inlets first … last that hold floats.
inline std::optional<long> heldInlet(t_object* x, long first, long last) {
    const long inlet = proxy_getinlet(x);
    return inlet >= first && inlet <= last ? std::optional<long>(inlet) : std::nullopt;
}

/// A buffer's table for one block: the samples its lock gave (or null), with the frame count,
/// channel count and rate the buffer reports now.
inline vokTable describe(t_buffer_obj* buffer, const float* data) noexcept VOK_NONBLOCKING {
    vokTable table;
    table.data = data;
    table.frames = buffer_getframecount(buffer);
    table.channels = buffer_getchannelcount(buffer);
    table.sampleRate = buffer_getsamplerate(buffer);
    return table;
}

/// The buffers of N roles in one block, and what each lock gave. Every claim that gave data is
/// released by unlockLocked, in role order, within the block.
template <std::size_t N> struct BlockLocks {
    std::array<t_buffer_obj*, N> buffers{}; ///< the roles' buffers, in role order
    std::array<const float*, N> data{};     ///< what each buffer's lock gave; null for none

    /// Resolves every role's buffer: false when a role has no reference, or when a reference
    /// resolves to no buffer; nothing is locked then.
    bool resolve(std::span<const Role, N> roles) noexcept VOK_NONBLOCKING {
        std::array<t_buffer_ref*, N> refs{};
        for (std::size_t i = 0; i < N; ++i) {
            refs[i] = reference(roles[i]);
            if (refs[i] == nullptr) {
                return false;
            }
        }
        for (std::size_t i = 0; i < N; ++i) {
            buffers[i] = buffer_ref_getobject(refs[i]);
            if (buffers[i] == nullptr) {
                return false;
            }
        }
        return true;
    }

    /// Claims buffer i's samples; null when the buffer is being changed.
    const float* lock(std::size_t i) noexcept VOK_NONBLOCKING {
        data[i] = buffer_locksamples(buffers[i]);
        return data[i];
    }

    /// For an object that reads some of its roles in a block: resolves role i's buffer and
    /// claims its samples; null when the role has no reference, the reference no buffer, or the
    /// buffer is being changed.
    const float* lock(std::size_t i, const Role& role) noexcept VOK_NONBLOCKING {
        t_buffer_ref* ref = reference(role);
        buffers[i] = ref != nullptr ? buffer_ref_getobject(ref) : nullptr;
        data[i] = buffers[i] != nullptr ? buffer_locksamples(buffers[i]) : nullptr;
        return data[i];
    }

    bool allLocked() const noexcept VOK_NONBLOCKING {
        for (const float* d : data) {
            if (d == nullptr) {
                return false;
            }
        }
        return true;
    }

    /// Releases, in role order, each buffer whose lock gave data, and no other.
    void unlockLocked() noexcept VOK_NONBLOCKING {
        for (std::size_t i = 0; i < N; ++i) {
            if (data[i] != nullptr) {
                buffer_unlocksamples(buffers[i]);
                data[i] = nullptr;
            }
        }
    }
};

} // namespace vokBinding
