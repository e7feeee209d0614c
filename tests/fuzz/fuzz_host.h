// What the fuzz targets through the host share: buffer changes of any shape and contents.
#pragma once

#include "fuzz_values.h"

#include "host/include/vokhost.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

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

} // namespace fuzz
