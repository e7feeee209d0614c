// vok.echo~: sends every channel that reaches its signal inlets out of its left multichannel
// outlet as it arrived, and out of its right one the same channels with an unconnected inlet's
// last float in place of its silence (the usual signal-or-float inlet). Built for the tests only.
//
//     vok.echo~ [INLETS] [@mcinlets 0|1] [@chans N] [@gain F] [@mode SYM]
//
// INLETS: signal inlets (1 to 4, default 2); @mcinlets 0 leaves Z_MC_INLETS off, so that each
// inlet gets one channel; @chans fixes the outlets' channel count. The attributes exercise the
// attribute macros, default and custom accessors, and the dumpout outlet. @tick D makes the
// perform routine set a clock D ms ahead every block, whose task sends "list TICKS TIME" out of
// the rightmost outlet and sets a qelem, whose task sends "idle IDLES"; "schedule D" sets the
// clock from a message, "unschedule" unsets it.
#include "echo.h"
#include "binding/vok_method.h"

#include <algorithm>
#include <functional>
#include <thread>

static t_class* echo_class;

template <class T> static std::atomic_ref<T> field(T& f) noexcept {
    return std::atomic_ref<T>(f);
}

static void echo_clocktask(t_echo* x);
static void echo_qelemtask(t_echo* x);

static void* echo_new(t_symbol*, long argc, t_atom* argv) {
    auto* x = static_cast<t_echo*>(object_alloc(echo_class));
    if (!x) {
        return nullptr;
    }
    x->plainArgs = attr_args_offset(static_cast<short>(argc), argv);
    x->inlets = x->plainArgs > 0 && atom_gettype(argv) == A_LONG
                    ? std::clamp<long>(static_cast<long>(atom_getlong(argv)), 1, kEchoMaxInlets)
                    : 2;
    x->mcInlets = 1;
    x->mode = gensym("plain");
    x->tick = -1.0;
    x->clock = clock_new(x, VOK_METHOD(echo_clocktask));
    x->qelem = qelem_new(x, VOK_METHOD(echo_qelemtask));
    attr_args_process(x, static_cast<short>(argc), argv);
    for (long i = 0; i < kEchoMaxInlets; ++i) {
        x->told[i] = 1;
    }
    dsp_setup(&x->ob, x->inlets);
    if (x->mcInlets) {
        x->ob.z_misc |= Z_MC_INLETS;
    }
    x->listOutlet = listout(x);
    x->dumpout = outlet_new(x, NULL);
    object_obex_store(x, gensym("dumpout"), static_cast<t_object*>(x->dumpout));
    outlet_new(x, "multichannelsignal");
    outlet_new(x, "multichannelsignal");
    return x;
}

static std::size_t echo_thread() {
    return std::hash<std::thread::id>()(std::this_thread::get_id());
}

static void echo_clocktask(t_echo* x) {
    field(x->ticks).fetch_add(1);
    field(x->tickThread).store(echo_thread());
    double now = 0.0;
    clock_getftime(&now);
    t_atom av[2];
    atom_setlong(av, field(x->ticks).load());
    atom_setfloat(av + 1, now);
    outlet_list(x->listOutlet, NULL, 2, av);
    qelem_set(x->qelem);
}

static void echo_qelemtask(t_echo* x) {
    field(x->idles).fetch_add(1);
    field(x->idleThread).store(echo_thread());
    t_atom a;
    atom_setlong(&a, field(x->idles).load());
    outlet_anything(x->listOutlet, gensym("idle"), 1, &a);
}

static void echo_schedule(t_echo* x, double ms) {
    clock_fdelay(x->clock, ms);
}

static void echo_unschedule(t_echo* x) {
    clock_unset(x->clock);
}

static void echo_free(t_echo* x) {
    dsp_free(&x->ob);
    object_free(x->clock);
    qelem_free(x->qelem);
}

static t_max_err echo_setgain(t_echo* x, void*, long ac, t_atom* av) {
    ++x->gainSets;
    x->gain = ac > 0 ? atom_getfloat(av) : 0.0;
    return MAX_ERR_NONE;
}

static t_max_err echo_getgain(t_echo* x, void*, long* ac, t_atom** av) {
    ++x->gainGets;
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != MAX_ERR_NONE) {
        return MAX_ERR_OUT_OF_MEM;
    }
    atom_setfloat(*av, x->gain);
    return MAX_ERR_NONE;
}

static t_max_err echo_notify(t_echo* x, t_symbol*, t_symbol* msg, void*, void* data) {
    if (msg == gensym("attr_modified")) {
        ++x->attrNotices;
        x->noticed = static_cast<t_symbol*>(object_method(data, gensym("getname")));
    }
    return MAX_ERR_NONE;
}

static void echo_float(t_echo* x, double f) {
    const long inlet = proxy_getinlet(&x->ob.z_ob);
    ++x->floatCalls;
    x->lastInlet = inlet;
    if (inlet >= 0 && inlet < x->inlets) {
        field(x->held[inlet]).store(f);
    }
}

static long echo_width(t_echo* x) {
    long width = 0;
    for (long i = 0; i < x->inlets; ++i) {
        width += x->mcInlets ? x->told[i] : 1;
    }
    return width;
}

static long echo_multichanneloutputs(t_echo* x, long) {
    return x->chans > 0 ? x->chans : echo_width(x);
}

static long echo_inputchanged(t_echo* x, long index, long count) {
    ++x->inputChangedCalls;
    if (index >= 0 && index < x->inlets) {
        x->told[index] = count;
    }
    return true;
}

static void echo_perform64(t_echo* x, t_object*, double** ins, long numins, double** outs,
                           long numouts, long sampleframes, long, void*) noexcept VOK_NONBLOCKING {
    field(x->performing).store(1);
    field(x->numIns).store(numins);
    field(x->numOuts).store(numouts);
    field(x->performCalls).fetch_add(1);
    const long width = numouts / 2;
    long in = 0;
    for (long i = 0; i < x->inlets; ++i) {
        const bool connected = field(x->counts[i]).load() != 0;
        const double held = field(x->held[i]).load();
        const long channels = field(x->inletChannels[i]).load();
        for (long c = 0; c < channels && in < numins; ++c, ++in) {
            if (in >= width) {
                continue;
            }
            for (long n = 0; n < sampleframes; ++n) {
                outs[in][n] = ins[in][n];
                outs[width + in][n] = connected ? ins[in][n] : held;
            }
        }
    }
    for (long k = in; k < width; ++k) {
        for (long n = 0; n < sampleframes; ++n) {
            outs[k][n] = 0.0;
            outs[width + k][n] = 0.0;
        }
    }
    const double tick = field(x->tick).load();
    if (tick >= 0.0) {
        clock_fdelay(x->clock, tick);
    }
    field(x->performing).store(0);
}

// What a perform routine may not do; the host refuses both calls.
static void echo_misbehave64(t_echo* x, t_object*, double**, long, double**, long, long, long,
                             void*) {
    outlet_int(x->listOutlet, 1);
    qelem_set(x->qelem);
}

static void echo_dsp64(t_echo* x, t_object* dsp64, short* count, double, long, long) {
    ++x->dspCalls;
    if (field(x->performing).load()) {
        ++x->overlaps;
    }
    // A live recompile calls dsp64 while the previous chain still runs: what the perform
    // routine reads is stored whole.
    for (long i = 0; i < x->inlets + 2; ++i) {
        field(x->counts[i]).store(count[i]);
    }
    for (long i = 0; i < x->inlets; ++i) {
        field(x->inletChannels[i])
            .store((long)object_method(dsp64, gensym("getnuminputchannels"), x, i));
    }
    for (long o = 0; o < 2; ++o) {
        x->outletChannels[o] = (long)object_method(dsp64, gensym("getnumoutputchannels"), x, o);
    }
    object_method(dsp64, gensym("dsp_add64"), x, echo_perform64, 0, NULL);
    if (x->misbehave) {
        object_method(dsp64, gensym("dsp_add64"), x, echo_misbehave64, 0, NULL);
    }
}

void ext_main(void*) {
    t_class* c = class_new("vok.echo~", VOK_METHOD(echo_new), VOK_METHOD(echo_free), sizeof(t_echo),
                           0L, A_GIMME, 0);
    class_addmethod(c, VOK_METHOD(echo_float), "float", A_FLOAT, 0);
    class_addmethod(c, VOK_METHOD(echo_multichanneloutputs), "multichanneloutputs", A_CANT, 0);
    class_addmethod(c, VOK_METHOD(echo_inputchanged), "inputchanged", A_CANT, 0);
    class_addmethod(c, VOK_METHOD(echo_dsp64), "dsp64", A_CANT, 0);
    class_addmethod(c, VOK_METHOD(echo_notify), "notify", A_CANT, 0);
    class_addmethod(c, VOK_METHOD(echo_schedule), "schedule", A_FLOAT, 0);
    class_addmethod(c, VOK_METHOD(echo_unschedule), "unschedule", 0);

    CLASS_ATTR_LONG(c, "inlets", ATTR_SET_OPAQUE_USER, t_echo, inlets);
    CLASS_ATTR_LONG(c, "mcinlets", 0, t_echo, mcInlets);
    CLASS_ATTR_STYLE_LABEL(c, "mcinlets", 0, "onoff", "Multichannel Inlets");
    CLASS_ATTR_LONG(c, "chans", 0, t_echo, chans);
    CLASS_ATTR_FILTER_CLIP(c, "chans", 0, 64);
    CLASS_ATTR_LABEL(c, "chans", 0, "Channels");
    CLASS_ATTR_DEFAULT_SAVE(c, "chans", 0, "0");
    CLASS_ATTR_DOUBLE(c, "gain", 0, t_echo, gain);
    CLASS_ATTR_ACCESSORS(c, "gain", VOK_METHOD(echo_getgain), VOK_METHOD(echo_setgain));
    CLASS_ATTR_SYM(c, "mode", 0, t_echo, mode);
    CLASS_ATTR_ENUM(c, "mode", 0, "plain fast");
    CLASS_ATTR_CATEGORY(c, "mode", 0, "Behaviour");
    CLASS_ATTR_ATOM(c, "tag", 0, t_echo, tag);
    CLASS_ATTR_DOUBLE(c, "tick", 0, t_echo, tick);
    CLASS_ATTR_LONG(c, "misbehave", 0, t_echo, misbehave);
    class_dspinit(c);
    class_register(CLASS_BOX, c);
    echo_class = c;
}
