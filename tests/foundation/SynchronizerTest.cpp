/*
 * Checks two reader-writer locks. The list synchronizer is reentrant within a thread, and its
 * BeginWrite returns true when the write was granted without another writer getting in first, and
 * false when a waiting writer did. The fast slim lock offers tries that never wait and does not
 * nest. Threads are coordinated with atomics and std::async, and the contended cases use short
 * sleeps to let another thread reach its wait.
 */
#include "System.Synchronizer.h"

#include "System.SysUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Waits until Flag is true, for at most five seconds.
bool Eventually(const std::atomic<bool>& Flag)
{
    // Polls every millisecond, and returns false only if the flag stayed clear through all 5000
    // polls.
    for (int i = 0; i < 5000 && !Flag; ++i)
        std::this_thread::sleep_for(1ms);
    return Flag;
}

} // namespace

TEST(MREWSynchronizer, IsReentrantWithinAThread)
{
    auto sync = ListSynchronizerClass.Create();
    // A write, a read inside it and a second write nest on one thread without blocking, and they
    // are ended in reverse order.
    EXPECT_TRUE(sync->BeginWrite());
    sync->BeginRead();
    EXPECT_TRUE(sync->BeginWrite());
    sync->EndWrite();
    sync->EndRead();
    sync->EndWrite();

    // Two reads and then a write from the same thread, with no other holder, upgrade and return
    // true.
    sync->BeginRead();
    sync->BeginRead();
    EXPECT_TRUE(sync->BeginWrite()) << "an uncontended upgrade";
    sync->EndWrite();
    sync->EndRead();
    sync->EndRead();

    // Fully released: another thread writes at once.
    auto other = std::async(std::launch::async, [&] {
        const bool result = sync->BeginWrite();
        sync->EndWrite();
        return result;
    });
    // This would block if any nested lock above had not been fully released.
    EXPECT_TRUE(other.get());
}

TEST(MREWSynchronizer, ContendedUpgradeLetsTheWaitingWriterInFirst)
{
    auto sync = ListSynchronizerClass.Create();
    sync->BeginRead();
    std::atomic<bool> writerAsked{false}, writerIn{false};
    // Asks to write while the main thread holds a read, so it has to wait.
    auto writer = std::async(std::launch::async, [&] {
        writerAsked = true;
        const bool result = sync->BeginWrite();
        writerIn = true;
        sync->EndWrite();
        return result;
    });
    ASSERT_TRUE(Eventually(writerAsked));
    // The flag is set just before BeginWrite, and the sleep gives the writer time to block inside
    // it.
    std::this_thread::sleep_for(50ms);   // let it reach its wait
    EXPECT_FALSE(writerIn) << "a reader keeps the writer out";

    // A nested read completes while the writer waits.
    sync->BeginRead();
    sync->EndRead();

    // The upgrade returns only after the waiting writer has entered and left, and it reports this
    // with false.
    EXPECT_FALSE(sync->BeginWrite()) << "the waiting writer got in first";
    EXPECT_TRUE(writerIn);
    EXPECT_TRUE(writer.get());
    sync->EndWrite();
    sync->EndRead();
}

TEST(MREWSynchronizer, TwoUpgradingReadersBothComplete)
{
    auto sync = ListSynchronizerClass.Create();
    std::atomic<int> reading{0};
    auto upgrade = [&] {
        sync->BeginRead();
        ++reading;
        // Both threads hold a read before either asks to write, so each upgrade contends with the
        // other.
        while (reading < 2)
            std::this_thread::yield();
        const bool result = sync->BeginWrite();
        sync->EndWrite();
        sync->EndRead();
        return result;
    };
    auto a = std::async(std::launch::async, upgrade);
    auto b = std::async(std::launch::async, upgrade);
    const bool ra = a.get(), rb = b.get();
    EXPECT_NE(ra, rb) << "exactly one got in without another writer first";
}

TEST(MREWSynchronizer, WritersExcludeReaders)
{
    auto sync = ListSynchronizerClass.Create();
    long long counter = 0;   // guarded by sync only
    auto work = [&](bool writer) {
        for (int i = 0; i < 2000; ++i) {
            if (writer) {
                sync->BeginWrite();
                ++counter;
                sync->EndWrite();
            } else {
                sync->BeginRead();
                // volatile keeps this read, taken under the read lock, from being optimised away.
                volatile long long seen = counter;
                (void)seen;
                sync->EndRead();
            }
        }
    };
    std::thread w1(work, true), w2(work, true), r1(work, false);
    w1.join();
    w2.join();
    r1.join();
    // Two writers times 2000 increments; a lost update would leave fewer.
    EXPECT_EQ(counter, 4000);
}

TEST(FastSynchronizer, TriesWithoutWaiting)
{
    auto sync = FastSynchronizerClass.Create();
    // The factory makes the slim implementation, named by its class.
    EXPECT_EQ(sync->ClassName(), "TSRWSynchronizer");
    EXPECT_TRUE(sync->TryBeginWrite());
    // While the main thread writes, another thread can neither read nor write.
    auto other = std::async(std::launch::async, [&] { return std::pair{sync->TryBeginRead(), sync->TryBeginWrite()}; });
    EXPECT_EQ(other.get(), (std::pair{false, false}));
    sync->EndWrite();

    sync->BeginRead();
    auto reader = std::async(std::launch::async, [&] {
        const bool read = sync->TryBeginRead();
        if (read)
            sync->EndRead();
        // The second thread can share the read the main thread holds, but cannot write while that
        // read lasts.
        return std::pair{read, sync->TryBeginWrite()};
    });
    EXPECT_EQ(reader.get(), (std::pair{true, false}));
    sync->EndRead();
    EXPECT_TRUE(sync->BeginWrite()) << "a slim lock always reports an uncontended write";
    sync->EndWrite();

    // This class reports every try as failed, even when nothing holds it.
    TFastMREWSynchronizer fallback;
    EXPECT_FALSE(fallback.TryBeginWrite()) << "even on an idle lock";
    EXPECT_FALSE(fallback.TryBeginRead());
}

TEST(FastSynchronizer, NestingIsCaughtInDebugBuilds)
{
#ifdef NDEBUG
    GTEST_SKIP() << "the check is compiled into debug builds only";
#else
    TSRWSynchronizer sync;
    sync.BeginRead();
    // Debug builds throw on a nested read or write in one thread. The failed calls take nothing,
    // so a single EndRead frees the lock for the write below.
    EXPECT_THROW(sync.BeginRead(), EAssertionFailed);
    EXPECT_THROW(sync.BeginWrite(), EAssertionFailed);
    sync.EndRead();
    EXPECT_TRUE(sync.BeginWrite());
    sync.EndWrite();
#endif
}
