// Integer messages keep their 64-bit value through every check, wherever long has 32 bits: the
// test command compiles this file with a Windows cross-compiler too.
#include "binding/vokMessages.h"

#include <cstdint>

namespace {

constexpr std::int64_t k2To32 = std::int64_t{1} << 32;

static_assert(!vokMessage::isSwitch(k2To32) && !vokMessage::isSwitch(k2To32 + 1),
              "2^32 and 2^32 + 1 are no switch values");
static_assert(!vokMessage::isOverlap(k2To32 + 1) && !vokMessage::isOverlap(k2To32 + 64),
              "2^32 + 1 and 2^32 + 64 are no grain counts");
static_assert(vokMessage::direction(k2To32 + 1) == 1.0, "only 1 reads backward");

} // namespace
