/*
 * Hashes a key and sub-key pair into the signed 32-bit value that orders the reading list.
 */
#include "Velt.Sensor.Keys.h"

namespace {

std::uint64_t FoldGuid(const TGUID& G) noexcept
{
    const std::uint64_t p = GuidLow(G), q = GuidHigh(G);
    return (p >> 32) ^ (p & 0xFFFFFFFFu) ^ (q >> 32) ^ (q & 0xFFFFFFFFu);
}

} // namespace

std::int32_t SensorKeyIndex(const TPropertyKey& Key, const TPropertyKey& SubKey) noexcept
{
    const std::uint64_t index = FoldGuid(Key.fmtid) ^ Key.pid ^ FoldGuid(SubKey.fmtid) ^ (std::uint64_t{SubKey.pid} << 16);
    // Keeps the low 32 bits of the 64-bit mix and reads them as signed.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(index));
}
