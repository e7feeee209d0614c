// What the Pure Data objects vok.pulsaret~ and vok.density~ do alike: the record over a voice
// and its arrays, creation and release, arrays found by name as the voice's tables each block,
// double-precision blocks taken when the signal chain is built, the engine's messages, integer
// messages checked and refused on Pd's console, method casts and the exported setup.
//
// Pd runs messages, the dsp method and the perform routines on one thread, under its own lock:
// the records' names and blocks are plain fields, read and written on that thread only.
#pragma once

#include "binding/vokMessages.h"
#include "engine/vokGranulator.h"

#include <m_pd.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>

// Both lookups walk what Pd already holds, with no lock and no allocation. The one exception is
// a fault of the patch: two arrays of one name make pd_findbyclass warn on the console, every
// block while they last. Declared again so that clang's effect analysis accepts them on the
// audio path.
extern "C" t_pd* pd_findbyclass(t_symbol* s, const t_class* c) VOK_NONBLOCKING;
extern "C" int garray_getfloatwords(t_garray* x, int* size, t_word** vec) VOK_NONBLOCKING;
// Setting a clock from a perform routine relinks it in Pd's list of clocks: no allocation, no
// lock.
extern "C" void clock_delay(t_clock* x, double delaytime) VOK_NONBLOCKING;

/// Declares an object's setup function, the one symbol its module exports: Pd calls it by the
/// name it derives from the object name.
#define VOK_PD_SETUP extern "C" __attribute__((visibility("default"))) void

namespace vokPd {

// A Pd array is a vector of t_word unions whose w_float is the sample. t_float is a 32-bit
// float (Pd's default single precision), the float vokTable reads; every member of a union
// starts at its first byte, so sample k is the float at word k. A t_word is as wide as its
// widest member, a pointer: 8 bytes, two floats, on 64-bit machines, 4 on 32-bit ones. The
// table therefore reads the words as frames of sizeof(t_word) / sizeof(float) interleaved
// floats, of which the voices read only the first: channel 0 is w_float.
static_assert(std::is_same_v<t_float, float>, "vok's Pd objects need Pd's 32-bit t_float");
static_assert(offsetof(t_word, w_float) == 0);
static_assert(sizeof(t_word) % sizeof(float) == 0);
inline constexpr std::int64_t kFloatsPerWord = sizeof(t_word) / sizeof(float);

// Pd's signals are 32-bit floats; the voices render in double. In IEEE arithmetic a double
// beyond float's range becomes an infinity, so the conversion is defined for every value.
static_assert(std::is_same_v<t_sample, float> && std::numeric_limits<float>::is_iec559);

/// A handler as Pd's generic method type; Pd calls it with the argument list it was registered
/// with.
template <typename F> t_method method(F* f) {
    return reinterpret_cast<t_method>(f);
}

/// A creation routine as Pd's constructor type.
template <typename F> t_newmethod creator(F* f) {
    return reinterpret_cast<t_newmethod>(method(f));
}

/// The array called `name` as a table for one block, its rate given; nothing when no array has
/// that name (or the name is unbound).
inline std::optional<vokTable> findTable(t_symbol* name,
                                         double sampleRate) noexcept VOK_NONBLOCKING {
    if (name == nullptr) {
        return std::nullopt;
    }
    auto* array = reinterpret_cast<t_garray*>(pd_findbyclass(name, garray_class));
    int size = 0;
    t_word* words = nullptr;
    if (array == nullptr || garray_getfloatwords(array, &size, &words) == 0 || words == nullptr) {
        return std::nullopt;
    }
    vokTable table;
    table.data = &words->w_float;
    table.frames = size;
    table.channels = kFloatsPerWord;
    table.sampleRate = sampleRate;
    return table;
}

/// The arrays of every role, in role order, as the tables of one block; false when one of them
/// is missing.
template <std::size_t N>
bool findTables(const std::array<t_symbol*, N>& names, double sampleRate,
                std::array<vokTable, N>& tables) noexcept VOK_NONBLOCKING {
    for (std::size_t i = 0; i < N; ++i) {
        const std::optional<vokTable> table = findTable(names[i], sampleRate);
        if (!table) {
            return false;
        }
        tables[i] = *table;
    }
    return true;
}

/// Marks every named array that exists as read by the signal chain, so that Pd rebuilds the
/// chain when one of them is resized.
inline void useArrays(std::span<t_symbol* const> names) {
    for (t_symbol* name : names) {
        if (name != nullptr) {
            if (t_pd* array = pd_findbyclass(name, garray_class)) {
                garray_usedindsp(reinterpret_cast<t_garray*>(array));
            }
        }
    }
}

/// "setbuf" and creation arguments: atom i names role i when it is a symbol; an atom of another
/// type leaves its role as it is, and atoms beyond the roles are ignored.
inline void nameRoles(std::span<t_symbol*> names, int argc, const t_atom* argv) {
    for (std::size_t i = 0; i < names.size() && static_cast<int>(i) < argc; ++i) {
        if (argv[i].a_type == A_SYMBOL) {
            names[i] = argv[i].a_w.w_symbol;
        }
    }
}

/// What the dsp method prepares for the perform routine: two blocks of doubles for the voice to
/// render into, and the rate given to the arrays, which have none of their own.
struct Chain {
    double* left = nullptr;  ///< left block, `frames` long
    double* right = nullptr; ///< right block, `frames` long
    int frames = 0;          ///< samples per block the blocks hold
    double arrayRate = 0.0;  ///< Pd's sample rate in Hz, taken as every array's rate
};

/// Takes blocks of `frames` doubles, keeping those already held when they are that long; false
/// when memory runs out, and the chain then holds none.
inline bool prepare(Chain& chain, int frames, double arrayRate) {
    chain.arrayRate = arrayRate;
    if (chain.left != nullptr && chain.frames == frames) {
        return true;
    }
    delete[] chain.left;
    chain = Chain{nullptr, nullptr, 0, arrayRate};
    auto* memory = new (std::nothrow) double[2 * static_cast<std::size_t>(frames)];
    if (memory == nullptr) {
        return false;
    }
    chain = Chain{memory, memory + frames, frames, arrayRate};
    return true;
}

inline void release(Chain& chain) {
    delete[] chain.left;
    chain = Chain{};
}

/// Whether the chain's blocks hold n samples.
inline bool holds(const Chain& chain, int n) noexcept VOK_NONBLOCKING {
    return chain.left != nullptr && chain.frames >= n;
}

/// The voice's double blocks as Pd's signals.
inline void writeOutputs(const Chain& chain, t_sample* left, t_sample* right,
                         int n) noexcept VOK_NONBLOCKING {
    for (int i = 0; i < n; ++i) {
        left[i] = static_cast<t_sample>(chain.left[i]);
        right[i] = static_cast<t_sample>(chain.right[i]);
    }
}

inline void writeSilence(t_sample* left, t_sample* right, int n) noexcept VOK_NONBLOCKING {
    for (int i = 0; i < n; ++i) {
        left[i] = 0.0f;
        right[i] = 0.0f;
    }
}

/// The record of an object whose voice reads N arrays. pd_new runs no constructor: create()
/// sets every field.
template <typename Voice, std::size_t N> struct Object {
    using VoiceType = Voice;
    static constexpr std::size_t kRoles = N;

    t_object obj;                   ///< Pd's object header
    t_float signalIn;               ///< the main inlet's float; its signal is never read
    Voice* engine;                  ///< the voice, owned
    std::array<t_symbol*, N> names; ///< the arrays' names in role order; null until named
    t_outlet* infoOutlet;           ///< rightmost outlet: the grain count sent by "info"
    Chain chain;                    ///< blocks the voice renders into, taken by the dsp method
};

/// Frees what an object holds. Pd takes a deleted object out of the signal chain first.
template <typename O> void destroy(O* x) {
    release(x->chain);
    delete x->engine;
}

/// Creation: the record of class c, its voice of poolSize grains at Pd's sample rate, two signal
/// outlets and the count outlet, and the arrays named by the creation arguments in role order.
/// Null when memory for the voice runs out: Pd then reports that the box could not be made.
template <typename O> void* create(t_class* c, long poolSize, int argc, t_atom* argv) {
    auto* x = reinterpret_cast<O*>(pd_new(c));
    x->signalIn = 0.0f;
    x->engine = nullptr;
    x->names.fill(nullptr);
    x->chain = Chain{};
    try {
        x->engine =
            new typename O::VoiceType(static_cast<int>(poolSize), static_cast<double>(sys_getsr()));
    } catch (const std::bad_alloc&) {
        pd_free(&x->obj.ob_pd);
        return nullptr;
    }
    // Outlets stand left to right in creation order.
    outlet_new(&x->obj, &s_signal);
    outlet_new(&x->obj, &s_signal);
    x->infoOutlet = outlet_new(&x->obj, &s_float);
    nameRoles(x->names, argc, argv);
    return x;
}

/// "setbuf": names up to N arrays at once.
template <typename O> void setbuf(O* x, t_symbol*, int argc, t_atom* argv) {
    nameRoles(x->names, argc, argv);
}

/// One block: the arrays found by name, the voice's block rendered in double into the chain's
/// blocks and converted, or silence while an array is missing. w[1] is the record, w[2] and
/// w[3] the left and right outputs, w[4] the block size.
template <typename O> t_int* perform(t_int* w) noexcept VOK_NONBLOCKING {
    auto* x = reinterpret_cast<O*>(w[1]);
    auto* left = reinterpret_cast<t_sample*>(w[2]);
    auto* right = reinterpret_cast<t_sample*>(w[3]);
    const int n = static_cast<int>(w[4]);
    std::array<vokTable, O::kRoles> tables;
    if (holds(x->chain, n) && findTables(x->names, x->chain.arrayRate, tables)) {
        // The tables in role order are the voice's last arguments.
        std::apply(
            [&](const auto&... table) noexcept VOK_NONBLOCKING {
                x->engine->Processing(x->chain.left, x->chain.right, n, table...);
            },
            tables);
        writeOutputs(x->chain, left, right, n);
    } else {
        writeSilence(left, right, n);
    }
    return w + 5;
}

/// The dsp method: a positive signal rate becomes the voice's output rate, the blocks are taken
/// for the signal's block size, the named arrays are marked as read, and the perform routine is
/// added. sp[0] is the main inlet, sp[1] and sp[2] the left and right outlets.
template <typename O> void dsp(O* x, t_signal** sp) {
    const double signalRate = sp[0]->s_sr;
    if (signalRate > 0.0) {
        x->engine->absoluteSR.store(signalRate);
    }
    const int frames = sp[1]->s_n;
    if (!prepare(x->chain, frames, sys_getsr())) {
        pd_error(x, "%s: no memory for blocks of %d samples",
                 class_getname(pd_class(&x->obj.ob_pd)), frames);
    }
    useArrays(x->names);
    dsp_add(perform<O>, 4, x, sp[1]->s_vec, sp[2]->s_vec, static_cast<t_int>(frames));
}

/// The class of an object: its creation and free routines, a main inlet that takes signals
/// (CLASS_MAINSIGNALIN's work, with a plain offsetof) and the dsp method; the object adds its
/// messages.
template <typename O> t_class* newClass(const char* name, t_newmethod creation) {
    static_assert(std::is_standard_layout_v<O>);
    t_class* c = class_new(gensym(name), creation, method(destroy<O>), sizeof(O), CLASS_DEFAULT,
                           A_GIMME, A_NULL);
    class_domainsignalin(c, static_cast<int>(offsetof(O, signalIn)));
    class_addmethod(c, method(dsp<O>), gensym("dsp"), A_CANT, A_NULL);
    return c;
}

static_assert(sizeof(long) == sizeof(std::int64_t), "integer messages hold 64-bit values");

/// An integer message's value. Pd sends every number as a float: it is truncated toward zero,
/// as Max truncates a float sent to an integer message; NaN and magnitudes beyond 64 bits give
/// the most negative integer, which every integer message refuses.
inline long integer(t_floatarg f) {
    return static_cast<long>(vokTruncate(f));
}

/// A switch message: true for 0 or 1; any other value is refused with the message's text on
/// Pd's console.
inline bool acceptSwitch(const void* x, long n, const char* refusal) {
    if (!vokMessage::isSwitch(n)) {
        pd_error(x, "%s", refusal);
        return false;
    }
    return true;
}

/// A switch message that sets a flag of the voice, or is refused with the message's text.
inline void storeSwitch(const void* x, std::atomic<bool>& flag, t_floatarg f, const char* refusal) {
    const long n = integer(f);
    if (acceptSwitch(x, n, refusal)) {
        flag.store(n == 1);
    }
}

/// The handlers of the messages both objects take, which set the engine's own parameters, for
/// an Object record.
template <typename Record> struct EngineMessages {
    static void start(Record* x, t_floatarg f) {
        storeSwitch(x, x->engine->toggle, f, vokMessage::kStartRefusal);
    }
    static void interp(Record* x, t_floatarg f) {
        storeSwitch(x, x->engine->interp, f, vokMessage::kInterpRefusal);
    }
    static void setPanningMode(Record* x, t_floatarg f) {
        storeSwitch(x, x->engine->panningMode, f, vokMessage::kPanningModeRefusal);
    }
    static void setLevel(Record* x, t_floatarg f) { x->engine->level.store(vokMessage::level(f)); }
    static void setWidth(Record* x, t_floatarg f) { x->engine->width.store(vokMessage::width(f)); }
    static void setLength(Record* x, t_floatarg f) {
        x->engine->length.store(vokMessage::lengthSeconds(f));
    }
    static void setRndLength(Record* x, t_floatarg f) {
        x->engine->rndLength.store(vokMessage::halfShare(f));
    }
    static void setDensity(Record* x, t_floatarg f) {
        vokMessage::store(x->engine->density, vokMessage::density(f));
    }
    static void setRndDensity(Record* x, t_floatarg f) {
        x->engine->rndDensity.store(vokMessage::halfShare(f));
    }
    /// Sends the count of grains sounding after the last block.
    static void info(Record* x) {
        outlet_float(x->infoOutlet, static_cast<t_float>(x->engine->activeGrains.load()));
    }
    /// Asks for one grain at the next block.
    static void grain(Record* x) { x->engine->grainRequests.fetch_add(1); }
};

} // namespace vokPd
