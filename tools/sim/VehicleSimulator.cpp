#include "VehicleSimulator.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr auto TickPeriod = 20ms;
constexpr size_t LogLimit = 1000;   // frames from the ground station kept for Vehicle().Received()
constexpr int ParamIntervalMs = 5;   // between PARAM_VALUE frames of a list: about what 57600 baud carries

// MAV_PARAM_TYPE of the values below.
enum : uint8_t { ptInt8 = 2, ptInt16 = 4, ptInt32 = 6, ptReal32 = 9 };

// Adds Prefix + n + Infix + field for n from First to Last, as autopilots number their channels and ports.
void AddNumbered(std::vector<TFakeParam>& To, std::string_view Prefix, int First, int Last, std::string_view Infix,
                 std::initializer_list<TFakeParam> Fields)
{
    for (int n = First; n <= Last; ++n)
        for (const TFakeParam& f : Fields)
            To.push_back({std::string(Prefix) + std::to_string(n) + std::string(Infix) + f.Name, f.Value, f.Type});
}

// The three rate controllers (roll, pitch, yaw or their like) under each type's own names.
void AddRateControllers(std::vector<TFakeParam>& To, TSimVehicleType Type)
{
    static const char* const copter[] = {"ATC_RAT_RLL_", "ATC_RAT_PIT_", "ATC_RAT_YAW_"};
    static const char* const plane[] = {"RLL_RATE_", "PTCH_RATE_", "YAW_RATE_"};
    static const char* const rover[] = {"ATC_STR_RAT_", "ATC_SPEED_", "ATC_BAL_"};
    const auto& prefixes = Type == TSimVehicleType::Copter ? copter : Type == TSimVehicleType::Plane ? plane : rover;
    for (const char* prefix : prefixes)
        for (const TFakeParam& f : std::initializer_list<TFakeParam>{
                 {"P", 0.135f, ptReal32}, {"I", 0.135f, ptReal32}, {"D", 0.0036f, ptReal32}, {"IMAX", 0.5f, ptReal32},
                 {"FF", 0, ptReal32}, {"FLTT", 20, ptReal32}, {"FLTE", 0, ptReal32}, {"FLTD", 20, ptReal32}})
            To.push_back({prefix + f.Name, f.Value, f.Type});
}

// Calibration offsets and scales of three compasses and three inertial units, per axis: COMPASS_OFS2_X,
// INS_ACC3SCAL_Z.
void AddCalibrations(std::vector<TFakeParam>& To)
{
    struct Kind {
        const char* Prefix;
        const char* Suffix;
        float Value;
    } kinds[] = {
        {"COMPASS_OFS", "", SimCompassOffset}, {"COMPASS_DIA", "", 1}, {"COMPASS_ODI", "", 0},
        {"INS_ACC", "OFFS", SimAccelOffset}, {"INS_ACC", "SCAL", 1}, {"INS_GYR", "OFFS", SimGyroOffset},
    };
    for (const Kind& k : kinds)
        for (const char* unit : {"", "2", "3"})
            for (const char* axis : {"_X", "_Y", "_Z"})
                To.push_back({std::string(k.Prefix) + unit + k.Suffix + axis, k.Value, ptReal32});
}

// About 350 parameters, as many as an autopilot's list runs to: what the ground station reads by name
// first, then the numbered ones of each subsystem.
std::vector<TFakeParam> SimParams(const TSimOptions& Options, double CruiseHeight)
{
    const bool copter = Options.Type == TSimVehicleType::Copter, plane = Options.Type == TSimVehicleType::Plane;
    const float swType = copter ? 10.0f : plane ? 0.0f : 20.0f;
    // Each type names its cruising speed its own way, in its own unit.
    const TFakeParam speed = copter  ? TFakeParam{"WPNAV_SPEED", static_cast<float>(Options.Speed * 100), ptReal32}
                             : plane ? TFakeParam{"TRIM_ARSPD_CM", static_cast<float>(Options.Speed * 100), ptInt32}
                                     : TFakeParam{"CRUISE_SPEED", static_cast<float>(Options.Speed), ptReal32};
    std::vector<TFakeParam> params = {
        {"SYSID_THISMAV", 1, ptInt16},
        {"SYSID_MYGCS", 255, ptInt16},
        {"SYSID_SW_TYPE", swType, ptInt8},
        {"ARMING_CHECK", 1, ptInt32},
        {"MAG_ENABLE", 1, ptInt8},
        {"COMPASS_USE", 1, ptInt8},
        {"ARSPD_ENABLE", plane ? 1.0f : 0.0f, ptInt8},
        {"SONAR_ENABLE", 0, ptInt8},
        {"GPS_TYPE", 1, ptInt8},
        {"BATT_MONITOR", 4, ptInt8},   // voltage and current
        {"BATT_CAPACITY", copter ? 10000.0f : 8000.0f, ptInt32},
        {"BATT_LOW_VOLT", 10.5f, ptReal32},
        {"BATT_CRT_VOLT", 10.0f, ptReal32},
        {"BATT_FS_LOW_ACT", 2, ptInt8},   // return to launch
        {"FENCE_ENABLE", 0, ptInt8},
        {"RTL_ALT", static_cast<float>(CruiseHeight * 100), ptInt32},   // cm
        {"WP_RADIUS", 10, ptInt16},
        speed,
        {"LOG_BITMASK", 830, ptInt32},
        {"RCMAP_ROLL", 1, ptInt8},
        {"RCMAP_PITCH", 2, ptInt8},
        {"RCMAP_THROTTLE", 3, ptInt8},
        {"RCMAP_YAW", 4, ptInt8},
    };
    // Flight modes on the mode switch, each a custom mode of its type.
    const std::array<float, 6> modes = copter ? std::array<float, 6>{0, 2, 5, 3, 6, 9}
                                       : plane ? std::array<float, 6>{0, 2, 5, 10, 11, 12}
                                               : std::array<float, 6>{0, 4, 10, 11, 15, 0};
    const char* modePrefix = Options.Type == TSimVehicleType::Rover ? "MODE" : "FLTMODE";
    for (size_t i = 0; i < modes.size(); ++i)
        params.push_back({modePrefix + std::to_string(i + 1), modes[i], ptInt8});
    params.push_back({std::string(modePrefix) + "_CH", 5, ptInt8});

    AddNumbered(params, "RC", 1, 16, "_", {{"MIN", 1100, ptInt16}, {"MAX", 1900, ptInt16}, {"TRIM", 1500, ptInt16},
                                            {"REVERSED", 0, ptInt8}, {"DZ", 20, ptInt16}, {"OPTION", 0, ptInt16}});
    AddNumbered(params, "SERVO", 1, 16, "_", {{"MIN", 1100, ptInt16}, {"MAX", 1900, ptInt16}, {"TRIM", 1500, ptInt16},
                                               {"REVERSED", 0, ptInt8}, {"FUNCTION", 0, ptInt16}});
    // The outputs that drive something: motors 1-4 of a copter, a plane's surfaces and throttle, a rover's
    // steering and throttle.
    const std::vector<float> functions = copter ? std::vector<float>{33, 34, 35, 36}
                                         : plane ? std::vector<float>{4, 19, 70, 21}
                                                 : std::vector<float>{26, 0, 70};
    for (size_t i = 0; i < functions.size(); ++i)
        for (TFakeParam& p : params)
            if (p.Name == "SERVO" + std::to_string(i + 1) + "_FUNCTION")
                p.Value = functions[i];

    // Stream rates of the four telemetry ports; port 0 (USB) with the rates a ground station is given.
    AddNumbered(params, "SR", 0, 0, "_", {{"RAW_SENS", 2, ptInt16}, {"EXT_STAT", 2, ptInt16}, {"RC_CHAN", 2, ptInt16},
                                          {"RAW_CTRL", 0, ptInt16}, {"POSITION", 3, ptInt16}, {"EXTRA1", 10, ptInt16},
                                          {"EXTRA2", 4, ptInt16}, {"EXTRA3", 2, ptInt16}, {"PARAMS", 10, ptInt16},
                                          {"ADSB", 0, ptInt16}});
    AddNumbered(params, "SR", 1, 3, "_", {{"RAW_SENS", 0, ptInt16}, {"EXT_STAT", 0, ptInt16}, {"RC_CHAN", 0, ptInt16},
                                          {"RAW_CTRL", 0, ptInt16}, {"POSITION", 0, ptInt16}, {"EXTRA1", 0, ptInt16},
                                          {"EXTRA2", 0, ptInt16}, {"EXTRA3", 0, ptInt16}, {"PARAMS", 0, ptInt16},
                                          {"ADSB", 0, ptInt16}});
    // Serial ports: baud rate in thousands, protocol 2 MAVLink 2 or 5 GPS.
    AddNumbered(params, "SERIAL", 0, 7, "_", {{"BAUD", 57, ptInt32}, {"PROTOCOL", 2, ptInt8}, {"OPTIONS", 0, ptInt16}});
    AddRateControllers(params, Options.Type);
    AddCalibrations(params);
    return params;
}

} // namespace

TFakeVehicleOptions SimVehicleOptions(const TSimOptions& Options)
{
    const TSimFlight flight(Options);
    TFakeVehicleOptions o;
    switch (Options.Type) {
    case TSimVehicleType::Copter: o.VehicleType = 2; o.CustomMode = 3; break;   // quadrotor, AUTO
    case TSimVehicleType::Plane: o.VehicleType = 1; o.CustomMode = 10; break;   // fixed wing, AUTO
    case TSimVehicleType::Rover: o.VehicleType = 10; o.CustomMode = 10; break;  // ground rover, AUTO
    }
    o.Autopilot = 3;
    o.BaseMode = 0x9D;      // armed, stabilised, guided, auto, custom mode
    o.SystemStatus = 4;     // MAV_STATE_ACTIVE: it flies from the start
    o.Params = SimParams(Options, flight.CruiseHeight());
    o.Mission = flight.Mission();
    o.Telemetry = flight.At(0);
    o.LogLimit = LogLimit;
    o.ParamIntervalMs = ParamIntervalMs;
    o.RadioPeriodMs = 1000;   // a SiK radio reports about once a second
    o.RadioSysID = Options.RadioSysID;
    o.MAVLinkVersion = Options.MAVLinkVersion;
    return o;
}

TVehicleSimulator::TVehicleSimulator(int Fd, const TSimOptions& Options)
    : FFlight(Options), FStart(std::chrono::steady_clock::now()), FVehicle(Fd, SimVehicleOptions(Options)),
      FTelemetry(FFlight.At(0)), FThread([this] { Run(); })
{
}

TVehicleSimulator::~TVehicleSimulator()
{
    {
        std::lock_guard lock(FSync);
        FStopping = true;
    }
    FWake.notify_all();
    FThread.join();
}

TFakeTelemetry TVehicleSimulator::Telemetry() const
{
    std::lock_guard lock(FSync);
    return FTelemetry;
}

double TVehicleSimulator::Elapsed() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
}

void TVehicleSimulator::Run()
{
    uint16_t waypoint = FFlight.NextWaypoint(0);
    auto due = FStart;
    std::unique_lock lock(FSync);
    while (!FStopping) {
        lock.unlock();
        const double seconds = Elapsed();
        const TFakeTelemetry telemetry = FFlight.At(seconds);
        FVehicle.SetTelemetry(telemetry);
        // As an autopilot flying a mission reports its progress, unasked.
        if (const uint16_t next = FFlight.NextWaypoint(seconds); next != waypoint) {
            FVehicle.SendMissionItemReached(waypoint);
            FVehicle.SendMissionCurrent(next);
            waypoint = next;
        }
        lock.lock();
        FTelemetry = telemetry;
        // A tick that came late is not made up for: the next one is a whole period away.
        due = std::max(due + TickPeriod, std::chrono::steady_clock::now());
        FWake.wait_until(lock, due, [this] { return FStopping; });
    }
}

TSimPty::TSimPty()
{
    FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (FMaster < 0)
        throw std::system_error(errno, std::generic_category(), "posix_openpt");
    try {
        char name[128];
        if (grantpt(FMaster) != 0 || unlockpt(FMaster) != 0)
            throw std::system_error(errno, std::generic_category(), "grantpt");
        if (const int error = ptsname_r(FMaster, name, sizeof name); error != 0)
            throw std::system_error(error, std::generic_category(), "ptsname_r");
        FSlavePath = name;
        // Raw mode stays set while the master is open; once the slave closes again, the master reports a
        // hang-up and the vehicle drops what it writes instead of queueing it for the next ground station.
        const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0)
            throw std::system_error(errno, std::generic_category(), FSlavePath);
        termios raw{};
        const bool set = tcgetattr(slave, &raw) == 0 && (cfmakeraw(&raw), tcsetattr(slave, TCSANOW, &raw) == 0);
        const int error = errno;
        close(slave);
        if (!set)
            throw std::system_error(error, std::generic_category(), "tcsetattr");
    } catch (...) {
        close(FMaster);
        throw;
    }
}

TSimPty::~TSimPty()
{
    close(FMaster);
}
