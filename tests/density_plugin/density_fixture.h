// A fixture for tests of vok.density~ through the host: the module on the search path, a clean
// console and counters, and the objects and buffers a test made released again.
#pragma once

#include "density/density_record.h"
#include "host/include/vokhost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

/// A one-channel buffer whose frame k holds k / frames: the read position shows in the output.
inline vokhost::BufferData ramp(std::int64_t frames, double sampleRate = 44100.0) {
    vokhost::BufferData d{frames, 1, sampleRate,
                          std::vector<float>(static_cast<std::size_t>(frames))};
    for (std::int64_t k = 0; k < frames; ++k) {
        d.samples[static_cast<std::size_t>(k)] =
            static_cast<float>(static_cast<double>(k) / static_cast<double>(frames));
    }
    return d;
}

/// A one-channel buffer holding `value` throughout: as a window it leaves grains unshaped.
inline vokhost::BufferData flat(std::int64_t frames, float value = 1.0f) {
    return {frames, 1, 44100.0, std::vector<float>(static_cast<std::size_t>(frames), value)};
}

class DensityTest : public ::testing::Test {
protected:
    void SetUp() override {
        vokhost::setSearchPath({VOK_DENSITY_DIR});
        loadLines();
        vokhost::clearConsole();
        vokhost::resetCounters();
    }

    void TearDown() override {
        vokhost::stopLive();
        for (t_density* x : made_) {
            vokhost::destroy(ob(x));
        }
        for (const std::string& name : buffers_) {
            if (vokhost::findBuffer(name)) {
                vokhost::deleteBuffer(name);
            }
        }
        vokhost::setSampleRate(44100.0);
        vokhost::setVectorSize(64);
    }

    /// The console lines of the module's loading, which runs once per process.
    static const std::vector<vokhost::ConsoleLine>& loadLines() {
        static const std::vector<vokhost::ConsoleLine> lines = [] {
            vokhost::clearConsole();
            EXPECT_TRUE(vokhost::load("vok.density~"));
            return vokhost::console();
        }();
        return lines;
    }

    /// A vok.density~ made from a text line, freed after the test unless freed before.
    t_density* make(const std::string& line = "vok.density~") {
        t_object* x = vokhost::create(line);
        EXPECT_NE(x, nullptr) << line;
        if (x) {
            made_.push_back(reinterpret_cast<t_density*>(x));
        }
        compiled_ = false;
        return reinterpret_cast<t_density*>(x);
    }

    void destroy(t_density* x) {
        std::erase(made_, x);
        vokhost::destroy(ob(x));
    }

    static t_object* ob(t_density* x) { return &x->ob.z_ob; }

    static bool send(t_density* x, const std::string& line) { return vokhost::send(ob(x), line); }

    /// Creates or replaces a buffer, deleted after the test.
    void buffer(const std::string& name, const vokhost::BufferData& data) {
        ASSERT_TRUE(vokhost::setBuffer(name, data)) << name;
        keep(name);
    }

    /// Creates or replaces a buffer with a sound file's contents, deleted after the test.
    void readBuffer(const std::string& name, const std::string& path) {
        ASSERT_TRUE(vokhost::readBuffer(name, path)) << path;
        keep(name);
    }

    /// Runs offline blocks, compiling the chain first when an object was made since.
    void run(long blocks = 1) {
        if (!compiled_) {
            ASSERT_TRUE(vokhost::compile());
            compiled_ = true;
        }
        ASSERT_TRUE(vokhost::runBlocks(blocks));
    }

    /// The last block of a signal outlet (0 left, 1 right).
    static std::vector<double> output(t_density* x, long outlet) {
        const std::span<const double> s = vokhost::signalOutput(ob(x), outlet);
        return {s.begin(), s.end()};
    }

    static bool silent(t_density* x) {
        for (long outlet = 0; outlet < 2; ++outlet) {
            const std::vector<double> s = output(x, outlet);
            if (s.empty() || std::any_of(s.begin(), s.end(), [](double v) { return v != 0.0; })) {
                return false;
            }
        }
        return true;
    }

    /// The console's lines as "source: text".
    static std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const vokhost::ConsoleLine& l : vokhost::console()) {
            out.push_back(l.str());
        }
        return out;
    }

private:
    void keep(const std::string& name) {
        if (std::find(buffers_.begin(), buffers_.end(), name) == buffers_.end()) {
            buffers_.push_back(name);
        }
    }

    std::vector<t_density*> made_;
    std::vector<std::string> buffers_;
    bool compiled_ = false;
};
