#include "FakeVehicle.h"

#include <algorithm>
#include <cmath>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Message ids the vehicle speaks.
enum : uint8_t {
    idHeartbeat = 0, idSysStatus = 1, idSetMode = 11, idParamRequestRead = 20, idParamRequestList = 21,
    idParamValue = 22, idParamSet = 23, idGPSRawInt = 24, idGPSStatus = 25, idRawIMU = 27, idScaledPressure = 29,
    idAttitude = 30, idGlobalPositionInt = 33, idRCChannelsRaw = 35, idMissionRequestPartialList = 37,
    idMissionItem = 39, idMissionRequest = 40, idMissionSetCurrent = 41, idMissionCurrent = 42,
    idMissionRequestList = 43, idMissionCount = 44, idMissionClearAll = 45, idMissionItemReached = 46,
    idMissionAck = 47, idMissionRequestInt = 51, idMissionItemInt = 73, idNavControllerOutput = 62, idRequestDataStream = 66, idVFRHud = 74,
    idCommandLong = 76, idCommandAck = 77, idRadioStatus = 109, idSensorOffsets = 150, idMemInfo = 152, idAHRS = 163,
    idHWStatus = 165, idRadio = 166, idWind = 168, idStatusText = 253,
};

// MAV_MISSION_RESULT
constexpr uint8_t MissionAccepted = 0, MissionError = 1, MissionInvalidSequence = 13, MissionCancelled = 15;
constexpr int MissionRequestTries = 5;   // of one item during an upload, before giving up
constexpr uint8_t MissionTypeMission = 0;   // MAV_MISSION_TYPE: the only list this vehicle keeps

// MISSION_ITEM_INT's X and Y: global frames in 1e-7 degrees, local ones in 1e-4 metres.
double IntegerScale(uint8_t Frame)
{
    const bool local = Frame == 1 || Frame == 2 || Frame == 4 || Frame == 7 || Frame == 8 || Frame == 9;
    return local ? 1e4 : 1e7;
}

// MAV_CMD this vehicle acts on, and the MAV_RESULT it answers with.
enum : uint16_t {
    cmdNavLoiterUnlim = 17, cmdNavReturnToLaunch = 20, cmdNavLand = 21, cmdNavTakeoff = 22, cmdDoSetMode = 176,
    cmdMissionStart = 300, cmdComponentArmDisarm = 400, cmdDoSetHome = 179, cmdPreflightCalibration = 241,
};
enum : uint8_t { resAccepted = 0, resDenied = 2, resUnsupported = 3, resFailed = 4, resInProgress = 5 };

constexpr uint8_t CustomModeFlag = 0x01, ArmedFlag = 0x80;   // MAV_MODE_FLAG
constexpr uint8_t StateStandby = 3, StateActive = 4;         // MAV_STATE
constexpr float TakeoffClimbRate = 2.5f;                     // m/s

// ArduPilot's custom modes of each airframe: every number it knows, and the one for each role, or -1
// where the airframe has no such mode.
enum TModeRole { mrAuto, mrGuided, mrLoiter, mrRTL, mrLand, mrCount };
struct TModeTable {
    std::span<const uint32_t> Known;
    std::array<int, mrCount> Roles;
    bool Copter = false;
};
// STABILIZE, ACRO, ALT_HOLD, AUTO, GUIDED, LOITER, RTL, CIRCLE, LAND, POSHOLD
constexpr uint32_t CopterModes[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 16};
// MANUAL, CIRCLE, STABILIZE, FBWA, AUTO, RTL, LOITER, TAKEOFF, GUIDED
constexpr uint32_t PlaneModes[] = {0, 1, 2, 5, 10, 11, 12, 13, 15};
// MANUAL, HOLD, LOITER, AUTO, RTL, GUIDED
constexpr uint32_t RoverModes[] = {0, 4, 5, 10, 11, 15};
const TModeTable CopterTable{CopterModes, {3, 4, 5, 6, 9}, true};
const TModeTable PlaneTable{PlaneModes, {10, 15, 12, 11, -1}};   // a plane lands through its mission
const TModeTable RoverTable{RoverModes, {10, 15, -1, 11, -1}};

const TModeTable& ModesOf(uint8_t MavType)
{
    switch (MavType) {
    case 1: return PlaneTable;    // MAV_TYPE_FIXED_WING
    case 10:                      // MAV_TYPE_GROUND_ROVER
    case 11: return RoverTable;   // MAV_TYPE_SURFACE_BOAT
    default: return CopterTable;
    }
}

// A command's float parameter as a whole number up to Max (at most 0xFFFFFF, which a float holds exactly);
// nothing for a fraction or a value out of range.
std::optional<uint32_t> WholeNumber(float Value, uint32_t Max)
{
    if (!(Value >= 0 && Value <= static_cast<float>(Max)) || Value != static_cast<float>(static_cast<uint32_t>(Value)))
        return std::nullopt;
    return static_cast<uint32_t>(Value);
}

// Milliseconds from Now until Due, at least 0.
int MsUntil(std::chrono::steady_clock::time_point Due, std::chrono::steady_clock::time_point Now)
{
    return static_cast<int>(std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(Due - Now).count()));
}
// The sooner of two waits in milliseconds, where -1 is none.
int Sooner(int A, int B)
{
    return A < 0 ? B : B < 0 ? A : std::min(A, B);
}

// CRC_EXTRA seed of every message id 0..255 in the public common and ardupilotmega definitions: the low
// byte xor the high byte of the X.25 of the name and the base fields in wire order.
constexpr std::pair<uint8_t, uint8_t> CrcExtraSeeds[] = {
    {0, 50}, {1, 124}, {2, 137}, {4, 237}, {5, 217}, {6, 104}, {7, 119}, {8, 117}, {11, 89}, {20, 214},
    {21, 159}, {22, 220}, {23, 168}, {24, 24}, {25, 23}, {26, 170}, {27, 144}, {28, 67}, {29, 115}, {30, 39},
    {31, 246}, {32, 185}, {33, 104}, {34, 237}, {35, 244}, {36, 222}, {37, 212}, {38, 9}, {39, 254}, {40, 230},
    {41, 28}, {42, 28}, {43, 132}, {44, 221}, {45, 232}, {46, 11}, {47, 153}, {48, 41}, {49, 39}, {50, 78},
    {51, 196}, {54, 15}, {55, 3}, {61, 167}, {62, 183}, {63, 119}, {64, 191}, {65, 118}, {66, 148}, {67, 21},
    {69, 243}, {70, 124}, {73, 38}, {74, 20}, {75, 158}, {76, 152}, {77, 143}, {80, 14}, {81, 106}, {82, 49},
    {83, 22}, {84, 143}, {85, 140}, {86, 5}, {87, 150}, {89, 231}, {90, 183}, {91, 63}, {92, 54}, {93, 47},
    {100, 175}, {101, 102}, {102, 158}, {103, 208}, {104, 56}, {105, 93}, {106, 138}, {107, 108}, {108, 32},
    {109, 185}, {110, 84}, {111, 34}, {112, 174}, {113, 124}, {114, 237}, {115, 4}, {116, 76}, {117, 128},
    {118, 56}, {119, 116}, {120, 134}, {121, 237}, {122, 203}, {123, 250}, {124, 87}, {125, 203}, {126, 220},
    {127, 25}, {128, 226}, {129, 46}, {130, 29}, {131, 223}, {132, 85}, {133, 6}, {134, 229}, {135, 203},
    {136, 1}, {137, 195}, {138, 109}, {139, 168}, {140, 181}, {141, 47}, {142, 72}, {143, 131}, {144, 127},
    {146, 103}, {147, 154}, {148, 178}, {149, 200}, {150, 134}, {151, 219}, {152, 208}, {153, 188}, {154, 84},
    {155, 22}, {156, 19}, {157, 21}, {158, 134}, {160, 78}, {161, 68}, {162, 189}, {163, 127}, {164, 154},
    {165, 21}, {166, 21}, {167, 144}, {168, 1}, {169, 234}, {170, 73}, {171, 181}, {172, 22}, {173, 83},
    {174, 167}, {175, 138}, {176, 234}, {177, 240}, {178, 47}, {179, 189}, {180, 52}, {181, 174}, {182, 229},
    {183, 85}, {184, 159}, {185, 186}, {186, 72}, {191, 92}, {192, 36}, {193, 71}, {194, 98}, {195, 120},
    {200, 134}, {201, 205}, {214, 69}, {215, 101}, {216, 50}, {217, 202}, {218, 17}, {219, 162}, {225, 208},
    {226, 207}, {230, 163}, {231, 105}, {232, 151}, {233, 35}, {234, 150}, {235, 179}, {241, 90}, {242, 104},
    {243, 85}, {244, 95}, {245, 130}, {246, 184}, {247, 81}, {248, 8}, {249, 204}, {250, 49}, {251, 170},
    {252, 44}, {253, 83}, {254, 46},
};

constexpr uint8_t FrameStart1 = 0xFE, FrameStart2 = 0xFD;
constexpr size_t Header1 = 6;    // start, length, sequence, system, component, id
constexpr size_t Header2 = 10;   // start, length, incompat and compat flags, sequence, system, component, 3 id bytes
constexpr size_t ChecksumSize = 2, SignatureSize = 13;
constexpr uint8_t SignedFlag = 0x01;   // the only incompat flag there is

} // namespace

// ---- Framing -------------------------------------------------------------------------------------------

uint16_t FakeX25(std::span<const uint8_t> Bytes, uint16_t Crc)
{
    for (uint8_t b : Bytes) {
        uint8_t t = static_cast<uint8_t>(b ^ (Crc & 0xFF));
        t = static_cast<uint8_t>(t ^ (t << 4));
        Crc = static_cast<uint16_t>((Crc >> 8) ^ (t << 8) ^ (t << 3) ^ (t >> 4));
    }
    return Crc;
}

std::optional<uint8_t> FakeCrcExtra(uint8_t MsgID)
{
    for (auto [id, seed] : CrcExtraSeeds)
        if (id == MsgID)
            return seed;
    return std::nullopt;
}

static uint16_t FrameChecksum(std::span<const uint8_t> LengthToPayload, uint8_t Seed)
{
    const uint8_t seed[] = {Seed};
    return FakeX25(seed, FakeX25(LengthToPayload));
}

std::vector<uint8_t> FakeEncodeFrame(const TFakeFrame& Frame)
{
    const auto seed = FakeCrcExtra(Frame.MsgID);
    if (!seed)
        throw std::invalid_argument("no CRC_EXTRA seed for message id " + std::to_string(Frame.MsgID));
    if (Frame.Payload.size() > 255)
        throw std::invalid_argument("payload over 255 bytes");
    if (Frame.Version != 1 && Frame.Version != 2)
        throw std::invalid_argument("no MAVLink version " + std::to_string(Frame.Version));
    std::vector<uint8_t> payload = Frame.Payload;
    if (Frame.Version == 2) {   // the receiver zero-extends what is cut, but the first byte always goes
        while (payload.size() > 1 && payload.back() == 0)
            payload.pop_back();
        payload.resize(std::max<size_t>(payload.size(), 1));
    }
    const auto length = static_cast<uint8_t>(payload.size());
    std::vector<uint8_t> out;
    if (Frame.Version == 1)
        out = {FrameStart1, length, Frame.Seq, Frame.SysID, Frame.CompID, Frame.MsgID};
    else
        out = {FrameStart2, length, 0, 0, Frame.Seq, Frame.SysID, Frame.CompID, Frame.MsgID, 0, 0};
    out.insert(out.end(), payload.begin(), payload.end());
    const uint16_t crc = FrameChecksum(std::span(out).subspan(1), *seed);
    out.push_back(static_cast<uint8_t>(crc & 0xFF));
    out.push_back(static_cast<uint8_t>(crc >> 8));
    return out;
}

std::vector<TFakeFrame> TFakeFrameParser::Feed(std::span<const uint8_t> Bytes)
{
    std::vector<TFakeFrame> frames;
    FBuffer.insert(FBuffer.end(), Bytes.begin(), Bytes.end());
    size_t pos = 0;
    while (true) {
        const auto start = std::find_if(FBuffer.begin() + static_cast<ptrdiff_t>(pos), FBuffer.end(),
                                        [](uint8_t b) { return b == FrameStart1 || b == FrameStart2; });
        pos = static_cast<size_t>(start - FBuffer.begin());
        if (FBuffer.size() - pos < 3)   // up to a MAVLink 2 frame's incompat flags, which tell its size
            break;
        const uint8_t* h = FBuffer.data() + pos;
        const bool v2 = h[0] == FrameStart2;
        const size_t length = h[1], header = v2 ? Header2 : Header1;
        const uint8_t incompat = v2 ? h[2] : 0;
        const size_t size = header + length + ChecksumSize + (incompat & SignedFlag ? SignatureSize : 0);
        if (FBuffer.size() - pos < size)
            break;
        const uint32_t id = v2 ? h[7] | h[8] << 8 | h[9] << 16 : h[5];
        const auto seed = id <= 255 ? FakeCrcExtra(static_cast<uint8_t>(id)) : std::nullopt;
        if (!seed) {
            ++FUnknownIDs;
            ++pos;   // this start byte may have been noise: look for the next one inside
            continue;
        }
        const uint16_t sent = static_cast<uint16_t>(h[header + length] | h[header + length + 1] << 8);
        if (FrameChecksum(std::span(h + 1, header - 1 + length), *seed) != sent) {
            ++FBadChecksums;
            ++pos;
            continue;
        }
        // A real frame, but a flag we do not know may change what its bytes mean: dropped, never guessed at.
        if (incompat & ~SignedFlag) {
            ++FIncompatible;
            pos += size;
            continue;
        }
        const size_t at = v2 ? 4 : 2;   // of the sequence number, then system and component
        TFakeFrame f;
        f.Seq = h[at];
        f.SysID = h[at + 1];
        f.CompID = h[at + 2];
        f.MsgID = static_cast<uint8_t>(id);
        f.Payload.assign(h + header, h + header + length);
        f.Version = v2 ? 2 : 1;
        frames.push_back(std::move(f));
        pos += size;
    }
    FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<ptrdiff_t>(pos));
    return frames;
}

TFakeWriter& TFakeWriter::Le(uint64_t V, int Size)
{
    for (int i = 0; i < Size; ++i)
        FBytes.push_back(static_cast<uint8_t>(V >> (8 * i)));
    return *this;
}

TFakeWriter& TFakeWriter::F32(float V)
{
    return U32(std::bit_cast<uint32_t>(V));
}

TFakeWriter& TFakeWriter::Chars(std::string_view Text, size_t Size)
{
    for (size_t i = 0; i < Size; ++i)
        FBytes.push_back(i < Text.size() ? static_cast<uint8_t>(Text[i]) : 0);
    return *this;
}

uint64_t TFakeReader::Le(int Size)
{
    uint64_t v = 0;
    for (int i = 0; i < Size; ++i, ++FPos)
        if (FPos < FBytes.size())
            v |= uint64_t{FBytes[FPos]} << (8 * i);
    return v;
}

float TFakeReader::F32()
{
    return std::bit_cast<float>(U32());
}

std::string TFakeReader::Chars(size_t Size)
{
    std::string s;
    bool ended = false;
    for (size_t i = 0; i < Size; ++i) {
        const uint8_t c = U8();
        ended = ended || c == 0;
        if (!ended)
            s.push_back(static_cast<char>(c));
    }
    return s;
}

// ---- Telemetry payloads ----------------------------------------------------------------------------------

std::vector<uint8_t> FakeEncode(const TFakeSysStatus& M)
{
    TFakeWriter w;
    w.U32(M.SensorsPresent).U32(M.SensorsEnabled).U32(M.SensorsHealth).U16(M.Load).U16(M.VoltageBattery);
    w.I16(M.CurrentBattery).U16(M.DropRateComm).U16(M.ErrorsComm);
    for (uint16_t e : M.ErrorsCount)
        w.U16(e);
    return w.I8(M.BatteryRemaining).Take();
}

std::vector<uint8_t> FakeEncode(const TFakeAttitude& M)
{
    TFakeWriter w;
    w.U32(M.TimeBootMs).F32(M.Roll).F32(M.Pitch).F32(M.Yaw);
    return w.F32(M.RollSpeed).F32(M.PitchSpeed).F32(M.YawSpeed).Take();
}

std::vector<uint8_t> FakeEncode(const TFakeGlobalPosition& M)
{
    TFakeWriter w;
    w.U32(M.TimeBootMs).I32(M.Lat).I32(M.Lon).I32(M.Alt).I32(M.RelativeAlt);
    return w.I16(M.Vx).I16(M.Vy).I16(M.Vz).U16(M.Hdg).Take();
}

std::vector<uint8_t> FakeEncode(const TFakeGPSRaw& M)
{
    TFakeWriter w;
    w.U64(M.TimeUSec).I32(M.Lat).I32(M.Lon).I32(M.Alt).U16(M.Eph).U16(M.Epv).U16(M.Vel).U16(M.Cog);
    return w.U8(M.FixType).U8(M.SatellitesVisible).Take();
}

std::vector<uint8_t> FakeEncode(const TFakeGPSStatus& M)
{
    TFakeWriter w;
    w.U8(M.SatellitesVisible);
    for (const auto* column : {&M.Prn, &M.Used, &M.Elevation, &M.Azimuth, &M.Snr})
        for (uint8_t b : *column)
            w.U8(b);
    return w.Take();
}

std::vector<uint8_t> FakeEncode(const TFakeVFRHud& M)
{
    TFakeWriter w;
    w.F32(M.Airspeed).F32(M.Groundspeed).F32(M.Alt).F32(M.Climb);
    return w.I16(M.Heading).U16(M.Throttle).Take();
}

std::vector<uint8_t> FakeEncode(const TFakeRCChannelsRaw& M)
{
    TFakeWriter w;
    w.U32(M.TimeBootMs);
    for (uint16_t c : M.Channels)
        w.U16(c);
    return w.U8(M.Port).U8(M.Rssi).Take();
}

std::vector<uint8_t> FakeEncode(const TFakeRawIMU& M)
{
    TFakeWriter w;
    w.U64(M.TimeUSec).I16(M.XAcc).I16(M.YAcc).I16(M.ZAcc).I16(M.XGyro).I16(M.YGyro).I16(M.ZGyro);
    return w.I16(M.XMag).I16(M.YMag).I16(M.ZMag).Take();
}

std::vector<uint8_t> FakeEncode(const TFakeScaledPressure& M)
{
    TFakeWriter w;
    return w.U32(M.TimeBootMs).F32(M.PressAbs).F32(M.PressDiff).I16(M.Temperature).Take();
}

std::vector<uint8_t> FakeEncode(const TFakeNavControllerOutput& M)
{
    TFakeWriter w;
    w.F32(M.NavRoll).F32(M.NavPitch).F32(M.AltError).F32(M.AspdError).F32(M.XTrackError);
    return w.I16(M.NavBearing).I16(M.TargetBearing).U16(M.WpDist).Take();
}

std::vector<uint8_t> FakeEncode(const TFakeRadioStatus& M)
{
    TFakeWriter w;
    w.U16(M.RxErrors).U16(M.Fixed).U8(M.Rssi).U8(M.RemRssi).U8(M.TxBuf);
    return w.U8(M.Noise).U8(M.RemNoise).Take();
}

std::vector<uint8_t> FakeEncode(const TFakeSensorOffsets& M)
{
    TFakeWriter w;
    w.F32(M.MagDeclination).I32(M.RawPress).I32(M.RawTemp).F32(M.GyroCalX).F32(M.GyroCalY).F32(M.GyroCalZ);
    return w.F32(M.AccelCalX).F32(M.AccelCalY).F32(M.AccelCalZ).I16(M.MagOfsX).I16(M.MagOfsY).I16(M.MagOfsZ).Take();
}

std::vector<uint8_t> FakeEncode(const TFakeMemInfo& M)
{
    return TFakeWriter().U16(M.BrkVal).U16(M.FreeMem).Take();
}

std::vector<uint8_t> FakeEncode(const TFakeAHRS& M)
{
    TFakeWriter w;
    w.F32(M.OmegaIx).F32(M.OmegaIy).F32(M.OmegaIz).F32(M.AccelWeight);
    return w.F32(M.RenormVal).F32(M.ErrorRP).F32(M.ErrorYaw).Take();
}

std::vector<uint8_t> FakeEncode(const TFakeHWStatus& M)
{
    return TFakeWriter().U16(M.Vcc).U8(M.I2CErr).Take();
}

std::vector<uint8_t> FakeEncode(const TFakeWind& M)
{
    return TFakeWriter().F32(M.Direction).F32(M.Speed).F32(M.SpeedZ).Take();
}

// ---- The vehicle -----------------------------------------------------------------------------------------

TFakeVehicle::TFakeVehicle(int Fd, TFakeVehicleOptions Options)
    : FFd(Fd), FOptions(std::move(Options)), FBootTime(std::chrono::steady_clock::now()),
      FParams(FOptions.Params), FMission(FOptions.Mission), FBaseMode(FOptions.BaseMode),
      FSystemStatus(FOptions.SystemStatus), FCustomMode(FOptions.CustomMode), FTelemetry(FOptions.Telemetry)
{
    for (uint8_t id : FOptions.RadioMsgIDs)
        if (id != idRadioStatus && id != idRadio)
            throw std::invalid_argument("a radio reports with message 109 or 166, not " + std::to_string(id));
    if (FOptions.MAVLinkVersion != 1 && FOptions.MAVLinkVersion != 2)
        throw std::invalid_argument("MAVLink version 1 or 2, not " + std::to_string(FOptions.MAVLinkVersion));
    FVersion = FOptions.MAVLinkVersion;
    FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FWakeFd < 0)
        throw std::runtime_error("eventfd failed");
    struct stat st {};
    FIsSocket = fstat(FFd, &st) == 0 && S_ISSOCK(st.st_mode);
    FHeartbeatsOn = FOptions.HeartbeatPeriodMs > 0;
    FThread = std::thread([this] { Run(); });
}

TFakeVehicle::~TFakeVehicle()
{
    FStopping = true;
    Wake();
    FThread.join();
    close(FWakeFd);
}

void TFakeVehicle::Wake()
{
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(FWakeFd, &one, sizeof one);
}

void TFakeVehicle::Run()
{
    using namespace std::chrono;
    TFakeFrameParser parser;
    auto nextHeartbeat = steady_clock::now();
    auto inputPausedUntil = steady_clock::time_point{};
    const auto period = milliseconds(FOptions.HeartbeatPeriodMs > 0 ? FOptions.HeartbeatPeriodMs : 1000);
    while (!FStopping) {
        const auto now = steady_clock::now();
        if (FHeartbeatNow.exchange(false))
            nextHeartbeat = now;
        int timeoutMs = Sooner(RunStreams(), SendDueParams());
        timeoutMs = Sooner(timeoutMs, Sooner(RetryMissionRequest(), SendDueAcks()));
        timeoutMs = Sooner(timeoutMs, SendDueRadio());
        if (FHeartbeatsOn) {
            const auto untilBeat = duration_cast<milliseconds>(nextHeartbeat - now).count() + 1;
            timeoutMs = Sooner(timeoutMs, static_cast<int>(std::max<int64_t>(0, untilBeat)));
        }
        const bool inputPaused = now < inputPausedUntil;
        if (inputPaused)
            timeoutMs = Sooner(timeoutMs, 10);

        pollfd fds[2] = {{FWakeFd, POLLIN, 0}, {inputPaused ? -1 : FFd, POLLIN, 0}};
        if (poll(fds, 2, timeoutMs) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] ssize_t n = read(FWakeFd, &count, sizeof count);
            continue;   // re-read the flags that woke us
        }
        // An error is read too: a datagram the peer refused leaves one on a UDP socket, and until it is
        // read every poll reports it and every write gives up.
        if (fds[1].revents & (POLLIN | POLLERR)) {
            uint8_t buffer[2048];   // a whole UDP datagram of several frames
            const ssize_t n = read(FFd, buffer, sizeof buffer);
            if (n > 0) {
                const auto frames = parser.Feed(std::span(buffer, static_cast<size_t>(n)));
                FBadChecksums = parser.BadChecksums();   // before any answer, which a test may be waiting for
                for (const TFakeFrame& frame : frames)
                    Handle(frame);
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                inputPausedUntil = steady_clock::now() + milliseconds(10);   // peer gone, or a pty's slave closed
            }
        } else if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            inputPausedUntil = steady_clock::now() + milliseconds(10);
        }
        if (FHeartbeatsOn && steady_clock::now() >= nextHeartbeat) {
            SendHeartbeat();
            nextHeartbeat += period;
            if (nextHeartbeat < steady_clock::now())
                nextHeartbeat = steady_clock::now() + period;
        }
    }
}

void TFakeVehicle::StopHeartbeats()
{
    FHeartbeatsOn = false;
    Wake();
}

void TFakeVehicle::ResumeHeartbeats()
{
    FHeartbeatsOn = true;
    FHeartbeatNow = true;
    Wake();
}

void TFakeVehicle::Reboot()
{
    {
        std::lock_guard lock(FWriteSync);
        FSeq = 0;
        FBootTime = std::chrono::steady_clock::now();
    }
    FHeartbeatNow = true;
    Wake();
}

void TFakeVehicle::SetModes(uint8_t BaseMode, uint32_t CustomMode)
{
    std::lock_guard lock(FStateSync);
    FBaseMode = BaseMode;
    FCustomMode = CustomMode;
}

void TFakeVehicle::SetSystemStatus(uint8_t Status)
{
    std::lock_guard lock(FStateSync);
    FSystemStatus = Status;
}

uint8_t TFakeVehicle::BaseMode() const
{
    std::lock_guard lock(FStateSync);
    return FBaseMode;
}

uint32_t TFakeVehicle::CustomMode() const
{
    std::lock_guard lock(FStateSync);
    return FCustomMode;
}

uint32_t TFakeVehicle::TimeBootMs() const
{
    return static_cast<uint32_t>(TimeUSec() / 1000);
}

uint64_t TFakeVehicle::TimeUSec() const
{
    std::lock_guard lock(FWriteSync);
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - FBootTime).count());
}

void TFakeVehicle::SetCommandResult(uint16_t Command, std::optional<uint8_t> Result)
{
    std::lock_guard lock(FStateSync);
    FCommandResults[Command] = Result;
}

void TFakeVehicle::SetDefaultCommandResult(uint8_t Result)
{
    std::lock_guard lock(FStateSync);
    FDefaultCommandResult = Result;
}

std::vector<TFakeParam> TFakeVehicle::Params() const
{
    std::lock_guard lock(FStateSync);
    return FParams;
}

std::vector<TFakeMissionItem> TFakeVehicle::Mission() const
{
    std::lock_guard lock(FStateSync);
    return FMission;
}

void TFakeVehicle::SetMission(std::vector<TFakeMissionItem> Items)
{
    std::lock_guard lock(FStateSync);
    FMission = std::move(Items);
    FUpload.Running = false;   // a mission set or cleared meanwhile ends an upload
}

std::vector<TFakeStreamRequest> TFakeVehicle::StreamRequests() const
{
    std::lock_guard lock(FStateSync);
    return FStreamRequests;
}

// ---- Sending ---------------------------------------------------------------------------------------------

void TFakeVehicle::Write(std::span<const uint8_t> Bytes)
{
    // Gives up after about two seconds of a peer that does not read, so that no caller hangs.
    int waits = 0;
    while (!Bytes.empty() && !FStopping) {
        pollfd out{FFd, POLLOUT, 0};
        const int ready = poll(&out, 1, 100);
        if (ready < 0 && errno != EINTR)
            return;
        if (ready <= 0) {
            if (++waits > 20)
                return;
            continue;
        }
        // A hang-up is a pseudo-terminal whose slave nobody holds open: what the vehicle writes now would
        // reach the next reader late, or fill the buffer and stall this thread.
        if (out.revents & (POLLERR | POLLNVAL | POLLHUP))
            return;
        const ssize_t n = FIsSocket ? send(FFd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                                    : write(FFd, Bytes.data(), Bytes.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return;   // peer gone: the frame is lost, as on a radio link
        }
        Bytes = Bytes.subspan(static_cast<size_t>(n));
    }
}

void TFakeVehicle::SendFrame(TFakeFrame Frame, uint8_t& Seq, size_t BaseLength)
{
    std::lock_guard lock(FWriteSync);   // one sequence number per frame, in the order written
    Frame.Seq = Seq;
    Frame.Version = FVersion;   // read here, so that the extensions cut below match the frame they go in
    if (Frame.Version == 1 && Frame.Payload.size() > BaseLength)
        Frame.Payload.resize(BaseLength);
    const std::vector<uint8_t> bytes = FakeEncodeFrame(Frame);
    ++Seq;
    Write(bytes);
}

void TFakeVehicle::SendRaw(uint8_t MsgID, std::span<const uint8_t> Payload, uint8_t SysID, uint8_t CompID)
{
    SendFrame({0, SysID, CompID, MsgID, {Payload.begin(), Payload.end()}}, FSeq);
}

void TFakeVehicle::SendRaw(uint8_t MsgID, std::span<const uint8_t> Payload)
{
    SendRaw(MsgID, Payload, FOptions.SysID, FOptions.CompID);
}

void TFakeVehicle::SendExtended(uint8_t MsgID, std::vector<uint8_t> Payload, size_t BaseLength)
{
    SendFrame({0, FOptions.SysID, FOptions.CompID, MsgID, std::move(Payload)}, FSeq, BaseLength);
}

void TFakeVehicle::WriteBytes(std::span<const uint8_t> Bytes)
{
    std::lock_guard lock(FWriteSync);
    Write(Bytes);
}

void TFakeVehicle::SendHeartbeat()
{
    TFakeWriter w;
    {
        std::lock_guard lock(FStateSync);
        w.U32(FCustomMode).U8(FOptions.VehicleType).U8(FOptions.Autopilot).U8(FBaseMode).U8(FSystemStatus);
    }
    SendRaw(idHeartbeat, w.U8(3).Take());   // MAVLink version 3 as 1.0 vehicles send
}

void TFakeVehicle::SendSysStatus(const TFakeSysStatus& M) { SendRaw(idSysStatus, FakeEncode(M)); }
void TFakeVehicle::SendAttitude(const TFakeAttitude& M) { SendRaw(idAttitude, FakeEncode(M)); }
void TFakeVehicle::SendGlobalPosition(const TFakeGlobalPosition& M) { SendRaw(idGlobalPositionInt, FakeEncode(M)); }
void TFakeVehicle::SendGPSRaw(const TFakeGPSRaw& M) { SendRaw(idGPSRawInt, FakeEncode(M)); }
void TFakeVehicle::SendGPSStatus(const TFakeGPSStatus& M) { SendRaw(idGPSStatus, FakeEncode(M)); }
void TFakeVehicle::SendVFRHud(const TFakeVFRHud& M) { SendRaw(idVFRHud, FakeEncode(M)); }
void TFakeVehicle::SendRCChannelsRaw(const TFakeRCChannelsRaw& M) { SendRaw(idRCChannelsRaw, FakeEncode(M)); }
void TFakeVehicle::SendRawIMU(const TFakeRawIMU& M) { SendRaw(idRawIMU, FakeEncode(M)); }
void TFakeVehicle::SendScaledPressure(const TFakeScaledPressure& M) { SendRaw(idScaledPressure, FakeEncode(M)); }

void TFakeVehicle::SendNavControllerOutput(const TFakeNavControllerOutput& M)
{
    SendRaw(idNavControllerOutput, FakeEncode(M));
}

void TFakeVehicle::SendSensorOffsets(const TFakeSensorOffsets& M) { SendRaw(idSensorOffsets, FakeEncode(M)); }
void TFakeVehicle::SendMemInfo(const TFakeMemInfo& M) { SendRaw(idMemInfo, FakeEncode(M)); }
void TFakeVehicle::SendAHRS(const TFakeAHRS& M) { SendRaw(idAHRS, FakeEncode(M)); }
void TFakeVehicle::SendHWStatus(const TFakeHWStatus& M) { SendRaw(idHWStatus, FakeEncode(M)); }
void TFakeVehicle::SendWind(const TFakeWind& M) { SendRaw(idWind, FakeEncode(M)); }

void TFakeVehicle::SendStatusText(uint8_t Severity, std::string_view Text)
{
    SendRaw(idStatusText, TFakeWriter().U8(Severity).Chars(Text, 50).Take());
}

void TFakeVehicle::SendRadioStatus(const TFakeRadioStatus& M, uint8_t MsgID, uint8_t SysID, uint8_t CompID)
{
    SendRaw(MsgID, FakeEncode(M), SysID, CompID);
}

void TFakeVehicle::SendMissionCurrent(uint16_t Seq) { SendRaw(idMissionCurrent, TFakeWriter().U16(Seq).Take()); }

void TFakeVehicle::SendMissionItemReached(uint16_t Seq)
{
    SendRaw(idMissionItemReached, TFakeWriter().U16(Seq).Take());
}

void TFakeVehicle::SendParamValue(const TFakeParam& P, size_t Index, size_t Count)
{
    TFakeWriter w;
    w.F32(P.Value).U16(static_cast<uint16_t>(Count)).U16(static_cast<uint16_t>(Index)).Chars(P.Name, 16);
    SendRaw(idParamValue, w.U8(P.Type).Take());
}

void TFakeVehicle::SendMissionItem(const TFakeMissionItem& Item, uint16_t Seq, uint8_t ToSys, uint8_t ToComp, bool Integer)
{
    TFakeWriter w;
    w.F32(Item.Param1).F32(Item.Param2).F32(Item.Param3).F32(Item.Param4);
    if (Integer) {
        const double scale = IntegerScale(Item.Frame);
        w.I32(static_cast<int32_t>(std::lround(Item.X * scale))).I32(static_cast<int32_t>(std::lround(Item.Y * scale))).F32(Item.Z);
    } else {
        w.F32(static_cast<float>(Item.X)).F32(static_cast<float>(Item.Y)).F32(Item.Z);
    }
    w.U16(Seq).U16(Item.Command).U8(ToSys).U8(ToComp).U8(Item.Frame).U8(Item.Current).U8(Item.AutoContinue);
    SendExtended(Integer ? idMissionItemInt : idMissionItem, w.U8(MissionTypeMission).Take(), 37);
}

void TFakeVehicle::SendMissionAck(uint8_t Type, uint8_t ToSys, uint8_t ToComp)
{
    SendExtended(idMissionAck, TFakeWriter().U8(ToSys).U8(ToComp).U8(Type).U8(MissionTypeMission).Take(), 3);
}

// The extensions in declared order: progress, result_param2, and whom the answer is for.
void TFakeVehicle::SendCommandAck(uint16_t Command, uint8_t Result, uint8_t ToSys, uint8_t ToComp)
{
    SendExtended(idCommandAck, TFakeWriter().U16(Command).U8(Result).U8(0).I32(0).U8(ToSys).U8(ToComp).Take(), 3);
}

// ---- Receiving -------------------------------------------------------------------------------------------

bool TFakeVehicle::IsForMe(uint8_t TargetSystem) const
{
    return TargetSystem == 0 || TargetSystem == FOptions.SysID;
}

void TFakeVehicle::Handle(const TFakeFrame& Frame)
{
    // Only a frame whose checksum held gets here: noise that looks like MAVLink 2 changes nothing.
    if (Frame.Version == 2)
        FVersion = 2;
    // Records first, then the log, then answers: whoever waits on one of them finds the ones before it done.
    if (Frame.MsgID == idRequestDataStream)
        HandleRequestDataStream(Frame);
    ++FFramesReceived;
    {
        std::lock_guard lock(FLogSync);
        FLog.push_back(Frame);
        TrimToLimit(FLog);
    }
    FLogChanged.notify_all();
    switch (Frame.MsgID) {
    case idSetMode: HandleSetMode(Frame); break;
    case idParamRequestRead: HandleParamRequestRead(Frame); break;
    case idParamRequestList: HandleParamRequestList(Frame); break;
    case idParamSet: HandleParamSet(Frame); break;
    case idMissionRequestPartialList: HandleMissionRequestPartialList(Frame); break;
    case idMissionRequest: HandleMissionRequest(Frame, false); break;
    case idMissionRequestInt: HandleMissionRequest(Frame, true); break;
    case idMissionSetCurrent: HandleMissionSetCurrent(Frame); break;
    case idMissionRequestList: HandleMissionRequestList(Frame); break;
    case idMissionClearAll: HandleMissionClearAll(Frame); break;
    case idMissionCount: HandleMissionCount(Frame); break;
    case idMissionItem: HandleMissionItem(Frame, false); break;
    case idMissionItemInt: HandleMissionItem(Frame, true); break;
    case idCommandLong: HandleCommandLong(Frame); break;
    default: break;   // heartbeats, acknowledgements and the rest are only logged
    }
}

void TFakeVehicle::HandleSetMode(const TFakeFrame& Frame)
{
    TFakeReader r(Frame.Payload);
    const uint32_t customMode = r.U32();
    const uint8_t target = r.U8(), baseMode = r.U8();
    if (!IsForMe(target))
        return;
    // The ground station takes the next heartbeat as the answer: a refusal gets one too, unchanged.
    if (ChangeMode(baseMode, customMode) != resAccepted)
        SendHeartbeat();
}

void TFakeVehicle::HandleParamRequestRead(const TFakeFrame& Frame)
{
    TFakeReader r(Frame.Payload);
    const int16_t index = r.I16();
    const uint8_t target = r.U8();
    r.U8();
    const std::string name = r.Chars(16);
    if (!IsForMe(target))
        return;
    std::unique_lock lock(FStateSync);
    const size_t count = FParams.size();
    size_t at = count;
    if (index >= 0)
        at = static_cast<size_t>(index);
    else
        at = static_cast<size_t>(std::find_if(FParams.begin(), FParams.end(),
                                               [&](const TFakeParam& p) { return p.Name == name; }) - FParams.begin());
    if (at >= count)
        return;   // an unknown parameter gets no answer
    const TFakeParam p = FParams[at];
    lock.unlock();
    SendParamValue(p, at, count);
}

void TFakeVehicle::HandleParamRequestList(const TFakeFrame& Frame)
{
    if (!IsForMe(TFakeReader(Frame.Payload).U8()))
        return;
    std::lock_guard lock(FStateSync);
    FParamList = {true, 0, std::chrono::steady_clock::now()};   // a list under way starts again
}

int TFakeVehicle::SendDueParams()
{
    const size_t dropEvery = FOptions.DropParamValueEvery;
    while (true) {
        TFakeParam p;
        size_t index = 0, count = 0;
        {
            std::lock_guard lock(FStateSync);
            const auto now = std::chrono::steady_clock::now();
            if (FParamList.Running && FParamList.Next >= FParams.size())
                FParamList.Running = false;
            if (!FParamList.Running)
                return -1;
            if (now < FParamList.Due)
                return MsUntil(FParamList.Due, now);
            index = FParamList.Next++;
            count = FParams.size();
            p = FParams[index];
            FParamList.Due = now + std::chrono::milliseconds(FOptions.ParamIntervalMs);
        }
        if (dropEvery > 0 && (index + 1) % dropEvery == 0)
            ++FParamValuesDropped;
        else
            SendParamValue(p, index, count);
    }
}

void TFakeVehicle::HandleParamSet(const TFakeFrame& Frame)
{
    TFakeReader r(Frame.Payload);
    const float value = r.F32();
    const uint8_t target = r.U8();
    r.U8();
    const std::string name = r.Chars(16);
    if (!IsForMe(target))
        return;
    std::unique_lock lock(FStateSync);
    const auto it = std::find_if(FParams.begin(), FParams.end(), [&](const TFakeParam& p) { return p.Name == name; });
    if (it == FParams.end())
        return;
    it->Value = value;   // the stored type stays: a vehicle does not retype its parameters
    const TFakeParam p = *it;
    const size_t at = static_cast<size_t>(it - FParams.begin()), count = FParams.size();
    lock.unlock();
    SendParamValue(p, at, count);
}

void TFakeVehicle::HandleRequestDataStream(const TFakeFrame& Frame)
{
    TFakeReader r(Frame.Payload);
    TFakeStreamRequest q;
    q.SysID = Frame.SysID;
    q.CompID = Frame.CompID;
    q.Rate = r.U16();
    q.TargetSystem = r.U8();
    q.TargetComponent = r.U8();
    q.StreamID = r.U8();
    q.StartStop = r.U8();
    std::lock_guard lock(FStateSync);
    FStreamRequests.push_back(q);
    TrimToLimit(FStreamRequests);
    if (!IsForMe(q.TargetSystem) || q.StreamID >= FStreamRates.size())
        return;
    const uint16_t rate = q.StartStop ? q.Rate : 0;
    const auto now = std::chrono::steady_clock::now();
    for (size_t id = q.StreamID == 0 ? 1 : q.StreamID; id <= (q.StreamID == 0 ? 12u : q.StreamID); ++id) {
        FStreamRates[id] = rate;
        FStreamDue[id] = now;
    }
}

uint16_t TFakeVehicle::StreamRate(uint8_t StreamID) const
{
    std::lock_guard lock(FStateSync);
    return StreamID < FStreamRates.size() ? FStreamRates[StreamID] : 0;
}

void TFakeVehicle::SetTelemetry(const TFakeTelemetry& Telemetry)
{
    std::lock_guard lock(FStateSync);
    FTelemetry = Telemetry;
}

int TFakeVehicle::RunStreams()
{
    using namespace std::chrono;
    std::vector<uint8_t> due;
    int untilNext = -1;
    {
        std::lock_guard lock(FStateSync);
        const auto now = steady_clock::now();
        for (uint8_t id = 1; id < FStreamRates.size(); ++id) {
            if (FStreamRates[id] == 0)
                continue;
            if (now >= FStreamDue[id]) {
                due.push_back(id);
                FStreamDue[id] = std::max(FStreamDue[id] + microseconds(1'000'000 / FStreamRates[id]), now);
            }
            const int wait = static_cast<int>(duration_cast<milliseconds>(FStreamDue[id] - now).count()) + 1;
            untilNext = untilNext < 0 ? wait : std::min(untilNext, wait);
        }
    }
    for (uint8_t id : due)
        SendStream(id);
    return untilNext;
}

void TFakeVehicle::SendStream(uint8_t StreamID)
{
    TFakeTelemetry t;
    {
        std::lock_guard lock(FStateSync);
        t = FTelemetry;
    }
    const uint32_t ms = TimeBootMs();
    const uint64_t us = TimeUSec();
    t.Attitude.TimeBootMs = t.GlobalPosition.TimeBootMs = t.RCChannelsRaw.TimeBootMs = t.ScaledPressure.TimeBootMs = ms;
    t.RawIMU.TimeUSec = us;
    // ArduPilot stamps GPS_RAW_INT with its last fix's boot time, 0 before a fix; bridges and companion
    // computers send UNIX time, which a ground station must tell apart by its size.
    if (FOptions.GPSUnixTime)
        t.GPSRaw.TimeUSec = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    else
        t.GPSRaw.TimeUSec = t.GPSRaw.FixType >= 2 ? us : 0;
    // Grouped and ordered as ArduPilot does: SENSOR_OFFSETS with the raw sensors, where its older versions
    // sent it, MEMINFO right after SYS_STATUS, and the estimator, board and wind reports in EXTRA3.
    switch (StreamID) {
    case 1:
        SendRawIMU(t.RawIMU);
        SendScaledPressure(t.ScaledPressure);
        SendSensorOffsets(t.SensorOffsets);
        break;
    case 2:
        SendSysStatus(t.SysStatus);
        SendMemInfo(t.MemInfo);
        SendGPSRaw(t.GPSRaw);
        if (FOptions.SendGPSStatus)   // ArduPilot does not: the satellite count is GPS_RAW_INT's
            SendGPSStatus(t.GPSStatus);
        SendNavControllerOutput(t.NavControllerOutput);
        break;
    case 3: SendRCChannelsRaw(t.RCChannelsRaw); break;
    case 6: SendGlobalPosition(t.GlobalPosition); break;
    case 10: SendAttitude(t.Attitude); break;
    case 11: SendVFRHud(t.VFRHud); break;
    case 12:   // EXTRA3
        SendAHRS(t.AHRS);
        SendHWStatus(t.HWStatus);
        SendWind(t.Wind);
        break;
    default: break;   // streams this vehicle has nothing for
    }
}

// A fence or rally list is answered with its own count: this vehicle keeps neither, so it is empty.
void TFakeVehicle::HandleMissionRequestList(const TFakeFrame& Frame)
{
    TFakeReader r(Frame.Payload);
    if (!IsForMe(r.U8()))
        return;
    r.U8();
    const uint8_t type = Frame.Payload.size() > 2 ? Frame.Payload[2] : MissionTypeMission;
    const size_t count = type == MissionTypeMission ? Mission().size() : 0;
    TFakeWriter w;
    w.U16(static_cast<uint16_t>(count)).U8(Frame.SysID).U8(Frame.CompID).U8(type);
    SendExtended(idMissionCount, w.Take(), 4);
}

void TFakeVehicle::HandleMissionRequestPartialList(const TFakeFrame& Frame)
{
    TFakeReader r(Frame.Payload);
    const int16_t start = r.I16(), end = r.I16();
    if (!IsForMe(r.U8()))
        return;
    const std::vector<TFakeMissionItem> items = Mission();
    const int last = end < 0 || end >= static_cast<int>(items.size()) ? static_cast<int>(items.size()) - 1 : end;
    if (start < 0 || start > last || end < -1) {   // nothing to send: say so rather than keep it waiting
        SendMissionAck(MissionError, Frame.SysID, Frame.CompID);
        return;
    }
    for (int i = start; i <= last; ++i)
        SendMissionItem(items[static_cast<size_t>(i)], static_cast<uint16_t>(i), Frame.SysID, Frame.CompID);
}

// Answered in the form it was asked in, as ArduPilot does.
void TFakeVehicle::HandleMissionRequest(const TFakeFrame& Frame, bool Integer)
{
    TFakeReader r(Frame.Payload);
    const uint16_t seq = r.U16();
    if (!IsForMe(r.U8()))
        return;
    if (FOptions.LoseMissionItemsFrom >= 0 && seq >= FOptions.LoseMissionItemsFrom)
        return;
    const std::vector<TFakeMissionItem> items = Mission();
    if (seq < items.size())
        SendMissionItem(items[seq], seq, Frame.SysID, Frame.CompID, Integer);
    else
        SendMissionAck(MissionInvalidSequence, Frame.SysID, Frame.CompID);
}

void TFakeVehicle::HandleMissionSetCurrent(const TFakeFrame& Frame)
{
    TFakeReader r(Frame.Payload);
    const uint16_t seq = r.U16();
    if (!IsForMe(r.U8()))
        return;
    // MISSION_CURRENT answers whether or not the item changed: an unknown one leaves the current one.
    uint16_t current = 0;
    {
        std::lock_guard lock(FStateSync);
        const auto flagged = std::find_if(FMission.begin(), FMission.end(), [](const auto& I) { return I.Current != 0; });
        current = seq < FMission.size() ? seq : static_cast<uint16_t>(flagged == FMission.end() ? 0 : flagged - FMission.begin());
        for (size_t i = 0; i < FMission.size(); ++i)
            FMission[i].Current = i == current ? 1 : 0;
    }
    SendMissionCurrent(current);
}

void TFakeVehicle::HandleMissionClearAll(const TFakeFrame& Frame)
{
    if (!IsForMe(TFakeReader(Frame.Payload).U8()))
        return;
    SetMission({});
    SendMissionAck(MissionAccepted, Frame.SysID, Frame.CompID);
}

// An upload: MISSION_COUNT from the ground station, then the vehicle asks for every item in turn. The new
// mission replaces the old one only once it is whole.
void TFakeVehicle::HandleMissionCount(const TFakeFrame& Frame)
{
    TFakeReader r(Frame.Payload);
    const uint16_t count = r.U16();
    if (!IsForMe(r.U8()))
        return;
    if (count == 0) {
        SetMission({});
        SendMissionAck(MissionAccepted, Frame.SysID, Frame.CompID);
        return;
    }
    {
        std::lock_guard lock(FStateSync);
        FUpload = {true, count, {}, Frame.SysID, Frame.CompID, 0, {}};
    }
    RequestMissionItem();
}

void TFakeVehicle::HandleMissionItem(const TFakeFrame& Frame, bool Integer)
{
    TFakeReader r(Frame.Payload);
    TFakeMissionItem item;
    item.Param1 = r.F32();
    item.Param2 = r.F32();
    item.Param3 = r.F32();
    item.Param4 = r.F32();
    if (Integer) {
        item.X = r.I32();
        item.Y = r.I32();
    } else {
        item.X = r.F32();
        item.Y = r.F32();
    }
    item.Z = r.F32();
    const uint16_t seq = r.U16();
    item.Command = r.U16();
    const uint8_t target = r.U8();
    r.U8();
    item.Frame = r.U8();
    item.Current = r.U8();
    item.AutoContinue = r.U8();
    if (Integer) {
        item.X /= IntegerScale(item.Frame);
        item.Y /= IntegerScale(item.Frame);
    }
    if (!IsForMe(target))
        return;
    enum { Ignore, AskAgain, Refuse, Stored, Done } outcome;
    uint8_t toSys = 0, toComp = 0;
    {
        std::lock_guard lock(FStateSync);
        TMissionUpload& u = FUpload;
        toSys = u.ToSys;
        toComp = u.ToComp;
        const size_t expected = u.Items.size();
        // An item seen before is a late answer to a repeated request, and the one asked for may still
        // come; one ahead of it was skipped, so the ground station is asked again at once. Only a number
        // beyond the count can never fit.
        outcome = !u.Running || seq < expected ? Ignore : seq >= u.Count ? Refuse : seq > expected ? AskAgain : Stored;
        if (outcome == Refuse)
            u.Running = false;
        if (outcome == Stored) {
            u.Items.push_back(item);
            u.Requests = 0;
            if (u.Items.size() == u.Count) {
                FMission = std::move(u.Items);
                u = {};
                outcome = Done;
            }
        }
    }
    switch (outcome) {
    case Refuse: SendMissionAck(MissionInvalidSequence, toSys, toComp); break;
    case Done: SendMissionAck(MissionAccepted, toSys, toComp); break;
    case Stored:
    case AskAgain: RequestMissionItem(); break;
    case Ignore: break;
    }
}

// Asks for the next item of the upload, or gives it up after too many tries.
void TFakeVehicle::RequestMissionItem()
{
    uint16_t seq = 0;
    uint8_t toSys = 0, toComp = 0;
    bool giveUp = false;
    {
        std::lock_guard lock(FStateSync);
        TMissionUpload& u = FUpload;
        if (!u.Running)
            return;
        seq = static_cast<uint16_t>(u.Items.size());
        toSys = u.ToSys;
        toComp = u.ToComp;
        giveUp = ++u.Requests > MissionRequestTries;
        u.Running = !giveUp;
        u.Due = std::chrono::steady_clock::now() + std::chrono::milliseconds(FOptions.MissionItemTimeoutMs);
    }
    if (giveUp)
        SendMissionAck(MissionCancelled, toSys, toComp);
    else
        SendExtended(idMissionRequest, TFakeWriter().U16(seq).U8(toSys).U8(toComp).U8(MissionTypeMission).Take(), 4);
}

int TFakeVehicle::RetryMissionRequest()
{
    {
        std::lock_guard lock(FStateSync);
        if (!FUpload.Running)
            return -1;
        const auto now = std::chrono::steady_clock::now();
        if (now < FUpload.Due)
            return MsUntil(FUpload.Due, now);
    }
    RequestMissionItem();
    return 0;   // the loop comes back for the new due time
}

void TFakeVehicle::HandleCommandLong(const TFakeFrame& Frame)
{
    TFakeReader r(Frame.Payload);
    std::array<float, 7> params{};
    for (float& p : params)
        p = r.F32();
    const uint16_t command = r.U16();
    const uint8_t targetSystem = r.U8(), targetComponent = r.U8();
    // Addressed to another component (a camera, a gimbal): an autopilot leaves it alone and says nothing.
    if (!IsForMe(targetSystem) || (targetComponent != 0 && targetComponent != FOptions.CompID))
        return;
    std::optional<std::optional<uint8_t>> scripted;
    {
        std::lock_guard lock(FStateSync);
        if (const auto it = FCommandResults.find(command); it != FCommandResults.end())
            scripted = it->second;
        else if (FDefaultCommandResult)
            scripted = FDefaultCommandResult;
    }
    const std::optional<uint8_t> result = scripted ? *scripted : Act(command, params, Frame.SysID, Frame.CompID);
    if (result)
        SendCommandAck(command, *result, Frame.SysID, Frame.CompID);
}

uint8_t TFakeVehicle::Act(uint16_t Command, const std::array<float, 7>& Params, uint8_t FromSys, uint8_t FromComp)
{
    switch (Command) {
    case cmdComponentArmDisarm: return Arm(Params[0]);
    case cmdDoSetMode: {   // today's autopilots read the custom mode from param2
        const auto base = static_cast<uint8_t>(WholeNumber(Params[0], 0xFF).value_or(0));   // 0: denied
        return ChangeMode(base, WholeNumber(Params[1], 0xFFFF).value_or(UINT32_MAX));       // no such mode
    }
    case cmdNavReturnToLaunch: return EnterMode(mrRTL);
    case cmdNavLand: return EnterMode(mrLand);
    case cmdNavLoiterUnlim: return EnterMode(mrLoiter);
    case cmdMissionStart: return EnterMode(mrAuto);
    case cmdNavTakeoff: return TakeOff(FromSys, FromComp);
    case cmdDoSetHome:
    case cmdPreflightCalibration: return resAccepted;   // nothing to simulate
    default: return resUnsupported;   // as ArduPilot answers a command it does not carry out
    }
}

uint8_t TFakeVehicle::Arm(float Param1)
{
    const auto arm = WholeNumber(Param1, 1);
    if (!arm)
        return resUnsupported;
    {
        std::lock_guard lock(FStateSync);
        FBaseMode = static_cast<uint8_t>(*arm ? FBaseMode | ArmedFlag : FBaseMode & ~ArmedFlag);
        FSystemStatus = *arm ? StateActive : StateStandby;
    }
    SendHeartbeat();
    return resAccepted;
}

// DO_SET_MODE and SET_MODE. Only a custom mode says what to fly: base flags alone are denied.
uint8_t TFakeVehicle::ChangeMode(uint8_t Base, uint32_t Custom)
{
    if (!(Base & CustomModeFlag))
        return resDenied;
    const auto known = ModesOf(FOptions.VehicleType).Known;
    if (std::find(known.begin(), known.end(), Custom) == known.end())
        return resFailed;
    SwitchMode(Base, Custom);
    return resAccepted;
}

uint8_t TFakeVehicle::EnterMode(int Role)
{
    const int mode = ModesOf(FOptions.VehicleType).Roles[static_cast<size_t>(Role)];
    if (mode < 0)
        return resUnsupported;
    SwitchMode(BaseMode(), static_cast<uint32_t>(mode));
    return resAccepted;
}

// The base flags are taken as given, but only arming changes the armed flag.
void TFakeVehicle::SwitchMode(uint8_t Base, uint32_t Custom)
{
    {
        std::lock_guard lock(FStateSync);
        FBaseMode = static_cast<uint8_t>((Base & ~ArmedFlag) | (FBaseMode & ArmedFlag) | CustomModeFlag);
        FCustomMode = Custom;
    }
    SendHeartbeat();
}

// A copter climbs in GUIDED; a plane takes off through its mission, and a rover not at all.
uint8_t TFakeVehicle::TakeOff(uint8_t FromSys, uint8_t FromComp)
{
    if (!ModesOf(FOptions.VehicleType).Copter)
        return resUnsupported;
    if (!(BaseMode() & ArmedFlag))
        return resFailed;
    {
        std::lock_guard lock(FStateSync);
        FTelemetry.VFRHud.Climb = TakeoffClimbRate;
        FTelemetry.GlobalPosition.Vz = static_cast<int16_t>(-TakeoffClimbRate * 100);   // cm/s, down
    }
    EnterMode(mrGuided);
    if (FOptions.TakeoffProgressMs <= 0)
        return resAccepted;
    std::lock_guard lock(FStateSync);
    FDelayedAcks.push_back({cmdNavTakeoff, resAccepted, FromSys, FromComp,
                            std::chrono::steady_clock::now() + std::chrono::milliseconds(FOptions.TakeoffProgressMs)});
    return resInProgress;
}

// The radio's report once it is due, whatever the streams: the time until the next one, or -1 without a radio.
int TFakeVehicle::SendDueRadio()
{
    const int period = FOptions.RadioPeriodMs;
    if (period <= 0)
        return -1;
    TFakeRadioStatus radio;
    {
        std::lock_guard lock(FStateSync);
        const auto now = std::chrono::steady_clock::now();
        if (now < FRadioDue)
            return MsUntil(FRadioDue, now);
        FRadioDue = std::max(FRadioDue, now) + std::chrono::milliseconds(period);   // no burst after a stall
        radio = FTelemetry.Radio;
    }
    for (uint8_t id : FOptions.RadioMsgIDs)
        SendFrame({0, FOptions.RadioSysID, FOptions.RadioCompID, id, FakeEncode(radio)}, FRadioSeq);
    return period;
}

int TFakeVehicle::SendDueAcks()
{
    std::vector<TDelayedAck> due;
    int wait = -1;
    {
        std::lock_guard lock(FStateSync);
        const auto now = std::chrono::steady_clock::now();
        for (auto it = FDelayedAcks.begin(); it != FDelayedAcks.end();) {
            if (now >= it->Due) {
                due.push_back(*it);
                it = FDelayedAcks.erase(it);
            } else {
                wait = Sooner(wait, MsUntil(it->Due, now));
                ++it;
            }
        }
    }
    for (const TDelayedAck& a : due)
        SendCommandAck(a.Command, a.Result, a.ToSys, a.ToComp);
    return wait;
}

// ---- The log of what arrived -----------------------------------------------------------------------------

std::vector<TFakeFrame> TFakeVehicle::Received() const
{
    std::lock_guard lock(FLogSync);
    return FLog;
}

std::vector<TFakeFrame> TFakeVehicle::Received(uint8_t MsgID) const
{
    std::vector<TFakeFrame> frames;
    std::lock_guard lock(FLogSync);
    for (const TFakeFrame& f : FLog)
        if (f.MsgID == MsgID)
            frames.push_back(f);
    return frames;
}

size_t TFakeVehicle::Count(uint8_t MsgID) const
{
    std::lock_guard lock(FLogSync);
    return static_cast<size_t>(
        std::count_if(FLog.begin(), FLog.end(), [&](const TFakeFrame& f) { return f.MsgID == MsgID; }));
}

std::optional<std::vector<uint8_t>> TFakeVehicle::WaitFor(uint8_t MsgID, std::chrono::milliseconds Timeout,
                                                          size_t Index) const
{
    std::optional<std::vector<uint8_t>> payload;
    std::unique_lock lock(FLogSync);
    FLogChanged.wait_for(lock, Timeout, [&] {
        size_t seen = 0;
        for (const TFakeFrame& f : FLog)
            if (f.MsgID == MsgID && seen++ == Index) {
                payload = f.Payload;
                return true;
            }
        return false;
    });
    return payload;
}

bool TFakeVehicle::WaitForCount(uint8_t MsgID, size_t Count, std::chrono::milliseconds Timeout) const
{
    return Count == 0 || WaitFor(MsgID, Timeout, Count - 1).has_value();
}

void TFakeVehicle::ClearReceived()
{
    std::lock_guard lock(FLogSync);
    FLog.clear();
}
