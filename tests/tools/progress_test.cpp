// The progress line: its text, when it appears, and how it makes way for other output.
#include "tools/vokProgressLine.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace voktool;

using namespace std::chrono_literals;

// Pins the wording of the progress line, then its timing, with a clock that the tests move by
// hand. ProgressLine reads the time through a lambda over now and writes to a string stream, so
// nothing has to sleep.
TEST(Progress, Text) {
    // 2.5 s rendered in 0.5 s is 5.0 times real time. With no time elapsed the speed is left out.
    EXPECT_EQ(formatProgress(2.5, 10.0, 0.5), " 25%  2.50 s of 10.00 s  5.0x real time");
    EXPECT_EQ(formatProgress(10.0, 10.0, 20.0), "100%  10.00 s of 10.00 s  0.5x real time");
    EXPECT_EQ(formatProgress(0.0, 10.0, 0.0), "  0%  0.00 s of 10.00 s");
}

TEST(Progress, AppearsAfterASecondAndRedrawsTenTimesASecond) {
    auto now = std::chrono::steady_clock::time_point{};
    std::ostringstream out;
    ProgressLine line(10.0, &out, [&] { return now; });
    now += 900ms;
    line.update(1.0);
    EXPECT_EQ(out.str(), "") << "quiet during the first second";
    now += 200ms;
    line.update(2.2);
    EXPECT_EQ(out.str(), "\r 22%  2.20 s of 10.00 s  2.0x real time\x1b[K");
    out.str("");
    now += 50ms;
    line.update(2.3);
    EXPECT_EQ(out.str(), "") << "redrawn at most every 100 ms";
    // This is 100 ms after the last drawing; the skipped update did not restart the wait.
    now += 50ms;
    line.update(2.4);
    EXPECT_EQ(out.str(), "\r 24%  2.40 s of 10.00 s  2.0x real time\x1b[K");
}

TEST(Progress, ClearErasesAShownLineOnly) {
    auto now = std::chrono::steady_clock::time_point{};
    std::ostringstream out;
    ProgressLine line(4.0, &out, [&] { return now; });
    line.clear();
    EXPECT_EQ(out.str(), "") << "nothing shown, nothing erased";
    now += 2s;
    line.update(1.0);
    out.str("");
    line.clear();
    EXPECT_EQ(out.str(), "\r\x1b[K");
    line.clear();
    EXPECT_EQ(out.str(), "\r\x1b[K");
}
