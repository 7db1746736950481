#pragma once
// A fake MAVLink vehicle, version 1 or 2, for tests and the simulator. It frames, checks and decodes bytes with
// its own small code, written from the public message definitions, so that it checks our protocol code instead
// of agreeing with it. It links no library of ours for the same reason.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// ---- Framing -------------------------------------------------------------------------------------------

struct TFakeFrame {
    uint8_t Seq = 0;
    uint8_t SysID = 0;
    uint8_t CompID = 0;
    uint8_t MsgID = 0;   // the fake knows no id above 255, though MAVLink 2 carries 24 bits
    std::vector<uint8_t> Payload;   // of a MAVLink 2 frame as it arrived: trailing zeros may be cut
    uint8_t Version = 1;            // 1 or 2; last, so that frames written without it stay version 1
};

// X.25 (CRC-16/MCRF4XX) accumulated over Bytes.
uint16_t FakeX25(std::span<const uint8_t> Bytes, uint16_t Crc = 0xFFFF);
// The CRC_EXTRA seed of a message id, or nothing for an id without a public definition.
std::optional<uint8_t> FakeCrcExtra(uint8_t MsgID);
// A whole frame of Frame.Version, unsigned; a MAVLink 2 payload loses its trailing zeros but keeps one byte.
// Throws std::invalid_argument for an unknown id, a payload over 255 bytes or a version other than 1 and 2.
std::vector<uint8_t> FakeEncodeFrame(const TFakeFrame& Frame);

// Splits a byte stream of either version into frames: resynchronises on 0xFE or 0xFD and drops frames whose
// checksum fails. A signed frame's signature is skipped, not checked.
class TFakeFrameParser {
public:
    // Frames completed by Bytes, in order.
    std::vector<TFakeFrame> Feed(std::span<const uint8_t> Bytes);

    uint64_t BadChecksums() const { return FBadChecksums; }
    uint64_t UnknownIDs() const { return FUnknownIDs; }   // no seed to check them with; dropped
    // Whole MAVLink 2 frames with an incompat flag other than signing: what they mean is unknown; dropped.
    uint64_t Incompatible() const { return FIncompatible; }

private:
    std::vector<uint8_t> FBuffer;   // from a start byte to the end of what has arrived
    uint64_t FBadChecksums = 0;
    uint64_t FUnknownIDs = 0;
    uint64_t FIncompatible = 0;
};

// Little-endian field writer and reader; reading past the end yields zeros.
class TFakeWriter {
public:
    TFakeWriter& U8(uint8_t V) { FBytes.push_back(V); return *this; }
    TFakeWriter& I8(int8_t V) { return U8(static_cast<uint8_t>(V)); }
    TFakeWriter& U16(uint16_t V) { return Le(V, 2); }
    TFakeWriter& I16(int16_t V) { return Le(static_cast<uint16_t>(V), 2); }
    TFakeWriter& U32(uint32_t V) { return Le(V, 4); }
    TFakeWriter& I32(int32_t V) { return Le(static_cast<uint32_t>(V), 4); }
    TFakeWriter& U64(uint64_t V) { return Le(V, 8); }
    TFakeWriter& F32(float V);
    TFakeWriter& Chars(std::string_view Text, size_t Size);   // NUL-padded, cut at Size
    std::vector<uint8_t> Take() { return std::move(FBytes); }

private:
    TFakeWriter& Le(uint64_t V, int Size);
    std::vector<uint8_t> FBytes;
};

class TFakeReader {
public:
    explicit TFakeReader(std::span<const uint8_t> Bytes) : FBytes(Bytes) {}
    uint8_t U8() { return static_cast<uint8_t>(Le(1)); }
    int8_t I8() { return static_cast<int8_t>(U8()); }
    uint16_t U16() { return static_cast<uint16_t>(Le(2)); }
    int16_t I16() { return static_cast<int16_t>(U16()); }
    uint32_t U32() { return static_cast<uint32_t>(Le(4)); }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    uint64_t U64() { return Le(8); }
    float F32();
    std::string Chars(size_t Size);   // cut at the first NUL

private:
    uint64_t Le(int Size);
    std::span<const uint8_t> FBytes;
    size_t FPos = 0;
};

// ---- Vehicle data and scripted telemetry ----------------------------------------------------------------

struct TFakeParam {
    std::string Name;    // up to 16 characters
    float Value = 0;
    uint8_t Type = 9;    // MAV_PARAM_TYPE, 9 = REAL32
    bool operator==(const TFakeParam&) const = default;
};

struct TFakeMissionItem {
    uint16_t Command = 16;   // MAV_CMD_NAV_WAYPOINT
    uint8_t Frame = 3;       // MAV_FRAME_GLOBAL_RELATIVE_ALT
    uint8_t Current = 0;
    uint8_t AutoContinue = 1;
    float Param1 = 0, Param2 = 0, Param3 = 0, Param4 = 0;
    double X = 0, Y = 0;   // degrees for global frames: MISSION_ITEM_INT carries them to 1e-7
    float Z = 0;
    bool operator==(const TFakeMissionItem&) const = default;
};

struct TFakeStreamRequest {
    uint8_t SysID = 0, CompID = 0;   // of the sender
    uint8_t TargetSystem = 0, TargetComponent = 0;
    uint8_t StreamID = 0;
    uint16_t Rate = 0;
    uint8_t StartStop = 0;
};

struct TFakeSysStatus {
    uint32_t SensorsPresent = 0, SensorsEnabled = 0, SensorsHealth = 0;
    uint16_t Load = 0, VoltageBattery = 0;
    int16_t CurrentBattery = 0;
    uint16_t DropRateComm = 0, ErrorsComm = 0;
    std::array<uint16_t, 4> ErrorsCount{};
    int8_t BatteryRemaining = 0;
};
struct TFakeAttitude {
    uint32_t TimeBootMs = 0;
    float Roll = 0, Pitch = 0, Yaw = 0, RollSpeed = 0, PitchSpeed = 0, YawSpeed = 0;
};
struct TFakeGlobalPosition {
    uint32_t TimeBootMs = 0;
    int32_t Lat = 0, Lon = 0, Alt = 0, RelativeAlt = 0;
    int16_t Vx = 0, Vy = 0, Vz = 0;
    uint16_t Hdg = 0;
};
struct TFakeGPSRaw {
    uint64_t TimeUSec = 0;
    int32_t Lat = 0, Lon = 0, Alt = 0;
    uint16_t Eph = 0xFFFF, Epv = 0xFFFF, Vel = 0xFFFF, Cog = 0xFFFF;
    uint8_t FixType = 0, SatellitesVisible = 255;
};
struct TFakeGPSStatus {
    uint8_t SatellitesVisible = 0;
    std::array<uint8_t, 20> Prn{}, Used{}, Elevation{}, Azimuth{}, Snr{};   // azimuth 0..255 for 0..360°
};
struct TFakeVFRHud {
    float Airspeed = 0, Groundspeed = 0, Alt = 0, Climb = 0;
    int16_t Heading = 0;
    uint16_t Throttle = 0;
};
struct TFakeRCChannelsRaw {
    uint32_t TimeBootMs = 0;
    std::array<uint16_t, 8> Channels{};
    uint8_t Port = 0, Rssi = 255;
};
struct TFakeRawIMU {
    uint64_t TimeUSec = 0;
    int16_t XAcc = 0, YAcc = 0, ZAcc = 0, XGyro = 0, YGyro = 0, ZGyro = 0, XMag = 0, YMag = 0, ZMag = 0;
};
struct TFakeScaledPressure {
    uint32_t TimeBootMs = 0;
    float PressAbs = 0, PressDiff = 0;
    int16_t Temperature = 0;
};
struct TFakeNavControllerOutput {
    float NavRoll = 0, NavPitch = 0, AltError = 0, AspdError = 0, XTrackError = 0;
    int16_t NavBearing = 0, TargetBearing = 0;
    uint16_t WpDist = 0;
};
// RADIO_STATUS and RADIO share this layout. Signal and noise are the radio's own 0..255 scale.
struct TFakeRadioStatus {
    uint16_t RxErrors = 0, Fixed = 0;
    uint8_t Rssi = 200, RemRssi = 120, TxBuf = 100, Noise = 40, RemNoise = 38;
};
// The ArduPilot dialect's own messages.
struct TFakeSensorOffsets {
    float MagDeclination = 0;   // radians
    int32_t RawPress = 0, RawTemp = 0;
    float GyroCalX = 0, GyroCalY = 0, GyroCalZ = 0, AccelCalX = 0, AccelCalY = 0, AccelCalZ = 0;
    int16_t MagOfsX = 0, MagOfsY = 0, MagOfsZ = 0;
};
struct TFakeMemInfo {
    uint16_t BrkVal = 0, FreeMem = 0;   // free memory in bytes
};
// The attitude estimator's health, not the attitude: gyro drift estimates (rad/s) and error averages.
struct TFakeAHRS {
    float OmegaIx = 0, OmegaIy = 0, OmegaIz = 0, AccelWeight = 0, RenormVal = 0, ErrorRP = 0, ErrorYaw = 0;
};
struct TFakeHWStatus {
    uint16_t Vcc = 0;   // board voltage, mV
    uint8_t I2CErr = 0;
};
struct TFakeWind {
    float Direction = 0;           // degrees the wind comes from
    float Speed = 0, SpeedZ = 0;   // m/s
};

// Payload encoders in wire order, base fields only (the lengths MAVLink 1 peers expect).
std::vector<uint8_t> FakeEncode(const TFakeSysStatus& M);
std::vector<uint8_t> FakeEncode(const TFakeAttitude& M);
std::vector<uint8_t> FakeEncode(const TFakeGlobalPosition& M);
std::vector<uint8_t> FakeEncode(const TFakeGPSRaw& M);
std::vector<uint8_t> FakeEncode(const TFakeGPSStatus& M);
std::vector<uint8_t> FakeEncode(const TFakeVFRHud& M);
std::vector<uint8_t> FakeEncode(const TFakeRCChannelsRaw& M);
std::vector<uint8_t> FakeEncode(const TFakeRawIMU& M);
std::vector<uint8_t> FakeEncode(const TFakeScaledPressure& M);
std::vector<uint8_t> FakeEncode(const TFakeNavControllerOutput& M);
std::vector<uint8_t> FakeEncode(const TFakeRadioStatus& M);
std::vector<uint8_t> FakeEncode(const TFakeSensorOffsets& M);
std::vector<uint8_t> FakeEncode(const TFakeMemInfo& M);
std::vector<uint8_t> FakeEncode(const TFakeAHRS& M);
std::vector<uint8_t> FakeEncode(const TFakeHWStatus& M);
std::vector<uint8_t> FakeEncode(const TFakeWind& M);

// ---- The vehicle -----------------------------------------------------------------------------------------

// What the vehicle streams once asked to. Time fields are filled in with the vehicle's own clock when sent.
struct TFakeTelemetry {
    TFakeSysStatus SysStatus;
    TFakeAttitude Attitude;
    TFakeGlobalPosition GlobalPosition;
    TFakeGPSRaw GPSRaw;
    TFakeGPSStatus GPSStatus;
    TFakeVFRHud VFRHud;
    TFakeRCChannelsRaw RCChannelsRaw;
    TFakeRawIMU RawIMU;
    TFakeScaledPressure ScaledPressure;
    TFakeNavControllerOutput NavControllerOutput;
    TFakeSensorOffsets SensorOffsets;
    TFakeMemInfo MemInfo;
    TFakeAHRS AHRS;
    TFakeHWStatus HWStatus;
    TFakeWind Wind;
    TFakeRadioStatus Radio;   // what the telemetry radio reports, when there is one (RadioPeriodMs)
};

struct TFakeVehicleOptions {
    uint8_t SysID = 1;
    uint8_t CompID = 1;
    uint8_t Autopilot = 3;      // MAV_AUTOPILOT_ARDUPILOTMEGA
    uint8_t VehicleType = 2;    // MAV_TYPE_QUADROTOR
    uint8_t BaseMode = 0x51;    // custom mode enabled, stabilize, manual input
    uint32_t CustomMode = 0;
    uint8_t SystemStatus = 3;   // MAV_STATE_STANDBY
    int HeartbeatPeriodMs = 1000;   // 0: none until ResumeHeartbeats, then every second
    std::vector<TFakeParam> Params;
    std::vector<TFakeMissionItem> Mission;
    TFakeTelemetry Telemetry;
    // The log of what arrived and the stream requests keep at least the newest LogLimit entries and at
    // most twice that; 0 keeps everything, as a test wants. A long-running simulator needs a bound.
    size_t LogLimit = 0;
    // A parameter list goes out one PARAM_VALUE every ParamIntervalMs, so that a slow radio keeps up
    // (5 ms is about what 57600 baud carries); 0 sends it all at once.
    int ParamIntervalMs = 0;
    // Above 0, the PARAM_VALUE of every index i with (i + 1) % DropParamValueEvery == 0 is left out of
    // every list download, as a lossy radio loses them; single reads and sets are always answered.
    size_t DropParamValueEvery = 0;
    // An upload asks for each mission item again when it has not come after this long, five times at most.
    int MissionItemTimeoutMs = 1500;
    // Above 0, a takeoff is acknowledged IN_PROGRESS at once and ACCEPTED this much later.
    int TakeoffProgressMs = 0;
    // Above 0, a SiK-style telemetry radio on the link reports Telemetry.Radio this often, asked or not,
    // once in each of RadioMsgIDs (109 RADIO_STATUS, 166 RADIO; others throw std::invalid_argument). It
    // speaks under its own ids and counts its own sequence numbers, as the separate device it is.
    int RadioPeriodMs = 0;
    uint8_t RadioSysID = 51;
    uint8_t RadioCompID = 68;
    std::vector<uint8_t> RadioMsgIDs{109};
    // The version everything goes out in, 1 or 2 (others throw std::invalid_argument). A vehicle in 1 moves
    // to 2 for good once a MAVLink 2 frame arrives, as autopilots answer a ground station that speaks it.
    // In 2 it fills in the extension fields today's autopilots send: COMMAND_ACK's target ids and the rest.
    uint8_t MAVLinkVersion = 1;
    // GPS_STATUS with the sky view, which today's autopilots do not send; and GPS_RAW_INT stamped with
    // UNIX time instead of the last fix's boot time, as bridges and companion computers do.
    bool SendGPSStatus = false;
    bool GPSUnixTime = false;
    // Above -1: the requests for this mission item and those after it are never answered, as a vehicle
    // whose link went quiet halfway through a download.
    int LoseMissionItemsFrom = -1;
};

// Answers as an ArduPilot autopilot of its MAV_TYPE (plane 1, rover 10 and boat 11, copter otherwise):
// COMMAND_LONG to its system and to its component or component 0 is acted on and acknowledged (arming,
// modes, return, land, loiter, mission start; a copter's takeoff switches to GUIDED and its telemetry
// climbs), SET_MODE changes the mode, and an accepted mode or arming change is followed at once by a
// heartbeat. Scripted results replace all that. Missions go both ways; parameters list, read and set.
//
// Runs on its own thread on a socket (a socketpair's end, a connected UDP or TCP socket) or on a
// pseudo-terminal's master. It does not own the descriptor: close it after the vehicle is gone. A
// pseudo-terminal's slave must be in raw mode, or the line discipline echoes and rewrites bytes; while no one
// holds the slave open, what the vehicle sends is dropped.
class TFakeVehicle {
public:
    TFakeVehicle(int Fd, TFakeVehicleOptions Options = {});
    ~TFakeVehicle();
    TFakeVehicle(const TFakeVehicle&) = delete;
    TFakeVehicle& operator=(const TFakeVehicle&) = delete;

    // Heartbeats and life cycle.
    void StopHeartbeats();
    void ResumeHeartbeats();   // also sends one at once
    void Reboot();             // sequence numbers and boot time start again; a heartbeat goes out at once
    void SetModes(uint8_t BaseMode, uint32_t CustomMode);
    void SetSystemStatus(uint8_t Status);
    uint8_t BaseMode() const;      // with MAV_MODE_FLAG_SAFETY_ARMED while armed
    uint32_t CustomMode() const;
    uint32_t TimeBootMs() const;   // since construction or the last Reboot
    uint64_t TimeUSec() const;
    uint8_t MAVLinkVersion() const { return FVersion; }   // what it sends in now; a reboot keeps it

    // Answers.
    // A scripted answer replaces the vehicle's own: the command is answered with Result (nothing: never
    // answered) and not acted on. The default one applies to every command without a result of its own.
    void SetCommandResult(uint16_t Command, std::optional<uint8_t> Result);
    void SetDefaultCommandResult(uint8_t Result);   // MAV_RESULT, 0 ACCEPTED
    std::vector<TFakeParam> Params() const;
    std::vector<TFakeMissionItem> Mission() const;
    void SetMission(std::vector<TFakeMissionItem> Items);
    std::vector<TFakeStreamRequest> StreamRequests() const;
    // Data streams as an ArduPilot autopilot groups them: 1 raw sensors (RAW_IMU, SCALED_PRESSURE,
    // SENSOR_OFFSETS), 2 extended status (SYS_STATUS, MEMINFO, GPS_RAW_INT, GPS_STATUS, NAV_CONTROLLER_OUTPUT),
    // 3 RC channels, 6 position, 10 attitude, 11 VFR_HUD, 12 extra 3 (AHRS, HWSTATUS, WIND); stream 0 sets
    // them all. The rate each runs at now, in Hz (0: stopped).
    uint16_t StreamRate(uint8_t StreamID) const;
    void SetTelemetry(const TFakeTelemetry& Telemetry);

    // Scripted telemetry, sent from the calling thread.
    void SendHeartbeat();
    void SendSysStatus(const TFakeSysStatus& M);
    void SendAttitude(const TFakeAttitude& M);
    void SendGlobalPosition(const TFakeGlobalPosition& M);
    void SendGPSRaw(const TFakeGPSRaw& M);
    void SendGPSStatus(const TFakeGPSStatus& M);
    void SendVFRHud(const TFakeVFRHud& M);
    void SendRCChannelsRaw(const TFakeRCChannelsRaw& M);
    void SendRawIMU(const TFakeRawIMU& M);
    void SendScaledPressure(const TFakeScaledPressure& M);
    void SendNavControllerOutput(const TFakeNavControllerOutput& M);
    void SendSensorOffsets(const TFakeSensorOffsets& M);
    void SendMemInfo(const TFakeMemInfo& M);
    void SendAHRS(const TFakeAHRS& M);
    void SendHWStatus(const TFakeHWStatus& M);
    void SendWind(const TFakeWind& M);
    void SendStatusText(uint8_t Severity, std::string_view Text);
    // As a SiK radio does: its own system id 51 and component 68; MsgID 109 RADIO_STATUS or 166 RADIO.
    // Unlike the radio of RadioPeriodMs, it takes the vehicle's sequence numbers.
    void SendRadioStatus(const TFakeRadioStatus& M, uint8_t MsgID = 109, uint8_t SysID = 51, uint8_t CompID = 68);
    void SendMissionCurrent(uint16_t Seq);
    void SendMissionItemReached(uint16_t Seq);
    // Any message with a known seed, under the vehicle's own sequence numbers.
    void SendRaw(uint8_t MsgID, std::span<const uint8_t> Payload, uint8_t SysID, uint8_t CompID);
    void SendRaw(uint8_t MsgID, std::span<const uint8_t> Payload);
    void WriteBytes(std::span<const uint8_t> Bytes);   // as they are, for broken frames

    // What arrived: every frame with a good checksum, in order.
    std::vector<TFakeFrame> Received() const;
    std::vector<TFakeFrame> Received(uint8_t MsgID) const;
    size_t Count(uint8_t MsgID) const;
    // The payload of the Index-th frame (from 0) of MsgID, once it has arrived.
    std::optional<std::vector<uint8_t>> WaitFor(uint8_t MsgID, std::chrono::milliseconds Timeout,
                                                size_t Index = 0) const;
    bool WaitForCount(uint8_t MsgID, size_t Count, std::chrono::milliseconds Timeout) const;
    void ClearReceived();
    uint64_t BadChecksums() const { return FBadChecksums; }
    uint64_t FramesReceived() const { return FFramesReceived; }
    uint64_t ParamValuesDropped() const { return FParamValuesDropped; }   // by DropParamValueEvery

private:
    void Run();
    void Wake();
    void Handle(const TFakeFrame& Frame);
    void HandleParamRequestRead(const TFakeFrame& Frame);
    void HandleParamRequestList(const TFakeFrame& Frame);
    void HandleParamSet(const TFakeFrame& Frame);
    void HandleRequestDataStream(const TFakeFrame& Frame);
    void HandleMissionRequestList(const TFakeFrame& Frame);
    void HandleMissionRequestPartialList(const TFakeFrame& Frame);
    void HandleMissionRequest(const TFakeFrame& Frame, bool Integer);
    void HandleMissionSetCurrent(const TFakeFrame& Frame);
    void HandleMissionClearAll(const TFakeFrame& Frame);
    void HandleMissionCount(const TFakeFrame& Frame);
    void HandleMissionItem(const TFakeFrame& Frame, bool Integer);
    void HandleCommandLong(const TFakeFrame& Frame);
    void HandleSetMode(const TFakeFrame& Frame);
    bool IsForMe(uint8_t TargetSystem) const;
    // What the vehicle does on a command nobody scripted; the MAV_RESULT to answer with.
    uint8_t Act(uint16_t Command, const std::array<float, 7>& Params, uint8_t FromSys, uint8_t FromComp);
    uint8_t Arm(float Param1);
    uint8_t ChangeMode(uint8_t Base, uint32_t Custom);   // DO_SET_MODE and SET_MODE
    uint8_t EnterMode(int Role);
    uint8_t TakeOff(uint8_t FromSys, uint8_t FromComp);
    void SwitchMode(uint8_t Base, uint32_t Custom);
    void RequestMissionItem();
    void SendParamValue(const TFakeParam& P, size_t Index, size_t Count);
    void SendMissionItem(const TFakeMissionItem& Item, uint16_t Seq, uint8_t ToSys, uint8_t ToComp, bool Integer = false);
    void SendMissionAck(uint8_t Type, uint8_t ToSys, uint8_t ToComp);
    void SendCommandAck(uint16_t Command, uint8_t Result, uint8_t ToSys, uint8_t ToComp);
    // Payload holds the extension fields too; in MAVLink 1 only its first BaseLength bytes go out.
    void SendExtended(uint8_t MsgID, std::vector<uint8_t> Payload, size_t BaseLength);
    void SendStream(uint8_t StreamID);
    // Sends the streams that are due; the time until the next one, or -1 when none runs.
    int RunStreams();
    // The same for the parameter list under way, the mission upload's next request and delayed answers.
    int SendDueParams();
    int RetryMissionRequest();
    int SendDueAcks();
    int SendDueRadio();
    // Seq: the sender's own counter, under FWriteSync. Goes out in the version of the moment.
    void SendFrame(TFakeFrame Frame, uint8_t& Seq, size_t BaseLength = SIZE_MAX);
    void Write(std::span<const uint8_t> Bytes);
    template <class T> void TrimToLimit(std::vector<T>& Log) const
    {
        const size_t limit = FOptions.LogLimit;
        if (limit > 0 && Log.size() > 2 * limit)   // in halves, so that a long log is not shifted per frame
            Log.erase(Log.begin(), Log.end() - static_cast<ptrdiff_t>(limit));
    }

    const int FFd;
    const TFakeVehicleOptions FOptions;
    int FWakeFd = -1;
    bool FIsSocket = false;

    mutable std::mutex FWriteSync;   // sequence number and whole frames on the wire
    uint8_t FSeq = 0;
    uint8_t FRadioSeq = 0;   // the radio's; a vehicle reboot leaves it
    std::chrono::steady_clock::time_point FBootTime;

    mutable std::mutex FStateSync;
    std::vector<TFakeParam> FParams;
    std::vector<TFakeMissionItem> FMission;
    std::vector<TFakeStreamRequest> FStreamRequests;
    std::map<uint16_t, std::optional<uint8_t>> FCommandResults;
    std::optional<uint8_t> FDefaultCommandResult;   // nothing: the vehicle acts
    uint8_t FBaseMode, FSystemStatus;
    uint32_t FCustomMode;
    TFakeTelemetry FTelemetry;
    std::array<uint16_t, 13> FStreamRates{};
    std::array<std::chrono::steady_clock::time_point, 13> FStreamDue{};
    struct TParamList {
        bool Running = false;
        size_t Next = 0;
        std::chrono::steady_clock::time_point Due;
    } FParamList;
    struct TMissionUpload {
        bool Running = false;
        uint16_t Count = 0;
        std::vector<TFakeMissionItem> Items;   // received so far; the next one asked for is Items.size()
        uint8_t ToSys = 0, ToComp = 0;
        int Requests = 0;   // of the item asked for now
        std::chrono::steady_clock::time_point Due;
    } FUpload;
    struct TDelayedAck {
        uint16_t Command = 0;
        uint8_t Result = 0;
        uint8_t ToSys = 0, ToComp = 0;
        std::chrono::steady_clock::time_point Due;
    };
    std::vector<TDelayedAck> FDelayedAcks;
    std::chrono::steady_clock::time_point FRadioDue;   // at once, then every RadioPeriodMs

    mutable std::mutex FLogSync;
    mutable std::condition_variable FLogChanged;
    std::vector<TFakeFrame> FLog;

    std::atomic<bool> FStopping{false};
    std::atomic<bool> FHeartbeatsOn{true};
    std::atomic<bool> FHeartbeatNow{false};
    std::atomic<uint8_t> FVersion{1};   // only ever rises, from 1 to 2
    std::atomic<uint64_t> FBadChecksums{0};
    std::atomic<uint64_t> FFramesReceived{0};
    std::atomic<uint64_t> FParamValuesDropped{0};
    std::thread FThread;   // last: starts once everything above is ready
};
