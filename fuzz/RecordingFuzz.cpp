// Any bytes as a sensor recording, played from start to end and sought back and forth: a damaged recording
// gives a clear error or plays what is whole. The input is a 32-bit little-endian length, the catalog file
// of that length, and the sample data file after it.

#include "Velt.Sensor.Persistent.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>

namespace {

std::unique_ptr<TSensorCatalog> Split(const std::uint8_t* Data, std::size_t Size)
{
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < 4 && i < Size; ++i)
        length |= std::uint32_t{Data[i]} << (8 * i);
    const std::size_t start = std::min<std::size_t>(4, Size);
    const std::size_t split = start + std::min<std::size_t>(length, Size - start);
    return std::make_unique<TSensorCatalog>(std::make_unique<TMemoryStream>(std::vector<std::uint8_t>(Data + start, Data + split)),
                                            std::make_unique<TMemoryStream>(std::vector<std::uint8_t>(Data + split, Data + Size)));
}

void PlayThrough(TPersistentSensorDataSet& Player)
{
    const std::int64_t duration = std::clamp<std::int64_t>(Player.PlaybackDuration(), 1, std::int64_t{1} << 40);
    const std::int64_t step = std::max<std::int64_t>(1, duration / 64);
    for (std::int64_t position = 0; position <= duration; position += step)
        Player.Play(position);
    for (const std::int64_t position : {duration / 2, std::int64_t{0}, duration, duration / 3, std::int64_t{-1}})
        Player.Seek(position);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    TPersistentSensorDataSet player;
    try {
        if (player.StartPlayback(Split(Data, Size)) >= 0)
            PlayThrough(player);
    } catch (const std::exception&) {
    }
    return 0;
}
