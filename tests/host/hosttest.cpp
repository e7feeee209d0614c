// vok.hosttest~: a signal object with a method of every argument kind, buffer references and a
// perform routine that records what the host hands it. Built for the host tests only.
#include "hosttest.h"
#include "binding/vok_method.h"

#include <chrono>
#include <cstdio>
#include <thread>

// Filled in at the end of ext_main, and hosttest_new allocates from it, so no object can be made
// before ext_main has run.
static t_class* hosttest_class;
static long extMainCalls;
// Kept outside the object because it is added to while an object is being freed; another instance
// reports the total through "late".
static std::atomic<long> latePerforms;

static void* hosttest_new(t_symbol*, long argc, t_atom* argv) {
    t_hosttest* x = static_cast<t_hosttest*>(object_alloc(hosttest_class));
    if (!x) {
        return nullptr;
    }
    // A first argument of "fail" makes creation return null after the allocation succeeded, so the
    // half-made object is freed here.
    if (argc > 0 && atom_getsym(argv) == gensym("fail")) {
        object_free(x);
        return nullptr;
    }
    x->createArgc = argc;
    // Only the first four arguments are kept, while createArgc holds the full count: six arguments
    // give createArgc 6 and four stored atoms.
    for (long i = 0; i < argc && i < 4; ++i) {
        x->createArgv[i] = argv[i];
    }
    z_dsp_setup(&x->ob, 2);
    // Outlets are created from right to left, so the int outlet made first is the rightmost, index
    // 2 in hosttest_assist, and the signal outlets are 0 and 1.
    x->countOutlet = intout(x);
    outlet_new(x, "signal");
    outlet_new(x, "signal");
    return x;
}

static void hosttest_free(t_hosttest* x) {
    // Leaves the signal chain before anything else goes, since the perform routine reads x->ref
    // and the references are freed below.
    z_dsp_free(&x->ob);
    if (x->probeFree) {
        // Any perform call from here on would run after z_dsp_free returned.
        const long before = field(x->performCalls).load();
        // The counter is read on both sides of the wait: 100 before and 103 after would add 3 to
        // latePerforms.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        latePerforms += field(x->performCalls).load() - before;
    }
    if (x->ref) {
        object_free(x->ref);
    }
    if (x->ref2) {
        object_free(x->ref2);
    }
}

// Written to match `method` exactly, so the host interface's own (method) cast stays quiet.
static void* hosttest_bang(void* x) {
    ++static_cast<t_hosttest*>(x)->bangs;
    return nullptr;
}

static void hosttest_int(t_hosttest* x, t_atom_long n) {
    ++x->longCalls;
    // Stored atomically because the perform routine loads it as its fallback sample; longCalls is
    // not touched there and stays plain.
    field(x->lastLong).store(n);
}

static void hosttest_float(t_hosttest* x, double f) {
    ++x->floatCalls;
    x->lastFloat = f;
}

static void hosttest_sym(t_hosttest* x, t_symbol* s) {
    ++x->symCalls;
    x->lastSym = s;
}

static void hosttest_list(t_hosttest* x, t_symbol* s, long argc, t_atom* argv) {
    ++x->listCalls;
    x->listSelector = s;
    x->listArgc = argc;
    for (long i = 0; i < argc && i < 4; ++i) {
        x->listArgv[i] = argv[i];
    }
}

// Shared by "set" and "set2", hence the pointers taken by reference. The first call creates the
// buffer reference and later calls retarget it. The name is stored first, so a notification sent
// during the change is compared with the new name in hosttest_notify.
static void bind(t_hosttest* x, t_buffer_ref*& ref, t_symbol*& name, t_symbol* s) {
    field(name).store(s);
    if (ref) {
        buffer_ref_set(ref, s);
    } else {
        field(ref).store(buffer_ref_new(&x->ob.z_ob, s));
    }
}

static void hosttest_set(t_hosttest* x, t_symbol* s) {
    bind(x, x->ref, x->refName, s);
}

static void hosttest_set2(t_hosttest* x, t_symbol* s) {
    bind(x, x->ref2, x->ref2Name, s);
}

// Chooses how the next dsp64 registers the perform routine: below 1 through the dsp_add64 message,
// 1 through the dsp_add64 function, above 1 through both, which adds it twice.
static void hosttest_mode(t_hosttest* x, t_atom_long n) {
    x->registration = n;
}

static void hosttest_check(t_hosttest* x, t_atom_long n) {
    field(x->checkPattern).store(n);
}

static void hosttest_probefree(t_hosttest* x, t_atom_long n) {
    x->probeFree = n;
}

static void hosttest_count(t_hosttest* x, t_atom_long n) {
    outlet_int(x->countOutlet, n);
}

static void hosttest_loads(t_hosttest* x) {
    outlet_int(x->countOutlet, extMainCalls);
}

static void hosttest_late(t_hosttest* x) {
    outlet_int(x->countOutlet, latePerforms.load());
}

static void hosttest_error(t_hosttest* x) {
    object_error(&x->ob.z_ob, "value %d of %s", 42, "forty-two");
}

/// Whether a claimed buffer holds one whole version of the stress contents.
static bool wholeVersion(const float* data, t_atom_long frames, t_atom_long channels,
                         double rate) noexcept VOK_NONBLOCKING {
    // Written as a negated range so that NaN fails too; the upper bound keeps the cast to a 64-bit
    // integer defined.
    if (!(rate >= stressRate(0) && rate < 1e15)) {
        return false;
    }
    // The sample rate carries the version number: 1007.0 gives g = 7. Comparing with stressRate(g)
    // next rejects fractional rates that the cast cut short.
    const auto g = static_cast<std::int64_t>(rate - 1000.0);
    if (rate != stressRate(g) || channels != stressChannels(g) ||
        (frames != stressFrames(g) && frames != stressResized(g))) {
        return false;
    }
    // The first sample decides which contents to expect: the fill value throughout, or g up to
    // stressFrames(g) and zeros after it. A mixture fails at the first sample that differs. The
    // caller makes sure there is at least one frame.
    const bool filled = data[0] == stressFill(g);
    for (t_atom_long f = 0; f < frames; ++f) {
        const float expected = filled ? stressFill(g) : f < stressFrames(g) ? float(g) : 0.0f;
        for (t_atom_long c = 0; c < channels; ++c) {
            if (data[f * channels + c] != expected) {
                return false;
            }
        }
    }
    return true;
}

static void hosttest_perform64(t_hosttest* x, t_object* dsp64, double** ins, long numins,
                               double** outs, long numouts, long sampleframes, long flags,
                               void* userparam) noexcept VOK_NONBLOCKING {
    (void)flags;
    // fetch_add returns the old value, so adding 1 numbers the first block 1; that number fills
    // the first outlet.
    const long block = field(x->performCalls).fetch_add(1) + 1;
    bool silent = true;
    for (long i = 0; i < numins; ++i) {
        for (long n = 0; n < sampleframes; ++n) {
            // Tested before the next line overwrites the sample. With no inputs, silent stays
            // true.
            silent = silent && ins[i][n] == 0.0;
            ins[i][n] = 1.0; // the host must clear inputs again before the next block
        }
    }
    field(x->insSilent).store(silent);
    field(x->frames).store(sampleframes);
    field(x->numIns).store(numins);
    field(x->numOuts).store(numouts);
    field(x->ins).store(ins);
    field(x->outs).store(outs);
    field(x->user).store(userparam);
    field(x->performChain).store(dsp64);

    // The last int is what the second outlet plays unless a buffer can be locked; then it is the
    // buffer's first sample, or 0 if the buffer is empty.
    double sample = static_cast<double>(field(x->lastLong).load());
    t_buffer_obj* b = buffer_ref_getobject(field(x->ref).load());
    if (float* data = buffer_locksamples(b)) {
        const t_atom_long frames = buffer_getframecount(b);
        const t_atom_long channels = buffer_getchannelcount(b);
        sample = frames > 0 && channels > 0 ? data[0] : 0.0;
        if (field(x->checkPattern).load()) {
            // An empty buffer counts as torn, and the frame test keeps wholeVersion from reading
            // data[0] there.
            const bool whole =
                frames > 0 && wholeVersion(data, frames, channels, buffer_getsamplerate(b));
            field(whole ? x->checkedBlocks : x->tornBlocks).fetch_add(1);
        }
        // Inside the branch, so that only a successful lock is released.
        buffer_unlocksamples(b);
    }
    for (long n = 0; n < sampleframes; ++n) {
        if (numouts > 0) {
            outs[0][n] = static_cast<double>(block);
        }
        if (numouts > 1) {
            outs[1][n] = sample;
        }
    }
}

static void hosttest_dsp64(t_hosttest* x, t_object* dsp64, short* count, double samplerate,
                           long maxvectorsize, long) {
    ++x->dspCalls;
    x->dspRate = samplerate;
    x->dspVectorSize = maxvectorsize;
    x->dspChain = dsp64;
    // Two signal inlets, then two signal outlets.
    for (int i = 0; i < 4; ++i) {
        x->dspCounts[i] = count[i];
    }
    // This route passes NULL as the user parameter and the one below passes &x->user, so the value
    // the perform routine records tells which registration called it.
    if (x->registration != 1) {
        object_method(dsp64, gensym("dsp_add64"), x, hosttest_perform64, 0, NULL);
    }
    if (x->registration >= 1) {
        dsp_add64(
            dsp64, &x->ob.z_ob,
            reinterpret_cast<t_perfroutine64>(reinterpret_cast<void (*)()>(hosttest_perform64)), 0,
            &x->user);
    }
}

// An outlet index above 2 leaves the string untouched.
static void hosttest_assist(t_hosttest*, void*, long m, long a, char* s) {
    if (m == ASSIST_INLET) {
        std::snprintf(s, ASSIST_MAX_STRING_LEN, "(signal) In %ld", a);
    } else if (a < 2) {
        std::snprintf(s, ASSIST_MAX_STRING_LEN, "(signal) Out %ld", a);
    } else if (a == 2) {
        std::snprintf(s, ASSIST_MAX_STRING_LEN, "(int) Count");
    }
}

static t_max_err hosttest_notify(t_hosttest* x, t_symbol* s, t_symbol* msg, void* sender,
                                 void* data) {
    ++x->notifies;
    x->lastNotifyMessage = msg;
    // Symbols are unique per name, so comparing pointers compares names. The two tests are
    // independent because both references may name the same buffer, and each must then hear of the
    // change.
    const auto* name = static_cast<t_symbol*>(object_method(sender, gensym("getname")));
    if (name && name == x->refName) {
        buffer_ref_notify(x->ref, s, msg, sender, data);
    }
    if (name && name == x->ref2Name) {
        buffer_ref_notify(x->ref2, s, msg, sender, data);
    }
    return MAX_ERR_NONE;
}

static void hosttest_dblclick(t_hosttest* x) {
    if (x->ref) {
        buffer_view(buffer_ref_getobject(x->ref));
    }
    if (x->ref2) {
        buffer_view(buffer_ref_getobject(x->ref2));
    }
}

void ext_main(void*) {
    // Counts runs of this function over the life of the loaded module; "loads" sends the total
    // out.
    ++extMainCalls;
    t_class* c = class_new("vok.hosttest~", VOK_METHOD(hosttest_new), VOK_METHOD(hosttest_free),
                           sizeof(t_hosttest), 0L, A_GIMME, 0);
    class_addmethod(c, (method)hosttest_bang, "bang", 0);
    class_addmethod(c, VOK_METHOD(hosttest_int), "int", A_LONG, 0);
    class_addmethod(c, VOK_METHOD(hosttest_float), "float", A_FLOAT, 0);
    class_addmethod(c, VOK_METHOD(hosttest_sym), "sym", A_SYM, 0);
    class_addmethod(c, VOK_METHOD(hosttest_list), "list", A_GIMME, 0);
    class_addmethod(c, VOK_METHOD(hosttest_dsp64), "dsp64", A_CANT, 0);
    class_addmethod(c, VOK_METHOD(hosttest_assist), "assist", A_CANT, 0);
    class_addmethod(c, VOK_METHOD(hosttest_notify), "notify", A_CANT, 0);
    class_addmethod(c, VOK_METHOD(hosttest_dblclick), "dblclick", A_CANT, 0);
    class_addmethod(c, VOK_METHOD(hosttest_set), "set", A_SYM, 0);
    class_addmethod(c, VOK_METHOD(hosttest_set2), "set2", A_SYM, 0);
    class_addmethod(c, VOK_METHOD(hosttest_mode), "mode", A_LONG, 0);
    class_addmethod(c, VOK_METHOD(hosttest_check), "check", A_LONG, 0);
    class_addmethod(c, VOK_METHOD(hosttest_probefree), "probefree", A_LONG, 0);
    class_addmethod(c, VOK_METHOD(hosttest_count), "count", A_LONG, 0);
    class_addmethod(c, VOK_METHOD(hosttest_loads), "loads", 0);
    class_addmethod(c, VOK_METHOD(hosttest_late), "late", 0);
    class_addmethod(c, VOK_METHOD(hosttest_error), "error", 0);
    class_dspinit(c);
    class_register(CLASS_BOX, c);
    hosttest_class = c;
    post("vok.hosttest~ loaded");
}
