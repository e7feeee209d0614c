// A cloud voice driven block by block with signals held in vectors, recording every output
// channel and the grain events.
#pragma once

#include "cloud/vokCloud.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct CloudRig {
    explicit CloudRig(vokCloudConfig config) : voice(std::make_unique<vokCloud>(config)) {
        voice->setSeed(7);
    }

    /// A signal for one block: value of absolute sample s.
    using Signal = std::function<double(std::int64_t)>;

    /// Runs `blocks` blocks of n samples; each connected signal is a function of the absolute
    /// sample. Output channel c is appended to out[c].
    void run(int blocks, std::int64_t n) {
        const int chans = voice->chans();
        out.resize(static_cast<std::size_t>(chans));
        std::vector<std::vector<double>> block(static_cast<std::size_t>(chans),
                                               std::vector<double>(static_cast<std::size_t>(n)));
        std::vector<double*> outs;
        for (auto& b : block) {
            outs.push_back(b.data());
        }
        std::vector<std::vector<double>> controls(kCloudControls);
        std::vector<double> liveBlock(static_cast<std::size_t>(n));
        std::vector<double> triggerBlock(static_cast<std::size_t>(n));
        for (int k = 0; k < blocks; ++k) {
            if (beforeBlock) {
                beforeBlock(clock);
            }
            vokCloudInputs in;
            const auto fill = [&](const Signal& f, std::vector<double>& v) -> const double* {
                if (!f) {
                    return nullptr;
                }
                v.resize(static_cast<std::size_t>(n));
                for (std::int64_t i = 0; i < n; ++i) {
                    v[static_cast<std::size_t>(i)] = f(clock + i);
                }
                return v.data();
            };
            for (int c = 0; c < kCloudControls; ++c) {
                in.control[static_cast<std::size_t>(c)] = fill(
                    control[static_cast<std::size_t>(c)], controls[static_cast<std::size_t>(c)]);
            }
            in.live = fill(liveInput, liveBlock);
            in.trigger = fill(trigger, triggerBlock);
            voice->process(outs.data(), n, in, source, window);
            for (int c = 0; c < chans; ++c) {
                out[static_cast<std::size_t>(c)].insert(out[static_cast<std::size_t>(c)].end(),
                                                        block[static_cast<std::size_t>(c)].begin(),
                                                        block[static_cast<std::size_t>(c)].end());
            }
            vokCloudEvent e;
            while (voice->eventQueue.pop(e)) {
                events.push_back(e);
            }
            clock += n;
        }
    }

    std::unique_ptr<vokCloud> voice;
    std::array<Signal, kCloudControls> control{};
    Signal liveInput;
    Signal trigger;
    std::function<void(std::int64_t)> beforeBlock; ///< called with the block's first sample
    vokTable source;
    vokTable window;
    std::int64_t clock = 0;
    std::vector<std::vector<double>> out;
    std::vector<vokCloudEvent> events;
};

/// Interleaved float frames that back a table.
struct Frames {
    std::vector<float> values;
    std::int64_t channels = 1;
    double sampleRate = 48000.0;
    vokTable table() const {
        return vokTable{values.data(), static_cast<std::int64_t>(values.size()) / channels,
                        channels, sampleRate};
    }
};
