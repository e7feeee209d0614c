// vok.density~ while the host's audio thread renders: messages, bindings, buffer changes and
// releases from other threads. Run under the thread sanitizer, these show that every value
// crossing threads does so whole.
#include "density_fixture.h"
#include "tests/support/live_chain.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace {

using vokhost::BufferData;
using vokhost::LockCounts;

/// Runs body(0) … body(n − 1) on n threads that start together.
template <class F> void inParallel(int n, F body) {
    // Counts the threads that have arrived. Each adds itself and then waits for the count to reach
    // n, so no body starts before all the threads exist and the bodies can really overlap.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < n) {
                std::this_thread::yield();
            }
            body(t);
        });
    }
    // Joining here keeps `ready` and `body` alive for as long as the threads use them, since both
    // are captured by reference.
    for (std::thread& t : threads) {
        t.join();
    }
}

TEST_F(DensityTest, MessagesAndBufferChangesArriveWhileTheAudioThreadRenders) {
    buffer("snd", ramp(4096));
    buffer("other", ramp(1000, 22050.0));
    buffer("win", flat(256));
    t_density* x = make("vok.density~ snd win");
    send(x, "setDensity 2000");
    send(x, "start 1");
    ASSERT_TRUE(vokhost::startLive());
    // Ten rendered blocks show that the audio thread is running before the messages start.
    ASSERT_TRUE(waitForBlocks(vokhost::blockCount(), 10));
    const std::uint64_t before = vokhost::blockCount();

    constexpr int kRounds = 400;
    inParallel(4, [&](int thread) {
        for (int i = 0; i < kRounds; ++i) {
            // Each thread keeps to one role for all its rounds, so the four kinds of change race
            // with each other and with the renderer.
            switch (thread) {
            case 0: // parameters, waiting for a block now and then so that blocks are
                    // rendered among the messages however busy the machine is
                if (i % 100 == 99) {
                    EXPECT_TRUE(waitForBlocks(vokhost::blockCount(), 1));
                }
                // Runs from -12 to 12: i = 0 gives -12, i = 24 gives 12, and i = 25 starts again
                // at -12.
                send(x, "setPitch " + std::to_string(i % 25 - 12));
                send(x, "setRndPitch 7");
                send(x, "setPhase 0." + std::to_string(i % 10));
                send(x, "setSamplePosition " + std::to_string(i % 300));
                send(x, "reverse " + std::to_string(i % 2));
                send(x, "overlap " + std::to_string(1 + i % 64));
                send(x, "setLength " + std::to_string(1 + i % 50));
                send(x, "setRndLength 0.5");
                send(x, "setDensity " + std::to_string(100 + i));
                send(x, "setRndDensity 0.3");
                send(x, "setLevel 0.4");
                send(x, "setWidth 0.7");
                send(x, "setPanningMode " + std::to_string(i % 2));
                send(x, "interp " + std::to_string(i % 2));
                break;
            case 1: // manual grains and the grain count
                send(x, "grain");
                // One "info" a round, 400 in all; the count of integers from outlet 2 is checked
                // against this below.
                send(x, "info");
                break;
            case 2: // bindings
                send(x, i % 2 ? "setSample other" : "setSample snd");
                send(x, "setWindowing win");
                send(x, i % 3 ? "setbuf snd win" : "setbuf other");
                break;
            default: // buffer changes
                // The size moves between 500 and 899 frames and the channels between 1 and 2,
                // while the object may be bound to this buffer.
                vokhost::resizeBuffer("other", 500 + i, 1 + i % 2);
                vokhost::fillBuffer("win", flat(256, 0.25f + 0.5f * float(i % 2)).samples);
                // In every tenth round the buffer vanishes and comes back with 1000 frames, so
                // rendering and binding can also meet a missing name.
                if (i % 10 == 0) {
                    vokhost::deleteBuffer("other");
                    vokhost::setBuffer("other", ramp(1000, 22050.0));
                }
                break;
            }
        }
    });
    EXPECT_GT(vokhost::blockCount(), before);
    send(x, "start 0");
    vokhost::stopLive();

    const LockCounts locks = vokhost::lockCounts();
    EXPECT_GT(locks.locks, 0);
    // Compared only after the audio thread has stopped, when no block can be halfway between a
    // lock and its unlock.
    EXPECT_EQ(locks.locks, locks.unlocks);
    EXPECT_LE(x->engine->activeGrains, 64);
    EXPECT_EQ(vokhost::outletInts(ob(x), 2).size(), static_cast<std::size_t>(kRounds));
    // None of the messages or buffer changes may post anything, so any console line fails the test
    // and is shown.
    for (const vokhost::ConsoleLine& l : vokhost::console()) {
        ADD_FAILURE() << l.str();
    }
    // Compiles the chain first, because `make` cleared the flag, then renders offline with
    // whatever state the race left.
    run(4);
    for (long outlet = 0; outlet < 2; ++outlet) {
        for (double v : output(x, outlet)) {
            EXPECT_TRUE(std::isfinite(v));
        }
    }
}

TEST_F(DensityTest, RacingBindingsLeaveEachRoleOneReferenceAndObjectsFreeWhileRendering) {
    buffer("a", ramp(256));
    buffer("b", ramp(256));
    buffer("win", flat(64));
    // Taken before any object exists: the survivor adds two references, its sample and its window,
    // and each round's object two more.
    const std::int64_t refsBefore = vokhost::bufferRefCount();
    t_density* survivor = make("vok.density~ a win");
    send(survivor, "start 1");
    ASSERT_TRUE(vokhost::startLive());
    for (int round = 0; round < 100; ++round) {
        t_density* x = make();
        ASSERT_TRUE(vokhost::compile()); // the new object renders while it is bound
        inParallel(4, [&](int thread) {
            // Three of these lines set the sample and two set the window, so both roles are
            // contested whichever thread comes last.
            const char* lines[] = {"setSample a", "setSample b", "setbuf b win", "setWindowing a"};
            send(x, lines[thread]);
        });
        ASSERT_NE(x->sampleRef, nullptr);
        ASSERT_NE(x->windowRef, nullptr);
        EXPECT_TRUE(x->sampleName == gensym("a") || x->sampleName == gensym("b"));
        EXPECT_TRUE(x->windowName == gensym("a") || x->windowName == gensym("win"));
        // Two for the survivor and two for x. A replaced binding that kept its reference would
        // raise the count above this.
        EXPECT_EQ(vokhost::bufferRefCount(), refsBefore + 4) << round;
        send(survivor, "grain");
        // The fixture's `destroy` also forgets the object, so TearDown does not free it a second
        // time. The survivor is still rendering.
        destroy(x);
        EXPECT_EQ(vokhost::bufferRefCount(), refsBefore + 2) << round;
    }
    vokhost::stopLive();
    const LockCounts locks = vokhost::lockCounts();
    EXPECT_GT(locks.locks, 0);
    EXPECT_EQ(locks.locks, locks.unlocks);
    destroy(survivor);
    EXPECT_EQ(vokhost::bufferRefCount(), refsBefore);
}

} // namespace
