#pragma once
// Time stamps of the system: unsigned 64-bit counts of 100 ns since 1601-01-01 UTC. Durations are
// signed differences in the same unit.

#include <cstdint>

using TTimeStamp = std::uint64_t;

// 1970-01-01 00:00:00 UTC as a time stamp.
constexpr TTimeStamp UnixEpochTimeStamp = 116444736000000000ull;
constexpr std::int64_t TimeStampTicksPerSecond = 10000000;
constexpr std::int64_t TimeStampTicksPerMillisecond = 10000;

// A calendar date and time, field by field.
struct TSystemTime {
    std::uint16_t wYear = 1601;
    std::uint16_t wMonth = 1;       // 1..12
    std::uint16_t wDayOfWeek = 0;   // 0 Sunday..6; ignored on input
    std::uint16_t wDay = 1;         // 1..31
    std::uint16_t wHour = 0;
    std::uint16_t wMinute = 0;
    std::uint16_t wSecond = 0;
    std::uint16_t wMilliseconds = 0;
    friend bool operator==(const TSystemTime&, const TSystemTime&) = default;
};

// Raises EOSError with EINVAL for a field out of range (month 13, 31 April, a year before 1601...).
TTimeStamp SystemTimeToTimeStamp(const TSystemTime& Time);

// The date and time of a time stamp, with its day of the week.
TSystemTime TimeStampToSystemTime(TTimeStamp Stamp);

// The current UTC time.
TSystemTime GetSystemTime();
TTimeStamp CurrentTimeStamp();
