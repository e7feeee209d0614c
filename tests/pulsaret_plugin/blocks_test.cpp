// vok.pulsaret~ in the signal chain: blocks that sound as the voice renders them, silent blocks
// while a buffer is missing, empty or without channels (the grains paused meanwhile), and the
// claims each block takes and releases.
#include "pulsaret_plugin_fixture.h"
#include "tests/support/engine_support.h"
#include "tests/support/simd_forced.h"
#include "tests/support/voice_state.h"

#include <thread>

namespace {

using vokhost::LockCounts;

// A second voice, built outside the host and given the object's state, renders the same tables in
// step with the object. The outputs must be equal double for double, so the object may add nothing
// to what the voice renders.
TEST_F(PulsaretTest, ValidBuffersSoundAsTheVoiceRendersTheirTables) {
    tables();
    t_pulsaret* x = make("wave1 window wave2");
    // The random amounts are not zero, so the two outputs can only stay equal while both voices
    // draw the same random values.
    for (const char* m : {"setPanningMode 1", "setWidth 0.3", "setMorph 0.25", "setRndMorph 0.5",
                          "setCps 660", "setRndCps 7", "setGlisson -5", "setLength 12",
                          "setRndLength 0.4", "setDensity 400", "interp 1", "start 1", "grain"}) {
        ASSERT_TRUE(send(x, m)) << m;
    }
    ASSERT_TRUE(vokhost::compile());
    vokPulsaret voice(1024, 44100.0);
    // Copied after the messages and the compile and before the first block, so the twin starts
    // with the same settings and with the grain request still waiting.
    copyState(*x->engine, voice);
    const std::vector<float> wave1 = sine(), window = hann(), wave2 = ramp();
    std::vector<double> left(64), right(64);
    bool sounded = false;
    for (int block = 0; block < 40; ++block) {
        // Reset for each block, so that the counts below are those of one block and not a running
        // total.
        vokhost::resetCounters();
        ASSERT_TRUE(vokhost::runBlocks(1));
        voice.Processing(left.data(), right.data(), 64, tableOf(wave1), tableOf(window),
                         tableOf(wave2));
        // An assertion that ends the test: once one block differs, the states have parted and
        // later differences would say nothing new.
        ASSERT_EQ(output(x, 0), left) << "block " << block;
        ASSERT_EQ(output(x, 1), right) << "block " << block;
        EXPECT_EQ(x->engine->activeGrains.load(), voice.activeGrains.load());
        // Two silent outputs would be equal as well, so the test also demands that some block
        // sounded.
        sounded = sounded || !silent(x);
        // Three claims, each released within its block.
        EXPECT_EQ(vokhost::lockCounts(), (LockCounts{3, 3}));
        for (const char* name : {"wave1", "window", "wave2"}) {
            EXPECT_EQ(vokhost::bufferLockCounts(name), (LockCounts{1, 1})) << name;
        }
    }
    EXPECT_TRUE(sounded);
    EXPECT_NE(output(x, 0), output(x, 1)); // panned off the centre
    EXPECT_GT(x->engine->activeGrains.load(), 1);
}

// A dense stream through the object's vector kernels (VOK_SIMD's, or the CPU's best) and through
// a twin object held to the scalar renderer: the same bits in every block.
TEST_F(PulsaretTest, TheVectorKernelsSoundAsTheScalarRenderer) {
    tables();
    t_pulsaret* vector = make("wave1 window wave2");
    t_pulsaret* scalar = make("wave1 window wave2");
    // Without this check a fallback to the scalar renderer would go unnoticed, and the test would
    // compare that renderer with itself.
    EXPECT_EQ(vector->engine->simd.path, forcedSimdPath());
    // Replaced before the first block, so that the twin renders its whole stream without vector
    // kernels.
    scalar->engine->simd = vokSimdKernels{};
    for (t_pulsaret* x : {vector, scalar}) {
        // The same seed in both voices makes them draw the same random lengths, onsets, pitches
        // and positions.
        x->engine->rngState = 12345;
        for (const char* m :
             {"setCps 300", "setRndCps 12", "setGlisson 4", "setRndGlisson 3", "setRndMorph 1",
              "setAttack 0.4", "setDecay 0.3", "setLength 40", "setRndLength 0.5",
              "setDensity 3000", "setRndDensity 0.5", "setWidth 0.5", "interp 1", "start 1"}) {
            ASSERT_TRUE(send(x, m)) << m;
        }
    }
    ASSERT_TRUE(vokhost::compile());
    for (int block = 0; block < 120; ++block) {
        // Switched in both objects while grains are sounding: blocks 0 to 59 compare two point
        // interpolation, blocks 60 to 119 reading without it.
        if (block == 60) {
            send(vector, "interp 0");
            send(scalar, "interp 0");
        }
        ASSERT_TRUE(vokhost::runBlocks(1));
        // Compared by bits because == takes 0.0 and -0.0 for equal and a NaN for different from
        // itself.
        ASSERT_TRUE(sameBits(output(vector, 0), output(scalar, 0))) << "block " << block;
        ASSERT_TRUE(sameBits(output(vector, 1), output(scalar, 1))) << "block " << block;
    }
    EXPECT_FALSE(silent(vector));
    // Many more grains than a vector holds.
    EXPECT_GT(vector->engine->activeGrains.load(), 32);
}

/// Objects over the three tables whose one long grain has sounded in the first block.
class PulsaretBlocks : public PulsaretTest {
protected:
    /// Null when the first block did not sound.
    t_pulsaret* soundingGrain() {
        tables();
        t_pulsaret* x = make("wave1 window wave2");
        // The length is in milliseconds. At 44100 Hz, 500 ms are 22050 samples, about 344 blocks
        // of 64, so the grain outlasts the few blocks these tests run.
        send(x, "setLength 500");
        send(x, "grain");
        vokhost::compile();
        vokhost::runBlocks(1);
        return !silent(x) && x->engine->activeGrains.load() == 1 ? x : nullptr;
    }

    // Finds the grain's slot in the pool through the first entry of the active list. The result is
    // a reference, so a caller that keeps it sees the grain's later phases; it must not be used
    // once the object is destroyed.
    static const vokGrain& firstGrain(t_pulsaret* x) {
        return x->engine->grains[static_cast<std::size_t>(x->engine->activeList[0])];
    }
};

// The first two leave the role's reference without a buffer; the last two leave a buffer that
// exists but holds nothing to read.
enum class Fault { Deleted, Renamed, Empty, NoChannels };

struct FaultCase {
    Fault fault;
    const char* description;
    bool locks; ///< the silent blocks still claim the three buffers
};

// Runs every fault in every role, twelve cases, each with a new object whose grain is already
// sounding.
TEST_F(PulsaretBlocks, AnyUnusableBufferSilencesTheBlockAndPausesTheGrains) {
    const FaultCase faults[] = {{Fault::Deleted, "deleted while the chain runs", false},
                                {Fault::Renamed, "bound to a name without a buffer", false},
                                {Fault::Empty, "of no frames", true},
                                {Fault::NoChannels, "of no channels", true}};
    const char* roles[] = {"wave1", "window", "wave2"};
    const char* messages[] = {"setWave1", "setWindowing", "setWave2"};
    for (const FaultCase& f : faults) {
        for (std::size_t r = 0; r < 3; ++r) {
            SCOPED_TRACE(std::string(roles[r]) + " " + f.description);
            t_pulsaret* x = soundingGrain();
            ASSERT_NE(x, nullptr);
            const vokGrain& g = firstGrain(x);
            // A copy, whereas g refers to the live grain: comparing the two shows whether the
            // silent blocks moved it.
            const vokGrain paused = g;

            switch (f.fault) {
            case Fault::Deleted:
                ASSERT_TRUE(vokhost::deleteBuffer(roles[r]));
                break;
            case Fault::Renamed:
                send(x, std::string(messages[r]) + " nowhere");
                break;
            case Fault::Empty:
                emptyBuffer(roles[r], 0, 1);
                break;
            case Fault::NoChannels:
                emptyBuffer(roles[r], kTableFrames, 0);
                break;
            }
            // After the fault is in place, so that claims taken while setting it up are not
            // counted.
            vokhost::resetCounters();
            // Asked for during the silence: the request must neither be lost nor start a grain
            // before the buffers can be read again.
            send(x, "grain");
            ASSERT_TRUE(vokhost::runBlocks(3));
            EXPECT_TRUE(silent(x));
            EXPECT_EQ(g.envPhase, paused.envPhase);
            EXPECT_EQ(g.phase, paused.phase);
            EXPECT_EQ(x->engine->activeGrains.load(), 1);
            EXPECT_EQ(x->engine->grainRequests.load(), 1);
            // Three blocks with three claims make 9. When a role has no buffer the count is 0, so
            // the two usable buffers are not claimed either.
            const std::int64_t claims = f.locks ? 9 : 0;
            EXPECT_EQ(vokhost::lockCounts(), (LockCounts{claims, claims}));

            // Usable again: the paused grain goes on, and the waiting request is served.
            const std::vector<float> contents[] = {sine(), hann(), ramp()};
            buffer(roles[r], contents[r]);
            // Only the renamed role needs this binding; for the other faults the role already
            // carries this name.
            send(x, std::string(messages[r]) + " " + roles[r]);
            ASSERT_TRUE(vokhost::runBlocks(1));
            EXPECT_FALSE(silent(x));
            EXPECT_EQ(x->engine->activeGrains.load(), 2);
            // One block moves the envelope by 64 increments. Had the three silent blocks counted
            // too, it would have moved by 256. The tolerance allows for the rounding of 64
            // separate additions against one multiplication.
            EXPECT_NEAR(g.envPhase, paused.envPhase + 64 * paused.envIncrement, 1e-12);
            destroy(x);
        }
    }
}

// A claim fails while a change of the buffer waits for an earlier claim to be released.
TEST_F(PulsaretBlocks, ABufferBeingChangedSilencesTheBlockAndOnlyTheOtherClaimsAreReleased) {
    t_pulsaret* x = soundingGrain();
    ASSERT_NE(x, nullptr);
    const vokGrain& g = firstGrain(x);
    const double envPhase = g.envPhase;

    t_buffer_obj* window = vokhost::findBuffer("window");
    float* held = buffer_locksamples(window);
    ASSERT_NE(held, nullptr);
    // The change cannot go through while the claim above is held, which keeps the buffer in its
    // waiting state for as long as the test needs it.
    std::thread change([] { vokhost::fillBuffer("window", ramp()); });
    // A refused claim is the sign that the other thread has begun to wait. Claims granted before
    // that are given back at once, so that the first one is the only one outstanding.
    while (buffer_locksamples(window) != nullptr) {
        buffer_unlocksamples(window);
        std::this_thread::yield();
    }
    // The loop above claimed the window an unknown number of times; those claims must not enter
    // the counts.
    vokhost::resetCounters();
    ASSERT_TRUE(vokhost::runBlocks(2));
    EXPECT_TRUE(silent(x));
    EXPECT_EQ(g.envPhase, envPhase);
    EXPECT_EQ(vokhost::bufferLockCounts("wave1"), (LockCounts{2, 2}));
    // The refused claims are not counted, and a release without a claim would show here as a
    // second number above 0.
    EXPECT_EQ(vokhost::bufferLockCounts("window"), (LockCounts{0, 0}));
    EXPECT_EQ(vokhost::bufferLockCounts("wave2"), (LockCounts{2, 2}));

    // Must come before the join, since the thread waits for this claim and the join would never
    // return.
    buffer_unlocksamples(window);
    change.join();
    ASSERT_TRUE(vokhost::runBlocks(1));
    EXPECT_FALSE(silent(x));
    // The second sample is that of the ramp, so the block read the contents written by the delayed
    // change.
    EXPECT_EQ(x->engine->window.data[1], ramp()[1]);
}

TEST_F(PulsaretTest, AnUnboundRoleSilencesTheObjectUntilItNamesABuffer) {
    tables();
    // A number in the first place leaves the first role unbound, while the other two are bound to
    // usable tables.
    t_pulsaret* x = make("5 window wave2");
    send(x, "grain");
    ASSERT_TRUE(vokhost::compile());
    ASSERT_TRUE(vokhost::runBlocks(2));
    EXPECT_TRUE(silent(x));
    EXPECT_EQ(vokhost::lockCounts(), (LockCounts{0, 0}));
    send(x, "setWave1 not-yet");
    ASSERT_TRUE(vokhost::runBlocks(2));
    EXPECT_TRUE(silent(x));
    // The request made before compiling has outlasted four silent blocks.
    EXPECT_EQ(x->engine->grainRequests.load(), 1);

    send(x, "setWave1 wave1");
    ASSERT_TRUE(vokhost::runBlocks(1));
    EXPECT_FALSE(silent(x));
    EXPECT_EQ(x->engine->activeGrains.load(), 1);
    // The counters were not reset in between, so these three claims are those of the single block
    // that sounded.
    EXPECT_EQ(vokhost::lockCounts(), (LockCounts{3, 3}));
}

TEST_F(PulsaretTest, OneBufferInTwoRolesIsClaimedForEachRole) {
    buffer("shared", sine());
    buffer("window", hann());
    t_pulsaret* x = make("shared window shared");
    send(x, "grain");
    ASSERT_TRUE(vokhost::compile());
    ASSERT_TRUE(vokhost::runBlocks(2));
    EXPECT_FALSE(silent(x));
    // Two blocks with two roles each make four claims; the window, in one role, gets two.
    EXPECT_EQ(vokhost::bufferLockCounts("shared"), (LockCounts{4, 4}));
    EXPECT_EQ(vokhost::bufferLockCounts("window"), (LockCounts{2, 2}));
}

TEST_F(PulsaretTest, InfoAfterBlocksSendsTheCountOfSoundingGrains) {
    tables();
    t_pulsaret* x = make("wave1 window wave2");
    for (int i = 0; i < 3; ++i) {
        send(x, "grain");
    }
    ASSERT_TRUE(vokhost::compile());
    ASSERT_TRUE(vokhost::runBlocks(1));
    // One block serves all three waiting requests.
    EXPECT_EQ(x->engine->grainRequests.load(), 0);
    send(x, "info");
    EXPECT_EQ(vokhost::outletInts(ob(x), 2), std::vector<t_atom_long>{3});

    // An automatic stream, whose first onset comes at the interval the manual grains set.
    send(x, "setDensity 800");
    send(x, "start 1");
    ASSERT_TRUE(vokhost::runBlocks(100));
    send(x, "info");
    // The outlet's record keeps the earlier answers, so the latest is the last.
    const t_atom_long sounding = vokhost::outletInts(ob(x), 2).back();
    EXPECT_EQ(sounding, x->engine->activeGrains.load());
    EXPECT_GT(sounding, 3);

    // Silent blocks leave the count as it was.
    ASSERT_TRUE(vokhost::deleteBuffer("window"));
    ASSERT_TRUE(vokhost::runBlocks(5));
    send(x, "info");
    EXPECT_EQ(vokhost::outletInts(ob(x), 2).back(), sounding);
}

TEST_F(PulsaretTest, ABufferResizedBetweenBlocksIsReadAtItsNewSize) {
    tables();
    t_pulsaret* x = make("wave1 window wave2");
    send(x, "grain");
    ASSERT_TRUE(vokhost::compile());
    ASSERT_TRUE(vokhost::runBlocks(1));
    EXPECT_EQ(x->engine->wave2.frames, kTableFrames);
    // Frames and channels both change, and no message is sent to the object: the next block must
    // take the new size from the buffer itself.
    ASSERT_TRUE(vokhost::resizeBuffer("wave2", 32, 2));
    ASSERT_TRUE(vokhost::runBlocks(1));
    EXPECT_EQ(x->engine->wave2.frames, 32);
    EXPECT_EQ(x->engine->wave2.channels, 2);
    EXPECT_EQ(x->engine->wave1.frames, kTableFrames);
}

} // namespace
