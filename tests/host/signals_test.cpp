// Signal inlets, floats into them, multichannel outlets and cords, through vok.echo~ fed by the
// host's feeds: what arrives per inlet and channel, to the sample.
#include "echo.h"
#include "host_fixture.h"

#include <numeric>

namespace {

// Connects feeds, whose blocks the tests write themselves, to vok.echo~ objects and compares what
// comes out with what was sent, sample for sample. The usual order is connect, compile, write the
// feed, run a block and read the outputs, because a feed has no vectors before the chain is
// compiled. Outlet 0 of vok.echo~ repeats the signals as they arrived, one inlet's channels after
// the other's; outlet 1 puts the held float in place of an unconnected inlet's silence. The
// fixture keeps the feeds it creates and frees them after the base fixture's teardown.
class SignalsTest : public HostTest {
protected:
    t_echo* echo(const std::string& args = "") {
        return reinterpret_cast<t_echo*>(make("vok.echo~ " + args));
    }

    t_object* feed(long channels) {
        t_object* f = vokhost::createFeed(channels);
        EXPECT_NE(f, nullptr);
        feeds_.push_back(f);
        return f;
    }

    void TearDown() override {
        HostTest::TearDown();
        for (t_object* f : feeds_) {
            vokhost::destroy(f);
        }
    }

    /// Writes the feed's block: channel c, frame n holds value(c, n).
    template <class F> static void write(t_object* f, long channels, F value) {
        for (long c = 0; c < channels; ++c) {
            std::span<double> v = vokhost::feedVector(f, c);
            // An uncompiled chain or a channel out of range gives an empty span and fails here.
            // ASSERT_EQ returns from this helper only; the calling test goes on.
            ASSERT_EQ(v.size(), static_cast<std::size_t>(vokhost::vectorSize()));
            for (std::size_t n = 0; n < v.size(); ++n) {
                v[n] = value(c, static_cast<long>(n));
            }
        }
    }

    /// A channel of an outlet of x, as the last block left it.
    static std::vector<double> out(t_echo* x, long outlet, long channel) {
        // The samples are copied, so a result stays valid when a later block overwrites the
        // vector.
        const std::span<const double> v = vokhost::signalOutput(ob(x), outlet, channel);
        return {v.begin(), v.end()};
    }

    /// What a feed's channel sent in the last block.
    static std::vector<double> sent(t_object* f, long channel) {
        const std::span<const double> v = vokhost::signalOutput(f, 0, channel);
        return {v.begin(), v.end()};
    }

    static t_object* ob(t_echo* x) { return &x->ob.z_ob; }

    void destroy(t_echo* x) { HostTest::destroy(reinterpret_cast<t_hosttest*>(x)); }

    static std::vector<double> constant(double v) {
        return std::vector<double>(static_cast<std::size_t>(vokhost::vectorSize()), v);
    }

    /// Frees a feed before the test ends.
    void drop(t_object* f) {
        // The feed must leave the list before it is freed, or TearDown would free it a second
        // time.
        std::erase(feeds_, f);
        vokhost::destroy(f);
    }

private:
    std::vector<t_object*> feeds_;
};

// The digits tell where a sample came from: block 1, channel 2, frame 3 is 1203.5. The added half
// keeps every sample different from 0, so a signal can't pass for silence, and these values are
// exact in a double, so they can be compared with ==.
double ramp(long block, long c, long n) {
    return static_cast<double>(block * 1000 + c * 100 + n) + 0.5;
}

TEST_F(SignalsTest, FloatsReachTheirInletWithOrWithoutASignal) {
    vokhost::setVectorSize(8);
    t_echo* x = echo("3");
    t_object* f = feed(1);
    ASSERT_TRUE(vokhost::connect(f, 0, ob(x), 0));
    ASSERT_TRUE(vokhost::compile());
    EXPECT_EQ(vokhost::inletCount(ob(x)), 3);
    // The first three entries are the inlets, of which only inlet 0 has a cord. The last two are
    // the signal outlets, which count as 1 although no cord leaves them.
    EXPECT_EQ(std::vector<short>(x->counts, x->counts + 5), (std::vector<short>{1, 0, 0, 1, 1}));

    struct Step {
        long inlet;
        const char* line;
        double held;
    };
    // A bare decimal, an explicit "float" and a bare integer all end in the float method, which is
    // why floatCalls is 3 below.
    for (const Step& s : {Step{1, "0.25", 0.25}, Step{2, "float -3", -3.0}, Step{0, "7", 7.0}}) {
        ASSERT_TRUE(vokhost::sendToInlet(ob(x), s.inlet, s.line)) << s.line;
        EXPECT_EQ(x->lastInlet, s.inlet) << s.line;
        EXPECT_EQ(x->held[s.inlet], s.held) << s.line;
    }
    write(f, 1, [](long c, long n) { return ramp(0, c, n); });
    ASSERT_TRUE(vokhost::runBlocks(1));
    EXPECT_EQ(out(x, 0, 0), sent(f, 0));    // the signal, as it arrived
    EXPECT_EQ(out(x, 0, 1), constant(0.0)); // unconnected: silence
    EXPECT_EQ(out(x, 1, 0), sent(f, 0));    // connected: the signal, not the float 7
    EXPECT_EQ(out(x, 1, 1), constant(0.25));
    EXPECT_EQ(out(x, 1, 2), constant(-3.0));
    EXPECT_EQ(x->floatCalls, 3);

    // A cord into inlet 1 compiles the chain again; the float still reaches the method.
    ASSERT_TRUE(vokhost::connect(f, 0, ob(x), 1));
    EXPECT_EQ(x->dspCalls, 2);
    EXPECT_EQ(x->counts[1], 1);
    write(f, 1, [](long c, long n) { return ramp(1, c, n); });
    // The float is stored even while a cord hides it. Outlet 1 gives the signal in the next block
    // and 0.5 only after the cord is gone.
    ASSERT_TRUE(vokhost::sendToInlet(ob(x), 1, "0.5"));
    EXPECT_EQ(x->held[1], 0.5);
    ASSERT_TRUE(vokhost::runBlocks(1));
    EXPECT_EQ(out(x, 1, 1), sent(f, 0));
    ASSERT_TRUE(vokhost::disconnect(f, 0, ob(x), 1));
    // The cord no longer exists. The call returns false but writes no console line, as the list at
    // the end of the test shows.
    EXPECT_FALSE(vokhost::disconnect(f, 0, ob(x), 1));
    ASSERT_TRUE(vokhost::runBlocks(1));
    EXPECT_EQ(out(x, 1, 1), constant(0.5));

    EXPECT_FALSE(vokhost::sendToInlet(ob(x), 3, "1"));
    EXPECT_EQ(lines(), std::vector<std::string>{"vok.echo~: \"int\" sent to inlet 3; the object "
                                                "has 3"});
}

TEST_F(SignalsTest, MultichannelCountsFromOneToSixtyFour) {
    vokhost::setVectorSize(4);
    t_echo* x = echo("2");
    // The counts fall as well as rise, so buffers and counts left over from a wider round would
    // show in a narrower one. Dropping the feed at the end of each round takes its cord away;
    // otherwise the next feed would be summed with it.
    for (long channels : {1L, 2L, 3L, 17L, 63L, 64L, 5L, 1L}) {
        SCOPED_TRACE(channels);
        t_object* f = feed(channels);
        ASSERT_TRUE(vokhost::connect(f, 0, ob(x), 0));
        ASSERT_TRUE(vokhost::compile());
        EXPECT_EQ(vokhost::outputChannels(f, 0), channels);
        EXPECT_EQ(x->told[0], channels);
        EXPECT_EQ(x->inletChannels[0], channels);
        EXPECT_EQ(x->inletChannels[1], 1); // unconnected: one channel of silence
        // Each outlet carries all channels of inlet 0 plus the silent one of inlet 1. With 17
        // channels that is 18 per outlet, and numOuts is 36 for the two.
        EXPECT_EQ(x->outletChannels[0], channels + 1);
        EXPECT_EQ(vokhost::inputChannels(ob(x), 0), channels);
        for (long block = 0; block < 2; ++block) {
            write(f, channels, [&](long c, long n) { return ramp(block, c, n); });
            ASSERT_TRUE(vokhost::runBlocks(1));
            EXPECT_EQ(x->numIns, channels + 1);
            EXPECT_EQ(x->numOuts, 2 * (channels + 1));
            for (long c = 0; c < channels; ++c) {
                EXPECT_EQ(out(x, 0, c), sent(f, c)) << c;
                EXPECT_EQ(out(x, 1, c), sent(f, c)) << c;
            }
            EXPECT_EQ(out(x, 0, channels), constant(0.0));
        }
        // Index `channels` is the last valid one, inlet 1's silence, so the next index must give
        // an empty span.
        EXPECT_TRUE(vokhost::signalOutput(ob(x), 0, channels + 1).empty());
        drop(f);
    }
}

TEST_F(SignalsTest, WithoutMultichannelInletsEachInletGetsTheFirstChannel) {
    t_echo* x = echo("2 @mcinlets 0");
    t_object* f = feed(3);
    ASSERT_TRUE(vokhost::connect(f, 0, ob(x), 1));
    ASSERT_TRUE(vokhost::compile());
    EXPECT_EQ(x->told[1], 3); // told, but not delivered
    EXPECT_EQ(x->inletChannels[1], 1);
    write(f, 3, [](long c, long n) { return ramp(0, c, n); });
    ASSERT_TRUE(vokhost::runBlocks(1));
    // One vector per inlet, not the 1 + 3 that multichannel inlets would get. Channel 1 of outlet
    // 0 is therefore inlet 1, holding the feed's channel 0.
    EXPECT_EQ(x->numIns, 2);
    EXPECT_EQ(out(x, 0, 1), sent(f, 0));
}

TEST_F(SignalsTest, CordsRunInChainOrderWithinTheBlock) {
    vokhost::setVectorSize(16);
    // Made downstream first: the chain must still run the feed's readers in cord order.
    t_echo* last = echo("1");
    t_echo* middle = echo("2");
    t_object* f = feed(2);
    ASSERT_TRUE(vokhost::connect(ob(middle), 0, ob(last), 0));
    ASSERT_TRUE(vokhost::connect(f, 0, ob(middle), 0));
    ASSERT_TRUE(vokhost::connect(f, 0, ob(middle), 1)); // two channels + two channels
    ASSERT_TRUE(vokhost::connect(f, 0, ob(last), 0));   // summed with the middle's four
    ASSERT_TRUE(vokhost::compile());
    // Cords into one inlet are summed channel by channel, so the widest decides the count: four
    // from the middle and two from the feed make 4, not 6.
    EXPECT_EQ(vokhost::inputChannels(ob(last), 0), 4);
    for (long block = 0; block < 3; ++block) {
        write(f, 2, [&](long c, long n) { return ramp(block, c, n); });
        ASSERT_TRUE(vokhost::runBlocks(1));
        for (long c = 0; c < 4; ++c) {
            // The middle's four channels are the feed's two, twice over, hence c % 2. The feed's
            // direct cord reaches only channels 0 and 1: in block 1, frame 0 of channel 0 is
            // 1000.5 + 1000.5 = 2001, while channel 2 stays at 1000.5.
            std::vector<double> expected = sent(f, c % 2);
            if (c < 2) {
                for (double& v : expected) {
                    v *= 2.0; // the feed's cord adds to the middle's channel
                }
            }
            EXPECT_EQ(out(last, 0, c), expected) << block << " " << c;
        }
    }

    // Each refused cord returns false and leaves one console line. The first would run against the
    // existing cord from middle to last, the second would feed an object to itself, and the other
    // two name an inlet and an outlet that don't exist.
    EXPECT_FALSE(vokhost::connect(ob(last), 0, ob(middle), 1));
    EXPECT_FALSE(vokhost::connect(ob(middle), 0, ob(middle), 0));
    EXPECT_FALSE(vokhost::connect(ob(middle), 0, ob(last), 1));
    EXPECT_FALSE(vokhost::connect(f, 1, ob(last), 0));
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "connect vok.echo~ outlet 0 to vok.echo~ inlet 1: the cord would "
                           "close a signal loop",
                           "connect vok.echo~ outlet 0 to vok.echo~ inlet 0: the cord would "
                           "close a signal loop",
                           "connect vok.echo~ outlet 0 to vok.echo~ inlet 1: inlet 1 is not a "
                           "signal inlet",
                           "connect signal feed outlet 1 to vok.echo~ inlet 0: outlet 1 is not "
                           "a signal outlet"}));

    // A freed source leaves the running chain; what it fed reads silence.
    destroy(middle);
    write(f, 2, [&](long c, long n) { return ramp(9, c, n); });
    ASSERT_TRUE(vokhost::runBlocks(1));
    // Only the feed's own cord is left, so the channel is no longer doubled. Channel 2 still
    // exists, though nothing feeds it now.
    EXPECT_EQ(out(last, 0, 0), sent(f, 0));
    EXPECT_EQ(out(last, 0, 2), constant(0.0));
}

TEST_F(SignalsTest, CordsChangeWhileTheLiveChainRuns) {
    t_echo* a = echo("2");
    t_echo* b = echo("2");
    t_object* f = feed(8);
    ASSERT_TRUE(vokhost::startLive());
    for (int round = 0; round < 40; ++round) {
        const std::uint64_t start = vokhost::blockCount();
        // Even rounds connect a to inlet 0, odd rounds the feed to inlet 1. The cord from a is
        // never removed, so from round 2 on the even rounds ask for a cord that already exists,
        // and connect must still return true.
        ASSERT_TRUE(vokhost::connect(round % 2 ? f : ob(a), 0, ob(b), round % 2));
        ASSERT_TRUE(vokhost::sendToInlet(ob(b), 1, std::to_string(round)));
        ASSERT_TRUE(waitForBlocks(start, 2));
        if (round % 4 == 3) {
            ASSERT_TRUE(vokhost::disconnect(f, 0, ob(b), 1));
        }
    }
    vokhost::stopLive();
    // Round 39 sends the last float and also removes the feed's cord (39 % 4 is 3), so inlet 1
    // ends with one channel of silence.
    EXPECT_EQ(b->held[1], 39.0);
    EXPECT_EQ(vokhost::inputChannels(ob(b), 0), 2); // from a, whose inlets are unconnected
    EXPECT_EQ(vokhost::inputChannels(ob(b), 1), 1);
    // The bound also covers repeated connects. The start, 11 new cords and 10 removals would give
    // only 22 calls, so connecting an existing cord must compile the chain as well.
    EXPECT_GT(b->dspCalls, 40);
    EXPECT_TRUE(vokhost::console().empty());
}

TEST_F(SignalsTest, NoPerformRoutineRunsWhileTheChainIsCompiled) {
    vokhost::setVectorSize(2048); // long blocks: the audio thread is nearly always in one
    t_echo* x = echo("4");
    t_object* f = feed(64);
    ASSERT_TRUE(vokhost::startLive());
    for (int round = 0; round < 100; ++round) {
        const std::uint64_t start = vokhost::blockCount();
        // Even rounds connect and odd rounds disconnect, so every round changes the chain. With
        // the compile at the start that makes 1 + 100 = 101 dsp calls.
        ASSERT_TRUE(round % 2 ? vokhost::disconnect(f, 0, ob(x), 3)
                              : vokhost::connect(f, 0, ob(x), 3));
        // At least one block has to pass before the next change, so that performing has resumed
        // when the chain is compiled again.
        ASSERT_TRUE(waitForBlocks(start, 1));
    }
    vokhost::stopLive();
    EXPECT_EQ(x->dspCalls, 101);
    EXPECT_EQ(x->overlaps, 0);
}

TEST_F(SignalsTest, FeedsRefuseChannelCountsOutOfRange) {
    // A feed takes 1 to 1024 channels; 0 and 1025 are the nearest counts outside. These two calls
    // bypass the fixture's feed, which expects success.
    EXPECT_EQ(vokhost::createFeed(0), nullptr);
    EXPECT_EQ(vokhost::createFeed(1025), nullptr);
    t_object* f = feed(1024);
    EXPECT_TRUE(vokhost::feedVector(f, 0).empty()); // not compiled yet
    ASSERT_TRUE(vokhost::compile());
    EXPECT_EQ(vokhost::outputChannels(f, 0), 1024);
    EXPECT_FALSE(vokhost::feedVector(f, 1023).empty());
    EXPECT_TRUE(vokhost::feedVector(f, 1024).empty());
    // Only the two refused feeds write a line; asking for a vector too early or past the last
    // channel stays silent.
    EXPECT_EQ(lines().size(), 2u);
}

} // namespace
