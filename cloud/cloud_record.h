// The record of a vok.cloud~ object, on its own so that tests can read the voice of a loaded
// object between offline blocks.
#pragma once

#include "cloud/vokCloud.h"
#include "cloud/vokCloudSettings.h"
#include "engine/vokHandover.h"

#include <ext.h>
#include <ext_buffer.h>
#include <z_dsp.h>

#include <array>
#include <cstdint>
#include <mutex>

/// Signal inlets, left to right: the live input, the six controls, the trigger.
inline constexpr int kCloudInlets = 2 + kCloudControls;

/// The voices of one object (the audio thread renders `current`, messages store into `latest`)
/// and the lock of its settings.
struct vokCloudVoices : vokHandover<vokCloud> {
    std::mutex settingsLock; ///< taken by message threads changing the settings, never by audio
};

/// Zeroed by object_alloc, which runs no constructor. Pointers that cross threads are stored and
/// loaded whole through std::atomic_ref. The attributes live in `settings`.
struct _cloud {
    t_pxobject ob;         ///< the signal-object header, first member
    vokCloudVoices* slots; ///< owned, made with the object
    // The n-th buffer~ name given to the buffer (from 0) is held in slot n % 3 (see
    // vokCloudTables), so that grains finish on the buffer~ they started with.
    t_buffer_ref* sourceRefs[vokCloudTables::kNames]; ///< follow sourceNames; null until named
    t_buffer_ref* windowRefs[vokCloudTables::kNames]; ///< follow windowNames
    t_symbol* sourceNames[vokCloudTables::kNames];    ///< the buffers grains read, or null
    t_symbol* windowNames[vokCloudTables::kNames];    ///< the window buffers' names, or null
    std::uint32_t sourceCount; ///< the current buffer's name number; stored whole (atomic_ref)
    std::uint32_t windowCount; ///< the current window buffer's name number
    t_symbol* window;          ///< the window attribute: a built-in's name or a buffer's
    t_clock* clock;            ///< sends the grain events; set by the perform routine
    t_outlet* eventOutlet;     ///< a list per grain
    t_outlet* infoOutlet;      ///< the grain count
    double sampleRate;         ///< the rate the voice is built for
    std::int64_t chainChans;   ///< channels of the compiled chain's outlet; 0 before the first
    vokCloudSettings settings; ///< the attributes and held values
};

typedef struct _cloud t_cloud;
