/*
 * Checks the worker thread class across several behaviours. They are its life cycle in the
 * diagnostic log, initialization and finalization requests run on the worker either queued or sent
 * synchronously through the thread's window, Terminate from its own handler, and the name the
 * kernel sees. They also cover OnStart and OnTerminate delivered on the main thread, self-freeing
 * threads, threads that outlast their destroy timeout, and exceptions in the thread procedure. The
 * fixture points the log at a fresh temporary folder and restores the default afterwards, so Log()
 * returns only the current test's lines. Create's first argument asks for a suspended start.
 */
#include "System.Thread.h"

#include "Diagnostics.Log.h"
#include "System.SysUtils.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {


// A worker whose requests are observable.
class TWorker : public TCustomThread {
public:
    // Set by _Initialize on whichever thread runs it, to show where requests execute.
    std::atomic<TThreadID> InitializedOn{0};
    // The kernel id of the worker, read in DoStart. The name test uses it to find the thread under
    // /proc.
    std::atomic<pid_t> KernelId{0};
    // Returned by _Initialize, so a test can make initialization fail.
    HRESULT InitializeResult = S_OK;
    bool WithWindow = false;
    // Set by _Initialize, so the test can wait for a queued request to reach the worker.
    TEvent Initializing{true, false};

protected:
    // Runs on the new thread: it records the kernel id and, when asked, gives the thread a window
    // before the base start-up.
    void DoStart() override
    {
        KernelId = static_cast<pid_t>(::syscall(SYS_gettid));
        if (WithWindow)
            SetWndHandle(AllocateWindow());
        TCustomThread::DoStart();
    }
    HRESULT _Initialize() override
    {
        InitializedOn = GetCurrentThreadId();
        Initializing.SetEvent();
        return InitializeResult;
    }
    // WM_USER + 10 stops the thread from its own handler, and WM_USER + 11 throws so that the
    // failure gets logged. Every message other than WM_USER + 11 then goes on to the base handler.
    void WndProc(TMessage& Message) override
    {
        if (Message.Msg == WM_USER + 10)
            Terminate();   // from the thread's own handler
        else if (Message.Msg == WM_USER + 11)
            throw Exception("handler failed");
        TCustomThread::WndProc(Message);
    }
};

class TWindowedWorker : public TWorker {
public:
    TWindowedWorker() { WithWindow = true; }
};

class TNamedWorker : public TCustomThread {
public:
    std::atomic<pid_t> KernelId{0};
    // 28 characters, more than the 15 that a Linux thread name can hold.
    TNamedWorker() { SetName("TelemetryClientThreadOfPortA"); }

protected:
    void DoStart() override
    {
        KernelId = static_cast<pid_t>(::syscall(SYS_gettid));
        TCustomThread::DoStart();
    }
};

// Reports its destruction through an event the test owns.
class TSelfFreeing : public TCustomThread {
public:
    explicit TSelfFreeing(std::shared_ptr<TEvent> Gone) : FGone(std::move(Gone)) {}
    // Signals the test's event on destruction. The event is shared so that it outlives a thread
    // that deletes itself.
    ~TSelfFreeing() override { FGone->SetEvent(); }

private:
    std::shared_ptr<TEvent> FGone;
};

// A loop that ignores Terminate for a while.
class TStubborn : public TSelfFreeing {
public:
    explicit TStubborn(std::shared_ptr<TEvent> Gone) : TSelfFreeing(std::move(Gone))
    {
        // Sleeps 300 ms and returns without looking at Terminate.
        FThreadProc = [] {
            std::this_thread::sleep_for(300ms);
            return 3;
        };
    }
};

class TThrowing : public TCustomThread {
public:
    TThrowing()
    {
        // Throws from the thread procedure, so the return is never reached.
        FThreadProc = []() -> int {
            throw Exception("worker broke");
            return 0;
        };
    }
};

class ThreadTest : public ::testing::Test {
protected:
    // Each test logs into its own temporary folder.
    void SetUp() override { TDiagnosticLog::Instance().SetLogFolder(Folder.Path().string()); }
    void TearDown() override { TDiagnosticLog::Instance().SetLogFolder(TDiagnosticLog::DefaultLogFolder()); }
    std::string Log() const { return ReadAllFiles(Folder.Path()); }
    TempFolder Folder;
};

} // namespace

TEST_F(ThreadTest, LifeCycleIsLoggedUnderTheThreadsName)
{
    // Threshold 3 admits the informational lines, and it is put back before the log is read.
    TDiagnosticLog::Instance().OutputThreshold = 3;
    {
        auto worker = TCustomThread::Create<TWorker>(false);
        EXPECT_TRUE(worker->StartedEvent().IsSet());
        EXPECT_FALSE(worker->StoppedEvent().IsSet());
        EXPECT_EQ(worker->Name(), "TWorker");
    }
    TDiagnosticLog::Instance().OutputThreshold = TDiagnosticLog::DefaultOutputThreshold;
    const std::string log = Log();
    EXPECT_NE(log.find("     INFO    \t0\t0\t"), std::string::npos) << log;
    EXPECT_NE(log.find("\tTWorker($"), std::string::npos) << log;
    // Finds the first line that ends in the given text after a closing parenthesis and a tab.
    auto position = [&log](const char* line) { return log.find(std::string(")\t") + line + "\n"); };
    for (const char* line : {"End of constructor", "Thread Started", "Running MessagePump", "Terminate", "Destructor",
                             "Thread Stopped"})
        ASSERT_NE(position(line), std::string::npos) << line << " in\n" << log;
    // The owner's lines and the thread's interleave; each side's own order holds.
    EXPECT_LT(position("End of constructor"), position("Thread Started"));
    EXPECT_LT(position("Thread Started"), position("Running MessagePump"));
    EXPECT_LT(position("Running MessagePump"), position("Thread Stopped"));
    EXPECT_LT(position("Terminate"), position("Destructor"));
}

TEST_F(ThreadTest, RequestsRunOnTheWorkerAndFollowTheirRules)
{
    auto worker = TCustomThread::Create<TWorker>(false);
    // Finalize before any Initialize has nothing to undo, so it returns S_FALSE.
    EXPECT_EQ(worker->Finalize(true), S_FALSE) << "never initialized";
    EXPECT_EQ(worker->Initialize(false), E_FAIL) << "no window for a synchronous request";
    EXPECT_NE(Log().find("Synchronous Initialization impossible: No window handle associated to current thread"),
              std::string::npos);

    // The queued request returns S_OK at once. _Initialize signals Initializing, but Initialized
    // turns true only after it returns, hence the polling.
    EXPECT_EQ(worker->Initialize(true), S_OK);
    ASSERT_EQ(worker->Initializing.WaitFor(5000), TWaitResult::Signaled);
    for (int i = 0; i < 5000 && !worker->Initialized(); ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(worker->Initialized());
    EXPECT_EQ(worker->InitializedOn, worker->ThreadID());
    EXPECT_NE(worker->InitializedOn, GetCurrentThreadId());
    EXPECT_EQ(worker->Initialize(true), S_FALSE) << "already initialized: nothing is sent";
}

TEST_F(ThreadTest, SynchronousRequestsGoThroughTheThreadsWindow)
{
    auto worker = TCustomThread::Create<TWindowedWorker>(false);
    // DoStart allocated a window, so synchronous requests can be sent.
    ASSERT_NE(worker->WndHandle(), 0u);
    EXPECT_EQ(worker->Initialize(false), S_OK);
    EXPECT_TRUE(worker->Initialized());
    EXPECT_EQ(worker->InitializedOn, worker->ThreadID());
    EXPECT_EQ(worker->Finalize(false), S_OK);
    EXPECT_TRUE(worker->Finalized());
    // Finalizing clears Initialized, and a second Finalize returns S_FALSE.
    EXPECT_FALSE(worker->Initialized());
    EXPECT_EQ(worker->Finalize(false), S_FALSE);

    // A failing handler is logged and the loop goes on.
    EXPECT_TRUE(PostMessage(worker->WndHandle(), WM_USER + 11, 0, 0));
    EXPECT_TRUE(PostMessage(worker->WndHandle(), WM_USER + 10, 0, 0));   // terminates after the failure
    EXPECT_EQ(worker->StoppedEvent().WaitFor(5000), TWaitResult::Signaled);
    // 1035 is WM_USER (1024) + 11, the message whose handler threw. The failure is logged, and the
    // loop still reaches the WM_USER + 10 posted after it.
    EXPECT_NE(Log().find("Exception while processing Msg #1035 for window handle $"), std::string::npos) << Log();
}

TEST_F(ThreadTest, FailedInitializationLeavesTheFlagsAsTheyWere)
{
    auto windowed = TCustomThread::Create<TWindowedWorker>(false);
    // The first call fails and sets neither flag. The third fails after a successful Initialize
    // and Finalize, and Finalized stays true.
    windowed->InitializeResult = E_INVALIDARG;
    EXPECT_EQ(windowed->Initialize(false), E_INVALIDARG);
    EXPECT_FALSE(windowed->Initialized());
    EXPECT_FALSE(windowed->Finalized());
    windowed->InitializeResult = S_OK;
    EXPECT_EQ(windowed->Initialize(false), S_OK);
    EXPECT_EQ(windowed->Finalize(false), S_OK);
    windowed->InitializeResult = E_FAIL;
    EXPECT_EQ(windowed->Initialize(false), E_FAIL);
    EXPECT_TRUE(windowed->Finalized()) << "a failed initialization leaves Finalized as it was";
}

TEST_F(ThreadTest, TerminateFromTheThreadsOwnHandlerEndsTheLoop)
{
    auto worker = TCustomThread::Create<TWorker>(false);
    // Posted to the thread's queue rather than to a window, yet the worker's WndProc handles it
    // and terminates.
    ASSERT_TRUE(PostThreadMessage(worker->ThreadID(), WM_USER + 10, 0, 0));
    EXPECT_EQ(worker->StoppedEvent().WaitFor(5000), TWaitResult::Signaled);
    EXPECT_TRUE(worker->Terminated());
}

TEST_F(ThreadTest, NameIsVisibleToDebuggersCutToFifteenCharacters)
{
    auto worker = TCustomThread::Create<TNamedWorker>(false);
    // /proc/self/task/<tid>/comm holds the kernel's name for the thread, followed by a newline.
    const std::string comm = ReadWholeFile("/proc/self/task/" + std::to_string(worker->KernelId) + "/comm");
    EXPECT_EQ(comm, "TelemetryClient\n");
}

TEST_F(ThreadTest, StartAndTerminateNotificationsRunOnTheMainThread)
{
    ASSERT_TRUE(IsMainThread());
    std::atomic<int> startedOnMain{0}, terminatedOnMain{0};
    TEvent started(true, false);
    // Created suspended, so the handlers are in place before the thread runs.
    auto worker = TCustomThread::Create<TWorker>(true);
    worker->OnStart = [&](TObject&) {
        startedOnMain = IsMainThread() ? 1 : 2;
        started.SetEvent();
    };
    worker->OnTerminate = [&](TObject&) { terminatedOnMain = IsMainThread() ? 1 : 2; };
    EXPECT_TRUE(worker->Suspended());
    worker->Start();
    // Waits while processing the main thread's messages, and that is how OnStart reaches this
    // thread.
    EXPECT_EQ(MsgWaitForEvent(started, 5000), TWaitResult::Signaled);
    EXPECT_EQ(startedOnMain, 1);
    // Destroying waits for the end while serving the OnTerminate call the worker sends here.
    worker.reset();
    EXPECT_EQ(terminatedOnMain, 1);
}

TEST_F(ThreadTest, SelfFreeingThreadDeletesItselfWhenItEnds)
{
    auto gone = std::make_shared<TEvent>(true, false);
    // Returns a raw pointer that the test never deletes, because after Terminate the thread
    // deletes itself.
    TSelfFreeing* thread = TCustomThread::CreateSelfFreeing<TSelfFreeing>(false, gone);
    EXPECT_TRUE(thread->FreeOnTerminate());
    thread->Terminate();
    EXPECT_EQ(gone->WaitFor(5000), TWaitResult::Signaled);
}

TEST_F(ThreadTest, ThreadThatDoesNotStopIsLeftToEndByItself)
{
    auto gone = std::make_shared<TEvent>(true, false);
    auto thread = TCustomThread::Create<TStubborn>(false, gone);
    // 20 ms is far shorter than the 300 ms loop, so destroying gives up and logs it.
    thread->DestroyTimeoutMs = 20;
    thread.reset();
    EXPECT_NE(Log().find("Can't kill Thread "), std::string::npos) << Log();
    EXPECT_EQ(gone->WaitFor(5000), TWaitResult::Signaled) << "it frees itself once its loop returns";
}

TEST_F(ThreadTest, ExceptionInTheThreadIsLoggedAndTheThreadEnds)
{
    auto thread = TCustomThread::Create<TThrowing>(false);
    EXPECT_EQ(thread->StoppedEvent().WaitFor(5000), TWaitResult::Signaled);
    // The log line carries the thread id and the exception's message.
    EXPECT_NE(Log().find("Exception in thread " + std::to_string(thread->ThreadID()) + ": worker broke"), std::string::npos)
        << Log();
}

TEST_F(ThreadTest, SuspendedThreadThatNeverRanIsDestroyedCleanly)
{
    auto thread = TCustomThread::Create<TWorker>(true);
    EXPECT_TRUE(thread->Suspended());
    EXPECT_FALSE(thread->StartedEvent().IsSet());
    // A thread that never started is already reported as stopped.
    EXPECT_TRUE(thread->StoppedEvent().IsSet());
}
