#include "Velt.MAVLink.h"

#include "Communication.Port.h"
#include "Diagnostics.Boundary.h"
#include "Security.Hash.h"
#include "Velt.MAVLink.Tables.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

std::span<const std::uint8_t> BytesOf(const TBuffer& Buffer)
{
    return {Buffer.AcquireData(), static_cast<size_t>(GetBufferSize(Buffer))};
}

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

// The mission_type extension of a mission message, which starts at Offset: 0 for the flight plan, which is
// what this station loads, and also when the sender leaves the extension out. Geofences and rally points
// come through the same messages to stations that asked for them.
std::uint8_t MissionTypeOf(const TMAVFrameView& Frame, size_t Offset)
{
    return Frame.Payload.size() > Offset ? Frame.Payload[Offset] : 0;
}
constexpr size_t MissionItemTypeOffset = 37, MissionCountTypeOffset = 4, MissionAckTypeOffset = 3;

std::uint16_t SenderKey(const TMAVFrameView& Frame)
{
    return static_cast<std::uint16_t>(Frame.SystemID << 8 | Frame.ComponentID);
}

// What vehicles expect of a ground station: it is one, and it has no autopilot.
TMAVHeartBeatMsg GroundStationHeartbeat()
{
    TMAVHeartBeatMsg m;
    m.CustomMode = 0;
    m._Type = MAV_TYPE_GCS;
    m.Autopilot = MAV_AUTOPILOT_INVALID;
    m.SystemStatus = MAV_STATE_ACTIVE;
    m.MAVLinkVersion = 3;
    return m;
}

} // namespace

std::optional<TMAVLinkVersion> MAVLinkVersionOf(std::int64_t Value) noexcept
{
    if (Value < 0 || Value > 2)
        return std::nullopt;
    return static_cast<TMAVLinkVersion>(Value);
}

std::optional<TMAVLinkVersion> MAVLinkVersionOf(std::string_view Text) noexcept
{
    if (Text == "auto")
        return TMAVLinkVersion::Auto;
    if (Text == "1")
        return TMAVLinkVersion::MAVLink1;
    if (Text == "2")
        return TMAVLinkVersion::MAVLink2;
    return std::nullopt;
}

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

TMAVLinkProtocol::TMAVLinkProtocol(TThreadPtr<TCustomClientThread> Client)
    : TCustomProtocol(std::move(Client)), FHeartBeatMsg(GroundStationHeartbeat())
{
    AutomaticReconnection = true;
    RestoreConnectionOnError = false;
    DefaultRetry = 3;
    TimeOut = 300;
    PollingInterval = 1000;
    ConnectionTimeOut = 500;
    for (auto& rate : FUpdateRates)
        rate = -1;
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
    if (auto* port = dynamic_cast<TCommunicationPortClientThread*>(Client())) {
        // A client made with its device name keeps it until a port is named here.
        if (const std::string name = Port(); !name.empty())
            port->SetFileName(name);
        port->BaudRate = BaudRate;
    }
}

HRESULT TMAVLinkProtocol::DoInitializeConnection()
{
    ResetVehicleState();
    return S_OK;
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
    if (!ConnectionInitialized()) {
        InitializeConnection();
        FSequences.clear();
    }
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

namespace {

// Heartbeats of parts of a vehicle that are not its autopilot, whatever autopilot field they fill in.
bool IsVehiclePart(std::uint8_t Type)
{
    switch (Type) {
    case 6:    // GCS
    case 18:   // onboard controller
    case 26:   // gimbal
    case 27:   // ADS-B
    case 30:   // camera
    case 31:   // charging station
    case 32:   // FLARM
    case 33:   // servo
    case 34:   // Open Drone ID
    case 36:   // battery
    case 37:   // parachute
    case 38:   // log
    case 39:   // OSD
    case 40:   // IMU
    case 41:   // GPS
    case 42:   // winch
    case 44:   // illuminator
    case 48:   // gripper
    case 49:   // radio
        return true;
    default:
        return false;
    }
}

} // namespace

void TMAVLinkProtocol::HandleLinkHeartbeat(const TMAVFrameView& Frame)
{
    // Heartbeat payload: custom_mode (4 bytes), type, autopilot, base_mode, system_status, mavlink_version.
    // Some autopilots speak as component 0: they are autopilots all the same.
    if (!AutopilotKnown() && Frame.SystemID == MAVSystemID && Frame.Payload.size() >= 6 &&
        Frame.Payload[5] != MAV_AUTOPILOT_INVALID && !IsVehiclePart(Frame.Payload[4]))
        FAutopilotComponent = Frame.ComponentID;
    if (!IsAutopilotFrame(Frame))
        return;   // a gimbal or a companion computer says nothing of the vehicle's link
    FLastHeartbeat = MonotonicMs();
    if (FLinkLost.exchange(false))
        Trace(TEventType::Warning, "Link to the vehicle restored");
    if (DeviceConfigured()) {
        if (DeviceStatus() != dsOk) {
            ResumeDataStreams(true);
            SetDeviceStatus(dsOk);
        }
        RetryParametersWhenDue();
    } else if (!SetupInProgress()) {
        StartDeviceSetup();
    }
}

void TMAVLinkProtocol::StartDeviceSetup()
{
    StartSetupThread([this] { return SetupDevice(); });
}

void TMAVLinkProtocol::StartSetupThread(std::function<HRESULT()> Work)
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
    FSetupThread = TCustomThread::Create<TCustomAsyncCommandThread>(false, *this, [this, Work = std::move(Work)]() -> HRESULT {
        const HRESULT result = Work();
        FSetupStarted.clear();
        return result;
    });
}

void TMAVLinkProtocol::RetryParametersWhenDue()
{
    if (FParametersLoaded || FParamListRequested || MonotonicMs() < FParamRetryAt)
        return;
    StartSetupThread([this] { return DownloadParameters(); });
}

HRESULT TMAVLinkProtocol::DownloadParameters()
{
    const HRESULT result = LoadAttributes();
    if (result == E_PENDING)
        return result;
    if (Succeeded(result)) {
        FParametersLoaded = true;
        FParamRetryDelay = 0;
        return result;
    }
    // A companion, a router or a slow link may not answer the list: the telemetry goes on, and the list
    // is asked for again later, less often each time.
    const std::int64_t first = ParamRetryFirstDelay, last = std::max<std::int64_t>(first, ParamRetryLastDelay);
    FParamRetryDelay = std::clamp<std::int64_t>(FParamRetryDelay * 2, first, last);
    FParamRetryAt = MonotonicMs() + FParamRetryDelay;
    Trace(TEventType::Warning, "Parameter download failed: asking again in %.1f s", static_cast<double>(FParamRetryDelay) / 1000.0);
    return result;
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

// ---------------------------------------------------------------------------------------------------
// Settings, streams and clock

std::optional<TMAVMissionItemMsg> TMAVMissionItems::ItemAt(int Index) const
{
    const TReadGuard guard(Sync());
    if (Index < 0 || Index >= List().Count() || !List().Get(Index))
        return std::nullopt;
    return *List().Get(Index);
}

std::string TMAVLinkProtocol::Port() const
{
    const std::lock_guard guard(FFastSync);
    return FPort;
}

void TMAVLinkProtocol::SetPort(std::string Value)
{
    const std::lock_guard guard(FFastSync);
    FPort = std::move(Value);
}

std::int32_t TMAVLinkProtocol::GetUpdateRate(TMAVDataStream DataStream) const noexcept
{
    return DataStream < MAVDataStreamCount ? Get(FUpdateRates[DataStream]) : -1;
}

HRESULT TMAVLinkProtocol::SetUpdateRate(TMAVDataStream DataStream, std::int32_t Rate)
{
    if (DataStream >= MAVDataStreamCount) {
        Trace(TEventType::Warning, "Invalid data stream #%d", DataStream);
        return E_INVALIDARG;
    }
    Rate = std::max(Rate, -1);
    if (FUpdateRates[DataStream] == Rate)
        return S_FALSE;
    Rate = std::min(Rate, 50);
    if (Rate >= 0)
        SetDataStreamUpdateRate(DataStream, Rate);
    FUpdateRates[DataStream] = Rate;
    if (OnUpdateRateChanged)
        OnUpdateRateChanged(*this, DataStream);
    return S_OK;
}

HRESULT TMAVLinkProtocol::SetDataStreamUpdateRate(TMAVDataStream DataStream, std::int32_t Rate)
{
    try {
        const auto rate = static_cast<std::uint16_t>(std::clamp(Rate, 0, 0xFFFF));
        const auto payload = EncodeRequestDataStream(rate, MAVSystemID, TargetComponent(), DataStream, rate > 0);
        return PostFrame(MAVLINK_MSG_ID_REQUEST_DATA_STREAM, payload, -1, 0);
    } catch (...) {
        Trace(TEventType::Warning, "SetDataStreamUpdateRate exception: %s", ExceptionMessage(std::current_exception()));
        return ExceptionToHResult(std::current_exception());
    }
}

void TMAVLinkProtocol::SuspendDataStreams()
{
    try {
        SetDataStreamUpdateRate(MAV_DATA_STREAM_ALL, 0);
    } catch (...) {
        Trace(TEventType::Warning, "SuspendDataStream exception: %s", ExceptionMessage(std::current_exception()));
    }
}

void TMAVLinkProtocol::ResumeDataStreams(bool IncludeStopped)
{
    try {
        for (TMAVDataStream id = 0; id < MAVDataStreamCount; ++id) {
            const std::int32_t rate = FUpdateRates[id];
            if (rate > 0 || (IncludeStopped && rate == 0))
                SetDataStreamUpdateRate(id, rate);
        }
    } catch (...) {
        Trace(TEventType::Warning, "ResumeDataStream exception: %s", ExceptionMessage(std::current_exception()));
    }
}

void TMAVLinkProtocol::ResetTimeStamps() noexcept
{
    FLastTimeStamp = 0;
    FRawIMUTimeStampOffset = 0;
    FPressureTimeStampOffset = 0;
    FAttitudeTimeStampOffset = 0;
    FGPSTimeStampOffset = 0;
    FPositionTimeStampOffset = 0;
}

// The first message of a kind is placed at its arrival on the ground clock (or at the latest time already
// handed out); later ones keep the vehicle's own spacing. A time going backwards is a reboot.
TTimeStamp TMAVLinkProtocol::ConvertTimeStamp(std::uint64_t Previous, std::uint64_t Current, std::atomic<std::int64_t>& Offset)
{
    const auto elapsed = static_cast<std::int64_t>(Current - Previous);
    if (Current == 0) {
        Trace(TEventType::Information, "No valid TimeStamp");
        Offset = 0;
    } else if (elapsed < 0) {
        Trace(TEventType::Warning, "Late TimeStamp (%d mSec). Device seems to have been rebooted", elapsed / 10000);
        Offset = 0;
        ResetTimeStamps();
        ResumeDataStreams(true);
    }
    if (Offset == 0) {
        const TTimeStamp last = FLastTimeStamp;
        Offset = static_cast<std::int64_t>((last != 0 ? last : GroundTime()) - Current);
    }
    const TTimeStamp result = Current + static_cast<std::uint64_t>(Offset.load());
    // A message without a time of its own is placed where it is, and the next one with a time sets the
    // mapping again: an offset made for time 0 would throw every later time ahead by the device's clock.
    if (Current == 0)
        Offset = 0;
    if (result > FLastTimeStamp)
        FLastTimeStamp = result;
    return result;
}

float TMAVLinkProtocol::AltitudeOffset() const noexcept
{
    const float absolute = AbsoluteAltitude();
    return (absolute != 0 ? absolute : GPSAltitude()) - RelativeAltitude();
}

TMAVGPSStatusMsg TMAVLinkProtocol::GPSStatus() const
{
    const std::lock_guard guard(FFastSync);
    return FGPSStatus;
}

// ---------------------------------------------------------------------------------------------------
// Life cycle

void TMAVLinkProtocol::ResetVehicleState()
{
    FPacketsLost = 0;
    FLastPacketsLost = 0;
    FLastPacketsReceived = 0;
    FDroneType = MAV_TYPE_GENERIC;
    FAutopilotModel = MAV_AUTOPILOT_GENERIC;
    FOperatingModes = TMAVModes{};
    FAutopilotMode = 16;
    FSystemStatus = MAV_STATE_UNINIT;
    FMAVLinkVersion = 0;
    FAvailableSensors = TMAVLinkSensors{};
    FEnabledSensors = TMAVLinkSensors{};
    FOperationalSensors = TMAVLinkSensors{};
    FCPULoad = 0;
    FVoltageBattery = 0;
    FCurrentBattery = 0;
    FBatteryRemaining = 0;
    FCommunicationDropRate = 0;
    FCommunicationErrors = 0;
    for (auto* values : {&FAccelerometer, &FGyrometer, &FMagneticFields, &FAttitude, &FAttitudeVelocity, &FVelocity})
        for (auto& v : *values)
            v = 0;
    for (auto* value : {&FLatitude, &FLongitude, &FGPSLatitude, &FGPSLongitude})
        *value = 0;
    FGPSStatusHeard = false;
    FGPSTimeBase = TGPSTimeBase::None;
    for (auto* value : {&FPressure, &FDifferentialPressure, &FTemperature, &FAbsoluteAltitude,
                        &FRelativeAltitude, &FHeading, &FGPSAltitude, &FHDOP, &FVDOP,
                        &FGPSGroundSpeed, &FGPSCourse, &FAirSpeed, &FGroundSpeed, &FVerticalSpeed, &FInstrumentAltitude,
                        &FFMSRoll, &FFMSPitch, &FFMSAltitudeError, &FFMSAirspeedError, &FFMSXTrackError, &FLocalRSSI})
        *value = 0;
    FGPSValidData = TMAVLinkGPSValidData{};
    FGPSFixType = MAV_GPS_NOFIX0;
    FGPSSatellitesVisible = 0;
    FInstrumentHeading = 0;
    FThrottle = 0;
    FFMSBearing = 0;
    FFMSTargetBearing = 0;
    FFMSWaypointDistance = 0;
    FHomeLongitude = 0;
    FHomeLatitude = 0;
    FHomeAltitude = 0;
    FActiveMissionItem = -1;
    FLastWaypointReached = -1;
    FRawAccelerometer = {};
    FRawGyrometer = {};
    FRawMagnetometer = {};
    FRawPressure = {};
    FRawDiffPressure = {};
    FRawTemperature = {};
    FRawAttitude = {};
    FRawAttitudeVelocity = {};
    FRawAltitude = {};
    FRawPosition = {};
    FRawVelocity = {};
    FGPSRawInt = {};
    FNavControllerOutput = {};
    {
        const std::lock_guard guard(FFastSync);
        FGPSStatus = {};
    }
    for (auto* stamp : {&FRawIMUTimeStamp, &FPressureTimeStamp, &FAttitudeTimeStamp, &FGPSTimeStamp, &FPositionTimeStamp})
        *stamp = 0;
    ResetTimeStamps();
    FUnknownLogged.reset();
    FVehicleVersion = 0;
    FUnknownLoggedAbove255.clear();
    FStatusText = {};
    FIncompatibleLogged = false;
    FAutopilotComponent = -1;   // the vehicle on a new connection may be another one
    FLastHeartbeat = 0;
    FLinkLost = false;
    FParametersLoaded = false;
    FParamRetryAt = 0;
    FParamRetryDelay = 0;
    FAttributes.Clear();
    FMissionItems.Clear();
    FMissionDownloading = false;
    FMissionCount = 0;
    FMissionUseInt = true;
}

HRESULT TMAVLinkProtocol::DoSetupDevice()
{
    // The streams are asked for first and never stopped: a vehicle that does not answer the parameter
    // list (a companion, a router, a slow link) still shows its telemetry.
    ResumeDataStreams(true);
    SetDeviceStatus(dsOk);
    if (PollingInterval > 0 && Client())
        Client()->SetInactivityMode(imOutput);
    DownloadParameters();
    return S_OK;
}

void TMAVLinkProtocol::DoPolling()
{
    PostFrame(MAVLINK_MSG_ID_HEARTBEAT, FHeartBeatMsg.Encode(), -1, 0);
    if (!Client())
        return;
    // Both counters may restart with a new connection: a negative difference counts as nothing.
    const std::uint32_t packetsReceived = Client()->PacketsReceived();
    const std::int32_t packetsLost = FPacketsLost;
    const double received = std::max<double>(0, static_cast<double>(packetsReceived) - FLastPacketsReceived);
    const double lost = std::max<double>(0, static_cast<double>(packetsLost) - FLastPacketsLost);
    const float quality = received > 0 ? static_cast<float>((1 - lost / (lost + received)) * 100) : 0.0f;
    SetLocalRSSI(quality);
    if (received == 0)
        Trace(TEventType::Information, "No data received since last heartbeat. %d/%d Packets losts (%.1f%%)", packetsLost,
              packetsReceived, static_cast<double>(quality));
    FLastPacketsReceived = packetsReceived;
    FLastPacketsLost = packetsLost;
    CheckLinkLoss();
}

void TMAVLinkProtocol::DoConnectionLost()
{
    // The link itself went away (a TCP server stopped, a radio unplugged): what was received is the last
    // word until the vehicle is heard again.
    if (FLastHeartbeat != 0 && !FLinkLost.exchange(true))
        Trace(TEventType::Warning, "Link to the vehicle closed: the values are the last received");
}

void TMAVLinkProtocol::CheckLinkLoss()
{
    // The link state follows the autopilot's heartbeats, not the answers to requests: a request that
    // goes unanswered says nothing of the telemetry, which may be streaming all the while.
    const std::int64_t last = FLastHeartbeat;
    if (last == 0 || MonotonicMs() - last <= LinkLossTimeOut || FLinkLost.exchange(true))
        return;
    Trace(TEventType::Warning, "No heartbeat from the vehicle for %d ms: link lost", static_cast<int>(MonotonicMs() - last));
    SetDeviceStatus(dsUnknown);
}

void TMAVLinkProtocol::SetLocalRSSI(float Value)
{
    if (FLocalRSSI.exchange(Value) != Value)
        Raise(OnLocalRSSIChanged);
}

// ---------------------------------------------------------------------------------------------------
// Messages

void TMAVLinkProtocol::Raise(const TMAVLinkEvent& Event)
{
    if (Event)
        Event(*this);
}

void TMAVLinkProtocol::RaiseSensor(const TMAVLinkSensorEvent& Event, TTimeStamp TimeStamp, std::uint32_t Duration)
{
    if (Event)
        Event(*this, TimeStamp, Duration);
}

template <class T, size_t N>
bool TMAVLinkProtocol::UpdateGroup(TMAVLinkSensorRawValue<T, N>& Group, const std::array<T, N>& Values, std::uint64_t DeviceTime)
{
    if (Group.Values == Values)
        return false;
    Group.Values = Values;
    Group.Duration = static_cast<std::uint32_t>(DeviceTime) - static_cast<std::uint32_t>(Group.TimeStamp);
    Group.TimeStamp = DeviceTime;
    return true;
}

bool TMAVLinkProtocol::ProcessMessage(const TMAVFrameView& Frame)
{
    using THandler = void (TMAVLinkProtocol::*)(const TMAVFrameView&);
    const auto handle = [&](std::uint8_t Length, THandler Handler) {
        if (!Frame.Holds(Length))
            return false;
        (this->*Handler)(Frame);
        return true;
    };
    switch (Frame.MessageID) {
    case MAVLINK_MSG_ID_HEARTBEAT: return handle(9, &TMAVLinkProtocol::HandleHeartbeat);
    case MAVLINK_MSG_ID_SYS_STATUS: return handle(31, &TMAVLinkProtocol::HandleSysStatus);
    case MAVLINK_MSG_ID_PARAM_VALUE: return handle(25, &TMAVLinkProtocol::HandleParamValue);
    case MAVLINK_MSG_ID_GPS_RAW_INT: return handle(30, &TMAVLinkProtocol::HandleGPSRawInt);
    case MAVLINK_MSG_ID_GPS_STATUS: return handle(101, &TMAVLinkProtocol::HandleGPSStatus);
    case MAVLINK_MSG_ID_RAW_IMU: return handle(26, &TMAVLinkProtocol::HandleRawIMU);
    case MAVLINK_MSG_ID_SCALED_PRESSURE: return handle(14, &TMAVLinkProtocol::HandleScaledPressure);
    case MAVLINK_MSG_ID_ATTITUDE: return handle(28, &TMAVLinkProtocol::HandleAttitude);
    case MAVLINK_MSG_ID_GLOBAL_POSITION_INT: return handle(28, &TMAVLinkProtocol::HandleGlobalPositionInt);
    case MAVLINK_MSG_ID_RC_CHANNELS_SCALED:
    case MAVLINK_MSG_ID_RC_CHANNELS_RAW: return Frame.Holds(22);
    case MAVLINK_MSG_ID_SERVO_OUTPUT_RAW: return Frame.Holds(21);
    case MAVLINK_MSG_ID_MISSION_ITEM:
    case MAVLINK_MSG_ID_MISSION_ITEM_INT: return handle(37, &TMAVLinkProtocol::HandleMissionItem);
    case MAVLINK_MSG_ID_MISSION_CURRENT: return handle(2, &TMAVLinkProtocol::HandleMissionCurrent);
    case MAVLINK_MSG_ID_MISSION_COUNT: return handle(4, &TMAVLinkProtocol::HandleMissionCount);
    case MAVLINK_MSG_ID_MISSION_ITEM_REACHED: return handle(2, &TMAVLinkProtocol::HandleMissionItemReached);
    case MAVLINK_MSG_ID_MISSION_ACK:
    case MAVLINK_MSG_ID_COMMAND_ACK: return true;   // matched to their requests as answers
    case MAVLINK_MSG_ID_NAV_CONTROLLER_OUTPUT: return handle(26, &TMAVLinkProtocol::HandleNavControllerOutput);
    case MAVLINK_MSG_ID_VFR_HUD: return handle(20, &TMAVLinkProtocol::HandleVFRHud);
    case MAVLINK_MSG_ID_STATUSTEXT: return handle(51, &TMAVLinkProtocol::HandleStatusText);
    default:
        LogUnknownMessage(Frame.MessageID);
        return true;
    }
}

void TMAVLinkProtocol::LogUnknownMessage(std::uint32_t MessageID)
{
    // At stream rate, a line per frame would drown the log: one line per id and connection. Ids above
    // 255 are remembered up to a bound, so that a stream of made-up ids cannot grow the set for ever.
    if (MessageID < 256) {
        if (FUnknownLogged.test(MessageID))
            return;
        FUnknownLogged.set(MessageID);
    } else if (FUnknownLoggedAbove255.size() >= 256 || !FUnknownLoggedAbove255.insert(MessageID).second) {
        return;
    }
    Trace(TEventType::Warning, MessageID >= 150 && MessageID <= 240 ? "Unknown custom Message ID #%d" : "Unknown Message ID #%d",
          MessageID);
}

void TMAVLinkProtocol::HandleHeartbeat(const TMAVFrameView& Frame)
{
    // A gimbal's or a companion computer's heartbeat says nothing of the vehicle's modes.
    if (!IsAutopilotFrame(Frame))
        return;
    const auto m = TMAVHeartBeatMsg::Decode(Frame.Payload);
    FDroneType = m._Type;
    FAutopilotModel = m.Autopilot;
    FMAVLinkVersion = m.MAVLinkVersion;
    if (FOperatingModes.exchange(m.BaseMode) != m.BaseMode)
        Raise(OnOperatingModesChanged);
    if (FAutopilotMode.exchange(m.CustomMode) != m.CustomMode)
        Raise(OnAutoPilotModeChanged);
    if (FSystemStatus.exchange(m.SystemStatus) != m.SystemStatus)
        Raise(OnSystemStatusChanged);
}

void TMAVLinkProtocol::HandleSysStatus(const TMAVFrameView& Frame)
{
    TWireReader r(Frame.Payload);
    const TMAVLinkSensors present(r.U32()), enabled(r.U32()), health(r.U32());
    const std::uint16_t load = r.U16(), voltage = r.U16();
    const std::int16_t current = r.I16();
    const std::uint16_t dropRate = r.U16(), errors = r.U16();
    for (int i = 0; i < 4; ++i)
        r.U16();   // autopilot-specific error counts
    const std::int8_t remaining = r.I8();

    const auto updateSensors = [this](std::atomic<TMAVLinkSensors>& Stored, TMAVLinkSensors Value,
                                      const TMAVLinkSensorStateEvent& Event) {
        const std::uint32_t changed = Stored.exchange(Value).Bits() ^ Value.Bits();
        for (int bit = 0; bit < MAVLinkSensorCount; ++bit)
            if ((changed >> bit) & 1u && Event)
                Event(*this, static_cast<TMAVLinkSensor>(bit));
    };
    updateSensors(FAvailableSensors, present, OnSensorAvailableChanged);
    updateSensors(FEnabledSensors, enabled, OnSensorEnabledChanged);
    updateSensors(FOperationalSensors, health, OnSensorOperationalChanged);
    if (FCPULoad.exchange(load) != load)
        Raise(OnCPULoadChanged);
    if (FVoltageBattery.exchange(voltage) != voltage)
        Raise(OnVoltageBatteryChanged);
    if (FCurrentBattery.exchange(current) != current)
        Raise(OnCurrentBatteryChanged);
    if (FBatteryRemaining.exchange(remaining) != remaining)
        Raise(OnBatteryCapacityChanged);
    FCommunicationDropRate = dropRate;
    FCommunicationErrors = errors;
}

std::unique_ptr<TCustomAttribute> TMAVLinkProtocol::NewParameterAttribute(const TMAVParamValue& Param)
{
    // MAV_PARAM_TYPE 1..6 are the integer types.
    std::unique_ptr<TCustomAttribute> attribute;
    // A value no 32-bit integer can hold (a large unsigned parameter) keeps its floating-point form.
    const bool fits = std::isfinite(Param.Value) && Param.Value >= -2147483648.0f && Param.Value < 2147483648.0f;
    if (Param.Type <= 6 && fits)
        attribute = std::make_unique<TIntegerAttribute>(&FAttributes);
    else
        attribute = std::make_unique<TVariantAttribute>(&FAttributes);
    attribute->SetName(Param.ID);
    attribute->SetID(MakeGuid(static_cast<std::uint64_t>(Param.Type) | static_cast<std::uint64_t>(Param.Count) << 32, Param.Index));
    // A value written into the attribute goes to the vehicle. Values from the vehicle are stored without
    // it, so that nothing is echoed back.
    attribute->OnSet = [this](TCustomAttribute& Attribute, int Index, const TVariant& Value) {
        if (Index == 0 && Failed(SendParamValue(Attribute, Value)))
            Trace(TEventType::Warning, "Failed to set Attribute %s", Attribute.GetName());
    };
    return attribute;
}

void TMAVLinkProtocol::HandleParamValue(const TMAVFrameView& Frame)
{
    const auto param = TMAVParamValue::Decode(Frame.Payload);
    // Noted once the attribute holds the value, whichever way this ends: a download that sees the list
    // complete finds every attribute in place.
    struct TNoteOnExit {
        TMAVLinkProtocol& Self;
        const TMAVParamValue& Param;
        ~TNoteOnExit() { Self.NoteParamArrival(Param); }
    } noted{*this, param};
    const TVariant value(static_cast<double>(param.Value));
    TCustomAttribute* attribute = nullptr;
    bool changed = false;
    {
        FAttributes.LockList();
        const TListWriteLock unlock(FAttributes, std::adopt_lock);
        attribute = FAttributes.GetAttribute(param.ID, smNone);
        if (attribute && attribute->Count() > 0) {
            const TVariant previous = attribute->GetValue(0);
            try {
                attribute->SetItemValue(attribute->Get(0), value);
            } catch (const EConvertError&) {
                Trace(TEventType::Warning, "Value %g of parameter %s out of its range", static_cast<double>(param.Value), param.ID);
                return;
            }
            changed = !(attribute->GetValue(0) == previous);
        } else if (attribute) {
            attribute->AddValue(TGUID{}, value);
            changed = true;
        } else {
            auto created = NewParameterAttribute(param);
            created->AddValue(TGUID{}, value);
            attribute = created.get();
            FAttributes.Add(std::move(created));
            changed = true;
        }
    }
    if (changed && OnAttributeChanged)
        OnAttributeChanged(*this, *attribute);
}

void TMAVLinkProtocol::SetHomeIfUnknown(double Longitude, double Latitude, double Altitude)
{
    bool changed = false;
    for (auto [home, value] : {std::pair{&FHomeLongitude, Longitude}, {&FHomeLatitude, Latitude}, {&FHomeAltitude, Altitude}})
        if (*home == 0 && value != 0) {
            *home = value;
            changed = true;
        }
    // The sensor sources learn the home position from this event only.
    if (changed && OnHomeLocationChanged)
        OnHomeLocationChanged(*this, HomeLongitude(), HomeLatitude(), HomeAltitude());
}

void TMAVLinkProtocol::HandleGPSRawInt(const TMAVFrameView& Frame)
{
    const auto m = TMAVGPSRawIntMsg::Decode(Frame.Payload);
    // time_usec is either time since boot (today's autopilots: the last fix's, 0 before one) or UNIX time
    // (bridges, companion computers): MAVLink has the receiver tell them apart by magnitude. Each is
    // mapped onto the ground clock by its own offset; a change of kind is no reboot.
    const TGPSTimeBase base = m.TimeUSec == 0 ? TGPSTimeBase::None
                              : m.TimeUSec >= UnixTimeThresholdUSec ? TGPSTimeBase::Unix
                                                                    : TGPSTimeBase::Boot;
    if (base != FGPSTimeBase) {
        FGPSTimeBase = base;
        FGPSTimeStamp = 0;
        FGPSTimeStampOffset = 0;
    }
    const std::uint64_t device = m.TimeUSec * 10;
    const TTimeStamp time = ConvertTimeStamp(FGPSTimeStamp, device, FGPSTimeStampOffset);
    FGPSTimeStamp = device;
    if (m.GPS == FGPSRawInt.GPS)
        return;
    const std::uint64_t previous = FGPSRawInt.TimeUSec * 10;
    FGPSRawInt = m;
    TMAVLinkGPSValidData valid;
    const auto take = [&valid](std::uint16_t Raw, TMAVLinkGPSValid Flag, std::atomic<float>& Value) {
        if (Raw == 0xFFFF)
            return;   // unknown: the last known value stays
        Value = Raw / 100.0f;
        valid.Include(Flag);
    };
    take(m.GPS.Eph, mavGPSHDOP, FHDOP);
    take(m.GPS.Epv, mavGPSVDOP, FVDOP);
    take(m.GPS.Vel, mavGPSGroundSpeed, FGPSGroundSpeed);
    take(m.GPS.CoG, mavGPSCourse, FGPSCourse);
    if (m.GPS.SatellitesVisible != 255)
        valid.Include(mavGPSSatellitesVisible);
    FGPSValidData = valid;
    FGPSFixType = m.GPS.FixType;
    FGPSSatellitesVisible = m.GPS.SatellitesVisible;
    FGPSLatitude = m.GPS.Lat / 1e7;
    FGPSLongitude = m.GPS.Long / 1e7;
    FGPSAltitude = static_cast<float>(m.GPS.Alt / 1000.0);
    SetHomeIfUnknown(m.GPS.Long / 1e7, m.GPS.Lat / 1e7, m.GPS.Alt / 1000.0);
    RaiseSensor(OnGPSChanged, time, static_cast<std::uint32_t>(device - previous));
}

void TMAVLinkProtocol::HandleGPSStatus(const TMAVFrameView& Frame)
{
    const auto m = TMAVGPSStatusMsg::Decode(Frame.Payload);
    {
        const std::lock_guard guard(FFastSync);
        FGPSStatusHeard = true;
        if (m == FGPSStatus)
            return;
        FGPSStatus = m;
    }
    Raise(OnGPSStatusChanged);
}

void TMAVLinkProtocol::HandleRawIMU(const TMAVFrameView& Frame)
{
    TWireReader r(Frame.Payload);
    const std::uint64_t device = r.U64() * 10;
    const std::array<std::int16_t, 3> acc{r.I16(), r.I16(), r.I16()};
    const std::array<std::int16_t, 3> gyro{r.I16(), r.I16(), r.I16()};
    const std::array<std::int16_t, 3> mag{r.I16(), r.I16(), r.I16()};
    const TTimeStamp time = ConvertTimeStamp(FRawIMUTimeStamp, device, FRawIMUTimeStampOffset);
    const auto sinceLast = static_cast<std::uint32_t>(device - FRawIMUTimeStamp);
    FRawIMUTimeStamp = device;
    RaiseSensor(OnRawIMUChanged, time, sinceLast);
    if (UpdateGroup(FRawMagnetometer, mag, device)) {
        for (size_t i = 0; i < 3; ++i)
            FMagneticFields[i] = mag[i] / 1000.0f;
        RaiseSensor(OnMagnetometerChanged, time, FRawMagnetometer.Duration);
    }
    if (UpdateGroup(FRawGyrometer, gyro, device)) {
        for (size_t i = 0; i < 3; ++i)
            FGyrometer[i] = gyro[i] / 1000.0f;   // mrad/s
        RaiseSensor(OnGyrometerChanged, time, FRawGyrometer.Duration);
    }
    if (UpdateGroup(FRawAccelerometer, acc, device)) {
        for (size_t i = 0; i < 3; ++i)
            FAccelerometer[i] = acc[i] * 0.00981f;   // milli-g
        RaiseSensor(OnAccelerometerChanged, time, FRawAccelerometer.Duration);
    }
}

void TMAVLinkProtocol::HandleScaledPressure(const TMAVFrameView& Frame)
{
    TWireReader r(Frame.Payload);
    const std::uint64_t device = std::uint64_t{r.U32()} * 10000;
    const std::array<float, 1> absolute{r.F32()}, differential{r.F32()};
    const std::array<std::int16_t, 1> temperature{r.I16()};
    const TTimeStamp time = ConvertTimeStamp(FPressureTimeStamp, device, FPressureTimeStampOffset);
    FPressureTimeStamp = device;
    if (UpdateGroup(FRawPressure, absolute, device)) {
        FPressure = absolute[0] * 100;   // hPa
        RaiseSensor(OnAbsPressureChanged, time, FRawPressure.Duration);
    }
    if (UpdateGroup(FRawDiffPressure, differential, device)) {
        FDifferentialPressure = differential[0] * 100;
        RaiseSensor(OnDiffPressureChanged, time, FRawDiffPressure.Duration);
    }
    if (UpdateGroup(FRawTemperature, temperature, device)) {
        FTemperature = temperature[0] / 100.0f;   // centidegrees
        RaiseSensor(OnTemperatureChanged, time, FRawTemperature.Duration);
    }
}

void TMAVLinkProtocol::HandleAttitude(const TMAVFrameView& Frame)
{
    TWireReader r(Frame.Payload);
    const std::uint64_t device = std::uint64_t{r.U32()} * 10000;
    const std::array<float, 3> attitude{r.F32(), r.F32(), r.F32()};
    const std::array<float, 3> rates{r.F32(), r.F32(), r.F32()};
    const TTimeStamp time = ConvertTimeStamp(FRawAttitude.TimeStamp, device, FAttitudeTimeStampOffset);
    FAttitudeTimeStamp = device;
    if (UpdateGroup(FRawAttitude, attitude, device)) {
        for (size_t i = 0; i < 3; ++i)
            FAttitude[i] = attitude[i];
        RaiseSensor(OnAttitudeChanged, time, FRawAttitude.Duration);
    }
    if (UpdateGroup(FRawAttitudeVelocity, rates, device)) {
        for (size_t i = 0; i < 3; ++i)
            FAttitudeVelocity[i] = rates[i];
        RaiseSensor(OnAttitudeVelocityChanged, time, FRawAttitudeVelocity.Duration);
    }
}

void TMAVLinkProtocol::HandleGlobalPositionInt(const TMAVFrameView& Frame)
{
    TWireReader r(Frame.Payload);
    const std::uint64_t device = std::uint64_t{r.U32()} * 10000;
    const std::int32_t lat = r.I32(), lon = r.I32();
    const std::array<std::int32_t, 2> altitude{r.I32(), r.I32()};
    const std::array<std::int16_t, 3> speed{r.I16(), r.I16(), r.I16()};
    const std::uint16_t heading = r.U16();
    const TTimeStamp time = ConvertTimeStamp(FPositionTimeStamp, device, FPositionTimeStampOffset);
    FPositionTimeStamp = device;
    if (UpdateGroup(FRawAltitude, altitude, device)) {
        FAbsoluteAltitude = altitude[0] / 1000.0f;   // mm
        FRelativeAltitude = altitude[1] / 1000.0f;
        RaiseSensor(OnAltitudeChanged, time, FRawAltitude.Duration);
    }
    FHeading = heading / 100.0f;   // centidegrees
    if (UpdateGroup(FRawPosition, std::array<std::int32_t, 2>{lat, lon}, device)) {
        FLatitude = lat / 1e7;
        FLongitude = lon / 1e7;
        RaiseSensor(OnIMUChanged, time, FRawPosition.Duration);
        SetHomeIfUnknown(lon / 1e7, lat / 1e7, AbsoluteAltitude());
    }
    if (UpdateGroup(FRawVelocity, speed, device)) {
        for (size_t i = 0; i < 3; ++i)
            FVelocity[i] = speed[i] / 100.0f;   // cm/s
        RaiseSensor(OnLinearVelocityChanged, time, FRawVelocity.Duration);
    }
}

void TMAVLinkProtocol::HandleNavControllerOutput(const TMAVFrameView& Frame)
{
    const auto m = TMAVNavControllerOutputMsg::Decode(Frame.Payload);
    if (m.SameBytes(FNavControllerOutput))
        return;
    FNavControllerOutput = m;
    FFMSRoll = m.NavRoll;
    FFMSPitch = m.NavPitch;
    FFMSAltitudeError = m.AltError;
    FFMSAirspeedError = m.AirspeedError;
    FFMSXTrackError = m.XTrackError;
    FFMSBearing = m.NavBearing;
    FFMSTargetBearing = m.TargetBearing;
    FFMSWaypointDistance = m.WaypointDistance;
    Raise(OnNavigationSolutionChanged);
}

void TMAVLinkProtocol::HandleVFRHud(const TMAVFrameView& Frame)
{
    TWireReader r(Frame.Payload);
    const float airspeed = r.F32(), groundspeed = r.F32();
    r.F32();   // the altitude shown is the position's, not this one
    const float climb = r.F32();
    const std::int16_t heading = r.I16();
    const std::uint16_t throttle = r.U16();
    if (FAirSpeed != airspeed) {
        FAirSpeed = airspeed;
        DoAirSpeedChanged();
    }
    if (FVerticalSpeed != climb) {
        FVerticalSpeed = climb;
        Raise(OnVerticalSpeedChanged);
    }
    FGroundSpeed = groundspeed;
    FInstrumentAltitude = AbsoluteAltitude();
    FInstrumentHeading = static_cast<std::uint16_t>(heading);
    FThrottle = throttle;
}

void TMAVLinkProtocol::HandleStatusText(const TMAVFrameView& Frame)
{
    constexpr size_t TextSize = 50;
    TWireReader r(Frame.Payload);
    const auto severity = static_cast<TMAVSeverity>(r.U8());
    const std::string text = r.Chars(TextSize);
    // A text longer than one message comes in chunks numbered from 0 that share a non-zero id (extension
    // fields: 0 when a sender leaves them out). A chunk that fills its field is followed by another.
    const std::uint16_t id = Frame.Length >= 54 ? r.U16() : 0;
    const std::uint8_t chunk = Frame.Length >= 54 ? r.U8() : 0;
    TStatusTextChunks& pending = FStatusText;
    if (pending.Id != 0 && (id != pending.Id || chunk != pending.NextChunk)) {
        // Another text, or a chunk lost on the way: what arrived of the pending one is shown as it is.
        pending.Id = 0;
        NotifyStatusText(pending.Severity, std::exchange(pending.Text, {}));
    }
    if (id == 0) {
        NotifyStatusText(severity, text);
        return;
    }
    if (pending.Id == 0)
        pending.Severity = severity;
    pending.Id = id;
    pending.NextChunk = static_cast<std::uint8_t>(chunk + 1);
    pending.Text += text;
    if (text.size() < TextSize || chunk == 255) {
        pending.Id = 0;
        NotifyStatusText(pending.Severity, std::exchange(pending.Text, {}));
    }
}

void TMAVLinkProtocol::NotifyStatusText(TMAVSeverity Severity, const std::string& Text)
{
    // Emergencies and errors are written whatever the trace level.
    switch (Severity) {
    case MAV_SEVERITY_EMERGENCY:
    case MAV_SEVERITY_ALERT:
    case MAV_SEVERITY_CRITICAL: Trace(TEventType::AuditFailure, "CRITICAL: %s", Text); break;
    case MAV_SEVERITY_ERROR: Trace(TEventType::AuditFailure, "HIGH: %s", Text); break;
    case MAV_SEVERITY_WARNING: Trace(TEventType::Warning, "MEDIUM: %s", Text); break;
    case MAV_SEVERITY_NOTICE: Trace(TEventType::Information, "LOW: %s", Text); break;
    case MAV_SEVERITY_INFO:
    case MAV_SEVERITY_DEBUG: Trace(TEventType::Information, "%s", Text); break;
    default: Trace(TEventType::Warning, "%s", Text); break;
    }
    if (OnNotification)
        OnNotification(*this, Severity, Text);
}

// ---------------------------------------------------------------------------------------------------
// Missions

void TMAVLinkProtocol::HandleMissionCount(const TMAVFrameView& Frame)
{
    if (MissionTypeOf(Frame, MissionCountTypeOffset) != 0)
        return;
    TWireReader r(Frame.Payload);
    const std::uint16_t count = r.U16();
    {
        // Items of an earlier mission would pass for received ones.
        TDataList<TMAVMissionItemMsg>& list = FMissionItems.LockList();
        const TListWriteLock unlock(FMissionItems, std::adopt_lock);
        list.Clear();
        list.SetCount(count);
    }
    FMissionCount = count;
    FMissionDownloading = true;
    if (count == 0) {
        EndMissionDownload();
        return;
    }
    for (std::uint16_t i = 0; i < count; ++i)
        if (Failed(GetMissionItem(true, i)))
            Trace(TEventType::Warning, "Failed to get MissionItem #%d", i);
}

void TMAVLinkProtocol::HandleMissionItem(const TMAVFrameView& Frame)
{
    if (MissionTypeOf(Frame, MissionItemTypeOffset) != 0)
        return;
    const bool integer = Frame.MessageID == MAVLINK_MSG_ID_MISSION_ITEM_INT;
    const auto item = integer ? TMAVMissionItemMsg::DecodeInt(Frame.Payload) : TMAVMissionItemMsg::Decode(Frame.Payload);
    const int sequence = item.Sequence;
    // A vehicle that answers the integer request in the float form knows only that one: the items still
    // to come are asked for in it.
    if (FMissionDownloading && !integer && FMissionUseInt.exchange(false))
        Trace(TEventType::Information, "The vehicle sends mission items in the float form only");
    // An item sent to another ground station on a shared link is not ours, nor one beyond the announced
    // count of the download in progress.
    if (item.TargetSystem != 0 && item.TargetSystem != GCSSystemID)
        return;
    if (FMissionDownloading && sequence >= FMissionCount)
        return;
    std::vector<int> missing;
    bool complete = false;
    {
        TDataList<TMAVMissionItemMsg>& list = FMissionItems.LockList();
        const TListWriteLock unlock(FMissionItems, std::adopt_lock);
        if (list.Count() < sequence + 1)
            list.SetCount(sequence + 1);
        if (PMAVMissionItemMsg stored = list.Get(sequence))
            *stored = item;
        else
            list.Put(sequence, new TMAVMissionItemMsg(item));
        if (FMissionDownloading) {
            for (int i = sequence - 1; i >= 0 && !list.Get(i); --i)
                missing.push_back(i);
            complete = std::all_of(list.begin(), list.end(), [](const TMAVMissionItemMsg* Item) { return Item != nullptr; });
        }
    }
    for (const int i : missing) {
        Trace(TEventType::Warning, "Mission item #%d not received. Retrying", i);
        if (Failed(GetMissionItem(true, static_cast<std::uint16_t>(i))))
            Trace(TEventType::Warning, "Failed to get MissionItem #%d", i);
    }
    DoMissionItemChanged(item);
    // Only a whole mission is acknowledged and announced: an item asked for again ends it when it comes.
    if (FMissionDownloading && complete)
        EndMissionDownload();
}

// The mission protocol closes a download with MISSION_ACK (accepted); the vehicle otherwise keeps its
// transfer open and may resend.
void TMAVLinkProtocol::DoRetransmitHook(TBuffer& Data)
{
    const auto sent = TMAVFrameView::View(BytesOf(Data));
    if (!sent || sent->MessageID != MAVLINK_MSG_ID_COMMAND_LONG)
        return;
    // A command sent again after a time-out counts its tries in its confirmation field, so that the
    // vehicle can tell a repeat from a new command.
    constexpr size_t ConfirmationOffset = 32;
    std::array<std::uint8_t, 255> storage;
    const TMAVFrameView full = sent->WithFullPayload(storage);
    if (full.Payload.size() <= ConfirmationOffset)
        return;
    std::vector<std::uint8_t> payload(full.Payload.begin(), full.Payload.end());
    payload[ConfirmationOffset] = static_cast<std::uint8_t>(payload[ConfirmationOffset] + 1);
    TBuffer frame;
    if (Succeeded(FormatPacket(sent->MessageID, payload, frame, sent->ComponentID)))
        Data = std::move(frame);
}

void TMAVLinkProtocol::DoTimeOutHook(const TBuffer& Transmitted, int& RetryLeft)
{
    if (RetryLeft > 0 || !FMissionDownloading)
        return;
    const auto sent = TMAVFrameView::View(BytesOf(Transmitted));
    if (!sent || (sent->MessageID != MAVLINK_MSG_ID_MISSION_REQUEST && sent->MessageID != MAVLINK_MSG_ID_MISSION_REQUEST_INT))
        return;
    // Every try of this item went unanswered: the download ends, and the vehicle is told so that it
    // does not keep its transfer open.
    const int sequence = sent->Payload.size() >= 2 ? sent->Payload[0] | sent->Payload[1] << 8 : -1;
    FMissionDownloading = false;
    // The requests for the items still queued would each wait and retry in turn for nothing.
    const auto isMissionRequest = [](const TBuffer& Query) {
        const auto frame = TMAVFrameView::View(BytesOf(Query));
        return frame && (frame->MessageID == MAVLINK_MSG_ID_MISSION_REQUEST || frame->MessageID == MAVLINK_MSG_ID_MISSION_REQUEST_INT);
    };
    if (Client())
        Client()->DiscardPackets(isMissionRequest);
    FLastMissionItemMissing = sequence;
    ++FMissionDownloadsFailed;
    Trace(TEventType::Warning, "Mission download failed: item #%d not received", sequence);
    PostFrame(MAVLINK_MSG_ID_MISSION_ACK, EncodeMissionAck(MAVSystemID, TargetComponent(), MAV_MISSION_OPERATION_CANCELLED), -1, 0);
    Raise(OnMissionLoadFailed);
}

void TMAVLinkProtocol::EndMissionDownload()
{
    FMissionDownloading = false;
    PostFrame(MAVLINK_MSG_ID_MISSION_ACK, EncodeMissionAck(MAVSystemID, AutopilotComponentID(), 0), -1, 0);
    DoMissionLoaded();
}

void TMAVLinkProtocol::HandleMissionCurrent(const TMAVFrameView& Frame)
{
    TWireReader r(Frame.Payload);
    const int sequence = r.U16();
    if (sequence != ActiveMissionItem())
        DoMissionItemActivated(sequence);
}

void TMAVLinkProtocol::HandleMissionItemReached(const TMAVFrameView& Frame)
{
    TWireReader r(Frame.Payload);
    const int sequence = r.U16();
    if (sequence != LastWaypointReached())
        DoWaypointReached(sequence);
}

void TMAVLinkProtocol::DoAttributesLoaded()
{
    Raise(OnAttributesLoaded);
}

void TMAVLinkProtocol::DoMissionDeleted()
{
    FMissionItems.Clear();
    Raise(OnMissionDeleted);
}

void TMAVLinkProtocol::DoMissionLoaded()
{
    Raise(OnMissionLoaded);
}

void TMAVLinkProtocol::DoMissionItemChanged(const TMAVMissionItemMsg& Item)
{
    if (OnMissionItemChanged)
        OnMissionItemChanged(*this, Item);
}

void TMAVLinkProtocol::DoMissionItemActivated(int Index)
{
    FActiveMissionItem = Index;
    if (const auto item = FMissionItems.ItemAt(Index); item && OnMissionItemActivated)
        OnMissionItemActivated(*this, *item);
}

void TMAVLinkProtocol::DoWaypointReached(int Index)
{
    FLastWaypointReached = Index;
    if (const auto item = FMissionItems.ItemAt(Index); item && item->Command == MAV_CMD_NAV_WAYPOINT && OnWaypointReached)
        OnWaypointReached(*this, *item);
}

void TMAVLinkProtocol::DoAirSpeedChanged()
{
    Raise(OnAirSpeedChanged);
}

// ---------------------------------------------------------------------------------------------------
// Requests and their answers

namespace {

// The answer to a request when a frame of the awaited kind has the awaited length; a frame of that kind
// and another length is refused; any other frame is processed as it comes and the request waits on.
std::optional<TAnalyseResult> Expect(const TMAVFrameView& Received, std::uint8_t MessageID, std::uint8_t Length)
{
    if (Received.MessageID != MessageID)
        return arQuery;
    if (!Received.Holds(Length))
        return arDenied;
    return std::nullopt;
}

std::optional<TAnalyseResult> ExpectMissionItem(const TMAVFrameView& Received)
{
    return Expect(Received, Received.MessageID == MAVLINK_MSG_ID_MISSION_ITEM_INT ? MAVLINK_MSG_ID_MISSION_ITEM_INT : MAVLINK_MSG_ID_MISSION_ITEM,
                  TMAVMissionItemMsg::Size);
}

TAnalyseResult Matches(bool Answered)
{
    return Answered ? arAnswer : arQuery;
}

} // namespace

TAnalyseResult TMAVLinkProtocol::AnalyseParamValue(const TMAVFrameView& Sent, const TMAVFrameView& Received)
{
    if (const auto refused = Expect(Received, MAVLINK_MSG_ID_PARAM_VALUE, TMAVParamValue::Size))
        return *refused;
    const auto param = TMAVParamValue::Decode(Received.Payload);
    TWireReader sent(Sent.Payload);
    if (Sent.MessageID == MAVLINK_MSG_ID_PARAM_REQUEST_LIST)
        return Matches(param.Index + 1 >= param.Count);   // the last parameter ends the list
    if (Sent.MessageID == MAVLINK_MSG_ID_PARAM_REQUEST_READ) {
        const auto index = static_cast<std::int16_t>(sent.U16());
        sent.U16();   // targets
        if (index >= 0)
            return Matches(param.Index == index);   // asked by index: its name is not ours to know
    } else {
        sent.U32();   // value
        sent.U16();   // targets
    }
    return Matches(CompareDataListStrings(sent.Chars(16), param.ID, false) == 0);
}

TAnalyseResult TMAVLinkProtocol::AnalyseCommandAck(const TMAVFrameView& Sent, const TMAVFrameView& Received)
{
    if (Received.MessageID != MAVLINK_MSG_ID_COMMAND_ACK)
        return arQuery;
    if (!Received.Holds(3)) {
        Trace(TEventType::Warning, "Inconsitent protocol payload for MAVLINK_MSG_ID_COMMAND_ACK msg: %d bytes (expected %d bytes)",
              Received.Length, 3);
        return arDenied;
    }
    TWireReader ack(Received.Payload);
    const std::uint16_t command = ack.U16();
    const std::uint8_t result = ack.U8();
    if (Received.Length >= 10) {
        // Today's autopilots name the station that sent the command (0 when they do not say): on a link
        // shared with another ground station, its answers are not ours.
        ack.U8();    // progress
        ack.U32();   // result_param2
        if (const std::uint8_t target = ack.U8(); target != 0 && target != GCSSystemID)
            return arQuery;
    }
    std::uint16_t requested = MAVLINK_MSG_ID_SET_MODE;
    if (Sent.MessageID == MAVLINK_MSG_ID_COMMAND_LONG) {
        TWireReader sent(Sent.Payload);
        for (int i = 0; i < 7; ++i)
            sent.F32();
        requested = sent.U16();
    }
    if (command != requested) {
        Trace(TEventType::Warning, "Received cmd #%d Ack for cmd #%d", command % 256, requested % 256);
        return result == MAV_RESULT_ACCEPTED ? arIgnore : arQuery;
    }
    FLastCommandResult = result;
    if (result != MAV_RESULT_ACCEPTED && result != MAV_RESULT_IN_PROGRESS)
        ++FCommandRefusals;
    switch (result) {
    case MAV_RESULT_ACCEPTED: return arAnswer;
    case MAV_RESULT_TEMPORARILY_REJECTED:
        Trace(TEventType::Information, "Command #%d temporarily rejected", command % 256);
        return arFailed;
    case MAV_RESULT_DENIED:
        Trace(TEventType::Information, "Command #%d permanently denied", command % 256);
        return arDenied;
    case MAV_RESULT_UNSUPPORTED:
        Trace(TEventType::Warning, "Command #%d unsupported", command % 256);
        return arDenied;
    case MAV_RESULT_FAILED:
        // Final: the vehicle tried and could not. Sending it again would only fail again, or worse, do
        // twice what it did half of.
        Trace(TEventType::Warning, "Command #%d failed", command % 256);
        return arDenied;
    case MAV_RESULT_CANCELLED:
        Trace(TEventType::Warning, "Command #%d cancelled", command % 256);
        return arDenied;
    case MAV_RESULT_IN_PROGRESS:
        // Accepted: the vehicle is carrying it out and acknowledges again when it is done. Sending it again
        // would restart it.
        Trace(TEventType::Information, "Command #%d in progress", command % 256);
        return arQuery;
    default:
        Trace(TEventType::Warning, "Unknwon Command result #%d", result);
        return arFailed;
    }
}

TAnalyseResult TMAVLinkProtocol::AnalyseMissionAck(const TMAVFrameView& Sent, const TMAVFrameView& Received)
{
    if (const auto refused = Expect(Received, MAVLINK_MSG_ID_MISSION_ACK, 3))
        return *refused;
    if (MissionTypeOf(Received, MissionAckTypeOffset) != 0)
        return arQuery;
    const std::uint8_t type = Received.Payload[2];
    const int request = Sent.MessageID;
    switch (type) {
    case 0: return arAnswer;
    case 2: Trace(TEventType::Warning, "Unsupported mission command #%d frame", request); return arDenied;
    case 3: Trace(TEventType::Warning, "Unsupported mission command #%d", request); return arDenied;
    case 4: Trace(TEventType::Warning, "No available space for mission command #%d", request); return arDenied;
    case 13: Trace(TEventType::Warning, "Invalid sequence for mission command #%d", request); return arDenied;
    case 14: Trace(TEventType::Warning, "Mission command #%d denied", request); return arDenied;
    default:
        if (type >= 5 && type <= 12) {
            Trace(TEventType::Warning, "Invalid parameter (%d) for mission command #%d", type, request);
            return arDenied;
        }
        Trace(TEventType::Warning, "Mission command #%d failed", request);
        return arFailed;
    }
}

TAnalyseResult TMAVLinkProtocol::AnalyseAnswer(const TMAVFrameView& Sent, const TMAVFrameView& Received)
{
    switch (Sent.MessageID) {
    case MAVLINK_MSG_ID_SET_MODE: {
        // Today's autopilots acknowledge the message itself, as a command numbered after it.
        if (Received.MessageID == MAVLINK_MSG_ID_COMMAND_ACK && Received.Holds(3) &&
            TWireReader(Received.Payload).U16() == MAVLINK_MSG_ID_SET_MODE)
            return AnalyseCommandAck(Sent, Received);
        if (const auto refused = Expect(Received, MAVLINK_MSG_ID_HEARTBEAT, 9))
            return *refused;
        TWireReader sent(Sent.Payload);
        const std::uint32_t custom = sent.U32();
        sent.U8();
        const std::uint8_t base = sent.U8();
        const auto heartbeat = TMAVHeartBeatMsg::Decode(Received.Payload);
        if (heartbeat.CustomMode != custom)
            return arQuery;
        // An autopilot in a custom mode sets the other flags of its base mode itself, after the mode it is
        // in, and arming is no business of a mode change: the custom mode and its flag are the answer.
        if (TMAVModes(base).Contains(mCustom))
            return Matches(heartbeat.BaseMode.Contains(mCustom));
        TMAVModes requested(base), shown = heartbeat.BaseMode;
        requested.Exclude(mSafety);
        shown.Exclude(mSafety);
        return Matches(shown == requested);
    }
    case MAVLINK_MSG_ID_PARAM_REQUEST_LIST:
    case MAVLINK_MSG_ID_PARAM_REQUEST_READ:
    case MAVLINK_MSG_ID_PARAM_SET:
        return AnalyseParamValue(Sent, Received);
    case MAVLINK_MSG_ID_MISSION_REQUEST_PARTIAL_LIST: {
        if (const auto refused = ExpectMissionItem(Received))
            return *refused;
        if (MissionTypeOf(Received, MissionItemTypeOffset) != 0)
            return arQuery;
        TWireReader sent(Sent.Payload);
        sent.U16();
        const auto end = static_cast<std::int16_t>(sent.U16());
        return Matches(end < 0 || TMAVMissionItemMsg::Decode(Received.Payload).Sequence >= end);
    }
    case MAVLINK_MSG_ID_MISSION_REQUEST:
    case MAVLINK_MSG_ID_MISSION_REQUEST_INT: {
        // Either form answers either request: a vehicle may know only one of them.
        if (const auto refused = ExpectMissionItem(Received))
            return *refused;
        if (MissionTypeOf(Received, MissionItemTypeOffset) != 0)
            return arQuery;
        return Matches(TMAVMissionItemMsg::Decode(Received.Payload).Sequence == TWireReader(Sent.Payload).U16());
    }
    case MAVLINK_MSG_ID_MISSION_SET_CURRENT: {
        if (const auto refused = Expect(Received, MAVLINK_MSG_ID_MISSION_CURRENT, 2))
            return *refused;
        return Matches(TWireReader(Received.Payload).U16() == TWireReader(Sent.Payload).U16());
    }
    case MAVLINK_MSG_ID_MISSION_REQUEST_LIST:
        if (Received.MessageID != MAVLINK_MSG_ID_MISSION_COUNT)
            return arQuery;
        if (!Received.Holds(4))
            return arDenied;
        return MissionTypeOf(Received, MissionCountTypeOffset) == 0 ? arAnswer : arQuery;
    case MAVLINK_MSG_ID_MISSION_CLEAR_ALL:
        return AnalyseMissionAck(Sent, Received);
    case MAVLINK_MSG_ID_COMMAND_LONG:
        return AnalyseCommandAck(Sent, Received);
    default:
        return arQuery;
    }
}

HRESULT TMAVLinkProtocol::LoadAttributes() noexcept
try {
    if (FParamListRequested.exchange(true))
        return E_PENDING;
    struct TClear {
        TMAVLinkProtocol& Self;
        ~TClear()
        {
            {
                const std::lock_guard guard(Self.FParamDownload.Sync);
                Self.FParamDownload.Running = false;
            }
            Self.FParamListRequested = false;
        }
    } clear{*this};
    if (Client() && GetCurrentThreadId() == Client()->ThreadID())
        return E_PENDING;   // the list is read on this very thread: it could never arrive while we wait
    {
        const std::lock_guard guard(FParamDownload.Sync);
        FParamDownload.Received.clear();
        FParamDownload.LastArrival = MonotonicMs();
        FParamDownload.Running = true;
    }
    // Posted without awaiting an answer: the list is watched as it arrives, so that a lost last value
    // costs a short silence and one read, not the whole list's time-out and the whole list again.
    const HRESULT posted = PostFrame(MAVLINK_MSG_ID_PARAM_REQUEST_LIST, EncodeParamRequestList(MAVSystemID, TargetComponent()), -1, 0);
    if (Failed(posted))
        return posted;
    const HRESULT result = RequestMissingParams(AwaitParamList());
    if (Succeeded(result))
        DoAttributesLoaded();
    return result;
} catch (...) {
    Trace(TEventType::Warning, "LoadAttributes exception: %s", ExceptionMessage(std::current_exception()));
    return ExceptionToHResult(std::current_exception());
}

void TMAVLinkProtocol::NoteParamArrival(const TMAVParamValue& Param)
{
    const std::lock_guard guard(FParamDownload.Sync);
    if (!FParamDownload.Running)
        return;
    // The count is the vehicle's latest: it changes when the vehicle's features do.
    FParamDownload.Received.resize(Param.Count, false);
    if (Param.Index < FParamDownload.Received.size())
        FParamDownload.Received[Param.Index] = true;
    FParamDownload.LastArrival = MonotonicMs();
    FParamDownload.Arrived.notify_all();
}

std::vector<std::uint16_t> TMAVLinkProtocol::AwaitParamList()
{
    // The list is over when every index arrived, or when it has been quiet for a while. Nothing at all for
    // the first wait means no answer: the indexes are then unknown and the download fails.
    const std::int64_t quiet = 3 * static_cast<std::int64_t>(TimeOut) + 200, first = 10 * static_cast<std::int64_t>(TimeOut);
    const std::int64_t deadline = MonotonicMs() + 300 * static_cast<std::int64_t>(TimeOut);
    std::unique_lock lock(FParamDownload.Sync);
    const auto complete = [&] {
        const auto& r = FParamDownload.Received;
        return !r.empty() && std::all_of(r.begin(), r.end(), [](bool Got) { return Got; });
    };
    while (!complete() && MonotonicMs() < deadline && !FStopping && Client() && Client()->Connected()) {
        const std::int64_t silence = FParamDownload.Received.empty() ? first : quiet;
        if (MonotonicMs() - FParamDownload.LastArrival >= silence)
            break;
        FParamDownload.Arrived.wait_for(lock, std::chrono::milliseconds(50));
    }
    std::vector<std::uint16_t> missing;
    for (size_t i = 0; i < FParamDownload.Received.size(); ++i)
        if (!FParamDownload.Received[i])
            missing.push_back(static_cast<std::uint16_t>(i));
    if (FParamDownload.Received.empty())
        missing.push_back(0xFFFF);   // nothing came: not even the count is known
    return missing;
}

HRESULT TMAVLinkProtocol::RequestMissingParams(const std::vector<std::uint16_t>& Missing)
{
    if (!Missing.empty() && Missing.front() == 0xFFFF) {
        Trace(TEventType::Warning, "No parameter received");
        return E_FAIL;
    }
    HRESULT result = S_OK;
    for (const std::uint16_t index : Missing) {
        Trace(TEventType::Information, "Parameter #%d not received. Requesting it", index);
        const auto payload = EncodeParamRequestRead(static_cast<std::int16_t>(index), MAVSystemID, TargetComponent(), "");
        if (Failed(SendFrame(MAVLINK_MSG_ID_PARAM_REQUEST_READ, payload, nullptr, 0, -1))) {
            Trace(TEventType::Warning, "Parameter #%d could not be read", index);
            result = E_FAIL;
        }
    }
    return result;
}

HRESULT TMAVLinkProtocol::GetParam(std::string_view ID, TVariant& Value) noexcept
try {
    Value = TVariant();
    {
        FAttributes.AcquireList();
        const TListReadLock release(FAttributes, std::adopt_lock);
        if (!FAttributes.GetAttribute(ID, smNone))
            return E_INVALIDARG;
    }
    TBuffer answer;
    const auto payload = EncodeParamRequestRead(-1, MAVSystemID, TargetComponent(), ID);
    const HRESULT result = SendFrame(MAVLINK_MSG_ID_PARAM_REQUEST_READ, payload, &answer, 0, -1);
    if (Failed(result))
        return result;
    const auto wire = TMAVFrameView::View(BytesOf(answer));
    if (!wire)
        return E_FAIL;
    std::array<std::uint8_t, 255> full;
    const TMAVFrameView frame = wire->WithFullPayload(full);
    if (frame.MessageID != MAVLINK_MSG_ID_PARAM_VALUE || !frame.Holds(TMAVParamValue::Size))
        return E_FAIL;
    const auto param = TMAVParamValue::Decode(frame.Payload);
    if (param.ID == ID || (!param.ID.empty() && !ID.empty() && CompareDataListStrings(param.ID, ID, false) == 0))
        Value = TVariant(static_cast<double>(param.Value));   // the attribute took it when the frame was processed
    return result;
} catch (...) {
    Trace(TEventType::Warning, "GetParam exception for attribute \"%s\": %s", std::string(ID), ExceptionMessage(std::current_exception()));
    return ExceptionToHResult(std::current_exception());
}

HRESULT TMAVLinkProtocol::SendParamValue(TCustomAttribute& Attribute, const TVariant& Value)
{
    const auto type = static_cast<std::uint8_t>(Attribute.GetID().D1);
    const auto payload = EncodeParamSet(static_cast<float>(Value.AsDouble()), MAVSystemID, TargetComponent(), Attribute.GetName(), type);
    return SendFrame(MAVLINK_MSG_ID_PARAM_SET, payload, nullptr, 0, -1);
}

HRESULT TMAVLinkProtocol::SetParam(std::string_view ID, const TVariant& Value) noexcept
try {
    TCustomAttribute* attribute = nullptr;
    {
        FAttributes.AcquireList();
        const TListReadLock release(FAttributes, std::adopt_lock);
        attribute = FAttributes.GetAttribute(ID, smNone);
        if (!attribute)
            return E_INVALIDARG;
        if (attribute->Count() > 0 && VarSameValue(attribute->GetValue(0), Value))
            return S_FALSE;
    }
    // The vehicle's echo, processed before this call returns, stores the value it actually took (it may
    // clamp or refuse what was asked).
    return SendParamValue(*attribute, Value);
} catch (...) {
    Trace(TEventType::Warning, "SetParam exception for attribute \"%s\": %s", std::string(ID),
          ExceptionMessage(std::current_exception()));
    return ExceptionToHResult(std::current_exception());
}

HRESULT TMAVLinkProtocol::GetMissionItem(bool Async, std::uint16_t Index) noexcept
try {
    // Today's form first; the float form for a vehicle that answered in it.
    const std::uint32_t id = FMissionUseInt ? MAVLINK_MSG_ID_MISSION_REQUEST_INT : MAVLINK_MSG_ID_MISSION_REQUEST;
    const auto payload = EncodeMissionRequest(Index, MAVSystemID, TargetComponent());
    return Async ? PostFrame(id, payload, 0, -1) : SendFrame(id, payload, nullptr, 0, -1);
} catch (...) {
    Trace(TEventType::Warning, "GetMissionItem exception: %s", ExceptionMessage(std::current_exception()));
    return ExceptionToHResult(std::current_exception());
}

// ---------------------------------------------------------------------------------------------------
// Commands

HRESULT TMAVLinkProtocol::SendCommand(std::uint16_t Command, std::span<const float> Params, std::uint8_t Component, int TimeOutArgument,
                                      int Retry) noexcept
try {
    if (Params.size() > 7)
        return E_INVALIDARG;
    std::array<float, 7> params{};
    std::copy(Params.begin(), Params.end(), params.begin());
    return SendFrame(MAVLINK_MSG_ID_COMMAND_LONG, EncodeCommandLong(params, Command, MAVSystemID, Component, 0), nullptr,
                     TimeOutArgument, Retry);
} catch (...) {
    Trace(TEventType::Warning, "SendCommand exception for command #%d: %s", Command % 256, ExceptionMessage(std::current_exception()));
    return ExceptionToHResult(std::current_exception());
}

HRESULT TMAVLinkProtocol::PreflightCalibration(bool Gyrometer, bool Magnetometer, bool Accelerometer, bool GroundPressure,
                                               bool Radio) noexcept
{
    const auto f = [](bool B) { return B ? 1.0f : 0.0f; };
    const float params[] = {f(Gyrometer), f(Magnetometer), f(GroundPressure), f(Radio), f(Accelerometer), 0, 0};
    return SendCommand(MAV_CMD_PREFLIGHT_CALIBRATION, params, TargetComponent(), 20000, 0);
}

HRESULT TMAVLinkProtocol::SendHomeCommand(std::span<const float> Params)
{
    return SendCommand(MAV_CMD_DO_SET_HOME, Params, TargetComponent(), 0, -1);
}

HRESULT TMAVLinkProtocol::SetHome(double Longitude, double Latitude, double Altitude) noexcept
{
    const float params[] = {0, 0, 0, 0, static_cast<float>(Latitude), static_cast<float>(Longitude), static_cast<float>(Altitude)};
    const HRESULT result = SendHomeCommand(params);
    if (Succeeded(result)) {
        FHomeLongitude = Longitude;
        FHomeLatitude = Latitude;
        FHomeAltitude = Altitude;
        if (OnHomeLocationChanged)
            OnHomeLocationChanged(*this, Longitude, Latitude, Altitude);
    }
    return result;
}

HRESULT TMAVLinkProtocol::ResetHome() noexcept
{
    const float params[] = {1.0f};
    const HRESULT result = SendHomeCommand(params);
    if (Succeeded(result)) {
        const auto pick = [](double Value, double GPS) { return Value != 0 ? Value : GPS; };
        const double longitude = pick(Longitude(), GPSLongitude()), latitude = pick(Latitude(), GPSLatitude()),
                     altitude = pick(AbsoluteAltitude(), GPSAltitude());
        FHomeLongitude = longitude;
        FHomeLatitude = latitude;
        FHomeAltitude = altitude;
        if (OnHomeLocationChanged)
            OnHomeLocationChanged(*this, longitude, latitude, altitude);
    }
    return result;
}

HRESULT TMAVLinkProtocol::RestartMission() noexcept { return SendCommand(MAV_CMD_MISSION_START, {}, TargetComponent(), 0, -1); }
HRESULT TMAVLinkProtocol::ReturnToLaunch() noexcept { return SendCommand(MAV_CMD_NAV_RETURN_TO_LAUNCH, {}, TargetComponent(), 0, -1); }
HRESULT TMAVLinkProtocol::LoiterUnlimited() noexcept { return SendCommand(MAV_CMD_NAV_LOITER_UNLIM, {}, TargetComponent(), 0, -1); }
HRESULT TMAVLinkProtocol::Land() noexcept { return SendCommand(MAV_CMD_NAV_LAND, {}, TargetComponent(), 0, -1); }
HRESULT TMAVLinkProtocol::TakeOff(float Altitude) noexcept
{
    const float params[] = {0, 0, 0, 0, 0, 0, Altitude};
    return SendCommand(MAV_CMD_NAV_TAKEOFF, params, TargetComponent(), 0, -1);
}

HRESULT TMAVLinkProtocol::ArmComponent(bool Armed, std::uint8_t Component) noexcept
{
    const float params[] = {Armed ? 1.0f : 0.0f};
    return SendCommand(MAV_CMD_COMPONENT_ARM_DISARM, params, Component, 10000, 0);
}

HRESULT TMAVLinkProtocol::ArmMotors(bool Armed) noexcept
{
    return ArmComponent(Armed, AutopilotComponentID());
}

HRESULT TMAVLinkProtocol::SetModes(TMAVModes Modes, std::uint32_t AutopilotModeValue) noexcept
try {
    if (Modes == OperatingModes() && AutopilotModeValue == AutopilotMode())
        return S_FALSE;
    HRESULT result = S_FALSE;
    if (Modes != OperatingModes()) {
        // Parameter 2 is the custom mode: an autopilot that sees the custom-mode flag in parameter 1 takes
        // its mode from there, and a 0 would switch it to its first mode in flight. Older ones ignore it.
        const float params[] = {static_cast<float>(Modes.Bits()), static_cast<float>(AutopilotModeValue)};
        result = SendCommand(MAV_CMD_DO_SET_MODE, params, TargetComponent(), 0, -1);
        if (Succeeded(result))
            FOperatingModes = Modes;
    }
    // Answered by an acknowledgement, or else by the next heartbeat showing the mode: a heartbeat period
    // is given to it.
    if (AutopilotModeValue != AutopilotMode() || Modes != OperatingModes())
        result = SendFrame(MAVLINK_MSG_ID_SET_MODE, EncodeSetMode(AutopilotModeValue, MAVSystemID, Modes.Bits()), nullptr, 1000, -1);
    return result;
} catch (...) {
    Trace(TEventType::Warning, "SetModes exception: %s", ExceptionMessage(std::current_exception()));
    return ExceptionToHResult(std::current_exception());
}

// ---------------------------------------------------------------------------------------------------
// Missions

HRESULT TMAVLinkProtocol::LoadMission() noexcept
try {
    return SendFrame(MAVLINK_MSG_ID_MISSION_REQUEST_LIST, EncodeTargets(MAVSystemID, TargetComponent()), nullptr, 0, -1);
} catch (...) {
    Trace(TEventType::Warning, "LoadMission exception: %s", ExceptionMessage(std::current_exception()));
    return ExceptionToHResult(std::current_exception());
}

HRESULT TMAVLinkProtocol::GetMissionItems(std::int16_t StartIndex, std::int16_t EndIndex) noexcept
try {
    // A negative end index runs to the end of the mission: the time-out counts the items that really come.
    const int last = EndIndex >= 0 ? EndIndex : std::max(FMissionItems.Count() - 1, static_cast<int>(StartIndex));
    const int timeOut = TimeOut * std::max(1, (last - StartIndex) / 2);
    return SendFrame(MAVLINK_MSG_ID_MISSION_REQUEST_PARTIAL_LIST, EncodeMissionRequestPartialList(StartIndex, EndIndex, MAVSystemID, TargetComponent()),
                     nullptr, timeOut, -1);
} catch (...) {
    Trace(TEventType::Warning, "GetMissionItems exception: %s", ExceptionMessage(std::current_exception()));
    return ExceptionToHResult(std::current_exception());
}

HRESULT TMAVLinkProtocol::EraseMission() noexcept
try {
    const HRESULT result = SendFrame(MAVLINK_MSG_ID_MISSION_CLEAR_ALL, EncodeTargets(MAVSystemID, TargetComponent()), nullptr, 0, -1);
    if (Succeeded(result))
        DoMissionDeleted();
    return result;
} catch (...) {
    Trace(TEventType::Warning, "EraseMission exception: %s", ExceptionMessage(std::current_exception()));
    return ExceptionToHResult(std::current_exception());
}

HRESULT TMAVLinkProtocol::ActivateMissionItem(std::uint16_t ItemIndex) noexcept
try {
    return SendFrame(MAVLINK_MSG_ID_MISSION_SET_CURRENT, EncodeMissionSetCurrent(ItemIndex, MAVSystemID, TargetComponent()), nullptr, 0, -1);
} catch (...) {
    Trace(TEventType::Warning, "ActivateMissionItem exception: %s", ExceptionMessage(std::current_exception()));
    return ExceptionToHResult(std::current_exception());
}

