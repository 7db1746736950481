/*
 * Tests a message and event layer: manual and auto-reset events, per-thread queues fed by
 * PostThreadMessage and PostMessage, and blocking SendMessage and SendThreadCall that the
 * receiving thread's loop answers. Threads meet through TEvent, and a worker signals that its
 * queue exists before anyone posts to it. A send to a window on the caller's own thread calls the
 * handler directly. A waiting thread keeps serving calls sent to it, so two threads sending to
 * each other both finish. Handles of ended threads fail at once, and the tests also check that the
 * clock never goes back and which thread counts as main.
 */
#include "Platform.Clock.h"
#include "Platform.Event.h"
#include "Platform.Messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

// A thread with a hidden window that answers messages with WParam + 1 until WM_QUIT.
class TPumpThread {
public:
    // The worker thread records its id, makes its window, then sets FReady; the constructor waits
    // for that, so Id and Window are valid as soon as it returns.
    explicit TPumpThread(TWindowProc Extra = nullptr)
        : FThread([this, Extra] {
              FId = GetCurrentThreadId();
              FWindow = AllocateWindow([this, Extra](TMessage& m) {
                  // Handled is touched only on the pump thread until Stop joins it.
                  Handled.push_back(m.Msg);
                  // Each answer is WParam + 1, so a send of 41 returns 42.
                  m.Result = static_cast<std::intptr_t>(m.WParam + 1);
                  if (Extra)
                      Extra(m);
              });
              FReady.SetEvent();
              TQueuedMessage msg;
              // GetMessage returns false on WM_QUIT, which ends the loop and the thread.
              while (GetMessage(msg))
                  DispatchMessage(msg);
          })
    {
        FReady.WaitFor();
    }
    ~TPumpThread() { Stop(); }
    void Stop()
    {
        // The joinable check lets Stop run twice, as when the destructor follows an explicit Stop.
        if (FThread.joinable()) {
            PostThreadMessage(FId, WM_QUIT, 0, 0);
            FThread.join();
        }
    }
    TThreadID Id() const { return FId; }
    TWindowHandle Window() const { return FWindow; }
    std::vector<std::uint32_t> Handled;   // read only after Stop

private:
    TEvent FReady{true, false};
    TThreadID FId = 0;
    TWindowHandle FWindow = 0;
    // Declared last, so FReady, FId and FWindow are constructed before the thread body starts
    // using them.
    std::thread FThread;
};

} // namespace

TEST(Event, ManualStaysSetAndAutoResetsOnTheWaitThatSeesIt)
{
    TEvent manual(true, false);
    EXPECT_EQ(manual.WaitFor(0), TWaitResult::Timeout);
    manual.SetEvent();
    manual.SetEvent();
    // Setting twice leaves the event set once, and a manual event stays set after a wait sees it.
    EXPECT_EQ(manual.WaitFor(0), TWaitResult::Signaled);
    EXPECT_TRUE(manual.IsSet());
    manual.ResetEvent();
    EXPECT_FALSE(manual.IsSet());

    TEvent automatic(false, true);
    EXPECT_EQ(automatic.WaitFor(0), TWaitResult::Signaled);
    // The wait just before consumed the initial set, so this wait times out.
    EXPECT_EQ(automatic.WaitFor(10), TWaitResult::Timeout);

    // One set releases exactly one of two waiters.
    std::atomic<int> released{0};
    auto waiter = [&] {
        if (automatic.WaitFor(300) == TWaitResult::Signaled)
            ++released;
    };
    std::thread a(waiter), b(waiter);
    automatic.SetEvent();
    a.join();
    b.join();
    // The waiter that loses times out after 300 ms.
    EXPECT_EQ(released, 1);
}

TEST(Messages, PostedMessagesArriveInOrderAndQuitComesLast)
{
    TEvent ready(true, false), posted(true, false);
    std::atomic<TThreadID> id{0};
    std::vector<std::uint32_t> got;
    std::thread worker([&] {
        id = GetCurrentThreadId();
        EnsureMessageQueue();
        ready.SetEvent();
        posted.WaitFor();   // everything is queued before the loop starts
        TQueuedMessage m;
        while (GetMessage(m)) {
            got.push_back(m.Message);
            if (m.Message == WM_USER + 2)
                PostQuitMessage(0);   // the messages already queued still come first
        }
    });
    ready.WaitFor();
    for (std::uint32_t i = 1; i <= 4; ++i)
        EXPECT_TRUE(PostThreadMessage(id, WM_USER + i, i, 0));
    posted.SetEvent();
    worker.join();
    EXPECT_EQ(got, (std::vector<std::uint32_t>{WM_USER + 1, WM_USER + 2, WM_USER + 3, WM_USER + 4}));
    EXPECT_FALSE(PostThreadMessage(id, WM_USER, 0, 0)) << "the thread and its queue are gone";
}

TEST(Messages, SendWaitsForTheAnswerOfTheWindowsThread)
{
    TPumpThread pump;
    // The send blocks until the pump thread's handler has answered.
    EXPECT_EQ(SendMessage(pump.Window(), WM_USER + 7, 41, 0), 42);
    EXPECT_TRUE(PostMessage(pump.Window(), WM_USER + 8, 0, 0));
    pump.Stop();
    // The send and the post are handled in the order they were issued.
    EXPECT_EQ(pump.Handled, (std::vector<std::uint32_t>{WM_USER + 7, WM_USER + 8}));
}

TEST(Messages, SendOnTheOwningThreadCallsDirectly)
{
    int calls = 0;
    const TWindowHandle window = AllocateWindow([&](TMessage& m) {
        ++calls;
        m.Result = 5;
    });
    EXPECT_EQ(SendMessage(window, WM_USER, 0, 0), 5);
    EXPECT_EQ(calls, 1);
    DeallocateWindow(window);
    EXPECT_FALSE(IsWindow(window));
    // After DeallocateWindow, a send to the old handle gives no answer instead of calling the
    // handler.
    EXPECT_EQ(SendMessage(window, WM_USER, 0, 0), std::nullopt);
}

TEST(Messages, HandlesOfEndedThreadsFailAtOnce)
{
    TThreadID id = 0;
    TWindowHandle window = 0;
    {
        TPumpThread pump;
        id = pump.Id();
        window = pump.Window();
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendMessage(window, WM_USER, 1, 0), std::nullopt);
    EXPECT_FALSE(PostMessage(window, WM_USER, 0, 0));
    EXPECT_FALSE(PostThreadMessage(id, WM_USER, 0, 0));
    EXPECT_EQ(SendThreadCall(id, [] { return std::intptr_t{1}; }), std::nullopt);
    // None of these calls waits out a timeout: all four fail within a second.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(Messages, ThreadsSendingToEachOtherBothComplete)
{
    // Each thread sends to the other's window from inside its own handler, at the same time.
    std::atomic<TWindowHandle> windows[2] = {0, 0};
    TEvent bothReady(true, false);
    std::atomic<int> ready{0};
    std::optional<std::intptr_t> answers[2];
    auto body = [&](int self) {
        windows[self] = AllocateWindow([](TMessage& m) { m.Result = static_cast<std::intptr_t>(m.WParam * 10); });
        if (++ready == 2)
            bothReady.SetEvent();
        bothReady.WaitFor();
        // SendMessage serves sends aimed at this thread while it waits, or both threads would
        // block on each other. Thread 0 sends 1 and gets 10, thread 1 sends 2 and gets 20.
        answers[self] = SendMessage(windows[1 - self], WM_USER, static_cast<std::uintptr_t>(self + 1), 0);
        // Keep answering until the other side has its answer too.
        TEvent never(true, false);
        MsgWaitForEvent(never, 200);
    };
    std::thread a(body, 0), b(body, 1);
    a.join();
    b.join();
    EXPECT_EQ(answers[0], 10);
    EXPECT_EQ(answers[1], 20);
}

TEST(Messages, SendFailsWhenTheThreadEndsBeforeAnswering)
{
    TEvent sendQueued(true, false);
    TEvent ready(true, false);
    std::atomic<TThreadID> id{0};
    std::thread worker([&] {
        id = GetCurrentThreadId();
        EnsureMessageQueue();
        ready.SetEvent();
        sendQueued.WaitFor(2000);   // ends without ever serving its queue
    });
    ready.WaitFor();
    // The call goes to a thread that never reads its queue; the 50 ms sleep lets it be queued
    // before the worker ends.
    auto answer = std::async(std::launch::async, [&] { return SendThreadCall(id, [] { return std::intptr_t{7}; }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sendQueued.SetEvent();
    worker.join();
    // The end of the thread fails the pending call instead of leaving it blocked.
    EXPECT_EQ(answer.get(), std::nullopt);
}

TEST(Messages, WaitingServesCallsSentToTheWaitingThread)
{
    TEvent done(true, false);
    const TThreadID self = GetCurrentThreadId();
    std::atomic<bool> ranHere{false};
    std::thread worker([&] {
        // Sent to the test's own thread, which runs the call while it waits in MsgWaitForEvent
        // below.
        SendThreadCall(self, [&] {
            ranHere = GetCurrentThreadId() == self;
            return std::intptr_t{0};
        });
        done.SetEvent();
    });
    EXPECT_EQ(MsgWaitForEvent(done, 5000), TWaitResult::Signaled);
    worker.join();
    EXPECT_TRUE(ranHere);
    EXPECT_EQ(MsgWaitForEvent(done, 0), TWaitResult::Signaled) << "a manual event stays set";
}

TEST(Messages, GetMessageWithAWindowFilterLeavesOtherMessagesQueued)
{
    const TWindowHandle mine = AllocateWindow([](TMessage&) {});
    ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), WM_USER + 1, 0, 0));
    ASSERT_TRUE(PostMessage(mine, WM_USER + 2, 0, 0));
    TQueuedMessage m;
    // The window filter picks the window's message even though the thread message was posted
    // first.
    ASSERT_TRUE(GetMessage(m, mine));
    EXPECT_EQ(m.Message, WM_USER + 2u);
    // A zero window takes any message and true removes it, so the queue is empty afterwards.
    ASSERT_TRUE(PeekMessage(m, 0, true));
    EXPECT_EQ(m.Message, WM_USER + 1u);
    EXPECT_FALSE(PeekMessage(m, 0, true));
    DeallocateWindow(mine);
}

TEST(Clock, PerformanceCounterNeverGoesBack)
{
    std::int64_t last = PerformanceCounter();
    for (int i = 0; i < 1000; ++i) {
        const std::int64_t now = PerformanceCounter();
        ASSERT_GE(now, last);
        last = now;
    }
    EXPECT_GT(last, 0);
}

TEST(Messages, MainThreadIsTheThreadThatStartedTheProcess)
{
    EXPECT_TRUE(IsMainThread());
    bool workerIsMain = true;
    std::thread([&] { workerIsMain = IsMainThread(); }).join();
    EXPECT_FALSE(workerIsMain);
    EXPECT_NE(GetCurrentThreadId(), 0u);
}
