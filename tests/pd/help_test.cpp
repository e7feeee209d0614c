// The help patches in the real Pd, headless: each opens without a problem on Pd's console, and
// its object sounds once DSP is on. A second patch records the help patch's own object: it
// patches a writesf~ into the help patch's canvas, as a user could, and switches DSP on.
#include "pd_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

using vokPdTest::Sound;

/// Seconds the help patch plays with DSP on.
constexpr int kSeconds = 1;

/// The index of the help patch's working object: the box of the object whose outlets are
/// patched (Pd's help patches also show an unpatched one as their title); -1 without one.
long workingObject(const std::vector<vokPdTest::PatchBox>& boxes, const std::string& object) {
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (boxes[i].kind == "obj" && boxes[i].className == object && boxes[i].connected) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

/// A patch that, once loaded, adds to the help patch's canvas a writesf~ fed by the object's
/// two signal outlets and a receiver for it, records kSeconds of DSP into `out` and quits half a
/// second of real time later: writesf~ closes its file on a thread of its own.
void writeRecorder(const std::filesystem::path& file, const std::string& helpName, long object,
                   long boxes, const std::filesystem::path& out) {
    const std::string canvas = "pd-" + helpName;
    const long writer = boxes;
    const long receiver = boxes + 1;
    std::ofstream patch(file);
    patch << "#N canvas 0 0 400 300 12;\n"
          << "#X obj 10 10 loadbang;\n"
          << "#X msg 10 40 \\; " << canvas << " obj 10 10 writesf~ 2 \\; " << canvas
          << " obj 10 40 r vok-help-rec \\; " << canvas << " connect " << receiver << " 0 "
          << writer << " 0 \\; " << canvas << " connect " << object << " 0 " << writer << " 0 \\; "
          << canvas << " connect " << object << " 1 " << writer << " 1 \\; "
          << "vok-help-rec open -bytes 4 " << out.string()
          << " \\; pd dsp 1 \\; vok-help-rec start;\n"
          << "#X obj 10 70 delay " << kSeconds * 1000 << ";\n"
          << "#X msg 10 100 \\; vok-help-rec stop;\n"
          << "#X obj 10 130 t b b;\n"
          << "#X obj 10 190 realtime;\n"
          << "#X obj 80 160 delay 50;\n"
          << "#X obj 10 220 moses 500;\n"
          << "#X msg 80 250 \\; pd quit;\n"
          << "#X connect 0 0 1 0;\n#X connect 0 0 2 0;\n#X connect 2 0 3 0;\n"
          << "#X connect 2 0 4 0;\n#X connect 4 1 5 0;\n#X connect 4 0 6 0;\n"
          << "#X connect 6 0 5 1;\n#X connect 5 0 7 0;\n#X connect 7 0 6 0;\n"
          << "#X connect 7 1 8 0;\n";
}

/// Whether channel c of the sound holds a sample other than 0 in [from, to).
bool sounds(const Sound& s, int c, long from, long to) {
    for (long k = from; k < to; ++k) {
        if (s.at(k, c) != 0.0f) {
            return true;
        }
    }
    return false;
}

class HelpPatchTest : public ::testing::TestWithParam<const char*> {
protected:
    void TearDown() override {
        if (HasFailure()) {
            dir_.keep();
            std::cerr << "Pd's files and console: " << dir_.path() << "\n";
        }
    }

    vokPdTest::ScratchDir dir_;
};

TEST_P(HelpPatchTest, OpensWithoutAProblemAndSoundsWithDspOn) {
    const std::string object = GetParam();
    const std::string helpName = object + "-help.pd";
    const std::filesystem::path help = std::filesystem::path(VOK_PD_OBJECTS_DIR) / helpName;
    const std::vector<vokPdTest::PatchBox> boxes = vokPdTest::topLevelBoxes(help);
    const long working = workingObject(boxes, object);
    ASSERT_GE(working, 0) << help;

    ASSERT_FALSE(dir_.path().empty());
    const std::filesystem::path out = dir_.path() / "help.wav";
    writeRecorder(dir_.path() / "recorder.pd", helpName, working, static_cast<long>(boxes.size()),
                  out);
    const vokPdTest::PdRun run =
        vokPdTest::runPd({help, dir_.path() / "recorder.pd"}, dir_.path() / "console.txt");
    ASSERT_FALSE(run.timedOut) << vokPdTest::describe(run);
    EXPECT_EQ(run.exitStatus, 0) << vokPdTest::describe(run);

    EXPECT_EQ(vokPdTest::problemLines(run.lines), std::vector<std::string>{});
    const std::string banner = object + " 1.2";
    EXPECT_TRUE(std::any_of(run.lines.begin(), run.lines.end(), [&](const std::string& line) {
        return line.starts_with(banner);
    })) << "no load banner";

    // Sound in both channels, in the first and in the second half of the recording.
    const Sound s = vokPdTest::readSound(out);
    ASSERT_EQ(s.channels, 2) << out;
    EXPECT_EQ(s.frames(), kSeconds * 48000);
    const long half = s.frames() / 2;
    for (int c = 0; c < 2; ++c) {
        EXPECT_TRUE(sounds(s, c, 0, half)) << "channel " << c;
        EXPECT_TRUE(sounds(s, c, half, s.frames())) << "channel " << c;
    }
}

// Every message box of a help patch, clicked: the patch's objects take each without a word on
// the console. Boxes with a $ argument take it from the patch's own chains, and chans (fixed at
// creation in Pd, which a click says), are left out.
TEST_P(HelpPatchTest, EveryMessageBoxIsTaken) {
    const std::string helpName = std::string(GetParam()) + "-help.pd";
    const std::filesystem::path help = std::filesystem::path(VOK_PD_OBJECTS_DIR) / helpName;
    const std::vector<vokPdTest::PatchBox> boxes = vokPdTest::topLevelBoxes(help);
    const std::string canvas = "pd-" + helpName;
    const auto receiver = static_cast<long>(boxes.size());
    std::ostringstream click;
    click << "#N canvas 0 0 400 300 12;\n#X obj 10 10 loadbang;\n#X msg 10 40 \\; " << canvas
          << " obj 10 10 r vok-help-click";
    long clicked = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const vokPdTest::PatchBox& b = boxes[i];
        if (b.kind == "msg" && b.connected &&
            !(b.arguments.size() > 0 && b.arguments[0] == "chans") &&
            std::none_of(b.arguments.begin(), b.arguments.end(),
                         [](const std::string& w) { return w.find('$') != std::string::npos; })) {
            click << " \\; " << canvas << " connect " << receiver << " 0 " << i << " 0";
            ++clicked;
        }
    }
    click << " \\; vok-help-click bang \\; pd quit;\n#X connect 0 0 1 0;\n";
    ASSERT_GT(clicked, 5);
    ASSERT_FALSE(dir_.path().empty());
    std::ofstream(dir_.path() / "click.pd") << click.str();
    const vokPdTest::PdRun run =
        vokPdTest::runPd({help, dir_.path() / "click.pd"}, dir_.path() / "console.txt");
    ASSERT_FALSE(run.timedOut) << vokPdTest::describe(run);
    EXPECT_EQ(vokPdTest::problemLines(run.lines), std::vector<std::string>{});
}

// The density help patch's setPitch row adds the rate compensation that the patch computes at
// load: voice.wav is at 22050 Hz, so at Pd's 48 kHz the row's 0 sends 12 log2(22050 / 48000)
// semitones, not 0. The test patches a receiver into the row's 0 and a print after its setPitch
// box, then clicks the 0 by a message.
TEST(DensityHelpPatch, SetPitchRowKeepsTheRateCompensation) {
    const std::string helpName = "vok.density~-help.pd";
    const std::filesystem::path help = std::filesystem::path(VOK_PD_OBJECTS_DIR) / helpName;
    const std::vector<vokPdTest::PatchBox> boxes = vokPdTest::topLevelBoxes(help);
    const auto msgBox = [&](const std::string& first) {
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].kind == "msg" && !boxes[i].arguments.empty() &&
                boxes[i].arguments[0] == first) {
                return static_cast<long>(i);
            }
        }
        return -1L;
    };
    const long zero = msgBox("0");
    const long setPitch = msgBox("setPitch");
    ASSERT_GE(zero, 0);
    ASSERT_GE(setPitch, 0);

    vokPdTest::ScratchDir dir;
    const std::string canvas = "pd-" + helpName;
    const long receiver = static_cast<long>(boxes.size());
    std::ofstream(dir.path() / "click.pd")
        << "#N canvas 0 0 400 300 12;\n#X obj 10 10 loadbang;\n#X msg 10 40 \\; " << canvas
        << " obj 10 10 r vok-help-click \\; " << canvas << " obj 10 40 print vok-pitch \\; "
        << canvas << " connect " << receiver << " 0 " << zero << " 0 \\; " << canvas << " connect "
        << setPitch << " 0 " << receiver + 1 << " 0 \\; vok-help-click bang \\; pd quit;\n"
        << "#X connect 0 0 1 0;\n";
    const vokPdTest::PdRun run =
        vokPdTest::runPd({help, dir.path() / "click.pd"}, dir.path() / "console.txt");
    ASSERT_FALSE(run.timedOut) << vokPdTest::describe(run);
    const std::string mark = "vok-pitch: setPitch ";
    const auto line = std::find_if(run.lines.begin(), run.lines.end(),
                                   [&](const std::string& l) { return l.starts_with(mark); });
    ASSERT_NE(line, run.lines.end()) << vokPdTest::describe(run);
    EXPECT_NEAR(std::stod(line->substr(mark.size())), 12.0 * std::log2(22050.0 / 48000.0), 1e-3)
        << *line;
}

INSTANTIATE_TEST_SUITE_P(Objects, HelpPatchTest,
                         ::testing::Values("vok.pulsaret~", "vok.density~", "vok.cloud~",
                                           "vok.train~"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // "vok.pulsaret~" is named "pulsaret".
                             const std::string name = info.param;
                             return name.substr(4, name.size() - 5);
                         });

} // namespace
