/*
 * Turns the pilot's sensor configuration into the live data sets a link makes, and maps each role
 * to its configured sensor, its name and the type its data sets report. LiveTable gives each role
 * that can get a live data set its category, type, report interval and telemetry readings.
 * LiveDataSets walks the table in order, resolves each row's interval, looks up the role's sensor
 * through DroneRoleSensor and keeps the row only when that sensor is configured and its provider
 * serves it; the first power source comes last. DroneRoleType reads the same table.
 */
#include "Quelm.HUD.Roles.h"

#include "Velt.Sensor.Providers.h"

#include <array>

namespace {

using namespace DroneSensorKinds;

// A role of the live table: its category, type, interval (0: the global period; -1: the GPS's rule) and
// what the telemetry reads for it.
struct TTableRow {
    TDroneRole Role;
    TGUID Category, Type;
    int Interval;
    TMAVSensors MAVLink;
    TAPMSensors APM;
};

// Fifteen rows for twenty-one roles: AirSpeed, Variometer, Thermometer, Hygrometer,
// DynamicAirPressure and ImpactAirPressure have no row, so they never get a live data set and
// DroneRoleType gives them no type. BaroAltimeter and MediaRSSI have empty telemetry sets, so only
// the host provider can serve them.
const std::array<TTableRow, 15> LiveTable{{
    {TDroneRole::GPS, Location, GPS, -1, {mavsGPS}, {}},
    {TDroneRole::IMU, Location, IMUPosition, 0, {mavsIMU}, {}},
    {TDroneRole::AHRS, Orientation, Inclinometer3D, 0, {mavsAttitude}, {}},
    {TDroneRole::Accelerometer, Motion, Accelerometer3D, 0, {mavsLinearAcceleration}, {}},
    {TDroneRole::Velocimeter, Motion, Accelerometer3D, 0, {mavsLinearVelocity}, {}},
    {TDroneRole::Gyrometer, Motion, Gyrometer3D, 0, {mavsAttitudeVelocity}, {}},
    {TDroneRole::BaroAltimeter, Location, Altimeter, 200, {}, {}},
    {TDroneRole::RadarAltimeter, Location, Altimeter, 200, {mavsRadarAltitude}, {}},
    {TDroneRole::Compass, Orientation, Compass3D, 200, {mavsComputedMagneticCompass}, {}},
    {TDroneRole::Barometer, Environmental, AtmosphericPressure, 200, {mavsPressure}, {}},
    {TDroneRole::MediaRSSI, Mechanical, SignalStrength, 500, {}, {}},
    {TDroneRole::LocalDataRSSI, Mechanical, SignalStrength, 500, {mavsLocalRSSI}, {}},
    {TDroneRole::RemoteDataRSSI, Mechanical, SignalStrength, 500, {}, {apmsRadio}},
    {TDroneRole::FMS, FlightManagement, FMS, 500, {mavsFMS}, {}},
    {TDroneRole::AutoPilot, FlightManagement, AutoPilot, 500, {mavsAutoPilot}, {}},
}};

// A provider equal to a default-constructed TGUID counts as not configured, and such a role gets
// no data set.
bool Configured(const TSensorInformation& Sensor)
{
    return Sensor.Provider != TGUID{};
}

// Whether the role's provider reads it: the ground station's sensors, or the telemetry when it has a
// reading for the role.
bool Served(const TSensorInformation& Sensor, TMAVSensors MAVLink, TAPMSensors APM, bool HostSensors)
{
    // The host provider is served whenever the ground station's sensors can be read, whatever the
    // row's telemetry readings are.
    if (Sensor.Provider == HostSensorProviderID)
        return HostSensors;
    // The autopilot's dialect reads both kinds. For example, RemoteDataRSSI carries only
    // apmsRadio, so APMProviderID serves it but MAVLinkProviderID does not.
    if (Sensor.Provider == APMProviderID)
        return MAVLink.Bits() != 0 || APM.Bits() != 0;
    if (Sensor.Provider == MAVLinkProviderID)
        return MAVLink.Bits() != 0;
    // Any other provider gets no live data set.
    return false;
}

} // namespace

std::string_view DroneRoleName(TDroneRole Role) noexcept
{
    // Kept in TDroneRole's order and indexed by its underlying value, so this array must change
    // together with the enum and DroneRoleCount.
    static constexpr std::string_view Names[DroneRoleCount] = {
        "GPS", "IMU", "AHRS", "Accelerometer", "Velocimeter", "Gyrometer", "BaroAltimeter", "RadarAltimeter", "AirSpeed",
        "Variometer", "Compass", "Thermometer", "Barometer", "Hygrometer", "DynamicAirPressure", "ImpactAirPressure",
        "MediaRSSI", "LocalDataRSSI", "RemoteDataRSSI", "FMS", "AutoPilot"};
    return Names[static_cast<int>(Role)];
}

const TSensorInformation& DroneRoleSensor(const TQuelmDroneSensors& S, TDroneRole Role) noexcept
{
    switch (Role) {
    case TDroneRole::GPS: return S.INS.GPS;
    case TDroneRole::IMU: return S.INS.IMU;
    case TDroneRole::AHRS: return S.INS.AHRS;
    case TDroneRole::Accelerometer: return S.INS.Accelerometer;
    case TDroneRole::Velocimeter: return S.INS.Velocimeter;
    case TDroneRole::Gyrometer: return S.INS.Gyrometer;
    case TDroneRole::BaroAltimeter: return S.Altimeters.BaroAltimeter;
    case TDroneRole::RadarAltimeter: return S.Altimeters.RadarAltimeter;
    case TDroneRole::AirSpeed: return S.Speedometers.AirSpeed;
    case TDroneRole::Variometer: return S.Speedometers.Variometer;
    case TDroneRole::Compass: return S.Compass;
    case TDroneRole::Thermometer: return S.Altimeters.Thermometer;
    case TDroneRole::Barometer: return S.Barometer;
    case TDroneRole::Hygrometer: return S.Altimeters.Hygrometer;
    case TDroneRole::DynamicAirPressure: return S.Speedometers.DynamicAirPressure;
    case TDroneRole::ImpactAirPressure: return S.Speedometers.ImpactAirPressure;
    case TDroneRole::MediaRSSI: return S.Communications.MediaRSSI;
    case TDroneRole::LocalDataRSSI: return S.Communications.LocalDataRSSI;
    case TDroneRole::RemoteDataRSSI: return S.Communications.RemoteDataRSSI;
    case TDroneRole::FMS: return S.FMS;
    case TDroneRole::AutoPilot: return S.AutoPilot;
    }
    // Reached only for a value outside the enum; it still returns a valid reference.
    return S.FMS;
}

std::optional<TGUID> DroneRoleType(TDroneRole Role) noexcept
{
    // First match in table order. Velocimeter therefore reports Accelerometer3D, the same type as
    // Accelerometer.
    for (const TTableRow& row : LiveTable)
        if (row.Role == Role)
            return row.Type;
    return std::nullopt;
}

std::vector<TLiveDataSet> LiveDataSets(const TQuelmDroneSensors& Sensors, int GlobalPeriod, bool HostSensors)
{
    std::vector<TLiveDataSet> sets;
    // The filter shared by the roles and the power source: a set is made only for a configured
    // sensor whose provider serves one of the given readings.
    const auto add = [&](std::optional<TDroneRole> Role, const TSensorInformation& Sensor, const TGUID& Category, const TGUID& Type,
                         int Interval, TMAVSensors MAVLink, TAPMSensors APM) {
        if (Configured(Sensor) && Served(Sensor, MAVLink, APM, HostSensors))
            sets.push_back({Role, Sensor, Category, Type, Interval, MAVLink, APM});
    };
    for (const TTableRow& row : LiveTable) {
        // For example, with GlobalPeriod 100 the IMU row reports every 100 ms. The GPS row reports
        // every 500 ms when an IMU is configured and every 100 ms when none is.
        int interval = row.Interval;
        if (interval == 0)
            interval = GlobalPeriod;
        else if (interval < 0)   // the GPS leads the position only without an IMU
            interval = Configured(Sensors.INS.IMU) ? 500 : GlobalPeriod;
        // The sensor and its provider come from the configuration, not from the table, so the same
        // row may be served on one configuration and dropped on another.
        add(row.Role, DroneRoleSensor(Sensors, row.Role), row.Category, row.Type, interval, row.MAVLink, row.APM);
    }
    // Only the first power source has a data set: a battery's voltage, or the fuel of the others.
    const TPowerSource& power = Sensors.PowerSources[0];
    // An electrical source gets a Voltage set read from mavsVoltage. Glow and gas sources get a
    // set with no telemetry readings, so only the host provider can serve them. Any other power
    // type gets none.
    if (power.PowerType == pstElectrical)
        add(std::nullopt, power.Sensor, Electrical, Voltage, 500, {mavsVoltage}, {});
    else if (power.PowerType == pstGlow || power.PowerType == pstGas)
        add(std::nullopt, power.Sensor, Mechanical, SignalStrength, 500, {}, {});
    return sets;
}
