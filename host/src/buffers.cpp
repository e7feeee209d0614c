// Named buffers: 32-bit float interleaved contents that may change while audio runs, claimed
// once per block without a lock, and the references that follow a name.
#include "host_internal.h"

#ifdef VOK_NO_SNDFILE
#include "tools/vokWav.h"
#else
#include <sndfile.h>
#endif

#include <algorithm>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>

/// The record of a buffer reference. The name is read by the audio thread through
/// std::atomic_ref: the record is zeroed by object_alloc and has no constructor.
struct vok_buffer_ref {
    t_object ob;
    t_object* owner; ///< the object that receives the name's notifications
    t_symbol* name;  ///< the name followed, or null
};

namespace vokhost {

using namespace detail;

namespace {

/// The record of a buffer object. Every field but the name is accessed through
/// std::atomic_ref, for the same reason.
struct BufferRecord {
    t_object ob;
    t_symbol* name;
    std::uint32_t state;   ///< kChanging while a change is applied, plus kClaim per claim held
    float* data;           ///< frames × channels samples (never null), owned
    std::int64_t frames;   ///< frames, 0 or more
    std::int64_t channels; ///< channels, 0 or more
    double sampleRate;     ///< Hz, any value
    std::int64_t locks;    ///< successful claims
    std::int64_t unlocks;  ///< releases
};

constexpr std::uint32_t kChanging = 1;
constexpr std::uint32_t kClaim = 2;

BufferRecord* record(t_buffer_obj* b) noexcept VOK_NONBLOCKING {
    return reinterpret_cast<BufferRecord*>(b);
}

/// New contents, built before they are installed so that claims fail only for the swap.
struct Contents {
    std::int64_t frames = 0;
    std::int64_t channels = 0;
    double sampleRate = 0.0;
    std::unique_ptr<float[]> data;
};

struct Buffers {
    std::recursive_mutex changes; ///< serialises changes with their notifications
    std::mutex registry;          ///< guards the containers below
    std::unordered_map<t_symbol*, BufferRecord*> byName;
    std::vector<t_buffer_ref*> refs;
    std::vector<std::string> views;
    t_class* bufferClass = nullptr;
    t_class* refClass = nullptr;
};

Buffers& buffers();

void freeBuffer(BufferRecord* b) {
    delete[] atomic(b->data).load();
}

void* getName(BufferRecord* b, t_symbol** name) {
    if (name) {
        *name = b->name;
    }
    return b->name;
}

void freeRef(t_buffer_ref* r) {
    Buffers& bs = buffers();
    std::lock_guard lock(bs.registry);
    std::erase(bs.refs, r);
}

Buffers& buffers() {
    static Buffers* bs = [] {
        auto* b = new Buffers; // never destroyed: buffers outlive every static
        b->bufferClass = internalClass("buffer~", handler(freeBuffer), sizeof(BufferRecord));
        class_addmethod(b->bufferClass, handler(getName), "getname", A_CANT, 0);
        class_register(CLASS_NOBOX, b->bufferClass);
        b->refClass = internalClass("buffer_ref", handler(freeRef), sizeof(t_buffer_ref));
        class_register(CLASS_NOBOX, b->refClass);
        return b;
    }();
    return *bs;
}

constinit std::atomic<std::int64_t> totalLocks{0};
constinit std::atomic<std::int64_t> totalUnlocks{0};
constinit std::atomic<std::int64_t> refNotifies{0};

void bufferError(const std::string& name, const std::string& text) {
    postLine(ConsoleLine::Kind::Error, "buffer~", "\"" + name + "\": " + text);
}

std::optional<Contents> makeContents(const std::string& name, std::int64_t frames,
                                     std::int64_t channels, double sampleRate) {
    constexpr auto kMax = static_cast<std::int64_t>(std::numeric_limits<std::ptrdiff_t>::max() /
                                                    static_cast<std::ptrdiff_t>(sizeof(float)));
    if (frames < 0 || channels < 0 || (channels > 0 && frames > kMax / channels)) {
        bufferError(name, format("cannot hold %lld frames of %lld channels",
                                 static_cast<long long>(frames), static_cast<long long>(channels)));
        return std::nullopt;
    }
    const auto n = static_cast<std::size_t>(std::max<std::int64_t>(frames * channels, 1));
    Contents c{frames, channels, sampleRate,
               std::unique_ptr<float[]>(new (std::nothrow) float[n]())};
    if (!c.data) {
        bufferError(name, "out of memory");
        return std::nullopt;
    }
    return c;
}

/// Waits until every claim is released; claims fail from the start of the wait on.
void drainClaims(BufferRecord* b) {
    atomic(b->state).fetch_or(kChanging);
    while (atomic(b->state).load() != kChanging) {
        std::this_thread::yield();
    }
}

/// Applies new contents once the claim of the block under way (if any) is released. With
/// keepOverlap, the old samples of the frames and channels both share are carried over.
void install(BufferRecord* b, Contents c, bool keepOverlap) {
    drainClaims(b);
    float* old = atomic(b->data).load();
    if (keepOverlap && old) {
        const std::int64_t oldChannels = atomic(b->channels).load();
        const std::int64_t frames = std::min(c.frames, atomic(b->frames).load());
        const std::int64_t channels = std::min(c.channels, oldChannels);
        for (std::int64_t f = 0; f < frames; ++f) {
            std::copy_n(old + f * oldChannels, channels, c.data.get() + f * c.channels);
        }
    }
    atomic(b->data).store(c.data.release());
    atomic(b->frames).store(c.frames);
    atomic(b->channels).store(c.channels);
    atomic(b->sampleRate).store(c.sampleRate);
    atomic(b->state).fetch_and(~kChanging);
    delete[] old;
}

BufferRecord* lookup(t_symbol* name) {
    Buffers& bs = buffers();
    std::lock_guard lock(bs.registry);
    auto it = bs.byName.find(name);
    return it == bs.byName.end() ? nullptr : it->second;
}

/// Sends "notify" once to each object holding a reference to the buffer's name.
void notifyOwners(BufferRecord* b, const char* message) {
    std::vector<t_object*> owners;
    {
        Buffers& bs = buffers();
        std::lock_guard lock(bs.registry);
        for (t_buffer_ref* r : bs.refs) {
            if (atomic(r->name).load() == b->name &&
                std::find(owners.begin(), owners.end(), r->owner) == owners.end()) {
                owners.push_back(r->owner);
            }
        }
    }
    t_symbol* msg = gensym(message);
    for (t_object* owner : owners) {
        const MethodEntry* m = findMethod(owner, "notify");
        if (m && m->kind == ArgKind::Cant) {
            as<t_max_err (*)(void*, t_symbol*, t_symbol*, void*, void*)>(m->fn)(owner, b->name, msg,
                                                                                b, b);
        }
    }
}

bool setContents(const std::string& name, Contents c) {
    if (name.empty()) {
        bufferError(name, "a buffer needs a name");
        return false;
    }
    Buffers& bs = buffers();
    t_symbol* sym = gensym(name.c_str());
    std::lock_guard change(bs.changes);
    if (BufferRecord* b = lookup(sym)) {
        install(b, std::move(c), false);
        notifyOwners(b, "buffer_modified");
        return true;
    }
    auto* b = static_cast<BufferRecord*>(object_alloc(bs.bufferClass));
    if (!b) {
        bufferError(name, "out of memory");
        return false;
    }
    b->name = sym;
    install(b, std::move(c), false);
    {
        std::lock_guard lock(bs.registry);
        bs.byName.emplace(sym, b);
    }
    atomic(sym->s_thing).store(&b->ob);
    notifyOwners(b, "globalsymbol_binding");
    return true;
}

BufferRecord* existing(const std::string& name) {
    BufferRecord* b = lookup(gensym(name.c_str()));
    if (!b) {
        bufferError(name, "no such buffer");
    }
    return b;
}

/// Whether count samples fill frames × channels (a shape makeContents accepted).
bool fits(const std::string& name, std::size_t count, std::int64_t frames, std::int64_t channels) {
    if (count == static_cast<std::size_t>(frames * channels)) {
        return true;
    }
    bufferError(name, format("%zu samples given for %lld frames of %lld channels", count,
                             static_cast<long long>(frames), static_cast<long long>(channels)));
    return false;
}

/// Changes an existing buffer to what make(buffer) builds, then tells the objects that follow
/// its name.
template <class Make> bool change(const std::string& name, bool keepOverlap, Make make) {
    Buffers& bs = buffers();
    std::lock_guard lock(bs.changes);
    BufferRecord* b = existing(name);
    std::optional<Contents> c = b ? make(b) : std::nullopt;
    if (!c) {
        return false;
    }
    install(b, std::move(*c), keepOverlap);
    notifyOwners(b, "buffer_modified");
    return true;
}

} // namespace

namespace detail {

void resetBufferCounters() {
    Buffers& bs = buffers();
    std::lock_guard lock(bs.registry);
    for (auto& [name, b] : bs.byName) {
        atomic(b->locks).store(0);
        atomic(b->unlocks).store(0);
    }
    bs.views.clear();
    totalLocks.store(0);
    totalUnlocks.store(0);
    refNotifies.store(0);
}

} // namespace detail

bool createBuffer(const std::string& name, std::int64_t frames, std::int64_t channels,
                  double sampleRate) {
    std::optional<Contents> c = makeContents(name, frames, channels, sampleRate);
    return c && setContents(name, std::move(*c));
}

bool setBuffer(const std::string& name, const BufferData& data) {
    std::optional<Contents> c = makeContents(name, data.frames, data.channels, data.sampleRate);
    if (!c || !fits(name, data.samples.size(), data.frames, data.channels)) {
        return false;
    }
    std::copy(data.samples.begin(), data.samples.end(), c->data.get());
    return setContents(name, std::move(*c));
}

bool resizeBuffer(const std::string& name, std::int64_t frames, std::int64_t channels) {
    return change(name, true, [&](BufferRecord* b) {
        return makeContents(name, frames, channels, atomic(b->sampleRate).load());
    });
}

bool fillBuffer(const std::string& name, std::span<const float> samples) {
    return change(name, false, [&](BufferRecord* b) -> std::optional<Contents> {
        const std::int64_t frames = atomic(b->frames).load();
        const std::int64_t channels = atomic(b->channels).load();
        if (!fits(name, samples.size(), frames, channels)) {
            return std::nullopt;
        }
        std::optional<Contents> c =
            makeContents(name, frames, channels, atomic(b->sampleRate).load());
        if (c) {
            std::copy(samples.begin(), samples.end(), c->data.get());
        }
        return c;
    });
}

#ifdef VOK_NO_SNDFILE
// Without libsndfile (the MinGW build): WAV files only.
bool readBuffer(const std::string& name, const std::string& path) {
    voktool::WavSound sound;
    std::string error;
    if (!voktool::readWav(path, true, std::numeric_limits<std::int64_t>::max(), sound, error)) {
        bufferError(name, error);
        return false;
    }
    std::optional<Contents> c = makeContents(name, sound.frames, sound.channels, sound.sampleRate);
    if (!c) {
        return false;
    }
    std::copy(sound.samples.begin(), sound.samples.end(), c->data.get());
    return setContents(name, std::move(*c));
}
#else
bool readBuffer(const std::string& name, const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        bufferError(name, format("cannot read \"%s\": %s", path.c_str(), sf_strerror(nullptr)));
        return false;
    }
    std::optional<Contents> c = makeContents(name, info.frames, info.channels, info.samplerate);
    const sf_count_t got = c ? sf_readf_float(file, c->data.get(), info.frames) : 0;
    sf_close(file);
    if (!c) {
        return false;
    }
    if (got != info.frames) {
        bufferError(name, format("\"%s\" ended after %lld of its %lld frames", path.c_str(),
                                 static_cast<long long>(got), static_cast<long long>(info.frames)));
        return false;
    }
    return setContents(name, std::move(*c));
}
#endif

bool deleteBuffer(const std::string& name) {
    Buffers& bs = buffers();
    std::lock_guard change(bs.changes);
    BufferRecord* b = existing(name);
    if (!b) {
        return false;
    }
    {
        std::lock_guard lock(bs.registry);
        bs.byName.erase(b->name);
    }
    atomic(b->name->s_thing).store(nullptr);
    notifyOwners(b, "globalsymbol_unbinding");
    // A block may have resolved the name before it was unbound: the buffer lives until that
    // block has ended, and until any other claim is released.
    waitForBlockBoundary();
    drainClaims(b);
    object_free(b);
    return true;
}

std::optional<BufferData> bufferData(const std::string& name) {
    Buffers& bs = buffers();
    std::lock_guard change(bs.changes);
    BufferRecord* b = lookup(gensym(name.c_str()));
    if (!b) {
        return std::nullopt;
    }
    BufferData d{
        atomic(b->frames).load(), atomic(b->channels).load(), atomic(b->sampleRate).load(), {}};
    const float* data = atomic(b->data).load();
    d.samples.assign(data, data + d.frames * d.channels);
    return d;
}

t_buffer_obj* findBuffer(const std::string& name) {
    BufferRecord* b = lookup(gensym(name.c_str()));
    return b ? &b->ob : nullptr;
}

LockCounts lockCounts() {
    return {totalLocks.load(), totalUnlocks.load()};
}

std::optional<LockCounts> bufferLockCounts(const std::string& name) {
    BufferRecord* b = lookup(gensym(name.c_str()));
    if (!b) {
        return std::nullopt;
    }
    return LockCounts{atomic(b->locks).load(), atomic(b->unlocks).load()};
}

std::int64_t refNotifyCount() {
    return refNotifies.load();
}

std::int64_t bufferRefCount() {
    Buffers& bs = buffers();
    std::lock_guard lock(bs.registry);
    return static_cast<std::int64_t>(bs.refs.size());
}

std::vector<std::string> bufferViews() {
    Buffers& bs = buffers();
    std::lock_guard lock(bs.registry);
    return bs.views;
}

} // namespace vokhost

using namespace vokhost;
using namespace vokhost::detail;

t_buffer_ref* buffer_ref_new(t_object* self, t_symbol* name) {
    Buffers& bs = buffers();
    auto* r = static_cast<t_buffer_ref*>(object_alloc(bs.refClass));
    if (!r) {
        return nullptr;
    }
    r->owner = self;
    atomic(r->name).store(name);
    try {
        std::lock_guard lock(bs.registry);
        bs.refs.push_back(r);
    } catch (const std::bad_alloc&) {
        // Out of memory: no reference, as the C interface promises, rather than an exception.
        object_free(r);
        return nullptr;
    }
    return r;
}

void buffer_ref_set(t_buffer_ref* x, t_symbol* name) {
    if (x) {
        atomic(x->name).store(name);
    }
}

t_buffer_obj* buffer_ref_getobject(t_buffer_ref* x) noexcept VOK_NONBLOCKING {
    t_symbol* name = x ? atomic(x->name).load() : nullptr;
    return name ? atomic(name->s_thing).load() : nullptr;
}

t_max_err buffer_ref_notify(t_buffer_ref*, t_symbol*, t_symbol*, void*, void*) {
    refNotifies.fetch_add(1);
    return MAX_ERR_NONE;
}

void buffer_view(t_buffer_obj* buffer_object) {
    if (!buffer_object) {
        return; // nothing to show
    }
    // A message thread may hold the object while another thread deletes the buffer: it is read
    // only while still registered, which deleteBuffer ends under the same lock before freeing it.
    BufferRecord* b = record(buffer_object);
    Buffers& bs = buffers();
    std::lock_guard lock(bs.registry);
    if (std::none_of(bs.byName.begin(), bs.byName.end(),
                     [b](const auto& entry) { return entry.second == b; })) {
        return; // deleted meanwhile: nothing to show
    }
    bs.views.push_back(b->name->s_name);
}

float* buffer_locksamples(t_buffer_obj* buffer_object) noexcept VOK_NONBLOCKING {
    if (!buffer_object) {
        return nullptr;
    }
    BufferRecord* b = record(buffer_object);
    if (atomic(b->state).fetch_add(kClaim) & kChanging) {
        atomic(b->state).fetch_sub(kClaim);
        return nullptr;
    }
    atomic(b->locks).fetch_add(1);
    totalLocks.fetch_add(1);
    return atomic(b->data).load();
}

void buffer_unlocksamples(t_buffer_obj* buffer_object) noexcept VOK_NONBLOCKING {
    if (!buffer_object) {
        return;
    }
    BufferRecord* b = record(buffer_object);
    atomic(b->unlocks).fetch_add(1);
    totalUnlocks.fetch_add(1);
    // A release without a claim is counted; it leaves the claim count alone when none is held.
    std::uint32_t s = atomic(b->state).load();
    while (s >= kClaim && !atomic(b->state).compare_exchange_weak(s, s - kClaim)) {
    }
}

t_atom_long buffer_getframecount(t_buffer_obj* buffer_object) noexcept VOK_NONBLOCKING {
    return buffer_object ? atomic(record(buffer_object)->frames).load() : 0;
}

t_atom_long buffer_getchannelcount(t_buffer_obj* buffer_object) noexcept VOK_NONBLOCKING {
    return buffer_object ? atomic(record(buffer_object)->channels).load() : 0;
}

t_atom_float buffer_getsamplerate(t_buffer_obj* buffer_object) noexcept VOK_NONBLOCKING {
    return buffer_object ? atomic(record(buffer_object)->sampleRate).load() : 0.0;
}
