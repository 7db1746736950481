#include "Platform.Event.h"

#include "System.SysUtils.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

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
    if (::read(FFd, &value, sizeof value) != sizeof value)
        return false;
    (void)FGeneration.load(std::memory_order_acquire);
    return true;
}

TWaitResult TEvent::WaitFor(int TimeoutMs) noexcept
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(TimeoutMs < 0 ? 0 : TimeoutMs);
    for (;;) {
        int left = TimeoutMs;
        if (TimeoutMs >= 0)
            left = static_cast<int>(std::max<std::int64_t>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count()));
        const int fd = FFd;
        const int r = WaitForDescriptors(std::span<const int>(&fd, 1), left);
        if (r == -2)
            return TWaitResult::Failed;
        if (r == -1)
            return TWaitResult::Timeout;
        if (Consume())
            return TWaitResult::Signaled;
        // Another waiter took the signal of this auto-reset event: wait again.
    }
}

int WaitForDescriptors(std::span<const int> Descriptors, int TimeoutMs) noexcept
{
    using clock = std::chrono::steady_clock;
    std::vector<pollfd> fds;
    fds.reserve(Descriptors.size());
    for (int fd : Descriptors)
        fds.push_back(pollfd{fd, POLLIN, 0});
    const auto deadline = clock::now() + std::chrono::milliseconds(TimeoutMs < 0 ? 0 : TimeoutMs);
    for (;;) {
        int left = TimeoutMs;
        if (TimeoutMs >= 0)
            left = static_cast<int>(std::max<std::int64_t>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count()));
        const int r = ::poll(fds.data(), fds.size(), left);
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
