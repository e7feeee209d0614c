// The record of a vok.density~ object, on its own so that tests can read the voice of a loaded
// object between offline blocks.
#pragma once

#include "density/vokDensity.h"

#include <ext.h>
#include <ext_buffer.h>
#include <z_dsp.h>

/// Zeroed by object_alloc, which runs no constructor. The references and names cross threads
/// as single pointers, stored and loaded through std::atomic_ref.
struct _density {
    t_pxobject ob;           ///< the signal-object header, first member
    vokDensity* engine;      ///< the voice, owned; 64 grains
    t_buffer_ref* sampleRef; ///< follows sampleName; null until the sample is first named
    t_buffer_ref* windowRef; ///< follows windowName; null until the window is first named
    t_symbol* sampleName;    ///< the last name given for the sample, or null
    t_symbol* windowName;    ///< the last name given for the window, or null
    t_outlet* infoOutlet;    ///< the integer outlet, rightmost: the grain count
};

typedef struct _density t_density;
