// vok.density~ for Pure Data: the sample granulator reading two Pd arrays (sample, window),
// with the messages, conversions and refusals of its Max twin. Pd arrays have no sample rate of
// their own: the sample is read as if recorded at Pd's sample rate.
#include "binding/vokMessages.h"
#include "density/vokDensity.h"
#include "pd/vokPdObject.h"

#include <m_pd.h>

#include <algorithm>

namespace {

using t_density_tilde = vokPd::Object<vokDensity, 2>;

/// The array roles, in role order.
enum Role { kSample, kWindow };

// Null until the setup function fills it in; density_new reads it for each new object.
t_class* density_class = nullptr;

void* density_new(t_symbol*, int argc, t_atom* argv) {
    return vokPd::create<t_density_tilde>(density_class, vokDensity::kPoolSize, argc, argv);
}

// Keeps only the array's name and looks nothing up, so a name with no array behind it raises no
// error here.
void density_setSample(t_density_tilde* x, t_symbol* s) {
    x->names[kSample] = s;
}

void density_setWindowing(t_density_tilde* x, t_symbol* s) {
    x->names[kWindow] = s;
}

// The float becomes an integer before the test, and a refused number leaves the current overlap in
// place.
void density_overlap(t_density_tilde* x, t_floatarg f) {
    const long n = vokPd::integer(f);
    if (!vokMessage::isOverlap(n)) {
        pd_error(x, vokMessage::kOverlapRefusal, vokDensity::kPoolSize);
        return;
    }
    // The limit is applied as long, before the cast to int, so a huge number can't wrap round.
    // With a pool of 64, an accepted 100 would be stored as 64.
    x->engine->overlap.store(static_cast<int>(std::min<long>(n, x->engine->poolSize())));
}

// acceptSwitch decides whether the integer is valid; if it isn't, the direction keeps its value.
void density_reverse(t_density_tilde* x, t_floatarg f) {
    const long n = vokPd::integer(f);
    if (vokPd::acceptSwitch(x, n, vokMessage::kReverseRefusal)) {
        x->engine->direction.store(vokMessage::direction(n));
    }
}

void density_setPitch(t_density_tilde* x, t_floatarg f) {
    vokMessage::store(x->engine->pitch, vokMessage::pitchRatio(f));
}

// The divisor is 24, so a message of 12 stands for 12 / 24 = 0.5.
void density_setRndPitch(t_density_tilde* x, t_floatarg f) {
    vokMessage::store(x->engine->rndPitch, vokMessage::dividedBy(f, 24.0));
}

// Writes the same phase field as setPhase, so the later of the two messages wins. The position is
// converted once, with the sample duration known at this moment; a later change of duration does
// not recompute the phase.
void density_setSamplePosition(t_density_tilde* x, t_floatarg f) {
    vokMessage::store(x->engine->phase,
                      vokMessage::samplePosition(f, x->engine->sampleDuration.load()));
}

void density_setPhase(t_density_tilde* x, t_floatarg f) {
    vokMessage::store(x->engine->phase, vokMessage::unitRange(f));
}

} // namespace

// Pd finds this function by name when it loads the external: 0x2e is the hex code of the dot and
// _tilde stands for ~, so renaming it stops vok.density~ from loading.
VOK_PD_SETUP setup_vok0x2edensity_tilde() {
    using vokPd::method;
    using Engine = vokPd::EngineMessages<t_density_tilde>;
    t_class* c = vokPd::newClass<t_density_tilde>("vok.density~", vokPd::creator(density_new));
    // The type list must match the handler's parameters, since Pd calls through an untyped
    // pointer: A_FLOAT for t_floatarg, A_SYMBOL for t_symbol*. A_NULL ends the list and can't be
    // left out. Pd itself rejects a message that lacks its declared argument. Engine:: handlers
    // come from the shared template, density_ ones from above.
    class_addmethod(c, method(Engine::start), gensym("start"), A_FLOAT, A_NULL);
    class_addmethod(c, method(density_setSample), gensym("setSample"), A_SYMBOL, A_NULL);
    class_addmethod(c, method(density_setWindowing), gensym("setWindowing"), A_SYMBOL, A_NULL);
    // A_GIMME hands over the whole argument list as atoms, so setbuf does its own checking of
    // count and types.
    class_addmethod(c, method(vokPd::setbuf<t_density_tilde>), gensym("setbuf"), A_GIMME, A_NULL);
    class_addmethod(c, method(Engine::interp), gensym("interp"), A_FLOAT, A_NULL);
    class_addmethod(c, method(density_overlap), gensym("overlap"), A_FLOAT, A_NULL);
    class_addmethod(c, method(density_reverse), gensym("reverse"), A_FLOAT, A_NULL);
    class_addmethod(c, method(Engine::setLevel), gensym("setLevel"), A_FLOAT, A_NULL);
    class_addmethod(c, method(Engine::setWidth), gensym("setWidth"), A_FLOAT, A_NULL);
    class_addmethod(c, method(Engine::setPanningMode), gensym("setPanningMode"), A_FLOAT, A_NULL);
    class_addmethod(c, method(Engine::setLength), gensym("setLength"), A_FLOAT, A_NULL);
    class_addmethod(c, method(Engine::setRndLength), gensym("setRndLength"), A_FLOAT, A_NULL);
    class_addmethod(c, method(Engine::setDensity), gensym("setDensity"), A_FLOAT, A_NULL);
    class_addmethod(c, method(Engine::setRndDensity), gensym("setRndDensity"), A_FLOAT, A_NULL);
    class_addmethod(c, method(density_setPitch), gensym("setPitch"), A_FLOAT, A_NULL);
    class_addmethod(c, method(density_setRndPitch), gensym("setRndPitch"), A_FLOAT, A_NULL);
    class_addmethod(c, method(density_setSamplePosition), gensym("setSamplePosition"), A_FLOAT,
                    A_NULL);
    class_addmethod(c, method(density_setPhase), gensym("setPhase"), A_FLOAT, A_NULL);
    class_addmethod(c, method(Engine::info), gensym("info"), A_NULL);
    class_addmethod(c, method(Engine::grain), gensym("grain"), A_NULL);
    // Has to be set before the first object is created, because density_new passes it to
    // vokPd::create.
    density_class = c;
    post("vok.density~ 1.2: granular synthesis from a sample");
}
