#pragma once
// The monotonic performance counter: nanoseconds that never go back, for intervals and frame pacing.

#include <cstdint>

constexpr std::int64_t PerformanceFrequency = 1'000'000'000;   // counts per second

std::int64_t PerformanceCounter() noexcept;
