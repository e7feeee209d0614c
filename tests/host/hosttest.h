// The record of vok.hosttest~, the host tests' own signal object, and the buffer contents its
// perform routine checks. Fields written on the audio thread or read by it are accessed through
// std::atomic_ref; the record is zeroed by object_alloc and has no constructor.
#pragma once

#include "ext.h"
#include "ext_buffer.h"
#include "ext_obex.h"
#include "z_dsp.h"

#include <atomic>
#include <cstdint>

struct t_hosttest {
    t_pxobject ob;
    void* countOutlet; ///< the integer outlet, rightmost

    // Message handlers: what they received.
    long bangs;
    long longCalls;
    t_atom_long lastLong;
    long floatCalls;
    double lastFloat;
    long symCalls;
    t_symbol* lastSym;
    long listCalls;
    t_symbol* listSelector;
    long listArgc;
    t_atom listArgv[4];
    long createArgc;
    t_atom createArgv[4];

    // Buffers.
    t_buffer_ref* ref; ///< bound by "set"
    t_symbol* refName;
    t_buffer_ref* ref2; ///< bound by "set2"
    t_symbol* ref2Name;
    long notifies;
    t_symbol* lastNotifyMessage;
    long checkPattern; ///< "check": the perform routine verifies the stress contents

    // The signal chain.
    long registration; ///< "mode": 0 the dsp_add64 message, 1 the function, 2 both
    long dspCalls;
    double dspRate;
    long dspVectorSize;
    t_object* dspChain; ///< the chain object dsp64 received
    short dspCounts[4];
    t_object* performChain; ///< the chain object the perform routine received
    long performCalls;
    long frames;
    long numIns;
    long numOuts;
    double** ins;
    double** outs;
    void* user;
    long insSilent;     ///< 1 while every input vector held zeros
    long checkedBlocks; ///< blocks whose buffer matched the stress contents
    long tornBlocks;    ///< blocks whose buffer matched no whole version of them
    long probeFree;     ///< "probefree": the free routine watches for late perform calls
};

/// The stress contents of generation g: a buffer is set to stressFrames(g) frames of
/// stressChannels(g) channels at stressRate(g), every sample g; then resized to
/// stressResized(g) frames (new frames silent); then filled with stressFill(g) throughout.
constexpr std::int64_t stressFrames(std::int64_t g) {
    return 1 + g * 37 % 251;
}
constexpr std::int64_t stressResized(std::int64_t g) {
    return 1 + g * 53 % 199;
}
constexpr std::int64_t stressChannels(std::int64_t g) {
    return 1 + g % 3;
}
constexpr double stressRate(std::int64_t g) {
    return 1000.0 + static_cast<double>(g);
}
constexpr float stressFill(std::int64_t g) {
    return -1.0f - static_cast<float>(g);
}

template <class T> std::atomic_ref<T> field(T& f) noexcept {
    return std::atomic_ref<T>(f);
}
