// vok.train~ for Pure Data: the pulsar-train voice with its Max twin's messages, conversions and
// refusals. Pd 0.53 has no multichannel cords, so the channels are N signal outlets, N set at
// creation, followed by the trigger and phase outlets. Pd arrays send no notice when they
// change: an array is built into tables when it is named, when the signal chain is built and
// when its size or storage moves (seen by the perform routine, built by a clock after the block).
#include "pd/vokPdObject.h"
#include "train/vokTrain.h"
#include "train/vokTrainMessages.h"
#include "train/vokTrainSettings.h"

#include <m_pd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <ranges>
#include <span>
#include <string_view>
#include <utility>

namespace {

namespace msg = vokTrainMessage;

/// Signals of the perform routine at most: every inlet, every channel, the trigger, the phase.
constexpr int kTrainSignals = vokTrain::kMaxFormants + 2 + vokTrain::kMaxChannels + 2;

/// What the perform routine last saw of an array, to notice a resize or a move.
struct ArrayView {
    const float* data = nullptr;
    std::int64_t frames = 0;
};

/// pd_new runs no constructor: train_new sets every field.
struct t_train_tilde {
    t_object obj;
    t_float signalIn;               ///< the fundamental inlet's float, turned into its vector
    vokTrain* engine;               ///< the voice, owned
    std::array<t_symbol*, 2> names; ///< waveform and envelope arrays; null: built-in
    std::array<ArrayView, 2> seen;  ///< what the tables were built from
    t_outlet* infoOutlet;           ///< the pulsaret count
    t_clock* rebuildClock;          ///< builds tables after a block that saw an array change
    std::array<t_inlet*, vokTrain::kMaxFormants> formantInlets; ///< hold floats as signals
    int formants;   ///< formant inlets, fixed at creation
    int chans;      ///< audio outlets, fixed at creation
    double* blocks; ///< the inputs and the outputs, `frames` doubles each
    int frames;
};

t_class* train_class = nullptr;

/// An atom as the message layer reads it.
msg::Arg argOf(const t_atom& a) {
    if (a.a_type == A_FLOAT) {
        return msg::Arg::number(a.a_w.w_float);
    }
    return a.a_type == A_SYMBOL ? msg::Arg::name(a.a_w.w_symbol->s_name) : msg::Arg{};
}

/// A message's atoms as the message layer reads them.
auto argsOf(int argc, const t_atom* argv) {
    return std::span<const t_atom>(argv, argc > 0 ? static_cast<std::size_t>(argc) : 0) |
           std::views::transform(argOf);
}

int inlets(const t_train_tilde* x) {
    return msg::inletsFor(x->formants);
}

/// The array of a role as its table now, if it exists.
std::optional<vokTable> arrayOf(t_train_tilde* x, std::size_t role) noexcept VOK_NONBLOCKING {
    return vokPd::findTable(x->names[role], 0.0);
}

/// Builds the tables of a role from its array (the built-in shape without a name, silence for a
/// name without an array).
void rebuild(t_train_tilde* x, std::size_t role) {
    const bool waveform = role == 0;
    if (x->names[role] == nullptr) {
        waveform ? x->engine->useBuiltinWaveform() : x->engine->useBuiltinEnvelope();
        return;
    }
    const std::optional<vokTable> table = arrayOf(x, role);
    const vokTable t = table.value_or(vokTable{});
    x->seen[role] = {t.data, t.frames};
    try {
        waveform ? x->engine->setWaveform(t.data, t.frames, t.channels)
                 : x->engine->setEnvelope(t.data, t.frames, t.channels);
    } catch (const std::bad_alloc&) {
        pd_error(x, "vok.train~: no memory for the tables of array %s", x->names[role]->s_name);
    }
}

void train_tick(t_train_tilde* x) {
    x->engine->collect();
    for (std::size_t role = 0; role < 2; ++role) {
        const vokTable t = arrayOf(x, role).value_or(vokTable{});
        if (x->names[role] != nullptr &&
            (t.data != x->seen[role].data || t.frames != x->seen[role].frames)) {
            rebuild(x, role);
        }
    }
}

void nameRole(t_train_tilde* x, std::size_t role, int argc, t_atom* argv) {
    x->names[role] = argc > 0 && argv[0].a_type == A_SYMBOL ? argv[0].a_w.w_symbol : nullptr;
    rebuild(x, role);
}

void train_wave(t_train_tilde* x, t_symbol*, int argc, t_atom* argv) {
    nameRole(x, 0, argc, argv);
}

void train_envelope(t_train_tilde* x, t_symbol*, int argc, t_atom* argv) {
    nameRole(x, 1, argc, argv);
}

/// Setting I's value into the voice, or refused with its line.
template <std::size_t I> void takeSetting(t_train_tilde* x, const msg::Arg& a) {
    const msg::Setting& s = msg::kSettings[I];
    const std::optional<double> v = msg::taken(s, a);
    if (!v) {
        pd_error(x, "%s", s.refusal);
        return;
    }
    try {
        s.toVoice(*x->engine, *v);
    } catch (const std::bad_alloc&) {
        pd_error(x, "vok.train~: no memory for %d pulsarets", static_cast<int>(*v));
    }
}

template <std::size_t I> void train_number(t_train_tilde* x, t_floatarg f) {
    takeSetting<I>(x, msg::Arg::number(f));
}

template <std::size_t I> void train_name(t_train_tilde* x, t_symbol* s) {
    takeSetting<I>(x, msg::Arg::name(s->s_name));
}

/// A message per setting that the voice takes (a name's setting takes a symbol, the others a
/// float); the settings the object is made for have none.
template <std::size_t... I> void addSettings(t_class* c, std::index_sequence<I...>) {
    const auto add = [c](const msg::Setting& s, t_method number, t_method name) {
        if (s.toVoice != nullptr) {
            const bool named = s.take == msg::Take::name;
            class_addmethod(c, named ? name : number, gensym(s.name), named ? A_SYMBOL : A_FLOAT,
                            A_NULL);
        }
    };
    (add(msg::kSettings[I], vokPd::method(train_number<I>), vokPd::method(train_name<I>)), ...);
}

void train_chans(t_train_tilde* x, t_floatarg) {
    pd_error(x, "vok.train~: chans is set at creation in Pd");
}

void train_amps(t_train_tilde* x, t_symbol*, int argc, t_atom* argv) {
    msg::amps(*x->engine, argsOf(argc, argv));
}

void train_pans(t_train_tilde* x, t_symbol*, int argc, t_atom* argv) {
    msg::pans(*x->engine, argsOf(argc, argv));
}

/// The formant inlets' floats at once, in formant order: each is sent to its inlet, which holds
/// it as its signal while no cord is connected.
void train_freqs(t_train_tilde* x, t_symbol*, int argc, t_atom* argv) {
    msg::eachFormant(x->formants, argsOf(argc, argv), [x](std::size_t f, double hz) {
        pd_float(reinterpret_cast<t_pd*>(x->formantInlets[f]), static_cast<t_float>(hz));
    });
}

void train_fmask(t_train_tilde* x, t_symbol*, int argc, t_atom* argv) {
    msg::fmask(*x->engine, argsOf(argc, argv));
}

/// A list message's refusal, if any, on Pd's console.
void say(t_train_tilde* x, const char* refusal) {
    if (refusal != nullptr) {
        pd_error(x, "%s", refusal);
    }
}

void train_burst(t_train_tilde* x, t_symbol*, int argc, t_atom* argv) {
    say(x, msg::burst(*x->engine, argsOf(argc, argv)));
}

void train_chanmask(t_train_tilde* x, t_symbol*, int argc, t_atom* argv) {
    say(x, msg::chanmask(*x->engine, argsOf(argc, argv)));
}

void train_seed(t_train_tilde* x, t_floatarg f) {
    say(x, msg::seed(*x->engine, vokPd::integer(f)));
}

void train_reset(t_train_tilde* x) {
    x->engine->requestReset();
}

void train_info(t_train_tilde* x) {
    outlet_float(x->infoOutlet, static_cast<t_float>(x->engine->activeCount.load()));
}

/// One block: w[1] the record, w[2] the block length, then the inputs and the outputs (the
/// audio channels, the trigger, the phase).
t_int* train_perform(t_int* w) noexcept VOK_NONBLOCKING {
    auto* x = reinterpret_cast<t_train_tilde*>(w[1]);
    const int n = static_cast<int>(w[2]);
    t_sample* const* signals = reinterpret_cast<t_sample* const*>(&w[3]);
    const int ins = inlets(x);
    const int outs = x->chans + 2;
    if (x->blocks == nullptr || x->frames < n) {
        for (int c = 0; c < outs; ++c) {
            std::fill_n(signals[ins + c], n, 0.0f);
        }
        return w + 3 + ins + outs;
    }
    std::array<double*, kTrainSignals> block{};
    for (int i = 0; i < ins + outs; ++i) {
        block[static_cast<std::size_t>(i)] = x->blocks + static_cast<std::ptrdiff_t>(i) * x->frames;
    }
    for (int i = 0; i < ins; ++i) {
        std::copy_n(signals[i], n, block[static_cast<std::size_t>(i)]);
    }
    vokTrainBlock b;
    b.fundamental = block[0];
    for (int f = 0; f < x->formants; ++f) {
        b.formants[static_cast<std::size_t>(f)] = block[static_cast<std::size_t>(1 + f)];
    }
    b.sync = block[static_cast<std::size_t>(ins - 1)];
    b.outputs = block.data() + ins;
    b.channels = x->chans;
    b.trigger = block[static_cast<std::size_t>(ins + x->chans)];
    b.phase = block[static_cast<std::size_t>(ins + x->chans + 1)];
    b.n = n;
    x->engine->process(b);
    for (int c = 0; c < outs; ++c) {
        const double* from = block[static_cast<std::size_t>(ins + c)];
        for (int k = 0; k < n; ++k) {
            signals[ins + c][k] = static_cast<t_sample>(from[k]);
        }
    }
    // A named array that moved or changed its size is built again after the block.
    for (std::size_t role = 0; role < 2; ++role) {
        if (x->names[role] != nullptr) {
            const vokTable t = arrayOf(x, role).value_or(vokTable{});
            if (t.data != x->seen[role].data || t.frames != x->seen[role].frames) {
                clock_delay(x->rebuildClock, 0.0);
            }
        }
    }
    return w + 3 + ins + outs;
}

void train_dsp(t_train_tilde* x, t_signal** sp) {
    const double rate = sp[0]->s_sr;
    if (rate > 0.0) {
        x->engine->absoluteSR.store(rate);
    }
    const int frames = sp[0]->s_n;
    const int signals = inlets(x) + x->chans + 2;
    if (x->frames != frames) {
        delete[] x->blocks;
        x->frames = frames;
        x->blocks = new (std::nothrow) double[static_cast<std::size_t>(signals) *
                                              static_cast<std::size_t>(frames)];
        if (x->blocks == nullptr) {
            x->frames = 0;
            pd_error(x, "vok.train~: no memory for blocks of %d samples", frames);
        }
    }
    for (std::size_t role = 0; role < 2; ++role) {
        rebuild(x, role);
    }
    vokPd::useArrays(x->names);
    std::array<t_int, 2 + kTrainSignals> args{};
    args[0] = reinterpret_cast<t_int>(x);
    args[1] = frames;
    for (int i = 0; i < signals; ++i) {
        args[static_cast<std::size_t>(2 + i)] = reinterpret_cast<t_int>(sp[i]->s_vec);
    }
    dsp_addv(train_perform, 2 + signals, args.data());
}

void train_free(t_train_tilde* x) {
    if (x->rebuildClock != nullptr) {
        clock_free(x->rebuildClock);
    }
    delete[] x->blocks;
    delete x->engine;
}

/// What the voice and the outlets are made for, in the settings' order.
enum Made { kFormants, kChans, kVoices, kMade };
static_assert(std::string_view(msg::kSettings[kFormants].name) == "formants" &&
              std::string_view(msg::kSettings[kChans].name) == "chans" &&
              std::string_view(msg::kSettings[kVoices].name) == "voices");

/// A creation setting "@name value" of what the object is made for, taken or refused with its
/// line; other settings are not taken at creation.
void setting(t_train_tilde* x, std::string_view name, t_floatarg value,
             std::array<int, kMade>& made) {
    for (std::size_t i = 0; i < kMade; ++i) {
        const msg::Setting& s = msg::kSettings[i];
        if (name.starts_with('@') && name.substr(1) == s.name) {
            if (const std::optional<double> v = msg::taken(s, msg::Arg::number(value))) {
                made[i] = static_cast<int>(*v);
            } else {
                pd_error(x, "%s", s.refusal);
            }
        }
    }
}

/// Creation: [wave] [envelope] then @formants, @chans and @voices, as in Max.
void* train_new(t_symbol*, int argc, t_atom* argv) {
    auto* x = reinterpret_cast<t_train_tilde*>(pd_new(train_class));
    x->signalIn = 0.0f;
    x->engine = nullptr;
    x->names = {nullptr, nullptr};
    x->seen = {};
    x->blocks = nullptr;
    x->frames = 0;
    x->rebuildClock = nullptr;
    int plain = 0;
    while (plain < argc && plain < 2 && argv[plain].a_type == A_SYMBOL &&
           argv[plain].a_w.w_symbol->s_name[0] != '@') {
        x->names[static_cast<std::size_t>(plain)] = argv[plain].a_w.w_symbol;
        ++plain;
    }
    std::array<int, kMade> made{};
    for (std::size_t i = 0; i < kMade; ++i) {
        made[i] = static_cast<int>(msg::kSettings[i].initial);
    }
    for (int i = plain; i + 1 < argc; ++i) {
        if (argv[i].a_type == A_SYMBOL && argv[i + 1].a_type == A_FLOAT) {
            setting(x, argv[i].a_w.w_symbol->s_name, argv[i + 1].a_w.w_float, made);
        }
    }
    const int formants = made[kFormants];
    const int chans = made[kChans];
    const int voices = made[kVoices];
    x->formants = formants;
    x->chans = chans;
    try {
        x->engine = new vokTrain(formants, voices, static_cast<double>(sys_getsr()));
    } catch (const std::bad_alloc&) {
        pd_free(&x->obj.ob_pd);
        return nullptr;
    }
    // The formant inlets hold 440 Hz and the sync 0 until a float or a signal arrives.
    x->formantInlets = {};
    for (int f = 0; f < formants; ++f) {
        x->formantInlets[static_cast<std::size_t>(f)] = signalinlet_new(&x->obj, 440.0f);
    }
    signalinlet_new(&x->obj, 0.0f);
    for (int c = 0; c < chans + 2; ++c) {
        outlet_new(&x->obj, &s_signal);
    }
    x->infoOutlet = outlet_new(&x->obj, &s_float);
    x->rebuildClock = clock_new(x, vokPd::method(train_tick));
    for (std::size_t role = 0; role < 2; ++role) {
        rebuild(x, role);
    }
    return x;
}

} // namespace

VOK_PD_SETUP setup_vok0x2etrain_tilde() {
    using vokPd::method;
    t_class* c = class_new(gensym("vok.train~"), vokPd::creator(train_new), method(train_free),
                           sizeof(t_train_tilde), CLASS_DEFAULT, A_GIMME, A_NULL);
    class_domainsignalin(c, static_cast<int>(offsetof(t_train_tilde, signalIn)));
    class_addmethod(c, method(train_dsp), gensym("dsp"), A_CANT, A_NULL);
    class_addmethod(c, method(train_wave), gensym("wave"), A_GIMME, A_NULL);
    class_addmethod(c, method(train_envelope), gensym("envelope"), A_GIMME, A_NULL);
    class_addmethod(c, method(train_amps), gensym("amps"), A_GIMME, A_NULL);
    class_addmethod(c, method(train_pans), gensym("pans"), A_GIMME, A_NULL);
    class_addmethod(c, method(train_chans), gensym("chans"), A_FLOAT, A_NULL);
    class_addmethod(c, method(train_freqs), gensym("freqs"), A_GIMME, A_NULL);
    class_addmethod(c, method(train_fmask), gensym("fmask"), A_GIMME, A_NULL);
    class_addmethod(c, method(train_burst), gensym("burst"), A_GIMME, A_NULL);
    class_addmethod(c, method(train_chanmask), gensym("chanmask"), A_GIMME, A_NULL);
    class_addmethod(c, method(train_seed), gensym("seed"), A_FLOAT, A_NULL);
    class_addmethod(c, method(train_reset), gensym("reset"), A_NULL);
    class_addmethod(c, method(train_info), gensym("info"), A_NULL);
    addSettings(c, std::make_index_sequence<msg::kSettingCount>{});
    train_class = c;
    post("vok.train~ 1.2: pulsar trains");
}
