/*
 * Two reader-writer locks. TMREWLock is built from a mutex, a condition variable and a per-thread
 * map of holds, so one thread can nest reads and writes and can turn a read into a write. Writers
 * wait in ticket order, and a writer that is waiting holds back new readers. TSRWSynchronizer
 * wraps a shared mutex with no nesting; in debug builds, a thread-local list catches a thread that
 * takes it a second time. The two factory objects at the end create one lock of each kind.
 */
#include "System.Synchronizer.h"

#include "Diagnostics.Hooks.h"

#include <algorithm>
#include <vector>

// ---------------------------------------------------------------------------------------------------
// TMREWLock

void TMREWLock::BeginRead()
{
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(FLock);
    THold& own = FHolds[self];
    if (own.Reads > 0 || FWriter == self) {
        // Nested: never waits, or a writer waiting for this thread would wait for ever.
        ++own.Reads;
        return;
    }
    // New readers wait for a waiting writer as well as an active one, so a steady stream of
    // readers cannot starve writers.
    FChanged.wait(lock, [this] { return FWriter == std::thread::id() && FWaitingWriters == 0; });
    FHolds[self].Reads = 1;
    // FBlockingReaders counts only the first-level reads a writer must wait for; nested reads and
    // reads taken during this thread's own write return earlier and are not counted.
    ++FBlockingReaders;
}

void TMREWLock::EndRead()
{
    const auto self = std::this_thread::get_id();
    const std::lock_guard lock(FLock);
    const auto it = FHolds.find(self);
    if (it == FHolds.end() || it->second.Reads == 0)
        return;
    if (--it->second.Reads > 0)
        return;
    // Reads taken during this thread's write, or set aside for an upgrade, were already out of the
    // count.
    if (FWriter != self && !it->second.Upgrading)
        --FBlockingReaders;
    FHolds.erase(it);
    FChanged.notify_all();
}

bool TMREWLock::BeginWrite()
{
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(FLock);
    if (FWriter == self) {
        ++FWriteDepth;
        return true;
    }
    // Any other writer that finishes while this one waits raises FWriteGeneration, so the result
    // tells the caller whether data it read before may have changed.
    const std::uint64_t generation = FWriteGeneration;
    const auto it = FHolds.find(self);
    const bool upgrading = it != FHolds.end() && it->second.Reads > 0;
    if (upgrading) {
        // Set our reads aside, or two upgrading readers would wait for each other.
        it->second.Upgrading = true;
        --FBlockingReaders;
        FChanged.notify_all();
    }
    ++FWaitingWriters;
    // Tickets give writers their turn in the order they arrived.
    const std::uint64_t ticket = FNextTicket++;
    FChanged.wait(lock, [this, ticket] {
        return FServingTicket == ticket && FWriter == std::thread::id() && FBlockingReaders == 0;
    });
    ++FServingTicket;
    --FWaitingWriters;
    if (upgrading)
        FHolds[self].Upgrading = false;
    FWriter = self;
    FWriteDepth = 1;
    return generation == FWriteGeneration;
}

void TMREWLock::EndWrite()
{
    const auto self = std::this_thread::get_id();
    const std::lock_guard lock(FLock);
    if (FWriter != self || --FWriteDepth > 0)
        return;
    FWriter = std::thread::id();
    ++FWriteGeneration;
    // Reads taken before or during the write go on as ordinary reads.
    if (const auto it = FHolds.find(self); it != FHolds.end() && it->second.Reads > 0)
        ++FBlockingReaders;
    FChanged.notify_all();
}

// ---------------------------------------------------------------------------------------------------
// TSRWSynchronizer

namespace {
#ifndef NDEBUG
// The fast locks this thread holds, kept only in debug builds.
thread_local std::vector<const void*> HeldFastLocks;
#endif
} // namespace

void TSRWSynchronizer::CheckNotHeld() const
{
#ifndef NDEBUG
    // A shared mutex taken twice by the same thread is undefined behaviour and can deadlock; this
    // assert reports it instead.
    QUELM_ASSERT(std::find(HeldFastLocks.begin(), HeldFastLocks.end(), this) == HeldFastLocks.end(),
                 "fast synchronizer taken again by the thread that holds it");
#endif
}

void TSRWSynchronizer::Held([[maybe_unused]] bool Yes) const
{
#ifndef NDEBUG
    if (Yes)
        HeldFastLocks.push_back(this);
    else if (const auto it = std::find(HeldFastLocks.begin(), HeldFastLocks.end(), this); it != HeldFastLocks.end())
        HeldFastLocks.erase(it);
#endif
}

void TSRWSynchronizer::BeginRead()
{
    CheckNotHeld();
    FSRWLock.lock_shared();
    Held(true);
}

void TSRWSynchronizer::EndRead()
{
    Held(false);
    FSRWLock.unlock_shared();
}

bool TSRWSynchronizer::BeginWrite()
{
    CheckNotHeld();
    FSRWLock.lock();
    Held(true);
    // Always true: this lock keeps no write generation to compare.
    return true;
}

void TSRWSynchronizer::EndWrite()
{
    Held(false);
    FSRWLock.unlock();
}

bool TSRWSynchronizer::TryBeginRead()
{
    CheckNotHeld();
    if (!FSRWLock.try_lock_shared())
        return false;
    Held(true);
    return true;
}

bool TSRWSynchronizer::TryBeginWrite()
{
    CheckNotHeld();
    if (!FSRWLock.try_lock())
        return false;
    Held(true);
    return true;
}

// ---------------------------------------------------------------------------------------------------

const TClassOf<TCustomSynchronizer> ListSynchronizerClass{
    []() -> std::unique_ptr<TCustomSynchronizer> { return std::make_unique<TMREWSynchronizer>(); }, "TMREWSynchronizer"};

const TClassOf<TCustomFastSynchronizer> FastSynchronizerClass{
    []() -> std::unique_ptr<TCustomFastSynchronizer> { return std::make_unique<TSRWSynchronizer>(); }, "TSRWSynchronizer"};
