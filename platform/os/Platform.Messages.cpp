/*
 * Keeps each thread's queue and every window in one process table, found by handle on each post or
 * send. Posted messages wait in one deque until the owner peeks them; sent messages and thread
 * calls wait in another, each sender blocking on its call's Done event until the owner has run it.
 * Every waiting routine serves the sent deque first and resets the wake event, under the queue's
 * lock, only when nothing sent is left, so no arrival is missed. A thread-local holder closes the
 * queue when its thread ends and releases each sender still waiting.
 */
#include "Platform.Messages.h"

#include <atomic>
#include <cerrno>
#include <vector>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

// A message sent from another thread, waiting for its answer.
struct TSentCall {
    TWindowHandle Window = 0;
    TMessage Message;
    // Points at the sender's own std::function, which stays alive only because the sender does not
    // return before Done is set.
    const std::function<std::intptr_t()>* Call = nullptr;   // a thread call instead of a window message
    std::intptr_t Result = 0;
    // Written before Done is set, read after: release and acquire make Result visible to the sender.
    std::atomic<bool> Delivered{false};
    // Manual-reset, so once set it stays set for the sender however late it looks.
    TEvent Done{true, false};
};

struct TThreadQueue {
    explicit TThreadQueue(TThreadID Thread) : Owner(Thread) {}
    const TThreadID Owner;
    // Guards Posted, Sent, QuitPosted and Closed; every arrival sets Wake while holding it.
    std::mutex Lock;
    std::deque<TQueuedMessage> Posted;
    std::deque<std::shared_ptr<TSentCall>> Sent;
    bool QuitPosted = false;
    bool Closed = false;
    // Set whenever something arrives; reset by the owner when it has looked and found nothing for it.
    TEvent Wake{true, false};
};

struct TWindowEntry {
    TThreadID Owner = 0;
    // Shared so that a caller holding a copy of the entry keeps the procedure alive even if the
    // window is removed during the call.
    std::shared_ptr<TWindowProc> Proc;
};

// The process table of queues and windows. Never destroyed: threads may end during static destruction.
class TMessageTable {
public:
    static TMessageTable& Instance()
    {
        static TMessageTable* table = new TMessageTable;
        return *table;
    }

    std::shared_ptr<TThreadQueue> FindQueue(TThreadID Thread)
    {
        const std::lock_guard guard(FLock);
        const auto it = FQueues.find(Thread);
        return it == FQueues.end() ? nullptr : it->second;
    }
    void AddQueue(const std::shared_ptr<TThreadQueue>& Queue)
    {
        const std::lock_guard guard(FLock);
        FQueues[Queue->Owner] = Queue;
    }
    // Forgets a thread's queue and all its windows.
    void RemoveThread(TThreadID Thread)
    {
        const std::lock_guard guard(FLock);
        FQueues.erase(Thread);
        std::erase_if(FWindows, [Thread](const auto& w) { return w.second.Owner == Thread; });
    }

    TWindowHandle AddWindow(TThreadID Owner, TWindowProc Proc)
    {
        const std::lock_guard guard(FLock);
        // Handles count up from 1 and are never reused; 0 stays free to mean no window.
        const TWindowHandle handle = ++FLastWindow;
        FWindows[handle] = TWindowEntry{Owner, std::make_shared<TWindowProc>(std::move(Proc))};
        return handle;
    }
    void RemoveWindow(TWindowHandle Window)
    {
        const std::lock_guard guard(FLock);
        FWindows.erase(Window);
    }
    std::optional<TWindowEntry> FindWindow(TWindowHandle Window)
    {
        const std::lock_guard guard(FLock);
        const auto it = FWindows.find(Window);
        if (it == FWindows.end())
            return std::nullopt;
        return it->second;
    }

private:
    std::mutex FLock;
    std::unordered_map<TThreadID, std::shared_ptr<TThreadQueue>> FQueues;
    std::unordered_map<TWindowHandle, TWindowEntry> FWindows;
    TWindowHandle FLastWindow = 0;
};

std::atomic<TThreadID> LastThreadID{0};

// The calling thread's queue; closing it when the thread ends fails every call still waiting on it.
struct TQueueHolder {
    std::shared_ptr<TThreadQueue> Queue;
    ~TQueueHolder()
    {
        if (!Queue)
            return;
        // Removed from the table first so that new posts cannot find the queue; Closed then
        // refuses posts that found it just before.
        TMessageTable::Instance().RemoveThread(Queue->Owner);
        std::deque<std::shared_ptr<TSentCall>> orphans;
        {
            const std::lock_guard guard(Queue->Lock);
            Queue->Closed = true;
            orphans.swap(Queue->Sent);
            Queue->Posted.clear();
        }
        // Set outside the lock; Delivered stays false for these calls, so each of their senders
        // gets nullopt.
        for (const auto& call : orphans)
            call->Done.SetEvent();
    }
};

thread_local TQueueHolder CurrentQueue;
thread_local TThreadID CurrentThread = 0;

TThreadQueue& OwnQueue()
{
    if (!CurrentQueue.Queue) {
        CurrentQueue.Queue = std::make_shared<TThreadQueue>(GetCurrentThreadId());
        TMessageTable::Instance().AddQueue(CurrentQueue.Queue);
    }
    return *CurrentQueue.Queue;
}

// Static initialisation runs on the main thread: it gets its queue before any other thread can call it.
const TThreadID TheMainThread = [] {
    OwnQueue();
    return GetCurrentThreadId();
}();

bool Post(TThreadID Thread, const TQueuedMessage& Message) noexcept
try {
    const auto queue = TMessageTable::Instance().FindQueue(Thread);
    if (!queue)
        return false;
    const std::lock_guard guard(queue->Lock);
    if (queue->Closed)
        return false;
    queue->Posted.push_back(Message);
    queue->Wake.SetEvent();
    return true;
} catch (...) {
    return false;
}

std::intptr_t CallWindow(TWindowHandle Window, TMessage& Message)
{
    const auto entry = TMessageTable::Instance().FindWindow(Window);
    // The procedure answers by setting Message.Result; a window already gone gives 0 without any
    // call.
    if (!entry)
        return 0;
    (*entry->Proc)(Message);
    return Message.Result;
}

// Queues Call on Thread's queue and waits for its answer while serving our own.
std::optional<std::intptr_t> SendAndWait(TThreadID Thread, const std::shared_ptr<TSentCall>& Call)
{
    // The sender's own queue must exist so that calls sent back to it while it waits can be queued
    // and served.
    OwnQueue();
    const auto target = TMessageTable::Instance().FindQueue(Thread);
    if (!target)
        return std::nullopt;
    {
        const std::lock_guard guard(target->Lock);
        if (target->Closed)
            return std::nullopt;
        target->Sent.push_back(Call);
        target->Wake.SetEvent();
    }
    // The call is queued with a pointer into our frame: only its completion may end this wait.
    while (MsgWaitForEvent(Call->Done, INFINITE_WAIT) != TWaitResult::Signaled)
        ;
    // Done is also set when the target's queue closes or the call throws; only Delivered marks a
    // real answer.
    if (!Call->Delivered.load(std::memory_order_acquire))
        return std::nullopt;
    return Call->Result;
}

// Sets the wake event again when the queue still holds something, for a loop that watches it.
void RearmWake(TThreadQueue& Queue)
{
    // MsgWaitForEvent and MsgPoll reset Wake while posted messages may remain; setting it again
    // before they return keeps the thread's own loop from sleeping on them.
    const std::lock_guard guard(Queue.Lock);
    if (!Queue.Posted.empty() || !Queue.Sent.empty() || Queue.QuitPosted)
        Queue.Wake.SetEvent();
}

bool Matches(const TQueuedMessage& Message, TWindowHandle Filter)
{
    return Filter == 0 || Message.Window == Filter;
}

} // namespace

TThreadID GetCurrentThreadId() noexcept
{
    // Numbered on first ask from a shared atomic counter starting at 1; 0 marks a thread not yet
    // numbered.
    if (CurrentThread == 0)
        CurrentThread = ++LastThreadID;
    return CurrentThread;
}

TThreadID MainThreadID() noexcept
{
    return TheMainThread;
}

bool IsMainThread() noexcept
{
    return GetCurrentThreadId() == TheMainThread;
}

void EnsureMessageQueue()
{
    OwnQueue();
}

int MessageQueueDescriptor()
{
    return OwnQueue().Wake.Descriptor();
}

bool PostThreadMessage(TThreadID Thread, std::uint32_t Message, std::uintptr_t WParam, std::intptr_t LParam) noexcept
{
    return Post(Thread, TQueuedMessage{0, Message, WParam, LParam});
}

bool PostMessage(TWindowHandle Window, std::uint32_t Message, std::uintptr_t WParam, std::intptr_t LParam) noexcept
try {
    const auto entry = TMessageTable::Instance().FindWindow(Window);
    return entry && Post(entry->Owner, TQueuedMessage{Window, Message, WParam, LParam});
} catch (...) {
    return false;
}

void PostQuitMessage(int /*ExitCode*/) noexcept
try {
    TThreadQueue& queue = OwnQueue();
    const std::lock_guard guard(queue.Lock);
    // A flag, not a queued message: several calls give a single WM_QUIT, and ExitCode is not kept.
    queue.QuitPosted = true;
    queue.Wake.SetEvent();
} catch (...) {
}

std::optional<std::intptr_t> SendMessage(TWindowHandle Window, std::uint32_t Message, std::uintptr_t WParam,
                                         std::intptr_t LParam)
{
    const auto entry = TMessageTable::Instance().FindWindow(Window);
    if (!entry)
        return std::nullopt;
    if (entry->Owner == GetCurrentThreadId()) {
        TMessage m{Message, WParam, LParam, 0};
        (*entry->Proc)(m);
        return m.Result;
    }
    auto call = std::make_shared<TSentCall>();
    call->Window = Window;
    call->Message = TMessage{Message, WParam, LParam, 0};
    return SendAndWait(entry->Owner, call);
}

std::optional<std::intptr_t> SendThreadCall(TThreadID Thread, const std::function<std::intptr_t()>& Call)
{
    if (Thread == GetCurrentThreadId())
        return Call();
    auto call = std::make_shared<TSentCall>();
    // The pointer to Call stays valid because SendAndWait returns only after the call's Done is
    // set.
    call->Call = &Call;
    return SendAndWait(Thread, call);
}

int ProcessSentMessages()
{
    TThreadQueue& queue = OwnQueue();
    int handled = 0;
    for (;;) {
        std::shared_ptr<TSentCall> call;
        {
            const std::lock_guard guard(queue.Lock);
            if (queue.Sent.empty())
                return handled;
            // Taken one at a time under the lock and run outside it, so a call may post or send to
            // this very thread without taking Lock twice.
            call = queue.Sent.front();
            queue.Sent.pop_front();
        }
        // The sender waits on Done whatever happens here.
        try {
            if (call->Call) {
                call->Result = (*call->Call)();
            } else {
                call->Result = CallWindow(call->Window, call->Message);
            }
            // Left false when the call throws, so its sender gets nullopt; the exception goes no
            // further, and the call is still counted.
            call->Delivered.store(true, std::memory_order_release);
        } catch (...) {
        }
        call->Done.SetEvent();
        ++handled;
    }
}

bool PeekMessage(TQueuedMessage& Message, TWindowHandle Filter, bool Remove)
{
    ProcessSentMessages();
    TThreadQueue& queue = OwnQueue();
    const std::lock_guard guard(queue.Lock);
    for (auto it = queue.Posted.begin(); it != queue.Posted.end(); ++it) {
        if (!Matches(*it, Filter))
            continue;
        Message = *it;
        if (Remove)
            queue.Posted.erase(it);
        return true;
    }
    // WM_QUIT comes only when no posted message matches, so a filtered peek can report it while
    // other windows' messages remain.
    if (queue.QuitPosted) {
        Message = TQueuedMessage{0, WM_QUIT, 0, 0};
        if (Remove)
            queue.QuitPosted = false;
        return true;
    }
    // Nothing for this caller: the next arrival wakes it again.
    if (queue.Sent.empty())
        queue.Wake.ResetEvent();
    return false;
}

bool GetMessage(TQueuedMessage& Message, TWindowHandle Filter)
{
    TThreadQueue& queue = OwnQueue();
    // PeekMessage resets Wake when it finds nothing, so this wait lasts until the next post, send
    // or quit.
    while (!PeekMessage(Message, Filter, true))
        queue.Wake.WaitFor(INFINITE_WAIT);
    // WM_QUIT has already been taken off the queue when false is returned.
    return Message.Message != WM_QUIT;
}

std::intptr_t DispatchMessage(const TQueuedMessage& Message)
{
    if (Message.Window == 0)
        return 0;
    TMessage m{Message.Message, Message.WParam, Message.LParam, 0};
    return CallWindow(Message.Window, m);
}

TWindowHandle AllocateWindow(TWindowProc Proc)
{
    // The owner's queue is made first so that messages posted to the new window have somewhere to
    // go.
    OwnQueue();
    return TMessageTable::Instance().AddWindow(GetCurrentThreadId(), std::move(Proc));
}

void DeallocateWindow(TWindowHandle Window) noexcept
try {
    TMessageTable::Instance().RemoveWindow(Window);
} catch (...) {
}

bool IsWindow(TWindowHandle Window) noexcept
try {
    return TMessageTable::Instance().FindWindow(Window).has_value();
} catch (...) {
    return false;
}

TWaitResult MsgWaitForEvent(TEvent& Event, int TimeoutMs)
{
    TThreadQueue& queue = OwnQueue();
    const TDeadline deadline(TimeoutMs);
    // The event's descriptor ends the wait for the event, the queue's for calls sent meanwhile.
    const int fds[] = {Event.Descriptor(), queue.Wake.Descriptor()};
    for (;;) {
        ProcessSentMessages();
        // For an auto-reset event Consume can still lose to another waiter after IsSet; the loop
        // then waits again.
        if (Event.IsSet() && Event.Consume()) {
            RearmWake(queue);
            return TWaitResult::Signaled;
        }
        const int left = deadline.RemainingMs();
        // Checked after the event so that a zero timeout still reports an event already set; an
        // endless wait gives -1, never 0.
        if (left == 0) {
            RearmWake(queue);
            return TWaitResult::Timeout;
        }
        {
            // Only sent messages are served here; posted ones wait for the thread's own loop.
            const std::lock_guard guard(queue.Lock);
            if (queue.Sent.empty())
                queue.Wake.ResetEvent();
        }
        // A wake for a posted message just goes round: Wake is reset again and the wait resumes
        // with the time left.
        if (WaitForDescriptors(fds, left) == -2) {
            RearmWake(queue);
            return TWaitResult::Failed;
        }
    }
}

int MsgPoll(std::span<pollfd> Fds, int TimeoutMs)
{
    TThreadQueue& queue = OwnQueue();
    const TDeadline deadline(TimeoutMs);
    // A copy with the queue's descriptor last, so the caller's entries keep their indices and the
    // wake entry is never counted as ready.
    std::vector<pollfd> all(Fds.begin(), Fds.end());
    all.push_back(pollfd{queue.Wake.Descriptor(), POLLIN, 0});
    for (;;) {
        ProcessSentMessages();
        {
            // Only sent messages are served here; posted ones wait for the thread's own loop.
            const std::lock_guard guard(queue.Lock);
            if (queue.Sent.empty())
                queue.Wake.ResetEvent();
        }
        for (pollfd& p : all)
            p.revents = 0;
        const int r = ::poll(all.data(), all.size(), deadline.RemainingMs());
        if (r < 0 && errno != EINTR) {
            RearmWake(queue);
            return -1;
        }
        int ready = 0;
        for (size_t i = 0; i < Fds.size(); ++i) {
            Fds[i].revents = all[i].revents;
            if (all[i].revents)
                ++ready;
        }
        // Two caller entries with only the third (wake) entry firing give ready 0 with time left,
        // and the loop serves the sent call and polls again; with no limit only a ready entry or a
        // failure ends the wait.
        if (ready > 0 || (r == 0 && deadline.RemainingMs() == 0)) {
            RearmWake(queue);
            return ready;
        }
    }
}
