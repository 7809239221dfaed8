#include "baseclasses/crit_sec.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(CCritSecTest, TracksTheHoldingThreadThroughRecursion) {
    CCritSec lock;
    EXPECT_FALSE(CritCheckIn(&lock));
    EXPECT_TRUE(CritCheckOut(&lock));
    {
        CAutoLock outer(&lock);
        EXPECT_TRUE(CritCheckIn(&lock));
        {
            CAutoLock inner(&lock);
            EXPECT_TRUE(CritCheckIn(&lock));
        }
        // Still held by the outer scope after the inner one ends.
        EXPECT_TRUE(CritCheckIn(&lock));
        bool held_elsewhere = true;
        std::thread([&] { held_elsewhere = CritCheckIn(&lock) != FALSE; }).join();
        EXPECT_FALSE(held_elsewhere);
    }
    EXPECT_FALSE(CritCheckIn(&lock));
    EXPECT_FALSE(CritCheckIn(nullptr));
}

TEST(CCritSecTest, ExcludesOtherThreads) {
    CCritSec lock;
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 5000; ++i) {
            CAutoLock hold(&lock);
            // A read-modify-write split in two, so a missing lock loses updates.
            const long seen = counter;
            std::this_thread::yield();
            counter = seen + 1;
        }
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 10000);
}

}  // namespace
