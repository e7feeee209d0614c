// The message conversions shared by the bindings: accepted, mapped and ignored values.
#include "binding/vokMessages.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

namespace {

// Pins down what the shared message conversions return for ordinary, boundary and non-finite
// arguments. The first test runs a table of cases through one loop, where an empty optional means
// the message is ignored; the second checks the integer predicates and the direction mapping at
// the edges of their ranges. The tests share no mutable state, so they can run in any order.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Case {
    const char* message;
    // std::function lets plain conversions sit in the same column as lambdas that fix a second
    // argument, such as a divisor or a sample's duration.
    std::function<std::optional<double>(double)> convert;
    double argument;
    std::optional<double> expected; // nullopt: the field is left as it is
};

// Wraps the conversions that have a result for every argument, so that they fit the
// optional-returning signature of the table.
std::optional<double> always(double v) {
    return v;
}

} // namespace

TEST(MessageConversions, MapOrIgnoreEachValue) {
    using namespace vokMessage;
    // NaN has two outcomes here: level, width, halfShare and lengthSeconds turn it into 0, while
    // the optional conversions ignore it. Some rows combine steps: halfShare takes -0.2 by
    // magnitude and halves it to 0.1, and limits 3.0 to 1 before halving it to 0.5. A position of
    // 500 ms in a 2 s sample gives 0.5 / 2 = 0.25, and a duration of zero or NaN leaves no usable
    // ratio. The density pair 0.00001 and 0.00002 brackets the smallest accepted value, as 127 and
    // 128 do for the largest pitch.
    const Case cases[] = {
        {"setLevel", [](double x) { return always(level(x)); }, -3.5, -3.5},
        {"setLevel", [](double x) { return always(level(x)); }, kNaN, 0.0},
        {"setWidth", [](double x) { return always(width(x)); }, -0.3, 0.3},
        {"setWidth", [](double x) { return always(width(x)); }, 5.0, 1.0},
        {"setWidth", [](double x) { return always(width(x)); }, kNaN, 0.0},
        {"setAttack", [](double x) { return always(halfShare(x)); }, 0.5, 0.25},
        {"setAttack", [](double x) { return always(halfShare(x)); }, 3.0, 0.5},
        {"setAttack", [](double x) { return always(halfShare(x)); }, -0.2, 0.1},
        {"setRndLength", [](double x) { return always(halfShare(x)); }, kNaN, 0.0},
        {"setLength", [](double x) { return always(lengthSeconds(x)); }, -20.0, 0.02},
        {"setLength", [](double x) { return always(lengthSeconds(x)); }, 0.0, 0.0},
        {"setLength", [](double x) { return always(lengthSeconds(x)); }, 1e9, 1e6},
        {"setLength", [](double x) { return always(lengthSeconds(x)); }, kNaN, 0.0},
        {"setDensity", density, 0.0, std::nullopt},
        {"setDensity", density, 0.00001, std::nullopt},
        {"setDensity", density, 0.00002, 0.00002},
        {"setDensity", density, -5.0, std::nullopt},
        {"setDensity", density, kNaN, std::nullopt},
        {"setDensity", density, kInf, kInf},
        {"setCps", unlessNaN, -100.0, -100.0},
        {"setCps", unlessNaN, kNaN, std::nullopt},
        {"setRndCps", [](double x) { return dividedBy(x, 24.0); }, 12.0, 0.5},
        {"setRndCps", [](double x) { return dividedBy(x, 24.0); }, kNaN, std::nullopt},
        {"setGlisson", [](double x) { return dividedBy(x, 12.0); }, -12.0, -1.0},
        {"setMorph", unitRange, -1.0, 0.0},
        {"setMorph", unitRange, 2.0, 1.0},
        {"setMorph", unitRange, 0.25, 0.25},
        {"setMorph", unitRange, kNaN, std::nullopt},
        {"setPhase", unitRange, 1.5, 1.0},
        {"setPhase", unitRange, -0.5, 0.0},
        {"setPitch", pitchRatio, 12.0, 2.0},
        {"setPitch", pitchRatio, -12.0, 0.5},
        {"setPitch", pitchRatio, 0.0, 1.0},
        {"setPitch", pitchRatio, 24.0, 4.0},
        {"setPitch", pitchRatio, 127.0, std::exp2(127.0 / 12.0)},
        {"setPitch", pitchRatio, 128.0, std::nullopt},
        {"setPitch", pitchRatio, 200.0, std::nullopt},
        {"setPitch", pitchRatio, kNaN, std::nullopt},
        {"setRndPitch", [](double x) { return dividedBy(x, 24.0); }, 12.0, 0.5},
        {"setSamplePosition", [](double x) { return samplePosition(x, 1.0); }, 250.0, 0.25},
        {"setSamplePosition", [](double x) { return samplePosition(x, 1.0); }, 5000.0, 1.0},
        {"setSamplePosition", [](double x) { return samplePosition(x, 1.0); }, -10.0, 0.0},
        {"setSamplePosition", [](double x) { return samplePosition(x, 2.0); }, 500.0, 0.25},
        {"setSamplePosition", [](double x) { return samplePosition(x, 1.0); }, kNaN, std::nullopt},
        {"setSamplePosition", [](double x) { return samplePosition(x, 0.0); }, 250.0, std::nullopt},
        {"setSamplePosition", [](double x) { return samplePosition(x, kNaN); }, 250.0,
         std::nullopt},
    };
    for (const Case& c : cases) {
        // The comparison is exact, with no tolerance, and an empty optional equals only another
        // empty one. A NaN result would fail whatever was expected, since NaN never equals itself.
        EXPECT_EQ(c.convert(c.argument), c.expected) << c.message << "(" << c.argument << ")";
    }
}

TEST(MessageConversions, IntegerRangesAreTestedUnsigned) {
    using namespace vokMessage;
    for (long n : {0L, 1L}) {
        EXPECT_TRUE(isSwitch(n)) << n;
    }
    // Converted to unsigned, -1 becomes the largest value, so a single upper-bound comparison can
    // reject negatives together with 2 and 5. The minimum of long covers the far end.
    for (long n : {2L, -1L, 5L, std::numeric_limits<long>::min()}) {
        EXPECT_FALSE(isSwitch(n)) << n;
    }
    // 1 and 64 are the inclusive ends of the accepted range.
    for (long n : {1L, 2L, 64L}) {
        EXPECT_TRUE(isOverlap(n)) << n;
    }
    // 0 and 65 lie just outside the range, and -64 would pass a check that looked only at the
    // magnitude.
    for (long n : {0L, 65L, -1L, -64L, std::numeric_limits<long>::max()}) {
        EXPECT_FALSE(isOverlap(n)) << n;
    }
    // The result is a sign for the read step: 0 keeps it forward and 1 reverses it.
    EXPECT_EQ(direction(0), 1.0);
    EXPECT_EQ(direction(1), -1.0);
}
