#include "Velt.MAVLink.h"

#include "Communication.Port.h"
#include "Diagnostics.Boundary.h"

#include <algorithm>
#include <utility>

namespace {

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

// ---------------------------------------------------------------------------------------------------
// Settings, streams and clock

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
    FIMU.Store({});
    FPressure.Store({});
    FAttitude.Store({});
    FPosition.Store({});
    FGPSFix.Store({});
    FNavigation.Store({});
    FGPSStatusHeard = false;
    FGPSTimeBase = TGPSTimeBase::None;
    for (auto* value : {&FAirSpeed, &FGroundSpeed, &FVerticalSpeed, &FInstrumentAltitude, &FLocalRSSI})
        *value = 0;
    FInstrumentHeading = 0;
    FThrottle = 0;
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
    FSequences.clear();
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
