// A voice for testing the engine alone: it counts its calls, records every grain's first
// rendering into storage reserved before the block, and lets each grain last a chosen number
// of samples, writing amplitude × gain into the outputs.
#pragma once

#include "engine/vokGranulator.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct Birth {
    int block;   ///< index of the block in which the grain was first rendered
    long offset; ///< its start sample within that block
    int slot;    ///< its pool slot
};

class TestVoice : public vokGranulator {
public:
    explicit TestVoice(int poolSize, double sampleRate = 44100.0, std::size_t capacity = 4096)
        : vokGranulator(poolSize, sampleRate) {
        births.resize(capacity);
        stateAtPrepare.resize(capacity);
    }

    /// Runs one block into the voice's own outputs.
    void block(std::int64_t n) {
        left.assign(static_cast<std::size_t>(n > 0 ? n : 0), -1.0);
        right.assign(left.size(), -1.0);
        blockStart = left.data();
        run(left.data(), right.data(), n);
        ++blockIndex;
    }

    bool prepareGrain(vokGrain& grain) noexcept VOK_NONBLOCKING override {
        const auto k = static_cast<std::size_t>(prepareCalls++);
        if (k < stateAtPrepare.size()) {
            stateAtPrepare[k] = rngState;
        }
        // The grain's life in samples travels in its increment; the phase counts samples done.
        grain.increment = k < lifetimes.size() ? lifetimes[k] : defaultLifetime;
        grain.phase = 0.0;
        return accept;
    }

    bool renderGrain(vokGrain& grain, double* l, double* r,
                     std::int64_t n) noexcept VOK_NONBLOCKING override {
        ++renderCalls;
        // Records beyond the storage reserved at construction are dropped.
        if (grain.phase == 0.0 && static_cast<std::size_t>(birthCount) < births.size()) {
            births[static_cast<std::size_t>(birthCount++)] = {
                blockIndex, static_cast<long>(l - blockStart),
                static_cast<int>(&grain - grains.data())};
        }
        for (std::int64_t k = 0; k < n; ++k) {
            if (grain.phase >= grain.increment) {
                return false;
            }
            l[k] += grain.amplitude * grain.gainLeft;
            r[k] += grain.amplitude * grain.gainRight;
            grain.phase += 1.0;
        }
        return true;
    }

    // Written by index into storage sized at construction: the audio path never allocates.
    std::vector<Birth> births;                ///< [0, birthCount): first renderings in order
    std::vector<std::int32_t> stateAtPrepare; ///< [0, prepareCalls): rngState at each call
    std::vector<double> lifetimes;            ///< life in samples of the k-th prepared grain
    double defaultLifetime = 1e9;
    bool accept = true;
    int birthCount = 0;
    int prepareCalls = 0;
    int renderCalls = 0;
    int blockIndex = 0;
    std::vector<double> left, right;

private:
    const double* blockStart = nullptr;
};
