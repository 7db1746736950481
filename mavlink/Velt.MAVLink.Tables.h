#pragma once
// What a receiver needs to know of each message id of the definitions (0..255 in MAVLink 1 frames, 24 bits
// in MAVLink 2 frames): the CRC_EXTRA seed that closes the frame's checksum, and how long its payload may
// be. The table itself (Velt.MAVLink.Tables.inc, data only) is written by make_tables.py from the public message
// definitions.

#include <cstdint>

struct TMAVLinkMessageInfo {
    std::uint8_t CRCExtra;   // seed added to the checksum after the payload
    std::uint8_t MinLength;  // payload bytes of the base fields
    std::uint8_t MaxLength;  // with the extension fields; a MAVLink 1 frame may carry any length MinLength..MaxLength
    const char* Name;        // as in the definitions, e.g. "HEARTBEAT"
};

// The entry of MessageID; nullptr when no definition has that id.
const TMAVLinkMessageInfo* MAVLinkMessageInfo(std::uint32_t MessageID) noexcept;

// The current seed of MessageID; 0 when no definition has that id.
std::uint8_t MAVLinkCRCExtra(std::uint32_t MessageID) noexcept;

// Whether a frame of MessageID checksummed with Seed is to be accepted: Seed is the current seed, or an
// earlier one that vehicles in service still send (SIMSTATE: 111 besides the current one). False for ids
// without definition, whose checksum cannot be checked.
bool MAVLinkCRCExtraMatches(std::uint32_t MessageID, std::uint8_t Seed) noexcept;

// Whether Received closes a frame of MessageID, whose checksum before its seed is Crc, with one of the earlier
// seeds that vehicles in service still send. Only those few seeds are tried: a frame that fails its current
// seed is most often noise, and a noisy link must not cost a search of every seed per frame.
bool MAVLinkLegacySeedCloses(std::uint32_t MessageID, std::uint16_t Crc, std::uint16_t Received) noexcept;
