#pragma once
// The drone's sensor roles: which data set each configured role gets on a live link (its category and type,
// its report interval, and what the telemetry source reads for it), and the type by which a role finds a
// data set that does not carry its sensor's identity (a recording made with another configuration).

#include "Platform.HostSensors.h"
#include "Quelm.Record.Settings.h"
#include "System.Guid.h"
#include "Velt.Sensor.APM.h"

#include <optional>
#include <string_view>
#include <vector>

// In the order the roles are bound, first match first.
enum class TDroneRole : std::uint8_t {
    GPS, IMU, AHRS, Accelerometer, Velocimeter, Gyrometer, BaroAltimeter, RadarAltimeter, AirSpeed, Variometer, Compass,
    Thermometer, Barometer, Hygrometer, DynamicAirPressure, ImpactAirPressure, MediaRSSI, LocalDataRSSI, RemoteDataRSSI, FMS,
    AutoPilot
};
inline constexpr int DroneRoleCount = 21;

std::string_view DroneRoleName(TDroneRole Role) noexcept;
// The role's provider and sensor in the configuration.
const TSensorInformation& DroneRoleSensor(const TQuelmDroneSensors& Sensors, TDroneRole Role) noexcept;
// The sensor type a data set of the role reports; none for the roles no live data set is made for.
std::optional<TGUID> DroneRoleType(TDroneRole Role) noexcept;

// The sensor categories and types of the drone's data sets: the host sensors' own where they have them.
namespace DroneSensorKinds {
constexpr TGUID Location = HostKeys::CategoryLocation;
constexpr TGUID Orientation = HostKeys::CategoryOrientation;
constexpr TGUID Motion = HostKeys::CategoryMotion;
constexpr TGUID Environmental = HostKeys::CategoryEnvironmental;
constexpr TGUID Mechanical{0x8D131D68, 0x8EF7, 0x4656, {0x80, 0xB5, 0xCC, 0xCB, 0xD9, 0x37, 0x91, 0xC5}};
constexpr TGUID Electrical{0xFB73FCD8, 0xFC4A, 0x483C, {0xAC, 0x58, 0x27, 0xB6, 0x91, 0xC6, 0xBE, 0xFF}};
constexpr TGUID FlightManagement{0x6C173E82, 0x40FB, 0x41D4, {0x93, 0x21, 0x25, 0x37, 0x27, 0xE0, 0xC2, 0x62}};
constexpr TGUID GPS = HostKeys::TypeGPS;
constexpr TGUID IMUPosition{0x7512F091, 0x30CF, 0x4CBE, {0x9D, 0x88, 0x73, 0xF6, 0x25, 0xC7, 0x57, 0xE5}};
constexpr TGUID Inclinometer3D = HostKeys::TypeInclinometer3D;
constexpr TGUID Accelerometer3D = HostKeys::TypeAccelerometer3D;
constexpr TGUID Gyrometer3D = HostKeys::TypeGyrometer3D;
constexpr TGUID Compass3D{0x76B5CE0D, 0x17DD, 0x414D, {0x93, 0xA1, 0xE1, 0x27, 0xF4, 0x0B, 0xDF, 0x6E}};
constexpr TGUID AtmosphericPressure = HostKeys::TypeBarometer;
constexpr TGUID Voltage{0xC5484637, 0x4FB7, 0x4953, {0x98, 0xB8, 0xA5, 0x6D, 0x8A, 0xA1, 0xFB, 0x1E}};
constexpr TGUID Altimeter{0x02FCFE63, 0x28AF, 0x4930, {0x8B, 0x4E, 0x6B, 0x20, 0x3F, 0xAF, 0x8D, 0x2A}};
constexpr TGUID SignalStrength{0x0B0E7201, 0xDBDF, 0x4A6D, {0xBF, 0x90, 0xB5, 0xB3, 0x15, 0xE6, 0x1C, 0x2E}};
constexpr TGUID FMS{0x331585ED, 0x9DBF, 0x4F77, {0xB5, 0xB2, 0xD9, 0xA6, 0x36, 0xED, 0x53, 0x93}};
constexpr TGUID AutoPilot{0xEADD8E88, 0x5151, 0x4ED1, {0x8F, 0x3C, 0x26, 0x28, 0xA0, 0xA9, 0xA8, 0xD5}};
}   // namespace DroneSensorKinds

// One live data set to make: for a role, or for the first power source (Role empty).
struct TLiveDataSet {
    std::optional<TDroneRole> Role;
    TSensorInformation Sensor;
    TGUID Category, Type;
    int Interval = 0;   // ms
    TMAVSensors MAVLinkSensors;
    TAPMSensors APMSensors;
};

// The data sets a live link makes for the configuration, in the table's order: a host sensor's role when
// HostSensors (the ground station's own sensors can be read), a telemetry role when its provider reads the
// role (the autopilot's dialect, or plain MAVLink with a MAVLink reading); none for a role of another or no
// provider. GlobalPeriod: the update period of the navigation roles, ms.
std::vector<TLiveDataSet> LiveDataSets(const TQuelmDroneSensors& Sensors, int GlobalPeriod, bool HostSensors);
