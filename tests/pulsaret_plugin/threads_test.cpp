// vok.pulsaret~ under threads: messages, bindings, buffer changes and double-clicks from other
// threads while the host's audio thread renders, and two threads binding one role at once.
#include "pulsaret_plugin_fixture.h"

#include <atomic>
#include <latch>
#include <string>

namespace {

using vokhost::LockCounts;

// Two threads send messages while this one changes the buffers. What can be checked exactly is
// read after both are joined and the audio has stopped: balanced locks, the reference count and
// one error line per round.
TEST_F(PulsaretTest, MessagesAndBufferChangesArriveWhileTheAudioThreadRenders) {
    tables();
    buffer("other", ramp());
    t_pulsaret* x = make("wave1 window wave2");
    send(x, "setDensity 2000");
    send(x, "start 1");
    ASSERT_TRUE(vokhost::startLive());
    const std::uint64_t first = vokhost::blockCount();

    constexpr int kRounds = 300;
    std::thread parameters([&] {
        for (int i = 0; i < kRounds; ++i) {
            // f runs from 0 to 16, so glisson sweeps -8 to 8, morph 0 to 1, width 0 to 16/17 and
            // density 500 to 2100.
            const double f = static_cast<double>(i % 17);
            sendFloat(x, "setCps", 100.0 + 40.0 * f);
            sendFloat(x, "setRndCps", f);
            sendFloat(x, "setGlisson", f - 8.0);
            sendFloat(x, "setMorph", f / 16.0);
            sendFloat(x, "setLength", 1.0 + f);
            sendFloat(x, "setWidth", f / 17.0);
            sendFloat(x, "setDensity", 500.0 + 100.0 * f);
            send(x, i % 3 == 0 ? "interp 1" : "interp 0");
            send(x, i % 2 == 0 ? "setPanningMode 1" : "setPanningMode 0");
            send(x, "start 7"); // refused, with a console line
            send(x, "grain");
            send(x, "info");
        }
    });
    std::thread bindings([&] {
        for (int i = 0; i < kRounds; ++i) {
            send(x, i % 2 == 0 ? "setWave2 other" : "setWave2 wave2");
            send(x, "setbuf wave1 window");
            // Every fifth round names a buffer that does not exist. The last round, 299, binds
            // "window" here and "wave2" above, so the test ends with all three roles on existing
            // buffers.
            send(x, i % 5 == 0 ? "setWindowing missing" : "setWindowing window");
            vokhost::doubleClick(ob(x));
            vokhost::assist(ob(x), ASSIST_OUTLET, 2);
        }
    });
    // Changes of the buffers, with their notifications, from this thread.
    for (int i = 0; i < kRounds / 10; ++i) {
        ASSERT_TRUE(vokhost::fillBuffer("other", i % 2 == 0 ? sine() : ramp()));
        // The length goes from 128 to 157 frames, so the table changes size under a running voice.
        ASSERT_TRUE(vokhost::resizeBuffer("wave1", kTableFrames / 2 + i, 1));
        ASSERT_TRUE(vokhost::deleteBuffer("wave2"));
        buffer("wave2", ramp());
    }
    parameters.join();
    bindings.join();
    ASSERT_TRUE(waitForBlocks(first, 20));
    vokhost::stopLive();

    // Read after stopLive(), when no block can be halfway between a lock and its unlock. The check
    // for more than zero keeps the equality from passing as 0 == 0.
    const LockCounts claims = vokhost::lockCounts();
    EXPECT_GT(claims.locks, 0);
    EXPECT_EQ(claims.locks, claims.unlocks);
    // One reference for each of the three roles, however often they were rebound.
    EXPECT_EQ(vokhost::bufferRefCount(), refsBefore + 3);
    // Only the refused "start 7" may post an error, so binding "missing" must not add one.
    EXPECT_EQ(errors().size(), static_cast<std::size_t>(kRounds));
    EXPECT_EQ(vokhost::outletInts(ob(x), 2).size(), static_cast<std::size_t>(kRounds));
}

TEST_F(PulsaretTest, AnObjectFreedWhileTheAudioThreadRendersLeavesTheChainFirst) {
    tables();
    t_pulsaret* keep = make("wave1 window wave2");
    send(keep, "start 1");
    ASSERT_TRUE(vokhost::startLive());
    for (int i = 0; i < 20; ++i) {
        t_pulsaret* x = make("wave1 window wave2");
        send(x, "setDensity 3000");
        send(x, "start 1");
        ASSERT_TRUE(vokhost::compile());
        ASSERT_TRUE(waitForBlocks(vokhost::blockCount(), 2));
        // Frees x while audio still runs; the fixture's destroy() also forgets it, so TearDown
        // does not free it twice.
        destroy(x);
    }
    vokhost::stopLive();
    const LockCounts claims = vokhost::lockCounts();
    EXPECT_EQ(claims.locks, claims.unlocks);
    // Only the three references of keep remain.
    EXPECT_EQ(vokhost::bufferRefCount(), refsBefore + 3);
}

// Both threads find the role unbound and make a reference; the role keeps exactly one.
TEST_F(PulsaretTest, TwoThreadsBindingOneRoleAtOnceLeaveOneReference) {
    tables();
    t_pulsaret* running = make("wave1 window wave2");
    send(running, "start 1");
    ASSERT_TRUE(vokhost::startLive());
    const char* messages[] = {"setWave1", "setWindowing", "setWave2"};
    for (int round = 0; round < 150; ++round) {
        const char* message = messages[round % 3];
        t_pulsaret* x = make();
        // A new latch each round releases both threads together, so that their bindings overlap.
        std::latch start(2);
        auto bind = [&](const char* name) {
            start.arrive_and_wait();
            vokhost::send(ob(x), message, {vokhost::atomSym(name)});
        };
        std::thread a(bind, "wave1");
        std::thread b(bind, "wave2");
        a.join();
        b.join();
        // Three references belong to running and one to x; a leaked loser would make five.
        ASSERT_EQ(vokhost::bufferRefCount(), refsBefore + 4) << message << " round " << round;
        const t_symbol* names[] = {x->wave1Name, x->windowName, x->wave2Name};
        const t_buffer_ref* refs[] = {x->wave1Ref, x->windowRef, x->wave2Ref};
        // The arrays share the order of messages: round 4 gives role 1, the window.
        const std::size_t role = static_cast<std::size_t>(round % 3);
        EXPECT_NE(refs[role], nullptr);
        // Either thread may win. gensym returns one pointer per name, so comparing pointers is
        // enough.
        EXPECT_TRUE(names[role] == gensym("wave1") || names[role] == gensym("wave2"));
        destroy(x);
        EXPECT_EQ(vokhost::bufferRefCount(), refsBefore + 3);
    }
    vokhost::stopLive();
}

} // namespace
