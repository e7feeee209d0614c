// vok.cloud~: the Max signal object of the cloud granulator. Eight signal inlets (the live input
// and the messages, six per-grain controls, a trigger), one multichannel outlet, a list outlet
// for the grain events and an outlet for the grain count.
#include "binding/vokBinding.h"
#include "cloud/cloud_record.h"

#include "binding/vok_method.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>

namespace {

t_class* cloud_class;

using vokBinding::object;

constexpr int kNames = vokCloudTables::kNames;
enum Kind { kSource = 0, kWindow = 1 };

/// The buffer roles in role order: source and window of each name slot, slot by slot (the
/// creation arguments bind slot 0's).
std::array<vokBinding::Role, 2 * kNames> roles(t_cloud* x) noexcept VOK_NONBLOCKING {
    std::array<vokBinding::Role, 2 * kNames> all{};
    for (int n = 0; n < kNames; ++n) {
        all[static_cast<std::size_t>(2 * n)] = {&x->sourceRefs[n], &x->sourceNames[n]};
        all[static_cast<std::size_t>(2 * n + 1)] = {&x->windowRefs[n], &x->windowNames[n]};
    }
    return all;
}

/// The name number of the current buffer (kSource) or window buffer.
std::atomic_ref<std::uint32_t> nameCount(t_cloud* x, Kind kind) noexcept VOK_NONBLOCKING {
    return std::atomic_ref<std::uint32_t>(kind == kSource ? x->sourceCount : x->windowCount);
}

/// The role of a kind for name number n.
vokBinding::Role roleOf(t_cloud* x, Kind kind, std::uint32_t n) noexcept VOK_NONBLOCKING {
    return roles(x)[2 * vokCloudTables::slot(n) + static_cast<std::size_t>(kind)];
}

/// Binds the buffer or the window buffer to a name, under the settings lock. The current name
/// again (or a first name) binds its slot again: the buffer~'s contents are read at once.
/// Another name takes the next slot, so that sounding grains keep the buffer~ they started with.
void bindNamed(t_cloud* x, Kind kind, t_symbol* name) {
    const std::uint32_t n = nameCount(x, kind).load();
    const vokBinding::Role current = roleOf(x, kind, n);
    const t_symbol* bound = vokBinding::name(current);
    if (bound == nullptr || bound == name) {
        vokBinding::bind(object(x), current, name);
        return;
    }
    vokBinding::bind(object(x), roleOf(x, kind, n + 1), name);
    nameCount(x, kind).store(n + 1);
}

// Message threads change the settings one at a time, under the settings lock; the audio thread
// never takes it. Message-side readers of a voice count themselves in (vokHandover::read).
template <class F> void withVoice(t_cloud* x, vokCloudVoices::Which which, F&& f) {
    x->slots->read(which, std::forward<F>(f));
}

template <class F> void withLatest(t_cloud* x, F&& f) {
    withVoice(x, vokCloudVoices::latest, std::forward<F>(f));
}

/// Frees the voice the audio thread has let go, if any, and the newest voice's old ring.
void collect(t_cloud* x) {
    x->slots->collect();
    withLatest(x, [](vokCloud& v) { v.collectRing(); });
}

/// Builds a voice for the object's settings and hands it to the audio thread; false when memory
/// ran out (the object keeps the voice it had).
bool rebuild(t_cloud* x) {
    // The voice has the channels of the compiled chain (those of the settings before the first
    // compile), and room for every grain the voice it replaces may hand over.
    vokCloudConfig config = vokCloudSetting::config(x->settings, x->sampleRate);
    if (x->chainChans > 0) {
        config.chans = static_cast<int>(x->chainChans);
    }
    const auto room = [&](vokCloud& v) {
        config.carried = std::max(config.carried, 2 * v.voices());
    };
    withVoice(x, vokCloudVoices::current, room);
    withLatest(x, room);
    vokCloud* made = nullptr;
    try {
        made = x->slots->make(config);
    } catch (const std::bad_alloc&) {
        return false;
    }
    vokCloudSetting::apply(x->settings, *made);
    collect(x);
    return x->slots->offer(made, [](vokCloud& never, vokCloud& next) { next.inheritSeed(never); });
}

/// rebuild, with a console line when memory ran out.
void rebuildOrSay(t_cloud* x) {
    if (!rebuild(x)) {
        object_error(object(x), "out of memory for %ld voices",
                     static_cast<long>(x->settings.voices));
    }
}

/// A new ring of the buffer size for the newest voice, when the live input is on.
void renewRing(t_cloud* x) {
    if (x->settings.live == 0) {
        return;
    }
    withLatest(x, [&](vokCloud& v) {
        try {
            v.installRing(vokCloud::ringFrames(x->settings.buffersize, v.sampleRate()));
        } catch (const std::bad_alloc&) {
            object_error(object(x), "out of memory for a buffer of %g s", x->settings.buffersize);
        }
    });
}

bool constructing(t_cloud* x) {
    return !x->slots->offered();
}

/// What a changed setting asks for, once the object is made: a new voice, or what `store`
/// stores of the settings into the newest voice (nothing else of it), after a ring it needs.
template <class Store> void changed(t_cloud* x, vokCloudSetting::Effect effect, Store store) {
    if (constructing(x)) {
        return;
    }
    switch (effect) {
    case vokCloudSetting::Effect::rebuild:
        rebuildOrSay(x);
        return;
    case vokCloudSetting::Effect::ring:
        renewRing(x);
        break;
    case vokCloudSetting::Effect::live: {
        bool hasRing = false;
        withLatest(x, [&](vokCloud& v) { hasRing = v.hasRing(); });
        if (!hasRing) {
            renewRing(x);
        }
        break;
    }
    case vokCloudSetting::Effect::chain:
    case vokCloudSetting::Effect::store:
        break;
    }
    withLatest(x, [&](vokCloud& v) { store(x->settings, v); });
}

/// A number setting's change.
void changed(t_cloud* x, const vokCloudSetting::Number& n) {
    changed(x, n.effect, [&n](const vokCloudSettings& s, vokCloud& v) {
        if (n.store != nullptr) {
            n.store(s, v);
        }
    });
}

/// The setter of number setting I: the first atom, a number (or a choice's name), taken or
/// refused as its entry says.
template <int I> t_max_err cloud_setNumber(t_cloud* x, void*, long ac, t_atom* av) {
    const std::lock_guard<std::mutex> settingsLock(x->slots->settingsLock);
    const vokCloudSetting::Number& n = vokCloudSetting::kNumbers[I];
    const long type = ac >= 1 && av != nullptr ? atom_gettype(av) : long{A_NOTHING};
    const bool taken =
        type == A_LONG || type == A_FLOAT
            ? vokCloudSetting::set(x->settings, n, atom_getfloat(av))
            : type == A_SYM && vokCloudSetting::setNamed(x->settings, n, atom_getsym(av)->s_name);
    if (taken) {
        changed(x, n);
    } else {
        object_error(object(x), "%s", n.refusal);
    }
    return MAX_ERR_NONE;
}

/// The getter of a choice with names: its name.
template <int I> t_max_err cloud_getNamed(t_cloud* x, void*, long* ac, t_atom** av) {
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != MAX_ERR_NONE) {
        *ac = 0;
        return MAX_ERR_OUT_OF_MEM;
    }
    atom_setsym(*av, gensym(vokCloudSetting::nameOf(x->settings, vokCloudSetting::kNumbers[I])));
    return MAX_ERR_NONE;
}

t_max_err cloud_setWindow(t_cloud* x, void*, long ac, t_atom* av) {
    const std::lock_guard<std::mutex> settingsLock(x->slots->settingsLock);
    if (ac < 1 || av == nullptr || atom_gettype(av) != A_SYM) {
        return MAX_ERR_NONE;
    }
    t_symbol* name = atom_getsym(av);
    x->window = name;
    const vokCloudShape shape = vokCloudSetting::shapeNamed(name->s_name);
    x->settings.shape = static_cast<std::int64_t>(shape);
    if (shape == vokCloudShape::buffer) {
        bindNamed(x, kWindow, name);
    }
    changed(x, vokCloudSetting::Effect::store, vokCloudSetting::storeShape);
    return MAX_ERR_NONE;
}

// Buffers.

void cloud_set(t_cloud* x, t_symbol* s) {
    const std::lock_guard<std::mutex> settingsLock(x->slots->settingsLock);
    bindNamed(x, kSource, s);
}

t_max_err cloud_notify(t_cloud* x, t_symbol* nameSpace, t_symbol* message, void* sender,
                       void* data) {
    return vokBinding::notify(roles(x), nameSpace, message, sender, data);
}

void cloud_dblclick(t_cloud* x) {
    const std::array<vokBinding::Role, 2> current = {
        roleOf(x, kSource, nameCount(x, kSource).load()),
        roleOf(x, kWindow, nameCount(x, kWindow).load())};
    vokBinding::view(current);
}

// Actions.

void cloud_scale(t_cloud* x, t_symbol*, long argc, t_atom* argv) {
    const std::lock_guard<std::mutex> settingsLock(x->slots->settingsLock);
    std::array<double, vokCloudDegrees::kMaxDegrees> degrees{};
    int kept = 0;
    for (long i = 0; i < argc && kept < vokCloudDegrees::kMaxDegrees; ++i) {
        const long type = atom_gettype(&argv[i]);
        if (type == A_LONG || type == A_FLOAT) {
            degrees[static_cast<std::size_t>(kept++)] = atom_getfloat(&argv[i]);
        }
    }
    vokCloudSetting::setScale(x->settings, degrees.data(), kept);
    changed(x, vokCloudSetting::Effect::store, vokCloudSetting::storeScale);
}

void cloud_seed(t_cloud* x, t_atom_long n) {
    if (n < 0) {
        object_error(object(x), "%s", vokCloudSetting::kSeedRefusal);
        return;
    }
    withLatest(x, [&](vokCloud& v) { v.setSeed(static_cast<std::int64_t>(n)); });
}

void cloud_bang(t_cloud* x) {
    withLatest(x, [](vokCloud& v) { v.requestGrain(); });
}

void cloud_info(t_cloud* x) {
    long count = 0;
    std::uint64_t nonFinite = 0;
    withVoice(x, vokCloudVoices::current, [&](vokCloud& v) {
        count = v.activeGrains.load(std::memory_order_relaxed);
        nonFinite = v.nonFiniteInput.load(std::memory_order_relaxed);
    });
    if (nonFinite != 0) {
        post("%s", vokCloudSetting::nonFiniteLine(nonFinite).c_str());
    }
    outlet_int(x->infoOutlet, count);
}

// A float into a control inlet holds until a signal is connected; into the trigger inlet it
// is a level whose rises start grains.
void cloud_float(t_cloud* x, double f) {
    const std::lock_guard<std::mutex> settingsLock(x->slots->settingsLock);
    const std::optional<long> inlet = vokBinding::heldInlet(object(x), 1, kCloudInlets - 1);
    if (!inlet) {
        return;
    }
    if (*inlet <= kCloudControls) {
        const auto c = static_cast<std::size_t>(*inlet - 1);
        x->settings.held[c] = f;
        changed(x, vokCloudSetting::Effect::store, [c](const vokCloudSettings& s, vokCloud& v) {
            vokCloudSetting::storeHeld(s, v, c);
        });
    } else {
        x->settings.heldTrigger = f;
        changed(x, vokCloudSetting::Effect::store, vokCloudSetting::storeHeldTrigger);
    }
}

void cloud_int(t_cloud* x, t_atom_long n) {
    cloud_float(x, static_cast<double>(n));
}

// The grain events, sent from the scheduler by a clock that the perform routine sets.
void cloud_tick(t_cloud* x) {
    withVoice(x, vokCloudVoices::current, [&](vokCloud& v) {
        vokCloudEvent e;
        while (v.eventQueue.pop(e)) {
            t_atom list[6];
            atom_setfloat(&list[0], e.onsetMs);
            atom_setfloat(&list[1], e.position);
            atom_setfloat(&list[2], e.pitch);
            atom_setfloat(&list[3], e.pan);
            atom_setlong(&list[4], e.channel);
            atom_setfloat(&list[5], e.lengthMs);
            outlet_list(x->eventOutlet, nullptr, 6, list);
        }
    });
    collect(x);
}

// Creation and release.

/// The object over a record whose roles are unbound: its settings from the arguments, the
/// buffers they name, its voice, inlets, clock and outlets; false without any of them.
bool build(t_cloud* x, long argc, t_atom* argv) {
    x->slots = new vokCloudVoices;
    x->settings = vokCloudSetting::defaults();
    x->window = gensym("hann");
    x->sampleRate = static_cast<double>(sys_getsr());

    // Plain arguments: the buffer, then the window (a built-in name or a buffer).
    const long plain = attr_args_offset(static_cast<short>(argc), argv);
    if (plain >= 1 && atom_gettype(&argv[0]) == A_SYM) {
        cloud_set(x, atom_getsym(&argv[0]));
    }
    if (plain >= 2 && atom_gettype(&argv[1]) == A_SYM) {
        t_atom w = argv[1];
        cloud_setWindow(x, nullptr, 1, &w);
    }
    attr_args_process(x, static_cast<short>(argc), argv);
    if (!vokBinding::referenced(roles(x)) || !rebuild(x)) {
        return false;
    }
    z_dsp_setup(&x->ob, kCloudInlets);
    // The outputs are cleared before the inputs are read.
    x->ob.z_misc |= Z_NO_INPLACE;
    x->clock = static_cast<t_clock*>(clock_new(x, VOK_METHOD(cloud_tick)));
    x->infoOutlet = static_cast<t_outlet*>(intout(x));
    x->eventOutlet = static_cast<t_outlet*>(listout(x));
    return x->clock != nullptr && x->infoOutlet != nullptr && x->eventOutlet != nullptr &&
           outlet_new(x, "multichannelsignal") != nullptr;
}

void* cloud_new(t_symbol*, long argc, t_atom* argv) {
    return vokBinding::create<t_cloud>(cloud_class, roles,
                                       [argc, argv](t_cloud* x) { return build(x, argc, argv); });
}

void cloud_free(t_cloud* x) {
    z_dsp_free(&x->ob);
    if (x->clock != nullptr) {
        clock_unset(x->clock);
        object_free(x->clock);
    }
    vokBinding::release(roles(x));
    delete x->slots;
}

// The signal chain.

long cloud_multichanneloutputs(t_cloud* x, long outletIndex) {
    return outletIndex == 0 ? static_cast<long>(x->settings.chans) : 0;
}

/// The voice of this block: a new voice takes over from the one it replaces at the first block
/// of a chain with its channels.
vokCloud* takeVoice(t_cloud* x, long numouts) noexcept VOK_NONBLOCKING {
    bool handedOver = false;
    vokCloud* v = x->slots->take(
        handedOver,
        [numouts](vokCloud& next) noexcept VOK_NONBLOCKING { return next.chans() <= numouts; },
        [](vokCloud* old, vokCloud& next) noexcept VOK_NONBLOCKING {
            if (old != nullptr) {
                next.continueFrom(*old);
            }
        },
        []() noexcept VOK_NONBLOCKING {});
    if (handedOver) {
        // The clock frees the voice let go.
        clock_fdelay(x->clock, 0.0);
    }
    return v;
}

void cloud_perform64(t_cloud* x, t_object*, double** ins, long numins, double** outs, long numouts,
                     long frames, long, void* chain) noexcept VOK_NONBLOCKING {
    vokBinding::clearOutputs(outs, numouts, frames);
    vokCloud* v = takeVoice(x, numouts);
    if (v == nullptr || numouts < v->chans() || numins < kCloudInlets) {
        return;
    }
    // Which inlets have a cord, as the dsp64 that compiled this chain found them.
    const auto cords = reinterpret_cast<std::uintptr_t>(chain);
    const auto connected = [cords, ins](int i) noexcept VOK_NONBLOCKING {
        return vokBinding::signalOf(ins, cords, i, 0);
    };
    vokCloudInputs in;
    in.live = connected(0);
    for (int c = 0; c < kCloudControls; ++c) {
        in.control[static_cast<std::size_t>(c)] = connected(c + 1);
    }
    in.trigger = connected(kCloudInlets - 1);

    // The current buffer is read while the live input is off, the current window buffer while
    // it is the shape, and those of earlier names while grains that started on them sound.
    // Locked buffers first, then window buffers.
    vokCloudTables tables;
    tables.sourceName = nameCount(x, kSource).load();
    tables.windowName = nameCount(x, kWindow).load();
    const bool wants[2] = {!v->live.load(),
                           v->shape.load() == static_cast<int>(vokCloudShape::buffer)};
    const std::array<vokBinding::Role, 2 * kNames> all = roles(x);
    vokBinding::BlockLocks<2 * kNames> locks;
    for (const Kind kind : {kSource, kWindow}) {
        const std::size_t current =
            vokCloudTables::slot(kind == kSource ? tables.sourceName : tables.windowName);
        const auto& read = kind == kSource ? v->sourceRead : v->windowRead;
        for (std::size_t s = 0; s < kNames; ++s) {
            const std::size_t i = 2 * s + kind;
            if (read[s] || (s == current && wants[kind])) {
                if (const float* samples = locks.lock(i, all[i])) {
                    (kind == kSource ? tables.source : tables.window)[s] =
                        vokBinding::describe(locks.buffers[i], samples);
                }
            }
        }
    }
    v->process(outs, frames, in, tables);
    locks.unlockLocked();
    if (v->events.load(std::memory_order_relaxed)) {
        clock_fdelay(x->clock, 0.0);
    }
}

void cloud_dsp64(t_cloud* x, t_object* dsp64, short* count, double samplerate, long maxvectorsize,
                 long) {
    const std::lock_guard<std::mutex> settingsLock(x->slots->settingsLock);
    const std::uintptr_t cords = vokBinding::cordBits(count, kCloudInlets, 0);
    vokBinding::rebind(roles(x));
    // The chain has the channels multichanneloutputs gave: a new channel count or sample rate
    // builds the voice anew, taking over from the one that plays.
    x->chainChans = x->settings.chans;
    bool chansChanged = false;
    withLatest(x, [&](vokCloud& v) { chansChanged = v.chans() != x->chainChans; });
    if ((samplerate > 0.0 && samplerate != x->sampleRate) || chansChanged) {
        if (samplerate > 0.0) {
            x->sampleRate = samplerate;
        }
        rebuildOrSay(x);
    }
    withLatest(x, [&](vokCloud& v) {
        v.maxBlock.store(static_cast<int>(std::clamp<long>(maxvectorsize, 1, 1 << 20)));
    });
    object_method(dsp64, gensym("dsp_add64"), x, cloud_perform64, 0,
                  reinterpret_cast<void*>(cords));
}

// Help texts.

void cloud_assist(t_cloud*, void*, long kind, long index, char* text) {
    static constexpr const char* kOutlets[] = {
        "(multichannel signal) Grains",
        "(list) Grain events: onset ms, position, pitch, pan, channel, length ms",
        "(int) Sounding grains, sent by info"};
    static constexpr const char* kInlets[] = {
        "(signal) Live input; messages",
        "(signal/float) Position (0-1, or seconds behind the live head)",
        "(signal/float) Rate (grains per second)",
        "(signal/float) Pitch (semitones)",
        "(signal/float) Length (ms)",
        "(signal/float) Pan (0-1 across the channels)",
        "(signal/float) Amplitude",
        "(signal/float) Trigger: a grain at each rise above 0"};
    vokBinding::assist(kind, index, kOutlets,
                       index >= 0 && index < kCloudInlets ? kInlets[index] : nullptr, text);
}

/// Offset of a member of the settings within the record.
template <typename T> long settingOffset(T vokCloudSettings::*member) {
    static const vokCloudSettings probe{};
    const auto within =
        reinterpret_cast<const char*>(&(probe.*member)) - reinterpret_cast<const char*>(&probe);
    return static_cast<long>(offsetof(t_cloud, settings)) + static_cast<long>(within);
}

/// Names as an inspector's menu takes them, space-separated: at most `most`, up to a null one.
std::string menu(const char* const* names, std::size_t most) {
    std::string text;
    for (std::size_t i = 0; names != nullptr && i < most && names[i] != nullptr; ++i) {
        if (i > 0) {
            text += ' ';
        }
        text += names[i];
    }
    return text;
}

/// One attribute per number setting, with the setter that takes or refuses its values, saved
/// with the patcher; a choice with names is a symbol attribute that reads back its name, shown
/// as a menu of them, any other setting with its range where it has one.
template <int... I> void addNumberAttributes(t_class* c, std::integer_sequence<int, I...>) {
    const auto add = [c](const vokCloudSetting::Number& n, method getter, method setter) {
        const bool integer = n.integer != nullptr;
        const char* type = n.names != nullptr ? "symbol" : integer ? "atom_long" : "float64";
        class_addattr(
            c, attr_offset_new(n.name, gensym(type), 0, n.names != nullptr ? getter : nullptr,
                               setter, integer ? settingOffset(n.integer) : settingOffset(n.real)));
        const std::string names = menu(n.names, SIZE_MAX);
        vokBinding::Inspector shown{n.label, n.category, n.style, n.indices};
        if (n.names != nullptr) {
            shown.style = "enum";
            shown.names = names.c_str();
        } else {
            if (n.lo > -vokCloudSetting::kHuge) {
                shown.min = n.lo;
            }
            if (n.hi < vokCloudSetting::kHuge) {
                shown.max = n.hi;
            }
        }
        vokBinding::show(c, n.name, shown);
    };
    (add(vokCloudSetting::kNumbers[I], VOK_METHOD(cloud_getNamed<I>),
         VOK_METHOD(cloud_setNumber<I>)),
     ...);
}

} // namespace

void ext_main(void*) {
    t_class* c = class_new("vok.cloud~", VOK_METHOD(cloud_new), VOK_METHOD(cloud_free),
                           sizeof(t_cloud), nullptr, A_GIMME, 0);
    class_addmethod(c, VOK_METHOD(cloud_dsp64), "dsp64", A_CANT, 0);
    class_addmethod(c, VOK_METHOD(cloud_multichanneloutputs), "multichanneloutputs", A_CANT, 0);
    class_addmethod(c, VOK_METHOD(cloud_notify), "notify", A_CANT, 0);
    class_addmethod(c, VOK_METHOD(cloud_assist), "assist", A_CANT, 0);
    class_addmethod(c, VOK_METHOD(cloud_dblclick), "dblclick", A_CANT, 0);
    class_addmethod(c, VOK_METHOD(cloud_float), "float", A_FLOAT, 0);
    class_addmethod(c, VOK_METHOD(cloud_int), "int", A_LONG, 0);
    class_addmethod(c, VOK_METHOD(cloud_bang), "bang", 0);
    class_addmethod(c, VOK_METHOD(cloud_set), "set", A_SYM, 0);
    class_addmethod(c, VOK_METHOD(cloud_scale), "scale", A_GIMME, 0);
    class_addmethod(c, VOK_METHOD(cloud_seed), "seed", A_LONG, 0);
    class_addmethod(c, VOK_METHOD(cloud_info), "info", 0);

    addNumberAttributes(c, std::make_integer_sequence<int, vokCloudSetting::kNumberCount>{});
    class_addattr(c, attr_offset_new("window", gensym("symbol"), 0, nullptr,
                                     VOK_METHOD(cloud_setWindow), offsetof(t_cloud, window)));
    // Any buffer~ name may stand beside the built-in windows: free text, the built-ins offered.
    const std::string windows =
        menu(vokCloudSetting::kShapeNames, std::size(vokCloudSetting::kShapeNames));
    vokBinding::show(c, "window", {"Window", "Window", "text", windows.c_str()});

    class_dspinit(c);
    class_register(CLASS_BOX, c);
    cloud_class = c;
    post("vok.cloud~ 1.2: signal-driven granular synthesis from a buffer or live input");
}
