// The drone's telemetry model: the live data sets a configuration asks for, and the simulated vehicle on a
// pseudo-terminal moving the drone through the role sensors bound to them, with the window told in order.

#include "Quelm.HUD.Drone.h"
#include "Velt.Sensor.Providers.h"
#include "VehicleSimulator.h"
#include "WorldFixture.h"

#include "Eventually.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <numbers>

using namespace std::chrono_literals;

namespace {

// Binds a role to the given provider with a fresh ID, so every role in a test names a sensor of
// its own.
TSensorInformation Role(const TGUID& Provider)
{
    return {Provider, TGUID::Create()};
}

} // namespace

TEST(DroneRoles, ALiveLinkMakesADataSetForEachRoleItsProviderReads)
{
    TQuelmDroneSensors sensors;
    sensors.INS.GPS = Role(MAVLinkProviderID);
    sensors.INS.AHRS = Role(APMProviderID);
    sensors.Altimeters.BaroAltimeter = Role(MAVLinkProviderID);          // nothing MAVLink reads for it
    sensors.Communications.RemoteDataRSSI = Role(APMProviderID);         // the dialect's radio
    sensors.Communications.LocalDataRSSI = Role(MAVLinkProviderID);
    sensors.Compass = Role(HostSensorProviderID);                        // the station's own, when it has them
    sensors.FMS = Role(MAVLinkProviderID);
    sensors.PowerSources[0] = {pstElectrical, Role(MAVLinkProviderID), 10, 12.6f};
    // Names each data set by its role; a set with no role is listed as "PowerSource", which is the
    // only such set these sensors yield.
    const auto roles = [](const std::vector<TLiveDataSet>& Sets) {
        std::vector<std::string> names;
        for (const TLiveDataSet& set : Sets)
            names.emplace_back(set.Role ? DroneRoleName(*set.Role) : "PowerSource");
        return names;
    };
    const std::vector<TLiveDataSet> sets = LiveDataSets(sensors, 20, false);
    // The order is set by LiveDataSets, not by the assignments above: LocalDataRSSI comes before
    // RemoteDataRSSI. The barometric altimeter on MAVLink yields no set, and the station's compass
    // yields none while the last argument is false.
    EXPECT_EQ(roles(sets), (std::vector<std::string>{"GPS", "AHRS", "LocalDataRSSI", "RemoteDataRSSI", "FMS", "PowerSource"}));
    EXPECT_EQ(sets[0].Interval, 20) << "without an IMU the GPS gives the position at the global period";
    EXPECT_EQ(sets[1].Interval, 20);
    // The local radio's reading gets 500, not the global period of 20 passed in.
    EXPECT_EQ(sets[2].Interval, 500);
    EXPECT_EQ(sets[5].Type, DroneSensorKinds::Voltage);
    EXPECT_EQ(sets[5].Sensor, sensors.PowerSources[0].Sensor);
    // With the station's sensors readable, the Compass set takes index 2, ahead of LocalDataRSSI.
    EXPECT_EQ(roles(LiveDataSets(sensors, 20, true))[2], "Compass") << "the station's own sensors, once it can read them";

    // Binding an IMU changes the GPS set's interval from 20 to 500.
    sensors.INS.IMU = Role(MAVLinkProviderID);
    EXPECT_EQ(LiveDataSets(sensors, 20, false)[0].Interval, 500) << "with an IMU the GPS only corrects it";
}

namespace {

// The world at the simulated vehicle's home, the drone on its ground, and the window's messages.
struct TDroneScene : TWorldFixture {
    // The base constructor reads Sim before the members exist; Sim is static inline so that it is
    // already built at that point.
    TDroneScene() : TWorldFixture(Sim.HomeLongitude, Sim.HomeLatitude, Sim.HomeAltitude)
    {
        auto drone = std::make_unique<TQuelmAircraftDroneMesh>(*Scenery);
        Drone = drone.get();
        Ground->AddChild(false, std::move(drone));
        Drone->SetGround(Ground);
        // Notify appends under Lock and Told copies under it, so the test can read the list while
        // messages arrive from whichever thread calls Notify.
        Drone->Notify = [this](std::uint32_t Message, std::uintptr_t WParam) {
            const std::lock_guard guard(Lock);
            Messages.emplace_back(Message, WParam);
        };
        Drone->BasePositionDefined = [] { return false; };
    }
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> Told()
    {
        const std::lock_guard guard(Lock);
        return Messages;
    }

    static inline const TSimOptions Sim{};
    TQuelmAircraftDroneMesh* Drone = nullptr;
    std::mutex Lock;
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> Messages;
};

// Radians per degree: Roll / Degree turns the simulator's radians into the degrees Bank() is
// compared with.
constexpr double Degree = std::numbers::pi / 180;

} // namespace

TEST(DroneModel, TheSimulatedVehicleMovesTheDroneThroughTheConfiguredRoles)
{
    TSimPty pty;
    // The simulator speaks on the pty's master end; the drone's link opens its slave path.
    TVehicleSimulator simulator(pty.Master(), TDroneScene::Sim);
    TDroneScene scene;
    TQuelmDroneSensors sensors;
    sensors.INS.GPS = Role(MAVLinkProviderID);
    sensors.INS.AHRS = Role(MAVLinkProviderID);
    sensors.FMS = Role(MAVLinkProviderID);
    sensors.AutoPilot = Role(MAVLinkProviderID);
    sensors.PowerSources[0] = {pstElectrical, Role(MAVLinkProviderID), 10, 12.6f};
    TMAVLinkSettings link;
    link.KeyExists = true;
    link.Port = pty.SlavePath();
    link.GlobalUpdateRate = 10;

    TQuelmAircraftDroneMesh& drone = *scene.Drone;
    // The test builds in this order: the link, the data sets it feeds, the sensors over those
    // sets, then their connection.
    drone.CreateMAVLink(link);
    ASSERT_NE(drone.MAVLink(), nullptr);
    drone.CreateLiveDataSets(sensors, link);
    // Five sets, one for each role bound to MAVLink above.
    EXPECT_EQ(drone.GetSensorDataSets().size(), 5u);
    drone.CreateSensors(sensors);
    ASSERT_NE(drone.GPSSensor(), nullptr);
    ASSERT_NE(drone.AttitudeSensor(), nullptr);
    ASSERT_NE(drone.FMSSensor(), nullptr);
    ASSERT_EQ(drone.PowerSourcesSensors().size(), 1u);
    ASSERT_NE(drone.PowerSourcesSensors()[0].VoltmeterSensor, nullptr);
    drone.ConnectSensors();

    // The drone follows the vehicle: its attitude, its place, its speed over the ground and its battery.
    const auto follows = [&] {
        const TFakeTelemetry t = simulator.Telemetry();
        // The battery voltage comes in millivolts. The expected fuel follows the power source's 10
        // to 12.6 V range: 11.3 V gives (1.3 * 100) / 2.6 = 50 %, clamped to 0..100.
        const double voltage = t.SysStatus.VoltageBattery / 1000.0;
        // Positions come as degrees times 1e7; the tolerances allow for telemetry a few updates
        // behind.
        return std::fabs(drone.Bank() - t.Attitude.Roll / Degree) < 3 && std::fabs(drone.Latitude() - t.GlobalPosition.Lat * 1e-7) < 1e-4 &&
               std::fabs(drone.Longitude() - t.GlobalPosition.Lon * 1e-7) < 1e-4 && std::fabs(drone.GroundSpeed() - t.VFRHud.Groundspeed) < 2 &&
               voltage > 0 && std::fabs(drone.Fuel() - std::clamp((voltage - 10) * 100 / 2.6, 0.0, 100.0)) < 2;
    };
    ASSERT_TRUE(Eventually(follows, 15s)) << "bank " << drone.Bank() << ", latitude " << drone.Latitude() << ", ground speed "
                                          << drone.GroundSpeed() << ", fuel " << drone.Fuel();
    EXPECT_EQ(drone.ComputerState(), TComputerState::Active) << "the vehicle is flying its circuit";

    // Told: the flight computer's state, the base position once there is a fix, and, once the window has
    // the mission downloaded (as it does when told of the base position), its items in their order.
    ASSERT_TRUE(Eventually([&] {
        const auto told = scene.Told();
        return std::any_of(told.begin(), told.end(), [](const auto& M) { return M.first == WM_BASE_POSITION_AVAILABLE; });
    }));
    // The mission is loaded explicitly, so the test does not depend only on the load that the base
    // position may set off.
    ASSERT_TRUE(Succeeded(drone.MAVLink()->LoadMission()));
    ASSERT_TRUE(Eventually([&] {
        int items = 0;
        // Repeated notices of one item count each time, so this only waits; the order is checked
        // below on distinct indices.
        for (const auto& [message, index] : scene.Told())
            items += message == WM_MISSION_ITEM_CHANGED;
        return items >= 5;   // home and the four waypoints of the circuit
    }, 15s));
    const auto told = scene.Told();
    // Returns the index of the first message of that kind, or told.size() when none came, so the
    // checks below test presence.
    const auto first = [&](std::uint32_t Message) {
        return std::find_if(told.begin(), told.end(), [&](const auto& M) { return M.first == Message; }) - told.begin();
    };
    EXPECT_LT(first(WM_DRONE_STATUS_CHANGED), static_cast<std::ptrdiff_t>(told.size()));
    EXPECT_LT(first(WM_BASE_POSITION_AVAILABLE), static_cast<std::ptrdiff_t>(told.size()));
    std::vector<std::uintptr_t> items;
    // Keeps each item index once, in the order it was first told.
    for (const auto& [message, index] : told)
        if (message == WM_MISSION_ITEM_CHANGED && std::find(items.begin(), items.end(), index) == items.end())
            items.push_back(index);
    EXPECT_EQ(items, (std::vector<std::uintptr_t>{0, 1, 2, 3, 4})) << "each item told, in the mission's order";

    drone.DestroyMAVLink();
    // Tearing down the link also clears the data sets and the FMS sensor built on them.
    EXPECT_TRUE(drone.GetSensorDataSets().empty()) << "the link's data sets go with it";
    EXPECT_EQ(drone.FMSSensor(), nullptr);
}

TEST(DroneModel, FuelFromTheBatteryIsKnownOnlyBetweenItsVoltagesAndNeverBeyondThem)
{
    // With Min equal to or above Max, the range is empty or reversed and the fuel stays unknown
    // (-1). Voltages outside a valid range clamp to 0 or 100.
    const struct {
        float Min, Max;
        double Voltage;
        float Expected;   // percent; -1 unknown
    } cases[] = {
        {10, 12.6f, 11.3, 50}, {10, 12.6f, 9, 0}, {10, 12.6f, 13.5, 100}, {12, 12, 12, -1}, {12.6f, 10, 11, -1},
    };
    for (const auto& c : cases) {
        // A fresh scene for each case, so no sensor from a previous case is left bound.
        TDroneScene scene;
        TQuelmAircraftDroneMesh& drone = *scene.Drone;
        const TGUID id = TGUID::Create();
        TPersistentSensorDataSet& battery = drone.AppendSensorDataSet();
        // Gives the appended set the ID that the power source names, so that CreateSensors finds
        // it for the voltmeter; the assertion below checks this.
        battery.UpdateSensorData(SENSOR_PROPERTY_PERSISTENT_UNIQUE_ID, NullPropertyKey, TVariant::String(varOleStr, id.ToString()));
        TQuelmDroneSensors sensors;
        sensors.PowerSources[0] = {pstElectrical, {MAVLinkProviderID, id}, c.Min, c.Max};
        drone.CreateSensors(sensors);
        ASSERT_NE(drone.PowerSourcesSensors().at(0).VoltmeterSensor, nullptr);
        battery.UpdateSensorData(SENSOR_PROPERTY_STATE, NullPropertyKey, TVariant(std::int32_t{0}));
        // The electrical family's reading 2 is the voltage the fuel is derived from.
        battery.UpdateSensorData({SensorFamilyElectrical, 2}, NullPropertyKey, TVariant(c.Voltage));
        EXPECT_NEAR(drone.Fuel(), c.Expected, 0.01) << c.Voltage << " V between " << c.Min << " and " << c.Max;
    }
}
