// A fixture for tests of the host: the test plug-in on the search path, a clean console and
// counters, and the objects a test made freed again.
#pragma once

#include "host/include/vokhost.h"
#include "hosttest.h"
#include "tests/support/live_chain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        vokhost::setSearchPath({VOK_TEST_PLUGIN_DIR});
        ASSERT_TRUE(vokhost::load("vok.hosttest~")); // its banner goes before the test's lines
        vokhost::clearConsole();
        vokhost::resetCounters();
    }

    void TearDown() override {
        vokhost::stopLive();
        for (t_object* x : made_) {
            vokhost::destroy(x);
        }
        vokhost::setSampleRate(44100.0);
        vokhost::setVectorSize(64);
    }

    /// A vok.hosttest~ made from a text line, freed after the test unless freed before.
    t_hosttest* make(const std::string& line = "vok.hosttest~") {
        return keep(line, vokhost::create(line));
    }

    /// An object made from a text line and its saved attributes, as a saved box loads.
    t_hosttest* make(const std::string& line, const vokhost::SavedAttributes& saved) {
        return keep(line, vokhost::createFromSaved(line, saved));
    }

    t_hosttest* keep(const std::string& line, t_object* x) {
        EXPECT_NE(x, nullptr) << line;
        if (x) {
            made_.push_back(x);
        }
        return reinterpret_cast<t_hosttest*>(x);
    }

    void destroy(t_hosttest* x) {
        std::erase(made_, &x->ob.z_ob);
        vokhost::destroy(&x->ob.z_ob);
    }

    static t_object* ob(t_hosttest* x) { return &x->ob.z_ob; }

    /// The console's lines as "source: text".
    static std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const vokhost::ConsoleLine& l : vokhost::console()) {
            out.push_back(l.str());
        }
        return out;
    }

private:
    std::vector<t_object*> made_;
};
