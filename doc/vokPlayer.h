// A patcher player for the package checks: loads a .maxpat or .maxhelp, builds its boxes (Max's
// own objects as small models, ours through the host), follows its cords into and out of `p`
// subpatchers, fires loadbang and loadmess, clicks boxes at given times and renders the dac's
// channels block by block, as `vok render` drives the host.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vokplayer {

/// A click on a box at a time: "VARNAME", or "TAB/VARNAME" for a box in the `p TAB` subpatcher;
/// "#ID" in place of VARNAME names a box by its id.
struct Click {
    double ms = 0.0;
    std::string box;
};

struct Settings {
    int sampleRate = 48000;
    int vectorSize = 64;
    double seconds = 1.0;
    std::uint32_t seed = 1;      ///< each of our objects seeded as `vok render --seed` seeds it
    std::filesystem::path media; ///< where buffer~ and sfplay~ find their files
    std::vector<Click> clicks;
    /// Also our objects' plain signal outlets must reach a dac, those that their documentation
    /// marks as control signals aside: in a help patcher every output is there to be heard,
    /// where an example's score chooses the outlets it outputs.
    bool everyOutlet = false;
};

struct Render {
    int channels = 0;
    std::vector<float> samples; ///< frames × channels, interleaved
    /// Channels of our objects' multichannel outlets (with everyOutlet, of their other signal
    /// outlets too) that no cord brings to a dac, one line each.
    std::vector<std::string> unreached;
    /// What the dacs of each top-level subpatcher (a help patcher's tab; "" for the top level
    /// itself) received, each heard alone.
    struct Tab {
        double peak = 0.0;
        std::int64_t firstSound = -1; ///< the first frame where something arrived, or -1
        std::vector<std::string> unreached;
    };
    std::map<std::string, Tab> tabs;
    /// What our objects refused and what the player did not follow, one line each.
    std::vector<std::string> warnings;
};

/// Plays a patcher (the file's "patcher" object). Throws std::runtime_error with one line for
/// what it cannot play: an unknown class (named), a click on no box, no dac.
Render play(const nlohmann::json& patcher, const Settings& settings);

} // namespace vokplayer
