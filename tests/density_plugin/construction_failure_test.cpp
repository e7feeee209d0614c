// vok.density~ when memory runs out while its voice is built: the object is refused, nothing is
// leaked and no exception reaches the host. This program's global operator new fails on
// request, and the loaded module resolves operator new from it.
#include "density/density_record.h"
#include "host/include/vokhost.h"

#include "tests/support/failing_allocator.h"

#include <gtest/gtest.h>

#include <new>

namespace {

std::size_t failSize = 0; // the size of the allocation to fail; 0 never
int failSkip = 0;         // allocations of that size let through first

bool sizedFailure(std::size_t size) {
    if (failSize == 0 || size != failSize) {
        return false;
    }
    if (failSkip == 0) {
        failSize = 0;
        return true;
    }
    --failSkip;
    return false;
}

struct Failure {
    const char* what;
    std::size_t size;
    int skip;
};

TEST(DensityConstruction, AVoiceThatCannotBeBuiltRefusesTheObjectAndLeaksNothing) {
    failingAllocator::shouldFail = sizedFailure;
    vokhost::setSearchPath({VOK_DENSITY_DIR});
    ASSERT_TRUE(vokhost::load("vok.density~"));
    // Once, so that the host's own first-use allocations are behind us.
    vokhost::destroy(vokhost::create("vok.density~", {}));
    vokhost::clearConsole();

    constexpr std::size_t kPool = 64;
    const std::vector<Failure> failures = {
        {"the voice", sizeof(vokDensity), 0},
        {"the grain pool", kPool * sizeof(vokGrain), 0},
        {"the active list", kPool * sizeof(int), 0},
        {"the free list", kPool * sizeof(int), 1},
    };
    for (const Failure& f : failures) {
        const long before = failingAllocator::live;
        failSize = f.size;
        failSkip = f.skip;
        t_object* x = reinterpret_cast<t_object*>(1);
        EXPECT_NO_THROW(x = vokhost::create("vok.density~", {})) << f.what;
        EXPECT_EQ(failSize, 0u) << f.what << ": the allocation was not made";
        failSize = 0;
        EXPECT_EQ(x, nullptr) << f.what;
        {
            const std::vector<vokhost::ConsoleLine> lines = vokhost::console();
            ASSERT_EQ(lines.size(), 1u) << f.what;
            EXPECT_EQ(lines[0].str(), "vok.density~: could not create the object") << f.what;
        }
        vokhost::clearConsole();
        EXPECT_EQ(failingAllocator::live, before) << f.what;
    }

    // The refused objects left nothing behind in the signal chain, and creation works again.
    t_object* x = vokhost::create("vok.density~", {});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(reinterpret_cast<t_density*>(x)->engine->poolSize(), 64);
    EXPECT_TRUE(vokhost::runBlocks(2));
    EXPECT_EQ(vokhost::signalOutput(x, 0).size(), 64u);
    vokhost::destroy(x);
    EXPECT_TRUE(vokhost::console().empty());
}

} // namespace
