#include "Security.Hash.h"

#include "System.List.Buffer.h"

#include <array>

namespace {

constexpr std::uint16_t Accumulate(std::uint8_t Byte, std::uint16_t Crc) noexcept
{
    std::uint8_t t = Byte ^ std::uint8_t(Crc & 0xFF);
    t ^= std::uint8_t(t << 4);
    return std::uint16_t((Crc >> 8) ^ (t << 8) ^ (t << 3) ^ (t >> 4));
}

// One byte's step depends only on the low byte of the CRC xor the byte: (Crc >> 8) ^ Table[(Crc ^ Byte) & 0xFF].
// Every frame the station receives is checked, candidates in line noise included, so the checksum is the
// receive path's largest cost: a table lookup per byte instead of the shifts.
constexpr std::array<std::uint16_t, 256> CrcTable = [] {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i)
        table[i] = Accumulate(std::uint8_t(i), 0);
    return table;
}();

} // namespace

std::uint16_t CrcAccumulate(std::uint8_t Byte, std::uint16_t Crc) noexcept
{
    return Accumulate(Byte, Crc);
}

std::uint16_t CalcCRC16CCIT(std::span<const std::uint8_t> Bytes, std::uint16_t Initial) noexcept
{
    std::uint16_t crc = Initial;
    for (const std::uint8_t b : Bytes)
        crc = std::uint16_t((crc >> 8) ^ CrcTable[(crc ^ b) & 0xFF]);
    return crc;
}

std::uint16_t CalcCRC16CCIT(const TBuffer& Buffer, std::uint16_t Initial, std::int32_t Start,
                            std::int32_t Count)
{
    const std::int32_t size = GetBufferSize(Buffer);
    if (Start < 0 || Start >= size || Count == 0 || Count < -1)
        return Initial;
    const std::int32_t available = size - Start;
    const std::int32_t taken = (Count == -1 || Count > available) ? available : Count;

    const std::uint8_t* data = Buffer.AcquireData();
    const std::uint16_t crc = CalcCRC16CCIT(std::span(data + Start, std::size_t(taken)), Initial);
    Buffer.ReleaseData();
    return crc;
}
