// vok.cloud~ for Pure Data: the cloud granulator with its Max twin's settings, messages and
// refusals. Pd 0.53 has no multichannel cords, so the channels are N signal outlets, N set at
// creation. Every signal inlet receives a vector (Pd turns an unconnected inlet's float into
// one). Pd arrays have one channel and no sample rate: the buffer is read as one channel at Pd's
// sample rate.
#include "binding/vokCloudSettings.h"
#include "cloud/vokCloud.h"
#include "pd/vokPdObject.h"

#include <m_pd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr int kInlets = 2 + kCloudControls;
constexpr int kNames = vokCloudTables::kNames;

/// pd_new runs no constructor: cloud_new sets every field.
struct t_cloud_tilde {
    t_object obj;
    t_float signalIn; ///< the live inlet's float, turned into its vector by Pd
    vokCloud* engine; ///< the voice, owned
    // The n-th array named for the buffer (from 0) is in slot n % 3 (see vokCloudTables), so that
    // grains finish on the array they started with.
    std::array<t_symbol*, kNames> sources; ///< the arrays the grains read, or null
    std::array<t_symbol*, kNames> windows; ///< the window arrays, or null
    std::uint32_t sourceCount;             ///< the current array's name number
    std::uint32_t windowCount;             ///< the current window array's name number
    t_symbol* window;                      ///< the window setting: a built-in's name or an array's
    vokCloudSettings settings;
    t_outlet* eventOutlet; ///< a list per grain
    t_outlet* infoOutlet;  ///< the grain count
    t_clock* clock;        ///< sends the grain events after the block
    int chans;             ///< signal outlets, fixed at creation
    double* blocks;        ///< kInlets inputs and `chans` outputs of `frames` doubles
    int frames;
    double sampleRate; ///< the rate the voice is built for
};

t_class* cloud_class = nullptr;

/// Builds the voice for the settings, carrying on from the old one (Pd's one thread: the old one
/// goes at once); false when memory ran out, the old voice kept.
bool rebuild(t_cloud_tilde* x) {
    vokCloudConfig config = vokCloudSetting::config(x->settings, x->sampleRate);
    if (x->engine != nullptr) {
        config.carried = 2 * x->engine->voices();
    }
    vokCloud* made = nullptr;
    try {
        made = new vokCloud(config);
    } catch (const std::bad_alloc&) {
        pd_error(x, "vok.cloud~: out of memory for %ld voices",
                 static_cast<long>(x->settings.voices));
        return false;
    }
    if (x->engine != nullptr) {
        made->continueFrom(*x->engine);
    }
    delete x->engine;
    x->engine = made;
    return true;
}

/// Stores the settings into the voice; Pd arrays have one channel to read.
void apply(t_cloud_tilde* x) {
    vokCloudSetting::apply(x->settings, *x->engine);
    x->engine->channelMode.store(static_cast<int>(vokCloudChannelMode::fixed));
    x->engine->channel.store(0);
}

void renewRing(t_cloud_tilde* x) {
    if (x->settings.live == 0) {
        return;
    }
    try {
        x->engine->installRing(
            vokCloud::ringFrames(x->settings.buffersize, x->engine->sampleRate()));
    } catch (const std::bad_alloc&) {
        pd_error(x, "vok.cloud~: out of memory for a buffer of %g s", x->settings.buffersize);
    }
}

void changed(t_cloud_tilde* x, vokCloudSetting::Effect effect) {
    x->engine->collectRing();
    switch (effect) {
    case vokCloudSetting::Effect::rebuild:
        rebuild(x);
        break;
    case vokCloudSetting::Effect::ring:
        renewRing(x);
        break;
    case vokCloudSetting::Effect::live:
        if (!x->engine->hasRing()) {
            renewRing(x);
        }
        break;
    case vokCloudSetting::Effect::chain:
    case vokCloudSetting::Effect::store:
        break;
    }
    apply(x);
}

/// A number, or a choice's name, into a setting; false when the setting refuses it.
bool setFromAtom(vokCloudSettings& s, const vokCloudSetting::Number& n, const t_atom* a) {
    if (a != nullptr && a->a_type == A_FLOAT) {
        return vokCloudSetting::set(s, n, a->a_w.w_float);
    }
    return a != nullptr && a->a_type == A_SYMBOL &&
           vokCloudSetting::setNamed(s, n, a->a_w.w_symbol->s_name);
}

template <int I> void cloud_number(t_cloud_tilde* x, t_symbol*, int argc, t_atom* argv) {
    const vokCloudSetting::Number& n = vokCloudSetting::kNumbers[I];
    if (std::strcmp(n.name, "chans") == 0) {
        pd_error(x, "vok.cloud~: chans is set at creation in Pd");
        return;
    }
    if (setFromAtom(x->settings, n, argc >= 1 ? argv : nullptr)) {
        changed(x, n.effect);
    } else {
        pd_error(x, "%s", n.refusal);
    }
}

/// Names the next array of the buffer or the window: the current name again (or a first) stays
/// in its slot, and the array's contents are read at once; another takes the next slot, so that
/// sounding grains keep the array they started with.
void nameNext(std::array<t_symbol*, kNames>& names, std::uint32_t& count, t_symbol* s) {
    t_symbol*& current = names[vokCloudTables::slot(count)];
    if (current == nullptr || current == s) {
        current = s;
        return;
    }
    ++count;
    names[vokCloudTables::slot(count)] = s;
}

void cloud_window(t_cloud_tilde* x, t_symbol* s) {
    x->window = s;
    const vokCloudShape shape = vokCloudSetting::shapeNamed(s->s_name);
    x->settings.shape = static_cast<std::int64_t>(shape);
    if (shape == vokCloudShape::buffer) {
        nameNext(x->windows, x->windowCount, s);
    }
    changed(x, vokCloudSetting::Effect::store);
}

void cloud_set(t_cloud_tilde* x, t_symbol* s) {
    nameNext(x->sources, x->sourceCount, s);
}

void cloud_scale(t_cloud_tilde* x, t_symbol*, int argc, t_atom* argv) {
    std::array<double, vokCloudDegrees::kMaxDegrees> degrees{};
    int kept = 0;
    for (int i = 0; i < argc && kept < vokCloudDegrees::kMaxDegrees; ++i) {
        if (argv[i].a_type == A_FLOAT) {
            degrees[static_cast<std::size_t>(kept++)] = argv[i].a_w.w_float;
        }
    }
    vokCloudSetting::setScale(x->settings, degrees.data(), kept);
    changed(x, vokCloudSetting::Effect::store);
}

void cloud_seed(t_cloud_tilde* x, t_floatarg f) {
    const long n = vokPd::integer(f);
    if (n < 0) {
        pd_error(x, "%s", vokCloudSetting::kSeedRefusal);
        return;
    }
    x->engine->setSeed(n);
}

/// "int", as in Max: the float it is, into the left inlet.
void cloud_int(t_cloud_tilde* x, t_floatarg f) {
    pd_float(&x->obj.ob_pd, f);
}

void cloud_bang(t_cloud_tilde* x) {
    x->engine->requestGrain();
}

void cloud_info(t_cloud_tilde* x) {
    const std::uint64_t nonFinite = x->engine->nonFiniteInput.load();
    if (nonFinite != 0) {
        post("%s", vokCloudSetting::nonFiniteLine(nonFinite).c_str());
    }
    outlet_float(x->infoOutlet, static_cast<t_float>(x->engine->activeGrains.load()));
}

void cloud_tick(t_cloud_tilde* x) {
    vokCloudEvent e;
    while (x->engine->eventQueue.pop(e)) {
        t_atom list[6];
        SETFLOAT(&list[0], static_cast<t_float>(e.onsetMs));
        SETFLOAT(&list[1], static_cast<t_float>(e.position));
        SETFLOAT(&list[2], static_cast<t_float>(e.pitch));
        SETFLOAT(&list[3], static_cast<t_float>(e.pan));
        SETFLOAT(&list[4], static_cast<t_float>(e.channel));
        SETFLOAT(&list[5], static_cast<t_float>(e.lengthMs));
        outlet_list(x->eventOutlet, &s_list, 6, list);
    }
}

/// One block: w[1] the record, w[2] the block length, then the kInlets inputs and the outputs.
t_int* cloud_perform(t_int* w) noexcept VOK_NONBLOCKING {
    auto* x = reinterpret_cast<t_cloud_tilde*>(w[1]);
    const int n = static_cast<int>(w[2]);
    t_sample* const* signals = reinterpret_cast<t_sample* const*>(&w[3]);
    const int outputs = x->chans;
    if (x->blocks == nullptr || x->frames < n) {
        for (int c = 0; c < outputs; ++c) {
            std::fill_n(signals[kInlets + c], n, 0.0f);
        }
        return w + 3 + kInlets + outputs;
    }
    double* in[kInlets];
    for (int i = 0; i < kInlets; ++i) {
        in[i] = x->blocks + static_cast<std::ptrdiff_t>(i) * x->frames;
        for (int k = 0; k < n; ++k) {
            in[i][k] = signals[i][k];
        }
    }
    double* out[vokCloud::kMaxChans];
    for (int c = 0; c < outputs; ++c) {
        out[c] = x->blocks + static_cast<std::ptrdiff_t>(kInlets + c) * x->frames;
    }
    vokCloudInputs inputs;
    inputs.live = in[0];
    for (int c = 0; c < kCloudControls; ++c) {
        inputs.control[static_cast<std::size_t>(c)] = in[c + 1];
    }
    inputs.trigger = in[kInlets - 1];
    // The current array, the current window array while it is the shape, and those of earlier
    // names while grains that started on them sound.
    vokCloudTables tables;
    tables.sourceName = x->sourceCount;
    tables.windowName = x->windowCount;
    const bool bufferWindow = x->settings.shape == static_cast<std::int64_t>(vokCloudShape::buffer);
    for (std::size_t s = 0; s < kNames; ++s) {
        if (x->engine->sourceRead[s] || s == vokCloudTables::slot(x->sourceCount)) {
            tables.source[s] = vokPd::findTable(x->sources[s], x->sampleRate).value_or(vokTable{});
        }
        if (x->engine->windowRead[s] ||
            (bufferWindow && s == vokCloudTables::slot(x->windowCount))) {
            tables.window[s] = vokPd::findTable(x->windows[s], x->sampleRate).value_or(vokTable{});
        }
    }
    x->engine->process(out, n, inputs, tables);
    for (int c = 0; c < outputs; ++c) {
        for (int k = 0; k < n; ++k) {
            signals[kInlets + c][k] = static_cast<t_sample>(out[c][k]);
        }
    }
    if (x->engine->events.load(std::memory_order_relaxed)) {
        clock_delay(x->clock, 0.0);
    }
    return w + 3 + kInlets + outputs;
}

void cloud_dsp(t_cloud_tilde* x, t_signal** sp) {
    const double rate = sp[0]->s_sr;
    if (rate > 0.0 && rate != x->sampleRate) {
        x->sampleRate = rate;
        if (rebuild(x)) {
            apply(x);
        }
    }
    const int frames = sp[0]->s_n;
    x->engine->maxBlock.store(frames);
    if (x->frames != frames) {
        delete[] x->blocks;
        x->frames = frames;
        x->blocks = new (std::nothrow) double[static_cast<std::size_t>(kInlets + x->chans) *
                                              static_cast<std::size_t>(frames)];
        if (x->blocks == nullptr) {
            x->frames = 0;
            pd_error(x, "vok.cloud~: no memory for blocks of %d samples", frames);
        }
    }
    vokPd::useArrays(x->sources);
    vokPd::useArrays(x->windows);
    std::array<t_int, 2 + kInlets + vokCloud::kMaxChans> args{};
    args[0] = reinterpret_cast<t_int>(x);
    args[1] = frames;
    for (int i = 0; i < kInlets + x->chans; ++i) {
        args[static_cast<std::size_t>(2 + i)] = reinterpret_cast<t_int>(sp[i]->s_vec);
    }
    dsp_addv(cloud_perform, 2 + kInlets + x->chans, args.data());
}

void cloud_free(t_cloud_tilde* x) {
    if (x->clock != nullptr) {
        clock_free(x->clock);
    }
    delete[] x->blocks;
    delete x->engine;
}

/// Creation: [array] [window] then "@name value" settings, as in Max.
void* cloud_new(t_symbol*, int argc, t_atom* argv) {
    auto* x = reinterpret_cast<t_cloud_tilde*>(pd_new(cloud_class));
    x->signalIn = 0.0f;
    x->engine = nullptr;
    x->sources = {};
    x->windows = {};
    x->sourceCount = 0;
    x->windowCount = 0;
    x->window = gensym("hann");
    x->settings = vokCloudSetting::defaults();
    x->blocks = nullptr;
    x->frames = 0;
    x->clock = nullptr;
    x->sampleRate = static_cast<double>(sys_getsr());
    int plain = 0;
    while (plain < argc &&
           !(argv[plain].a_type == A_SYMBOL && argv[plain].a_w.w_symbol->s_name[0] == '@')) {
        ++plain;
    }
    if (plain >= 1 && argv[0].a_type == A_SYMBOL) {
        x->sources[0] = argv[0].a_w.w_symbol;
    }
    if (plain >= 2 && argv[1].a_type == A_SYMBOL) {
        x->window = argv[1].a_w.w_symbol;
        const vokCloudShape shape = vokCloudSetting::shapeNamed(x->window->s_name);
        x->settings.shape = static_cast<std::int64_t>(shape);
        if (shape == vokCloudShape::buffer) {
            x->windows[0] = x->window;
        }
    }
    for (int i = plain; i + 1 < argc; i += 2) {
        if (argv[i].a_type != A_SYMBOL) {
            continue;
        }
        const char* name = argv[i].a_w.w_symbol->s_name + 1;
        for (const vokCloudSetting::Number& n : vokCloudSetting::kNumbers) {
            if (std::strcmp(n.name, name) == 0 && !setFromAtom(x->settings, n, &argv[i + 1])) {
                pd_error(x, "%s", n.refusal);
            }
        }
    }
    x->chans = static_cast<int>(x->settings.chans);
    if (!rebuild(x)) {
        pd_free(&x->obj.ob_pd);
        return nullptr;
    }
    apply(x);
    // Each control inlet holds its default until a float or a signal arrives.
    for (int c = 0; c < kCloudControls; ++c) {
        signalinlet_new(&x->obj,
                        static_cast<t_float>(x->settings.held[static_cast<std::size_t>(c)]));
    }
    signalinlet_new(&x->obj, 0.0f);
    for (int c = 0; c < x->chans; ++c) {
        outlet_new(&x->obj, &s_signal);
    }
    x->eventOutlet = outlet_new(&x->obj, &s_list);
    x->infoOutlet = outlet_new(&x->obj, &s_float);
    x->clock = clock_new(x, vokPd::method(cloud_tick));
    return x;
}

template <int... I> void addNumbers(t_class* c, std::integer_sequence<int, I...>) {
    (class_addmethod(c, vokPd::method(cloud_number<I>), gensym(vokCloudSetting::kNumbers[I].name),
                     A_GIMME, A_NULL),
     ...);
}

} // namespace

VOK_PD_SETUP setup_vok0x2ecloud_tilde() {
    using vokPd::method;
    t_class* c = class_new(gensym("vok.cloud~"), vokPd::creator(cloud_new), method(cloud_free),
                           sizeof(t_cloud_tilde), CLASS_DEFAULT, A_GIMME, A_NULL);
    class_domainsignalin(c, static_cast<int>(offsetof(t_cloud_tilde, signalIn)));
    class_addmethod(c, method(cloud_dsp), gensym("dsp"), A_CANT, A_NULL);
    class_addmethod(c, method(cloud_int), gensym("int"), A_FLOAT, A_NULL);
    class_addbang(c, method(cloud_bang));
    class_addmethod(c, method(cloud_set), gensym("set"), A_SYMBOL, A_NULL);
    class_addmethod(c, method(cloud_scale), gensym("scale"), A_GIMME, A_NULL);
    class_addmethod(c, method(cloud_seed), gensym("seed"), A_FLOAT, A_NULL);
    class_addmethod(c, method(cloud_info), gensym("info"), A_NULL);
    addNumbers(c, std::make_integer_sequence<int, vokCloudSetting::kNumberCount>{});
    class_addmethod(c, method(cloud_window), gensym("window"), A_SYMBOL, A_NULL);
    cloud_class = c;
    post("vok.cloud~ 1.2: signal-driven granular synthesis from an array or live input");
}
