#include "Velt.MAVLink.h"

#include "Diagnostics.Boundary.h"
#include "Security.Hash.h"
#include "Velt.MAVLink.Tables.h"

#include <algorithm>

namespace {

std::span<const std::uint8_t> BytesOf(const TBuffer& Buffer)
{
    return {Buffer.AcquireData(), static_cast<size_t>(GetBufferSize(Buffer))};
}

// The index of the next start marker after the first byte, or the size when there is none.
int NextStart(std::span<const std::uint8_t> Bytes)
{
    const auto it = std::find(Bytes.begin() + std::min<size_t>(1, Bytes.size()), Bytes.end(), MAVLINK_STX);
    return static_cast<int>(it - Bytes.begin());
}

std::uint16_t SenderKey(const TMAVFrame& Frame)
{
    return static_cast<std::uint16_t>(Frame.SystemID << 8 | Frame.ComponentID);
}

} // namespace

std::optional<TMAVFrame> TMAVFrame::View(std::span<const std::uint8_t> Bytes)
{
    if (Bytes.size() < MAVLINK_FRAME_OVERHEAD || Bytes[0] != MAVLINK_STX)
        return std::nullopt;
    TMAVFrame f;
    f.Length = Bytes[1];
    if (Bytes.size() < static_cast<size_t>(f.Length) + MAVLINK_FRAME_OVERHEAD)
        return std::nullopt;
    f.Sequence = Bytes[2];
    f.SystemID = Bytes[3];
    f.ComponentID = Bytes[4];
    f.MessageID = Bytes[5];
    f.Payload = Bytes.subspan(6, f.Length);
    f.Bytes = Bytes.first(static_cast<size_t>(f.Length) + MAVLINK_FRAME_OVERHEAD);
    return f;
}

TMAVLinkProtocol::TMAVLinkProtocol(TThreadPtr<TCustomClientThread> Client) : TCustomProtocol(std::move(Client))
{
    TimeOut = 300;
    DefaultRetry = 3;
}

TMAVLinkProtocol::~TMAVLinkProtocol()
{
    TMAVLinkProtocol::Shutdown();
}

void TMAVLinkProtocol::Shutdown() noexcept
{
    // The set-up thread may be blocked in a parameter download: stopping the client fails every send it
    // waits on, so it ends, and it is joined before the client goes.
    FStopping = true;
    if (Client())
        Client()->Terminate();
    {
        const std::lock_guard guard(FSetupLock);
        FSetupThread.reset();
    }
    TCustomProtocol::Shutdown();
}

void TMAVLinkProtocol::DoSetupClient()
{
    Client()->SetMinPacketLength(MAVLINK_FRAME_OVERHEAD);
}

HRESULT TMAVLinkProtocol::DoInitializeConnection()
{
    ResetVehicleState();
    return S_OK;
}

// ---------------------------------------------------------------------------------------------------
// Receiving

bool TMAVLinkProtocol::ChecksumValid(const TMAVFrame& Frame) const
{
    const std::uint16_t crc = CalcCRC16CCIT(Frame.Bytes.subspan(1, static_cast<size_t>(Frame.Length) + 5));
    const auto at = static_cast<size_t>(Frame.Length) + 6;
    const auto received = static_cast<std::uint16_t>(Frame.Bytes[at] | Frame.Bytes[at + 1] << 8);
    if (!CRCExtra)
        return crc == received;
    if (CrcAccumulate(MAVLinkCRCExtra(Frame.MessageID), crc) == received)
        return MAVLinkMessageInfo(Frame.MessageID) != nullptr;
    // Not the current seed: find the seed that would close this checksum and ask whether vehicles in
    // service still send it. Only frames that failed the first test pay for the search.
    for (unsigned seed = 0; seed < 256; ++seed)
        if (CrcAccumulate(static_cast<std::uint8_t>(seed), crc) == received)
            return MAVLinkCRCExtraMatches(Frame.MessageID, static_cast<std::uint8_t>(seed));
    return false;
}

void TMAVLinkProtocol::DoAnalyseAnswer(const TBuffer* Transmitted, const TBuffer& Received, TAnalyseResult& Result, int& Value)
{
    const std::span<const std::uint8_t> bytes = BytesOf(Received);
    if (bytes.empty())
        return;
    if (bytes[0] != MAVLINK_STX) {
        Value = NextStart(bytes);
        Result = arInvalid;
    } else if (bytes.size() < MAVLINK_FRAME_OVERHEAD || bytes.size() < static_cast<size_t>(bytes[1]) + MAVLINK_FRAME_OVERHEAD) {
        const int length = bytes.size() >= 2 ? bytes[1] + MAVLINK_FRAME_OVERHEAD : MAVLINK_FRAME_OVERHEAD;
        Value = length - static_cast<int>(bytes.size());
        Result = arIncomplete;
        return;
    } else {
        const TMAVFrame frame = *TMAVFrame::View(bytes);
        Value = static_cast<int>(frame.Bytes.size());
        if (ChecksumValid(frame)) {
            // Telemetry radios report link quality under their own system id.
            const bool radio = frame.MessageID == MAVLINK_MSG_ID_RADIO || frame.MessageID == MAVLINK_MSG_ID_RADIO_STATUS;
            if (frame.SystemID != MAVSystemID && !radio) {
                Result = arIgnore;
            } else if (Transmitted) {
                const auto sent = TMAVFrame::View(BytesOf(*Transmitted));
                try {
                    Result = sent ? AnalyseAnswer(*sent, frame) : arQuery;
                } catch (...) {
                    Trace(TEventType::Warning, "DoAnalyseAnswer exception. Transmitted Msg #%d. Received Msg #%: %s",
                          sent ? sent->MessageID : 0, frame.MessageID, ExceptionMessage(std::current_exception()));
                    Result = arUndefined;
                }
            } else {
                Result = arQuery;
            }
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

TAnalyseResult TMAVLinkProtocol::AnalyseAnswer(const TMAVFrame& /*Sent*/, const TMAVFrame& /*Received*/)
{
    return arQuery;
}

void TMAVLinkProtocol::CountSequence(const TMAVFrame& Frame)
{
    if (!ConnectionInitialized()) {
        InitializeConnection();
        FSequences.clear();
    }
    const auto [it, first] = FSequences.try_emplace(SenderKey(Frame), Frame.Sequence);
    if (!first) {
        const auto expected = static_cast<std::uint8_t>(it->second + 1);
        if (Frame.Sequence != expected) {
            const int gap = static_cast<std::uint8_t>(Frame.Sequence - expected);
            Trace(TEventType::Warning, "%d message(s) missed", gap);
            FPacketsLost += gap;
        }
        it->second = Frame.Sequence;
    }
}

bool TMAVLinkProtocol::IsAutopilotFrame(const TMAVFrame& Frame) const noexcept
{
    const std::uint8_t autopilot = FAutopilotComponent;
    return Frame.SystemID == MAVSystemID && autopilot != 0 && Frame.ComponentID == autopilot;
}

void TMAVLinkProtocol::HandleHeartbeat(const TMAVFrame& Frame)
{
    // Heartbeat payload: custom_mode (4 bytes), type, autopilot, base_mode, system_status, mavlink_version.
    if (FAutopilotComponent == 0 && Frame.SystemID == MAVSystemID && Frame.Payload.size() >= 6 &&
        Frame.Payload[5] != MAV_AUTOPILOT_INVALID && Frame.ComponentID != 0)
        FAutopilotComponent = Frame.ComponentID;
    if (!IsAutopilotFrame(Frame))
        return;   // a gimbal or a companion computer says nothing of the vehicle's link
    if (DeviceConfigured()) {
        if (DeviceStatus() != dsOk) {
            RequestDataStreams();
            SetDeviceStatus(dsOk);
        }
    } else if (!SetupInProgress()) {
        StartDeviceSetup();
    }
}

void TMAVLinkProtocol::StartDeviceSetup()
{
    // Taken before the thread starts, so that a second heartbeat cannot start a second set-up.
    if (FSetupStarted.test_and_set())
        return;
    const std::lock_guard guard(FSetupLock);
    if (FStopping) {
        FSetupStarted.clear();
        return;
    }
    FSetupThread.reset();   // the previous one has finished: it cleared the flag as its last step
    FSetupThread = TCustomThread::Create<TCustomAsyncCommandThread>(false, *this, [this]() -> HRESULT {
        const HRESULT result = SetupDevice();
        FSetupStarted.clear();
        return result;
    });
}

void TMAVLinkProtocol::DoProcessMessage(const TBuffer& Data)
{
    const auto frame = TMAVFrame::View(BytesOf(Data));
    if (!frame)
        return;
    try {
        CountSequence(*frame);
        if (frame->MessageID == MAVLINK_MSG_ID_HEARTBEAT)
            HandleHeartbeat(*frame);
        if (!ProcessMessage(*frame))
            Trace(TEventType::Warning, "Invalid message #%d (%d byte)", frame->MessageID, frame->Length);
    } catch (...) {
        Trace(TEventType::Warning, "DoProcessMessage exception for message #%d: %s", frame->MessageID,
              ExceptionMessage(std::current_exception()));
    }
}

bool TMAVLinkProtocol::ProcessMessage(const TMAVFrame& Frame)
{
    // At stream rate, a line per frame would drown the log: one line per id.
    if (!FUnknownLogged.test(Frame.MessageID)) {
        FUnknownLogged.set(Frame.MessageID);
        Trace(TEventType::Information, "Unknown Message ID #%d", Frame.MessageID);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Sending

HRESULT TMAVLinkProtocol::FormatPacket(std::uint8_t MessageID, std::span<const std::uint8_t> Payload, TBuffer& Frame,
                                       std::uint8_t ComponentID)
{
    try {
        if (Payload.size() > 255)
            return E_INVALIDARG;   // the length field has one byte
        const auto n = static_cast<std::uint8_t>(Payload.size());
        std::vector<std::uint8_t> bytes(static_cast<size_t>(n) + MAVLINK_FRAME_OVERHEAD);
        bytes[0] = MAVLINK_STX;
        bytes[1] = n;
        bytes[2] = static_cast<std::uint8_t>(FGCSSequenceID.fetch_add(1) + 1);   // any thread may build frames
        bytes[3] = GCSSystemID;
        bytes[4] = ComponentID;
        bytes[5] = MessageID;
        std::copy(Payload.begin(), Payload.end(), bytes.begin() + 6);
        std::uint16_t crc = CalcCRC16CCIT(std::span<const std::uint8_t>(bytes).subspan(1, static_cast<size_t>(n) + 5));
        if (CRCExtra)
            crc = CrcAccumulate(MAVLinkCRCExtra(MessageID), crc);
        bytes[static_cast<size_t>(n) + 6] = static_cast<std::uint8_t>(crc);
        bytes[static_cast<size_t>(n) + 7] = static_cast<std::uint8_t>(crc >> 8);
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

HRESULT TMAVLinkProtocol::PostFrame(std::uint8_t MessageID, std::span<const std::uint8_t> Payload, std::uint8_t ComponentID,
                                    int TimeOutArgument, int Retry)
{
    if (!Client())
        return E_FAIL;
    TBuffer frame;
    const HRESULT formatted = FormatPacket(MessageID, Payload, frame, ComponentID);
    if (Failed(formatted))
        return formatted;
    return PostMessage(frame, true, TimeOutArgument, Retry);
}

HRESULT TMAVLinkProtocol::SendFrame(std::uint8_t MessageID, std::span<const std::uint8_t> Payload, TBuffer* Answer,
                                    std::uint8_t ComponentID, int TimeOutArgument, int Retry)
{
    if (!Client())
        return E_FAIL;
    TBuffer frame;
    const HRESULT formatted = FormatPacket(MessageID, Payload, frame, ComponentID);
    if (Failed(formatted))
        return formatted;
    return SendMessage(frame, true, Answer, TimeOutArgument, Retry);
}
