// vok.pulsaret~ for Pure Data: the pulsar voice reading three Pd arrays (wave1, window, wave2),
// with the messages, conversions and refusals of its Max twin.
#include "binding/vokMessages.h"
#include "pd/vokPdObject.h"
#include "pulsaret/vokPulsaret.h"

#include <m_pd.h>

#include <array>
#include <cstddef>
#include <new>
#include <type_traits>

namespace {

struct t_pulsaret_tilde {
    t_object obj;         ///< Pd's object header
    t_float signalIn;     ///< the main inlet's float; its signal is never read
    vokPulsaret* engine;  ///< the voice, owned
    t_symbol* wave1Name;  ///< array of the first waveform; null until named
    t_symbol* windowName; ///< array of the window; null until named
    t_symbol* wave2Name;  ///< array of the second waveform; null until named
    t_outlet* infoOutlet; ///< rightmost outlet: the grain count sent by "info"
    vokPd::Chain chain;   ///< blocks the voice renders into, taken by the dsp method
};
static_assert(std::is_standard_layout_v<t_pulsaret_tilde>);

t_class* pulsaret_class = nullptr;

/// The array names in role order: wave1, window, wave2.
std::array<t_symbol**, 3> roles(t_pulsaret_tilde* x) {
    return {&x->wave1Name, &x->windowName, &x->wave2Name};
}

std::array<t_symbol*, 3> names(const t_pulsaret_tilde* x) noexcept VOK_NONBLOCKING {
    return {x->wave1Name, x->windowName, x->wave2Name};
}

void pulsaret_setbuf(t_pulsaret_tilde* x, t_symbol*, int argc, t_atom* argv) {
    vokPd::nameRoles(roles(x), argc, argv);
}

void pulsaret_free(t_pulsaret_tilde* x) {
    // Pd takes a deleted object out of the signal chain before it frees it.
    vokPd::release(x->chain);
    delete x->engine;
}

void* pulsaret_new(t_symbol*, int argc, t_atom* argv) {
    auto* x = reinterpret_cast<t_pulsaret_tilde*>(pd_new(pulsaret_class));
    x->signalIn = 0.0f;
    x->engine = nullptr;
    x->wave1Name = x->windowName = x->wave2Name = nullptr;
    x->chain = vokPd::Chain{};
    try {
        x->engine = new vokPulsaret(static_cast<int>(vokMessage::kPulsaretPoolSize),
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
    pulsaret_setbuf(x, nullptr, argc, argv);
    return x;
}

t_int* pulsaret_perform(t_int* w) noexcept VOK_NONBLOCKING {
    auto* x = reinterpret_cast<t_pulsaret_tilde*>(w[1]);
    auto* left = reinterpret_cast<t_sample*>(w[2]);
    auto* right = reinterpret_cast<t_sample*>(w[3]);
    const int n = static_cast<int>(w[4]);
    std::array<vokTable, 3> tables;
    if (vokPd::holds(x->chain, n) && vokPd::findTables(names(x), x->chain.arrayRate, tables)) {
        x->engine->Processing(x->chain.left, x->chain.right, n, tables[0], tables[1], tables[2]);
        vokPd::writeOutputs(x->chain, left, right, n);
    } else {
        vokPd::writeSilence(left, right, n);
    }
    return w + 5;
}

void pulsaret_dsp(t_pulsaret_tilde* x, t_signal** sp) {
    vokPd::addToChain(x, "vok.pulsaret~", *x->engine, x->chain, names(x), sp, pulsaret_perform);
}

void pulsaret_start(t_pulsaret_tilde* x, t_floatarg f) {
    vokPd::storeSwitch(x, x->engine->toggle, f, vokMessage::kStartRefusal);
}

void pulsaret_setWave1(t_pulsaret_tilde* x, t_symbol* s) {
    x->wave1Name = s;
}

void pulsaret_setWave2(t_pulsaret_tilde* x, t_symbol* s) {
    x->wave2Name = s;
}

void pulsaret_setWindowing(t_pulsaret_tilde* x, t_symbol* s) {
    x->windowName = s;
}

void pulsaret_interp(t_pulsaret_tilde* x, t_floatarg f) {
    vokPd::storeSwitch(x, x->engine->interp, f, vokMessage::kInterpRefusal);
}

void pulsaret_setLevel(t_pulsaret_tilde* x, t_floatarg f) {
    x->engine->level.store(vokMessage::level(f));
}

void pulsaret_setWidth(t_pulsaret_tilde* x, t_floatarg f) {
    x->engine->width.store(vokMessage::width(f));
}

void pulsaret_setPanningMode(t_pulsaret_tilde* x, t_floatarg f) {
    vokPd::storeSwitch(x, x->engine->panningMode, f, vokMessage::kPanningModeRefusal);
}

void pulsaret_setAttack(t_pulsaret_tilde* x, t_floatarg f) {
    x->engine->attack.store(vokMessage::halfShare(f));
}

void pulsaret_setDecay(t_pulsaret_tilde* x, t_floatarg f) {
    x->engine->decay.store(vokMessage::halfShare(f));
}

void pulsaret_setLength(t_pulsaret_tilde* x, t_floatarg f) {
    x->engine->length.store(vokMessage::lengthSeconds(f));
}

void pulsaret_setRndLength(t_pulsaret_tilde* x, t_floatarg f) {
    x->engine->rndLength.store(vokMessage::halfShare(f));
}

void pulsaret_setDensity(t_pulsaret_tilde* x, t_floatarg f) {
    vokPd::store(x->engine->density, vokMessage::density(f));
}

void pulsaret_setRndDensity(t_pulsaret_tilde* x, t_floatarg f) {
    x->engine->rndDensity.store(vokMessage::halfShare(f));
}

void pulsaret_setCps(t_pulsaret_tilde* x, t_floatarg f) {
    vokPd::store(x->engine->cps, vokMessage::number(f));
}

void pulsaret_setRndCps(t_pulsaret_tilde* x, t_floatarg f) {
    vokPd::store(x->engine->rndCps, vokMessage::scaled(f, 24.0));
}

void pulsaret_setGlisson(t_pulsaret_tilde* x, t_floatarg f) {
    vokPd::store(x->engine->glisson, vokMessage::scaled(f, 12.0));
}

void pulsaret_setRndGlisson(t_pulsaret_tilde* x, t_floatarg f) {
    vokPd::store(x->engine->rndGlisson, vokMessage::scaled(f, 12.0));
}

void pulsaret_setMorph(t_pulsaret_tilde* x, t_floatarg f) {
    vokPd::store(x->engine->morph, vokMessage::unitRange(f));
}

void pulsaret_setRndMorph(t_pulsaret_tilde* x, t_floatarg f) {
    vokPd::store(x->engine->rndMorph, vokMessage::number(f));
}

void pulsaret_info(t_pulsaret_tilde* x) {
    outlet_float(x->infoOutlet, static_cast<t_float>(x->engine->activeGrains.load()));
}

void pulsaret_grain(t_pulsaret_tilde* x) {
    x->engine->grainRequests.fetch_add(1);
}

} // namespace

VOK_PD_SETUP setup_vok0x2epulsaret_tilde() {
    using vokPd::method;
    t_class* c =
        class_new(gensym("vok.pulsaret~"), vokPd::creator(pulsaret_new), method(pulsaret_free),
                  sizeof(t_pulsaret_tilde), CLASS_DEFAULT, A_GIMME, A_NULL);
    // The main inlet takes signals (CLASS_MAINSIGNALIN's work, with a plain offsetof).
    class_domainsignalin(c, static_cast<int>(offsetof(t_pulsaret_tilde, signalIn)));
    class_addmethod(c, method(pulsaret_dsp), gensym("dsp"), A_CANT, A_NULL);
    class_addmethod(c, method(pulsaret_start), gensym("start"), A_FLOAT, A_NULL);
    class_addmethod(c, method(pulsaret_setWave1), gensym("setWave1"), A_SYMBOL, A_NULL);
    class_addmethod(c, method(pulsaret_setWave2), gensym("setWave2"), A_SYMBOL, A_NULL);
    class_addmethod(c, method(pulsaret_setWindowing), gensym("setWindowing"), A_SYMBOL, A_NULL);
    class_addmethod(c, method(pulsaret_setbuf), gensym("setbuf"), A_GIMME, A_NULL);
    class_addmethod(c, method(pulsaret_interp), gensym("interp"), A_FLOAT, A_NULL);
    class_addmethod(c, method(pulsaret_setLevel), gensym("setLevel"), A_FLOAT, A_NULL);
    class_addmethod(c, method(pulsaret_setWidth), gensym("setWidth"), A_FLOAT, A_NULL);
    class_addmethod(c, method(pulsaret_setPanningMode), gensym("setPanningMode"), A_FLOAT, A_NULL);
    class_addmethod(c, method(pulsaret_setAttack), gensym("setAttack"), A_FLOAT, A_NULL);
    class_addmethod(c, method(pulsaret_setDecay), gensym("setDecay"), A_FLOAT, A_NULL);
    class_addmethod(c, method(pulsaret_setLength), gensym("setLength"), A_FLOAT, A_NULL);
    class_addmethod(c, method(pulsaret_setRndLength), gensym("setRndLength"), A_FLOAT, A_NULL);
    class_addmethod(c, method(pulsaret_setDensity), gensym("setDensity"), A_FLOAT, A_NULL);
    class_addmethod(c, method(pulsaret_setRndDensity), gensym("setRndDensity"), A_FLOAT, A_NULL);
    class_addmethod(c, method(pulsaret_setCps), gensym("setCps"), A_FLOAT, A_NULL);
    class_addmethod(c, method(pulsaret_setRndCps), gensym("setRndCps"), A_FLOAT, A_NULL);
    class_addmethod(c, method(pulsaret_setGlisson), gensym("setGlisson"), A_FLOAT, A_NULL);
    class_addmethod(c, method(pulsaret_setRndGlisson), gensym("setRndGlisson"), A_FLOAT, A_NULL);
    class_addmethod(c, method(pulsaret_setMorph), gensym("setMorph"), A_FLOAT, A_NULL);
    class_addmethod(c, method(pulsaret_setRndMorph), gensym("setRndMorph"), A_FLOAT, A_NULL);
    class_addmethod(c, method(pulsaret_info), gensym("info"), A_NULL);
    class_addmethod(c, method(pulsaret_grain), gensym("grain"), A_NULL);
    pulsaret_class = c;
    post("vok.pulsaret~ 1.2: pulsar synthesis");
}
