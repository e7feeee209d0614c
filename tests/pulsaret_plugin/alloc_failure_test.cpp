// vok.pulsaret~ refuses to be made when its voice cannot be: the creation routine returns null
// and nothing is left behind. The global allocator of this program, which the module's
// allocations resolve to, fails on request.
#include "pulsaret/pulsaret_record.h"

#include "host/include/vokhost.h"

#include "tests/support/failing_allocator.h"

#include <gtest/gtest.h>

#include <new>

namespace {

// Allocations are counted from the first one of failSize bytes, the voice itself; the one
// numbered failAt from there fails.
std::size_t failSize = 0;
int failAt = -1;
int counted = -1;

bool countedFromTheVoice(std::size_t size) {
    if (failAt >= 0 && counted < 0 && size == failSize) {
        counted = 0;
    }
    if (counted >= 0 && counted++ == failAt) {
        failAt = -1;
        counted = -1;
        return true;
    }
    return false;
}

/// Creates vok.pulsaret~ with the allocation numbered `at` from the voice's failing, and
/// returns the change in live allocations; an object that was made is freed again.
long createFailing(int at, t_object** made) {
    failingAllocator::shouldFail = countedFromTheVoice;
    vokhost::clearConsole();
    const long before = failingAllocator::live;
    failSize = sizeof(vokPulsaret);
    failAt = at;
    *made = vokhost::create("vok.pulsaret~ wave1 window wave2");
    const bool failedAsAsked = failAt < 0;
    failAt = -1;
    counted = -1;
    if (*made != nullptr) {
        vokhost::destroy(*made);
    }
    vokhost::clearConsole();
    return failedAsAsked ? failingAllocator::live - before : -1000;
}

TEST(PulsaretConstruction, AVoiceThatCannotBeMadeRefusesTheObjectAndLeavesNothing) {
    vokhost::setSearchPath({VOK_PULSARET_DIR});
    ASSERT_TRUE(vokhost::load("vok.pulsaret~"));
    // Once without failing, so that the host's containers have their room.
    t_object* made = nullptr;
    createFailing(-1, &made);
    ASSERT_NE(made, nullptr);

    // The voice, then its pool, its active list and its free list.
    for (int at = 0; at < 4; ++at) {
        const std::int64_t refs = vokhost::bufferRefCount();
        const long leaked = createFailing(at, &made);
        EXPECT_EQ(made, nullptr) << at;
        EXPECT_EQ(leaked, 0) << at;
        EXPECT_EQ(vokhost::bufferRefCount(), refs) << at;
    }

    // Without a failure the object is made as before.
    EXPECT_EQ(createFailing(-1, &made), 0);
    EXPECT_NE(made, nullptr);
}

TEST(PulsaretConstruction, TheHostSaysThatTheObjectWasNotMade) {
    failingAllocator::shouldFail = countedFromTheVoice;
    vokhost::setSearchPath({VOK_PULSARET_DIR});
    ASSERT_TRUE(vokhost::load("vok.pulsaret~"));
    vokhost::clearConsole();
    failSize = sizeof(vokPulsaret);
    failAt = 1;
    EXPECT_EQ(vokhost::create("vok.pulsaret~"), nullptr);
    failAt = -1;
    counted = -1;
    const std::vector<vokhost::ConsoleLine> lines = vokhost::console();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].str(), "vok.pulsaret~: could not create the object");
}

} // namespace
