/*
 * Answers lookups on the generated message tables. Ids below 256 index MessageInfos directly, and
 * larger ids are found by binary search in ExtendedMessageInfos. The seed checks compare against
 * that entry's CRCExtra first, then against the LegacySeeds list.
 */
#include "Velt.MAVLink.Tables.h"

#include "Security.Hash.h"

#include <algorithm>
#include <iterator>

namespace {

// The ids above 255, which only MAVLink 2 frames carry.
struct TExtendedMessageInfo {
    std::uint32_t MessageID;
    TMAVLinkMessageInfo Info;
};

struct TLegacySeed {
    std::uint32_t MessageID;
    std::uint8_t Seed;
};

// MessageInfos, ExtendedMessageInfos and LegacySeeds, written by make_tables.py.
#include "Velt.MAVLink.Tables.inc"

} // namespace

const TMAVLinkMessageInfo* MAVLinkMessageInfo(std::uint32_t MessageID) noexcept
{
    if (MessageID < 256) {
        const TMAVLinkMessageInfo& info = MessageInfos[MessageID];
        // Every id below 256 has a slot; a null Name marks a slot with no definition.
        return info.Name ? &info : nullptr;
    }
    const auto* first = std::begin(ExtendedMessageInfos);
    const auto* last = std::end(ExtendedMessageInfos);
    // lower_bound needs ExtendedMessageInfos sorted by ascending MessageID, and the equality test
    // then rejects the next larger id it may land on.
    const auto* it = std::lower_bound(first, last, MessageID,
                                      [](const TExtendedMessageInfo& e, std::uint32_t id) { return e.MessageID < id; });
    return it != last && it->MessageID == MessageID ? &it->Info : nullptr;
}

std::uint8_t MAVLinkCRCExtra(std::uint32_t MessageID) noexcept
{
    const TMAVLinkMessageInfo* info = MAVLinkMessageInfo(MessageID);
    return info ? info->CRCExtra : 0;
}

bool MAVLinkCRCExtraMatches(std::uint32_t MessageID, std::uint8_t Seed) noexcept
{
    const TMAVLinkMessageInfo* info = MAVLinkMessageInfo(MessageID);
    if (!info)
        return false;
    if (Seed == info->CRCExtra)
        return true;
    for (const TLegacySeed& legacy : LegacySeeds)
        if (legacy.MessageID == MessageID && legacy.Seed == Seed)
            return true;
    return false;
}

bool MAVLinkLegacySeedCloses(std::uint32_t MessageID, std::uint16_t Crc, std::uint16_t Received) noexcept
{
    for (const TLegacySeed& legacy : LegacySeeds)
        if (legacy.MessageID == MessageID && CrcAccumulate(legacy.Seed, Crc) == Received)
            return MAVLinkMessageInfo(MessageID) != nullptr;
    return false;
}
