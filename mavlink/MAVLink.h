#pragma once
// The MAVLink common definitions this ground station handles: enumerations, sets kept as the wire's bit
// words, the message records with their decoders and encoders, and a little-endian field reader and
// writer. Enumerations are bytes: vehicles newer than these tables send values beyond them, and those
// values are kept as they arrive, never clamped. Fields are read and written one by one in wire order.

#include "System.EnumSet.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// ---- Message ids and lengths ------------------------------------------------------------------------------

enum TMAVMessageID : std::uint8_t {
    MAVLINK_MSG_ID_HEARTBEAT = 0,
    MAVLINK_MSG_ID_SYS_STATUS = 1,
    MAVLINK_MSG_ID_SET_MODE = 11,
    MAVLINK_MSG_ID_PARAM_REQUEST_READ = 20,
    MAVLINK_MSG_ID_PARAM_REQUEST_LIST = 21,
    MAVLINK_MSG_ID_PARAM_VALUE = 22,
    MAVLINK_MSG_ID_PARAM_SET = 23,
    MAVLINK_MSG_ID_GPS_RAW_INT = 24,
    MAVLINK_MSG_ID_GPS_STATUS = 25,
    MAVLINK_MSG_ID_RAW_IMU = 27,
    MAVLINK_MSG_ID_SCALED_PRESSURE = 29,
    MAVLINK_MSG_ID_ATTITUDE = 30,
    MAVLINK_MSG_ID_GLOBAL_POSITION_INT = 33,
    MAVLINK_MSG_ID_RC_CHANNELS_SCALED = 34,
    MAVLINK_MSG_ID_RC_CHANNELS_RAW = 35,
    MAVLINK_MSG_ID_SERVO_OUTPUT_RAW = 36,
    MAVLINK_MSG_ID_MISSION_REQUEST_PARTIAL_LIST = 37,
    MAVLINK_MSG_ID_MISSION_ITEM = 39,
    MAVLINK_MSG_ID_MISSION_REQUEST = 40,
    MAVLINK_MSG_ID_MISSION_SET_CURRENT = 41,
    MAVLINK_MSG_ID_MISSION_CURRENT = 42,
    MAVLINK_MSG_ID_MISSION_REQUEST_LIST = 43,
    MAVLINK_MSG_ID_MISSION_COUNT = 44,
    MAVLINK_MSG_ID_MISSION_CLEAR_ALL = 45,
    MAVLINK_MSG_ID_MISSION_ITEM_REACHED = 46,
    MAVLINK_MSG_ID_MISSION_ACK = 47,
    MAVLINK_MSG_ID_MISSION_REQUEST_INT = 51,
    MAVLINK_MSG_ID_MISSION_ITEM_INT = 73,
    MAVLINK_MSG_ID_NAV_CONTROLLER_OUTPUT = 62,
    MAVLINK_MSG_ID_REQUEST_DATA_STREAM = 66,
    MAVLINK_MSG_ID_VFR_HUD = 74,
    MAVLINK_MSG_ID_COMMAND_LONG = 76,
    MAVLINK_MSG_ID_COMMAND_ACK = 77,
    MAVLINK_MSG_ID_RADIO_STATUS = 109,
    MAVLINK_MSG_ID_RADIO = 166,
    MAVLINK_MSG_ID_STATUSTEXT = 253,
};

// ---- Enumerations ---------------------------------------------------------------------------------------

enum TMAVAutopilot : std::uint8_t {
    MAV_AUTOPILOT_GENERIC,
    MAV_AUTOPILOT_PIXHAWK,
    MAV_AUTOPILOT_SLUGS,
    MAV_AUTOPILOT_ARDUPILOTMEGA,
    MAV_AUTOPILOT_OPENPILOT,
    MAV_AUTOPILOT_GENERIC_WAYPOINTS_ONLY,
    MAV_AUTOPILOT_GENERIC_WAYPOINTS_AND_SIMPLE_NAVIGATION_ONLY,
    MAV_AUTOPILOT_GENERIC_MISSION_FULL,
    MAV_AUTOPILOT_INVALID,
    MAV_AUTOPILOT_PPZ,
    MAV_AUTOPILOT_UDB,
    MAV_AUTOPILOT_FP,
    MAV_AUTOPILOT_PX4,
};

enum TMAVType : std::uint8_t {
    MAV_TYPE_GENERIC,
    MAV_TYPE_FIXED_WING,
    MAV_TYPE_QUADROTOR,
    MAV_TYPE_COAXIAL,
    MAV_TYPE_HELICOPTER,
    MAV_TYPE_ANTENNA_TRACKER,
    MAV_TYPE_GCS,
    MAV_TYPE_AIRSHIP,
    MAV_TYPE_FREE_BALLOON,
    MAV_TYPE_ROCKET,
    MAV_TYPE_GROUND_ROVER,
    MAV_TYPE_SURFACE_BOAT,
    MAV_TYPE_SUBMARINE,
    MAV_TYPE_HEXAROTOR,
    MAV_TYPE_OCTOROTOR,
    MAV_TYPE_TRICOPTER,
    MAV_TYPE_FLAPPING_WING,
    MAV_TYPE_KITE,
};

enum TMAVState : std::uint8_t {
    MAV_STATE_UNINIT,
    MAV_STATE_BOOT,
    MAV_STATE_CALIBRATING,
    MAV_STATE_STANDBY,
    MAV_STATE_ACTIVE,
    MAV_STATE_CRITICAL,
    MAV_STATE_EMERGENCY,
    MAV_STATE_POWEROFF,
};

// Bits of the base mode, bit 0 first.
enum TMAVMode : std::uint8_t { mCustom, mTest, mAuto, mGuided, mStabilize, mHIL, mManualInput, mSafety };

// The coordinate frame of a mission item.
enum TMAVFrame : std::uint8_t {
    MAV_FRAME_GLOBAL,
    MAV_FRAME_LOCAL_NED,
    MAV_FRAME_MISSION,
    MAV_FRAME_GLOBAL_RELATIVE_ALT,
    MAV_FRAME_LOCAL_ENU,
};

// GPS_RAW_INT fix types. Receivers with corrections report 4 to 6: each is a 3D fix or better.
enum TMAVLinkGPSFixType : std::uint8_t {
    MAV_GPS_NOFIX0,
    MAV_GPS_NOFIX1,
    MAV_GPS_2DFIX,
    MAV_GPS_3DFIX,
    MAV_GPS_DGPS,
    MAV_GPS_RTK_FLOAT,
    MAV_GPS_RTK_FIXED,
};
constexpr bool GPSFixHas2D(TMAVLinkGPSFixType FixType) noexcept { return FixType >= MAV_GPS_2DFIX; }
constexpr bool GPSFixHas3D(TMAVLinkGPSFixType FixType) noexcept { return FixType >= MAV_GPS_3DFIX; }

// Bits of the SYS_STATUS sensor words, bit 0 first.
enum TMAVLinkSensor : std::uint8_t {
    sGyrometer,
    sAccelerometer,
    sMagnetometer,
    sAbsoluteBarometer,
    sDifferentialBarometer,
    sGPS,
    sOpticalFlow,
    sComputerVisionPosition,
    sLaserBasedPosition,
    sExternalGroundTruth,
    s3DAngularRateControl,
    sAttituteStabilization,
    sYawPosition,
    sZAltituteControl,
    sXYPostionControl,
    sMotorOutputControl,
    sRCReceiver,
};
constexpr int MAVLinkSensorCount = sRCReceiver + 1;

// Which GPS_RAW_INT values are known, bit 0 first.
enum TMAVLinkGPSValid : std::uint8_t { mavGPSHDOP, mavGPSVDOP, mavGPSGroundSpeed, mavGPSCourse, mavGPSSatellitesVisible };

// STATUSTEXT severities as the public definition numbers them; other bytes pass through unnamed.
enum TMAVSeverity : std::uint8_t {
    MAV_SEVERITY_EMERGENCY,
    MAV_SEVERITY_ALERT,
    MAV_SEVERITY_CRITICAL,
    MAV_SEVERITY_ERROR,
    MAV_SEVERITY_WARNING,
    MAV_SEVERITY_NOTICE,
    MAV_SEVERITY_INFO,
    MAV_SEVERITY_DEBUG,
};

// A REQUEST_DATA_STREAM stream id.
using TMAVDataStream = std::uint8_t;
constexpr TMAVDataStream MAVDataStreamCount = 13;   // ids 0..12
enum : TMAVDataStream {
    MAV_DATA_STREAM_ALL = 0,
    MAV_DATA_STREAM_RAW_SENSORS = 1,
    MAV_DATA_STREAM_EXTENDED_STATUS = 2,
    MAV_DATA_STREAM_RC_CHANNELS = 3,
    MAV_DATA_STREAM_RAW_CONTROLLER = 4,
    MAV_DATA_STREAM_POSITION = 6,
    MAV_DATA_STREAM_EXTRA1 = 10,
};

using TMAVModes = TEnumSet<TMAVMode, std::uint8_t>;
using TMAVLinkSensors = TEnumSet<TMAVLinkSensor, std::uint32_t>;
using TMAVLinkGPSValidData = TEnumSet<TMAVLinkGPSValid, std::uint8_t>;

// ---- Wire fields ---------------------------------------------------------------------------------------

// Reads a payload field by field, little-endian. Reading past the end raises EConvertError: callers check
// lengths first, so it only fires on a programming error.
class TWireReader {
public:
    explicit TWireReader(std::span<const std::uint8_t> Bytes) noexcept : FBytes(Bytes) {}
    std::uint8_t U8() { return static_cast<std::uint8_t>(Le(1)); }
    std::int8_t I8() { return static_cast<std::int8_t>(U8()); }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Le(2)); }
    std::int16_t I16() { return static_cast<std::int16_t>(U16()); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Le(4)); }
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
    std::uint64_t U64() { return Le(8); }
    float F32();
    // A fixed-size text field, cut at its first NUL.
    std::string Chars(size_t Size);
    template <size_t N>
    std::array<std::uint8_t, N> Bytes()
    {
        std::array<std::uint8_t, N> out{};
        for (auto& b : out)
            b = U8();
        return out;
    }

private:
    std::uint64_t Le(int Size);
    std::span<const std::uint8_t> FBytes;
    size_t FPos = 0;
};

class TWireWriter {
public:
    TWireWriter& U8(std::uint8_t V);
    TWireWriter& U16(std::uint16_t V) { return Le(V, 2); }
    TWireWriter& I16(std::int16_t V) { return Le(static_cast<std::uint16_t>(V), 2); }
    TWireWriter& U32(std::uint32_t V) { return Le(V, 4); }
    TWireWriter& I32(std::int32_t V) { return Le(static_cast<std::uint32_t>(V), 4); }
    TWireWriter& F32(float V);
    // NUL-padded to Size, cut at Size.
    TWireWriter& Chars(std::string_view Text, size_t Size);
    const std::vector<std::uint8_t>& Bytes() const noexcept { return FBytes; }

private:
    TWireWriter& Le(std::uint64_t V, int Size);
    std::vector<std::uint8_t> FBytes;
};

// ---- Message records --------------------------------------------------------------------------------------

struct TMAVHeartBeatMsg {
    static constexpr std::uint8_t ID = MAVLINK_MSG_ID_HEARTBEAT;
    static constexpr std::uint8_t Size = 9;
    std::uint32_t CustomMode = 0;
    TMAVType _Type = MAV_TYPE_GENERIC;
    TMAVAutopilot Autopilot = MAV_AUTOPILOT_GENERIC;
    TMAVModes BaseMode;
    TMAVState SystemStatus = MAV_STATE_UNINIT;
    std::uint8_t MAVLinkVersion = 0;

    static TMAVHeartBeatMsg Decode(std::span<const std::uint8_t> Payload);
    std::vector<std::uint8_t> Encode() const;
    friend bool operator==(const TMAVHeartBeatMsg&, const TMAVHeartBeatMsg&) = default;
};

struct TMAVGPSRawInt {
    std::int32_t Lat = 0, Long = 0, Alt = 0;
    std::uint16_t Eph = 0, Epv = 0, Vel = 0, CoG = 0;
    TMAVLinkGPSFixType FixType = MAV_GPS_NOFIX0;
    std::uint8_t SatellitesVisible = 0;
    friend bool operator==(const TMAVGPSRawInt&, const TMAVGPSRawInt&) = default;
};

struct TMAVGPSRawIntMsg {
    static constexpr std::uint8_t ID = MAVLINK_MSG_ID_GPS_RAW_INT;
    static constexpr std::uint8_t Size = 30;
    std::uint64_t TimeUSec = 0;
    TMAVGPSRawInt GPS;

    static TMAVGPSRawIntMsg Decode(std::span<const std::uint8_t> Payload);
    friend bool operator==(const TMAVGPSRawIntMsg&, const TMAVGPSRawIntMsg&) = default;
};

struct TMAVGPSStatusMsg {
    static constexpr std::uint8_t ID = MAVLINK_MSG_ID_GPS_STATUS;
    static constexpr std::uint8_t Size = 101;
    std::uint8_t SatellitesVisible = 0;
    std::array<std::uint8_t, 20> SatellitePrn{}, SatelliteUsed{}, SatelliteElevation{}, SatelliteAzimuth{}, SatelliteSNR{};

    static TMAVGPSStatusMsg Decode(std::span<const std::uint8_t> Payload);
    friend bool operator==(const TMAVGPSStatusMsg&, const TMAVGPSStatusMsg&) = default;
};

struct TMAVMissionItemMsg {
    static constexpr std::uint8_t ID = MAVLINK_MSG_ID_MISSION_ITEM;
    static constexpr std::uint8_t Size = 37;
    float Param1 = 0, Param2 = 0, Param3 = 0, Param4 = 0;
    float X = 0, Y = 0, Z = 0;
    std::uint16_t Sequence = 0;
    std::uint16_t Command = 0;
    std::uint8_t TargetSystem = 0, TargetComponent = 0;
    TMAVFrame Frame = MAV_FRAME_GLOBAL;
    std::uint8_t Current = 0, AutoContinue = 0;   // Boolean bytes, kept as sent
    // X and Y at full precision: MISSION_ITEM_INT carries a position in 1e-7 degrees, which a float cannot
    // hold to the centimetre. Equal to X and Y for the float form.
    double PreciseX = 0, PreciseY = 0;

    static TMAVMissionItemMsg Decode(std::span<const std::uint8_t> Payload);
    // MISSION_ITEM_INT: the same fields, X and Y scaled by 1e7 into integers for global frames.
    static TMAVMissionItemMsg DecodeInt(std::span<const std::uint8_t> Payload);
    std::vector<std::uint8_t> Encode() const;
    std::vector<std::uint8_t> EncodeInt() const;
};
using PMAVMissionItemMsg = TMAVMissionItemMsg*;
constexpr std::uint16_t MAV_CMD_NAV_WAYPOINT = 16;

struct TMAVNavControllerOutputMsg {
    static constexpr std::uint8_t ID = MAVLINK_MSG_ID_NAV_CONTROLLER_OUTPUT;
    static constexpr std::uint8_t Size = 26;
    float NavRoll = 0, NavPitch = 0, AltError = 0, AirspeedError = 0, XTrackError = 0;
    std::int16_t NavBearing = 0, TargetBearing = 0;
    std::uint16_t WaypointDistance = 0;

    static TMAVNavControllerOutputMsg Decode(std::span<const std::uint8_t> Payload);
    // Bit for bit, as the payload bytes compare: a NaN that repeats is no change.
    bool SameBytes(const TMAVNavControllerOutputMsg& Other) const noexcept;
};

// ---- Requests ----------------------------------------------------------------------------------------------

std::vector<std::uint8_t> EncodeRequestDataStream(std::uint16_t Rate, std::uint8_t TargetSystem, std::uint8_t TargetComponent,
                                                  TMAVDataStream StreamID, bool Start);
std::vector<std::uint8_t> EncodeParamRequestList(std::uint8_t TargetSystem, std::uint8_t TargetComponent);
std::vector<std::uint8_t> EncodeParamSet(float Value, std::uint8_t TargetSystem, std::uint8_t TargetComponent,
                                         std::string_view ParamID, std::uint8_t ParamType);
std::vector<std::uint8_t> EncodeMissionRequest(std::uint16_t Sequence, std::uint8_t TargetSystem, std::uint8_t TargetComponent);
std::vector<std::uint8_t> EncodeMissionAck(std::uint8_t TargetSystem, std::uint8_t TargetComponent, std::uint8_t Type);
// Index -1 asks by name; any other index asks by index, and the name is ignored by the vehicle.
std::vector<std::uint8_t> EncodeParamRequestRead(std::int16_t Index, std::uint8_t TargetSystem, std::uint8_t TargetComponent,
                                                 std::string_view ParamID);
std::vector<std::uint8_t> EncodeSetMode(std::uint32_t CustomMode, std::uint8_t TargetSystem, std::uint8_t BaseMode);
std::vector<std::uint8_t> EncodeCommandLong(const std::array<float, 7>& Params, std::uint16_t Command, std::uint8_t TargetSystem,
                                            std::uint8_t TargetComponent, std::uint8_t Confirmation);
std::vector<std::uint8_t> EncodeMissionRequestPartialList(std::int16_t StartIndex, std::int16_t EndIndex, std::uint8_t TargetSystem,
                                                          std::uint8_t TargetComponent);
std::vector<std::uint8_t> EncodeMissionSetCurrent(std::uint16_t Sequence, std::uint8_t TargetSystem, std::uint8_t TargetComponent);
// MISSION_REQUEST_LIST and MISSION_CLEAR_ALL carry only their targets.
std::vector<std::uint8_t> EncodeTargets(std::uint8_t TargetSystem, std::uint8_t TargetComponent);

// The commands sent with COMMAND_LONG.
enum TMAVCommand : std::uint16_t {
    MAV_CMD_NAV_LOITER_UNLIM = 17,
    MAV_CMD_NAV_RETURN_TO_LAUNCH = 20,
    MAV_CMD_NAV_LAND = 21,
    MAV_CMD_NAV_TAKEOFF = 22,
    MAV_CMD_DO_SET_MODE = 176,
    MAV_CMD_DO_SET_HOME = 179,
    MAV_CMD_PREFLIGHT_CALIBRATION = 241,
    MAV_CMD_MISSION_START = 300,
    MAV_CMD_COMPONENT_ARM_DISARM = 400,
};

// COMMAND_ACK's results. IN_PROGRESS came later: the command was accepted and its final result follows.
enum TMAVResult : std::uint8_t {
    MAV_RESULT_ACCEPTED = 0,
    MAV_RESULT_TEMPORARILY_REJECTED = 1,
    MAV_RESULT_DENIED = 2,
    MAV_RESULT_UNSUPPORTED = 3,
    MAV_RESULT_FAILED = 4,
    MAV_RESULT_IN_PROGRESS = 5,
    MAV_RESULT_CANCELLED = 6,
};

// PARAM_VALUE's fields.
struct TMAVParamValue {
    static constexpr std::uint8_t Size = 25;
    float Value = 0;
    std::uint16_t Count = 0, Index = 0;
    std::string ID;   // up to 16 characters
    std::uint8_t Type = 0;
    static TMAVParamValue Decode(std::span<const std::uint8_t> Payload);
};
