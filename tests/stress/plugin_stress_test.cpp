// Each plug-in in the host's live mode under a patch that misbehaves: message threads send every
// message with random arguments, bursts of "grain" and re-bindings, one of them also compiles the
// chain again at random block lengths, and buffer threads replace, resize, refill and delete the
// buffers, while the audio thread renders. Every output sample of every block must stay finite, no
// voice may hold more grains than its pool, and every buffer claim must be released.
//
// Sizes per plug-in: VOK_STRESS_MESSAGES (at least 100000) and VOK_STRESS_BUFFER_CHANGES (at
// least 1000); VOK_STRESS_SEED replays the random choices of one run (threads still interleave
// as they will).
#include "stress_support.h"

#include "density/density_record.h"
#include "pulsaret/pulsaret_record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

constexpr int kPluginMessageThreads = 4;
constexpr int kBufferThreads = 2;
constexpr int kObjects = 2;
constexpr std::uint64_t kBlocksBetweenChanges = 3;

std::int64_t ceilShare(std::int64_t total, int threads) {
    return (total + threads - 1) / threads;
}

struct Plugin {
    const char* className;
    std::vector<std::string> roles; ///< the buffers bound at creation, in role order
    std::vector<std::string> spare; ///< further buffers the messages may bind
    int poolSize;
    const vokGranulator* (*engine)(t_object*);
    const char* label;
};

/// Names the plug-in in test listings.
void PrintTo(const Plugin& plugin, std::ostream* out) {
    *out << plugin.className;
}

const Plugin kPulsaret{
    "vok.pulsaret~",
    {"w1", "win", "w2"},
    {"alt"},
    1024,
    [](t_object* x) -> const vokGranulator* { return reinterpret_cast<t_pulsaret*>(x)->engine; },
    "pulsaret"};
const Plugin kDensity{
    "vok.density~",
    {"snd", "win"},
    {"alt"},
    64,
    [](t_object* x) -> const vokGranulator* { return reinterpret_cast<t_density*>(x)->engine; },
    "density"};

/// What the console received during the run, counted by its sink.
struct ConsoleCount {
    std::string className;
    std::atomic<std::int64_t> refusals{0}; ///< error lines attributed to the object's class
    std::atomic<std::int64_t> others{0};   ///< any other line
    std::string firstOther;                ///< written under the console's lock
};

class PluginStress : public ::testing::TestWithParam<Plugin> {
protected:
    void SetUp() override {
        vokhost::setSearchPath({VOK_EXTERNALS_DIR});
        ASSERT_TRUE(vokhost::load(GetParam().className));
        vokhost::clearConsole();
        vokhost::resetCounters();
    }

    void TearDown() override {
        vokhost::stopLive();
        vokhost::setBlockObserver(nullptr);
        vokhost::setConsoleSink({});
        for (t_object* x : objects_) {
            vokhost::destroy(x);
        }
        for (const std::string& name : names_) {
            if (vokhost::findBuffer(name)) {
                vokhost::deleteBuffer(name);
            }
        }
        vokhost::setVectorSize(64);
        vokhost::clearConsole();
    }

    std::vector<t_object*> objects_;
    std::vector<std::string> names_;
    // Installed in the host while the test runs; members, so that they outlive any early return.
    stress::OutputCheck check_;
    ConsoleCount console_;
};

TEST_P(PluginStress, MessagesBufferChangesAndTheAudioThreadAtOnce) {
    const Plugin& plugin = GetParam();
    const std::int64_t messages = stress::messageCount();
    const std::int64_t changes = stress::bufferChangeCount();
    const std::uint64_t seed = stress::seedFromEnv();
    std::cout << plugin.className << ": " << messages << " messages, " << changes
              << " buffer changes, VOK_STRESS_SEED=" << seed << std::endl;

    names_ = plugin.roles;
    names_.insert(names_.end(), plugin.spare.begin(), plugin.spare.end());
    // Each buffer thread owns every kBufferThreads-th name, so that its changes never race
    // another thread's deletion of the same buffer.
    std::vector<stress::BufferChanges> changers;
    for (int t = 0; t < kBufferThreads; ++t) {
        std::vector<std::string> own;
        for (std::size_t i = static_cast<std::size_t>(t); i < names_.size(); i += kBufferThreads) {
            own.push_back(names_[i]);
        }
        changers.emplace_back(own, seed + 100 + static_cast<std::uint64_t>(t));
        changers.back().restore();
    }

    std::string creation = plugin.className;
    for (const std::string& role : plugin.roles) {
        creation += " " + role;
    }
    stress::OutputCheck& check = check_;
    for (int k = 0; k < kObjects; ++k) {
        t_object* x = vokhost::create(creation);
        ASSERT_NE(x, nullptr);
        objects_.push_back(x);
        check.watch(x, plugin.engine(x));
        vokhost::send(x, "setDensity 200");
        vokhost::send(x, "start 1");
    }

    ConsoleCount& console = console_;
    console.className = plugin.className;
    vokhost::setConsoleSink([&console](const vokhost::ConsoleLine& line) {
        if (line.kind == vokhost::ConsoleLine::Kind::Error && line.source == console.className) {
            console.refusals.fetch_add(1);
        } else if (console.others.fetch_add(1) == 0) {
            console.firstOther = line.str();
        }
    });
    const std::int64_t refsBefore = vokhost::bufferRefCount();
    vokhost::setBlockObserver(&check);
    ASSERT_TRUE(vokhost::startLive());

    // Both sides go on until both have done their share, so that the buffers keep changing
    // while messages arrive, whichever side is faster; a side past its share slows down to
    // leave the processors to the other and to the audio thread.
    std::atomic<std::int64_t> sent{0};
    std::atomic<std::int64_t> changed{0};
    std::atomic<int> busy{kPluginMessageThreads + kBufferThreads};
    std::atomic<std::int64_t> compiles{0};
    auto untilAllDone = [&busy](std::int64_t share, auto step) {
        std::int64_t done = 0;
        bool finished = false;
        while (!finished || busy.load() > 0) {
            done += step();
            if (finished) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            } else if (done >= share) {
                finished = true;
                busy.fetch_sub(1);
            }
        }
        return done;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kPluginMessageThreads; ++t) {
        threads.emplace_back([&, t] {
            stress::Messages random(plugin.className, names_, seed + static_cast<std::uint64_t>(t));
            std::mt19937_64 rng(seed + 50 + static_cast<std::uint64_t>(t));
            std::int64_t round = 0;
            sent.fetch_add(untilAllDone(ceilShare(messages, kPluginMessageThreads), [&] {
                t_object* x = objects_[rng() % objects_.size()];
                const int n = random.send(x);
                if (++round % 4096 == 0) {
                    vokhost::clearConsole(); // the sink has counted the lines
                }
                if (t == 0 && rng() % 400 == 0) {
                    // The host's own calls: double-click, help texts, and the chain compiled
                    // again (dsp64 re-binds every role) at another block length.
                    static constexpr long kFrames[] = {1, 2, 3, 17, 64, 64, 256, 1000, 4096};
                    vokhost::doubleClick(x);
                    vokhost::assist(x, ASSIST_OUTLET, static_cast<long>(rng() % 4));
                    vokhost::setVectorSize(kFrames[rng() % std::size(kFrames)]);
                    vokhost::compile();
                    compiles.fetch_add(1);
                }
                return n;
            }));
        });
    }
    for (int t = 0; t < kBufferThreads; ++t) {
        threads.emplace_back([&, t] {
            changed.fetch_add(untilAllDone(ceilShare(changes, kBufferThreads), [&] {
                changers[static_cast<std::size_t>(t)].change();
                // A change fails the claims of the block that meets it; a few blocks pass
                // before the next, so that most blocks render.
                const std::uint64_t now = vokhost::blockCount();
                while (vokhost::blockCount() < now + kBlocksBetweenChanges) {
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                }
                return 1;
            }));
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (stress::BufferChanges& c : changers) {
        c.restore();
    }
    const std::uint64_t end = vokhost::blockCount();
    while (vokhost::blockCount() < end + 10) {
        std::this_thread::yield();
    }
    vokhost::stopLive();
    vokhost::setBlockObserver(nullptr);
    vokhost::setConsoleSink({});

    std::cout << plugin.className << ": " << sent.load() << " messages, " << changed.load()
              << " buffer changes, " << compiles.load() << " compiles, " << check.blocks.load()
              << " blocks (" << check.soundingBlocks.load() << " sounding), "
              << check.samples.load() << " samples checked, at most " << check.mostGrains.load()
              << " grains, " << console.refusals.load() << " refusals" << std::endl;
    EXPECT_GE(changed.load(), changes);
    EXPECT_GE(sent.load(), messages);
    EXPECT_GT(check.blocks.load(), 0);
    EXPECT_GT(check.soundingBlocks.load(), 0) << "the run never sounded: the check saw nothing";
    EXPECT_EQ(check.nonFinite.load(), 0) << "samples not finite";
    EXPECT_EQ(check.overfull.load(), 0) << "blocks with more grains than the pool";
    EXPECT_LE(check.mostGrains.load(), plugin.poolSize);
    EXPECT_GT(console.refusals.load(), 0);
    EXPECT_EQ(console.others.load(), 0) << console.firstOther;

    const vokhost::LockCounts locks = vokhost::lockCounts();
    EXPECT_GT(locks.locks, 0);
    EXPECT_EQ(locks.locks, locks.unlocks) << "buffer claims left held";
    for (const std::string& name : names_) {
        const std::optional<vokhost::LockCounts> own = vokhost::bufferLockCounts(name);
        ASSERT_TRUE(own) << name;
        EXPECT_EQ(own->locks, own->unlocks) << name;
    }
    EXPECT_EQ(vokhost::bufferRefCount(), refsBefore) << "each role keeps exactly one reference";
    for (t_object* x : objects_) {
        for (t_atom_long n : vokhost::outletInts(x, 2)) {
            ASSERT_GE(n, 0);
            ASSERT_LE(n, plugin.poolSize);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Plugins, PluginStress, ::testing::Values(kPulsaret, kDensity),
                         [](const ::testing::TestParamInfo<Plugin>& info) {
                             return std::string(info.param.label);
                         });

} // namespace
