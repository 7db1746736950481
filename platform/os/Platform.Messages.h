#pragma once
// Message queues of threads and hidden message windows.
//
// Every thread may own one queue, made on first use and closed when the thread ends. Queues and
// windows are named by handles kept in a process table: a post or send to a handle whose thread has
// ended fails at once instead of touching freed memory. Posting never waits. Sending to a window of
// another thread blocks until that thread has handled the message, and serves the messages sent to
// the waiting thread meanwhile, so two threads sending to each other never deadlock; sending to a
// window of the calling thread calls its procedure directly.

#include "Platform.Event.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include <poll.h>

using TThreadID = std::uint32_t;
using TWindowHandle = std::uint64_t;

constexpr std::uint32_t WM_QUIT = 0x0012;
constexpr std::uint32_t WM_USER = 0x0400;

// A message as a window procedure handles it.
struct TMessage {
    std::uint32_t Msg = 0;
    std::uintptr_t WParam = 0;
    std::intptr_t LParam = 0;
    std::intptr_t Result = 0;
};

// A message as a queue holds it.
struct TQueuedMessage {
    TWindowHandle Window = 0;   // 0 for a message to the thread itself
    std::uint32_t Message = 0;
    std::uintptr_t WParam = 0;
    std::intptr_t LParam = 0;
};

using TWindowProc = std::function<void(TMessage&)>;

// Our own thread numbers: small, unique for the life of the process, never reused.
TThreadID GetCurrentThreadId() noexcept;
// The thread that started the process.
TThreadID MainThreadID() noexcept;
bool IsMainThread() noexcept;

// Makes the calling thread's queue if it has none yet.
void EnsureMessageQueue();
// Readable while the calling thread's queue may hold something new; a GUI loop watches it.
int MessageQueueDescriptor();

bool PostThreadMessage(TThreadID Thread, std::uint32_t Message, std::uintptr_t WParam, std::intptr_t LParam) noexcept;
bool PostMessage(TWindowHandle Window, std::uint32_t Message, std::uintptr_t WParam, std::intptr_t LParam) noexcept;
// Ends the calling thread's GetMessage loop once the messages already queued are taken.
void PostQuitMessage(int ExitCode) noexcept;

// The window procedure's result; nullopt when the window does not exist or its thread ended before
// handling the message.
std::optional<std::intptr_t> SendMessage(TWindowHandle Window, std::uint32_t Message, std::uintptr_t WParam,
                                         std::intptr_t LParam);
// Runs Call on Thread and waits for it, serving the calling thread's sent messages meanwhile; runs it
// directly when Thread is the calling thread. nullopt when Thread has no queue or ended first.
std::optional<std::intptr_t> SendThreadCall(TThreadID Thread, const std::function<std::intptr_t()>& Call);

// Waits for the next posted message (of Filter only, unless 0), serving sent messages meanwhile.
// False when the message is WM_QUIT.
bool GetMessage(TQueuedMessage& Message, TWindowHandle Filter = 0);
// The next posted message without waiting; false when there is none.
bool PeekMessage(TQueuedMessage& Message, TWindowHandle Filter = 0, bool Remove = true);
// Calls the procedure of the message's window; 0 when the window is gone or there is none.
std::intptr_t DispatchMessage(const TQueuedMessage& Message);
// Handles every message sent to the calling thread so far; the number handled.
int ProcessSentMessages();

// A hidden window of the calling thread: its messages are handled by Proc on this thread.
TWindowHandle AllocateWindow(TWindowProc Proc);
void DeallocateWindow(TWindowHandle Window) noexcept;
bool IsWindow(TWindowHandle Window) noexcept;

// Polls Fds (with the events each asks for) while serving the messages sent to the calling thread, until
// one of them is ready or the time runs out: the number of ready entries, 0 on time-out, -1 on failure.
int MsgPoll(std::span<pollfd> Fds, int TimeoutMs);

// Waits for Event while serving the messages sent to the calling thread, so that a thread waiting
// for another never blocks that other's calls into it.
TWaitResult MsgWaitForEvent(TEvent& Event, int TimeoutMs = INFINITE_WAIT);
