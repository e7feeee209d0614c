// vok.density~ for Pure Data: the sample granulator reading two Pd arrays (sample, window),
// with the messages, conversions and refusals of its Max twin. Pd arrays have no sample rate of
// their own: the sample is read as if recorded at Pd's sample rate.
#include "binding/vokMessages.h"
#include "density/vokDensity.h"
#include "pd/vokPdObject.h"

#include <m_pd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <new>
#include <type_traits>

namespace {

struct t_density_tilde {
    t_object obj;         ///< Pd's object header
    t_float signalIn;     ///< the main inlet's float; its signal is never read
    vokDensity* engine;   ///< the voice, owned
    t_symbol* sampleName; ///< array of the sample; null until named
    t_symbol* windowName; ///< array of the window; null until named
    t_outlet* infoOutlet; ///< rightmost outlet: the grain count sent by "info"
    vokPd::Chain chain;   ///< blocks the voice renders into, taken by the dsp method
};
static_assert(std::is_standard_layout_v<t_density_tilde>);

t_class* density_class = nullptr;

/// The array names in role order: sample, window.
std::array<t_symbol**, 2> roles(t_density_tilde* x) {
    return {&x->sampleName, &x->windowName};
}

std::array<t_symbol*, 2> names(const t_density_tilde* x) noexcept VOK_NONBLOCKING {
    return {x->sampleName, x->windowName};
}

void density_setbuf(t_density_tilde* x, t_symbol*, int argc, t_atom* argv) {
    vokPd::nameRoles(roles(x), argc, argv);
}

void density_free(t_density_tilde* x) {
    // Pd takes a deleted object out of the signal chain before it frees it.
    vokPd::release(x->chain);
    delete x->engine;
}

void* density_new(t_symbol*, int argc, t_atom* argv) {
    auto* x = reinterpret_cast<t_density_tilde*>(pd_new(density_class));
    x->signalIn = 0.0f;
    x->engine = nullptr;
    x->sampleName = x->windowName = nullptr;
    x->chain = vokPd::Chain{};
    try {
        x->engine = new vokDensity(static_cast<int>(vokMessage::kDensityPoolSize),
                                   static_cast<double>(sys_getsr()));
    } catch (const std::bad_alloc&) {
        // No voice, no object: Pd reports that the box could not be created.
        pd_free(&x->obj.ob_pd);
        return nullptr;
    }
    // Outlets stand left to right in creation order.
    outlet_new(&x->obj, &s_signal);
    outlet_new(&x->obj, &s_signal);
    x->infoOutlet = outlet_new(&x->obj, &s_float);
    density_setbuf(x, nullptr, argc, argv);
    return x;
}

t_int* density_perform(t_int* w) noexcept VOK_NONBLOCKING {
    auto* x = reinterpret_cast<t_density_tilde*>(w[1]);
    auto* left = reinterpret_cast<t_sample*>(w[2]);
    auto* right = reinterpret_cast<t_sample*>(w[3]);
    const int n = static_cast<int>(w[4]);
    std::array<vokTable, 2> tables;
    if (vokPd::holds(x->chain, n) && vokPd::findTables(names(x), x->chain.arrayRate, tables)) {
        x->engine->Processing(x->chain.left, x->chain.right, n, tables[0], tables[1]);
        vokPd::writeOutputs(x->chain, left, right, n);
    } else {
        vokPd::writeSilence(left, right, n);
    }
    return w + 5;
}

void density_dsp(t_density_tilde* x, t_signal** sp) {
    vokPd::addToChain(x, "vok.density~", *x->engine, x->chain, names(x), sp, density_perform);
}

void density_start(t_density_tilde* x, t_floatarg f) {
    vokPd::storeSwitch(x, x->engine->toggle, f, vokMessage::kStartRefusal);
}

void density_setSample(t_density_tilde* x, t_symbol* s) {
    x->sampleName = s;
}

void density_setWindowing(t_density_tilde* x, t_symbol* s) {
    x->windowName = s;
}

void density_interp(t_density_tilde* x, t_floatarg f) {
    vokPd::storeSwitch(x, x->engine->interp, f, vokMessage::kInterpRefusal);
}

void density_overlap(t_density_tilde* x, t_floatarg f) {
    const long n = vokPd::integer(f);
    if (!vokMessage::isOverlap(n)) {
        pd_error(x, vokMessage::kOverlapRefusal, static_cast<int>(vokMessage::kDensityPoolSize));
        return;
    }
    x->engine->overlap.store(static_cast<int>(std::min<long>(n, x->engine->poolSize())));
}

void density_reverse(t_density_tilde* x, t_floatarg f) {
    const long n = vokPd::integer(f);
    if (vokPd::acceptSwitch(x, n, vokMessage::kReverseRefusal)) {
        x->engine->direction.store(vokMessage::direction(n));
    }
}

void density_setLevel(t_density_tilde* x, t_floatarg f) {
    x->engine->level.store(vokMessage::level(f));
}

void density_setWidth(t_density_tilde* x, t_floatarg f) {
    x->engine->width.store(vokMessage::width(f));
}

void density_setPanningMode(t_density_tilde* x, t_floatarg f) {
    vokPd::storeSwitch(x, x->engine->panningMode, f, vokMessage::kPanningModeRefusal);
}

void density_setLength(t_density_tilde* x, t_floatarg f) {
    x->engine->length.store(vokMessage::lengthSeconds(f));
}

void density_setRndLength(t_density_tilde* x, t_floatarg f) {
    x->engine->rndLength.store(vokMessage::halfShare(f));
}

void density_setDensity(t_density_tilde* x, t_floatarg f) {
    vokPd::store(x->engine->density, vokMessage::density(f));
}

void density_setRndDensity(t_density_tilde* x, t_floatarg f) {
    x->engine->rndDensity.store(vokMessage::halfShare(f));
}

void density_setPitch(t_density_tilde* x, t_floatarg f) {
    vokPd::store(x->engine->pitch, vokMessage::pitchRatio(f));
}

void density_setRndPitch(t_density_tilde* x, t_floatarg f) {
    vokPd::store(x->engine->rndPitch, vokMessage::scaled(f, 24.0));
}

void density_setSamplePosition(t_density_tilde* x, t_floatarg f) {
    vokPd::store(x->engine->phase, vokMessage::samplePosition(f, x->engine->sampleDuration.load()));
}

void density_setPhase(t_density_tilde* x, t_floatarg f) {
    vokPd::store(x->engine->phase, vokMessage::unitRange(f));
}

void density_info(t_density_tilde* x) {
    outlet_float(x->infoOutlet, static_cast<t_float>(x->engine->activeGrains.load()));
}

void density_grain(t_density_tilde* x) {
    x->engine->grainRequests.fetch_add(1);
}

} // namespace

VOK_PD_SETUP setup_vok0x2edensity_tilde() {
    using vokPd::method;
    t_class* c =
        class_new(gensym("vok.density~"), vokPd::creator(density_new), method(density_free),
                  sizeof(t_density_tilde), CLASS_DEFAULT, A_GIMME, A_NULL);
    // The main inlet takes signals (CLASS_MAINSIGNALIN's work, with a plain offsetof).
    class_domainsignalin(c, static_cast<int>(offsetof(t_density_tilde, signalIn)));
    class_addmethod(c, method(density_dsp), gensym("dsp"), A_CANT, A_NULL);
    class_addmethod(c, method(density_start), gensym("start"), A_FLOAT, A_NULL);
    class_addmethod(c, method(density_setSample), gensym("setSample"), A_SYMBOL, A_NULL);
    class_addmethod(c, method(density_setWindowing), gensym("setWindowing"), A_SYMBOL, A_NULL);
    class_addmethod(c, method(density_setbuf), gensym("setbuf"), A_GIMME, A_NULL);
    class_addmethod(c, method(density_interp), gensym("interp"), A_FLOAT, A_NULL);
    class_addmethod(c, method(density_overlap), gensym("overlap"), A_FLOAT, A_NULL);
    class_addmethod(c, method(density_reverse), gensym("reverse"), A_FLOAT, A_NULL);
    class_addmethod(c, method(density_setLevel), gensym("setLevel"), A_FLOAT, A_NULL);
    class_addmethod(c, method(density_setWidth), gensym("setWidth"), A_FLOAT, A_NULL);
    class_addmethod(c, method(density_setPanningMode), gensym("setPanningMode"), A_FLOAT, A_NULL);
    class_addmethod(c, method(density_setLength), gensym("setLength"), A_FLOAT, A_NULL);
    class_addmethod(c, method(density_setRndLength), gensym("setRndLength"), A_FLOAT, A_NULL);
    class_addmethod(c, method(density_setDensity), gensym("setDensity"), A_FLOAT, A_NULL);
    class_addmethod(c, method(density_setRndDensity), gensym("setRndDensity"), A_FLOAT, A_NULL);
    class_addmethod(c, method(density_setPitch), gensym("setPitch"), A_FLOAT, A_NULL);
    class_addmethod(c, method(density_setRndPitch), gensym("setRndPitch"), A_FLOAT, A_NULL);
    class_addmethod(c, method(density_setSamplePosition), gensym("setSamplePosition"), A_FLOAT,
                    A_NULL);
    class_addmethod(c, method(density_setPhase), gensym("setPhase"), A_FLOAT, A_NULL);
    class_addmethod(c, method(density_info), gensym("info"), A_NULL);
    class_addmethod(c, method(density_grain), gensym("grain"), A_NULL);
    density_class = c;
    post("vok.density~ 1.2: granular synthesis from a sample");
}
