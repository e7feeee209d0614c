// What the host keeps of outlets' messages and console lines: bounded when nobody reads it, and
// taken by a reader at the cost of what is new.
#include "host_fixture.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

class HistoryTest : public HostTest {
protected:
    void TearDown() override {
        vokhost::setHistoryCapacity(defaultCapacity_);
        HostTest::TearDown();
    }

private:
    std::size_t defaultCapacity_ = vokhost::historyCapacity();
};

// Live, with three threads sending messages that answer on an outlet and on the console and a
// clock sending every block, while nothing reads: the memory held stays within the capacity of
// each history that grows, and every message is either held, newest last, or counted as dropped.
TEST_F(HistoryTest, LiveHistoriesNobodyReadsStayWithinTheirCapacity) {
    constexpr std::size_t kCapacity = 64 * 1024;
    constexpr int kMessages = 20000; // each about 100 bytes held: 30 times the capacity
    vokhost::setHistoryCapacity(kCapacity);
    std::vector<t_hosttest*> senders{make(), make(), make()};
    t_object* ticking = ob(make("vok.echo~ 1 @tick 0"));
    ASSERT_TRUE(vokhost::startLive());

    std::atomic<int> running{static_cast<int>(senders.size())};
    std::vector<std::thread> threads;
    for (t_hosttest* x : senders) {
        threads.emplace_back([x, &running] {
            for (int i = 0; i < kMessages; ++i) {
                vokhost::send(ob(x), "count " + std::to_string(i));
                if (i % 2 == 0) {
                    vokhost::send(ob(x), "error");
                }
            }
            running.fetch_sub(1);
        });
    }
    std::size_t most = 0;
    while (running.load() > 0) {
        most = std::max(most, vokhost::historyBytes());
        std::this_thread::yield();
    }
    for (std::thread& t : threads) {
        t.join();
    }
    ASSERT_TRUE(waitForBlocks(vokhost::blockCount(), 2));
    vokhost::stopLive();
    most = std::max(most, vokhost::historyBytes());

    // Three count outlets, the clock's outlet and the console.
    EXPECT_LE(most, 5 * kCapacity);
    for (t_hosttest* x : senders) {
        const vokhost::OutletTake take = vokhost::takeOutletMessages(ob(x), 2);
        EXPECT_GT(take.dropped, 0u);
        EXPECT_EQ(take.messages.size() + take.dropped, static_cast<std::size_t>(kMessages));
        for (std::size_t i = 0; i < take.messages.size(); ++i) {
            const t_atom_long expected =
                kMessages - static_cast<t_atom_long>(take.messages.size() - i);
            ASSERT_EQ(take.messages[i].str(), "int " + std::to_string(expected)) << i;
        }
    }
    EXPECT_EQ(vokhost::console().size() + vokhost::consoleDropped(),
              senders.size() * kMessages / 2);
    EXPECT_FALSE(vokhost::outletMessages(ticking, 3).empty());
}

// A reader that takes after every message sees each message once, so reading costs what was sent;
// a message larger than the whole capacity is still held alone.
TEST_F(HistoryTest, TakingMovesOutWhatIsNewOnly) {
    t_hosttest* x = make();
    constexpr int kRounds = 1000;
    for (int i = 0; i < kRounds; ++i) {
        vokhost::send(ob(x), "count " + std::to_string(i));
        const vokhost::OutletTake take = vokhost::takeOutletMessages(ob(x), 2);
        ASSERT_EQ(take.messages.size(), 1u) << i;
        EXPECT_EQ(take.messages[0].str(), "int " + std::to_string(i));
        EXPECT_EQ(take.dropped, 0u);
    }
    EXPECT_EQ(vokhost::outletMessagesRead(), static_cast<std::uint64_t>(kRounds));
    EXPECT_TRUE(vokhost::outletMessages(ob(x), 2).empty());

    vokhost::setHistoryCapacity(1);
    vokhost::send(ob(x), "count 1");
    vokhost::send(ob(x), "count 2");
    EXPECT_EQ(vokhost::outletInts(ob(x), 2), std::vector<t_atom_long>{2});
    const vokhost::OutletTake take = vokhost::takeOutletMessages(ob(x), 2);
    EXPECT_EQ(take.dropped, 1u);
    EXPECT_EQ(vokhost::takeOutletMessages(ob(x), 2).dropped, 0u) << "counted once";
}

} // namespace
