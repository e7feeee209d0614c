// vok.pulsaret~: the Max signal object of the pulsar voice. Handlers convert and store message
// values into the voice's atomic fields; the perform routine locks the three buffers once per
// block and lets the voice render.
#include "binding/vokBinding.h"
#include "binding/vokMessages.h"
#include "pulsaret/pulsaret_record.h"

#include "binding/vok_method.h"
#include "ext.h"
#include "ext_buffer.h"
#include "ext_obex.h"
#include "z_dsp.h"

#include <array>

namespace {

// Connects Max messages and signal blocks to the voice held in each t_pulsaret record. ext_main
// registers the handlers and fills pulsaret_class, which pulsaret_new needs before any object can
// be made. The message handlers and the perform routine share the record: parameters cross through
// the engine's atomics, and buffers through the reference and name fields that roles() points at.
// Parameters read by prepareGrain are copied into a grain as it is prepared, so a change to one of
// them leaves sounding grains as they were.
t_class* pulsaret_class = nullptr;

using vokBinding::object;

/// The buffer roles, in role order.
enum Role { kWave1, kWindow, kWave2 };

// The entries must stay in the order of enum Role, because roles(x)[kWave2] and tables[kWave2]
// index by it. They are pointers into the record, so a callee works on the object's own fields. A
// fourth role would also need the sizes here, in BlockLocks and in the tables array raised.
std::array<vokBinding::Role, 3> roles(t_pulsaret* x) noexcept VOK_NONBLOCKING {
    return {{{&x->wave1Ref, &x->wave1Name},
             {&x->windowRef, &x->windowName},
             {&x->wave2Ref, &x->wave2Name}}};
}

void pulsaret_setbuf(t_pulsaret* x, t_symbol*, long argc, t_atom* argv) {
    vokBinding::bindAtoms(object(x), roles(x), argc, argv);
}

// Hands over the function roles rather than its result, since no record exists to point into until
// create has made one.
void* pulsaret_new(t_symbol*, long argc, t_atom* argv) {
    return vokBinding::create<t_pulsaret>(pulsaret_class, roles, argc, argv);
}

void pulsaret_free(t_pulsaret* x) {
    vokBinding::destroy(x, roles);
}

void pulsaret_perform64(t_pulsaret* x, t_object*, double**, long, double** outs, long numouts,
                        long frames, long, void*) noexcept VOK_NONBLOCKING {
    if (!vokBinding::clearOutputs(outs, numouts, frames)) {
        return;
    }
    vokBinding::BlockLocks<3> locks;
    // Resolving comes before the locks: lock(i) and buffers[i] below work by role index on what
    // was resolved here.
    if (!locks.resolve(roles(x))) {
        return;
    }
    // Each buffer is described whether or not its lock gave data.
    std::array<vokTable, 3> tables;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const float* data = locks.lock(i);
        tables[i] = vokBinding::describe(locks.buffers[i], data);
    }
    // If any lock gave no data, the voice is not called, so its grains and onset clock stand still
    // for this block instead of running on silently.
    if (locks.allLocked()) {
        x->engine->Processing(outs[0], outs[1], frames, tables[kWave1], tables[kWindow],
                              tables[kWave2]);
    }
    // Stands outside the test above so that it also runs when only some locks gave data. A return
    // added between the lock loop and here would skip it.
    locks.unlockLocked();
}

// Runs when the signal chain is built. The voice gets the sample rate before the perform routine
// joins the chain, because prepareGrain divides frequency by the rate.
void pulsaret_dsp64(t_pulsaret* x, t_object* dsp64, short*, double samplerate, long, long) {
    vokBinding::startChain(*x->engine, samplerate, roles(x));
    object_method(dsp64, gensym("dsp_add64"), x, pulsaret_perform64, 0, nullptr);
}

t_max_err pulsaret_notify(t_pulsaret* x, t_symbol* nameSpace, t_symbol* message, void* sender,
                          void* data) {
    return vokBinding::notify(roles(x), nameSpace, message, sender, data);
}

void pulsaret_assist(t_pulsaret*, void*, long kind, long index, char* text) {
    static constexpr const char* kOutlets[] = {"(signal) Output CH1 Signal",
                                               "(signal) Output CH2 Signal",
                                               "(message) Output Granulator Informations"};
    vokBinding::assist(kind, index, kOutlets, "(message) Configure Granulator", text);
}

void pulsaret_dblclick(t_pulsaret* x) {
    vokBinding::view(roles(x));
}

void pulsaret_start(t_pulsaret* x, t_atom_long n) {
    vokBinding::storeSwitch(object(x), x->engine->toggle, n, vokMessage::kStartRefusal);
}

void pulsaret_setWave1(t_pulsaret* x, t_symbol* s) {
    vokBinding::bind(object(x), roles(x)[kWave1], s);
}

void pulsaret_setWave2(t_pulsaret* x, t_symbol* s) {
    vokBinding::bind(object(x), roles(x)[kWave2], s);
}

void pulsaret_setWindowing(t_pulsaret* x, t_symbol* s) {
    vokBinding::bind(object(x), roles(x)[kWindow], s);
}

void pulsaret_interp(t_pulsaret* x, t_atom_long n) {
    vokBinding::storeSwitch(object(x), x->engine->interp, n, vokMessage::kInterpRefusal);
}

void pulsaret_setLevel(t_pulsaret* x, double f) {
    x->engine->level.store(vokMessage::level(f));
}

void pulsaret_setWidth(t_pulsaret* x, double f) {
    x->engine->width.store(vokMessage::width(f));
}

void pulsaret_setPanningMode(t_pulsaret* x, t_atom_long n) {
    vokBinding::storeSwitch(object(x), x->engine->panningMode, n, vokMessage::kPanningModeRefusal);
}

void pulsaret_setAttack(t_pulsaret* x, double f) {
    x->engine->attack.store(vokMessage::halfShare(f));
}

void pulsaret_setDecay(t_pulsaret* x, double f) {
    x->engine->decay.store(vokMessage::halfShare(f));
}

void pulsaret_setLength(t_pulsaret* x, double f) {
    x->engine->length.store(vokMessage::lengthSeconds(f));
}

void pulsaret_setRndLength(t_pulsaret* x, double f) {
    x->engine->rndLength.store(vokMessage::halfShare(f));
}

void pulsaret_setDensity(t_pulsaret* x, double f) {
    vokMessage::store(x->engine->density, vokMessage::density(f));
}

void pulsaret_setRndDensity(t_pulsaret* x, double f) {
    x->engine->rndDensity.store(vokMessage::halfShare(f));
}

// At 440 Hz and a rate of 44100 the phase step is about 0.00998, roughly 100 samples per period.
void pulsaret_setCps(t_pulsaret* x, double f) {
    vokMessage::store(x->engine->cps, vokMessage::unlessNaN(f));
}

// The stored depth acts as an exponent of two: 24 is stored as 1.0, and a bipolar result of 1 then
// doubles the frequency while -1 halves it.
void pulsaret_setRndCps(t_pulsaret* x, double f) {
    vokMessage::store(x->engine->rndCps, vokMessage::dividedBy(f, 24.0));
}

// The phase step grows linearly to (1 + glisson) times its start. 12 is stored as 1.0 and ends at
// twice the frequency; -12 is stored as -1.0, which prepareGrain halves to -0.5, ending at half.
void pulsaret_setGlisson(t_pulsaret* x, double f) {
    vokMessage::store(x->engine->glisson, vokMessage::dividedBy(f, 12.0));
}

void pulsaret_setRndGlisson(t_pulsaret* x, double f) {
    vokMessage::store(x->engine->rndGlisson, vokMessage::dividedBy(f, 12.0));
}

void pulsaret_setMorph(t_pulsaret* x, double f) {
    vokMessage::store(x->engine->morph, vokMessage::unitRange(f));
}

// Needs no upper limit here, as prepareGrain folds the sum: morph 0.9 plus a random 0.4 gives 1.3,
// which becomes 0.7.
void pulsaret_setRndMorph(t_pulsaret* x, double f) {
    vokMessage::store(x->engine->rndMorph, vokMessage::unlessNaN(f));
}

void pulsaret_info(t_pulsaret* x) {
    vokBinding::sendGrainCount(x);
}

// A counter rather than a flag, so two requests between blocks add 2 instead of merging. Requests
// wait while a table is unusable.
void pulsaret_grain(t_pulsaret* x) {
    x->engine->grainRequests.fetch_add(1);
}

} // namespace

void ext_main(void*) {
    t_class* c = class_new("vok.pulsaret~", VOK_METHOD(pulsaret_new), VOK_METHOD(pulsaret_free),
                           sizeof(t_pulsaret), nullptr, A_GIMME, 0);
    class_addmethod(c, VOK_METHOD(pulsaret_dsp64), "dsp64", A_CANT, 0);
    class_addmethod(c, VOK_METHOD(pulsaret_notify), "notify", A_CANT, 0);
    class_addmethod(c, VOK_METHOD(pulsaret_assist), "assist", A_CANT, 0);
    class_addmethod(c, VOK_METHOD(pulsaret_dblclick), "dblclick", A_CANT, 0);
    // The type list must agree with the handler's parameters, A_LONG with t_atom_long and A_FLOAT
    // with double, because Max passes arguments by this list.
    class_addmethod(c, VOK_METHOD(pulsaret_start), "start", A_LONG, 0);
    class_addmethod(c, VOK_METHOD(pulsaret_setWave1), "setWave1", A_SYM, 0);
    class_addmethod(c, VOK_METHOD(pulsaret_setWave2), "setWave2", A_SYM, 0);
    class_addmethod(c, VOK_METHOD(pulsaret_setWindowing), "setWindowing", A_SYM, 0);
    class_addmethod(c, VOK_METHOD(pulsaret_setbuf), "setbuf", A_GIMME, 0);
    class_addmethod(c, VOK_METHOD(pulsaret_interp), "interp", A_LONG, 0);
    class_addmethod(c, VOK_METHOD(pulsaret_setLevel), "setLevel", A_FLOAT, 0);
    class_addmethod(c, VOK_METHOD(pulsaret_setWidth), "setWidth", A_FLOAT, 0);
    class_addmethod(c, VOK_METHOD(pulsaret_setPanningMode), "setPanningMode", A_LONG, 0);
    class_addmethod(c, VOK_METHOD(pulsaret_setAttack), "setAttack", A_FLOAT, 0);
    class_addmethod(c, VOK_METHOD(pulsaret_setDecay), "setDecay", A_FLOAT, 0);
    class_addmethod(c, VOK_METHOD(pulsaret_setLength), "setLength", A_FLOAT, 0);
    class_addmethod(c, VOK_METHOD(pulsaret_setRndLength), "setRndLength", A_FLOAT, 0);
    class_addmethod(c, VOK_METHOD(pulsaret_setDensity), "setDensity", A_FLOAT, 0);
    class_addmethod(c, VOK_METHOD(pulsaret_setRndDensity), "setRndDensity", A_FLOAT, 0);
    class_addmethod(c, VOK_METHOD(pulsaret_setCps), "setCps", A_FLOAT, 0);
    class_addmethod(c, VOK_METHOD(pulsaret_setRndCps), "setRndCps", A_FLOAT, 0);
    class_addmethod(c, VOK_METHOD(pulsaret_setGlisson), "setGlisson", A_FLOAT, 0);
    class_addmethod(c, VOK_METHOD(pulsaret_setRndGlisson), "setRndGlisson", A_FLOAT, 0);
    class_addmethod(c, VOK_METHOD(pulsaret_setMorph), "setMorph", A_FLOAT, 0);
    class_addmethod(c, VOK_METHOD(pulsaret_setRndMorph), "setRndMorph", A_FLOAT, 0);
    class_addmethod(c, VOK_METHOD(pulsaret_info), "info", 0);
    class_addmethod(c, VOK_METHOD(pulsaret_grain), "grain", 0);
    // Adds the signal-object methods, so it has to come before the class is registered.
    class_dspinit(c);
    class_register(CLASS_BOX, c);
    pulsaret_class = c;
    post("vok.pulsaret~ 1.2: pulsar synthesis");
}
