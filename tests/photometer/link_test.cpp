// The photometer's link on a pseudo-terminal, and the slot that hands
// records to waiting callers.
#include <gtest/gtest.h>

#include <thread>

#include "photometer/serial_link.h"
#include "photometer/sync_slot.h"
#include "tests/photometer/meter_support.h"
#include "tests/support/pty_peer.h"

using namespace std::chrono_literals;
using corvane::SerialLink;
using corvane::SyncSlot;
using photometertest::finishes;
using photometertest::started;

namespace {

platform::SerialLine meterLine() {
    platform::SerialLine line;
    line.baudRate = 76800;
    return line;
}

}  // namespace

TEST(PhotometerLink, OpensReadsAndWritesWholeFrames) {
    testsupport::PtyPeer peer;
    SerialLink link(peer.path(), meterLine());
    ASSERT_TRUE(link.isOpen()) << link.lastError();
    platform::WakeUp wake;
    ASSERT_TRUE(peer.send("\xa5\x70\x80"));
    ASSERT_TRUE(link.readSome(wake));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(link.input().data()), link.input().size()), "\xa5\x70\x80");
    const corvane::Frame frame = corvane::pageRequestFrame(3);
    EXPECT_TRUE(link.write(frame));
    ASSERT_TRUE(peer.waitReceived(14));
    EXPECT_EQ(peer.received(), std::string(reinterpret_cast<const char*>(frame.data()), frame.size()));
}

TEST(PhotometerLink, APortThatRefusesItsSettingsIsNotOpen) {
    testsupport::PtyPeer peer;
    platform::SerialLine bad = meterLine();
    bad.dataBits = 9;
    SerialLink refused(peer.path(), bad);
    EXPECT_FALSE(refused.isOpen());
    EXPECT_FALSE(refused.write(corvane::pageRequestFrame(0)));
    // Closed again at once: the port is free for the next attempt.
    SerialLink next(peer.path(), meterLine());
    EXPECT_TRUE(next.isOpen()) << next.lastError();

    SerialLink missing("/nonexistent/tty", meterLine());
    EXPECT_FALSE(missing.isOpen());
    EXPECT_NE(missing.lastError().find("/nonexistent/tty"), std::string::npos);
}

TEST(PhotometerLink, AWakeUpEndsABlockedReadAndAHangUpFailsIt) {
    testsupport::PtyPeer peer;
    SerialLink link(peer.path(), meterLine());
    ASSERT_TRUE(link.isOpen());
    platform::WakeUp wake;
    auto read = started([&] { return link.readSome(wake); });
    EXPECT_FALSE(finishes(read, 100ms));
    wake.raise();
    ASSERT_TRUE(finishes(read));
    EXPECT_FALSE(read.get());
    EXPECT_EQ(link.input().size(), 0u);

    platform::WakeUp quiet;
    peer.hangUp();
    EXPECT_THROW(link.readSome(quiet), boost::system::system_error);
    EXPECT_FALSE(link.write(corvane::pageRequestFrame(0)));
}

TEST(PhotometerSyncSlot, WaitsEndOnlyOnNewerStores) {
    SyncSlot<int> slot;
    slot.store(1);
    // A value stored before the wait began does not end it...
    std::uint64_t seen = slot.generation();
    int value = 0;
    EXPECT_EQ(slot.waitNext(seen, value, 50ms), SyncSlot<int>::Wait::timedOut);
    // ...unless the caller took its generation before that store.
    std::uint64_t early = slot.generation();
    slot.store(2);
    EXPECT_EQ(slot.waitNext(early, value, 50ms), SyncSlot<int>::Wait::stored);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(early, slot.generation());
    // The same store is not taken twice.
    std::uint64_t before = early - 1;
    EXPECT_EQ(slot.waitNext(before, value, 50ms), SyncSlot<int>::Wait::timedOut);

    // The generation is taken here, not on the thread: a thread that starts
    // late (a busy machine) must still see the store below as new.
    const std::uint64_t seenBeforeWait = slot.generation();
    auto waiting = started([&slot, seenBeforeWait] {
        std::uint64_t from = seenBeforeWait;
        int got = 0;
        return slot.waitNext(from, got) == SyncSlot<int>::Wait::stored ? got : -1;
    });
    std::this_thread::sleep_for(30ms);
    slot.store(3);
    ASSERT_TRUE(finishes(waiting));
    EXPECT_EQ(waiting.get(), 3);
}

TEST(PhotometerSyncSlot, EachStoreGoesToOneWaiterAndCloseEndsThemAll) {
    SyncSlot<int> slot;
    // Both waiters count from before the store, whenever their threads start.
    auto waiter = [&] {
        return started([&] {
            std::uint64_t from = 0;
            int got = 0;
            return slot.waitNext(from, got) == SyncSlot<int>::Wait::stored ? got : -1;
        });
    };
    auto a = waiter(), b = waiter();
    std::this_thread::sleep_for(30ms);
    slot.store(7);
    // One of them takes the store; the other goes on waiting.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!finishes(a, 10ms) && !finishes(b, 10ms) && std::chrono::steady_clock::now() < deadline) {
    }
    const bool aDone = finishes(a, 0ms), bDone = finishes(b, 0ms);
    ASSERT_TRUE(aDone || bDone) << "the store woke no waiter";
    ASSERT_FALSE(aDone && bDone) << "one store, two waiters";
    EXPECT_FALSE(finishes(aDone ? b : a, 50ms)) << "one store, two waiters";
    slot.close();
    ASSERT_TRUE(finishes(a));
    ASSERT_TRUE(finishes(b));
    const int x = a.get(), y = b.get();
    EXPECT_EQ(std::min(x, y), -1);
    EXPECT_EQ(std::max(x, y), 7);
    std::uint64_t from = 0;
    int got = 0;
    EXPECT_EQ(slot.waitNext(from, got), SyncSlot<int>::Wait::closed);
}
