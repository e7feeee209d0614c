// vok.train~: the Max signal object of the pulsar-train voice. Signal inlets take the
// fundamental, the formants and the sync (or floats held when no cord is connected); one
// multichannel outlet carries the audio, two signal outlets the trigger and the phase.
// Waveform and envelope buffers are copied and band-limited on the main thread whenever they
// change, and handed to the voice, which never reads a buffer on the audio thread.
#include "binding/vokBinding.h"
#include "binding/vok_method.h"
#include "train/train_record.h"

#include "ext.h"
#include "ext_buffer.h"
#include "ext_obex.h"
#include "z_dsp.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

namespace {

namespace msg = vokTrainMessage;

t_class* train_class = nullptr;

template <class T> std::atomic_ref<T> whole(T& field) noexcept VOK_NONBLOCKING {
    return std::atomic_ref<T>(field);
}

t_object* object(t_train* x) {
    return &x->ob.z_ob;
}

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

/// A number atom's value.
double number(const t_atom* a) {
    return atom_gettype(a) == A_LONG ? static_cast<double>(a->a_w.w_long) : a->a_w.w_float;
}

/// A number atom's value truncated toward zero; a float beyond 64 bits or NaN gives the most
/// negative integer, which every range refuses.
t_atom_long integerOf(const t_atom* a) {
    return atom_gettype(a) == A_LONG ? a->a_w.w_long
                                     : static_cast<t_atom_long>(vokTruncate(a->a_w.w_float));
}

bool isNumber(const t_atom* a) {
    return atom_gettype(a) == A_LONG || atom_gettype(a) == A_FLOAT;
}

/// Whether an integer message's value lies in [low, high]; refused with the text otherwise.
bool accept(t_train* x, t_atom_long n, int low, int high, const char* refusal) {
    if (!msg::within(n, low, high)) {
        object_error(object(x), "%s", refusal);
        return false;
    }
    return true;
}

/// Stores the attributes given at creation into the voice.
void apply(t_train* x) {
    vokTrain* v = x->engine;
    if (v == nullptr) {
        return;
    }
    v->cycles.store(x->cycles);
    v->attack.store(msg::ofLife(x->attack));
    v->decay.store(msg::ofLife(x->decay));
    v->probability.store(x->probability);
    v->antialias.store(x->antialias == 1);
    v->cubic.store(x->interp == 1);
    v->waveShape.store(msg::indexOf(msg::kWaveNames, x->waveform->s_name).value_or(0));
    v->envelopeShape.store(msg::indexOf(msg::kShapeNames, x->shape->s_name).value_or(1));
    v->panLayout.store(msg::indexOf(msg::kLayoutNames, x->panlayout->s_name).value_or(0));
}

void* train_new(t_symbol*, long argc, t_atom* argv) {
    auto* x = static_cast<t_train*>(object_alloc(train_class));
    if (x == nullptr) {
        return nullptr;
    }
    for (const vokBinding::Role& role : roles(x)) {
        whole(*role.ref).store(nullptr);
        whole(*role.name).store(nullptr);
    }
    x->engine = nullptr;
    x->rebuildQelem = nullptr;
    x->stale[0] = false;
    x->stale[1] = false;
    x->formants = msg::kDefaultFormants;
    x->chans = msg::kDefaultChannels;
    x->voices = msg::kDefaultVoices;
    x->cycles = 1.0;
    x->attack = 0.25;
    x->decay = 0.25;
    x->probability = 1.0;
    x->antialias = 1;
    x->interp = 1;
    x->waveform = gensym("sine");
    x->shape = gensym("hann");
    x->panlayout = gensym("line");
    // Buffer names first, then @attributes; the voice is made for the formants and voices
    // they give.
    const long names = std::min<long>(attr_args_offset(static_cast<short>(argc), argv), 2);
    attr_args_process(x, static_cast<short>(argc), argv);
    try {
        x->engine = new vokTrain(static_cast<int>(x->formants), static_cast<int>(x->voices),
                                 static_cast<double>(sys_getsr()));
    } catch (const std::bad_alloc&) {
        // No voice, no object: the host gets null and nothing is left behind.
        object_free(x);
        return nullptr;
    }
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
    // Without its qelem, outlets, buffer references or tables there is no object: object_free
    // calls train_free, which lets go of whatever was made, and the host says so.
    if (!made) {
        object_free(x);
        return nullptr;
    }
    return x;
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
/// channels (bits 0 to 7) and which inlets have a cord (a bit each from bit 8). A chain being
/// compiled while the previous one plays leaves the previous one's word alone.
std::uintptr_t chainWord(long chans, const short* count, long inlets) {
    std::uintptr_t word = static_cast<std::uintptr_t>(chans);
    for (long i = 0; i < inlets; ++i) {
        if (count[i] != 0) {
            word |= std::uintptr_t{1} << (8 + i);
        }
    }
    return word;
}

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
        const double held = whole(x->held[i]).load();
        const bool connected = (word >> (8 + i) & 1) != 0;
        std::fill_n(x->constant[i], msg::kChunk, held);
        source[static_cast<std::size_t>(i)] = connected ? ins[i] : x->constant[i];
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
        chainWord(chans, count, msg::inletsFor(static_cast<int>(x->formants)));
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
    if (kind == ASSIST_OUTLET) {
        vokBinding::assist(kind, index, kOutlets, "", text);
        return;
    }
    const long formants = x->formants;
    if (index == 0) {
        std::snprintf(text, 512, "(signal/float) Fundamental (Hz), messages");
    } else if (index <= formants) {
        std::snprintf(text, 512, "(signal/float) Formant %ld (Hz)", index);
    } else {
        std::snprintf(text, 512, "(signal/float) Sync: a rise or a phasor's wrap restarts");
    }
}

void train_dblclick(t_train* x) {
    vokBinding::view(roles(x));
}

void train_float(t_train* x, double f) {
    const long inlet = proxy_getinlet(object(x));
    if (inlet >= 0 && inlet < msg::inletsFor(static_cast<int>(x->formants))) {
        whole(x->held[inlet]).store(f);
    }
}

/// An attribute's number within [low, high], or refused with its text.
std::optional<t_atom_long> integerArgument(t_train* x, long ac, t_atom* av, int low, int high,
                                           const char* refusal) {
    if (ac < 1 || !isNumber(av)) {
        object_error(object(x), "%s", refusal);
        return std::nullopt;
    }
    const t_atom_long n = integerOf(av);
    if (!accept(x, n, low, high, refusal)) {
        return std::nullopt;
    }
    return n;
}

/// An attribute's name among `names`, or refused with its text.
template <std::size_t N>
t_symbol* nameArgument(t_train* x, long ac, t_atom* av,
                       const std::array<std::string_view, N>& names, const char* refusal) {
    if (ac < 1 || atom_gettype(av) != A_SYM || !msg::indexOf(names, atom_getsym(av)->s_name)) {
        object_error(object(x), "%s", refusal);
        return nullptr;
    }
    return atom_getsym(av);
}

t_max_err train_setformants(t_train* x, void*, long ac, t_atom* av) {
    if (const auto n =
            integerArgument(x, ac, av, 1, vokTrain::kMaxFormants, msg::kFormantsRefusal)) {
        x->formants = static_cast<long>(*n);
    }
    return MAX_ERR_NONE;
}

t_max_err train_setchans(t_train* x, void*, long ac, t_atom* av) {
    // Takes effect when the signal chain is compiled again.
    if (const auto n = integerArgument(x, ac, av, 1, vokTrain::kMaxChannels, msg::kChansRefusal)) {
        whole(x->chans).store(static_cast<long>(*n));
    }
    return MAX_ERR_NONE;
}

t_max_err train_setvoices(t_train* x, void*, long ac, t_atom* av) {
    const auto n = integerArgument(x, ac, av, 1, vokTrain::kMaxVoices, msg::kVoicesRefusal);
    if (!n) {
        return MAX_ERR_NONE;
    }
    if (x->engine != nullptr) {
        try {
            x->engine->setVoices(static_cast<int>(*n));
        } catch (const std::bad_alloc&) {
            object_error(object(x), "no memory for %lld pulsarets", static_cast<long long>(*n));
            return MAX_ERR_NONE;
        }
    }
    whole(x->voices).store(static_cast<long>(*n));
    return MAX_ERR_NONE;
}

/// A switch attribute, into its record field and its flag of the voice.
t_max_err train_setswitch(t_train* x, long& field, std::atomic<bool> vokTrain::*flag, long ac,
                          t_atom* av, const char* refusal) {
    if (const auto n = integerArgument(x, ac, av, 0, 1, refusal)) {
        whole(field).store(static_cast<long>(*n));
        if (x->engine != nullptr) {
            (x->engine->*flag).store(*n == 1);
        }
    }
    return MAX_ERR_NONE;
}

t_max_err train_setantialias(t_train* x, void*, long ac, t_atom* av) {
    return train_setswitch(x, x->antialias, &vokTrain::antialias, ac, av, msg::kAntialiasRefusal);
}

t_max_err train_setinterp(t_train* x, void*, long ac, t_atom* av) {
    return train_setswitch(x, x->interp, &vokTrain::cubic, ac, av, msg::kInterpRefusal);
}

/// A float attribute through its conversion, into its record field and, as the voice takes it,
/// the voice's field; NaN and what is not a number are refused with its text.
t_max_err train_setnumber(t_train* x, double& field, std::atomic<double> vokTrain::*target, long ac,
                          t_atom* av, std::optional<double> (*convert)(double), const char* refusal,
                          double (*toVoice)(double) = nullptr) {
    const std::optional<double> v =
        ac >= 1 && isNumber(av) ? convert(number(av)) : std::optional<double>{};
    if (!v) {
        object_error(object(x), "%s", refusal);
        return MAX_ERR_NONE;
    }
    whole(field).store(*v);
    if (x->engine != nullptr) {
        (x->engine->*target).store(toVoice != nullptr ? toVoice(*v) : *v);
    }
    return MAX_ERR_NONE;
}

t_max_err train_setcycles(t_train* x, void*, long ac, t_atom* av) {
    return train_setnumber(x, x->cycles, &vokTrain::cycles, ac, av, msg::cycles,
                           msg::kCyclesRefusal);
}

t_max_err train_setattack(t_train* x, void*, long ac, t_atom* av) {
    return train_setnumber(x, x->attack, &vokTrain::attack, ac, av, msg::share, msg::kAttackRefusal,
                           msg::ofLife);
}

t_max_err train_setdecay(t_train* x, void*, long ac, t_atom* av) {
    return train_setnumber(x, x->decay, &vokTrain::decay, ac, av, msg::share, msg::kDecayRefusal,
                           msg::ofLife);
}

t_max_err train_setprobability(t_train* x, void*, long ac, t_atom* av) {
    return train_setnumber(x, x->probability, &vokTrain::probability, ac, av, msg::probability,
                           msg::kProbabilityRefusal);
}

/// A name attribute, into its record field and its index into the voice's field.
template <std::size_t N>
t_max_err train_setname(t_train* x, t_symbol*& field, std::atomic<int> vokTrain::*target, long ac,
                        t_atom* av, const std::array<std::string_view, N>& names,
                        const char* refusal) {
    if (t_symbol* s = nameArgument(x, ac, av, names, refusal)) {
        whole(field).store(s);
        if (x->engine != nullptr) {
            (x->engine->*target).store(*msg::indexOf(names, s->s_name));
        }
    }
    return MAX_ERR_NONE;
}

t_max_err train_setwaveform(t_train* x, void*, long ac, t_atom* av) {
    return train_setname(x, x->waveform, &vokTrain::waveShape, ac, av, msg::kWaveNames,
                         msg::kWaveformRefusal);
}

t_max_err train_setshape(t_train* x, void*, long ac, t_atom* av) {
    return train_setname(x, x->shape, &vokTrain::envelopeShape, ac, av, msg::kShapeNames,
                         msg::kShapeRefusal);
}

t_max_err train_setpanlayout(t_train* x, void*, long ac, t_atom* av) {
    return train_setname(x, x->panlayout, &vokTrain::panLayout, ac, av, msg::kLayoutNames,
                         msg::kLayoutRefusal);
}

/// One value per formant, in formant order; numbers beyond the formants are ignored.
template <class Convert>
void storeList(t_train* x, std::array<std::atomic<double>, vokTrain::kMaxFormants>& fields,
               long argc, t_atom* argv, Convert convert) {
    for (long i = 0; i < argc && i < x->formants; ++i) {
        if (isNumber(argv + i)) {
            vokMessage::store(fields[static_cast<std::size_t>(i)], convert(number(argv + i)));
        }
    }
}

void train_amps(t_train* x, t_symbol*, long argc, t_atom* argv) {
    storeList(x, x->engine->amplitudes, argc, argv, msg::amplitude);
}

void train_pans(t_train* x, t_symbol*, long argc, t_atom* argv) {
    storeList(x, x->engine->pans, argc, argv, vokMessage::unitRange);
}

/// The formant inlets' floats at once, in formant order (what a float into each would set).
void train_freqs(t_train* x, t_symbol*, long argc, t_atom* argv) {
    for (long i = 0; i < argc && i < x->formants; ++i) {
        if (isNumber(argv + i)) {
            whole(x->held[1 + i]).store(number(argv + i));
        }
    }
}

void train_fmask(t_train* x, t_symbol*, long argc, t_atom* argv) {
    for (long i = 0; i < argc && i < x->formants; ++i) {
        if (isNumber(argv + i)) {
            x->engine->formantOn[static_cast<std::size_t>(i)].store(number(argv + i) != 0.0);
        }
    }
}

void train_burst(t_train* x, t_symbol*, long argc, t_atom* argv) {
    if (argc != 2 || !isNumber(argv) || !isNumber(argv + 1) || !(number(argv) >= 0.0) ||
        !(number(argv + 1) >= 0.0)) {
        object_error(object(x), "%s", msg::kBurstRefusal);
        return;
    }
    x->engine->setBurst(static_cast<int>(std::min(number(argv), 1e6)),
                        static_cast<int>(std::min(number(argv + 1), 1e6)));
}

void train_chanmask(t_train* x, t_symbol*, long argc, t_atom* argv) {
    const auto mode = argc > 0 && atom_gettype(argv) == A_SYM
                          ? msg::indexOf(msg::kChannelModeNames, atom_getsym(argv)->s_name)
                          : std::nullopt;
    if (!mode) {
        object_error(object(x), "%s", msg::kChanmaskRefusal);
        return;
    }
    std::array<int, vokTrain::kMaxChannels> list{};
    int count = 0;
    for (long i = 1; i < argc && count < vokTrain::kMaxChannels; ++i) {
        if (!isNumber(argv + i) ||
            !(number(argv + i) >= 1.0 && number(argv + i) <= vokTrain::kMaxChannels)) {
            object_error(object(x), "%s", msg::kChanmaskRefusal);
            return;
        }
        list[static_cast<std::size_t>(count++)] = static_cast<int>(number(argv + i)) - 1;
    }
    if (argc > 1 || *mode == vokTrain::kChannelsPanned) {
        x->engine->setChannelList(list.data(), count);
    }
    x->engine->channelMode.store(*mode);
}

void train_seed(t_train* x, t_atom_long n) {
    if (n < 0 || n > 0x7fffffff) {
        object_error(object(x), "%s", msg::kSeedRefusal);
        return;
    }
    x->engine->setSeed(static_cast<int>(n));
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
    CLASS_ATTR_LONG(c, "formants", ATTR_SET_OPAQUE_USER, t_train, formants);
    CLASS_ATTR_ACCESSORS(c, "formants", nullptr, VOK_METHOD(train_setformants));
    CLASS_ATTR_LABEL(c, "formants", 0, "Formants (set at creation)");
    CLASS_ATTR_LONG(c, "chans", 0, t_train, chans);
    CLASS_ATTR_ACCESSORS(c, "chans", nullptr, VOK_METHOD(train_setchans));
    CLASS_ATTR_LABEL(c, "chans", 0, "Channels");
    CLASS_ATTR_LONG(c, "voices", 0, t_train, voices);
    CLASS_ATTR_ACCESSORS(c, "voices", nullptr, VOK_METHOD(train_setvoices));
    CLASS_ATTR_LABEL(c, "voices", 0, "Pulsarets at once");
    CLASS_ATTR_SYM(c, "waveform", 0, t_train, waveform);
    CLASS_ATTR_ACCESSORS(c, "waveform", nullptr, VOK_METHOD(train_setwaveform));
    CLASS_ATTR_ENUM(c, "waveform", 0, "sine saw square triangle");
    CLASS_ATTR_SYM(c, "shape", 0, t_train, shape);
    CLASS_ATTR_ACCESSORS(c, "shape", nullptr, VOK_METHOD(train_setshape));
    CLASS_ATTR_ENUM(c, "shape", 0, "rectangular hann gaussian expodec linear segments");
    CLASS_ATTR_DOUBLE(c, "cycles", 0, t_train, cycles);
    CLASS_ATTR_ACCESSORS(c, "cycles", nullptr, VOK_METHOD(train_setcycles));
    CLASS_ATTR_DOUBLE(c, "attack", 0, t_train, attack);
    CLASS_ATTR_ACCESSORS(c, "attack", nullptr, VOK_METHOD(train_setattack));
    CLASS_ATTR_DOUBLE(c, "decay", 0, t_train, decay);
    CLASS_ATTR_ACCESSORS(c, "decay", nullptr, VOK_METHOD(train_setdecay));
    CLASS_ATTR_LONG(c, "antialias", 0, t_train, antialias);
    CLASS_ATTR_ACCESSORS(c, "antialias", nullptr, VOK_METHOD(train_setantialias));
    CLASS_ATTR_STYLE_LABEL(c, "antialias", 0, "onoff", "Band-limited waveform");
    CLASS_ATTR_LONG(c, "interp", 0, t_train, interp);
    CLASS_ATTR_ACCESSORS(c, "interp", nullptr, VOK_METHOD(train_setinterp));
    CLASS_ATTR_ENUMINDEX(c, "interp", 0, "linear cubic");
    CLASS_ATTR_SYM(c, "panlayout", 0, t_train, panlayout);
    CLASS_ATTR_ACCESSORS(c, "panlayout", nullptr, VOK_METHOD(train_setpanlayout));
    CLASS_ATTR_ENUM(c, "panlayout", 0, "line circle");
    CLASS_ATTR_DOUBLE(c, "probability", 0, t_train, probability);
    CLASS_ATTR_ACCESSORS(c, "probability", nullptr, VOK_METHOD(train_setprobability));
    class_dspinit(c);
    class_register(CLASS_BOX, c);
    train_class = c;
    post("vok.train~ 1.2: pulsar trains");
}
