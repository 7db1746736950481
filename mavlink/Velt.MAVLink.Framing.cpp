// Frames of both versions: cutting them out of the reception stream, checking their checksums and
// sequences, handing them to the handlers or to the request they answer, and building the frames sent.

#include "Velt.MAVLink.h"

#include "Diagnostics.Boundary.h"
#include "Security.Hash.h"
#include "Velt.MAVLink.Internal.h"
#include "Velt.MAVLink.Tables.h"

#include <algorithm>

using namespace MAVLinkInternal;

namespace {

bool IsStart(std::uint8_t Byte)
{
    return Byte == MAVLINK_STX || Byte == MAVLINK_STX_MAVLINK2;
}

// The index of the next start marker of either version after the first byte, or the size when there is none.
int NextStart(std::span<const std::uint8_t> Bytes)
{
    const auto it = std::find_if(Bytes.begin() + std::min<size_t>(1, Bytes.size()), Bytes.end(), IsStart);
    return static_cast<int>(it - Bytes.begin());
}

std::uint16_t SenderKey(const TMAVFrameView& Frame)
{
    return static_cast<std::uint16_t>(Frame.SystemID << 8 | Frame.ComponentID);
}

} // namespace

std::optional<size_t> TMAVFrameView::FrameSize(std::span<const std::uint8_t> Bytes) noexcept
{
    if (Bytes.size() >= 2 && Bytes[0] == MAVLINK_STX)
        return static_cast<size_t>(Bytes[1]) + MAVLINK_FRAME_OVERHEAD;
    if (Bytes.size() >= 3 && Bytes[0] == MAVLINK_STX_MAVLINK2)
        return static_cast<size_t>(Bytes[1]) + MAVLINK2_FRAME_OVERHEAD +
               ((Bytes[2] & MAVLINK_IFLAG_SIGNED) ? MAVLINK2_SIGNATURE_LENGTH : 0);
    return std::nullopt;
}

std::optional<TMAVFrameView> TMAVFrameView::View(std::span<const std::uint8_t> Bytes)
{
    const auto size = FrameSize(Bytes);
    if (!size || Bytes.size() < *size)
        return std::nullopt;
    TMAVFrameView f;
    f.Length = Bytes[1];
    if (Bytes[0] == MAVLINK_STX) {
        f.Sequence = Bytes[2];
        f.SystemID = Bytes[3];
        f.ComponentID = Bytes[4];
        f.MessageID = Bytes[5];
    } else {
        f.Version = 2;
        f.IncompatFlags = Bytes[2];
        f.CompatFlags = Bytes[3];
        f.Sequence = Bytes[4];
        f.SystemID = Bytes[5];
        f.ComponentID = Bytes[6];
        f.MessageID = static_cast<std::uint32_t>(Bytes[7] | Bytes[8] << 8 | Bytes[9] << 16);
    }
    f.Payload = Bytes.subspan(f.HeaderLength(), f.Length);
    f.Bytes = Bytes.first(*size);
    return f;
}

TMAVFrameView TMAVFrameView::WithFullPayload(std::array<std::uint8_t, 255>& Storage) const
{
    if (Version != 2)
        return *this;
    const TMAVLinkMessageInfo* info = MAVLinkMessageInfo(MessageID);
    const size_t full = info ? info->MaxLength : Length;
    const size_t kept = std::min<size_t>(Length, full);
    std::copy_n(Payload.begin(), kept, Storage.begin());
    std::fill(Storage.begin() + static_cast<std::ptrdiff_t>(kept), Storage.end(), std::uint8_t{0});
    TMAVFrameView f = *this;
    f.Length = static_cast<std::uint8_t>(full);
    f.Payload = std::span<const std::uint8_t>(Storage).first(full);
    return f;
}

bool TMAVFrameView::Holds(std::uint8_t BaseLength) const noexcept
{
    const TMAVLinkMessageInfo* info = MAVLinkMessageInfo(MessageID);
    const std::uint8_t most = info ? std::max(info->MaxLength, BaseLength) : BaseLength;
    return Length >= BaseLength && Length <= most;
}

bool TMAVFrameView::HoldsMessage() const noexcept
{
    const TMAVLinkMessageInfo* info = MAVLinkMessageInfo(MessageID);
    return info && Length >= info->MinLength && Length <= info->MaxLength;
}

// ---------------------------------------------------------------------------------------------------
// Receiving

bool TMAVLinkProtocol::ChecksumValid(const TMAVFrameView& Frame) const
{
    // Everything after the start marker up to the end of the payload; a signature follows the checksum.
    const size_t at = Frame.HeaderLength() + Frame.Length;
    const std::uint16_t crc = CalcCRC16CCIT(Frame.Bytes.subspan(1, at - 1));
    const auto received = static_cast<std::uint16_t>(Frame.Bytes[at] | Frame.Bytes[at + 1] << 8);
    if (!CRCExtra)
        return crc == received;
    if (CrcAccumulate(MAVLinkCRCExtra(Frame.MessageID), crc) == received)
        return MAVLinkMessageInfo(Frame.MessageID) != nullptr;
    // Not the current seed: perhaps an earlier one that vehicles in service still send.
    return MAVLinkLegacySeedCloses(Frame.MessageID, crc, received);
}

void TMAVLinkProtocol::DoAnalyseAnswer(const TBuffer* Transmitted, const TBuffer& Received, TAnalyseResult& Result, int& Value)
{
    const std::span<const std::uint8_t> bytes = BytesOf(Received);
    if (bytes.empty())
        return;
    if (!IsStart(bytes[0])) {
        Value = NextStart(bytes);
        Result = arInvalid;
    } else if (const auto size = TMAVFrameView::FrameSize(bytes); !size || bytes.size() < *size) {
        // Until the header tells the length, wait for the shortest whole frame of the version.
        const size_t needed = size ? *size : (bytes[0] == MAVLINK_STX ? MAVLINK_FRAME_OVERHEAD : MAVLINK2_FRAME_OVERHEAD);
        Value = static_cast<int>(needed - bytes.size());
        Result = arIncomplete;
        return;
    } else {
        const TMAVFrameView frame = *TMAVFrameView::View(bytes);
        Value = static_cast<int>(frame.Bytes.size());
        if (ChecksumValid(frame)) {
            AnalyseFrame(Transmitted, frame, Result);
        } else {
            Value = NextStart(bytes);
            Result = arInvalid;
            if (CRCExtra && frame.MessageID >= 150 && frame.MessageID <= 240) {
                Trace(TEventType::Information, "Failed to check CRC for custom message #%d (Extra CRC=%d)", frame.MessageID,
                      MAVLinkCRCExtra(frame.MessageID));
                Result = arIgnore;
            }
        }
    }
    // Before the first set-up, what precedes the vehicle's frames is noise, not loss.
    if (Result == arInvalid && !DeviceConfigured())
        Result = arIgnore;
}

void TMAVLinkProtocol::AnalyseFrame(const TBuffer* Transmitted, const TMAVFrameView& Frame, TAnalyseResult& Result)
{
    if (Frame.Signed())
        ++FSignedPackets;
    if (Frame.Version == 2 && (Frame.IncompatFlags & ~MAVLINK_IFLAG_SIGNED) != 0) {
        // A flag we do not know may change how the frame is to be read: reading it anyway could misread it.
        ++FIncompatiblePackets;
        if (!FIncompatibleLogged) {
            FIncompatibleLogged = true;
            Trace(TEventType::Warning, "MAVLink 2 frames with unknown incompatibility flags (0x%.2x) dropped", Frame.IncompatFlags);
        }
        Result = arIgnore;
        return;
    }
    // Telemetry radios report link quality under their own system id.
    const bool radio = Frame.MessageID == MAVLINK_MSG_ID_RADIO || Frame.MessageID == MAVLINK_MSG_ID_RADIO_STATUS;
    if (Frame.SystemID != MAVSystemID && !radio) {
        Result = arIgnore;
        return;
    }
    if (!Transmitted) {
        Result = arQuery;
        return;
    }
    const auto sent = TMAVFrameView::View(BytesOf(*Transmitted));
    try {
        std::array<std::uint8_t, 255> sentPayload, receivedPayload;
        Result = sent ? AnalyseAnswer(sent->WithFullPayload(sentPayload), Frame.WithFullPayload(receivedPayload)) : arQuery;
        // A refusal ends the exchange without being handed on as a message: its sequence number is
        // counted here, or the next frame would look like one lost.
        if (Result == arFailed || Result == arDenied)
            CountSequence(Frame);
    } catch (...) {
        Trace(TEventType::Warning, "DoAnalyseAnswer exception. Transmitted Msg #%d. Received Msg #%: %s", sent ? sent->MessageID : 0,
              Frame.MessageID, ExceptionMessage(std::current_exception()));
        Result = arUndefined;
    }
}

void TMAVLinkProtocol::CountSequence(const TMAVFrameView& Frame)
{
    if (!ConnectionInitialized())
        InitializeConnection();
    const auto [it, first] = FSequences.try_emplace(SenderKey(Frame), Frame.Sequence);
    if (!first) {
        const auto expected = static_cast<std::uint8_t>(it->second + 1);
        if (Frame.Sequence != expected) {
            const int gap = static_cast<std::uint8_t>(Frame.Sequence - expected);
            FPacketsLost += gap;
            // A noisy link loses frames all the time: one line a second says how many.
            FMissedSinceReport += gap;
            const std::int64_t now = MonotonicMs();
            if (FMissedReportedAt == 0 || now - FMissedReportedAt >= 1000) {
                Trace(TEventType::Warning, "%d message(s) missed", FMissedSinceReport);
                FMissedSinceReport = 0;
                FMissedReportedAt = now;
            }
        }
        it->second = Frame.Sequence;
    }
}

bool TMAVLinkProtocol::IsAutopilotFrame(const TMAVFrameView& Frame) const noexcept
{
    const int autopilot = FAutopilotComponent;
    return Frame.SystemID == MAVSystemID && autopilot >= 0 && Frame.ComponentID == autopilot;
}

bool TMAVLinkProtocol::IsVehicleStateFrame(const TMAVFrameView& Frame) const noexcept
{
    // Telemetry radios report link quality under their own system id.
    if (Frame.MessageID == MAVLINK_MSG_ID_RADIO || Frame.MessageID == MAVLINK_MSG_ID_RADIO_STATUS)
        return true;
    if (Frame.SystemID != MAVSystemID)
        return false;
    // Until its heartbeat names it, the autopilot is the component autopilots use by default: a
    // gimbal's attitude must never pass for the vehicle's, not even for a moment.
    return AutopilotKnown() ? Frame.ComponentID == FAutopilotComponent : Frame.ComponentID == MAV_COMP_ID_AUTOPILOT1;
}

void TMAVLinkProtocol::DoProcessMessage(const TBuffer& Data)
{
    const auto wire = TMAVFrameView::View(BytesOf(Data));
    if (!wire)
        return;
    std::array<std::uint8_t, 255> payload;
    const TMAVFrameView frame = wire->WithFullPayload(payload);
    try {
        CountSequence(frame);
        if (frame.MessageID == MAVLINK_MSG_ID_HEARTBEAT)
            HandleLinkHeartbeat(frame);
        // The autopilot's version, not a gimbal's or a companion computer's, which may speak another.
        if (IsAutopilotFrame(frame))
            FVehicleVersion = frame.Version;
        // The vehicle's state is the autopilot's: what a gimbal, a camera or a companion computer of the
        // same vehicle says of its own attitude or position is not the vehicle's.
        if (!IsVehicleStateFrame(frame))
            return;
        if (!ProcessMessage(frame))
            Trace(TEventType::Warning, "Invalid message #%d (%d byte)", frame.MessageID, wire->Length);
    } catch (...) {
        Trace(TEventType::Warning, "DoProcessMessage exception for message #%d: %s", frame.MessageID,
              ExceptionMessage(std::current_exception()));
    }
}

// ---------------------------------------------------------------------------------------------------
// Sending

std::uint8_t TMAVLinkProtocol::SendVersion() const noexcept
{
    switch (Version.load()) {
    case TMAVLinkVersion::MAVLink1: return 1;
    case TMAVLinkVersion::MAVLink2: return 2;
    default: return FVehicleVersion == 2 ? 2 : 1;
    }
}

HRESULT TMAVLinkProtocol::FormatPacket(std::uint32_t MessageID, std::span<const std::uint8_t> Payload, TBuffer& Frame,
                                       std::uint8_t ComponentID)
{
    try {
        const std::uint8_t version = SendVersion();
        if (Payload.size() > 255 || MessageID > 0xFFFFFF || (version == 1 && MessageID > 255))
            return E_INVALIDARG;   // the length field has one byte, and a MAVLink 1 frame one byte of id
        size_t n = Payload.size();
        if (version == 2)
            while (n > 1 && Payload[n - 1] == 0)
                --n;   // MAVLink 2 leaves the trailing zeros out; the receiver puts them back
        const auto sequence = static_cast<std::uint8_t>(FGCSSequenceID.fetch_add(1) + 1);   // any thread may build frames
        std::vector<std::uint8_t> bytes;
        bytes.reserve(n + MAVLINK2_FRAME_OVERHEAD);
        if (version == 2)
            bytes = {MAVLINK_STX_MAVLINK2, static_cast<std::uint8_t>(n), 0, 0, sequence, GCSSystemID, ComponentID,
                     static_cast<std::uint8_t>(MessageID), static_cast<std::uint8_t>(MessageID >> 8),
                     static_cast<std::uint8_t>(MessageID >> 16)};
        else
            bytes = {MAVLINK_STX, static_cast<std::uint8_t>(n), sequence, GCSSystemID, ComponentID, static_cast<std::uint8_t>(MessageID)};
        bytes.insert(bytes.end(), Payload.begin(), Payload.begin() + static_cast<std::ptrdiff_t>(n));
        std::uint16_t crc = CalcCRC16CCIT(std::span<const std::uint8_t>(bytes).subspan(1));
        if (CRCExtra)
            crc = CrcAccumulate(MAVLinkCRCExtra(MessageID), crc);
        bytes.push_back(static_cast<std::uint8_t>(crc));
        bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
        TBuffer frame;
        frame.Create(Client() ? Client()->InternalBufferType() : btRawBuffer, static_cast<std::int32_t>(bytes.size()));
        TBuffer view;
        view.Assign(bytes.data(), static_cast<std::int32_t>(bytes.size()), false);
        CopyBuffer(view, frame, -1, 0, 0);
        Frame = std::move(frame);
        return S_OK;
    } catch (...) {
        Trace(TEventType::Warning, "FormatPacket exception: %s", ExceptionMessage(std::current_exception()));
        return ExceptionToHResult(std::current_exception());
    }
}

HRESULT TMAVLinkProtocol::PostFrame(std::uint32_t MessageID, std::span<const std::uint8_t> Payload, int TimeOutArgument, int Retry)
{
    if (!Client())
        return E_FAIL;
    TBuffer frame;
    const HRESULT formatted = FormatPacket(MessageID, Payload, frame, GCSComponentID);
    if (Failed(formatted))
        return formatted;
    return PostMessage(frame, true, TimeOutArgument, Retry);
}

HRESULT TMAVLinkProtocol::SendFrame(std::uint32_t MessageID, std::span<const std::uint8_t> Payload, TBuffer* Answer, int TimeOutArgument,
                                    int Retry)
{
    if (!Client())
        return E_FAIL;
    TBuffer frame;
    const HRESULT formatted = FormatPacket(MessageID, Payload, frame, GCSComponentID);
    if (Failed(formatted))
        return formatted;
    return SendMessage(frame, true, Answer, TimeOutArgument, Retry);
}
