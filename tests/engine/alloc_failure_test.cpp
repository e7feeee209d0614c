// An allocation failure while the engine is constructed releases what was taken and reaches
// the creator as std::bad_alloc. The global allocator of this program fails on request.
#include "engine/vokGranulator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {

int failCountdown = -1; // the allocation at which to fail; -1 never
long liveAllocations = 0;

class Silent : public vokGranulator {
public:
    using vokGranulator::vokGranulator;
    bool prepareGrain(vokGrain&) noexcept VOK_NONBLOCKING override { return true; }
    bool renderGrain(vokGrain&, double*, double*, std::int64_t) noexcept VOK_NONBLOCKING override {
        return true;
    }
};

} // namespace

void* operator new(std::size_t size) {
    if (failCountdown == 0) {
        failCountdown = -1;
        throw std::bad_alloc();
    }
    if (failCountdown > 0) {
        --failCountdown;
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    ++liveAllocations;
    return p;
}

// g++ cannot see that this pair replaces the global one, and warns about malloc and free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    if (p != nullptr) {
        --liveAllocations;
        std::free(p);
    }
}

void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

TEST(Construction, AllocationFailureReleasesWhatWasTaken) {
    // The pool, the active list and the free list are three allocations: fail each in turn.
    for (int failAt = 0; failAt < 3; ++failAt) {
        const long before = liveAllocations;
        failCountdown = failAt;
        EXPECT_THROW(Silent(64, 48000.0), std::bad_alloc) << failAt;
        failCountdown = -1;
        EXPECT_EQ(liveAllocations, before) << failAt;
    }
    const long before = liveAllocations;
    {
        Silent engine(64, 48000.0);
        EXPECT_EQ(liveAllocations, before + 3);
    }
    EXPECT_EQ(liveAllocations, before);
}
