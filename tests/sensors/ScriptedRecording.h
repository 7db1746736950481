#pragma once
// A recording whose every value follows from its update number, so that a process reading it can tell what
// the writer held at any time without sharing memory with it: update i, 10 ms after update i - 1, sets
// reading 2 + i % 5 to i.

#include "Velt.Sensor.Persistent.h"

#include <map>

namespace scripted {

constexpr TGUID Family{0x5C1E0001, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x66}};
constexpr TTimeStamp Start = 134000000000000000ull;
constexpr std::uint32_t Interval = 10'000'000;   // 1 s
constexpr std::uint64_t Step = 100'000;          // 10 ms
constexpr std::uint32_t Readings = 5;

inline TPropertyKey Key(std::uint64_t Update)
{
    return TPropertyKey{Family, 2 + static_cast<std::uint32_t>(Update % Readings)};
}

// pid -> value at relative time Position: update 0 is at time 0.
inline std::map<std::uint32_t, TVariant> At(std::uint64_t Position)
{
    std::map<std::uint32_t, TVariant> state;
    const std::uint64_t last = Position / Step;
    for (std::uint64_t i = last >= Readings ? last - Readings + 1 : 0; i <= last; ++i)
        state[2 + static_cast<std::uint32_t>(i % Readings)] = TVariant(static_cast<double>(i));
    return state;
}

inline void Update(TSensorDataSet& DataSet, std::uint64_t I)
{
    DataSet.UpdateSensorData(Key(I), NullPropertyKey, TVariant(static_cast<double>(I)), Start + I * Step);
}

} // namespace scripted
