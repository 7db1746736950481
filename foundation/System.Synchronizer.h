#pragma once
// Reader/writer synchronizers. Two process-wide classes choose what objects create for themselves:
// ListSynchronizerClass (reentrant, with read-to-write upgrade) for the thread-safe lists, and
// FastSynchronizerClass (a std::shared_mutex, never nested) for the short locks `FSync` of shared objects.

#include "System.Object.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <thread>
#include <unordered_map>

class TCustomSynchronizer : public TObject {
public:
    virtual void BeginRead() = 0;
    virtual void EndRead() = 0;
    // True when no other writer held the lock between the call and the moment it was granted.
    virtual bool BeginWrite() = 0;
    virtual void EndWrite() = 0;
};

class TCustomFastSynchronizer : public TCustomSynchronizer {
public:
    virtual bool TryBeginRead() = 0;
    virtual bool TryBeginWrite() = 0;
};

// A multi-read exclusive-write lock that is reentrant within a thread: the writer may take either side
// again, and a reader may take the write side (its reads are set aside until the write ends; other
// writers waiting at that moment may get in first). Waiting writers hold back new readers, but never a
// thread that already reads. Writers get in in the order they asked.
class TMREWLock {
public:
    void BeginRead();
    void EndRead();
    bool BeginWrite();
    void EndWrite();

private:
    struct THold {
        int Reads = 0;
        bool Upgrading = false;
    };
    std::mutex FLock;
    std::condition_variable FChanged;
    std::unordered_map<std::thread::id, THold> FHolds;
    std::thread::id FWriter;
    int FWriteDepth = 0;
    int FBlockingReaders = 0;   // threads whose reads keep writers out
    int FWaitingWriters = 0;
    std::uint64_t FWriteGeneration = 0;
    // Writers, upgrading readers included, are served in the order they asked.
    std::uint64_t FNextTicket = 0;
    std::uint64_t FServingTicket = 0;
};

class TMREWSynchronizer final : public TCustomSynchronizer {
public:
    void BeginRead() override { FMREWSynchronizer.BeginRead(); }
    void EndRead() override { FMREWSynchronizer.EndRead(); }
    bool BeginWrite() override { return FMREWSynchronizer.BeginWrite(); }
    void EndWrite() override { FMREWSynchronizer.EndWrite(); }

private:
    TMREWLock FMREWSynchronizer;
};

// A slim reader/writer lock. Not reentrant: debug builds raise EAssertionFailed when a thread takes it
// again while holding it.
class TSRWSynchronizer final : public TCustomFastSynchronizer {
public:
    void BeginRead() override;
    void EndRead() override;
    bool BeginWrite() override;
    void EndWrite() override;
    bool TryBeginRead() override;
    bool TryBeginWrite() override;
    std::shared_mutex& Lock() noexcept { return FSRWLock; }

private:
    void CheckNotHeld() const;
    void Held(bool Yes) const;
    std::shared_mutex FSRWLock;
};

// The fast interface over the reentrant lock, for platforms without slim locks; it cannot try.
class TFastMREWSynchronizer final : public TCustomFastSynchronizer {
public:
    void BeginRead() override { FMREWSynchronizer.BeginRead(); }
    void EndRead() override { FMREWSynchronizer.EndRead(); }
    bool BeginWrite() override { return FMREWSynchronizer.BeginWrite(); }
    void EndWrite() override { FMREWSynchronizer.EndWrite(); }
    bool TryBeginRead() override { return false; }
    bool TryBeginWrite() override { return false; }

private:
    TMREWLock FMREWSynchronizer;
};

// A class reference with its virtual constructor.
template <class T>
struct TClassOf {
    std::unique_ptr<T> (*Create)();
    std::string_view Name;
};

extern const TClassOf<TCustomSynchronizer> ListSynchronizerClass;       // always TMREWSynchronizer
extern const TClassOf<TCustomFastSynchronizer> FastSynchronizerClass;   // TSRWSynchronizer on Linux

// Scoped sides of a synchronizer.
class TReadGuard {
public:
    explicit TReadGuard(TCustomSynchronizer& Sync) : FSync(Sync) { FSync.BeginRead(); }
    ~TReadGuard() { FSync.EndRead(); }
    TReadGuard(const TReadGuard&) = delete;
    TReadGuard& operator=(const TReadGuard&) = delete;

private:
    TCustomSynchronizer& FSync;
};

class TWriteGuard {
public:
    explicit TWriteGuard(TCustomSynchronizer& Sync) : FSync(Sync), FUncontended(Sync.BeginWrite()) {}
    ~TWriteGuard() { FSync.EndWrite(); }
    TWriteGuard(const TWriteGuard&) = delete;
    TWriteGuard& operator=(const TWriteGuard&) = delete;
    // Whether no other writer got in while this one waited.
    bool Uncontended() const noexcept { return FUncontended; }

private:
    TCustomSynchronizer& FSync;
    bool FUncontended;
};
