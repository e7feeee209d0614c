// vok.pulsaret~ for Pure Data: the pulsar voice reading three Pd arrays (wave1, window, wave2),
// with the messages, conversions and refusals of its Max twin.
#include "binding/vokMessages.h"
#include "pd/vokPdObject.h"
#include "pulsaret/vokPulsaret.h"

#include <m_pd.h>

namespace {

using t_pulsaret_tilde = vokPd::Object<vokPulsaret, 3>;

/// The array roles, in role order.
enum Role { kWave1, kWindow, kWave2 };

// Filled in by the setup function and read by pulsaret_new; null before that.
t_class* pulsaret_class = nullptr;

// The arguments go on to vokPd::create untouched, together with the engine's pool size.
void* pulsaret_new(t_symbol*, int argc, t_atom* argv) {
    return vokPd::create<t_pulsaret_tilde>(pulsaret_class, vokPulsaret::kPoolSize, argc, argv);
}

// Stores the name in slot 0 without looking the array up.
void pulsaret_setWave1(t_pulsaret_tilde* x, t_symbol* s) {
    x->names[kWave1] = s;
}

// The second wave sits in slot 2, not 1: the window lies between the two waves in role order.
// Index by role, never by the number in the message name.
void pulsaret_setWave2(t_pulsaret_tilde* x, t_symbol* s) {
    x->names[kWave2] = s;
}

void pulsaret_setWindowing(t_pulsaret_tilde* x, t_symbol* s) {
    x->names[kWindow] = s;
}

// Attack and decay use the atomic's own store where the other setters here go through
// vokMessage::store, so whatever halfShare returns is written for every message. Neither setter
// looks at the other's value.
void pulsaret_setAttack(t_pulsaret_tilde* x, t_floatarg f) {
    x->engine->attack.store(vokMessage::halfShare(f));
}

void pulsaret_setDecay(t_pulsaret_tilde* x, t_floatarg f) {
    x->engine->decay.store(vokMessage::halfShare(f));
}

void pulsaret_setCps(t_pulsaret_tilde* x, t_floatarg f) {
    vokMessage::store(x->engine->cps, vokMessage::unlessNaN(f));
}

// Divided by 24, so 12 becomes 0.5.
void pulsaret_setRndCps(t_pulsaret_tilde* x, t_floatarg f) {
    vokMessage::store(x->engine->rndCps, vokMessage::dividedBy(f, 24.0));
}

// Divided by 12, so 12 becomes 1 and 6 becomes 0.5.
void pulsaret_setGlisson(t_pulsaret_tilde* x, t_floatarg f) {
    vokMessage::store(x->engine->glisson, vokMessage::dividedBy(f, 12.0));
}

// Shares the divisor 12 with setGlisson, not the 24 of setRndCps: a message of 6 gives 0.5 here
// but 0.25 there.
void pulsaret_setRndGlisson(t_pulsaret_tilde* x, t_floatarg f) {
    vokMessage::store(x->engine->rndGlisson, vokMessage::dividedBy(f, 12.0));
}

void pulsaret_setMorph(t_pulsaret_tilde* x, t_floatarg f) {
    vokMessage::store(x->engine->morph, vokMessage::unitRange(f));
}

// Unlike setMorph, the random amount does not pass through unitRange, so the two messages treat
// the same number differently.
void pulsaret_setRndMorph(t_pulsaret_tilde* x, t_floatarg f) {
    vokMessage::store(x->engine->rndMorph, vokMessage::unlessNaN(f));
}

} // namespace

// The name encodes vok.pulsaret~ for Pd's loader, with 0x2e for the dot and _tilde for ~; it must
// change together with the class name below.
VOK_PD_SETUP setup_vok0x2epulsaret_tilde() {
    using vokPd::method;
    using Engine = vokPd::EngineMessages<t_pulsaret_tilde>;
    t_class* c = vokPd::newClass<t_pulsaret_tilde>("vok.pulsaret~", vokPd::creator(pulsaret_new));
    // Each selector is the text users send in their patches, so changing one breaks existing
    // patches. The argument types after it must agree with the handler's signature, which the
    // compiler can't check through Pd's generic method pointer.
    class_addmethod(c, method(Engine::start), gensym("start"), A_FLOAT, A_NULL);
    class_addmethod(c, method(pulsaret_setWave1), gensym("setWave1"), A_SYMBOL, A_NULL);
    class_addmethod(c, method(pulsaret_setWave2), gensym("setWave2"), A_SYMBOL, A_NULL);
    class_addmethod(c, method(pulsaret_setWindowing), gensym("setWindowing"), A_SYMBOL, A_NULL);
    // Takes any list of atoms, where the setters around it declare exactly one float or symbol.
    class_addmethod(c, method(vokPd::setbuf<t_pulsaret_tilde>), gensym("setbuf"), A_GIMME, A_NULL);
    class_addmethod(c, method(Engine::interp), gensym("interp"), A_FLOAT, A_NULL);
    class_addmethod(c, method(Engine::setLevel), gensym("setLevel"), A_FLOAT, A_NULL);
    class_addmethod(c, method(Engine::setWidth), gensym("setWidth"), A_FLOAT, A_NULL);
    class_addmethod(c, method(Engine::setPanningMode), gensym("setPanningMode"), A_FLOAT, A_NULL);
    class_addmethod(c, method(pulsaret_setAttack), gensym("setAttack"), A_FLOAT, A_NULL);
    class_addmethod(c, method(pulsaret_setDecay), gensym("setDecay"), A_FLOAT, A_NULL);
    class_addmethod(c, method(Engine::setLength), gensym("setLength"), A_FLOAT, A_NULL);
    class_addmethod(c, method(Engine::setRndLength), gensym("setRndLength"), A_FLOAT, A_NULL);
    class_addmethod(c, method(Engine::setDensity), gensym("setDensity"), A_FLOAT, A_NULL);
    class_addmethod(c, method(Engine::setRndDensity), gensym("setRndDensity"), A_FLOAT, A_NULL);
    class_addmethod(c, method(pulsaret_setCps), gensym("setCps"), A_FLOAT, A_NULL);
    class_addmethod(c, method(pulsaret_setRndCps), gensym("setRndCps"), A_FLOAT, A_NULL);
    class_addmethod(c, method(pulsaret_setGlisson), gensym("setGlisson"), A_FLOAT, A_NULL);
    class_addmethod(c, method(pulsaret_setRndGlisson), gensym("setRndGlisson"), A_FLOAT, A_NULL);
    class_addmethod(c, method(pulsaret_setMorph), gensym("setMorph"), A_FLOAT, A_NULL);
    class_addmethod(c, method(pulsaret_setRndMorph), gensym("setRndMorph"), A_FLOAT, A_NULL);
    // info and grain declare no arguments, so their handlers receive only the object.
    class_addmethod(c, method(Engine::info), gensym("info"), A_NULL);
    class_addmethod(c, method(Engine::grain), gensym("grain"), A_NULL);
    // pulsaret_new needs this pointer, so it must be stored before setup returns and Pd can create
    // objects.
    pulsaret_class = c;
    post("vok.pulsaret~ 1.2: pulsar synthesis");
}
