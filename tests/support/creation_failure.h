// An object's creation with one of its allocations failing: the allocations are numbered from
// the first of a given size (the object's own first one), and the one asked for throws
// std::bad_alloc inside the loaded module. Include it in one source file of a program with
// ENABLE_EXPORTS (it brings the program's failing operator new).
#pragma once

#include "host/include/vokhost.h"
#include "tests/support/failing_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace creationFailure {

struct Rule {
    std::size_t fromSize = 0;        ///< counting starts at the first allocation of this size
    int failAt = -1;                 ///< the allocation to fail, counted from there; -1 none
    int counted = -1;                ///< allocations counted so far; -1 before the first
    std::vector<std::size_t>* sizes; ///< the sizes seen, when failAt is -1
    bool failed = false;
};

inline Rule rule;

inline bool numbered(std::size_t size) {
    if (rule.counted < 0 && size == rule.fromSize) {
        rule.counted = 0;
    }
    if (rule.counted < 0 || rule.failed) {
        return false;
    }
    if (rule.failAt < 0) {
        // Within the room reserved: recording allocates nothing.
        if (rule.sizes->size() < rule.sizes->capacity()) {
            rule.sizes->push_back(size);
        }
        return false;
    }
    if (rule.counted++ == rule.failAt) {
        rule.failed = true;
        return true;
    }
    return false;
}

/// The sizes of the allocations a creation of `line` makes from the first of `fromSize` bytes on;
/// the object made is destroyed again.
inline std::vector<std::size_t> allocations(const std::string& line, std::size_t fromSize) {
    std::vector<std::size_t> sizes;
    sizes.reserve(4096);
    rule = Rule{fromSize, -1, -1, &sizes, false};
    failingAllocator::shouldFail = numbered;
    t_object* x = vokhost::create(line);
    failingAllocator::shouldFail = nullptr;
    EXPECT_NE(x, nullptr) << line;
    EXPECT_LT(sizes.size(), sizes.capacity()) << line;
    vokhost::destroy(x);
    return sizes;
}

/// Creates `line` with every one of its allocations failing in turn (after one creation that
/// gives the host's containers their room): each time the object is refused, with the host's
/// one console line, and nothing is left behind. `expected` are sizes that must be among those
/// allocations (what the test means to cover).
inline void expectEveryFailureRefused(const std::string& line, const std::string& object,
                                      std::size_t fromSize,
                                      const std::vector<std::size_t>& expected) {
    vokhost::destroy(vokhost::create(line));
    const std::vector<std::size_t> sizes = allocations(line, fromSize);
    for (const std::size_t size : expected) {
        EXPECT_NE(std::find(sizes.begin(), sizes.end(), size), sizes.end())
            << line << ": no allocation of " << size << " bytes";
    }
    for (int at = 0; at < static_cast<int>(sizes.size()); ++at) {
        SCOPED_TRACE(line + ": allocation " + std::to_string(at) + " of " +
                     std::to_string(sizes.size()) + ", " +
                     std::to_string(sizes[static_cast<std::size_t>(at)]) + " bytes");
        vokhost::clearConsole();
        const long live = failingAllocator::live;
        const std::int64_t refs = vokhost::bufferRefCount();
        rule = Rule{fromSize, at, -1, nullptr, false};
        failingAllocator::shouldFail = numbered;
        t_object* x = reinterpret_cast<t_object*>(1);
        EXPECT_NO_THROW(x = vokhost::create(line));
        failingAllocator::shouldFail = nullptr;
        EXPECT_TRUE(rule.failed);
        EXPECT_EQ(x, nullptr);
        if (x != nullptr && x != reinterpret_cast<t_object*>(1)) {
            vokhost::destroy(x);
        }
        {
            const std::vector<vokhost::ConsoleLine> lines = vokhost::console();
            EXPECT_EQ(lines.size(), 1u);
            if (!lines.empty()) {
                EXPECT_EQ(lines[0].str(), object + ": could not create the object");
            }
        }
        vokhost::clearConsole();
        EXPECT_EQ(failingAllocator::live, live);
        EXPECT_EQ(vokhost::bufferRefCount(), refs);
    }
    vokhost::clearConsole();
}

} // namespace creationFailure
