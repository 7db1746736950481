/*
 * Checks the locking wrapper around a TDataList in three cases. Several threads add and search at
 * once, and a throwing operation must not leave the lock held. LockList and AcquireList hand out
 * the inner list for a write or a read, during which the same thread can still call the wrapper.
 */
#include "System.List.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

TEST(ThreadSafeDataList, ConcurrentWritersAndReadersKeepEveryItem)
{
    TThreadSafeDataList<int> list(std::make_unique<TDataList<int>>());
    // Static, so the lambdas reach the items without capturing them, and the addresses stay valid
    // for every thread.
    static int items[4][500];
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&list, w] {
            for (int& item : items[w]) {
                list.Add(&item);
                (void)list.Exists(&item);
            }
        });
    for (std::thread& t : writers)
        t.join();
    // Four writers of 500 items each; a lost Add would leave fewer than 2000.
    EXPECT_EQ(list.Count(), 2000);
}

TEST(ThreadSafeDataList, RaisingOperationReleasesTheLock)
{
    TThreadSafeDataList<int> list(std::make_unique<TDataList<int>>());
    EXPECT_THROW(list.Delete(5), EListError);
    EXPECT_THROW(list.GetItem(0), EListError);
    int item = 0;
    auto other = std::async(std::launch::async, [&] { return list.Add(&item); });
    EXPECT_EQ(other.get(), 0) << "another thread still gets the write side";
}

TEST(ThreadSafeDataList, LockListNestsReadsInsideTheWrite)
{
    TThreadSafeDataList<int> list(std::make_unique<TDataList<int>>());
    int a = 1, b = 2;
    TDataList<int>& locked = list.LockList();
    locked.Add(&a);
    EXPECT_EQ(list.Count(), 1) << "the writer reads its own list again";
    list.Add(&b);
    list.UnlockList();
    TDataList<int>& read = list.AcquireList();
    EXPECT_EQ(read.Count(), 2);
    list.ReleaseList();
}
