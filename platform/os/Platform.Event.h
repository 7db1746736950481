#pragma once
// Manual- and auto-reset events over eventfd, so that a thread can wait on an event and on its
// message queue at once (poll on both descriptors).

#include <atomic>
#include <cstdint>
#include <span>

#include <chrono>

constexpr int INFINITE_WAIT = -1;

// The end of a wait of TimeoutMs (INFINITE_WAIT: none), for waits that go round several times.
class TDeadline {
public:
    explicit TDeadline(int TimeoutMs);
    // What is left for poll: -1 for no limit, else 0 or more.
    int RemainingMs() const;

private:
    bool FInfinite;
    std::chrono::steady_clock::time_point FEnd;
};

// Wait results.
enum class TWaitResult { Signaled, Timeout, Failed };

class TEvent {
public:
    TEvent(bool ManualReset, bool InitialState);
    ~TEvent();
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void SetEvent() noexcept;
    void ResetEvent() noexcept;
    bool IsSet() const noexcept;

    // Waits up to TimeoutMs (INFINITE_WAIT for ever). An auto-reset event is reset by the wait that
    // sees it signalled.
    TWaitResult WaitFor(int TimeoutMs = INFINITE_WAIT) noexcept;

    // For poll: readable while the event is signalled.
    int Descriptor() const noexcept { return FFd; }
    bool ManualReset() const noexcept { return FManualReset; }

    // Takes the signal of a descriptor that poll reported readable; false when another waiter of an
    // auto-reset event was first.
    bool Consume() noexcept;

private:
    int FFd;
    bool FManualReset;
    // Orders what the setter wrote before SetEvent before what a waiter reads after its wait, in the
    // memory model's terms (the kernel's eventfd orders it in practice; race detectors cannot see that).
    std::atomic<std::uint64_t> FGeneration{0};
};

// Waits until any of the descriptors is readable; the index of the first readable one, -1 on time-out,
// -2 on failure. EINTR restarts the wait with the time that is left.
int WaitForDescriptors(std::span<const int> Descriptors, int TimeoutMs) noexcept;
