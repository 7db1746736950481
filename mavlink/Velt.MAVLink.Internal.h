#pragma once
// Small helpers that the protocol's units share: reading a frame out of a client buffer, the mission_type
// extension of the mission messages, and the matching of answers to requests. Not for use outside
// this folder.

#include "Velt.MAVLink.h"

#include <optional>

namespace MAVLinkInternal {

inline std::span<const std::uint8_t> BytesOf(const TBuffer& Buffer)
{
    return {Buffer.AcquireData(), static_cast<size_t>(GetBufferSize(Buffer))};
}

// The mission_type extension of a mission message, which starts at Offset: 0 for the flight plan, which is
// what this station loads, and also when the sender leaves the extension out. Geofences and rally points
// come through the same messages to stations that asked for them.
inline std::uint8_t MissionTypeOf(const TMAVFrameView& Frame, size_t Offset)
{
    return Frame.Payload.size() > Offset ? Frame.Payload[Offset] : 0;
}
constexpr size_t MissionItemTypeOffset = 37, MissionCountTypeOffset = 4, MissionAckTypeOffset = 3;

// The answer to a request when a frame of the awaited kind has its definition's length; a frame of that
// kind and another length is refused; any other frame is processed as it comes and the request waits on.
inline std::optional<TAnalyseResult> Expect(const TMAVFrameView& Received, std::uint32_t MessageID)
{
    if (Received.MessageID != MessageID)
        return arQuery;
    if (!Received.HoldsMessage())
        return arDenied;
    return std::nullopt;
}

inline TAnalyseResult Matches(bool Answered)
{
    return Answered ? arAnswer : arQuery;
}

} // namespace MAVLinkInternal
