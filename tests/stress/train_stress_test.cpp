// vok.train~ in the host's live mode under a patch that misbehaves: message threads send every
// message and attribute with random values and floats into every inlet, one of them also makes
// and breaks cords between two trains and compiles the chain again at random block lengths and
// channel counts, and a buffer thread replaces, resizes, refills and deletes the waveform and
// envelope buffers, while the audio thread renders. Every output sample must stay finite, the
// trigger 0 or 1, the phase within [0, 1), and no voice may hold more pulsarets than its pool.
#include "stress_support.h"
#include "tests/support/live_chain.h"

#include "train/train_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace {

// Runs two connected instances under load and judges them by counters instead of by exact output.
// An observer called after each rendered block tallies bad samples while message, buffer and queue
// threads disturb the objects; the test reads the tallies once the chain has stopped. The order of
// setup matters: buffers, objects and cord first, then the observer, then the live chain. Teardown
// joins the message threads before it lowers the shared flag that lets the other two finish, then
// renders some undisturbed blocks and stops the chain. The random choices derive from one seed,
// with an offset for each generator.
constexpr int kTrainMessageThreads = 3;

/// Checks every sample of both trains' outlets after each block, on the audio thread.
class TrainCheck final : public vokhost::BlockObserver {
public:
    // Must hold two valid objects before the observer is installed: afterBlock dereferences both
    // without a null check, and reads them without a lock.
    std::array<const t_object*, 2> objects{};

    // Runs on the audio thread, so a bad sample only raises a counter here; the expectations that
    // can fail the test come after the chain has stopped.
    void afterBlock() noexcept VOK_NONBLOCKING override {
        blocks.fetch_add(1, std::memory_order_relaxed);
        for (const t_object* o : objects) {
            const auto* x = reinterpret_cast<const t_train*>(o);
            for (long c = 0; c < vokTrain::kMaxChannels; ++c) {
                // The channel count changes while the test runs, so the scan takes what this block
                // has: the first channel without samples ends it.
                const std::span<const double> audio = vokhost::blockOutput(o, 0, c);
                if (audio.empty()) {
                    break;
                }
                for (double v : audio) {
                    // This test has to come first: not-a-number also compares unequal to 0.0, and
                    // would otherwise count as sound.
                    if (!std::isfinite(v)) {
                        nonFinite.fetch_add(1, std::memory_order_relaxed);
                    } else if (v != 0.0) {
                        sounding.store(true, std::memory_order_relaxed);
                    }
                }
            }
            for (double v : vokhost::blockOutput(o, 1)) {
                // Not-a-number is unequal to both values, so it is counted here too.
                if (v != 0.0 && v != 1.0) {
                    badTrigger.fetch_add(1, std::memory_order_relaxed);
                }
            }
            for (double v : vokhost::blockOutput(o, 2)) {
                // Written as a negated range so that not-a-number, for which both comparisons are
                // false, counts as bad; `v < 0.0 || v >= 1.0` would let it through. Exactly 1.0 is
                // bad as well.
                if (!(v >= 0.0 && v < 1.0)) {
                    badPhase.fetch_add(1, std::memory_order_relaxed);
                }
            }
            // Compares with the fixed ceiling, since the current limit can be changed by a message
            // at any moment; the tighter bound is checked at the end, when nothing moves.
            if (x->engine->activeCount.load(std::memory_order_relaxed) > vokTrain::kMaxVoices) {
                overfull.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }

    // Relaxed increments are enough for these: each counter stands alone, and the test reads them
    // only after stopLive.
    std::atomic<std::int64_t> blocks{0};
    std::atomic<std::int64_t> nonFinite{0};
    std::atomic<std::int64_t> badTrigger{0};
    std::atomic<std::int64_t> badPhase{0};
    std::atomic<std::int64_t> overfull{0};
    std::atomic<bool> sounding{false};
};

/// A random attribute line: sensible values, values out of range and values of no number.
std::string attributeLine(std::mt19937_64& rng) {
    static const char* const kLines[] = {"chans 1",
                                         "chans 4",
                                         "chans 64",
                                         "chans 0",
                                         "voices 1",
                                         "voices 4096",
                                         "voices 16",
                                         "voices -3",
                                         "cycles 0.5",
                                         "cycles 12",
                                         "cycles 0",
                                         "cycles -1e300",
                                         "attack 0.2",
                                         "decay 3",
                                         "probability 0.3",
                                         "probability nan",
                                         "antialias 0",
                                         "antialias 1",
                                         "interp 0",
                                         "interp 1",
                                         "waveform saw",
                                         "waveform square",
                                         "waveform noise",
                                         "shape segments",
                                         "shape expodec",
                                         "shape rectangular",
                                         "panlayout circle",
                                         "panlayout line",
                                         "formants 3",
                                         "burst 3 2",
                                         "burst 0 1",
                                         "chanmask turn 1 3 64",
                                         "chanmask random",
                                         "chanmask off",
                                         "seed 9",
                                         "fmask 0 1",
                                         "amps 1e300 -2",
                                         "pans 0.2 nan",
                                         "reset",
                                         "wave",
                                         "wave w",
                                         "wave e",
                                         "envelope e",
                                         "envelope",
                                         "envelope alt",
                                         "getchans"};
    // The generator belongs to the calling thread and the table is constant, so several threads
    // can draw lines at once without a lock.
    return kLines[rng() % std::size(kLines)];
}

// Draws from a fixed list so that the extremes come up often: not-a-number and infinity are two of
// the sixteen entries, about one call in eight.
double anyValue(std::mt19937_64& rng) {
    static const double kValues[] = {0.0,
                                     1.0,
                                     -1.0,
                                     110.0,
                                     440.0,
                                     1100.0,
                                     3000.0,
                                     23999.,
                                     48000.,
                                     1e6,
                                     -1e9,
                                     1e300,
                                     std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     0.5,
                                     7.0};
    return kValues[rng() % std::size(kValues)];
}

} // namespace

TEST(TrainStress, MessagesCordsBufferChangesAndTheAudioThreadAtOnce) {
    const std::int64_t messages = stress::messageCount();
    const std::int64_t changes = stress::bufferChangeCount();
    const std::uint64_t seed = stress::seedFromEnv();
    // Printed before anything can fail, and flushed, so that even a run that crashes leaves its
    // seed behind. The seed repeats the random draws, not the way the threads interleave.
    std::cout << "vok.train~: " << messages << " messages, " << changes
              << " buffer changes, VOK_STRESS_SEED=" << seed << std::endl;
    vokhost::setSearchPath({VOK_EXTERNALS_DIR});
    ASSERT_TRUE(vokhost::load("vok.train~"));
    const std::vector<std::string> names = {"w", "e", "alt"};
    // The offsets keep the random streams apart: the message threads use seed + 0 to 2 and seed +
    // 50 to 52, this one seed + 100.
    stress::BufferChanges changer(names, seed + 100);
    changer.restore();

    t_object* a = vokhost::create("vok.train~ w e @formants 2 @chans 3");
    t_object* b = vokhost::create("vok.train~ @chans 2 @voices 64");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    for (t_object* o : {a, b}) {
        vokhost::sendToInlet(o, 0, "300");
    }
    ASSERT_TRUE(vokhost::connect(a, 2, b, 2)); // a's phase restarts b
    TrainCheck check;
    check.objects = {a, b};
    vokhost::setConsoleSink([](const vokhost::ConsoleLine&) {});
    vokhost::setBlockObserver(&check);
    ASSERT_TRUE(vokhost::startLive());

    std::atomic<std::int64_t> sent{0};
    // Stays true until every message thread has been joined; the queue thread and the buffer
    // thread both watch it.
    std::atomic<bool> changing{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < kTrainMessageThreads; ++t) {
        threads.emplace_back([&, t] {
            stress::Messages random("vok.train~", names, seed + static_cast<std::uint64_t>(t));
            std::mt19937_64 rng(seed + 50 + static_cast<std::uint64_t>(t));
            for (std::int64_t i = 0;
                 i < (messages + kTrainMessageThreads - 1) / kTrainMessageThreads; ++i) {
                if (i % 1000 == 999) {
                    // A block now and then, so that blocks are rendered among the messages
                    // however busy the machine is.
                    EXPECT_TRUE(waitForBlocks(vokhost::blockCount(), 1));
                }
                t_object* o = rng() % 2 == 0 ? a : b;
                switch (rng() % 3) {
                case 0:
                    random.send(o);
                    break;
                case 1:
                    vokhost::send(o, attributeLine(rng));
                    break;
                default:
                    vokhost::sendToInlet(o, static_cast<long>(rng() % 4), "float",
                                         {vokhost::atomFloat(anyValue(rng))});
                    break;
                }
                // Keeps the console from growing through a long run of refused messages.
                if (i % 4096 == 0) {
                    vokhost::clearConsole();
                }
                // Only thread 0 does this, so no other thread can come between the disconnect and
                // the connect below. At one chance in 500, 100000 iterations recompile about 200
                // times.
                if (t == 0 && rng() % 500 == 0) {
                    // Cords made and broken (each compiles the chain again while it plays),
                    // and a compile at another block length.
                    static constexpr long kFrames[] = {1, 3, 64, 64, 300, 1000, 4096};
                    // Works as a toggle: a failed disconnect means there was no cord, so one is
                    // made. The first draw therefore connects a's trigger outlet to b, and the
                    // next one breaks it. The phase cord made at the start is left alone.
                    if (!vokhost::disconnect(a, 1, b, 0)) {
                        vokhost::connect(a, 1, b, 0);
                    }
                    // Set before the compile that is to use it. 64 is listed twice, so it is drawn
                    // two times in seven.
                    vokhost::setVectorSize(kFrames[rng() % std::size(kFrames)]);
                    vokhost::compile();
                }
                sent.fetch_add(1);
            }
        });
    }
    // The main thread: the qelems that build the tables of changed buffers.
    std::thread mainThread([&] {
        while (changing.load()) {
            vokhost::runMainQueue();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    // Needs no atomic: only the buffer thread writes it, and the test reads it after joining that
    // thread.
    std::int64_t changed = 0;
    std::thread buffers([&] {
        // Goes on until both conditions are met: the changes asked for are made, and the message
        // threads are done, so that messages never run on without buffer changes beside them.
        while (changed < changes || changing.load()) {
            changer.change();
            ++changed;
            const std::uint64_t now = vokhost::blockCount();
            // Lets at least two more blocks finish before the next change, so that the audio
            // thread renders between changes. The wait has no time limit and relies on the chain
            // still running, which is why this thread is joined before stopLive.
            while (vokhost::blockCount() < now + 2) {
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        }
    });
    for (std::thread& t : threads) {
        t.join();
    }
    // The queue thread may now stop while the buffer thread still has changes to make; what those
    // leave in the queue is run below, on this thread.
    changing.store(false);
    buffers.join();
    mainThread.join();
    changer.restore();
    vokhost::send(a, "wave w");
    vokhost::runMainQueue();
    const std::uint64_t end = vokhost::blockCount();
    // Twenty more blocks with the other threads gone, so that the observer also sees the output
    // after the disturbance. This too needs the chain live.
    while (vokhost::blockCount() < end + 20) {
        std::this_thread::yield();
    }
    vokhost::stopLive();
    // The observer is a local of this test, so the host must let go of it before the function
    // returns, and after the last block has run.
    vokhost::setBlockObserver(nullptr);
    vokhost::setConsoleSink({});

    std::cout << "vok.train~: " << sent.load() << " messages, " << changed << " buffer changes, "
              << check.blocks.load() << " blocks" << std::endl;
    EXPECT_GE(sent.load(), messages);
    EXPECT_GE(changed, changes);
    EXPECT_GT(check.blocks.load(), 0);
    EXPECT_TRUE(check.sounding.load()) << "the run never sounded: the check saw nothing";
    EXPECT_EQ(check.nonFinite.load(), 0) << "samples not finite";
    EXPECT_EQ(check.badTrigger.load(), 0) << "trigger samples other than 0 and 1";
    EXPECT_EQ(check.badPhase.load(), 0) << "phase samples outside [0, 1)";
    EXPECT_EQ(check.overfull.load(), 0);
    for (t_object* o : {a, b}) {
        // Beyond the limit only the pulsarets a lower limit found sounding, until they end.
        const vokTrain& v = *reinterpret_cast<t_train*>(o)->engine;
        // With voices at 16 and movedOver at 40, up to 40 may still be active. The read has to
        // come before destroy, as `v` refers into the object.
        EXPECT_LE(v.activeCount.load(), std::max(v.voices.load(), v.movedOver));
        vokhost::destroy(o);
    }
    for (const std::string& name : names) {
        if (vokhost::findBuffer(name)) {
            vokhost::deleteBuffer(name);
        }
    }
    // The run leaves whichever block length was drawn last; a fixed one is set again so that a
    // later test in the same process does not inherit it.
    vokhost::setVectorSize(64);
    vokhost::clearConsole();
}
