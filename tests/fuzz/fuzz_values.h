// Values the fuzz targets draw from their input: any bit pattern of a double (not-a-number,
// infinities, subnormals included) or a number near the values the code means to take.
#pragma once

#include VOK_FUZZED_DATA_PROVIDER

#include "engine/vokTable.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

/// Any double: a raw bit pattern, one of the awkward values, or a number of modest size.
inline double anyDouble(FuzzedDataProvider& in) {
    static constexpr double kSpecial[] = {0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 1e-300, 1e300, 44100.0};
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return std::bit_cast<double>(in.ConsumeIntegral<std::uint64_t>());
    case 1:
        return in.PickValueInArray(kSpecial);
    case 2:
        return in.ConsumeFloatingPointInRange(-4.0, 4.0);
    default:
        return in.ConsumeFloatingPointInRange(-30000.0, 30000.0);
    }
}

/// Any float, as a raw bit pattern or a sample of modest size.
inline float anyFloat(FuzzedDataProvider& in) {
    return in.ConsumeBool() ? std::bit_cast<float>(in.ConsumeIntegral<std::uint32_t>())
                            : in.ConsumeFloatingPointInRange(-1.0f, 1.0f);
}

/// A usable table of up to mostFrames frames and mostChannels channels, at any rate; its
/// samples stay alive in `storage` for the input. Leading samples come from the input, the rest
/// is a fixed pattern: short inputs stay cheap.
inline vokTable anyTable(FuzzedDataProvider& in, std::vector<float>& storage,
                         std::int64_t mostFrames, std::int64_t mostChannels) {
    vokTable t;
    t.frames = in.ConsumeIntegralInRange<std::int64_t>(1, mostFrames);
    t.channels = in.ConsumeIntegralInRange<std::int64_t>(1, mostChannels);
    t.sampleRate = anyDouble(in);
    storage.assign(static_cast<std::size_t>(t.frames * t.channels), 0.0f);
    for (std::size_t i = 0; i < storage.size(); ++i) {
        storage[i] =
            i < 64 && in.remaining_bytes() > 0 ? anyFloat(in) : static_cast<float>(i % 7) - 3.0f;
    }
    t.data = storage.data();
    return t;
}

} // namespace fuzz
