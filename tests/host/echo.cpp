// vok.echo~: sends every channel that reaches its signal inlets out of its left multichannel
// outlet as it arrived, and out of its right one the same channels with an unconnected inlet's
// last float in place of its silence (the usual signal-or-float inlet). Built for the tests only.
//
//     vok.echo~ [INLETS] [MCINLETS]    signal inlets (1 to 4, default 2); MCINLETS 0 leaves
//                                      Z_MC_INLETS off, so that each inlet gets one channel
#include "echo.h"
#include "binding/vok_method.h"

#include <algorithm>

static t_class* echo_class;

template <class T> static std::atomic_ref<T> field(T& f) noexcept {
    return std::atomic_ref<T>(f);
}

static void* echo_new(t_symbol*, long argc, t_atom* argv) {
    auto* x = static_cast<t_echo*>(object_alloc(echo_class));
    if (!x) {
        return nullptr;
    }
    x->inlets = argc > 0 && atom_gettype(argv) == A_LONG
                    ? std::clamp<long>(static_cast<long>(argv[0].a_w.w_long), 1, kEchoMaxInlets)
                    : 2;
    x->mcInlets = argc > 1 && atom_gettype(argv + 1) == A_LONG ? argv[1].a_w.w_long != 0 : 1;
    for (long i = 0; i < kEchoMaxInlets; ++i) {
        x->told[i] = 1;
    }
    dsp_setup(&x->ob, x->inlets);
    if (x->mcInlets) {
        x->ob.z_misc |= Z_MC_INLETS;
    }
    outlet_new(x, "multichannelsignal");
    outlet_new(x, "multichannelsignal");
    return x;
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
    return echo_width(x);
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
}

static void echo_dsp64(t_echo* x, t_object* dsp64, short* count, double, long, long) {
    ++x->dspCalls;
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
}

void ext_main(void*) {
    t_class* c = class_new("vok.echo~", VOK_METHOD(echo_new), VOK_METHOD(dsp_free), sizeof(t_echo),
                           0L, A_GIMME, 0);
    class_addmethod(c, VOK_METHOD(echo_float), "float", A_FLOAT, 0);
    class_addmethod(c, VOK_METHOD(echo_multichanneloutputs), "multichanneloutputs", A_CANT, 0);
    class_addmethod(c, VOK_METHOD(echo_inputchanged), "inputchanged", A_CANT, 0);
    class_addmethod(c, VOK_METHOD(echo_dsp64), "dsp64", A_CANT, 0);
    class_dspinit(c);
    class_register(CLASS_BOX, c);
    echo_class = c;
}
