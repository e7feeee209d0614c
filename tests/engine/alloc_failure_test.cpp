// An allocation failure while the engine is constructed releases what was taken and reaches
// the creator as std::bad_alloc. The global allocator of this program fails on request.
#include "engine/vokGranulator.h"

#include "tests/support/failing_allocator.h"

#include <gtest/gtest.h>

#include <new>

namespace {

int failCountdown = -1; // allocations let through before the one that fails; -1 never

bool countdown(std::size_t) {
    if (failCountdown < 0) {
        return false;
    }
    return failCountdown-- == 0;
}

class Silent : public vokGranulator {
public:
    using vokGranulator::vokGranulator;
    bool prepareGrain(vokGrain&) noexcept VOK_NONBLOCKING override { return true; }
    bool renderGrain(vokGrain&, double*, double*, std::int64_t) noexcept VOK_NONBLOCKING override {
        return true;
    }
};

} // namespace

TEST(Construction, AllocationFailureReleasesWhatWasTaken) {
    failingAllocator::shouldFail = countdown;
    // The pool, the active list and the free list are three allocations: fail each in turn.
    for (int failAt = 0; failAt < 3; ++failAt) {
        const long before = failingAllocator::live;
        failCountdown = failAt;
        EXPECT_THROW(Silent(64, 48000.0), std::bad_alloc) << failAt;
        failCountdown = -1;
        EXPECT_EQ(failingAllocator::live, before) << failAt;
    }
    const long before = failingAllocator::live;
    {
        Silent engine(64, 48000.0);
        EXPECT_EQ(failingAllocator::live, before + 3);
    }
    EXPECT_EQ(failingAllocator::live, before);
}
