#pragma once
// The drone's sensor roles: which data set each configured role gets on a live link (its category and type,
// its report interval, and what the telemetry source reads for it), and the type by which a role finds a
// data set that does not carry its sensor's identity (a recording made with another configuration).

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

// The sensor categories and types of the drone's data sets.
namespace DroneSensorKinds {
constexpr TGUID Location{0xBFA794E4, 0xF964, 0x4FDB, {0x90, 0xF6, 0x51, 0x05, 0x6B, 0xFE, 0x4B, 0x44}};
constexpr TGUID Orientation{0x9E6C04B6, 0x96FE, 0x4954, {0xB7, 0x26, 0x68, 0x68, 0x2A, 0x47, 0x3F, 0x69}};
constexpr TGUID Motion{0xCD09DAF1, 0x3B2E, 0x4C3D, {0xB5, 0x98, 0xB5, 0xE5, 0xFF, 0x93, 0xFD, 0x46}};
constexpr TGUID Environmental{0x323439AA, 0x7F66, 0x492B, {0xBA, 0x0C, 0x73, 0xE9, 0xAA, 0x0A, 0x65, 0xD5}};
constexpr TGUID Mechanical{0x8D131D68, 0x8EF7, 0x4656, {0x80, 0xB5, 0xCC, 0xCB, 0xD9, 0x37, 0x91, 0xC5}};
constexpr TGUID Electrical{0xFB73FCD8, 0xFC4A, 0x483C, {0xAC, 0x58, 0x27, 0xB6, 0x91, 0xC6, 0xBE, 0xFF}};
constexpr TGUID FlightManagement{0x6C173E82, 0x40FB, 0x41D4, {0x93, 0x21, 0x25, 0x37, 0x27, 0xE0, 0xC2, 0x62}};
constexpr TGUID GPS{0xED4CA589, 0x327A, 0x4FF9, {0xA5, 0x60, 0x91, 0xDA, 0x4B, 0x48, 0x27, 0x5E}};
constexpr TGUID IMUPosition{0x7512F091, 0x30CF, 0x4CBE, {0x9D, 0x88, 0x73, 0xF6, 0x25, 0xC7, 0x57, 0xE5}};
constexpr TGUID Inclinometer3D{0xB84919FB, 0xEA85, 0x4976, {0x84, 0x44, 0x6F, 0x6F, 0x5C, 0x6D, 0x31, 0xDB}};
constexpr TGUID Accelerometer3D{0xC2FB0F5F, 0xE2D2, 0x4C78, {0xBC, 0xD0, 0x35, 0x2A, 0x95, 0x82, 0x81, 0x9D}};
constexpr TGUID Gyrometer3D{0x09485F5A, 0x759E, 0x42C2, {0xBD, 0x4B, 0xA3, 0x49, 0xB7, 0x5C, 0x86, 0x43}};
constexpr TGUID Compass3D{0x76B5CE0D, 0x17DD, 0x414D, {0x93, 0xA1, 0xE1, 0x27, 0xF4, 0x0B, 0xDF, 0x6E}};
constexpr TGUID AtmosphericPressure{0x0E903829, 0xFF8A, 0x4A93, {0x97, 0xDF, 0x3D, 0xCB, 0xDE, 0x40, 0x22, 0x88}};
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
