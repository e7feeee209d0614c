// Delivery of timed statements between blocks: which block, in what order, and ramp values.
#include "tools/vokSchedule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace voktool;

namespace {

Script script(const std::string& text) {
    std::vector<ScriptError> errors;
    Script s =
        parseScript("object p vok.pulsaret~\nobject q vok.density~\n" + text, "t.vok", errors);
    EXPECT_TRUE(errors.empty()) << errors.front().describe();
    return s;
}

// "LINE:SELECTOR[:ARG]" for each delivery of a block.
std::vector<std::string> summary(const std::vector<Delivery>& block) {
    std::vector<std::string> out;
    for (const Delivery& d : block) {
        // A delivery that carries a buffer is written as "buffer" in place of its selector.
        std::string s = std::to_string(d.line) + ":" + (d.buffer ? "buffer" : d.selector);
        for (const Atom& a : d.arguments) {
            s += ":" + atomText(a);
        }
        out.push_back(s);
    }
    return out;
}

} // namespace

TEST(Schedule, DeliversBeforeTheBlockThatHoldsTheTime) {
    // 1000 Hz and 10-frame blocks: block k holds 10k ms to 10k + 9 ms.
    const Script s = script("at 0.015 p b\n"  // line 3: block 1
                            "at 0.0099 p a\n" // line 4: block 0
                            "at 0.010 p c\n"  // line 5: block 1, first frame
                            "at 0.7 p e\n"    // line 6: frame 700, block 70
                            "at 1.0 p late\n" // line 7: the end, never
                            "at 0.015 buffer w sine 8\n");
    const Schedule schedule(s, 1000, 10, 1000);
    EXPECT_EQ(summary(schedule.block(0)), std::vector<std::string>{"4:a"});
    EXPECT_EQ(summary(schedule.block(1)), (std::vector<std::string>{"5:c", "3:b", "8:buffer"}));
    EXPECT_TRUE(schedule.block(2).empty());
    EXPECT_EQ(summary(schedule.block(70)), std::vector<std::string>{"6:e"});
    EXPECT_TRUE(schedule.block(99).empty());
    EXPECT_TRUE(schedule.block(100).empty());
    EXPECT_EQ(schedule.frameOf(0.7), 700);
}

TEST(Schedule, DecimalTimesLandOnTheirFrame) {
    const Script s = script("");
    const Schedule schedule(s, 44100, 64, 44100 * 10);
    // In doubles 0.7 * 44100 is 30869.999999999996, so merely cutting off the fraction would land
    // one frame early.
    EXPECT_EQ(schedule.frameOf(0.7), 30870);
    EXPECT_EQ(schedule.frameOf(0.1), 4410);
    EXPECT_EQ(schedule.frameOf(1.0 / 44100.0), 1);
    // Half a frame in is still frame 0: a time is not rounded up to the next frame.
    EXPECT_EQ(schedule.frameOf(0.5 / 44100.0), 0);
}

TEST(Schedule, EqualTimesKeepFileOrder) {
    const Script s = script("at 0 q second\n"
                            "at 0 p first\n"
                            "at 0 buffer w sine 8\n"
                            "at 0 p last\n");
    const Schedule schedule(s, 48000, 64, 48000);
    // The script keeps messages and buffer changes in separate lists, so equal times have to be
    // merged by line number.
    EXPECT_EQ(summary(schedule.block(0)),
              (std::vector<std::string>{"3:second", "4:first", "5:buffer", "6:last"}));
}

TEST(Schedule, RampSendsEachBlockStartAndItsEnd) {
    // Blocks of 10 ms; the ramp runs from 15 ms to 45 ms, 100 to 400.
    const Script s = script("ramp 0.015 0.045 p setCps 100 400.\n"
                            "at 0.02 p other\n");
    const Schedule schedule(s, 1000, 10, 1000);
    EXPECT_TRUE(schedule.block(0).empty());
    EXPECT_EQ(summary(schedule.block(1)), std::vector<std::string>{"3:setCps:100"});
    // Block 2 starts at 20 ms, 5 ms into the 30 ms ramp: 100 + 300 * 5 / 30 = 150.
    EXPECT_EQ(summary(schedule.block(2)), (std::vector<std::string>{"3:setCps:150", "4:other"}));
    EXPECT_EQ(summary(schedule.block(3)), std::vector<std::string>{"3:setCps:250"});
    // At this block's start, 40 ms, the ramp stands at 350, but it ends inside the block, so the
    // end value goes out alone.
    EXPECT_EQ(summary(schedule.block(4)), std::vector<std::string>{"3:setCps:400"});
    EXPECT_TRUE(schedule.block(5).empty());
    const Delivery end = schedule.block(4)[0];
    EXPECT_EQ(end.time, 0.045);
    EXPECT_TRUE(std::holds_alternative<double>(end.arguments[0]));
}

TEST(Schedule, RampSendsFloatsHoweverItsEndsAreWritten) {
    // "setPhase 1 0" is a ramp from 1.0 to 0.0, not a jump from 1 to 0 halfway.
    const Script s = script("ramp 0 0.04 q setPhase 1 0\n");
    const Schedule schedule(s, 1000, 10, 1000);
    const std::vector<std::string> expected[] = {{"3:setPhase:1"},
                                                 {"3:setPhase:0.75"},
                                                 {"3:setPhase:0.5"},
                                                 {"3:setPhase:0.25"},
                                                 {"3:setPhase:0"}};
    for (std::int64_t b = 0; b < 5; ++b) {
        EXPECT_EQ(summary(schedule.block(b)), expected[b]) << "block " << b;
        // summary() shows 1.0 as "1", so the type has to be checked apart from the text.
        EXPECT_TRUE(std::holds_alternative<double>(schedule.block(b)[0].arguments[0]));
    }
}

TEST(Schedule, RampWithinOneBlockSendsBothEnds) {
    const Script s = script("ramp 0.002 0.002 p setMorph 0 1\n"
                            "ramp 0.011 0.013 p setCps 1 2\n");
    const Schedule schedule(s, 1000, 10, 1000);
    // A ramp of no length still sends its start and then its end, which leaves the object on the
    // end value.
    EXPECT_EQ(summary(schedule.block(0)),
              (std::vector<std::string>{"3:setMorph:0", "3:setMorph:1"}));
    EXPECT_EQ(summary(schedule.block(1)), (std::vector<std::string>{"4:setCps:1", "4:setCps:2"}));
}

TEST(Schedule, RampPastTheEndStopsWithTheRender) {
    const Script s = script("ramp 0.05 1.05 p setCps 0 1000\n");
    const Schedule schedule(s, 1000, 10, 100);
    // Block 9 starts at 90 ms, 40 ms into a ramp that climbs 1000 per second, hence 40.
    EXPECT_EQ(summary(schedule.block(9)), std::vector<std::string>{"3:setCps:40"});
    EXPECT_TRUE(schedule.block(10).empty());
}

TEST(Schedule, TimesBeyondEveryFrameAreAfterTheRender) {
    // A time whose frame no 64-bit integer holds is still a time after the end, never delivered.
    const Script s = script("at 1e300 p far\nramp 1e18 1e300 p setCps 1 2\n");
    const Schedule schedule(s, 48000, 64, 480);
    // At 48 kHz, 1e15 s is 4.8e19 frames, above the 64-bit limit of about 9.2e18, and C++ leaves
    // the conversion of such a double to an integer undefined.
    for (const double t : {1e15, 1e18, 1e300, 1.7976931348623157e308}) {
        EXPECT_GE(schedule.frameOf(t), 480) << t;
    }
    // 480 frames fill seven blocks of 64 and half of an eighth, so blocks 0 to 7 cover the render.
    for (std::int64_t block = 0; block < 8; ++block) {
        EXPECT_TRUE(schedule.block(block).empty()) << block;
    }
}
