// The record of vok.echo~, the host tests' object that sends back what arrives at its signal
// inlets. Fields the perform routine writes are read through std::atomic_ref.
#pragma once

#include "ext.h"
#include "z_dsp.h"

#include <atomic>

constexpr long kEchoMaxInlets = 4;

struct t_echo {
    t_pxobject ob;
    long inlets;   ///< signal inlets, 1 to kEchoMaxInlets
    long mcInlets; ///< 1: Z_MC_INLETS, every channel of a cord arrives

    // Floats and their inlets, from the float method.
    double held[kEchoMaxInlets];
    long floatCalls;
    long lastInlet;

    // Channel counts, from inputchanged and dsp64.
    long told[kEchoMaxInlets]; ///< what inputchanged reported, 1 until then
    long inputChangedCalls;
    long dspCalls;
    short counts[kEchoMaxInlets + 2];   ///< count[] of the last dsp64, inlets then outlets
    long inletChannels[kEchoMaxInlets]; ///< getnuminputchannels in the last dsp64
    long outletChannels[2];             ///< getnumoutputchannels in the last dsp64

    // The perform routine's view.
    long numIns;
    long numOuts;
    long performCalls;
};
