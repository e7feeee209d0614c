// What the fuzz targets through the host share: lists of atoms, buffer changes of any shape and
// contents, and blocks run with a two-channel feed.
#pragma once

#include "fuzz_values.h"

#include "host/include/vokhost.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fuzz {

/// Up to `most` atoms, each made by make(in).
template <class Make> std::vector<t_atom> atomsOf(FuzzedDataProvider& in, int most, Make make) {
    std::vector<t_atom> atoms(in.ConsumeIntegralInRange(0, most));
    for (t_atom& a : atoms) {
        a = make(in);
    }
    return atoms;
}

/// Replaces the named buffer with one of up to mostFrames frames and mostChannels channels
/// (leading samples from the input, the rest a fixed pattern), resizes it, or deletes it.
inline void changeBuffer(FuzzedDataProvider& in, const std::string& name, std::int64_t mostFrames,
                         std::int64_t mostChannels) {
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: {
        vokhost::BufferData d;
        d.frames = in.ConsumeIntegralInRange<std::int64_t>(0, mostFrames);
        d.channels = in.ConsumeIntegralInRange<std::int64_t>(0, mostChannels);
        d.samples.resize(static_cast<std::size_t>(d.frames * d.channels));
        for (std::size_t i = 0; i < d.samples.size(); ++i) {
            d.samples[i] = i < 32 && in.remaining_bytes() > 0 ? anyFloat(in)
                                                              : static_cast<float>(i % 7) - 3.0f;
        }
        vokhost::setBuffer(name, d);
        break;
    }
    case 1:
        vokhost::resizeBuffer(name, in.ConsumeIntegralInRange<std::int64_t>(0, mostFrames),
                              in.ConsumeIntegralInRange<std::int64_t>(0, mostChannels));
        break;
    default:
        if (vokhost::findBuffer(name)) {
            vokhost::deleteBuffer(name);
        }
        break;
    }
}

/// Runs one to four blocks, while they fit in `budget` samples (which they use up), each with
/// both channels of `feed` holding a value from the input, constant or as a ramp.
inline void runFedBlocks(FuzzedDataProvider& in, t_object* feed, long& budget) {
    const long blocks = in.ConsumeIntegralInRange(1, 4);
    if (blocks * vokhost::vectorSize() > budget) {
        return;
    }
    budget -= blocks * vokhost::vectorSize();
    for (long b = 0; b < blocks; ++b) {
        for (long c = 0; c < 2; ++c) {
            const double value = anyDouble(in);
            const bool ramp = in.ConsumeBool();
            std::span<double> v = vokhost::feedVector(feed, c);
            for (std::size_t k = 0; k < v.size(); ++k) {
                v[k] = ramp ? value * static_cast<double>(k % 37) : value;
            }
        }
        vokhost::runBlocks(1);
    }
}

} // namespace fuzz
