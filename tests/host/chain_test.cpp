// The signal chain: dsp64, perform routines once per block with the host's vectors, offline and
// live, and objects leaving a running chain.
#include "host_fixture.h"

#include <algorithm>

namespace {

// Puts test objects into the signal chain with compile() and runs it either for a fixed number of
// blocks or live until stopLive(). The objects record what their dsp64 and perform routines were
// given, and the tests compare those fields with what the host reports. Compilation decides who
// joins: an object made later waits for the next one, while a freed object leaves at once. The
// helper refuses an empty span, so a missing signal cannot pass for a silent one.
bool all(std::span<const double> v, double value) {
    return !v.empty() && std::all_of(v.begin(), v.end(), [&](double s) { return s == value; });
}

TEST_F(HostTest, OfflineBlocksCallEachPerformRoutineOnce) {
    // Rate and vector size are set before compile(), which hands them to dsp64.
    vokhost::setSampleRate(48000.0);
    vokhost::setVectorSize(32);
    t_hosttest* a = make();
    t_hosttest* b = make();
    vokhost::send(ob(b), "mode 2"); // the dsp_add64 message and the function
    ASSERT_TRUE(vokhost::compile());
    EXPECT_EQ(sys_getsr(), 48000.0f);
    EXPECT_EQ(a->dspCalls, 1);
    EXPECT_EQ(a->dspRate, 48000.0);
    EXPECT_EQ(a->dspVectorSize, 32);
    EXPECT_NE(a->dspChain, nullptr);
    // The two inlets come first, with nothing connected, then the two outlets.
    EXPECT_EQ(std::vector<short>(a->dspCounts, a->dspCounts + 4), (std::vector<short>{0, 0, 1, 1}));

    ASSERT_TRUE(vokhost::runBlocks(1));
    EXPECT_EQ(a->performCalls, 1);
    // b added two routines, so it is called twice a block: 2 calls here and 6 after three blocks,
    // against 1 and 3 for a.
    EXPECT_EQ(b->performCalls, 2);
    EXPECT_EQ(a->performChain, a->dspChain);
    EXPECT_EQ(a->frames, 32);
    EXPECT_EQ(a->numIns, 2);
    EXPECT_EQ(a->numOuts, 2);
    EXPECT_EQ(a->user, nullptr);
    EXPECT_EQ(b->user, &b->user); // the function's user pointer, called second
    const std::span<const double> left = vokhost::signalOutput(ob(a), 0);
    ASSERT_EQ(left.size(), 32u);
    // The same address, not just equal values: signalOutput shows the memory the routine wrote to.
    EXPECT_EQ(a->outs[0], left.data());
    EXPECT_EQ(a->outs[1], vokhost::signalOutput(ob(a), 1).data());
    for (double* v : {a->ins[0], a->ins[1]}) {
        EXPECT_NE(v, a->outs[0]);
        EXPECT_NE(v, a->outs[1]);
    }
    EXPECT_TRUE(vokhost::signalOutput(ob(a), 2).empty());

    // Messages arrive between blocks.
    EXPECT_TRUE(all(vokhost::signalOutput(ob(a), 1), 0.0));
    vokhost::send(ob(a), "int 9");
    ASSERT_TRUE(vokhost::runBlocks(2));
    EXPECT_EQ(a->performCalls, 3);
    EXPECT_EQ(b->performCalls, 6);
    // Outlet 0 holds 3, in step with the third perform call, and outlet 1 the 9 that was sent
    // between the blocks.
    EXPECT_TRUE(all(vokhost::signalOutput(ob(a), 0), 3.0));
    EXPECT_TRUE(all(vokhost::signalOutput(ob(a), 1), 9.0));
    EXPECT_EQ(a->insSilent, 1); // inputs cleared again after the perform routine wrote them
    EXPECT_TRUE(vokhost::console().empty());
}

TEST_F(HostTest, FreedObjectsLeaveTheOfflineChain) {
    t_hosttest* a = make();
    t_hosttest* b = make();
    ASSERT_TRUE(vokhost::compile());
    ASSERT_TRUE(vokhost::runBlocks(2));
    destroy(a);
    EXPECT_TRUE(vokhost::signalOutput(ob(a), 0).empty());
    ASSERT_TRUE(vokhost::runBlocks(3));
    // Two blocks before the deletion and three after it; b went on without a new compile().
    EXPECT_EQ(b->performCalls, 5);
    t_hosttest* c = make();
    ASSERT_TRUE(vokhost::runBlocks(1));
    EXPECT_EQ(c->performCalls, 0); // joins at the next compilation
    ASSERT_TRUE(vokhost::compile());
    ASSERT_TRUE(vokhost::runBlocks(1));
    EXPECT_EQ(c->performCalls, 1);
    EXPECT_EQ(b->dspCalls, 2);
}

TEST_F(HostTest, PerformRoutinesAreAddedOnlyWhileCompiling) {
    t_hosttest* a = make();
    dsp_add64(nullptr, ob(a), nullptr, 0, nullptr);
    EXPECT_EQ(lines(), std::vector<std::string>{
                           "vok.hosttest~: dsp_add64: the signal chain is not being compiled"});
}

TEST_F(HostTest, LiveChainRunsBlocksWhileMessagesArrive) {
    vokhost::setVectorSize(16);
    t_hosttest* a = make();
    // Taken before the start, so that the difference at the end covers exactly the blocks of this
    // run.
    const std::uint64_t start = vokhost::blockCount();
    ASSERT_TRUE(vokhost::startLive());
    EXPECT_TRUE(vokhost::isLive());
    EXPECT_FALSE(vokhost::runBlocks(1)); // one runner at a time
    EXPECT_FALSE(vokhost::startLive());
    for (int i = 0; i < 200; ++i) {
        vokhost::send(ob(a), "int " + std::to_string(i));
    }
    ASSERT_TRUE(waitForBlocks(start, 200));
    ASSERT_TRUE(vokhost::compile()); // recompiled while running
    EXPECT_EQ(a->dspCalls, 2);
    // The audio thread is still writing this counter, hence the atomic read through field().
    const long before = field(a->performCalls).load();
    ASSERT_TRUE(waitForBlocks(vokhost::blockCount(), 50));
    EXPECT_GT(field(a->performCalls).load(), before);
    vokhost::stopLive();
    EXPECT_FALSE(vokhost::isLive());
    // Exact only because the chain has stopped: one call for each block, with none lost to the
    // recompilation.
    EXPECT_EQ(static_cast<std::uint64_t>(a->performCalls), vokhost::blockCount() - start);
    EXPECT_EQ(a->frames, 16);
    EXPECT_EQ(a->lastLong, 199);
    EXPECT_EQ(lines().size(), 2u); // the two refused runners
}

TEST_F(HostTest, ObjectFreedWhileTheLiveChainRuns) {
    t_hosttest* a = make();
    t_hosttest* b = make();
    vokhost::send(ob(a), "probefree 1");
    const std::uint64_t start = vokhost::blockCount();
    ASSERT_TRUE(vokhost::startLive());
    ASSERT_TRUE(waitForBlocks(start, 50));
    destroy(a);
    const long before = field(b->performCalls).load();
    // Counts from a fresh blockCount(), so all 50 blocks come after the deletion.
    ASSERT_TRUE(waitForBlocks(vokhost::blockCount(), 50));
    EXPECT_GT(field(b->performCalls).load(), before);
    vokhost::stopLive();
    // Asked of b, since a no longer exists.
    vokhost::send(ob(b), "late");
    EXPECT_EQ(vokhost::outletInts(ob(b), 2), std::vector<t_atom_long>{0});
}

} // namespace
