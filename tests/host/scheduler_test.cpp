// Clocks set from perform routines and messages, run in time order between blocks; qelems on the
// main thread; outlets and qelems refused on the audio path.
#include "echo.h"
#include "host_fixture.h"

#include <functional>

namespace {

// Drives vok.echo~ objects through the scheduler, first block by block from the test's own thread
// and at the end with the live threads. A perform routine or a message sets a clock, the clock's
// task sends a list and sets a qelem, and the qelem sends "idle". Tests read these messages back
// with their logical times and compare the times exactly, without a tolerance.
class SchedulerTest : public HostTest {
protected:
    t_echo* echo(const std::string& args = "") {
        return reinterpret_cast<t_echo*>(make("vok.echo~ " + args));
    }
    static t_object* ob(t_echo* x) { return &x->ob.z_ob; }

    /// What the clock and qelem tasks sent (the rightmost outlet).
    static std::vector<vokhost::OutletMessage> sent(t_echo* x) {
        return vokhost::outletMessages(ob(x), 3);
    }

    /// The logical time after `blocks` more blocks, added up as the host adds it.
    static double after(double t, long blocks) {
        // Repeated addition rounds differently from one multiplication by `blocks`, and the tests
        // compare with EXPECT_EQ, so the sum must be built in the same steps as the host's.
        for (long b = 0; b < blocks; ++b) {
            t += static_cast<double>(vokhost::vectorSize()) * 1000.0 / vokhost::sampleRate();
        }
        return t;
    }
};

// With a delay of 0 the task is due at the start of the block that set it, and its messages carry
// that time although the block has already run. The third block's task has also run by the time
// runBlocks returns.
TEST_F(SchedulerTest, AClockSetInPerformRunsBeforeTheNextBlock) {
    t_echo* x = echo("1 @tick 0");
    ASSERT_TRUE(vokhost::compile());
    const double start = vokhost::logicalTime();
    ASSERT_TRUE(vokhost::runBlocks(3));
    const std::vector<vokhost::OutletMessage> messages = sent(x);
    // Three blocks give a list and an "idle" each. Block b has its list at 2b and its "idle" at 2b
    // + 1, so block 2 has entries 4 and 5.
    ASSERT_EQ(messages.size(), 6u);
    for (long b = 0; b < 3; ++b) {
        const vokhost::OutletMessage& list = messages[static_cast<std::size_t>(2 * b)];
        const vokhost::OutletMessage& idle = messages[static_cast<std::size_t>(2 * b + 1)];
        const double blockStart = after(start, b);
        EXPECT_EQ(list.selector, "list");
        ASSERT_EQ(list.atoms.size(), 2u);
        EXPECT_EQ(atom_getlong(&list.atoms[0]), b + 1);
        EXPECT_EQ(atom_getfloat(&list.atoms[1]), blockStart); // clock_getftime in the task
        EXPECT_EQ(list.timeMs, blockStart);
        EXPECT_EQ(idle.str(), "idle " + std::to_string(b + 1));
        EXPECT_EQ(idle.timeMs, blockStart); // the qelem ran after the task, at its time
    }
    EXPECT_EQ(vokhost::logicalTime(), after(start, 3));
    EXPECT_TRUE(vokhost::console().empty());
}

TEST_F(SchedulerTest, ClocksFireInTimeOrderInTheGapTheirTimeFallsIn) {
    vokhost::setVectorSize(32);
    vokhost::setSampleRate(32000.0); // 1 ms blocks
    t_echo* a = echo("1");
    t_echo* b = echo("1");
    t_echo* c = echo("1");
    t_echo* d = echo("1");
    ASSERT_TRUE(vokhost::compile());
    const double start = vokhost::logicalTime();
    struct Line {
        t_echo* x;
        const char* message;
    };
    // The second message to a replaces its delay of 10 with 4.5, and d is cancelled before any
    // block runs. A clock thus holds one pending time at most.
    for (const Line& l : {Line{a, "schedule 10"}, Line{b, "schedule 3"}, Line{c, "schedule 2.5"},
                          Line{a, "schedule 4.5"}, Line{d, "schedule 1"}, Line{d, "unschedule"}}) {
        ASSERT_TRUE(vokhost::send(ob(l.x), l.message)) << l.message;
    }
    struct Expected {
        t_echo* x;
        double delay;
        long block; ///< the block after which the task runs: the first to end at or after it
    };
    // Blocks count from 0, so block k ends k + 1 ms after the start. The delay 2.5 falls inside
    // block 2, 3.0 is exactly its end and still belongs to it, and 4.5 falls inside block 4, which
    // ends at 5.
    const std::vector<Expected> expected{{c, 2.5, 2}, {b, 3.0, 2}, {a, 4.5, 4}};
    // Twelve blocks reach 12 ms, past a's replaced delay of 10, so a second tick of a would show
    // up here.
    for (long block = 0; block < 12; ++block) {
        ASSERT_TRUE(vokhost::runBlocks(1));
        for (const Expected& e : expected) {
            EXPECT_EQ(e.x->ticks, block >= e.block ? 1 : 0) << block << " " << e.delay;
        }
    }
    for (const Expected& e : expected) {
        ASSERT_EQ(sent(e.x).size(), 2u);
        // The message keeps the time the clock was due, not the end of the block: c's says start +
        // 2.5 though its task runs once the block ending at start + 3 is done.
        EXPECT_EQ(sent(e.x)[0].timeMs, start + e.delay);
    }
    EXPECT_EQ(d->ticks, 0);
}

TEST_F(SchedulerTest, OutletsAndQelemsAreRefusedOnTheAudioPath) {
    t_echo* x = echo("1 @misbehave 1");
    ASSERT_TRUE(vokhost::runBlocks(2));
    EXPECT_TRUE(sent(x).empty());
    // runMainQueue returns how many qelems it ran; 0 means that the refused qelem_set queued
    // nothing.
    EXPECT_EQ(vokhost::runMainQueue(), 0);
    EXPECT_EQ(x->idles, 0);
    const std::string outlet = "vok.echo~: 1 outlet call refused on the audio path: a perform "
                               "routine may set a clock, whose task sends";
    const std::string qelem = "vok.echo~: 1 qelem_set call refused on the audio path: a perform "
                              "routine may set a clock, whose task sets the qelem";
    // The refusals are counted and reported per block, so two blocks give two pairs of lines, each
    // saying 1, and not one pair saying 2.
    EXPECT_EQ(lines(), (std::vector<std::string>{outlet, qelem, outlet, qelem}));
}

TEST_F(SchedulerTest, OutletsRecordEachKindOfMessageAndSurviveBadArguments) {
    t_echo* x = echo();
    t_atom av[2];
    atom_setfloat(av, 2.5);
    atom_setsym(av + 1, gensym("foo"));
    EXPECT_NE(outlet_float(x->listOutlet, 0.5), nullptr);
    EXPECT_NE(outlet_bang(x->listOutlet), nullptr);
    EXPECT_NE(outlet_list(x->listOutlet, NULL, 2, av), nullptr);
    EXPECT_NE(outlet_anything(x->listOutlet, gensym("set"), 1, av + 1), nullptr);
    // A count without atoms, like the negative count in the next call, is recorded as a message
    // with no atoms. The NULL selector there leaves an empty text.
    EXPECT_NE(outlet_list(x->listOutlet, NULL, 3, NULL), nullptr); // no atoms to read
    EXPECT_NE(outlet_anything(x->listOutlet, NULL, -2, av), nullptr);
    // Only the NULL outlet makes the call return null. It records nothing, so seven calls leave
    // six texts.
    EXPECT_EQ(outlet_float(NULL, 1.0), nullptr);
    std::vector<std::string> texts;
    for (const vokhost::OutletMessage& m : sent(x)) {
        texts.push_back(m.str());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"float 0.5", "bang", "list 2.5 foo", "set foo",
                                               "list", ""}));
}

TEST_F(SchedulerTest, LiveClocksRunOnTheSchedulerAndQelemsOnTheMainThread) {
    t_echo* x = echo("1 @tick 0");
    ASSERT_TRUE(vokhost::startLive());
    const std::size_t self = std::hash<std::thread::id>()(std::this_thread::get_id());
    long idles = 0;
    // The sleeps allow at least 10 seconds (20000 times 500 microseconds) for five qelems, and the
    // loop ends as soon as they have run. Qelems run only when this thread calls runMainQueue, so
    // it must keep polling.
    for (int i = 0; i < 20000 && idles < 5; ++i) {
        idles += vokhost::runMainQueue();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    vokhost::stopLive();
    EXPECT_GE(idles, 5);
    // Setting a qelem that is already pending does not queue it twice, so several ticks can share
    // one idle, but no idle comes without a tick.
    EXPECT_GE(x->ticks, x->idles);
    EXPECT_NE(x->tickThread, self);
    EXPECT_EQ(x->idleThread, self);
    EXPECT_TRUE(vokhost::console().empty());
}

} // namespace
