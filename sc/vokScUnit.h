// What the two SuperCollider units share: their inputs and outputs as the voices' double
// signals, their calc functions, the buffers of the server's table, and making a voice from the
// real-time pool.
#pragma once

#include "engine/vokNonblocking.h"
#include "engine/vokTable.h"
#include "sc/vokScMemory.h"

#include <SC_PlugIn.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory_resource>
#include <new>
#include <utility>

namespace vokSc {

/// The server's interface, set by each plug-in's load.
inline InterfaceTable* ft = nullptr;

/// Input i of a unit for n samples from `offset` as doubles: an audio-rate input sample by
/// sample, any other its one value held.
inline void inputAsDoubles(Unit* unit, int i, int offset, int n,
                           double* to) noexcept VOK_NONBLOCKING {
    const float* from = unit->mInBuf[i];
    if (unit->mInput[i]->mCalcRate == calc_FullRate) {
        for (int k = 0; k < n; ++k) {
            to[k] = static_cast<double>(from[offset + k]);
        }
    } else {
        const double held = static_cast<double>(from[0]);
        for (int k = 0; k < n; ++k) {
            to[k] = held;
        }
    }
}

/// The whole number an input holds (its first sample), within [low, high].
inline int wholeInput(Unit* unit, int i, int low, int high) noexcept VOK_NONBLOCKING {
    const float x = unit->mInBuf[i][0];
    if (!(x >= static_cast<float>(low))) {
        return low;
    }
    return x >= static_cast<float>(high) ? high : static_cast<int>(x);
}

/// Whether a setting input differs from its last value (NaN is the same as NaN, so that a NaN
/// held is no change at every block).
inline bool differs(float now, float seen) noexcept VOK_NONBLOCKING {
    return !(now == seen) && !(std::isnan(now) && std::isnan(seen));
}

/// What a unit remembers of a setting input it refused at its making: a value that differs
/// from it, so that the first block takes the input again (an audio-rate input may hold its
/// value only from then on) and says the refusal there, once.
inline float unseen(float x) noexcept {
    return std::isnan(x) ? 0.0f : std::numeric_limits<float>::quiet_NaN();
}

/// A refusal's line, printed on the server's non-real-time thread.
struct RefusalLine {
    const char* unit;
    const char* text;
};

inline bool printRefusal(World*, void* data) {
    const auto* line = static_cast<const RefusalLine*>(data);
    ft->fPrint("%s: %s\n", line->unit, line->text);
    return false;
}

inline void freeRefusal(World* world, void* data) {
    ft->fRTFree(world, data);
}

/// Says on the server's console that a unit refused a setting's value (`text`, a constant):
/// asked for once per change of the input, printed off the audio thread.
inline void refuse(Unit* unit, const char* name, const char* text) noexcept {
    auto* line = static_cast<RefusalLine*>(ft->fRTAlloc(unit->mWorld, sizeof(RefusalLine)));
    if (line == nullptr) {
        return;
    }
    *line = {name, text};
    ft->fDoAsynchronousCommand(unit->mWorld, nullptr, "vok_refusal", line, printRefusal, nullptr,
                               nullptr, freeRefusal, 0, nullptr);
}

/// The buffer a buffer number names, as the server's own units find it: the world's table, then
/// the local buffers of the unit's synth; null for a negative or unknown number.
inline SndBuf* bufferNamed(Unit* unit, float number) noexcept VOK_NONBLOCKING {
    if (!(number >= 0.0f)) {
        return nullptr;
    }
    World* world = unit->mWorld;
    const auto n = static_cast<std::uint32_t>(number);
    if (n < world->mNumSndBufs) {
        return world->mSndBufs + n;
    }
    const int local = static_cast<int>(n - world->mNumSndBufs);
    Graph* parent = unit->mParent;
    return local < parent->localBufNum ? parent->mLocalSndBufs + local : nullptr;
}

/// A buffer as the voices read it (empty while it holds no sound); read under its lock.
inline vokTable tableOf(const SndBuf* buf) noexcept VOK_NONBLOCKING {
    vokTable t;
    if (buf != nullptr && buf->data != nullptr && buf->frames > 0 && buf->channels > 0) {
        t.data = buf->data;
        t.frames = buf->frames;
        t.channels = buf->channels;
        t.sampleRate = buf->samplerate;
    }
    return t;
}

/// The shared read lock on a buffer while the unit reads it (supernova's buffers have one; the
/// scsynth build has none to take).
inline void lockShared(const SndBuf* buf) noexcept VOK_NONBLOCKING {
#ifdef SUPERNOVA
    if (buf != nullptr && !buf->isLocal) {
        buf->lock.lock_shared();
    }
#else
    (void)buf;
#endif
}

inline void unlockShared(const SndBuf* buf) noexcept VOK_NONBLOCKING {
#ifdef SUPERNOVA
    if (buf != nullptr && !buf->isLocal) {
        buf->lock.unlock_shared();
    }
#else
    (void)buf;
#endif
}

/// A unit's memory resource, itself in the real-time pool, so that it can outlive the unit while
/// the non-real-time thread lets the unit's voice go; null when the pool is exhausted.
inline vokScMemory* makeMemory(World* world) noexcept {
    void* at = ft->fRTAlloc(world, sizeof(vokScMemory));
    return at != nullptr ? new (at) vokScMemory(ft, world) : nullptr;
}

/// Audio thread: frees a memory resource made by makeMemory.
inline void freeMemory(World* world, vokScMemory* memory) noexcept {
    if (memory != nullptr) {
        memory->~vokScMemory();
        ft->fRTFree(world, memory);
    }
}

/// A T made in the real-time pool, given the pool too; null when the pool is exhausted.
template <class T, class... Args> T* makeVoice(vokScMemory* memory, Args&&... args) noexcept {
    // Constructed in place rather than by new_object, which would hand a voice that takes an
    // allocator the pool a second time.
    std::pmr::polymorphic_allocator<T> allocator(memory);
    T* place = nullptr;
    try {
        place = allocator.allocate(1);
        return ::new (static_cast<void*>(place)) T(std::forward<Args>(args)..., memory);
    } catch (const std::bad_alloc&) {
        if (place != nullptr) {
            allocator.deallocate(place, 1);
        }
        return nullptr;
    }
}

template <class T> void freeVoice(vokScMemory* memory, T* voice) noexcept {
    if (voice != nullptr) {
        std::pmr::polymorphic_allocator<T>(memory).delete_object(voice);
    }
}

/// Outputs 0 … count - 1 of a unit for n samples from the voice's doubles: output c from
/// `from + c * stride`.
inline void outputsAsFloats(Unit* unit, const double* from, std::ptrdiff_t stride, int count,
                            int n) noexcept VOK_NONBLOCKING {
    for (int c = 0; c < count; ++c) {
        const double* channel = from + c * stride;
        float* to = unit->mOutBuf[c];
        for (int k = 0; k < n; ++k) {
            to[k] = static_cast<float>(channel[k]);
        }
    }
}

/// A unit's calc function: the settings that changed since the last block, then the block.
template <class U, void (*applySettings)(U*) noexcept, void (*render)(U*, int) noexcept>
void next(Unit* unit, int inNumSamples) noexcept {
    applySettings(static_cast<U*>(unit));
    render(static_cast<U*>(unit), inNumSamples);
}

/// The calc function of a unit without a voice: silence.
inline void silent(Unit* unit, int inNumSamples) noexcept {
    ClearUnitOutputs(unit, inNumSamples);
}

/// The end of a unit's making: its calc function, and each output's first sample zero.
inline void start(Unit* unit, UnitCalcFunc calc) noexcept {
    unit->mCalcFunc = calc;
    for (std::uint32_t c = 0; c < unit->mNumOutputs; ++c) {
        unit->mOutBuf[c][0] = 0.0f;
    }
}

/// Doubles for the unit's signals, from the real-time pool.
inline double* scratch(Unit* unit, std::size_t count) noexcept {
    return static_cast<double*>(ft->fRTAlloc(unit->mWorld, count * sizeof(double)));
}

} // namespace vokSc
