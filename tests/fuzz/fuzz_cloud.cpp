// Fuzz target of the cloud voice: any configuration, parameters, control and trigger signals
// (not-a-number and infinities included), buffers of any shape or none, ring replacements,
// seeds, scales and block lengths. Buffers and signals are exactly as large as their shapes, so
// that the address sanitizer sees any read beyond them; values are not checked.
#include "fuzz_values.h"

#include "cloud/vokCloud.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Each input builds one voice and runs it for up to twelve rounds: parameters() changes the
// voice's state, table() and signal() make what it reads, process() renders, then the event queue
// is emptied and collectRing() called. Every choice is drawn in sequence from one
// FuzzedDataProvider, so the same bytes replay the same run, and reordering or adding a draw
// changes what saved inputs mean. The vectors behind the tables and signals belong to the entry
// function and outlive the process() call that reads them.
constexpr std::int64_t kMostFrames = 2048;
constexpr std::int64_t kMostChannels = 4;
constexpr std::int64_t kMostSamples = 512;
constexpr int kMostBlocks = 12;

/// A buffer of any shape, or none.
vokTable table(FuzzedDataProvider& in, std::vector<float>& storage) {
    // A provider out of bytes returns the low end of the range, 0 here, so an exhausted input gets
    // the empty table.
    if (in.ConsumeIntegralInRange(0, 7) == 0) {
        return vokTable{};
    }
    return fuzz::anyTable(in, storage, kMostFrames, kMostChannels);
}

void parameters(FuzzedDataProvider& in, vokCloud& v) {
    for (auto& h : v.held) {
        // A false draw keeps the value left by an earlier round, so settings build up over the
        // blocks.
        if (in.ConsumeBool()) {
            h.store(fuzz::anyDouble(in));
        }
    }
    for (auto& r : v.range) {
        if (in.ConsumeBool()) {
            r.store(fuzz::anyDouble(in));
        }
    }
    for (std::atomic<double>* f : {&v.reverse, &v.root, &v.share, &v.heldTrigger}) {
        if (in.ConsumeBool()) {
            f->store(fuzz::anyDouble(in));
        }
    }
    v.shape.store(in.ConsumeIntegralInRange(-1, 8));
    v.channelMode.store(in.ConsumeIntegralInRange(-1, 5));
    v.channel.store(in.ConsumeIntegralInRange(-2, 9));
    for (std::atomic<bool>* f : {&v.cubic, &v.steal, &v.events, &v.live, &v.freeze, &v.circle}) {
        f->store(in.ConsumeBool());
    }
    v.maxBlock.store(in.ConsumeIntegralInRange(1, 1024));
    // Taken for one value in four, and also once the bytes run out; the list is then empty and
    // set() gets a count of 0.
    if (in.ConsumeIntegralInRange(0, 3) == 0) {
        std::vector<double> degrees(in.ConsumeIntegralInRange<std::size_t>(0, 8));
        for (double& d : degrees) {
            d = fuzz::anyDouble(in);
        }
        v.scale.set(degrees.data(), static_cast<int>(degrees.size()));
    }
    if (in.ConsumeIntegralInRange(0, 3) == 0) {
        v.setSeed(in.ConsumeIntegral<std::int64_t>());
    }
    if (in.ConsumeIntegralInRange(0, 7) == 0) {
        v.requestGrain();
    }
    // A voice built without a ring may have any rate, so the rate is bounded before one is
    // installed: 0.1 s at 192000 is about 19200 frames. A not-a-number rate fails the comparison
    // too.
    if (v.sampleRate() <= 192000.0 && in.ConsumeIntegralInRange(0, 7) == 0) {
        v.installRing(
            vokCloud::ringFrames(in.ConsumeFloatingPointInRange(0.0, 0.1), v.sampleRate()));
    }
}

/// A signal of n samples: none, a constant, or any values.
const double* signal(FuzzedDataProvider& in, std::vector<double>& storage, std::int64_t n) {
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
        return nullptr;
    case 1:
        storage.assign(static_cast<std::size_t>(n), fuzz::anyDouble(in));
        break;
    default:
        storage.resize(static_cast<std::size_t>(n));
        for (double& x : storage) {
            // Zeros fill the tail once the bytes are used up.
            x = in.remaining_bytes() > 0 ? fuzz::anyDouble(in) : 0.0;
        }
    }
    return storage.data();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    vokCloudConfig config;
    config.voices = in.ConsumeIntegralInRange(-2, 40);
    config.chans = in.ConsumeIntegralInRange(-1, 6);
    config.bufferSeconds = in.ConsumeBool() ? in.ConsumeFloatingPointInRange(0.0, 0.2) : 0.0;
    // A ring takes seconds × rate frames: any rate only without one, so that inputs stay small.
    static constexpr double kRates[] = {22050.0, 48000.0, 96000.0};
    // With a ring the rate comes from the table, so the largest is about 0.2 × 96000 = 19200
    // frames.
    config.sampleRate = config.bufferSeconds == 0.0 && in.ConsumeBool()
                            ? fuzz::anyDouble(in)
                            : in.PickValueInArray(kRates);
    vokCloud voice(config);
    std::vector<float> sourceData;
    std::vector<float> windowData;
    const int blocks = in.ConsumeIntegralInRange(1, kMostBlocks);
    for (int b = 0; b < blocks && in.remaining_bytes() > 0; ++b) {
        parameters(in, voice);
        const vokTable source = table(in, sourceData);
        const vokTable window = table(in, windowData);
        const auto n = in.ConsumeIntegralInRange<std::int64_t>(0, kMostSamples);
        // The count comes from the voice, not from config.chans, which can be -1 and would become
        // a huge size in the cast.
        std::vector<std::vector<double>> outs(static_cast<std::size_t>(voice.chans()),
                                              std::vector<double>(static_cast<std::size_t>(n)));
        std::vector<double*> outPointers;
        for (auto& o : outs) {
            outPointers.push_back(o.data());
        }
        // Made anew each block: a vector kept from a longer block could hold spare capacity, and a
        // read past n would land inside it. The two extra entries back the live and trigger
        // signals.
        std::vector<std::vector<double>> storage(kCloudControls + 2);
        vokCloudInputs inputs;
        for (int c = 0; c < kCloudControls; ++c) {
            inputs.control[static_cast<std::size_t>(c)] =
                signal(in, storage[static_cast<std::size_t>(c)], n);
        }
        inputs.live = signal(in, storage[kCloudControls], n);
        inputs.trigger = signal(in, storage[kCloudControls + 1], n);
        voice.process(outPointers.data(), n, inputs, source, window);
        vokCloudEvent e;
        // Popped events are discarded; emptying the queue here keeps them from piling up over the
        // blocks.
        while (voice.eventQueue.pop(e)) {
        }
        voice.collectRing();
    }
    return 0;
}
