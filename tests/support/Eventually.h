#pragma once
// Waits for something another thread does: true as soon as Condition holds, false once Timeout has passed.

#include <chrono>
#include <functional>
#include <thread>

inline bool Eventually(const std::function<bool()>& Condition, std::chrono::milliseconds Timeout = std::chrono::seconds(10))
{
    const auto until = std::chrono::steady_clock::now() + Timeout;
    while (!Condition() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Condition();
}
