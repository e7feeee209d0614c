// vok.cloud~ and vok.train~ in the real Pd and in our host refuse the same values with the same
// one line each, at creation and by message (train's list messages too), and take the names
// their settings share.
#include "cloud/vokCloudSettings.h"
#include "host/include/vokhost.h"
#include "pd_run.h"
#include "train/vokTrainMessages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

/// One object: its creation line, then messages to it, in order.
struct Box {
    const char* creation;
    std::vector<const char*> messages;
};

const Box kBoxes[] = {
    {"vok.cloud~ @chans 0", {}},
    {"vok.cloud~ @chans 65", {}},
    {"vok.cloud~ @buffersize nan", {}},
    {"vok.cloud~ @panlayout circle @chanmode turn @steal oldest", {}},
    {"vok.cloud~",
     {"voices 0", "voices 4097", "buffersize 0", "channel 0", "panlayout ring", "panlayout 2",
      "steal yes", "chanmode 4", "share nan", "live 2", "panlayout circle", "chanmode pairs",
      "steal 1", "int 0"}},
    {"vok.train~ @chans 65", {}},
    {"vok.train~", {"voices 0", "panlayout ring", "cycles 0", "panlayout circle"}},
    {"vok.train~ @formants 2",
     {"burst 1", "burst 2 -1", "chanmask ring", "chanmask turn 0", "seed -1", "burst 2 3",
      "chanmask random 2 1", "seed 7", "fmask 0 1", "amps 0.5 2"}},
};

/// The refusals of the creations, then those of the messages.
std::vector<std::string> expected() {
    namespace c = vokCloudSetting;
    namespace t = vokTrainMessage;
    return {c::kChansRefusal,     c::kChansRefusal,     c::kBuffersizeRefusal, t::kChansRefusal,
            c::kVoicesRefusal,    c::kVoicesRefusal,    c::kBuffersizeRefusal, c::kChannelRefusal,
            c::kPanlayoutRefusal, c::kPanlayoutRefusal, c::kStealRefusal,      c::kChanmodeRefusal,
            c::kShareRefusal,     c::kLiveRefusal,      t::kVoicesRefusal,     t::kLayoutRefusal,
            t::kBurstRefusal,     t::kBurstRefusal,     t::kChanmaskRefusal,   t::kChanmaskRefusal,
            t::kSeedRefusal};
}

TEST(PdRefusals, CloudAndTrainRefuseAsTheirMaxTwinsWithOneLineEach) {
    // Pd: every object gets its messages from a receiver of its own once the patch has loaded
    // (so after every creation).
    vokPdTest::ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    {
        std::ofstream patch(dir.path() / "refusals.pd");
        patch << "#N canvas 0 0 400 300 12;\n#X obj 10 10 loadbang;\n#X msg 10 40";
        for (std::size_t i = 0; i < std::size(kBoxes); ++i) {
            for (const char* m : kBoxes[i].messages) {
                patch << " \\; vok-r" << i << " " << m;
            }
        }
        patch << " \\; pd quit;\n";
        for (std::size_t i = 0; i < std::size(kBoxes); ++i) {
            patch << "#X obj 10 " << 70 + 60 * i << " r vok-r" << i << ";\n";
            patch << "#X obj 10 " << 100 + 60 * i << " " << kBoxes[i].creation << ";\n";
        }
        patch << "#X connect 0 0 1 0;\n";
        for (std::size_t i = 0; i < std::size(kBoxes); ++i) {
            patch << "#X connect " << 2 + 2 * i << " 0 " << 3 + 2 * i << " 0;\n";
        }
    }
    const vokPdTest::PdRun run =
        vokPdTest::runPd({dir.path() / "refusals.pd"}, dir.path() / "console.txt");
    ASSERT_FALSE(run.timedOut) << vokPdTest::describe(run);
    std::vector<std::string> pd;
    for (const std::string& line : vokPdTest::problemLines(run.lines)) {
        pd.push_back(line.starts_with("error: ") ? line.substr(std::strlen("error: ")) : line);
    }
    EXPECT_EQ(pd, expected()) << vokPdTest::describe(run, 40);

    // Max: the same objects and messages in our host.
    vokhost::setSearchPath({VOK_MAX_EXTERNALS_DIR});
    vokhost::clearConsole();
    std::vector<t_object*> made;
    for (const Box& b : kBoxes) {
        made.push_back(vokhost::create(b.creation));
        ASSERT_NE(made.back(), nullptr) << b.creation;
    }
    for (std::size_t i = 0; i < std::size(kBoxes); ++i) {
        for (const char* m : kBoxes[i].messages) {
            vokhost::send(made[i], m);
        }
    }
    std::vector<std::string> max;
    for (const vokhost::ConsoleLine& line : vokhost::console()) {
        if (line.kind == vokhost::ConsoleLine::Kind::Error) {
            max.push_back(line.text);
        }
    }
    EXPECT_EQ(max, expected());
    for (t_object* x : made) {
        vokhost::destroy(x);
    }
}

} // namespace
