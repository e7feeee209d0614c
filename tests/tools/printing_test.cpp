// The render reads what objects send from the host once: printing costs the messages printed,
// however long the render and however many came before.
#include "host/include/vokhost.h"
#include "tool_test_folder.h"
#include "tools/vokRender.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

struct Rendered {
    std::string out;
    std::string err;
};

Rendered renderHere(const TestFolder& folder, const std::string& script) {
    voktool::RenderOptions options;
    options.script = folder.write("render.vok", script);
    options.output = folder / "render.wav";
    options.seed = 1;
    options.searchPath = {VOK_TEST_PLUGINS};
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(voktool::renderCommand(options, out, err), voktool::kWritten) << err.str();
    return {out.str(), err.str()};
}

/// The lines of `text` holding `part`.
std::vector<std::string> linesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(part) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

// One "count" message a block for renders of growing length: each outlet message is read once,
// where reading the whole history after every block and message costs the square.
TEST(RenderPrinting, EachOutletMessageIsReadOnce) {
    for (const int messages : {100, 400, 1600}) {
        TestFolder folder;
        std::string script = "samplerate 48000\nvectorsize 64\nduration " +
                             std::to_string(messages * 64.0 / 48000.0) +
                             "\nobject t vok.testtone~\n";
        for (int i = 0; i < messages; ++i) {
            script +=
                "at " + std::to_string(i * 64.0 / 48000.0) + " t count " + std::to_string(i) + "\n";
        }
        vokhost::resetCounters();
        const std::vector<std::string> printed =
            linesWith(renderHere(folder, script).out, "[t] outlet 3: ");
        ASSERT_EQ(printed.size(), static_cast<std::size_t>(messages));
        for (int i = 0; i < messages; ++i) {
            EXPECT_TRUE(printed[static_cast<std::size_t>(i)].ends_with(": " + std::to_string(i)))
                << printed[static_cast<std::size_t>(i)];
        }
        EXPECT_EQ(vokhost::outletMessagesRead(), static_cast<std::uint64_t>(messages))
            << messages << " messages";
    }
}

// More messages in one block than the host holds: the render says how many it could not print,
// and those printed and those counted make up every grain the cloud sent.
TEST(RenderPrinting, MessagesDroppedBetweenBlocksAreCounted) {
    const std::string script = "samplerate 48000\nduration 0.1\nbuffer b noise 4800\n"
                               "object c vok.cloud~ b @events 1 @voices 4096\n"
                               "signal c 3 constant 20000\nsignal c 5 constant 5\n";
    TestFolder folder;
    const std::size_t every =
        linesWith(renderHere(folder, script).out, "[c] outlet 2: list").size();
    ASSERT_GT(every, 1000u);

    const std::size_t capacity = vokhost::historyCapacity();
    vokhost::setHistoryCapacity(1); // the newest message only
    const Rendered bounded = renderHere(folder, script);
    vokhost::setHistoryCapacity(capacity);
    std::size_t dropped = 0;
    for (const std::string& line : linesWith(bounded.err, "messages not printed")) {
        const std::string counted = "vok: [c] outlet 2: ";
        ASSERT_TRUE(line.starts_with(counted)) << line;
        dropped += std::stoul(line.substr(counted.size()));
    }
    const std::size_t printed = linesWith(bounded.out, "[c] outlet 2: list").size();
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(printed + dropped, every);
}

// A grain event at 50 ms sent by the chain's clock after an info message at 50.5 ms, both in
// the block from 49.3 ms: the lines come in time order across outlets, numbered from 1 (the
// events on vok.cloud~'s second outlet, each at its onset; the count on its third). A grain of
// the last block that starts at or after the end of the file is not printed.
TEST(RenderPrinting, OutletLinesComeInTimeOrderNumberedFromOne) {
    struct Case {
        const char* duration;
        bool lastGrain; // the grain at 50 ms is printed
        bool info;      // the info at 50.5 ms is sent
    };
    for (const Case& c : {Case{"0.0498", false, false}, Case{"0.05", false, false},
                          Case{"0.0502", true, false}, Case{"0.06", true, true}}) {
        TestFolder folder;
        const std::string printed =
            renderHere(folder, std::string("duration ") + c.duration +
                                   "\nbuffer b sine 4800\nobject c vok.cloud~ b\n"
                                   "signal c 3 constant 200\nat 0 c events 1\nat 0.0505 c info\n")
                .out;
        EXPECT_EQ(linesWith(printed, "0.051 s  [c] outlet 3: ").size(), c.info ? 1u : 0u)
            << printed;
        EXPECT_EQ(linesWith(printed, "0.005 s  [c] outlet 2: list 5.0").size(), 1u) << printed;
        EXPECT_EQ(linesWith(printed, "[c] outlet 2: list 50.").size(), c.lastGrain ? 1u : 0u)
            << c.duration << "\n"
            << printed;
        double last = 0.0;
        for (const std::string& line : linesWith(printed, " s  [c] outlet ")) {
            const double time = std::stod(line);
            EXPECT_GE(time, last) << line << "\n" << printed;
            last = time;
        }
    }
}

} // namespace
