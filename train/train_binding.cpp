// vok.train~: the Max signal object of the pulsar-train voice. Signal inlets take the
// fundamental, the formants and the sync (or floats held when no cord is connected); one
// multichannel outlet carries the audio, two signal outlets the trigger and the phase.
// Waveform and envelope buffers are copied and band-limited on the main thread whenever they
// change, and handed to the voice, which never reads a buffer on the audio thread.
#include "binding/vokBinding.h"
#include "binding/vok_method.h"
#include "train/train_record.h"
#include "train/vokTrainSettings.h"

#include "ext.h"
#include "ext_buffer.h"
#include "ext_obex.h"
#include "z_dsp.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace msg = vokTrainMessage;

t_class* train_class = nullptr;

/// An atom as the message layer reads it.
msg::Arg argOf(const t_atom& a) {
    switch (atom_gettype(&a)) {
    case A_LONG:
        return msg::Arg::integer(atom_getlong(&a));
    case A_FLOAT:
        return msg::Arg::number(atom_getfloat(&a));
    case A_SYM:
        return msg::Arg::name(atom_getsym(&a)->s_name);
    default:
        return {};
    }
}

/// A message's atoms as the message layer reads them.
auto argsOf(long argc, const t_atom* argv) {
    return std::span<const t_atom>(argv, argc > 0 ? static_cast<std::size_t>(argc) : 0) |
           std::views::transform(argOf);
}

template <class T> std::atomic_ref<T> whole(T& field) noexcept VOK_NONBLOCKING {
    return std::atomic_ref<T>(field);
}

using vokBinding::object;

/// The buffer roles in their fixed order: waveform, envelope.
std::array<vokBinding::Role, 2> roles(t_train* x) noexcept VOK_NONBLOCKING {
    return {{{&x->waveRef, &x->waveName}, {&x->envelopeRef, &x->envelopeName}}};
}

/// Copies the first channel of a role's buffer and hands it to the voice, band-limited for the
/// waveform; a role without a name goes back to the built-in shape, a name without a buffer (or
/// an empty one) is silent. False when memory ran out: the voice keeps the tables it had. Main
/// thread.
bool rebuild(t_train* x, std::size_t role) {
    const vokBinding::Role r = roles(x)[role];
    t_buffer_ref* ref = vokBinding::reference(r);
    if (vokBinding::name(r) == nullptr || ref == nullptr) {
        role == 0 ? x->engine->useBuiltinWaveform() : x->engine->useBuiltinEnvelope();
        return true;
    }
    try {
        std::vector<float> copy;
        t_atom_long frames = 0;
        t_atom_long channels = 1;
        if (t_buffer_obj* buffer = buffer_ref_getobject(ref)) {
            if (float* data = buffer_locksamples(buffer)) {
                frames = buffer_getframecount(buffer);
                channels = buffer_getchannelcount(buffer);
                try {
                    if (frames > 0 && channels > 0) {
                        copy.assign(data, data + frames * channels);
                    }
                } catch (const std::bad_alloc&) {
                    buffer_unlocksamples(buffer);
                    throw;
                }
                buffer_unlocksamples(buffer);
            }
        }
        // The copy is built into tables after the buffer is released.
        const float* data = copy.empty() ? nullptr : copy.data();
        if (role == 0) {
            x->engine->setWaveform(data, frames, channels);
        } else {
            x->engine->setEnvelope(data, frames, channels);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

/// The qelem's task, on the main thread: builds every role marked stale.
void train_rebuild(t_train* x) {
    for (std::size_t role = 0; role < 2; ++role) {
        if (whole(x->stale[role]).exchange(false) && !rebuild(x, role)) {
            object_error(object(x), "no memory for the tables of buffer %s",
                         vokBinding::name(roles(x)[role])->s_name);
        }
    }
}

/// Marks a role stale; its tables are built on the main thread.
void markStale(t_train* x, std::size_t role) {
    whole(x->stale[role]).store(true);
    qelem_set(x->rebuildQelem);
}

void bindRole(t_train* x, std::size_t role, long argc, t_atom* argv) {
    if (argc > 0 && atom_gettype(argv) == A_SYM) {
        vokBinding::bind(object(x), roles(x)[role], atom_getsym(argv));
    } else {
        // No name: the built-in shape.
        whole(*roles(x)[role].name).store(nullptr);
    }
    markStale(x, role);
}

void train_wave(t_train* x, t_symbol*, long argc, t_atom* argv) {
    bindRole(x, 0, argc, argv);
}

void train_envelope(t_train* x, t_symbol*, long argc, t_atom* argv) {
    bindRole(x, 1, argc, argv);
}

// Attributes: one per setting of the message layer, in its order.

/// Where the record keeps a setting's value, in the setting's own units as its getter reads
/// them back, and what an inspector shows of it.
struct Attribute {
    const char* name;                     ///< the setting's
    long t_train::*integer = nullptr;     ///< Take::integer
    double t_train::*real = nullptr;      ///< Take::number
    t_symbol* t_train::*symbol = nullptr; ///< Take::name
    const char* label = nullptr;
    const char* category = nullptr;
    const char* style = nullptr;   ///< "onoff", "enumindex", or null (names: "enum")
    const char* indices = nullptr; ///< the names of an enumindex's values
    std::optional<double> min{};   ///< the inspector's range where the attribute has one
    std::optional<double> max{};
    bool readOnly = false; ///< set at creation alone (the inlets are made for it)
};

constexpr Attribute kAttributes[] = {
    {.name = "formants",
     .integer = &t_train::formants,
     .label = "Formants (set at creation)",
     .category = "Formants",
     .min = 1,
     .max = vokTrain::kMaxFormants,
     .readOnly = true},
    {.name = "chans",
     .integer = &t_train::chans,
     .label = "Channels",
     .category = "Space",
     .min = 1,
     .max = vokTrain::kMaxChannels},
    {.name = "voices",
     .integer = &t_train::voices,
     .label = "Pulsarets at Once",
     .category = "Pulsarets",
     .min = 1,
     .max = vokTrain::kMaxVoices},
    {.name = "waveform",
     .symbol = &t_train::waveform,
     .label = "Built-in Waveform",
     .category = "Waveform"},
    {.name = "shape",
     .symbol = &t_train::shape,
     .label = "Built-in Envelope",
     .category = "Envelope"},
    {.name = "cycles",
     .real = &t_train::cycles,
     .label = "Periods per Pulsaret",
     .category = "Waveform",
     .min = 0.001,
     .max = 1000.0},
    {.name = "attack",
     .real = &t_train::attack,
     .label = "Attack (1 = Half the Life)",
     .category = "Envelope",
     .min = 0.0,
     .max = 1.0},
    {.name = "decay",
     .real = &t_train::decay,
     .label = "Decay (1 = Half the Life)",
     .category = "Envelope",
     .min = 0.0,
     .max = 1.0},
    {.name = "antialias",
     .integer = &t_train::antialias,
     .label = "Band-limited Waveform",
     .category = "Waveform",
     .style = "onoff",
     .min = 0,
     .max = 1},
    {.name = "interp",
     .integer = &t_train::interp,
     .label = "Interpolation",
     .category = "Waveform",
     .style = "enumindex",
     .indices = "linear cubic",
     .min = 0,
     .max = 1},
    {.name = "panlayout",
     .symbol = &t_train::panlayout,
     .label = "Pan Layout",
     .category = "Space"},
    {.name = "probability",
     .real = &t_train::probability,
     .label = "Chance a Pulsar Sounds",
     .category = "Masking",
     .min = 0.0,
     .max = 1.0},
};

/// Whether every attribute stands at its setting's place, with a field of its kind.
constexpr bool matchesSettings() {
    if (std::size(kAttributes) != msg::kSettingCount) {
        return false;
    }
    for (std::size_t i = 0; i < msg::kSettingCount; ++i) {
        const Attribute& a = kAttributes[i];
        const msg::Take take = msg::kSettings[i].take;
        if (std::string_view(a.name) != msg::kSettings[i].name ||
            (a.integer != nullptr) != (take == msg::Take::integer) ||
            (a.real != nullptr) != (take == msg::Take::number) ||
            (a.symbol != nullptr) != (take == msg::Take::name)) {
            return false;
        }
    }
    return true;
}
static_assert(matchesSettings());

/// Stores a taken value into the record, whole, for a perform routine that reads it meanwhile.
void store(t_train* x, std::size_t i, double v) {
    const Attribute& a = kAttributes[i];
    switch (msg::kSettings[i].take) {
    case msg::Take::integer:
        whole(x->*a.integer).store(static_cast<long>(v));
        break;
    case msg::Take::number:
        whole(x->*a.real).store(v);
        break;
    case msg::Take::name:
        whole(x->*a.symbol)
            .store(gensym(msg::kSettings[i].names[static_cast<std::size_t>(v)].data()));
        break;
    }
}

/// The record's value of an attribute, as taken (a name's index).
double valueOf(t_train* x, std::size_t i) {
    const Attribute& a = kAttributes[i];
    switch (msg::kSettings[i].take) {
    case msg::Take::integer:
        return static_cast<double>(x->*a.integer);
    case msg::Take::number:
        return x->*a.real;
    case msg::Take::name:
        return msg::nameIndex(msg::kSettings[i], (x->*a.symbol)->s_name).value_or(0);
    }
    return 0.0;
}

/// The setter of attribute I: its value taken into the voice and the record, or refused with
/// its line; a voice without memory for it keeps the record as it was.
template <std::size_t I> t_max_err train_setAttribute(t_train* x, void*, long ac, t_atom* av) {
    const msg::Setting& s = msg::kSettings[I];
    const std::optional<double> v =
        ac >= 1 && av != nullptr ? msg::taken(s, argOf(*av)) : std::nullopt;
    if (!v) {
        object_error(object(x), "%s", s.refusal);
        return MAX_ERR_NONE;
    }
    if (x->engine != nullptr && s.toVoice != nullptr) {
        try {
            s.toVoice(*x->engine, *v);
        } catch (const std::bad_alloc&) {
            object_error(object(x), "no memory for %d pulsarets", static_cast<int>(*v));
            return MAX_ERR_NONE;
        }
    }
    store(x, I, *v);
    return MAX_ERR_NONE;
}

/// A record to measure offsets in.
const t_train& probe() {
    static const t_train record{};
    return record;
}

/// Offset of a member within the record.
template <typename T> long memberOffset(T t_train::*member) {
    return static_cast<long>(reinterpret_cast<const char*>(&(probe().*member)) -
                             reinterpret_cast<const char*>(&probe()));
}

/// One attribute per entry, read by the default getter, set through its own setter, saved
/// with the patcher unless it is set at creation alone, and shown with its label, category,
/// style and range, its names as a menu.
template <std::size_t... I> void addAttributes(t_class* c, std::index_sequence<I...>) {
    const auto add = [c](std::size_t i, method setter) {
        const Attribute& a = kAttributes[i];
        const msg::Setting& s = msg::kSettings[i];
        const long flags = a.readOnly ? ATTR_SET_OPAQUE_USER : 0;
        const char* type = s.take == msg::Take::integer  ? "long"
                           : s.take == msg::Take::number ? "float64"
                                                         : "symbol";
        const long offset = s.take == msg::Take::integer  ? memberOffset(a.integer)
                            : s.take == msg::Take::number ? memberOffset(a.real)
                                                          : memberOffset(a.symbol);
        class_addattr(c, attr_offset_new(a.name, gensym(type), flags, nullptr, setter, offset));
        std::string names;
        for (const std::string_view n : s.names) {
            if (!names.empty()) {
                names += ' ';
            }
            names += n;
        }
        vokBinding::Inspector shown{a.label, a.category, a.style,    a.indices,
                                    a.min,   a.max,      !a.readOnly};
        if (!s.names.empty()) {
            shown.style = "enum";
            shown.names = names.c_str();
        }
        vokBinding::show(c, a.name, shown);
    };
    (add(I, VOK_METHOD(train_setAttribute<I>)), ...);
}

/// A new object's attributes, before its creation arguments.
void initialise(t_train* x) {
    for (std::size_t i = 0; i < msg::kSettingCount; ++i) {
        store(x, i, msg::kSettings[i].initial);
    }
}

/// Stores the attributes into a voice made for the formants and voices the record gives.
void apply(t_train* x) {
    for (std::size_t i = 0; i < msg::kSettingCount; ++i) {
        // The voice was made with its pulsarets.
        if (msg::kSettings[i].toVoice != nullptr && kAttributes[i].integer != &t_train::voices) {
            msg::kSettings[i].toVoice(*x->engine, valueOf(x, i));
        }
    }
}

/// The object over a record whose roles are unbound: its attributes, its voice, qelem, inlets
/// and outlets, and the buffers its arguments name; false without any of them.
bool build(t_train* x, long argc, t_atom* argv) {
    x->engine = nullptr;
    x->rebuildQelem = nullptr;
    x->stale[0] = false;
    x->stale[1] = false;
    initialise(x);
    // Buffer names first, then @attributes; the voice is made for the formants and voices
    // they give.
    const long names = std::min<long>(attr_args_offset(static_cast<short>(argc), argv), 2);
    attr_args_process(x, static_cast<short>(argc), argv);
    x->engine = new vokTrain(static_cast<int>(x->formants), static_cast<int>(x->voices),
                             static_cast<double>(sys_getsr()));
    apply(x);
    x->rebuildQelem = qelem_new(x, VOK_METHOD(train_rebuild));
    // Silent until a fundamental arrives; each formant at 440 Hz meanwhile.
    for (long f = 1; f <= x->formants; ++f) {
        x->held[f] = 440.0;
    }
    dsp_setup(&x->ob, msg::inletsFor(static_cast<int>(x->formants)));
    // Outlets stand right to left in creation order.
    x->infoOutlet = static_cast<t_outlet*>(intout(x));
    bool made = x->rebuildQelem != nullptr && x->infoOutlet != nullptr &&
                outlet_new(x, "signal") != nullptr && outlet_new(x, "signal") != nullptr &&
                outlet_new(x, "multichannelsignal") != nullptr;
    for (long i = 0; made && i < names; ++i) {
        if (atom_gettype(argv + i) == A_SYM) {
            const vokBinding::Role role = roles(x)[static_cast<std::size_t>(i)];
            vokBinding::bind(object(x), role, atom_getsym(argv + i));
            made = vokBinding::referenced({&role, 1}) && rebuild(x, static_cast<std::size_t>(i));
        }
    }
    return made;
}

void* train_new(t_symbol*, long argc, t_atom* argv) {
    return vokBinding::create<t_train>(train_class, roles,
                                       [argc, argv](t_train* x) { return build(x, argc, argv); });
}

void train_free(t_train* x) {
    // Out of the signal chain before the references and the voice go.
    dsp_free(&x->ob);
    if (x->rebuildQelem != nullptr) {
        qelem_free(x->rebuildQelem);
    }
    vokBinding::release(roles(x));
    delete x->engine;
}

/// What dsp64 tells the perform routine of the chain it compiles, in its user pointer: the audio
/// channels (bits 0 to 7), then the inlets' cords (vokBinding::cordBits from bit 8).
constexpr int kCordsFrom = 8;

/// The voice over one block, in pieces of at most kChunk frames; inlets without a cord give
/// their held float.
void train_perform64(t_train* x, t_object*, double** ins, long numins, double** outs, long numouts,
                     long frames, long, void* chain) noexcept VOK_NONBLOCKING {
    const auto word = reinterpret_cast<std::uintptr_t>(chain);
    const auto chans = static_cast<long>(word & 0xff);
    const long inlets = msg::inletsFor(static_cast<int>(x->formants));
    if (chans < 1 || numouts < chans + 2 || numins < inlets) {
        vokBinding::clearOutputs(outs, numouts, frames);
        return;
    }
    std::array<const double*, kTrainMaxInlets> source{};
    for (long i = 0; i < inlets; ++i) {
        const double* signal = vokBinding::signalOf(ins, word, i, kCordsFrom);
        if (signal == nullptr) {
            std::fill_n(x->constant[i], msg::kChunk, whole(x->held[i]).load());
        }
        source[static_cast<std::size_t>(i)] = signal != nullptr ? signal : x->constant[i];
    }
    std::array<double*, vokTrain::kMaxChannels> chunk{};
    for (long start = 0; start < frames; start += msg::kChunk) {
        const long n = std::min<long>(msg::kChunk, frames - start);
        vokTrainBlock block;
        const auto from = [&](long inlet) noexcept VOK_NONBLOCKING {
            const double* s = source[static_cast<std::size_t>(inlet)];
            return s == x->constant[inlet] ? s : s + start;
        };
        block.fundamental = from(0);
        for (long f = 0; f < x->formants; ++f) {
            block.formants[static_cast<std::size_t>(f)] = from(1 + f);
        }
        block.sync = from(inlets - 1);
        for (long c = 0; c < chans; ++c) {
            chunk[static_cast<std::size_t>(c)] = outs[c] + start;
        }
        block.outputs = chunk.data();
        block.channels = static_cast<int>(chans);
        block.trigger = outs[chans] + start;
        block.phase = outs[chans + 1] + start;
        block.n = n;
        x->engine->process(block);
    }
}

void train_dsp64(t_train* x, t_object* dsp64, short* count, double samplerate, long, long) {
    if (samplerate > 0.0) {
        x->engine->absoluteSR.store(samplerate);
    }
    const auto asked = reinterpret_cast<t_atom_long>(
        object_method(dsp64, gensym("getnumoutputchannels"), x, reinterpret_cast<void*>(0)));
    const auto chans = static_cast<long>(std::clamp<t_atom_long>(asked, 1, vokTrain::kMaxChannels));
    const std::uintptr_t word =
        static_cast<std::uintptr_t>(chans) |
        vokBinding::cordBits(count, msg::inletsFor(static_cast<int>(x->formants)), kCordsFrom);
    object_method(dsp64, gensym("dsp_add64"), x, train_perform64, 0, reinterpret_cast<void*>(word));
}

t_atom_long train_multichanneloutputs(t_train* x, t_atom_long index) {
    return index == 0 ? whole(x->chans).load() : 1;
}

t_max_err train_notify(t_train* x, t_symbol* s, t_symbol* message, void* sender, void* data) {
    vokBinding::notify(roles(x), s, message, sender, data);
    if (sender == nullptr) {
        return MAX_ERR_NONE;
    }
    auto* senderName = static_cast<t_symbol*>(object_method(sender, gensym("getname")));
    // A bound buffer was changed, made or deleted: its tables are built again, on the main
    // thread.
    for (std::size_t role = 0; role < 2; ++role) {
        if (senderName != nullptr && vokBinding::name(roles(x)[role]) == senderName) {
            markStale(x, role);
        }
    }
    return MAX_ERR_NONE;
}

void train_assist(t_train* x, void*, long kind, long index, char* text) {
    static constexpr const char* kOutlets[] = {
        "(multichannelsignal) Audio", "(signal) Trigger: 1 at each onset",
        "(signal) Phase of the period, 0 to 1", "(int) Number of sounding pulsarets"};
    static constexpr const char* kFormants[vokTrain::kMaxFormants] = {
        "(signal/float) Formant 1 (Hz)", "(signal/float) Formant 2 (Hz)",
        "(signal/float) Formant 3 (Hz)", "(signal/float) Formant 4 (Hz)",
        "(signal/float) Formant 5 (Hz)", "(signal/float) Formant 6 (Hz)",
        "(signal/float) Formant 7 (Hz)", "(signal/float) Formant 8 (Hz)"};
    const char* inlet = nullptr;
    if (index == 0) {
        inlet = "(signal/float) Fundamental (Hz), messages";
    } else if (index > x->formants) {
        inlet = "(signal/float) Sync: a rise or a phasor's wrap restarts";
    } else if (index > 0) {
        inlet = kFormants[index - 1];
    }
    vokBinding::assist(kind, index, kOutlets, inlet, text);
}

void train_dblclick(t_train* x) {
    vokBinding::view(roles(x));
}

void train_float(t_train* x, double f) {
    if (const auto inlet = vokBinding::heldInlet(
            object(x), 0, msg::inletsFor(static_cast<int>(x->formants)) - 1)) {
        whole(x->held[*inlet]).store(f);
    }
}

void train_amps(t_train* x, t_symbol*, long argc, t_atom* argv) {
    msg::amps(*x->engine, argsOf(argc, argv));
}

void train_pans(t_train* x, t_symbol*, long argc, t_atom* argv) {
    msg::pans(*x->engine, argsOf(argc, argv));
}

/// The formant inlets' floats at once, in formant order (what a float into each would set).
void train_freqs(t_train* x, t_symbol*, long argc, t_atom* argv) {
    msg::eachFormant(static_cast<int>(x->formants), argsOf(argc, argv),
                     [x](std::size_t f, double hz) { whole(x->held[1 + f]).store(hz); });
}

void train_fmask(t_train* x, t_symbol*, long argc, t_atom* argv) {
    msg::fmask(*x->engine, argsOf(argc, argv));
}

/// A list message's refusal, if any, on the object's console.
void say(t_train* x, const char* refusal) {
    if (refusal != nullptr) {
        object_error(object(x), "%s", refusal);
    }
}

void train_burst(t_train* x, t_symbol*, long argc, t_atom* argv) {
    say(x, msg::burst(*x->engine, argsOf(argc, argv)));
}

void train_chanmask(t_train* x, t_symbol*, long argc, t_atom* argv) {
    say(x, msg::chanmask(*x->engine, argsOf(argc, argv)));
}

void train_seed(t_train* x, t_atom_long n) {
    say(x, msg::seed(*x->engine, n));
}

void train_reset(t_train* x) {
    x->engine->requestReset();
}

void train_info(t_train* x) {
    outlet_int(x->infoOutlet, x->engine->activeCount.load());
}

} // namespace

void ext_main(void*) {
    t_class* c = class_new("vok.train~", VOK_METHOD(train_new), VOK_METHOD(train_free),
                           sizeof(t_train), nullptr, A_GIMME, 0);
    class_addmethod(c, VOK_METHOD(train_dsp64), "dsp64", A_CANT, 0);
    class_addmethod(c, VOK_METHOD(train_multichanneloutputs), "multichanneloutputs", A_CANT, 0);
    class_addmethod(c, VOK_METHOD(train_notify), "notify", A_CANT, 0);
    class_addmethod(c, VOK_METHOD(train_assist), "assist", A_CANT, 0);
    class_addmethod(c, VOK_METHOD(train_dblclick), "dblclick", A_CANT, 0);
    class_addmethod(c, VOK_METHOD(train_float), "float", A_FLOAT, 0);
    class_addmethod(c, VOK_METHOD(train_wave), "wave", A_GIMME, 0);
    class_addmethod(c, VOK_METHOD(train_envelope), "envelope", A_GIMME, 0);
    class_addmethod(c, VOK_METHOD(train_amps), "amps", A_GIMME, 0);
    class_addmethod(c, VOK_METHOD(train_pans), "pans", A_GIMME, 0);
    class_addmethod(c, VOK_METHOD(train_freqs), "freqs", A_GIMME, 0);
    class_addmethod(c, VOK_METHOD(train_fmask), "fmask", A_GIMME, 0);
    class_addmethod(c, VOK_METHOD(train_burst), "burst", A_GIMME, 0);
    class_addmethod(c, VOK_METHOD(train_chanmask), "chanmask", A_GIMME, 0);
    class_addmethod(c, VOK_METHOD(train_seed), "seed", A_LONG, 0);
    class_addmethod(c, VOK_METHOD(train_reset), "reset", 0);
    class_addmethod(c, VOK_METHOD(train_info), "info", 0);
    addAttributes(c, std::make_index_sequence<std::size(kAttributes)>{});
    class_dspinit(c);
    class_register(CLASS_BOX, c);
    train_class = c;
    post("vok.train~ 1.2: pulsar trains");
}
