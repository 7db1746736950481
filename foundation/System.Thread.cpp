/*
 * Runs a TCustomThread through its life. A factory calls AfterConstruction, which names the
 * object, launches the OS thread and waits for FHasStarted. On the new thread, Run waits on FGo,
 * creates the message queue, calls Execute (naming, DoStart, then FThreadProc, by default
 * MessagePump) and finally DoStop. An owned thread then signals FDone and is joined and deleted by
 * Destroy, while a self-freeing one waits for FReleased and deletes itself. Initialize and
 * Finalize send or post request messages that WndProc turns into _Initialize and _Finalize calls
 * on the thread.
 */
#include "System.Thread.h"

#include "Diagnostics.Boundary.h"
#include "System.SysUtils.h"

#include <pthread.h>

#include <cerrno>

void TThreadDestroyer::operator()(TCustomThread* Thread) const
{
    // An empty TThreadPtr passes null; anything else ends through Destroy, as the destructor is
    // protected.
    if (Thread)
        Thread->Destroy();
}

TCustomThread::TCustomThread()
{
    // Captures this; a descendant's constructor may replace it before the thread runs.
    FThreadProc = [this] { return MessagePump(); };
}

TCustomThread::~TCustomThread() = default;

std::string TCustomThread::Name() const
{
    const std::lock_guard guard(FStateLock);
    return FName;
}

void TCustomThread::SetName(std::string Name)
{
    const std::lock_guard guard(FStateLock);
    FName = std::move(Name);
}

bool TCustomThread::TraceV(TEventType EventType, std::string_view Format, std::span<const TVarRec> Args)
{
    return TDiagnosticLog::Instance().WriteLogEvent(Name(), this, EventType, Format, Args);
}

void TCustomThread::AfterConstruction(bool CreateSuspended)
{
    {
        const std::lock_guard guard(FStateLock);
        if (FName.empty())
            FName = ClassName();
    }
    // Make sure the main thread can take OnStart and OnTerminate calls.
    if (IsMainThread())
        EnsureMessageQueue();
    Trace(TEventType::Information, "End of constructor");
    if (!CreateSuspended) {
        Launch();
        // FHasStarted is set before OnStart is synchronized, so the factory does not wait for the
        // OnStart handler.
        MsgWaitForEvent(FHasStarted);
    }
    // Only from here may a self-freeing thread delete itself, since until now this function still
    // used the object, even when the thread ended at once.
    SetReleased(true);
}

void TCustomThread::SetReleased(bool Released)
{
    const std::lock_guard guard(FReleaseLock);
    FReleased = Released;
    FReleaseChanged.notify_all();
}

void TCustomThread::Start()
{
    // FLaunched stays set, so a second call does nothing.
    if (!FLaunched)
        Launch();
}

void TCustomThread::Launch()
{
    FLaunched = true;
    // The new thread blocks on FGo until the detach decision below is made, so a self-freeing
    // thread cannot delete itself, and FThread with it, while this still uses FThread.
    FThread = std::thread([this] { Run(); });
    bool detach;
    {
        const std::lock_guard guard(FStateLock);
        detach = FFreeOnTerminate;
    }
    if (detach)
        FThread.detach();
    FGo.SetEvent();
}

void TCustomThread::Run()
{
    FGo.WaitFor();
    FThreadID = GetCurrentThreadId();
    // The queue exists before anybody learns that the thread runs, so that posts never find it missing.
    EnsureMessageQueue();
    try {
        // Exceptions are logged, not passed on, so DoStop still runs.
        Execute();
    } catch (...) {
        Trace(TEventType::Warning, "Exception in thread %d: %s", FThreadID.load(), ExceptionMessage(std::current_exception()));
    }
    try {
        DoStop();
    } catch (...) {
        Trace(TEventType::Warning, "Exception in thread %d: %s", FThreadID.load(), ExceptionMessage(std::current_exception()));
    }
    FHasStarted.SetEvent();   // also when DoStart never got that far
    bool freeSelf;
    {
        const std::lock_guard guard(FStateLock);
        // FFinished and FFreeOnTerminate are taken together under FStateLock, the lock Destroy
        // holds when it abandons the thread, so either Destroy sees the thread finished and joins
        // it, or this thread sees that it must free itself.
        FFinished = true;
        freeSelf = FFreeOnTerminate;
    }
    if (!freeSelf) {
        FDone.SetEvent();   // the owner joins, then deletes
        return;
    }
    FDone.SetEvent();
    {
        std::unique_lock lock(FReleaseLock);
        // Released by AfterConstruction, or by Destroy once its warning is written.
        FReleaseChanged.wait(lock, [this] { return FReleased; });
    }
    delete this;
}

void TCustomThread::Execute()
{
    // Named first, so that the name shows as soon as anybody learns that the thread runs.
    // Debuggers and /proc show at most 15 characters.
    pthread_setname_np(pthread_self(), Name().substr(0, 15).c_str());
    DoStart();
    FReturnValue = FThreadProc();
}

void TCustomThread::DoStart()
{
    Trace(TEventType::Information, "Thread Started");
    // Stopped is reset first: whoever sees Started must not see Stopped too.
    FStopped.ResetEvent();
    FStarted.SetEvent();
    FHasStarted.SetEvent();
    if (OnStart)
        Synchronize([this] { OnStart(*this); });
}

void TCustomThread::DoStop()
{
    Trace(TEventType::Information, "Thread Stopped");
    if (OnTerminate)
        Synchronize([this] { OnTerminate(*this); });
    // Mirrors DoStart: Started is reset before Stopped is set.
    FStarted.ResetEvent();
    FStopped.SetEvent();
}

void TCustomThread::Synchronize(const std::function<void()>& Method)
{
    // On the main thread the method runs directly instead of waiting on its own queue.
    if (IsMainThread()) {
        Method();
        return;
    }
    std::exception_ptr error;
    // The exception is caught on the main thread and carried back through the reference, as
    // Synchronize waits for the call, then rethrown here.
    const auto sent = SendThreadCall(MainThreadID(), [&]() -> std::intptr_t {
        try {
            Method();
        } catch (...) {
            error = std::current_exception();
        }
        return 0;
    });
    if (error)
        std::rethrow_exception(error);
    if (!sent)
        Trace(TEventType::Warning, "Synchronize failed: the main thread has no message queue");
}

void TCustomThread::Terminate()
{
    Trace(TEventType::Information, "Terminate");
    FTerminated = true;
    // On its own thread the quit also goes straight into the current queue.
    if (FLaunched && GetCurrentThreadId() == FThreadID)
        PostQuitMessage(0);
    const TWindowHandle window = FWndHandle;
    if (window == 0 || !PostMessage(window, WM_QUIT, 0, 0))
        PostThreadMessage(FThreadID, WM_QUIT, 0, 0);
}

void TCustomThread::Destroy()
{
    if (FLaunched && GetCurrentThreadId() == FThreadID) {
        // A thread cannot wait for itself: it frees itself once its loop has ended.
        {
            const std::lock_guard guard(FStateLock);
            FFreeOnTerminate = true;
            if (FThread.joinable())
                FThread.detach();   // it deletes itself: a joinable std::thread may not be destroyed
        }
        Terminate();
        return;
    }
    Terminate();
    Trace(TEventType::Information, "Destructor");
    // A thread never launched skips the wait.
    if (FLaunched && MsgWaitForEvent(FDone, DestroyTimeoutMs) != TWaitResult::Signaled) {
        bool abandoned = false;
        {
            const std::lock_guard guard(FStateLock);
            // FFinished is read under the same lock that Run holds when it chooses who deletes the
            // object.
            if (!FFinished) {
                // Killing a thread would leave its locks and memory in an unknown state: let it go instead,
                // and let it free itself when its loop finally returns.
                FFreeOnTerminate = true;
                FThread.detach();
                SetReleased(false);   // holds its self-deletion back until the warning is written
                abandoned = true;
            }
        }
        if (abandoned) {
            Trace(TEventType::Warning, "Can't kill Thread %d", FThreadID.load());
            SetReleased(true);
            return;
        }
    }
    // Not joinable when the thread was never launched.
    if (FThread.joinable())
        FThread.join();
    delete this;
}

HRESULT TCustomThread::Request(bool Initializing, bool Async)
{
    const std::uint32_t message = Initializing ? WM_THREAD_INITIALIZE : WM_THREAD_FINALIZE;
    const char* what = Initializing ? "Initialization" : "Finalization";
    const TWindowHandle window = FWndHandle;
    if (Async) {
        // Returns S_OK once posted; the request's own result is not awaited.
        const bool posted = window != 0 ? PostMessage(window, message, 0, 0) : PostThreadMessage(FThreadID, message, 0, 0);
        if (posted)
            return S_OK;
        Trace(TEventType::Warning, std::string("Asynchronous ") + what + " Message failed: %s", SysErrorMessage(ESRCH));
        return E_FAIL;
    }
    // A synchronous request needs the window, since SendMessage addresses windows only.
    if (window == 0) {
        Trace(TEventType::Warning, std::string("Synchronous ") + what + " impossible: No window handle associated to current thread");
        return E_FAIL;
    }
    const auto result = SendMessage(window, message, 0, 0);
    // An empty result means the send failed.
    return result ? static_cast<HRESULT>(*result) : E_FAIL;
}

HRESULT TCustomThread::Initialize(bool Async)
{
    if (FInitialized)
        return S_FALSE;
    return Request(true, Async);
}

HRESULT TCustomThread::Finalize(bool Async)
{
    // Finalize does nothing unless an initialization succeeded and no finalization has succeeded
    // since.
    if (FFinalized || !FInitialized)
        return S_FALSE;
    return Request(false, Async);
}

HRESULT TCustomThread::HandleRequest(bool Initializing)
{
    HRESULT result;
    try {
        result = Initializing ? _Initialize() : _Finalize();
    } catch (...) {
        // On an exception both flags stay as they were.
        return HandleException(*this, Initializing ? "_Initialize" : "_Finalize");
    }
    // Any non-negative result, S_FALSE included, counts as success: a successful initialize sets
    // FInitialized and clears FFinalized, a failed one clears FInitialized and leaves FFinalized
    // alone; finalizing mirrors this.
    if (Initializing) {
        if (result >= 0)
            FFinalized = false;
        FInitialized = result >= 0;
    } else {
        if (result >= 0)
            FInitialized = false;
        FFinalized = result >= 0;
    }
    return result;
}

void TCustomThread::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case WM_THREAD_INITIALIZE:
        Message.Result = HandleRequest(true);
        break;
    case WM_THREAD_FINALIZE:
        Message.Result = HandleRequest(false);
        break;
    default:
        DefaultHandler(Message);
        break;
    }
}

int TCustomThread::MessagePump()
{
    Trace(TEventType::Information, "Running MessagePump");
    TQueuedMessage msg;
    PeekMessage(msg, 0, false);
    // Ends when GetMessage returns false; the 0 returned below becomes ReturnValue through
    // Execute.
    while (GetMessage(msg, FWndHandle))
        ProcessMessage(msg);
    return 0;
}

void TCustomThread::ProcessMessage(const TQueuedMessage& Msg)
{
    try {
        // With a window the message reaches WndProc through the window; without one it goes to
        // WndProc directly with Result 0.
        if (FWndHandle != 0) {
            DispatchMessage(Msg);
        } else {
            TMessage message{Msg.Message, Msg.WParam, Msg.LParam, 0};
            HandleMessage(Msg.Window, message);
        }
    } catch (...) {
        // Logged, so that one failing message does not end the loop.
        Trace(TEventType::Warning, "Exception while processing Msg #%d for window handle $%x: %s", Msg.Message, Msg.Window,
              ExceptionMessage(std::current_exception()));
    }
}

void TCustomThread::HandleMessage(TWindowHandle Window, TMessage& Message)
{
    try {
        WndProc(Message);
    } catch (...) {
        Trace(TEventType::Warning, "Exception while processing Message #%d for window handle $%x: %s", Message.Msg, Window,
              ExceptionMessage(std::current_exception()));
    }
}

TWindowHandle TCustomThread::AllocateWindow()
{
    // The window calls back into this object, so it has to be deallocated before the object is
    // deleted.
    return ::AllocateWindow([this](TMessage& Message) { WndProc(Message); });
}

void TCustomThread::DeallocateWindow(TWindowHandle Window)
{
    ::DeallocateWindow(Window);
}
