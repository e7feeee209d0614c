// The record of a vok.pulsaret~ object, so that tests can read its voice between offline blocks.
#pragma once

#include "pulsaret/vokPulsaret.h"

#include "ext.h"
#include "ext_buffer.h"
#include "z_dsp.h"

/// Zeroed by object_alloc, which runs no constructor: the pointer fields are plain pointers,
/// published and read whole through std::atomic_ref.
struct _pulsaret {
    t_pxobject ob;           ///< the signal-object header
    vokPulsaret* engine;     ///< the voice, owned
    t_buffer_ref* wave1Ref;  ///< first waveform's buffer; null until first bound
    t_buffer_ref* windowRef; ///< window's buffer; null until first bound
    t_buffer_ref* wave2Ref;  ///< second waveform's buffer; null until first bound
    t_symbol* wave1Name;     ///< last name given for wave1; null until first bound
    t_symbol* windowName;    ///< last name given for the window; null until first bound
    t_symbol* wave2Name;     ///< last name given for wave2; null until first bound
    t_outlet* infoOutlet;    ///< the integer outlet, rightmost
};

typedef struct _pulsaret t_pulsaret;
