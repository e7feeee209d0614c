// vok.testtone~: a small signal object for the tool's tests. Its left outlet holds the last
// "level" value, its right outlet the first sample of the buffer it follows, so a render shows
// exactly which messages and buffer changes arrived before which block.
#include "binding/vok_method.h"
#include "ext.h"
#include "ext_buffer.h"
#include "ext_obex.h"
#include "ext_obex_util.h"
#include "z_dsp.h"

#include <atomic>

namespace {

struct TestTone {
    t_pxobject header;
    double level;         ///< left output value
    t_buffer_ref* follow; ///< buffer whose first sample is the right output; null for none
    void* countOutlet;    ///< integer outlet
    double gain;          ///< an attribute that nothing reads, for the tool's message checks
    t_atom_long serial;   ///< a read-only attribute
};

t_class* testToneClass = nullptr;

void testToneLevel(TestTone* x, double level) {
    std::atomic_ref<double>(x->level).store(level);
}

void testToneFollow(TestTone* x, t_symbol* name) {
    if (x->follow == nullptr) {
        x->follow = buffer_ref_new(&x->header.z_ob, name);
    } else {
        buffer_ref_set(x->follow, name);
    }
}

// Sends n on the integer outlet; negative values are refused as the plug-ins refuse theirs.
void testToneCount(TestTone* x, t_atom_long n) {
    if (n < 0) {
        object_error(&x->header.z_ob, "count message: 0 or more");
        return;
    }
    outlet_int(x->countOutlet, n);
}

void testToneHello(TestTone*) {
    post("vok.testtone~ says hello");
}

// Posts the seed it is given, so that a test sees what a render seeds its objects with.
void testToneSeed(TestTone*, t_atom_long seed) {
    post("vok.testtone~ seed %ld", static_cast<long>(seed));
}

void testTonePerform(TestTone* x, t_object*, double**, long, double** outs, long numouts,
                     long frames, long, void*) noexcept VOK_NONBLOCKING {
    if (numouts < 2) {
        return;
    }
    const double level = std::atomic_ref<double>(x->level).load();
    double right = 0.0;
    t_buffer_obj* b = x->follow ? buffer_ref_getobject(x->follow) : nullptr;
    if (const float* samples = buffer_locksamples(b)) {
        right = buffer_getframecount(b) > 0 ? samples[0] : 0.0;
        buffer_unlocksamples(b);
    }
    for (long i = 0; i < frames; ++i) {
        outs[0][i] = level;
        outs[1][i] = right;
    }
}

void testToneDsp64(TestTone* x, t_object* chain, short*, double, long, long) {
    object_method(chain, gensym("dsp_add64"), x, testTonePerform, 0, nullptr);
}

void testToneAssist(TestTone*, void*, long kind, long index, char* text) {
    const char* help = kind == ASSIST_OUTLET ? (index == 0   ? "(signal) Level"
                                                : index == 1 ? "(signal) Buffer"
                                                             : "(int) Count")
                                             : "(message) Test Messages";
    for (; *help != '\0'; ++help) {
        *text++ = *help;
    }
    *text = '\0';
}

void* testToneNew(t_symbol*, long argc, t_atom* argv) {
    auto* x = static_cast<TestTone*>(object_alloc(testToneClass));
    if (x == nullptr) {
        return nullptr;
    }
    z_dsp_setup(&x->header, 1);
    x->countOutlet = intout(x);
    outlet_new(x, "signal");
    outlet_new(x, "signal");
    if (argc > 0 && atom_gettype(argv) == A_SYM) {
        testToneFollow(x, atom_getsym(argv));
    }
    return x;
}

void testToneFree(TestTone* x) {
    z_dsp_free(&x->header);
    if (x->follow != nullptr) {
        object_free(x->follow);
    }
}

} // namespace

void ext_main(void*) {
    t_class* c = class_new("vok.testtone~", VOK_METHOD(testToneNew), VOK_METHOD(testToneFree),
                           sizeof(TestTone), nullptr, A_GIMME, 0);
    class_addmethod(c, VOK_METHOD(testToneDsp64), "dsp64", A_CANT, 0);
    class_addmethod(c, VOK_METHOD(testToneAssist), "assist", A_CANT, 0);
    class_addmethod(c, VOK_METHOD(testToneLevel), "level", A_FLOAT, 0);
    class_addmethod(c, VOK_METHOD(testToneFollow), "follow", A_SYM, 0);
    class_addmethod(c, VOK_METHOD(testToneCount), "count", A_LONG, 0);
    class_addmethod(c, VOK_METHOD(testToneHello), "hello", 0);
    class_addmethod(c, VOK_METHOD(testToneSeed), "seed", A_LONG, 0);
    class_addmethod(c, VOK_METHOD(testToneLevel), "float", A_FLOAT, 0);
    CLASS_ATTR_DOUBLE(c, "gain", 0, TestTone, gain);
    CLASS_ATTR_ATOM_LONG(c, "serial", ATTR_SET_OPAQUE_USER, TestTone, serial);
    class_dspinit(c);
    class_register(CLASS_BOX, c);
    testToneClass = c;
    post("vok.testtone~ for the tool's tests");
}
