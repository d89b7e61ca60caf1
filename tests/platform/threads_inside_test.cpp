// The threads inside a stretch of code: more of them than there are slots
// are still counted in, and an end waits for every one of them.
#include "platform/threads_inside.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Waits for `condition` with a generous limit.
template <class Condition>
bool waitFor(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(ThreadsInside, MoreThreadsThanSlotsAreAllWaitedFor) {
    platform::ThreadsInside inside;
    constexpr int threads = 80;  // more than the slots
    std::atomic<int> entered{0}, withSlot{0}, left{0};
    std::atomic<bool> slottedLeave{false}, allLeave{false};
    std::vector<std::thread> callers;
    for (int n = 0; n < threads; ++n)
        callers.emplace_back([&] {
            const int slot = inside.enter();
            if (slot >= 0) ++withSlot;
            ++entered;
            // Those with a slot leave first.
            while (!(slot >= 0 ? slottedLeave : allLeave)) std::this_thread::sleep_for(1ms);
            inside.leave(slot);
            ++left;
        });
    ASSERT_TRUE(waitFor([&] { return entered == threads; }));
    EXPECT_LT(withSlot, threads);
    EXPECT_FALSE(inside.selfInside());
    EXPECT_FALSE(inside.awaitOthers(20ms));
    slottedLeave = true;
    ASSERT_TRUE(waitFor([&] { return left == withSlot; }));
    EXPECT_TRUE(inside.othersInside()) << "the threads without a slot are still inside";
    allLeave = true;
    EXPECT_TRUE(inside.awaitOthers(20s));
    for (auto& caller : callers) caller.join();
}

TEST(ThreadsInside, TheCallingThreadIsInsideButNotAnother) {
    platform::ThreadsInside inside;
    const int slot = inside.enter();
    EXPECT_TRUE(inside.selfInside());
    EXPECT_FALSE(inside.othersInside());
    EXPECT_TRUE(inside.awaitOthers(0ms));
    bool seenFromAnother = false;
    std::thread([&] { seenFromAnother = inside.othersInside() && !inside.selfInside(); }).join();
    EXPECT_TRUE(seenFromAnother);
    inside.leave(slot);
    EXPECT_FALSE(inside.selfInside());
}

}  // namespace
