// The record of a vok.train~ object, so that tests can read its voice between offline blocks.
#pragma once

#include "train/vokTrain.h"
#include "train/vokTrainMessages.h"

#include "ext.h"
#include "ext_buffer.h"
#include "z_dsp.h"

/// Signal inlets at most: the fundamental, eight formants, the sync.
inline constexpr int kTrainMaxInlets = vokTrain::kMaxFormants + 2;

/// Zeroed by object_alloc, which runs no constructor: the pointer fields are plain pointers and
/// every field the perform routine reads is stored and loaded whole through std::atomic_ref.
struct _train {
    t_pxobject ob;                ///< the signal-object header
    vokTrain* engine;             ///< the voice, owned
    t_buffer_ref* waveRef;        ///< the waveform's buffer; null until bound
    t_buffer_ref* envelopeRef;    ///< the envelope's buffer; null until bound
    t_symbol* waveName;           ///< the waveform buffer's name; null: built-in
    t_symbol* envelopeName;       ///< the envelope buffer's name; null: built-in
    t_outlet* infoOutlet;         ///< the integer outlet, rightmost
    t_qelem* rebuildQelem;        ///< builds the tables of the roles marked stale
    bool stale[2];                ///< waveform, envelope: to be built again (atomic_ref)
    long formants;                ///< attribute: formant inlets, fixed at creation
    long chans;                   ///< attribute: audio channels (from the next compile)
    long voices;                  ///< attribute: pulsarets that may sound at once
    double cycles;                ///< attribute: periods of the waveform per pulsaret
    double attack;                ///< attribute: attack share of the segments envelope, 0 … 1
    double decay;                 ///< attribute: decay share; 1 is half the life
    double probability;           ///< attribute: chance that a pulsar sounds
    long antialias;               ///< attribute: band-limited reading on (1) or off (0)
    long interp;                  ///< attribute: cubic (1) or linear (0) reading
    t_symbol* waveform;           ///< attribute: the built-in waveform's name
    t_symbol* shape;              ///< attribute: the built-in envelope's name
    t_symbol* panlayout;          ///< attribute: line or circle
    double held[kTrainMaxInlets]; ///< each inlet's last float
    double constant[kTrainMaxInlets][vokTrainMessage::kChunk]; ///< held floats as signals
};

typedef struct _train t_train;
