// vok.density~: the Max signal object of the sample granulator. Binds a sample and a window
// buffer to a vokDensity voice, turns messages into its parameters and renders it block by
// block.
#include "binding/vokBinding.h"
#include "binding/vokMessages.h"
#include "density/density_record.h"

#include "binding/vok_method.h"

#include <algorithm>
#include <array>
#include <atomic>

namespace {

// Turns Max messages into values stored in the voice and lends the voice its two buffers for each
// signal block. Message handlers check or convert their argument through the vokMessage and
// vokBinding helpers, then store it in the fields of x->engine, from which rendering loads it. The
// buffer handlers and the perform routine all reach the record's references and names through
// roles(), so both sides agree on which buffer is which. ext_main registers the handlers and keeps
// the class pointer here, which density_new needs to create an object.
t_class* density_class = nullptr;

using vokBinding::object;

/// The buffer roles, in role order.
enum Role { kSample, kWindow };

// The order must follow enum Role, because kSample and kWindow index this array and also the
// arrays of the block's locks. The entries point into the record itself, so a helper that receives
// them works on the object's own fields.
std::array<vokBinding::Role, 2> roles(t_density* x) noexcept VOK_NONBLOCKING {
    return {{{&x->sampleRef, &x->sampleName}, {&x->windowRef, &x->windowName}}};
}

// Buffers.

void density_setSample(t_density* x, t_symbol* s) {
    vokBinding::bind(object(x), roles(x)[kSample], s);
}

void density_setWindowing(t_density* x, t_symbol* s) {
    vokBinding::bind(object(x), roles(x)[kWindow], s);
}

void density_setbuf(t_density* x, t_symbol*, long argc, t_atom* argv) {
    vokBinding::bindAtoms(object(x), roles(x), argc, argv);
}

t_max_err density_notify(t_density* x, t_symbol* nameSpace, t_symbol* message, void* sender,
                         void* data) {
    return vokBinding::notify(roles(x), nameSpace, message, sender, data);
}

void density_dblclick(t_density* x) {
    vokBinding::view(roles(x));
}

// Creation and release.

void* density_new(t_symbol*, long argc, t_atom* argv) {
    return vokBinding::create<t_density>(density_class, roles, argc, argv);
}

void density_free(t_density* x) {
    vokBinding::destroy(x, roles);
}

// The signal chain.

void density_perform64(t_density* x, t_object*, double**, long, double** outs, long numouts,
                       long frames, long, void*) noexcept VOK_NONBLOCKING {
    // Comes before the buffers are looked up, so that the early returns below can leave without
    // touching the outputs again.
    if (!vokBinding::clearOutputs(outs, numouts, frames)) {
        return;
    }
    vokBinding::BlockLocks<2> locks;
    if (!locks.resolve(roles(x))) {
        return;
    }
    // Both claims are attempted and judged together by allLocked(), rather than returning after
    // the first one fails, so there is a single way out through unlockLocked().
    locks.lock(kSample);
    locks.lock(kWindow);
    // The buffers are described only once both are claimed: the sample, then the window.
    if (locks.allLocked()) {
        const vokTable sample = vokBinding::describe(locks.buffers[kSample], locks.data[kSample]);
        const vokTable window = vokBinding::describe(locks.buffers[kWindow], locks.data[kWindow]);
        // A buffer that was locked may still be unusable as a table; Processing tests both tables
        // itself and then writes silence.
        x->engine->Processing(outs[0], outs[1], frames, sample, window);
    }
    // Outside the test above on purpose: when just one of the two claims succeeded, that one still
    // has to be released.
    locks.unlockLocked();
}

void density_dsp64(t_density* x, t_object* dsp64, short*, double samplerate, long, long) {
    // The voice receives the sample rate before the perform routine joins the chain.
    vokBinding::startChain(*x->engine, samplerate, roles(x));
    object_method(dsp64, gensym("dsp_add64"), x, density_perform64, 0, nullptr);
}

// Help texts.

void density_assist(t_density*, void*, long kind, long index, char* text) {
    // Indexed by outlet from left to right; the grain count leaves by the last one, the rightmost.
    static constexpr const char* kOutlets[] = {"(signal) Output Left Signal",
                                               "(signal) Output Right Signal",
                                               "(message) Output Granulator Informations"};
    vokBinding::assist(kind, index, kOutlets, "(message) Configure Granulator", text);
}

// Integer messages.

void density_start(t_density* x, t_atom_long n) {
    vokBinding::storeSwitch(object(x), x->engine->toggle, n, vokMessage::kStartRefusal);
}

void density_interp(t_density* x, t_atom_long n) {
    vokBinding::storeSwitch(object(x), x->engine->interp, n, vokMessage::kInterpRefusal);
}

void density_setPanningMode(t_density* x, t_atom_long n) {
    vokBinding::storeSwitch(object(x), x->engine->panningMode, n, vokMessage::kPanningModeRefusal);
}

void density_overlap(t_density* x, t_atom_long n) {
    // The check on the full t_atom_long comes before the narrowing to int below.
    if (!vokMessage::isOverlap(n)) {
        object_error(object(x), vokMessage::kOverlapRefusal, vokDensity::kPoolSize);
        return;
    }
    // A voice can have fewer grains than kPoolSize, so an accepted value is still limited to its
    // pool: 64 asked of a 16-grain pool would store 16.
    x->engine->overlap.store(std::min(static_cast<int>(n), x->engine->poolSize()));
}

void density_reverse(t_density* x, t_atom_long n) {
    // The switch is not stored as it is: rendering multiplies the read step by direction, so the
    // field holds a signed factor, +1.0 forward or −1.0 backward.
    if (vokBinding::acceptSwitch(object(x), n, vokMessage::kReverseRefusal)) {
        x->engine->direction.store(vokMessage::direction(n));
    }
}

// Float setters.

void density_setLevel(t_density* x, double f) {
    x->engine->level.store(vokMessage::level(f));
}

void density_setWidth(t_density* x, double f) {
    x->engine->width.store(vokMessage::width(f));
}

void density_setLength(t_density* x, double f) {
    x->engine->length.store(vokMessage::lengthSeconds(f));
}

void density_setRndLength(t_density* x, double f) {
    x->engine->rndLength.store(vokMessage::halfShare(f));
}

void density_setDensity(t_density* x, double f) {
    vokMessage::store(x->engine->density, vokMessage::density(f));
}

void density_setRndDensity(t_density* x, double f) {
    x->engine->rndDensity.store(vokMessage::halfShare(f));
}

void density_setPitch(t_density* x, double f) {
    // The field holds a ratio, not semitones: prepareGrain multiplies the read step by it.
    vokMessage::store(x->engine->pitch, vokMessage::pitchRatio(f));
}

void density_setRndPitch(t_density* x, double f) {
    // The argument is the full width of the band in semitones, the field its half in octaves,
    // hence 2 × 12. A width of 12 gives 0.5, half an octave or 6 semitones to each side.
    vokMessage::store(x->engine->rndPitch, vokMessage::dividedBy(f, 24.0));
}

void density_setSamplePosition(t_density* x, double f) {
    // The audio thread refreshes the duration once per block; the last block's value serves.
    const double duration = x->engine->sampleDuration.load(std::memory_order_relaxed);
    // The result is a fraction of the sample, fixed when the message arrives: after a change of
    // sample the fraction stays, not the time. The duration is 0 until a block has been processed
    // with two usable tables.
    vokMessage::store(x->engine->phase, vokMessage::samplePosition(f, duration));
}

void density_setPhase(t_density* x, double f) {
    // Writes the same field as setSamplePosition, so the later of the two messages wins.
    vokMessage::store(x->engine->phase, vokMessage::unitRange(f));
}

// The grain count and manual grains.

void density_info(t_density* x) {
    vokBinding::sendGrainCount(x);
}

void density_grain(t_density* x) {
    // An atomic addition, so that requests arriving between two blocks add up instead of replacing
    // one another.
    x->engine->grainRequests.fetch_add(1);
}

} // namespace

void ext_main(void*) {
    // A_GIMME hands density_new the typed arguments as an atom list. The size is that of the whole
    // record, of which the Max header is the first member.
    t_class* c = class_new("vok.density~", VOK_METHOD(density_new), VOK_METHOD(density_free),
                           sizeof(t_density), nullptr, A_GIMME, 0);
    // A_CANT marks methods that Max calls itself, with their own C signatures; they cannot be sent
    // as messages from a patcher.
    class_addmethod(c, VOK_METHOD(density_dsp64), "dsp64", A_CANT, 0);
    class_addmethod(c, VOK_METHOD(density_notify), "notify", A_CANT, 0);
    class_addmethod(c, VOK_METHOD(density_assist), "assist", A_CANT, 0);
    class_addmethod(c, VOK_METHOD(density_dblclick), "dblclick", A_CANT, 0);
    // The type code must agree with the handler's parameter, since Max passes arguments by it:
    // A_LONG for t_atom_long, A_FLOAT for double, A_SYM for t_symbol*, A_GIMME for the symbol,
    // count and atoms.
    class_addmethod(c, VOK_METHOD(density_start), "start", A_LONG, 0);
    class_addmethod(c, VOK_METHOD(density_setSample), "setSample", A_SYM, 0);
    class_addmethod(c, VOK_METHOD(density_setWindowing), "setWindowing", A_SYM, 0);
    class_addmethod(c, VOK_METHOD(density_setbuf), "setbuf", A_GIMME, 0);
    class_addmethod(c, VOK_METHOD(density_interp), "interp", A_LONG, 0);
    class_addmethod(c, VOK_METHOD(density_overlap), "overlap", A_LONG, 0);
    class_addmethod(c, VOK_METHOD(density_reverse), "reverse", A_LONG, 0);
    class_addmethod(c, VOK_METHOD(density_setLevel), "setLevel", A_FLOAT, 0);
    class_addmethod(c, VOK_METHOD(density_setWidth), "setWidth", A_FLOAT, 0);
    class_addmethod(c, VOK_METHOD(density_setPanningMode), "setPanningMode", A_LONG, 0);
    class_addmethod(c, VOK_METHOD(density_setLength), "setLength", A_FLOAT, 0);
    class_addmethod(c, VOK_METHOD(density_setRndLength), "setRndLength", A_FLOAT, 0);
    class_addmethod(c, VOK_METHOD(density_setDensity), "setDensity", A_FLOAT, 0);
    class_addmethod(c, VOK_METHOD(density_setRndDensity), "setRndDensity", A_FLOAT, 0);
    class_addmethod(c, VOK_METHOD(density_setPitch), "setPitch", A_FLOAT, 0);
    class_addmethod(c, VOK_METHOD(density_setRndPitch), "setRndPitch", A_FLOAT, 0);
    class_addmethod(c, VOK_METHOD(density_setSamplePosition), "setSamplePosition", A_FLOAT, 0);
    class_addmethod(c, VOK_METHOD(density_setPhase), "setPhase", A_FLOAT, 0);
    class_addmethod(c, VOK_METHOD(density_info), "info", 0);
    class_addmethod(c, VOK_METHOD(density_grain), "grain", 0);
    // Adds the standard methods of a signal object to the class.
    class_dspinit(c);
    class_register(CLASS_BOX, c);
    density_class = c;
    post("vok.density~ 1.2: granular synthesis from a sample");
}
