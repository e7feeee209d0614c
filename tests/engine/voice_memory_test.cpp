// The two voices built on the engine's parts take their memory from the resource they are given:
// what they allocate while made, handed new pools and rings, and run, comes from it, none from
// the global heap, and all of it is given back when they go.
#include "cloud/vokCloud.h"
#include "tests/support/failing_allocator.h"
#include "train/vokTrain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <memory_resource>

namespace {

// Global allocations made while counting.
int globalAllocations = 0;

// Counts the bytes it holds; takes them straight from the C heap, past operator new.
class CountingResource : public std::pmr::memory_resource {
public:
    std::size_t held = 0;
    std::size_t peak = 0;
    int allocations = 0;

private:
    void* do_allocate(std::size_t bytes, std::size_t align) override {
        void* p = std::aligned_alloc(align, (bytes + align - 1) / align * align + align);
        if (p == nullptr) {
            throw std::bad_alloc();
        }
        held += bytes;
        ++allocations;
        peak = std::max(peak, held);
        return p;
    }
    void do_deallocate(void* p, std::size_t bytes, std::size_t) override {
        held -= bytes;
        std::free(p);
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }
};

void runCloud(std::pmr::memory_resource* memory) {
    vokCloud voice(vokCloudConfig{.voices = 16, .chans = 2, .bufferSeconds = 0.1}, memory);
    voice.live.store(true);
    voice.installRing(vokCloud::ringFrames(0.05, 44100.0));
    // On the stack: the test's own buffers take nothing from the heap.
    std::array<double, 64> in{}, left{}, right{};
    in.fill(0.25);
    double* outs[] = {left.data(), right.data()};
    vokCloudInputs inputs;
    inputs.live = in.data();
    for (int b = 0; b < 4; ++b) {
        voice.process(outs, 64, inputs, vokTable{}, vokTable{});
    }
    voice.installRing(vokCloud::ringFrames(0.02, 44100.0)); // frees the ring let go
}

void runTrain(std::pmr::memory_resource* memory) {
    vokTrain voice(2, 8, 44100.0, memory);
    voice.setVoices(64);
    std::array<double, 64> f0{}, f1{}, out{};
    f0.fill(200.0);
    f1.fill(800.0);
    double* outs[] = {out.data()};
    vokTrainBlock block;
    block.fundamental = f0.data();
    block.formants = {f1.data(), f1.data()};
    block.outputs = outs;
    block.n = 64;
    for (int b = 0; b < 4; ++b) {
        voice.process(block);
    }
    voice.setVoices(16);
    voice.process(block);
}

TEST(VoiceMemory, EveryAllocationOfANewVoiceComesFromItsResourceAndGoesBack) {
    const struct {
        const char* voice;
        std::function<void(std::pmr::memory_resource*)> run;
        std::size_t least; // bytes the pools and rings take at the least
    } cases[] = {
        {"cloud", runCloud, 32 * sizeof(vokCloudGrain) + 4410 * sizeof(float)},
        {"train", runTrain, 64 * sizeof(vokPulse)},
    };
    for (const auto& c : cases) {
        c.run(std::pmr::get_default_resource()); // the built-in tables, made once
        CountingResource memory;
        globalAllocations = 0;
        failingAllocator::shouldFail = [](std::size_t) {
            ++globalAllocations;
            return false;
        };
        c.run(&memory);
        failingAllocator::shouldFail = nullptr;
        EXPECT_EQ(globalAllocations, 0) << c.voice;
        EXPECT_GE(memory.peak, c.least) << c.voice;
        EXPECT_EQ(memory.held, 0u) << c.voice;
    }
}

// A scale is handed to the audio thread in the voice's resource; the scale in force given again
// takes nothing, and however many scales come and are taken, the voice holds two at the most:
// the one it reads and the one that waits.
TEST(VoiceMemory, TheCloudsScalesAreHeldInItsResourceAndTheScaleInForceTakesNothingAgain) {
    CountingResource memory;
    {
        vokCloud voice(vokCloudConfig{.voices = 4, .chans = 1}, &memory);
        std::array<double, 64> out{};
        double* outs[] = {out.data()};
        const auto block = [&] {
            voice.process(outs, 64, vokCloudInputs{}, vokTable{}, vokTable{});
        };
        const std::size_t made = memory.held;
        const double major[] = {0.0, 2.0, 4.0, 5.0, 7.0, 9.0, 11.0};
        const double fifth[] = {7.0, 0.0};
        const double fifthAgain[] = {12.0, 19.0}; // the same degrees, an octave up
        const struct {
            const char* what;
            const double* degrees;
            int count;
            bool takes;
        } steps[] = {
            {"free pitch, as made", nullptr, 0, false},
            {"a scale", major, 7, true},
            {"the same again", major, 7, false},
            {"another", fifth, 2, true},
            {"the same an octave up", fifthAgain, 2, false},
            {"free pitch", nullptr, 0, true},
        };
        for (const auto& step : steps) {
            const int before = memory.allocations;
            EXPECT_TRUE(voice.scale.set(step.degrees, step.count)) << step.what;
            EXPECT_EQ(memory.allocations > before, step.takes) << step.what;
            block();
        }
        for (int k = 0; k < 100; ++k) {
            const double degree = k % 12;
            voice.scale.set(&degree, 1);
            block();
        }
        EXPECT_LE(memory.held, made + 2 * (sizeof(vokCloudDegrees) + 64));
    }
    EXPECT_EQ(memory.held, 0u);
}

} // namespace
