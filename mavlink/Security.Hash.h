#pragma once
// The X.25 checksum that closes every MAVLink frame (CRC-16/MCRF4XX: reflected polynomial 0x1021,
// initial value 0xFFFF, no final xor). A frame's checksum runs over the bytes behind the start marker and
// then the message's CRC_EXTRA seed (Velt.MAVLink.Tables.h).

#include <cstdint>
#include <span>

class TBuffer;

// Crc carried on by one byte.
std::uint16_t CrcAccumulate(std::uint8_t Byte, std::uint16_t Crc) noexcept;

// Crc of Bytes, carried on from Initial; pass an earlier result to continue a checksum.
std::uint16_t CalcCRC16CCIT(std::span<const std::uint8_t> Bytes, std::uint16_t Initial = 0xFFFF) noexcept;

// Crc of Count bytes of Buffer from Start, carried on from Initial. Count -1, or a Count past the end: up
// to the end. Initial itself when there is nothing to take: Start negative or not below the size, Count 0
// or below -1.
std::uint16_t CalcCRC16CCIT(const TBuffer& Buffer, std::uint16_t Initial, std::int32_t Start,
                            std::int32_t Count);
