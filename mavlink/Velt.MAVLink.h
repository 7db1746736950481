#pragma once
// TMAVLinkProtocol: the ground station's model of one vehicle over MAVLink 1 and MAVLink 2.
//
// Framing: frames of both versions are cut out of the same reception buffer (MAVLink 1: 0xFE, length,
// sequence, system, component, message id, payload, X.25 checksum with the message's CRC_EXTRA seed;
// MAVLink 2: 0xFD, length, incompatibility and compatibility flags, sequence, system, component, a 24-bit
// message id, a payload cut of its trailing zeros, the checksum, and a 13-byte signature when signed).
// Sequence gaps are counted per sender. Frames are built in the version the vehicle speaks, or the one
// the Version setting forces, and posted or sent.
//
// Vehicle state: the first frame after a connect clears it; the autopilot's first heartbeat starts the
// device set-up on a thread of its own (streams suspended, parameters downloaded, streams resumed, then a
// ground-station heartbeat whenever nothing was sent for PollingInterval, which also measures the link).
// Each handled message is decoded field by field into the state below, with device times mapped onto the
// ground clock, and raises one event per kind of change. Handlers see a MAVLink 2 payload zero-extended to
// its message's full length, so they read both versions alike. Handlers and events run on the client
// thread; scalar state is atomic, and the values of one message one snapshot, so that any thread may read them.

#include "Communication.Protocol.h"
#include "MAVLink.h"
#include "System.Guarded.h"
#include "System.List.Attribute.h"
#include "System.Time.h"

#include <array>
#include <atomic>
#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

constexpr std::uint8_t MAVLINK_STX = 0xFE;
constexpr std::uint8_t MAVLINK_STX_MAVLINK2 = 0xFD;
constexpr int MAVLINK_FRAME_OVERHEAD = 8;         // MAVLink 1 header and checksum: also the client's minimum read
constexpr int MAVLINK2_HEADER_LENGTH = 10;        // start marker to message id
constexpr int MAVLINK2_FRAME_OVERHEAD = 12;       // header and checksum
constexpr int MAVLINK2_SIGNATURE_LENGTH = 13;     // link id, 48-bit time stamp, 48-bit signature
constexpr std::uint8_t MAVLINK_IFLAG_SIGNED = 0x01;
constexpr std::uint8_t MAV_COMP_ID_AUTOPILOT1 = 1;
constexpr std::uint8_t MAV_MISSION_OPERATION_CANCELLED = 15;

// The "Version" setting of the link, stored as 0, 1 or 2: Auto answers in the version the vehicle speaks
// (MAVLink 1 until it has been heard), the others force one.
enum class TMAVLinkVersion : std::uint8_t { Auto = 0, MAVLink1 = 1, MAVLink2 = 2 };
// The setting for a stored value; nothing for a value that names no version.
std::optional<TMAVLinkVersion> MAVLinkVersionOf(std::int64_t Value) noexcept;
// The setting for "auto", "1" or "2"; nothing for any other text.
std::optional<TMAVLinkVersion> MAVLinkVersionOf(std::string_view Text) noexcept;

// One received frame, viewed in the reception buffer.
struct TMAVFrameView {
    std::uint8_t Version = 1;          // 1 or 2, after the start marker
    std::uint8_t Length = 0;           // payload bytes
    std::uint8_t IncompatFlags = 0;    // MAVLink 2 only
    std::uint8_t CompatFlags = 0;
    std::uint8_t Sequence = 0;
    std::uint8_t SystemID = 0;
    std::uint8_t ComponentID = 0;
    std::uint32_t MessageID = 0;
    std::span<const std::uint8_t> Payload;   // empty for a zero-length payload
    std::span<const std::uint8_t> Bytes;     // the whole frame, with its signature
    // The frame at the head of Bytes; nullopt when it is not a whole frame.
    static std::optional<TMAVFrameView> View(std::span<const std::uint8_t> Bytes);
    // The whole length of the frame whose header starts Bytes; nullopt while too little of the header has
    // arrived to tell, or when Bytes starts with no start marker.
    static std::optional<size_t> FrameSize(std::span<const std::uint8_t> Bytes) noexcept;
    bool Signed() const noexcept { return Version == 2 && (IncompatFlags & MAVLINK_IFLAG_SIGNED) != 0; }
    // Bytes from the start marker to the end of the message id.
    size_t HeaderLength() const noexcept { return Version == 2 ? MAVLINK2_HEADER_LENGTH : 6; }
    // The frame as the handlers read it. A MAVLink 2 payload comes cut of its trailing zeros: it is
    // copied into Storage and zero-extended to its message's full length with extensions (cut to that
    // length when a newer definition sent more). A MAVLink 1 frame is returned as it is.
    TMAVFrameView WithFullPayload(std::array<std::uint8_t, 255>& Storage) const;
    // Whether the payload holds a message whose base fields take BaseLength bytes: at least those, and at
    // most the extension fields its definition adds.
    bool Holds(std::uint8_t BaseLength) const noexcept;
    // Holds for the base length the definitions give its message id; false for an id without definition.
    bool HoldsMessage() const noexcept;
};

// Values that arrive in one message, read together: a reader never gets half of one message and half of
// the next. Units as the accessors of the protocol give them.
struct TMAVIMU {   // RAW_IMU
    std::array<float, 3> Accelerometer{};    // m/s²
    std::array<float, 3> Gyrometer{};        // rad/s
    std::array<float, 3> MagneticFields{};   // gauss
};
struct TMAVPressure {   // SCALED_PRESSURE
    float Pressure = 0, DifferentialPressure = 0;   // Pa
    float Temperature = 0;                          // °C
};
struct TMAVAttitude {   // ATTITUDE: radians and radians a second
    float Roll = 0, Pitch = 0, Yaw = 0;
    float RollVelocity = 0, PitchVelocity = 0, YawVelocity = 0;
};
struct TMAVPosition {   // GLOBAL_POSITION_INT
    double Latitude = 0, Longitude = 0;                 // degrees
    float AbsoluteAltitude = 0, RelativeAltitude = 0;   // metres
    std::array<float, 3> Velocity{};                    // m/s north, east, down
    float Heading = 0;                                  // degrees
};
struct TMAVGPSFix {   // GPS_RAW_INT; a value the receiver did not know keeps the last known one
    double Latitude = 0, Longitude = 0;   // degrees
    float Altitude = 0;                   // metres above sea level
    float HDOP = 0, VDOP = 0, GroundSpeed = 0, Course = 0;
    TMAVLinkGPSValidData ValidData;
    TMAVLinkGPSFixType FixType = MAV_GPS_NOFIX0;
    std::uint8_t SatellitesVisible = 0;
};
struct TMAVNavigation {   // NAV_CONTROLLER_OUTPUT
    float Roll = 0, Pitch = 0, AltitudeError = 0, AirspeedError = 0, XTrackError = 0;
    std::int16_t Bearing = 0, TargetBearing = 0;
    std::uint16_t WaypointDistance = 0;
};

class TMAVLinkProtocol;

using TMAVLinkEvent = std::function<void(TMAVLinkProtocol& MAVLink)>;
using TMAVLinkSensorStateEvent = std::function<void(TMAVLinkProtocol& MAVLink, TMAVLinkSensor Sensor)>;
// TimeStamp on the ground clock; Duration in 100 ns units of device time since the previous change.
using TMAVLinkSensorEvent = std::function<void(TMAVLinkProtocol& MAVLink, TTimeStamp TimeStamp, std::uint32_t Duration)>;
using TMAVLinkNotificationEvent = std::function<void(TMAVLinkProtocol& MAVLink, TMAVSeverity Severity, const std::string& Text)>;
using TMAVLinkAttributeEvent = std::function<void(TMAVLinkProtocol& MAVLink, TCustomAttribute& Attribute)>;
using TMAVLinkMissionItemEvent = std::function<void(TMAVLinkProtocol& MAVLink, const TMAVMissionItemMsg& MissionItem)>;
using TMAVLinkLocationEvent = std::function<void(TMAVLinkProtocol& MAVLink, double Longitude, double Latitude, double Altitude)>;
using TMAVLinkUpdateRateEvent = std::function<void(TMAVLinkProtocol& MAVLink, TMAVDataStream DataStream)>;

// The vehicle's parameters: one attribute per parameter, named by its id.
using TMAVLinkAttributes = TAttributes;

// The mission items by sequence; an entry is null while its item has not arrived.
class TMAVLinkMissionItemsDataList final : public TDataList<TMAVMissionItemMsg> {
public:
    TMAVLinkMissionItemsDataList() : TDataList(dlFreePointers) {}
    PMAVMissionItemMsg GetItem(int Index) const { return Get(Index); }
    void SetItem(int Index, PMAVMissionItemMsg Item) { Put(Index, Item); }
};

class TMAVMissionItems final : public TThreadSafeDataList<TMAVMissionItemMsg> {
public:
    TMAVMissionItems() : TThreadSafeDataList(std::make_unique<TMAVLinkMissionItemsDataList>()) {}
    // A copy of item Index, or nothing when it is missing or out of range: the list may change at any time.
    std::optional<TMAVMissionItemMsg> ItemAt(int Index) const;
};

class TMAVLinkProtocol : public TCustomProtocol {
public:
    explicit TMAVLinkProtocol(TThreadPtr<TCustomClientThread> Client);
    ~TMAVLinkProtocol() override;

    // ---- Frames ----
    // A complete frame of MessageID carrying Payload, in SendVersion: E_INVALIDARG for a payload over 255
    // bytes, or an id above 255 in a MAVLink 1 frame. A MAVLink 2 payload is cut of its trailing zeros.
    HRESULT FormatPacket(std::uint32_t MessageID, std::span<const std::uint8_t> Payload, TBuffer& Frame, std::uint8_t ComponentID);
    // TimeOut -1: no answer awaited; 0: the protocol's TimeOut; positive: that plus TimeOut. Retry -1: DefaultRetry.
    // Both send as the station itself (GCSSystemID, GCSComponentID): whom a request is for is said in its
    // payload's target fields.
    HRESULT PostFrame(std::uint32_t MessageID, std::span<const std::uint8_t> Payload, int TimeOut = -1, int Retry = -1);
    HRESULT SendFrame(std::uint32_t MessageID, std::span<const std::uint8_t> Payload, TBuffer* Answer, int TimeOut = 0, int Retry = -1);

    std::atomic<bool> CRCExtra{true};
    std::atomic<std::uint8_t> MAVSystemID{1};
    std::atomic<std::uint8_t> GCSSystemID{255};
    // The station's own component in the frames it sends: a ground station's (MAV_COMP_ID_MISSIONPLANNER).
    std::atomic<std::uint8_t> GCSComponentID{190};
    std::int32_t PacketsLost() const noexcept { return FPacketsLost; }
    // Refusals of commands (any answer but ACCEPTED and IN_PROGRESS), and the last answer's MAV_RESULT: a
    // caller tells a refusal from no answer at all by the count before and after its command.
    std::uint32_t CommandRefusals() const noexcept { return FCommandRefusals; }
    std::uint8_t LastCommandResult() const noexcept { return FLastCommandResult; }
    // Mission downloads that ended because an item was never answered, and the last such item.
    std::uint32_t MissionDownloadsFailed() const noexcept { return FMissionDownloadsFailed; }
    int LastMissionItemMissing() const noexcept { return FLastMissionItemMissing; }
    // Signed MAVLink 2 frames received (their signatures are not checked), and frames dropped for
    // incompatibility flags this station does not know.
    std::uint32_t SignedPackets() const noexcept { return FSignedPackets; }
    std::uint32_t IncompatiblePackets() const noexcept { return FIncompatiblePackets; }
    // The version of the autopilot's last frame: 0 until it has been heard.
    std::uint8_t VehicleVersion() const noexcept { return FVehicleVersion; }
    // The version the next frame is built in.
    std::uint8_t SendVersion() const noexcept;
    // The component whose heartbeats describe the vehicle: the first that named a real autopilot (0 until
    // then, and for the rare autopilot that speaks as component 0). Requests for the vehicle address it.
    std::uint8_t AutopilotComponentID() const noexcept { return static_cast<std::uint8_t>(std::max(FAutopilotComponent.load(), 0)); }
    bool AutopilotKnown() const noexcept { return FAutopilotComponent >= 0; }
    // Whether the autopilot's heartbeats stopped for longer than LinkLossTimeOut after it had been heard:
    // the values shown are the last ones received, not live.
    bool LinkLost() const noexcept { return FLinkLost; }
    // Whether the parameter list has been downloaded whole; a failed download is tried again later.
    bool ParametersLoaded() const noexcept { return FParametersLoaded; }
    // The wait before the list is asked for again after a failed download: doubled after each failure,
    // from the first to the last (ms). 0 before any failure.
    std::atomic<std::int32_t> ParamRetryFirstDelay{5000}, ParamRetryLastDelay{60000};
    std::int64_t ParamRetryDelay() const noexcept { return FParamRetryDelay; }
    std::atomic<std::int32_t> LinkLossTimeOut{3500};   // ms without the autopilot's heartbeat

    // ---- Link settings, applied to a serial-port client when it is set up ----
    std::string Port() const;
    void SetPort(std::string Value);
    std::atomic<std::uint32_t> BaudRate{57600};
    std::atomic<TMAVLinkVersion> Version{TMAVLinkVersion::Auto};

    // ---- Data streams ----
    // Hz; -1 when never requested.
    std::int32_t GetUpdateRate(TMAVDataStream DataStream) const noexcept;
    // Cuts Rate to at most 50 Hz, asks the vehicle for it (a negative rate only records "never requested"),
    // stores it and raises OnUpdateRateChanged. S_FALSE for the current rate, E_INVALIDARG for a stream
    // beyond 12.
    HRESULT SetUpdateRate(TMAVDataStream DataStream, std::int32_t Rate);
    std::int32_t AllUpdateRate() const noexcept { return GetUpdateRate(MAV_DATA_STREAM_ALL); }
    std::int32_t RawSensorsUpdateRate() const noexcept { return GetUpdateRate(MAV_DATA_STREAM_RAW_SENSORS); }
    std::int32_t ExtendedStatusUpdateRate() const noexcept { return GetUpdateRate(MAV_DATA_STREAM_EXTENDED_STATUS); }
    std::int32_t RCChannelsUpdateRate() const noexcept { return GetUpdateRate(MAV_DATA_STREAM_RC_CHANNELS); }
    std::int32_t RawControllerUpdateRate() const noexcept { return GetUpdateRate(MAV_DATA_STREAM_RAW_CONTROLLER); }
    std::int32_t PositionUpdateRate() const noexcept { return GetUpdateRate(MAV_DATA_STREAM_POSITION); }
    std::int32_t AttitudeUpdateRate() const noexcept { return GetUpdateRate(MAV_DATA_STREAM_EXTRA1); }
    HRESULT SetAllUpdateRate(std::int32_t Rate) { return SetUpdateRate(MAV_DATA_STREAM_ALL, Rate); }
    HRESULT SetRawSensorsUpdateRate(std::int32_t Rate) { return SetUpdateRate(MAV_DATA_STREAM_RAW_SENSORS, Rate); }
    HRESULT SetExtendedStatusUpdateRate(std::int32_t Rate) { return SetUpdateRate(MAV_DATA_STREAM_EXTENDED_STATUS, Rate); }
    HRESULT SetRCChannelsUpdateRate(std::int32_t Rate) { return SetUpdateRate(MAV_DATA_STREAM_RC_CHANNELS, Rate); }
    HRESULT SetRawControllerUpdateRate(std::int32_t Rate) { return SetUpdateRate(MAV_DATA_STREAM_RAW_CONTROLLER, Rate); }
    HRESULT SetPositionUpdateRate(std::int32_t Rate) { return SetUpdateRate(MAV_DATA_STREAM_POSITION, Rate); }
    HRESULT SetAttitudeUpdateRate(std::int32_t Rate) { return SetUpdateRate(MAV_DATA_STREAM_EXTRA1, Rate); }

    // The device-to-ground clock mapping starts again with the next message of each kind.
    void ResetTimeStamps() noexcept;

    // ---- Commands: S_OK when the vehicle accepted, E_FAIL when it refused or never answered ----
    // At most seven parameters (E_INVALIDARG), the others 0. Component addresses the command and is the
    // frame's component id.
    HRESULT SendCommand(std::uint16_t Command, std::span<const float> Params, std::uint8_t Component, int TimeOut, int Retry) noexcept;
    HRESULT PreflightCalibration(bool Gyrometer, bool Magnetometer, bool Accelerometer, bool GroundPressure, bool Radio) noexcept;
    HRESULT SetHome(double Longitude, double Latitude, double Altitude) noexcept;
    HRESULT ResetHome() noexcept;   // the vehicle's current position
    HRESULT RestartMission() noexcept;
    HRESULT ReturnToLaunch() noexcept;
    HRESULT LoiterUnlimited() noexcept;
    HRESULT Land() noexcept;
    // Altitude in metres above home, for autopilots that take off to it (parameter 7); 0 leaves it theirs.
    HRESULT TakeOff(float Altitude = 0) noexcept;
    HRESULT ArmComponent(bool Armed, std::uint8_t Component) noexcept;
    // To the component of the autopilot's heartbeat: an autopilot acts only on commands addressed to it.
    HRESULT ArmMotors(bool Armed) noexcept;
    // The base mode by DO_SET_MODE (with the custom mode, which today's autopilots read from it), then the
    // custom mode by SET_MODE when it still differs. S_FALSE when both are already the vehicle's.
    HRESULT SetModes(TMAVModes Modes, std::uint32_t AutopilotMode) noexcept;

    // ---- Parameters and missions ----
    // Downloads the vehicle's parameter list into Attributes; E_PENDING while a download runs. Parameters
    // lost on the way are asked for one by one, by index, once the list has stopped coming.
    HRESULT LoadAttributes() noexcept;
    // Reads one parameter by name (index -1: indexes shift when the vehicle's features change). Value is
    // empty on failure; E_INVALIDARG for an unknown name.
    HRESULT GetParam(std::string_view ID, TVariant& Value) noexcept;
    // Writes one parameter to the vehicle; S_FALSE when it already holds Value, E_INVALIDARG for an
    // unknown name. The attribute takes the value the vehicle echoes, before this returns.
    HRESULT SetParam(std::string_view ID, const TVariant& Value) noexcept;
    // Asks for mission item Index: posted (the answer is matched on the client thread) or sent and awaited.
    HRESULT GetMissionItem(bool Async, std::uint16_t Index) noexcept;
    // The vehicle's MISSION_COUNT starts the download of every item.
    HRESULT LoadMission() noexcept;
    // Items StartIndex..EndIndex; a negative end index means to the end of the mission.
    HRESULT GetMissionItems(std::int16_t StartIndex, std::int16_t EndIndex) noexcept;
    HRESULT EraseMission() noexcept;
    HRESULT ActivateMissionItem(std::uint16_t ItemIndex) noexcept;

    // ---- Vehicle state ----
    TMAVType DroneType() const noexcept { return Get(FDroneType); }
    TMAVAutopilot AutopilotModel() const noexcept { return Get(FAutopilotModel); }
    TMAVModes OperatingModes() const noexcept { return Get(FOperatingModes); }
    std::uint32_t AutopilotMode() const noexcept { return Get(FAutopilotMode); }
    TMAVState SystemStatus() const noexcept { return Get(FSystemStatus); }
    std::uint8_t MAVLinkVersion() const noexcept { return Get(FMAVLinkVersion); }
    TMAVLinkSensors AvailableSensors() const noexcept { return Get(FAvailableSensors); }
    TMAVLinkSensors EnabledSensors() const noexcept { return Get(FEnabledSensors); }
    TMAVLinkSensors OperationalSensors() const noexcept { return Get(FOperationalSensors); }
    std::uint16_t CPULoad() const noexcept { return Get(FCPULoad); }
    std::uint16_t VoltageBattery() const noexcept { return Get(FVoltageBattery); }
    std::int16_t CurrentBattery() const noexcept { return Get(FCurrentBattery); }
    std::int8_t BatteryRemaining() const noexcept { return Get(FBatteryRemaining); }
    std::uint16_t CommunicationDropRate() const noexcept { return Get(FCommunicationDropRate); }
    std::uint16_t CommunicationErrors() const noexcept { return Get(FCommunicationErrors); }
    // Each message's values as one snapshot; the single accessors below read one value of it.
    TMAVIMU IMU() const { return FIMU.Load(); }
    TMAVPressure AirPressure() const { return FPressure.Load(); }
    TMAVAttitude Attitude() const { return FAttitude.Load(); }
    TMAVPosition Position() const { return FPosition.Load(); }
    TMAVGPSFix GPSFix() const { return FGPSFix.Load(); }
    TMAVNavigation Navigation() const { return FNavigation.Load(); }
    float AccelerometerX() const { return IMU().Accelerometer[0]; }
    float AccelerometerY() const { return IMU().Accelerometer[1]; }
    float AccelerometerZ() const { return IMU().Accelerometer[2]; }
    float GyrometerX() const { return IMU().Gyrometer[0]; }
    float GyrometerY() const { return IMU().Gyrometer[1]; }
    float GyrometerZ() const { return IMU().Gyrometer[2]; }
    float MagneticFieldsX() const { return IMU().MagneticFields[0]; }
    float MagneticFieldsY() const { return IMU().MagneticFields[1]; }
    float MagneticFieldsZ() const { return IMU().MagneticFields[2]; }
    float Pressure() const { return AirPressure().Pressure; }
    float DifferentialPressure() const { return AirPressure().DifferentialPressure; }
    float Temperature() const { return AirPressure().Temperature; }
    float Roll() const { return Attitude().Roll; }
    float Pitch() const { return Attitude().Pitch; }
    float Yaw() const { return Attitude().Yaw; }
    float RollVelocity() const { return Attitude().RollVelocity; }
    float PitchVelocity() const { return Attitude().PitchVelocity; }
    float YawVelocity() const { return Attitude().YawVelocity; }
    double Latitude() const { return Position().Latitude; }
    double Longitude() const { return Position().Longitude; }
    float AbsoluteAltitude() const { return Position().AbsoluteAltitude; }
    float RelativeAltitude() const { return Position().RelativeAltitude; }
    float VelocityX() const { return Position().Velocity[0]; }
    float VelocityY() const { return Position().Velocity[1]; }
    float VelocityZ() const { return Position().Velocity[2]; }
    float Heading() const { return Position().Heading; }
    double GPSLatitude() const { return GPSFix().Latitude; }
    double GPSLongitude() const { return GPSFix().Longitude; }
    float GPSAltitude() const { return GPSFix().Altitude; }
    float HDOP() const { return GPSFix().HDOP; }
    float VDOP() const { return GPSFix().VDOP; }
    float GPSGroundSpeed() const { return GPSFix().GroundSpeed; }
    float GPSCourse() const { return GPSFix().Course; }
    TMAVLinkGPSValidData GPSValidData() const { return GPSFix().ValidData; }
    TMAVLinkGPSFixType GPSFixType() const { return GPSFix().FixType; }
    std::uint8_t GPSSatellitesVisible() const { return GPSFix().SatellitesVisible; }
    TMAVGPSStatusMsg GPSStatus() const;
    // Whether the vehicle sends GPS_STATUS at all: today's autopilots do not, and the satellite count is
    // GPS_RAW_INT's then.
    bool GPSStatusHeard() const noexcept { return FGPSStatusHeard; }
    float AirSpeed() const noexcept { return Get(FAirSpeed); }
    float GroundSpeed() const noexcept { return Get(FGroundSpeed); }
    float VerticalSpeed() const noexcept { return Get(FVerticalSpeed); }
    float InstrumentAltitude() const noexcept { return Get(FInstrumentAltitude); }
    std::uint16_t InstrumentHeading() const noexcept { return Get(FInstrumentHeading); }
    std::uint16_t Throttle() const noexcept { return Get(FThrottle); }
    float FMSRoll() const { return Navigation().Roll; }
    float FMSPitch() const { return Navigation().Pitch; }
    float FMSAltitudeError() const { return Navigation().AltitudeError; }
    float FMSAirspeedError() const { return Navigation().AirspeedError; }
    float FMSXTrackError() const { return Navigation().XTrackError; }
    std::int16_t FMSBearing() const { return Navigation().Bearing; }
    std::int16_t FMSTargetBearing() const { return Navigation().TargetBearing; }
    std::uint16_t FMSWaypointDistance() const { return Navigation().WaypointDistance; }
    double HomeLongitude() const noexcept { return Get(FHomeLongitude); }
    double HomeLatitude() const noexcept { return Get(FHomeLatitude); }
    double HomeAltitude() const noexcept { return Get(FHomeAltitude); }
    // AbsoluteAltitude (GPSAltitude while that is 0) minus RelativeAltitude.
    float AltitudeOffset() const noexcept;
    float LocalRSSI() const noexcept { return Get(FLocalRSSI); }
    std::int32_t ActiveMissionItem() const noexcept { return Get(FActiveMissionItem); }
    std::int32_t LastWaypointReached() const noexcept { return Get(FLastWaypointReached); }
    TMAVLinkAttributes& Attributes() noexcept { return FAttributes; }
    TMAVMissionItems& MissionItems() noexcept { return FMissionItems; }

    // ---- Events: raised on the client thread, except OnAttributesLoaded (the set-up thread) and
    // OnUpdateRateChanged (the thread that sets the rate). Set them before opening the connection. ----
    // OnMissionLoadFailed: a mission item stayed unanswered after every retry; the download is over.
    TMAVLinkEvent OnSystemStatusChanged, OnOperatingModesChanged, OnAutoPilotModeChanged, OnAttributesLoaded, OnMissionLoaded,
        OnMissionLoadFailed,
        OnMissionDeleted, OnGPSStatusChanged, OnCPULoadChanged, OnVoltageBatteryChanged, OnCurrentBatteryChanged,
        OnBatteryCapacityChanged, OnVerticalSpeedChanged, OnAirSpeedChanged, OnNavigationSolutionChanged, OnLocalRSSIChanged;
    TMAVLinkSensorStateEvent OnSensorAvailableChanged, OnSensorEnabledChanged, OnSensorOperationalChanged;
    TMAVLinkSensorEvent OnRawIMUChanged, OnAccelerometerChanged, OnGyrometerChanged, OnMagnetometerChanged, OnAbsPressureChanged,
        OnDiffPressureChanged, OnTemperatureChanged, OnAttitudeChanged, OnAttitudeVelocityChanged, OnIMUChanged,
        OnLinearVelocityChanged, OnAltitudeChanged, OnGPSChanged;
    TMAVLinkNotificationEvent OnNotification;
    TMAVLinkAttributeEvent OnAttributeChanged;
    TMAVLinkMissionItemEvent OnMissionItemChanged, OnMissionItemActivated, OnWaypointReached;
    TMAVLinkLocationEvent OnHomeLocationChanged;
    TMAVLinkUpdateRateEvent OnUpdateRateChanged;

protected:
    void DoAnalyseAnswer(const TBuffer* Transmitted, const TBuffer& Received, TAnalyseResult& Result, int& Value) override;
    void DoProcessMessage(const TBuffer& Data) override;
    void DoSetupClient() override;
    HRESULT DoInitializeConnection() override;
    HRESULT DoSetupDevice() override;
    void DoPolling() override;
    void DoTimeOutHook(const TBuffer& Transmitted, int& RetryLeft) override;
    void DoRetransmitHook(TBuffer& Data) override;
    bool TimeOutsDemoteStatus() const noexcept override { return false; }
    void DoConnectionLost() override;

    // Whether Received answers Sent (both with valid checksums).
    virtual TAnalyseResult AnalyseAnswer(const TMAVFrameView& Sent, const TMAVFrameView& Received);
    // The message dispatcher; false for a handled id with the wrong length (logged as invalid).
    virtual bool ProcessMessage(const TMAVFrameView& Frame);
    virtual void DoAttributesLoaded();
    virtual void DoMissionDeleted();
    virtual void DoMissionLoaded();
    virtual void DoMissionItemChanged(const TMAVMissionItemMsg& Item);
    virtual void DoMissionItemActivated(int Index);
    virtual void DoWaypointReached(int Index);
    virtual void DoAirSpeedChanged();

    // Whether Frame comes from the vehicle's autopilot (not a gimbal or a companion computer).
    bool IsAutopilotFrame(const TMAVFrameView& Frame) const noexcept;
    // Whether Frame tells the vehicle's state: the autopilot's frames (component 1 until its heartbeat
    // names it) and the telemetry radio's.
    bool IsVehicleStateFrame(const TMAVFrameView& Frame) const noexcept;
    // The target component of requests for the vehicle.
    std::uint8_t TargetComponent() const noexcept { return AutopilotComponentID(); }
    // Starts SetupDevice on the protocol's own command thread unless one is already running.
    void StartDeviceSetup();
    // Runs a set-up step (the device set-up, a parameter download) on the set-up thread, unless one runs
    // already. A protocol with no link to set up (a fuzz target, a replay) runs it in place or not at all.
    virtual void StartSetupThread(std::function<HRESULT()> Work);
    // True once the protocol is being destroyed: long operations stop.
    bool Stopping() const noexcept { return FStopping; }
    // Also ends the set-up thread: stopping the client fails every send it waits on, and it is joined
    // before the client goes.
    void Shutdown() noexcept override;

    // Stream requests: all streams stopped; every stream with a rate above 0 (or at 0 too, to stop those)
    // asked for again.
    void SuspendDataStreams();
    void ResumeDataStreams(bool IncludeStopped);
    HRESULT SetDataStreamUpdateRate(TMAVDataStream DataStream, std::int32_t Rate);
    // What every dispatcher does with a handled id: Handler runs when Frame holds its definition's length
    // (a null Handler only checks it); false, and nothing read, when it does not.
    template <class TSelf>
    static bool HandleWhole(TSelf& Self, const TMAVFrameView& Frame, void (TSelf::*Handler)(const TMAVFrameView&))
    {
        if (!Frame.HoldsMessage())
            return false;
        if (Handler)
            (Self.*Handler)(Frame);
        return true;
    }
    // The ground clock, in 100 ns units since 1601; tests replace it.
    virtual TTimeStamp GroundTime() const { return CurrentTimeStamp(); }

private:
    // The device time of a sensor group's last change, the device time between its last two changes, and
    // the raw values compared to detect a change.
    template <class T, size_t N>
    struct TMAVLinkSensorRawValue {
        std::uint64_t TimeStamp = 0;
        std::uint32_t Duration = 0;
        std::array<T, N> Values{};
    };
    template <class T>
    static T Get(const std::atomic<T>& Value) noexcept { return Value.load(std::memory_order_relaxed); }
    template <class T, size_t N>
    static bool UpdateGroup(TMAVLinkSensorRawValue<T, N>& Group, const std::array<T, N>& Values, std::uint64_t DeviceTime);
    void RaiseSensor(const TMAVLinkSensorEvent& Event, TTimeStamp TimeStamp, std::uint32_t Duration);
    void Raise(const TMAVLinkEvent& Event);

    bool ChecksumValid(const TMAVFrameView& Frame) const;
    void AnalyseFrame(const TBuffer* Transmitted, const TMAVFrameView& Frame, TAnalyseResult& Result);
    void LogUnknownMessage(std::uint32_t MessageID);
    void CountSequence(const TMAVFrameView& Frame);
    void HandleLinkHeartbeat(const TMAVFrameView& Frame);
    // The parameter list, and its next try with back-off when a download failed.
    HRESULT DownloadParameters();
    void RetryParametersWhenDue();
    void CheckLinkLoss();
    void ResetVehicleState();
    TTimeStamp ConvertTimeStamp(std::uint64_t Previous, std::uint64_t Current, std::atomic<std::int64_t>& Offset);
    void SetHomeIfUnknown(double Longitude, double Latitude, double Altitude);
    void SetLocalRSSI(float Value);

    void HandleHeartbeat(const TMAVFrameView& Frame);
    void HandleSysStatus(const TMAVFrameView& Frame);
    void HandleParamValue(const TMAVFrameView& Frame);
    void HandleGPSRawInt(const TMAVFrameView& Frame);
    void HandleGPSStatus(const TMAVFrameView& Frame);
    void HandleRawIMU(const TMAVFrameView& Frame);
    void HandleScaledPressure(const TMAVFrameView& Frame);
    void HandleAttitude(const TMAVFrameView& Frame);
    void HandleGlobalPositionInt(const TMAVFrameView& Frame);
    void HandleMissionItem(const TMAVFrameView& Frame);
    void HandleMissionCurrent(const TMAVFrameView& Frame);
    void HandleMissionCount(const TMAVFrameView& Frame);
    void HandleMissionItemReached(const TMAVFrameView& Frame);
    void HandleNavControllerOutput(const TMAVFrameView& Frame);
    void HandleVFRHud(const TMAVFrameView& Frame);
    void HandleStatusText(const TMAVFrameView& Frame);
    void NotifyStatusText(TMAVSeverity Severity, const std::string& Text);
    void EndMissionDownload();
    HRESULT SendParamValue(TCustomAttribute& Attribute, const TVariant& Value);
    TAnalyseResult AnalyseCommandAck(const TMAVFrameView& Sent, const TMAVFrameView& Received);
    TAnalyseResult AnalyseMissionAck(const TMAVFrameView& Sent, const TMAVFrameView& Received);
    TAnalyseResult AnalyseMissionAnswer(const TMAVFrameView& Sent, const TMAVFrameView& Received);
    TAnalyseResult AnalyseParamValue(const TMAVFrameView& Sent, const TMAVFrameView& Received);
    HRESULT SendHomeCommand(std::span<const float> Params);
    // The parameter list: what arrived of it, and waiting for the rest.
    void NoteParamArrival(const TMAVParamValue& Param);
    std::vector<std::uint16_t> AwaitParamList();
    HRESULT RequestMissingParams(const std::vector<std::uint16_t>& Missing);
    std::unique_ptr<TCustomAttribute> NewParameterAttribute(const TMAVParamValue& Param);

    // Framing
    std::atomic<std::uint8_t> FGCSSequenceID{0};
    std::atomic<std::int32_t> FPacketsLost{0};
    std::int32_t FMissedSinceReport = 0;   // on the client thread, like the sequences
    std::int64_t FMissedReportedAt = 0;
    std::atomic<std::uint32_t> FSignedPackets{0}, FIncompatiblePackets{0};
    std::atomic<std::uint8_t> FVehicleVersion{0};
    std::unordered_map<std::uint16_t, std::uint8_t> FSequences;   // last sequence per (system, component); client thread
    std::atomic<int> FAutopilotComponent{-1};   // -1 until the autopilot's heartbeat is heard
    std::atomic<std::int64_t> FLastHeartbeat{0};   // monotonic ms of the autopilot's last heartbeat
    std::atomic<bool> FLinkLost{false};
    std::atomic<bool> FParametersLoaded{false};
    std::atomic<std::int64_t> FParamRetryAt{0}, FParamRetryDelay{0};   // monotonic ms, ms
    std::bitset<256> FUnknownLogged;                             // client thread
    std::unordered_set<std::uint32_t> FUnknownLoggedAbove255;    // client thread, bounded
    bool FIncompatibleLogged = false;                            // client thread
    std::atomic_flag FSetupStarted = ATOMIC_FLAG_INIT;
    std::atomic<bool> FStopping{false};
    std::mutex FSetupLock;
    TThreadPtr<TCustomAsyncCommandThread> FSetupThread;

    // Settings and streams
    mutable std::mutex FFastSync;   // Port and GPSStatus
    std::string FPort;
    std::array<std::atomic<std::int32_t>, MAVDataStreamCount> FUpdateRates;
    const TMAVHeartBeatMsg FHeartBeatMsg;

    // Link quality, client thread
    std::int32_t FLastPacketsLost = 0;
    std::uint32_t FLastPacketsReceived = 0;

    // Heartbeat and status
    std::atomic<TMAVType> FDroneType{MAV_TYPE_GENERIC};
    std::atomic<TMAVAutopilot> FAutopilotModel{MAV_AUTOPILOT_GENERIC};
    std::atomic<TMAVModes> FOperatingModes{TMAVModes{}};
    std::atomic<std::uint32_t> FAutopilotMode{16};
    std::atomic<TMAVState> FSystemStatus{MAV_STATE_UNINIT};
    std::atomic<std::uint8_t> FMAVLinkVersion{0};
    std::atomic<TMAVLinkSensors> FAvailableSensors{TMAVLinkSensors{}}, FEnabledSensors{TMAVLinkSensors{}},
        FOperationalSensors{TMAVLinkSensors{}};
    std::atomic<std::uint16_t> FCPULoad{0}, FVoltageBattery{0};
    std::atomic<std::int16_t> FCurrentBattery{0};
    std::atomic<std::int8_t> FBatteryRemaining{0};
    std::atomic<std::uint16_t> FCommunicationDropRate{0}, FCommunicationErrors{0};

    // Measured values: each message's read whole by any thread, written on the client thread
    TGuarded<TMAVIMU> FIMU;
    TGuarded<TMAVPressure> FPressure;
    TGuarded<TMAVAttitude> FAttitude;
    TGuarded<TMAVPosition> FPosition;
    TGuarded<TMAVGPSFix> FGPSFix;
    TGuarded<TMAVNavigation> FNavigation;
    std::atomic<float> FAirSpeed{0}, FGroundSpeed{0}, FVerticalSpeed{0}, FInstrumentAltitude{0};
    std::atomic<std::uint16_t> FInstrumentHeading{0}, FThrottle{0};
    std::atomic<double> FHomeLongitude{0}, FHomeLatitude{0}, FHomeAltitude{0};
    std::atomic<float> FLocalRSSI{0};
    std::atomic<std::int32_t> FActiveMissionItem{-1}, FLastWaypointReached{-1};

    // Raw values and records, client thread (GPSStatus also under FFastSync)
    TMAVLinkSensorRawValue<std::int16_t, 3> FRawAccelerometer, FRawGyrometer, FRawMagnetometer;
    TMAVLinkSensorRawValue<float, 1> FRawPressure, FRawDiffPressure;
    TMAVLinkSensorRawValue<std::int16_t, 1> FRawTemperature;
    TMAVLinkSensorRawValue<float, 3> FRawAttitude, FRawAttitudeVelocity;
    TMAVLinkSensorRawValue<std::int32_t, 2> FRawAltitude, FRawPosition;
    TMAVLinkSensorRawValue<std::int16_t, 3> FRawVelocity;
    TMAVGPSRawIntMsg FGPSRawInt;
    TMAVGPSStatusMsg FGPSStatus;
    TMAVNavControllerOutputMsg FNavControllerOutput;

    // Device times of each kind's last message and their offsets to the ground clock (100 ns units)
    std::atomic<std::uint64_t> FRawIMUTimeStamp{0}, FPressureTimeStamp{0}, FAttitudeTimeStamp{0}, FGPSTimeStamp{0},
        FPositionTimeStamp{0};
    std::atomic<std::int64_t> FRawIMUTimeStampOffset{0}, FPressureTimeStampOffset{0}, FAttitudeTimeStampOffset{0},
        FGPSTimeStampOffset{0}, FPositionTimeStampOffset{0};
    std::atomic<TTimeStamp> FLastTimeStamp{0};
    // GPS_RAW_INT's time_usec: since boot, or UNIX time from about 2001 on (1e15 µs).
    enum class TGPSTimeBase : std::uint8_t { None, Boot, Unix };
    static constexpr std::uint64_t UnixTimeThresholdUSec = 1'000'000'000'000'000;
    TGPSTimeBase FGPSTimeBase = TGPSTimeBase::None;   // client thread
    std::atomic<bool> FGPSStatusHeard{false};

    // Parameters and missions
    TMAVLinkAttributes FAttributes;
    TMAVMissionItems FMissionItems;
    std::atomic<bool> FParamListRequested{false};
    struct TParamDownload {
        std::mutex Sync;
        std::condition_variable Arrived;
        std::vector<bool> Received;       // by index; its size is the vehicle's last announced count
        std::int64_t LastArrival = 0;     // monotonic ms
        bool Running = false;
    } FParamDownload;
    // A text arriving in chunks, client thread; Id 0 while none is pending.
    struct TStatusTextChunks {
        std::uint16_t Id = 0;
        std::uint8_t NextChunk = 0;
        TMAVSeverity Severity = MAV_SEVERITY_INFO;
        std::string Text;
    } FStatusText;
    bool FMissionDownloading = false;   // client thread
    std::atomic<std::uint32_t> FMissionDownloadsFailed{0};
    std::atomic<std::uint32_t> FCommandRefusals{0};
    std::atomic<std::uint8_t> FLastCommandResult{0};
    std::atomic<int> FLastMissionItemMissing{-1};
    int FMissionCount = 0;              // client thread
    std::atomic<bool> FMissionUseInt{true};   // items asked for with MISSION_REQUEST_INT
};
