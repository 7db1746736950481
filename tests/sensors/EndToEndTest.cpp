// Live telemetry end to end: the simulated vehicle on a pseudo-terminal, the protocol on the serial port,
// and the role sensors on their data sets, with the units and time stamps the system uses.

#include "Communication.Port.h"
#include "Geodesy.h"
#include "VehicleSimulator.h"
#include "Velt.Sensor.APM.h"
#include "Velt.Sensor.Device.h"
#include "Velt.Sensor.MAVLink.h"

#include "Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

struct TRole {
    TRole(TMAVLinkProtocol& Protocol, TMAVLinkEventProxy& Proxy, TMAVSensors Flags)
        : Source(MakeDataSource<TMAVLinkSensorDataSource>(DataSet, TGUID{}, TGUID{}, TGUID{}, Flags, Protocol, &Proxy))
    {
    }
    TSensorDataSet DataSet;
    std::unique_ptr<TMAVLinkSensorDataSource> Source;
};

} // namespace

TEST(LiveTelemetry, TheSimulatedVehicleReachesTheRoleSensors)
{
    TSimPty pty;
    TSimOptions options;
    options.Type = TSimVehicleType::Plane;
    TVehicleSimulator simulator(pty.Master(), options);

    TMAVLinkProtocol protocol(TCustomThread::Create<TCommunicationPortClientThread>(false));
    protocol.SetPort(pty.SlavePath());
    TMAVLinkEventProxy proxy(&protocol);
    std::vector<std::unique_ptr<TRole>> roles;
    const auto role = [&](TMAVSensors Flags) -> TSensorDataSet& {
        roles.push_back(std::make_unique<TRole>(protocol, proxy, Flags));
        return roles.back()->DataSet;
    };
    const TCoordinatesSystem axes{csRightHanded, {XAxis, 1}, {YAxis, 1}, {ZAxis, 1}};
    auto& attitude = MakeSensor<TAttitudeSensor>(role({mavsAttitude}), axes, axes);
    auto& gps = MakeSensor<TGPSSensor>(role({mavsGPS}));
    auto& groundSpeed = MakeSensor<TSpeedometerSensor>(role({mavsGroundSpeed}));
    auto& airSpeed = MakeSensor<TSpeedometerSensor>(role({mavsAirSpeed}));
    auto& climb = MakeSensor<TVariometerSensor>(role({mavsVerticalSpeed}));
    auto& voltage = MakeSensor<TVoltmeterSensor>(role({mavsVoltage}));
    auto& remaining = MakeSensor<TCapacitySensor>(role({mavsBatteryCapacity}));
    auto& pressure = MakeSensor<TAtmosphericPressureSensor>(role({mavsPressure}));

    std::mutex sync;
    std::vector<TTimeStamp> attitudeTimes;
    attitude.OnOrientationChanged = [&](TCustomSensor&, TTimeStamp Time, std::int64_t) {
        const std::lock_guard guard(sync);
        attitudeTimes.push_back(Time);
    };
    ASSERT_EQ(protocol.SetupClient(), S_OK);
    ASSERT_EQ(roles.front()->DataSet.ConnectSensor(), S_OK);   // opens the link for every role
    for (size_t i = 1; i < roles.size(); ++i)
        roles[i]->DataSet.ConnectSensor();
    for (const auto& r : roles)
        r->DataSet.SetReportInterval(100);   // 10 Hz on every stream a role needs

    ASSERT_TRUE(Eventually([&] {
        const std::lock_guard guard(sync);
        return attitudeTimes.size() >= 10 && gps.FixType() == ft3DFix && voltage.Voltage() > 0 && airSpeed.Speed() > 0;
    }));
    const TFakeTelemetry t = simulator.Telemetry();
    EXPECT_NEAR(attitude.Roll(), t.Attitude.Roll, 0.1);   // radians
    EXPECT_NEAR(std::remainder(attitude.Yaw() - t.Attitude.Yaw, 2 * 3.141592653589793), 0.0, 0.3);
    EXPECT_NEAR(gps.Latitude(), t.GPSRaw.Lat / 1e7, 1e-4);   // degrees
    EXPECT_NEAR(gps.Longitude(), t.GPSRaw.Lon / 1e7, 1e-4);
    EXPECT_NEAR(gps.Altitude(), t.GPSRaw.Alt / 1000.0, 3.0);   // metres
    EXPECT_NEAR(gps.GroundSpeed(), t.GPSRaw.Vel / 100.0, 1.0);   // m/s, back from knots
    EXPECT_NEAR(groundSpeed.Speed(), t.GPSRaw.Vel / 100.0, 1.0);
    EXPECT_NEAR(airSpeed.Speed(), t.VFRHud.Airspeed, 1.0);       // a plane has its air-speed sensor enabled
    EXPECT_NEAR(climb.VerticalSpeed(), t.VFRHud.Climb, 1.0);
    EXPECT_NEAR(voltage.Voltage(), t.SysStatus.VoltageBattery / 1000.0, 0.05);   // volts
    EXPECT_NEAR(remaining.Capacity(), t.SysStatus.BatteryRemaining, 1.0);       // percent
    EXPECT_NEAR(pressure.AtmosphericPressure(), t.ScaledPressure.PressAbs * 100, 50);   // pascals
    EXPECT_EQ(roles.front()->DataSet.State(), SENSOR_STATE_READY);

    // Ground time stamps: on the system's clock (100 ns since 1601), near now, in the vehicle's order.
    {
        const std::lock_guard guard(sync);
        const TTimeStamp now = CurrentTimeStamp();
        // The clock mapping may place a stamp a little ahead of now (a new kind of message follows the
        // latest time handed out): within two seconds either way.
        EXPECT_LT(std::llabs(static_cast<long long>(now - attitudeTimes.back())), 20'000'000LL);
        EXPECT_TRUE(std::is_sorted(attitudeTimes.begin(), attitudeTimes.end()));
    }
    // Not under the handler's lock: a source being destroyed waits for a handler under way.
    roles.clear();
}

TEST(LiveTelemetry, OnTheAutopilotsDialectTheAttitudeStaysTheAttitudeWhileEstimatorFramesArrive)
{
    TSimPty pty;
    TVehicleSimulator simulator(pty.Master(), TSimOptions{});   // a copter, with its radio
    TAPMProtocol protocol(TCustomThread::Create<TCommunicationPortClientThread>(false));
    protocol.SetPort(pty.SlavePath());
    TMAVLinkEventProxy proxy(&protocol);
    TSensorDataSet attitudeSet, radioSet;
    auto attitudeSource = MakeDataSource<TAPMSensorDataSource>(attitudeSet, TGUID{}, TGUID{}, TGUID{},
                                                              TMAVSensors{mavsAttitude, mavsAttitudeVelocity}, TAPMSensors{}, protocol, &proxy);
    auto radioSource = MakeDataSource<TAPMSensorDataSource>(radioSet, TGUID{}, TGUID{}, TGUID{}, TMAVSensors{}, TAPMSensors{apmsRadio},
                                                           protocol, &proxy);
    const TCoordinatesSystem axes{csRightHanded, {XAxis, 1}, {YAxis, 1}, {ZAxis, 1}};
    auto& attitude = MakeSensor<TAttitudeSensor>(attitudeSet, axes, axes);
    std::atomic<int> estimates{0};
    protocol.OnAHRSChanged = [&](TAPMProtocol&) { ++estimates; };
    ASSERT_EQ(protocol.SetupClient(), S_OK);
    ASSERT_EQ(attitudeSet.ConnectSensor(), S_OK);
    radioSet.ConnectSensor();
    attitudeSet.SetReportInterval(100);
    protocol.SetUpdateRate(12, 10);   // the estimator's frames, as another role would ask for them

    ASSERT_TRUE(Eventually([&] { return estimates >= 1 && radioSet.State() == SENSOR_STATE_READY; }));
    EXPECT_FLOAT_EQ(protocol.AHRS().ErrorYaw, 0.01f);   // the simulator's estimator, at 10 Hz from now on
    // The estimator's error averages and drift are tiny; the simulated flight banks and climbs.
    for (int i = 0; i < 5; ++i) {
        const TFakeTelemetry t = simulator.Telemetry();
        EXPECT_NEAR(attitude.Roll(), t.Attitude.Roll, 0.1);
        EXPECT_NEAR(attitude.Pitch(), t.Attitude.Pitch, 0.1);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_GT(std::fabs(simulator.Telemetry().Attitude.Pitch), 0.02);   // the check can tell the two apart
    // The radio reports under its own system id: 200 and 120 of 255.
    EXPECT_NEAR(radioSet.GetDataValue(TPropertyKey{SensorFamilyCapacity, 2}).AsDouble(), 47.06, 0.01);
    EXPECT_EQ(protocol.DroneType(), MAV_TYPE_QUADROTOR);
}
