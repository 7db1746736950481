#pragma once
// Worker threads. A TCustomThread runs an operating-system thread whose procedure is, by default, a
// message loop; it announces "started" and "stopped" through two events, executes initialize and
// finalize requests on itself, and logs its life cycle under its name.
//
// Threads are made by the factories, never by a bare constructor: a factory returns only after the
// thread has started (unless asked for a suspended one), which a base constructor cannot do in C++.
// Create hands the thread to its owner, whose TThreadPtr ends it (Terminate, wait, delete);
// CreateSelfFreeing leaves a thread that deletes itself when it ends.

#include "Diagnostics.Log.h"
#include "Platform.Event.h"
#include "Platform.Messages.h"
#include "System.HResult.h"
#include "System.Object.h"
#include "System.Synchronizer.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

using TNotifyEvent = std::function<void(TObject& Sender)>;

// Message numbers of the two requests every thread accepts.
constexpr std::uint32_t WM_THREAD_INITIALIZE = WM_USER + 1;
constexpr std::uint32_t WM_THREAD_FINALIZE = WM_USER + 2;

class TCustomThread;

struct TThreadDestroyer {
    void operator()(TCustomThread* Thread) const;
};
template <class T>
using TThreadPtr = std::unique_ptr<T, TThreadDestroyer>;

class TCustomThread : public TObject {
public:
    template <class T, class... Args>
    static TThreadPtr<T> Create(bool CreateSuspended, Args&&... args)
    {
        TThreadPtr<T> thread(new T(std::forward<Args>(args)...));
        thread->FFreeOnTerminate = false;
        thread->AfterConstruction(CreateSuspended);
        return thread;
    }
    template <class T, class... Args>
    static T* CreateSelfFreeing(bool CreateSuspended, Args&&... args)
    {
        T* thread = new T(std::forward<Args>(args)...);
        thread->FFreeOnTerminate = true;
        thread->AfterConstruction(CreateSuspended);
        return thread;
    }

    TCustomThread(const TCustomThread&) = delete;
    TCustomThread& operator=(const TCustomThread&) = delete;

    // Starts a thread made suspended; nothing when it runs already.
    void Start();
    // Asks the thread to end: its message loop stops, loops of descendants watch Terminated().
    virtual void Terminate();
    // The owner's end of a thread: Terminate, wait for the end while serving the caller's sent
    // messages, delete. A thread that does not end within DestroyTimeoutMs is logged and left to
    // delete itself when it finally ends. Called on the thread itself, it only asks it to end and free itself.
    void Destroy();

    HRESULT Initialize(bool Async);
    HRESULT Finalize(bool Async);

    // Runs Method on the main thread and waits for it (directly when called there).
    void Synchronize(const std::function<void()>& Method);

    TThreadID ThreadID() const noexcept { return FThreadID; }
    bool Terminated() const noexcept { return FTerminated; }
    bool Finished() const noexcept { return FFinished; }
    bool Suspended() const noexcept { return !FLaunched; }
    bool FreeOnTerminate() const noexcept { return FFreeOnTerminate; }
    int ReturnValue() const noexcept { return FReturnValue; }
    bool Initialized() const noexcept { return FInitialized; }
    bool Finalized() const noexcept { return FFinalized; }
    TEvent& StartedEvent() noexcept { return FStarted; }
    TEvent& StoppedEvent() noexcept { return FStopped; }

    std::string Name() const;
    void SetName(std::string Name);
    TWindowHandle WndHandle() const noexcept { return FWndHandle; }
    void SetWndHandle(TWindowHandle Window) noexcept { FWndHandle = Window; }
    TCustomSynchronizer* Sync() const noexcept { return FSync.get(); }
    void SetSync(std::unique_ptr<TCustomSynchronizer> Sync) { FSync = std::move(Sync); }

    // How long Destroy waits for the thread to end.
    int DestroyTimeoutMs = 10000;

    // Called on the main thread: when the thread has started, and when it has stopped.
    TNotifyEvent OnStart;
    TNotifyEvent OnTerminate;

    std::string TraceSource() const override { return Name(); }
    template <class... Args>
    bool Trace(TEventType EventType, std::string_view Format, const Args&... args)
    {
        const TVarRec recs[sizeof...(Args) + 1] = {TVarRec(args)..., TVarRec(0)};
        return TraceV(EventType, Format, std::span<const TVarRec>(recs, sizeof...(Args)));
    }
    virtual bool TraceV(TEventType EventType, std::string_view Format, std::span<const TVarRec> Args);

    // A hidden window whose messages go to WndProc on the thread that calls this.
    TWindowHandle AllocateWindow();
    void DeallocateWindow(TWindowHandle Window);
    void ProcessMessage(const TQueuedMessage& Msg);
    void HandleMessage(TWindowHandle Window, TMessage& Message);

protected:
    TCustomThread();
    ~TCustomThread() override;

    virtual void Execute();
    virtual HRESULT _Initialize() { return S_OK; }
    virtual HRESULT _Finalize() { return S_OK; }
    // Dispatches by message number; unknown numbers go to DefaultHandler.
    virtual void WndProc(TMessage& Message);
    virtual void DefaultHandler(TMessage&) {}
    virtual int MessagePump();
    virtual void DoStart();
    virtual void DoStop();

    // What Execute runs: MessagePump unless a descendant's constructor puts its own loop here.
    std::function<int()> FThreadProc;

private:
    friend struct TThreadDestroyer;
    void AfterConstruction(bool CreateSuspended);
    void Launch();
    void Run();
    HRESULT HandleRequest(bool Initializing);
    HRESULT Request(bool Initializing, bool Async);

    std::thread FThread;
    std::atomic<TThreadID> FThreadID{0};
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FLaunched{false};
    std::atomic<bool> FInitialized{false};
    std::atomic<bool> FFinalized{false};
    std::atomic<int> FReturnValue{0};
    std::atomic<TWindowHandle> FWndHandle{0};
    TEvent FStarted{true, false};
    TEvent FStopped{true, true};
    TEvent FDone{true, false};          // the thread procedure and DoStop have run
    TEvent FHasStarted{true, false};    // never reset: the factory waits on it, also for a thread that ended at once
    // Set when no other thread touches the object any more, so that it may delete itself. A mutex, not an
    // event: the deleting thread must see every earlier access of the other as finished.
    std::mutex FReleaseLock;
    std::condition_variable FReleaseChanged;
    bool FReleased = false;
    void SetReleased(bool Released);
    TEvent FGo{true, false};            // the thread may run: it is detached when it frees itself
    std::unique_ptr<TCustomSynchronizer> FSync;
    mutable std::mutex FStateLock;      // name, and who deletes the object
    std::string FName;
    bool FFreeOnTerminate = false;
};

// The same thread on a platform without COM apartments; kept so that descendants keep their names.
class TCustomCOMThread : public TCustomThread {
protected:
    TCustomCOMThread() = default;
};
