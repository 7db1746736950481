#include "VehicleSimulator.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr auto TickPeriod = 20ms;
constexpr size_t LogLimit = 1000;   // frames from the ground station kept for Vehicle().Received()

// MAV_PARAM_TYPE of the values below.
enum : uint8_t { ptInt8 = 2, ptInt16 = 4, ptInt32 = 6, ptReal32 = 9 };

std::vector<TFakeParam> SimParams(const TSimOptions& Options, double CruiseHeight)
{
    const bool plane = Options.Type == TSimVehicleType::Plane;
    const float swType = Options.Type == TSimVehicleType::Copter ? 10.0f : plane ? 0.0f : 20.0f;
    // Each type names its cruising speed its own way, in its own unit.
    const TFakeParam speed = Options.Type == TSimVehicleType::Copter
                                 ? TFakeParam{"WPNAV_SPEED", static_cast<float>(Options.Speed * 100), ptReal32}
                             : plane ? TFakeParam{"TRIM_ARSPD_CM", static_cast<float>(Options.Speed * 100), ptInt32}
                                     : TFakeParam{"CRUISE_SPEED", static_cast<float>(Options.Speed), ptReal32};
    return {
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
        {"BATT_CAPACITY", Options.Type == TSimVehicleType::Copter ? 10000.0f : 8000.0f, ptInt32},
        {"FENCE_ENABLE", 0, ptInt8},
        {"RTL_ALT", static_cast<float>(CruiseHeight * 100), ptInt32},   // cm
        {"WP_RADIUS", 10, ptInt16},
        speed,
        {"SR0_RAW_SENS", 2, ptInt16},
        {"SR0_EXT_STAT", 2, ptInt16},
        {"SR0_RC_CHAN", 2, ptInt16},
        {"SR0_POSITION", 3, ptInt16},
        {"SR0_EXTRA1", 10, ptInt16},
        {"SR0_EXTRA2", 4, ptInt16},
        {"LOG_BITMASK", 830, ptInt32},
    };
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
