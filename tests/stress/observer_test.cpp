// The block observer: called once after every block, offline and live, on the thread that ran
// it, with that block's outputs; removed, it is called no more.
#include "stress_support.h"

#include "density/density_record.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

namespace {

/// Records the first left sample of each of its first blocks, in storage it holds already.
class FirstSamples final : public vokhost::BlockObserver {
public:
    explicit FirstSamples(const t_object* x) : x_(x) {}

    // The call count doubles as the index of the slot to write, so the first block lands in slot
    // 0. The samples and sizes go in before the count is raised, so a thread that reads the new
    // count also finds the entries that belong to it.
    void afterBlock() noexcept VOK_NONBLOCKING override {
        const std::span<const double> left = vokhost::blockOutput(x_, 0);
        const std::int64_t n = calls.load(std::memory_order_relaxed);
        // From the ninth block on the arrays are full and blocks are only counted, so a live run
        // of any length stays within the fixed storage.
        if (n < static_cast<std::int64_t>(first.size())) {
            // An outlet without samples records -1.0, which the tests can tell from the 0.0 of a
            // silent block.
            first[static_cast<std::size_t>(n)] = left.empty() ? -1.0 : left[0];
            sizes[static_cast<std::size_t>(n)] = left.size();
        }
        phantom += vokhost::blockOutput(x_, 2).empty() ? 0 : 1;
        calls.fetch_add(1);
    }

    std::atomic<std::int64_t> calls{0};
    std::array<double, 8> first{};
    std::array<std::size_t, 8> sizes{};
    int phantom = 0; ///< blocks that showed a third signal outlet

private:
    const t_object* x_;
};

class BlockObserverTest : public ::testing::Test {
protected:
    // The buffers exist before the object that names them, and the vector size is set before the
    // compile that uses it.
    void SetUp() override {
        vokhost::setSearchPath({VOK_EXTERNALS_DIR});
        ASSERT_TRUE(vokhost::load("vok.density~"));
        // A constant sample and window: a manual grain sounds from its block's first sample.
        ASSERT_TRUE(
            vokhost::setBuffer("obs-snd", {256, 1, 44100.0, std::vector<float>(256, 1.0f)}));
        ASSERT_TRUE(
            vokhost::setBuffer("obs-win", {256, 1, 44100.0, std::vector<float>(256, 1.0f)}));
        x_ = vokhost::create("vok.density~ obs-snd obs-win");
        ASSERT_NE(x_, nullptr);
        vokhost::setVectorSize(32);
        ASSERT_TRUE(vokhost::compile());
    }

    // Live mode stops first, so that no audio thread is running blocks while the observer, the
    // object and its buffers go.
    void TearDown() override {
        vokhost::stopLive();
        vokhost::setBlockObserver(nullptr);
        vokhost::destroy(x_);
        vokhost::deleteBuffer("obs-snd");
        vokhost::deleteBuffer("obs-win");
        vokhost::setVectorSize(64);
    }

    t_object* x_ = nullptr;
};

// Slots 0 and 1 hold the two silent blocks, slot 2 the block after "grain" and slot 3 the one
// after that. The three blocks run without an observer must leave the count at 4.
TEST_F(BlockObserverTest, SeesEachOfflineBlockAsItsPerformRoutinesLeftIt) {
    FirstSamples seen(x_);
    vokhost::setBlockObserver(&seen);
    ASSERT_TRUE(vokhost::runBlocks(2));
    vokhost::send(x_, "grain");
    ASSERT_TRUE(vokhost::runBlocks(1));
    const double sounding = vokhost::signalOutput(x_, 0)[0];
    ASSERT_TRUE(vokhost::runBlocks(1));
    const double still = vokhost::signalOutput(x_, 0)[0];
    vokhost::setBlockObserver(nullptr);
    ASSERT_TRUE(vokhost::runBlocks(3));

    EXPECT_EQ(seen.calls.load(), 4);
    EXPECT_EQ(seen.first[0], 0.0);
    EXPECT_EQ(seen.first[1], 0.0);
    // Without this check a grain that never sounded would pass, as the next line would compare
    // zero with zero.
    EXPECT_NE(sounding, 0.0);
    EXPECT_EQ(seen.first[2], sounding);
    EXPECT_EQ(seen.first[3], still);
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(seen.sizes[k], 32u) << k;
    }
    EXPECT_EQ(seen.phantom, 0);
}

// The number of live blocks varies from run to run, so the observer's count is held against the
// host's own, read only once live mode has stopped.
TEST_F(BlockObserverTest, SeesEveryLiveBlockOnTheAudioThread) {
    FirstSamples seen(x_);
    vokhost::setBlockObserver(&seen);
    const std::uint64_t before = vokhost::blockCount();
    ASSERT_TRUE(vokhost::startLive());
    while (vokhost::blockCount() < before + 200) {
        std::this_thread::yield();
    }
    vokhost::stopLive();
    EXPECT_EQ(static_cast<std::uint64_t>(seen.calls.load()), vokhost::blockCount() - before);
    vokhost::setBlockObserver(nullptr);
    const std::uint64_t again = vokhost::blockCount();
    ASSERT_TRUE(vokhost::startLive());
    while (vokhost::blockCount() < again + 50) {
        std::this_thread::yield();
    }
    vokhost::stopLive();
    // The count still stands where the first live run left it, though at least 50 more blocks have
    // run since.
    EXPECT_EQ(static_cast<std::uint64_t>(seen.calls.load()), again - before);
}

} // namespace
