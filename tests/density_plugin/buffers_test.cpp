// vok.density~'s buffers: binding from creation arguments and messages, silence while a buffer
// is missing or unusable, the claims of a block, notifications, views and the signal chain's
// rate.
#include "density_fixture.h"

#include <atomic>
#include <functional>
#include <thread>

namespace {

using vokhost::BufferData;
using vokhost::LockCounts;

// Runs vok.density~ objects inside the test host and checks how they get from buffer names to
// sound. Creation arguments and messages bind a sample and a window role, each with its own name
// and reference. In a block the object claims the samples of both buffers, runs its engine if both
// are usable, and releases what it claimed; otherwise it outputs silence and the engine's
// requests, clock and grains wait. The tests read the engine's fields directly next to the
// rendered output, and use the host's lock and notification counters to show that claims and
// releases balance.
TEST_F(DensityTest, CreationArgumentsBindTheSampleThenTheWindow) {
    t_density* both = make("vok.density~ snd win extra");
    EXPECT_EQ(both->sampleName, gensym("snd"));
    EXPECT_EQ(both->windowName, gensym("win"));
    EXPECT_NE(both->sampleRef, nullptr);
    EXPECT_NE(both->windowRef, nullptr);

    t_density* one = make("vok.density~ snd");
    EXPECT_EQ(one->sampleName, gensym("snd"));
    EXPECT_EQ(one->windowName, nullptr);
    EXPECT_EQ(one->windowRef, nullptr);
    EXPECT_TRUE(lines().empty());
}

// A number takes up its argument position without binding anything, so the name after it still
// lands on the window. The grain message sent meanwhile is kept and served once the sample is
// bound.
TEST_F(DensityTest, ANumberFirstBindsTheWindowOnlyAndTheObjectWaitsForItsSample) {
    buffer("snd", ramp(4096));
    buffer("win", flat(64));
    t_density* x = make("vok.density~ 5 win");
    EXPECT_EQ(x->sampleRef, nullptr);
    EXPECT_EQ(x->sampleName, nullptr);
    EXPECT_EQ(x->windowName, gensym("win"));
    EXPECT_NE(x->windowRef, nullptr);

    send(x, "grain");
    run(3);
    EXPECT_TRUE(silent(x));
    EXPECT_EQ(x->engine->grainRequests, 1); // the engine has not run
    // With one role unbound the block does not even claim the window that is there.
    EXPECT_EQ(vokhost::lockCounts(), (LockCounts{0, 0}));

    send(x, "setSample snd");
    run();
    EXPECT_FALSE(silent(x));
    EXPECT_EQ(x->engine->grainRequests, 0);
    // The grain asked for before the sample was bound is the one now sounding; no second message
    // was sent.
    EXPECT_EQ(x->engine->activeGrains, 1);
}

TEST_F(DensityTest, SetbufBindsUpToTwoNamesAndEachRoleKeepsItsReference) {
    t_density* x = make();
    // The third name has no role to go to and is dropped without a console line.
    send(x, "setbuf a b c");
    EXPECT_EQ(x->sampleName, gensym("a"));
    EXPECT_EQ(x->windowName, gensym("b"));
    t_buffer_ref* sampleRef = x->sampleRef;
    t_buffer_ref* windowRef = x->windowRef;
    ASSERT_NE(sampleRef, nullptr);
    ASSERT_NE(windowRef, nullptr);

    // With no arguments both roles keep their names; an empty message does not unbind.
    send(x, "setbuf");
    EXPECT_EQ(x->sampleName, gensym("a"));
    EXPECT_EQ(x->windowName, gensym("b"));

    // A number leaves its role as it was and does not stop the name after it.
    send(x, "setbuf 1 c");
    EXPECT_EQ(x->sampleName, gensym("a"));
    EXPECT_EQ(x->windowName, gensym("c"));

    send(x, "setSample d");
    send(x, "setWindowing e");
    EXPECT_EQ(x->sampleName, gensym("d"));
    EXPECT_EQ(x->windowName, gensym("e"));
    // Re-binding re-points the role's reference rather than making another.
    EXPECT_EQ(x->sampleRef, sampleRef);
    EXPECT_EQ(x->windowRef, windowRef);
    EXPECT_TRUE(lines().empty());
}

// The cases fall into two groups. If a role is unbound or its buffer does not exist, nothing is
// claimed. If both buffers exist but one has no frames or no channels, this shows only after
// claiming, so both claims are taken and must be given back.
TEST_F(DensityTest, MissingOrUnusableBuffersGiveSilenceAndTheEngineWaits) {
    struct Case {
        std::string name;
        std::string line;              ///< the object
        std::function<void()> buffers; ///< makes the case's buffers
        std::int64_t locksPerBlock;    ///< claims each block takes (and releases)
    };
    const std::vector<Case> cases = {
        {"unbound sample", "vok.density~ 0 win", [&] { buffer("win", flat(64)); }, 0},
        {"unbound window", "vok.density~ snd", [&] { buffer("snd", ramp(512)); }, 0},
        {"no sample buffer", "vok.density~ snd win", [&] { buffer("win", flat(64)); }, 0},
        {"no window buffer", "vok.density~ snd win", [&] { buffer("snd", ramp(512)); }, 0},
        {"empty sample", "vok.density~ snd win",
         [&] {
             buffer("snd", BufferData{0, 1, 44100.0, {}});
             buffer("win", flat(64));
         },
         2},
        {"sample of no channels", "vok.density~ snd win",
         [&] {
             buffer("snd", BufferData{512, 0, 44100.0, {}});
             buffer("win", flat(64));
         },
         2},
        {"empty window", "vok.density~ snd win",
         [&] {
             buffer("snd", ramp(512));
             buffer("win", BufferData{0, 1, 44100.0, {}});
         },
         2},
    };
    for (const Case& c : cases) {
        for (const char* name : {"snd", "win"}) {
            // Buffers left by the case before would turn a missing one into a usable one.
            if (vokhost::findBuffer(name)) {
                vokhost::deleteBuffer(name);
            }
        }
        c.buffers();
        // Reset after the buffers are made, so that the totals below come from this case's blocks.
        vokhost::resetCounters();
        t_density* x = make(c.line);
        send(x, "start 1");
        send(x, "grain");
        send(x, "grain");
        run(4);
        EXPECT_TRUE(silent(x)) << c.name;
        // Both grain messages are still counted after four blocks: requests add up while the
        // engine waits and are not dropped.
        EXPECT_EQ(x->engine->grainRequests, 2) << c.name;
        EXPECT_EQ(x->engine->activeGrains, 0) << c.name;
        EXPECT_EQ(x->engine->elapsed, 0u) << c.name; // the onset clock stands still
        // Four blocks with two claims each give 8 locks and 8 unlocks; in the cases without claims
        // both stay 0.
        EXPECT_EQ(vokhost::lockCounts(), (LockCounts{4 * c.locksPerBlock, 4 * c.locksPerBlock}))
            << c.name;
        // The object must go before the next case, whose blocks would otherwise run it too and add
        // its claims to the counts.
        destroy(x);
    }
}

TEST_F(DensityTest, SoundingGrainsPauseWhileTheSampleHasNoChannels) {
    buffer("snd", ramp(4096));
    buffer("win", flat(64));
    t_density* x = make("vok.density~ snd win");
    send(x, "grain");
    run(2);
    ASSERT_EQ(x->engine->activeGrains, 1);
    // A reference into the pool, not a copy, so the later checks read the grain's current state
    // against the values saved below.
    const vokGrain& g = x->engine->grains[static_cast<std::size_t>(x->engine->activeList[0])];
    const double envPhase = g.envPhase;
    const double phase = g.phase;
    const std::vector<double> before = output(x, 0);

    // Zero channels make the buffer exist but be unusable, which must freeze the grain rather than
    // end it.
    vokhost::resizeBuffer("snd", 4096, 0);
    run(3);
    EXPECT_TRUE(silent(x));
    EXPECT_EQ(g.envPhase, envPhase);
    EXPECT_EQ(g.phase, phase);
    EXPECT_EQ(x->engine->activeGrains, 1);

    // Back with its samples, the grain goes on from where it stood: the next 64 frames.
    buffer("snd", ramp(4096));
    run();
    const std::vector<double> after = output(x, 0);
    ASSERT_EQ(after.size(), 64u);
    for (std::size_t i = 0; i < after.size(); ++i) {
        // One block reads 64 of the 4096 frames, so the ramp has risen by 64 / 4096 = 0.015625,
        // and at level 0.5 by 0.0078125. Had the three silent blocks moved the grain, the
        // difference would be four times that.
        EXPECT_EQ(after[i], before[i] + 0.5 * 64.0 / 4096.0) << i;
    }
}

// Both claims are tried even when one fails, and the block must release the one that succeeded and
// not the one that failed. A stray unlock or a missing one would upset the buffer's count for its
// other users.
TEST_F(DensityTest, AFailedClaimLeavesTheBlockSilentAndOnlyTheOtherClaimIsReleased) {
    for (const std::string changing : {"snd", "win"}) {
        buffer("snd", ramp(512));
        buffer("win", flat(64));
        t_density* x = make("vok.density~ snd win");
        send(x, "grain");
        // A claim held elsewhere keeps a change of one buffer pending; its claims fail meanwhile.
        t_buffer_obj* held = vokhost::findBuffer(changing);
        ASSERT_NE(buffer_locksamples(held), nullptr);
        // The resize runs on its own thread because it waits until the claim held here is
        // released; on this thread it would never return.
        std::thread change([&] { vokhost::resizeBuffer(changing, 256, 1); });
        // Claims start to fail once the resize is pending. Until then a try may succeed and has to
        // be released at once, or the resize would wait for that claim as well.
        while (buffer_locksamples(held) != nullptr) {
            buffer_unlocksamples(held);
            std::this_thread::yield();
        }
        // The loop above made an unknown number of claims, so the block is judged by the
        // difference between two readings.
        const auto sampleBefore = vokhost::bufferLockCounts("snd");
        const auto windowBefore = vokhost::bufferLockCounts("win");
        run();
        const auto sampleAfter = vokhost::bufferLockCounts("snd");
        const auto windowAfter = vokhost::bufferLockCounts("win");
        // The release has to come before join, as the thread cannot finish its resize while this
        // claim is held.
        buffer_unlocksamples(held);
        change.join();

        EXPECT_TRUE(silent(x)) << changing;
        EXPECT_EQ(x->engine->grainRequests, 1) << changing;
        // The expected sample claims: none if the sample is the one changing, one if it is the
        // window. The window gets the opposite, 1 - claimed.
        const std::int64_t claimed = changing == "snd" ? 0 : 1;
        EXPECT_EQ(sampleAfter->locks - sampleBefore->locks, claimed) << changing;
        EXPECT_EQ(sampleAfter->unlocks - sampleBefore->unlocks, claimed) << changing;
        EXPECT_EQ(windowAfter->locks - windowBefore->locks, 1 - claimed) << changing;
        EXPECT_EQ(windowAfter->unlocks - windowBefore->unlocks, 1 - claimed) << changing;

        // The changed buffer has 256 frames and one channel and is usable again, so the waiting
        // request now sounds.
        run();
        EXPECT_FALSE(silent(x)) << changing;
        destroy(x);
    }
}

TEST_F(DensityTest, ABufferNotifiesEveryRoleBoundToIt) {
    buffer("snd", ramp(64));
    buffer("win", flat(64));
    buffer("other", flat(64));
    // One buffer in both roles means two references to it, so a single change is reported twice.
    t_density* same = make("vok.density~ snd snd");
    vokhost::resetCounters();
    vokhost::fillBuffer("snd", ramp(64).samples);
    EXPECT_EQ(vokhost::refNotifyCount(), 2);

    // Its two references to snd would otherwise live on into the counts that follow.
    destroy(same);
    t_density* x = make("vok.density~ snd win");
    vokhost::resetCounters();
    vokhost::fillBuffer("win", flat(64, 0.5f).samples);
    EXPECT_EQ(vokhost::refNotifyCount(), 1);
    vokhost::fillBuffer("other", flat(64, 0.5f).samples); // bound to no role
    EXPECT_EQ(vokhost::refNotifyCount(), 1);

    // A sender that has no name is ignored; the answer is always 0.
    t_density* nameless = make();
    // Sent by hand with an object that is no buffer and has no name: the handler must not forward
    // it to a reference, and the count stays at 1.
    EXPECT_EQ(object_method(ob(x), gensym("notify"), gensym("buffer"), gensym("buffer_modified"),
                            ob(nameless), ob(nameless)),
              nullptr);
    EXPECT_EQ(vokhost::refNotifyCount(), 1);
    // The same with no sender at all, which the handler must survive.
    EXPECT_EQ(object_method(ob(x), gensym("notify"), gensym("buffer"), gensym("buffer_modified"),
                            nullptr, nullptr),
              nullptr);
    EXPECT_EQ(vokhost::refNotifyCount(), 1);
}

// The views follow sample, then window. The names are chosen against the alphabet, so sorting them
// would fail the first check.
TEST_F(DensityTest, DoubleClickShowsTheBoundBuffersInRoleOrder) {
    buffer("zeta", ramp(64));
    buffer("alpha", flat(64));
    t_density* x = make("vok.density~ zeta alpha");
    ASSERT_TRUE(vokhost::doubleClick(ob(x)));
    EXPECT_EQ(vokhost::bufferViews(), (std::vector<std::string>{"zeta", "alpha"}));

    vokhost::resetCounters();
    // The role stays bound to the name but there is no buffer to show, so it is passed over and
    // the window still opens.
    vokhost::deleteBuffer("zeta");
    vokhost::doubleClick(ob(x));
    EXPECT_EQ(vokhost::bufferViews(), std::vector<std::string>{"alpha"});

    vokhost::resetCounters();
    vokhost::doubleClick(ob(make()));
    EXPECT_TRUE(vokhost::bufferViews().empty());
}

TEST_F(DensityTest, TheChainsRateBecomesTheOutputRateWhenPositive) {
    t_density* x = make();
    // The new rate reaches the object when the chain is compiled, so the check comes after
    // compile().
    vokhost::setSampleRate(48000.0);
    ASSERT_TRUE(vokhost::compile());
    EXPECT_EQ(x->engine->absoluteSR, 48000.0);
    // None of these is greater than 0, and NaN fails any such comparison, so the engine keeps the
    // 48000 from before. Zero would otherwise end up as the divisor of a grain's step.
    for (double rate : {0.0, -44100.0, std::numeric_limits<double>::quiet_NaN()}) {
        vokhost::setSampleRate(rate);
        ASSERT_TRUE(vokhost::compile());
        EXPECT_EQ(x->engine->absoluteSR, 48000.0) << rate;
    }
}

TEST_F(DensityTest, ASampleWithoutARateIsStillPlayedButHasNoDuration) {
    BufferData sample = ramp(1024);
    // The frames stay valid; with a rate of 0 only their length in seconds is unknown.
    sample.sampleRate = 0.0;
    buffer("snd", sample);
    buffer("win", flat(64));
    t_density* x = make("vok.density~ snd win");
    send(x, "setPhase 0.25");
    send(x, "grain");
    run();
    EXPECT_EQ(x->engine->sampleDuration, 0.0);
    EXPECT_EQ(x->engine->activeGrains, 1);
    send(x, "setSamplePosition 500");
    // With a duration of 0 a time cannot be turned into a phase, so the message leaves 0.25 in
    // place.
    EXPECT_EQ(x->engine->phase, 0.25);
    // A step of 0: the grain holds the frame it started on.
    for (double v : output(x, 0)) {
        // Phase 0.25 starts at frame 256 of 1024, where the ramp is 0.25; the flat window leaves
        // it as it is and level 0.5 halves it to 0.125.
        EXPECT_EQ(v, 0.5 * 0.25);
    }
}

TEST_F(DensityTest, ADeletedBufferSilencesTheObjectUntilANewOneTakesItsName) {
    buffer("snd", ramp(4096));
    buffer("win", flat(64));
    t_density* x = make("vok.density~ snd win");
    send(x, "grain");
    run();
    ASSERT_FALSE(silent(x));

    // The object keeps its name and reference; deleting the buffer only leaves them without a
    // target, so no claims are made.
    vokhost::deleteBuffer("snd");
    vokhost::resetCounters();
    run(2);
    EXPECT_TRUE(silent(x));
    EXPECT_EQ(vokhost::lockCounts(), (LockCounts{0, 0}));

    buffer("snd", ramp(4096));
    // No message is sent in between: the binding goes by name, and the grain that was sounding
    // before the deletion is heard again.
    run();
    EXPECT_FALSE(silent(x));
    // One block since the reset has made claims: one for the sample and one for the window, both
    // released.
    EXPECT_EQ(vokhost::lockCounts(), (LockCounts{2, 2}));
}

} // namespace
