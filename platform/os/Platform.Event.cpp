/*
 * Builds events on eventfd counters: setting adds one, resetting or an auto-reset wait reads the
 * counter back to zero, and the descriptor is readable while the counter is above zero. Waits poll
 * through WaitForDescriptors under one TDeadline, so interruptions and repeated rounds share a
 * single time limit.
 */
#include "Platform.Event.h"

#include "System.SysUtils.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

// A negative timeout means no limit; FEnd is then never read, so it is built with zero.
TDeadline::TDeadline(int TimeoutMs)
    : FInfinite(TimeoutMs < 0), FEnd(std::chrono::steady_clock::now() + std::chrono::milliseconds(FInfinite ? 0 : TimeoutMs))
{
}

int TDeadline::RemainingMs() const
{
    if (FInfinite)
        return INFINITE_WAIT;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(FEnd - std::chrono::steady_clock::now());
    // Clamped at 0 once the end has passed: 250 ms asked and 300 ms gone gives 0, never a negative
    // (endless) poll timeout.
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

TEvent::TEvent(bool ManualReset, bool InitialState) : FFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), FManualReset(ManualReset)
{
    if (FFd < 0)
        RaiseLastOSError();
    if (InitialState)
        SetEvent();
}

TEvent::~TEvent()
{
    ::close(FFd);
}

void TEvent::SetEvent() noexcept
{
    FGeneration.fetch_add(1, std::memory_order_release);
    const std::uint64_t one = 1;
    // The counter only saturates after 2^64 - 2 sets; a set event stays set.
    (void)!::write(FFd, &one, sizeof one);
}

void TEvent::ResetEvent() noexcept
{
    // One read empties the counter however many sets it holds; on an unset event the nonblocking
    // read just fails.
    std::uint64_t value;
    (void)!::read(FFd, &value, sizeof value);
}

bool TEvent::IsSet() const noexcept
{
    pollfd p{FFd, POLLIN, 0};
    const bool set = ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
    if (set)
        (void)FGeneration.load(std::memory_order_acquire);
    return set;
}

bool TEvent::Consume() noexcept
{
    if (FManualReset)
        return IsSet();
    std::uint64_t value;
    // Of several racing waiters only one read gets the counter's value; the others fail and are
    // told they were late.
    if (::read(FFd, &value, sizeof value) != sizeof value)
        return false;
    (void)FGeneration.load(std::memory_order_acquire);
    return true;
}

TWaitResult TEvent::WaitFor(int TimeoutMs) noexcept
{
    const TDeadline deadline(TimeoutMs);
    for (;;) {
        const int fd = FFd;
        const int r = WaitForDescriptors(std::span<const int>(&fd, 1), deadline.RemainingMs());
        if (r == -2)
            return TWaitResult::Failed;
        if (r == -1)
            return TWaitResult::Timeout;
        // For a manual-reset event this only checks that it is still set, so a reset since poll
        // sends the loop round again.
        if (Consume())
            return TWaitResult::Signaled;
        // Another waiter took the signal of this auto-reset event: wait again.
    }
}

int WaitForDescriptors(std::span<const int> Descriptors, int TimeoutMs) noexcept
{
    std::vector<pollfd> fds;
    fds.reserve(Descriptors.size());
    for (int fd : Descriptors)
        fds.push_back(pollfd{fd, POLLIN, 0});
    const TDeadline deadline(TimeoutMs);
    for (;;) {
        const int r = ::poll(fds.data(), fds.size(), deadline.RemainingMs());
        if (r > 0) {
            for (size_t i = 0; i < fds.size(); ++i)
                if (fds[i].revents & (POLLIN | POLLERR | POLLHUP))
                    return static_cast<int>(i);
        }
        if (r == 0)
            return -1;
        if (r < 0 && errno != EINTR)
            return -2;
    }
}
