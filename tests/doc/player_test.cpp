// The patcher player's models of Max's objects, each shown by a small patcher rendered at
// 48 kHz in 64-frame blocks: the samples it must give at chosen frames.
#include "doc/vokPlayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// A box: "TEXT" makes an object box; "KIND:TEXT" a box of that kind (message, toggle, ...);
// "KIND@VARNAME" a named box of that kind. Boxes stand left to right in the order given.
json boxOf(const std::string& written, std::size_t index) {
    // Ids count from 1, so the box at index 0 is obj-1, the name the player's errors use. x grows
    // by 100 per box (20, 120, 220); in Max the position of the boxes decides the order in which
    // one outlet's messages go out, right to left.
    json box = {{"id", "obj-" + std::to_string(index + 1)},
                {"patching_rect", {20.0 + 100.0 * static_cast<double>(index), 20.0, 60.0, 22.0}}};
    const std::size_t colon = written.find(':');
    const std::size_t at = written.find('@');
    // An @ counts only with no colon before it: toggle@vok-play is a named toggle, so an object's
    // text given here must hold no @. A colon marks a kind only ahead of the first space, as in
    // message:0, 1 100; with no space at all, find() gives npos, which is larger than any
    // position, so message:$1 passes too.
    if (at != std::string::npos && (colon == std::string::npos || at < colon)) {
        box["maxclass"] = written.substr(0, at);
        box["varname"] = written.substr(at + 1);
    } else if (colon != std::string::npos && written.find(' ') > colon) {
        box["maxclass"] = written.substr(0, colon);
        box["text"] = written.substr(colon + 1);
    } else {
        box["maxclass"] = "newobj";
        box["text"] = written;
    }
    return {{"box", box}};
}

// from and to are indexes into the list of boxes and, like outlet and inlet, count from 0: {1, 0,
// 2, 1} runs from the second box's first outlet to the third box's second inlet.
struct Cord {
    int from;
    int outlet;
    int to;
    int inlet;
};

json patcherOf(const std::vector<std::string>& boxes, const std::vector<Cord>& cords) {
    json p = {{"boxes", json::array()}, {"lines", json::array()}};
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        p["boxes"].push_back(boxOf(boxes[i], i));
    }
    for (const Cord& c : cords) {
        p["lines"].push_back({{"patchline",
                               {{"source", {"obj-" + std::to_string(c.from + 1), c.outlet}},
                                {"destination", {"obj-" + std::to_string(c.to + 1), c.inlet}}}}});
    }
    return p;
}

struct Sample {
    long frame;
    int channel; // from 0
    double value;
};

struct Case {
    const char* name;
    std::vector<std::string> boxes;
    std::vector<Cord> cords;
    std::vector<vokplayer::Click> clicks;
    std::vector<Sample> samples;
};

double cosine(double cycles) {
    return std::cos(2.0 * std::numbers::pi * cycles);
}

TEST(PlayerTest, ModelsGiveTheirSamples) {
    // Message changes take hold at the start of the 64-frame block they fall in. metro 5 flips the
    // toggle at 0, 5 and 10 ms, frames 0, 240 and 480, heard from 0, 192 and 448. Signal ramps
    // keep to the frame: line~ reaches 1 at 480 (10 ms) and 0.5 at 720 (5 ms later), so frame 600
    // is halfway at 0.75. phasor~ 480 has a period of 100 frames, so frame 10 is phase 0.1 and
    // triangle~ gives -1 + 4 * 0.1 = -0.6.
    const std::vector<Case> cases = {
        {"cycle~ is a cosine of its frequency",
         {"cycle~ 1000", "dac~ 1"},
         {{0, 0, 1, 0}},
         {},
         {{0, 0, 1.0}, {7, 0, cosine(7000.0 / 48000.0)}, {100, 0, cosine(100000.0 / 48000.0)}}},
        {"a float in cycle~'s right inlet sets its phase",
         {"cycle~ 1000", "loadmess 0.25", "dac~ 1"},
         {{1, 0, 0, 1}, {0, 0, 2, 0}},
         {},
         {{0, 0, cosine(0.25)}, {3, 0, cosine(0.25 + 3000.0 / 48000.0)}}},
        {"*~ with an argument, then a float in its right inlet",
         {"sig~ 0.5", "*~ 0.5", "dac~ 1", "delay 5", "loadbang", "message:3"},
         {{0, 0, 1, 0}, {1, 0, 2, 0}, {4, 0, 3, 0}, {3, 0, 5, 0}, {5, 0, 1, 1}},
         {},
         // The delay ends at 5 ms, frame 240, in the block from frame 192.
         {{0, 0, 0.25}, {191, 0, 0.25}, {192, 0, 1.5}}},
        {"+~ of two signals",
         {"sig~ 0.5", "sig~ 0.25", "+~", "dac~ 1"},
         {{0, 0, 2, 0}, {1, 0, 2, 1}, {2, 0, 3, 0}},
         {},
         {{0, 0, 0.75}, {500, 0, 0.75}}},
        {"gate~ is closed at 0 and opened by a toggle",
         {"toggle@vok-play", "sig~ 0.5", "gate~", "dac~ 1"},
         {{0, 0, 2, 0}, {1, 0, 2, 1}, {2, 0, 3, 0}},
         {{10.0, "vok-play"}},
         // 10 ms is frame 480, in the block from frame 448.
         {{447, 0, 0.0}, {448, 0, 0.5}}},
        {"line steps at its grain",
         {"loadbang", "message:0, 1 100", "line 0. 10", "sig~", "dac~ 1"},
         {{0, 0, 1, 0}, {1, 0, 2, 0}, {2, 0, 3, 0}, {3, 0, 4, 0}},
         {},
         // 10 ms (frame 480) falls in the block from frame 448, 20 ms (960) in that from 960.
         {{447, 0, 0.0}, {448, 0, 0.1}, {959, 0, 0.1}, {960, 0, 0.2}, {4800, 0, 1.0}}},
        {"line~ ramps sample by sample, pair after pair",
         {"loadbang", "message:0, 1 10 0.5 5", "line~", "dac~ 1"},
         {{0, 0, 1, 0}, {1, 0, 2, 0}, {2, 0, 3, 0}},
         {},
         {{0, 0, 0.0}, {240, 0, 0.5}, {480, 0, 1.0}, {600, 0, 0.75}, {720, 0, 0.5}, {900, 0, 0.5}}},
        {"phasor~ ramps from 0 to 1, triangle~ reads it",
         {"phasor~ 480", "triangle~", "dac~ 1 2"},
         {{0, 0, 1, 0}, {0, 0, 2, 0}, {1, 0, 2, 1}},
         {},
         {{25, 0, 0.25}, {10, 1, -0.6}, {25, 1, 0.0}, {50, 1, 1.0}, {75, 1, 0.0}, {125, 0, 0.25}}},
        {"metro bangs at once and every interval",
         {"loadbang", "metro 5", "toggle", "sig~", "dac~ 1"},
         {{0, 0, 1, 0}, {1, 0, 2, 0}, {2, 0, 3, 0}, {3, 0, 4, 0}},
         {},
         {{0, 0, 1.0}, {191, 0, 1.0}, {192, 0, 0.0}, {448, 0, 1.0}}},
        {"a toggle clicked into a message box's $1",
         {"toggle@vok-play", "message:$1", "sig~", "dac~ 2"},
         {{0, 0, 1, 0}, {1, 0, 2, 0}, {2, 0, 3, 0}},
         {{0.0, "vok-play"}},
         {{0, 0, 0.0}, {0, 1, 1.0}}},
        {"a message box's text set through its right inlet, then sent",
         {"loadmess 0.75", "message:0.5", "sig~", "dac~ 1", "delay 5", "loadbang"},
         {{0, 0, 1, 1}, {5, 0, 4, 0}, {4, 0, 1, 0}, {1, 0, 2, 0}, {2, 0, 3, 0}},
         {},
         {{191, 0, 0.0}, {192, 0, 0.75}}},
        {"cords into and out of a subpatcher, dac~ 2 the second channel",
         {"sig~ 0.5", "p inner", "dac~ 2"},
         {{0, 0, 1, 0}, {1, 0, 2, 0}},
         {},
         {{10, 0, 0.0}, {10, 1, 0.5}}},
        {"adc~ feeds a 440 Hz sine at a quarter of full scale",
         {"adc~ 1", "dac~ 1"},
         {{0, 0, 1, 0}},
         {},
         {{0, 0, 0.0}, {27, 0, 0.25 * std::sin(2.0 * std::numbers::pi * 440.0 * 27.0 / 48000.0)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json patcher = patcherOf(c.boxes, c.cords);
        for (json& b : patcher["boxes"]) {
            // boxOf cannot nest, so the subpatcher is put in here: an inlet corded straight to an
            // outlet. Named boxes such as toggle@vok-play have no text key, hence the default.
            if (b["box"].value("text", "") == "p inner") {
                b["box"]["patcher"] = patcherOf({"inlet", "outlet"}, {{0, 0, 1, 0}});
                b["box"]["patcher"]["boxes"][0]["box"]["maxclass"] = "inlet";
                b["box"]["patcher"]["boxes"][1]["box"]["maxclass"] = "outlet";
            }
        }
        vokplayer::Settings settings;
        // 0.2 s is 9600 frames at 48 kHz, past the last frame asked for, 4800.
        settings.seconds = 0.2;
        settings.clicks = c.clicks;
        const vokplayer::Render r = vokplayer::play(patcher, settings);
        for (const Sample& s : c.samples) {
            // Samples are interleaved: with two channels, frame 10 of channel 1 is at 10 * 2 + 1 =
            // 21.
            const auto at = static_cast<std::size_t>(s.frame * r.channels + s.channel);
            ASSERT_LT(at, r.samples.size());
            EXPECT_NEAR(r.samples[at], s.value, 1e-6) << "frame " << s.frame;
        }
    }
}

// A patcher of one of our boxes, with these saved attributes, and a dac.
json savedAs(const json& saved) {
    // The dac~ is there so that a refusal concerns the saved attributes and not a missing output.
    // saved goes in as it is, a plain number included.
    json p = patcherOf({"vok.train~", "dac~ 1"}, {});
    p["boxes"][0]["box"]["saved_object_attributes"] = saved;
    return p;
}

TEST(PlayerTest, RefusesWhatItCannotPlay) {
    // The last two loop in different ways: delay 0 bangs itself again with no time passing, while
    // the message box sends straight into itself.
    const std::vector<std::pair<json, std::string>> cases = {
        {savedAs(3), "obj-1: saved_object_attributes is not a dictionary"},
        {savedAs({{"cycles", {{"value", 4}}}}), "the saved attribute cycles is neither"},
        {savedAs({{"pans", {0.5, nullptr}}}), "the saved attribute pans is neither"},
        {patcherOf({"sig~ 1", "frob~ 2", "dac~ 1"}, {}), "unknown object class \"frob~\""},
        {patcherOf({"vok.nothing~", "dac~ 1"}, {}), "unknown object class \"vok.nothing~\""},
        {patcherOf({"sig~ 1"}, {}), "no dac~, ezdac~ or mc.dac~"},
        {patcherOf({"toggle@other", "dac~ 1"}, {}), "no box named \"vok-play\""},
        {patcherOf({"toggle@vok-play", "delay 0", "dac~ 1"}, {{0, 0, 1, 0}, {1, 0, 1, 0}}),
         "a loop"},
        {patcherOf({"button@vok-play", "message:bang", "dac~ 1"}, {{0, 0, 1, 0}, {1, 0, 1, 0}}),
         "messages run in a loop"},
    };
    for (const auto& [patcher, expected] : cases) {
        SCOPED_TRACE(expected);
        vokplayer::Settings settings;
        // Every case gets this click, though only the two loops have a box of that name, and they
        // need it to start. The other patchers must still give their own error, so the player has
        // to report those faults before it misses the clicked box; toggle@other is the case that
        // gets as far as the missing name.
        settings.clicks = {{0.0, "vok-play"}};
        try {
            vokplayer::play(patcher, settings);
            // Reached only if play() returned. An exception other than std::runtime_error is not
            // caught here, and GoogleTest reports it as a failure.
            ADD_FAILURE() << "played";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
        }
    }
}

} // namespace
