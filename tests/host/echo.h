// The record of vok.echo~, the host tests' object that sends back what arrives at its signal
// inlets. Fields the perform routine writes are read through std::atomic_ref.
#pragma once

#include "ext.h"
#include "z_dsp.h"

#include <atomic>
#include <cstddef>

constexpr long kEchoMaxInlets = 4;

struct t_echo {
    t_pxobject ob;
    void* dumpout;    ///< outlet 2
    void* listOutlet; ///< outlet 3, rightmost: what the clock and qelem tasks send
    t_clock* clock;
    t_qelem* qelem;

    // Attributes.
    long inlets;    ///< "inlets", read-only: signal inlets, 1 to kEchoMaxInlets
    long mcInlets;  ///< "mcinlets": 1 sets Z_MC_INLETS, every channel of a cord arrives
    long chans;     ///< "chans" 0 to 64: channels of each outlet, 0 for as many as arrive
    double gain;    ///< "gain", through custom accessors that count their calls
    t_symbol* mode; ///< "mode", any symbol
    t_atom tag;     ///< "tag", any atom
    long plainArgs; ///< attr_args_offset of the creation arguments
    long gainSets;
    long gainGets;
    long attrNotices;  ///< attr_modified notifications
    t_symbol* noticed; ///< the name of the attribute last noticed
    double tick;       ///< "tick": ms the perform routine sets the clock to every block; < 0 off
    long misbehave;    ///< "misbehave" 1: the perform routine calls an outlet and a qelem itself

    // The clock and qelem tasks.
    long ticks;
    long idles;
    std::size_t tickThread; ///< hash of the thread of the last clock task
    std::size_t idleThread; ///< hash of the thread of the last qelem task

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
    long performing; ///< 1 while the perform routine runs
    long overlaps;   ///< dsp64 calls made while the perform routine ran
};
