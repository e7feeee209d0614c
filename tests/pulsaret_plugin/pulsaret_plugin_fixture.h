// A fixture for tests of the vok.pulsaret~ module: the module on the search path and loaded by
// its name, a clean console and counters, tables in named buffers, and the objects and buffers
// a test made freed again, with every buffer reference they held.
#pragma once

#include "pulsaret/pulsaret_record.h"

#include "host/include/vokhost.h"
#include "tests/support/live_chain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

class PulsaretTest : public ::testing::Test {
protected:
    static constexpr const char* kObject = "vok.pulsaret~";
    /// Frames of the tables made by tables().
    static constexpr std::int64_t kTableFrames = 256;

    void SetUp() override {
        vokhost::setSearchPath({VOK_PULSARET_DIR});
        loadLines();
        vokhost::clearConsole();
        vokhost::resetCounters();
        refsBefore = vokhost::bufferRefCount();
    }

    void TearDown() override {
        vokhost::stopLive();
        for (t_object* x : made_) {
            vokhost::destroy(x);
        }
        for (const std::string& name : buffers_) {
            if (vokhost::findBuffer(name)) {
                vokhost::deleteBuffer(name);
            }
        }
        vokhost::setSampleRate(44100.0);
        vokhost::setVectorSize(64);
        EXPECT_EQ(vokhost::bufferRefCount(), refsBefore) << "references left behind";
    }

    /// The console lines posted while the module was loaded, as "source: text"; the first
    /// fixture of the process loads it.
    static const std::vector<std::string>& loadLines() {
        static const std::vector<std::string> lines = [] {
            const std::size_t before = vokhost::console().size();
            EXPECT_TRUE(vokhost::load(kObject));
            std::vector<std::string> out;
            const std::vector<vokhost::ConsoleLine> all = vokhost::console();
            for (std::size_t i = before; i < all.size(); ++i) {
                out.push_back(all[i].str());
            }
            return out;
        }();
        return lines;
    }

    /// A vok.pulsaret~ made from "vok.pulsaret~ args", freed after the test unless freed before.
    t_pulsaret* make(const std::string& args = "") {
        t_object* x = vokhost::create(std::string(kObject) + " " + args);
        EXPECT_NE(x, nullptr) << args;
        if (x) {
            made_.push_back(x);
        }
        return reinterpret_cast<t_pulsaret*>(x);
    }

    void destroy(t_pulsaret* x) {
        std::erase(made_, ob(x));
        vokhost::destroy(ob(x));
    }

    static t_object* ob(t_pulsaret* x) { return &x->ob.z_ob; }

    static bool send(t_pulsaret* x, const std::string& line) { return vokhost::send(ob(x), line); }

    /// A float message with any double, not-a-number included.
    static bool sendFloat(t_pulsaret* x, const std::string& selector, double value) {
        return vokhost::send(ob(x), selector, {vokhost::atomFloat(value)});
    }

    /// A buffer made for this test and deleted after it.
    void buffer(const std::string& name, std::vector<float> samples, std::int64_t channels = 1,
                double rate = 44100.0) {
        const auto frames =
            static_cast<std::int64_t>(samples.size()) / std::max<std::int64_t>(channels, 1);
        ASSERT_TRUE(vokhost::setBuffer(name, {frames, channels, rate, std::move(samples)}));
        track(name);
    }

    void emptyBuffer(const std::string& name, std::int64_t frames, std::int64_t channels) {
        ASSERT_TRUE(vokhost::createBuffer(name, frames, channels, 44100.0));
        track(name);
    }

    /// One period of a sine, a Hann window and one period of a rising ramp, kTableFrames each.
    static std::vector<float> sine() {
        return shape([](double p) { return std::sin(p * 2 * pi); });
    }
    static std::vector<float> hann() {
        return shape([](double p) { return 0.5 - 0.5 * std::cos(p * 2 * pi); });
    }
    static std::vector<float> ramp() {
        return shape([](double p) { return 2.0 * p - 1.0; });
    }

    /// The buffers "wave1", "window" and "wave2" holding sine(), hann() and ramp().
    void tables() {
        buffer("wave1", sine());
        buffer("window", hann());
        buffer("wave2", ramp());
    }

    /// Copies of the object's two signal outputs after the last block.
    static std::vector<double> output(t_pulsaret* x, long outlet) {
        const std::span<const double> s = vokhost::signalOutput(ob(x), outlet);
        return {s.begin(), s.end()};
    }

    static bool silent(t_pulsaret* x) {
        for (long outlet : {0L, 1L}) {
            for (double v : vokhost::signalOutput(ob(x), outlet)) {
                if (v != 0.0) {
                    return false;
                }
            }
        }
        return true;
    }

    /// The texts of the console's error lines attributed to vok.pulsaret~.
    static std::vector<std::string> errors() {
        std::vector<std::string> out;
        for (const vokhost::ConsoleLine& l : vokhost::console()) {
            if (l.kind == vokhost::ConsoleLine::Kind::Error && l.source == kObject) {
                out.push_back(l.text);
            }
        }
        return out;
    }

    /// Buffer references alive when the test began.
    std::int64_t refsBefore = 0;

private:
    static constexpr double pi = std::numbers::pi;

    template <class F> static std::vector<float> shape(F f) {
        std::vector<float> v(static_cast<std::size_t>(kTableFrames));
        for (std::size_t k = 0; k < v.size(); ++k) {
            v[k] = static_cast<float>(f(static_cast<double>(k) / static_cast<double>(v.size())));
        }
        return v;
    }

    void track(const std::string& name) {
        if (std::find(buffers_.begin(), buffers_.end(), name) == buffers_.end()) {
            buffers_.push_back(name);
        }
    }

    std::vector<t_object*> made_;
    std::vector<std::string> buffers_;
};
