/*
 * Reads CLOCK_MONOTONIC as nanoseconds: seconds times PerformanceFrequency plus the nanosecond
 * part.
 */
#include "Platform.Clock.h"

#include <time.h>

std::int64_t PerformanceCounter() noexcept
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * PerformanceFrequency + t.tv_nsec;
}
