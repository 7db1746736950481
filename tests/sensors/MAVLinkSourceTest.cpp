// The MAVLink sensor data source driven through the protocol's events: frames made by the fake vehicle's own
// encoders go into a protocol without a link, and the readings and states that reach the data sets are
// checked.

#include "Velt.Sensor.MAVLink.h"
#include "Velt.Sensor.Persistent.h"

#include "FakeVehicle.h"
#include "FeedProtocol.h"
#include "Geodesy.h"
#include "Velt.Sensor.Device.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// One role: a data set and its source on the shared protocol.
struct TRole {
    TRole(TFeedProtocol& Protocol, TMAVLinkEventProxy* Proxy, TMAVSensors Flags)
        : Source(MakeDataSource<TMAVLinkSensorDataSource>(DataSet, TGUID{}, TGUID{}, TGUID{}, Flags, Protocol, Proxy))
    {
    }
    // Reads one published value by family and property id, with an optional sub key; the tests
    // treat an empty TVariant as "never published".
    TVariant Value(const TGUID& Family, std::uint32_t Pid, const TPropertyKey& SubKey = NullPropertyKey)
    {
        return DataSet.GetDataValue(TPropertyKey{Family, Pid}, SubKey);
    }
    // DataSet is declared before Source, so it is built before the source that is handed a
    // reference to it and destroyed only after that source.
    TSensorDataSet DataSet;
    std::unique_ptr<TMAVLinkSensorDataSource> Source;
};

// Every role shares one protocol and one proxy. Roles holds unique_ptrs so the references that
// Role hands out stay valid when the vector grows.
class MAVLinkSource : public ::testing::Test {
protected:
    void SetUp() override { Protocol.Heartbeat(); }   // the first frame initialises the connection
    // Destroys every source and data set while the protocol and proxy they were built on still
    // exist.
    void TearDown() override { Roles.clear(); }
    TRole& Role(TMAVSensors Flags)
    {
        Roles.push_back(std::make_unique<TRole>(Protocol, &Proxy, Flags));
        return *Roles.back();
    }
    TFeedProtocol Protocol;
    // Built from &Protocol, so Protocol must be declared before it.
    TMAVLinkEventProxy Proxy{&Protocol};
    std::vector<std::unique_ptr<TRole>> Roles;
};

} // namespace

// Each pair below shares one incoming reading. A source is refused when it has no proxy to share
// that reading, and accepted when it has one.
TEST(MAVLinkSourceWiring, FlagsThatShareReadingsAreRefusedWithoutAProxyOnly)
{
    const TMAVSensors incompatible[] = {
        {mavsLinearAcceleration, mavsComputedLinearVelocity}, {mavsPressure, mavsDifferentialPressure},
        {mavsCPULoad, mavsLocalRSSI},                         {mavsAngularVelocity, mavsAttitudeVelocity},
        {mavsAirSpeed, mavsGroundSpeed},                      {mavsRelativeAltitude, mavsRadarAltitude},
    };
    TFeedProtocol protocol;
    for (const TMAVSensors flags : incompatible) {
        TSensorDataSet dataSet;
        try {
            TMAVLinkSensorDataSource source(dataSet, {}, {}, {}, flags, protocol, nullptr);
            // Reached only when the constructor did not throw; the flag bits name the pair that
            // got through.
            ADD_FAILURE() << flags.Bits();
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Incompatible sensors");
        }
        TMAVLinkEventProxy proxy(&protocol);
        EXPECT_NO_THROW(TMAVLinkSensorDataSource(dataSet, {}, {}, {}, flags, protocol, &proxy));
    }
    TSensorDataSet dataSet;
    // These three flags share nothing, so a single source may take them all with no proxy.
    EXPECT_NO_THROW(TMAVLinkSensorDataSource(dataSet, {}, {}, {}, TMAVSensors{mavsGPS, mavsAttitude, mavsVoltage}, protocol, nullptr));
}

TEST(AutoPilotModes, MapBothWaysWithTheCustomModesOfTodaysAutopilots)
{
    using enum TAutoPilotMode;
    struct Case {
        TMAVType type;
        TAutoPilotMode mode;
        std::optional<std::uint32_t> custom;   // nothing: never sent to this vehicle
    } cases[] = {
        {MAV_TYPE_QUADROTOR, Stabilize, 0}, {MAV_TYPE_QUADROTOR, AltitudeHold, 2}, {MAV_TYPE_QUADROTOR, Auto, 3},
        {MAV_TYPE_QUADROTOR, Guided, 4},    {MAV_TYPE_QUADROTOR, Loiter, 5},      {MAV_TYPE_QUADROTOR, RTL, 6},
        {MAV_TYPE_QUADROTOR, Circle, 7},    {MAV_TYPE_QUADROTOR, Land, 9},        {MAV_TYPE_QUADROTOR, PositionHold, 16},
        {MAV_TYPE_HEXAROTOR, Land, 9},      {MAV_TYPE_QUADROTOR, Manual, std::nullopt}, {MAV_TYPE_QUADROTOR, FlyByWire, std::nullopt},
        {MAV_TYPE_FIXED_WING, Manual, 0},   {MAV_TYPE_FIXED_WING, Circle, 1},     {MAV_TYPE_FIXED_WING, Stabilize, 2},
        {MAV_TYPE_FIXED_WING, FlyByWire, 5}, {MAV_TYPE_FIXED_WING, Auto, 10},     {MAV_TYPE_FIXED_WING, RTL, 11},
        {MAV_TYPE_FIXED_WING, Loiter, 12},  {MAV_TYPE_FIXED_WING, TakeOff, 13},   {MAV_TYPE_FIXED_WING, Guided, 15},
        {MAV_TYPE_FIXED_WING, Land, std::nullopt},
        {MAV_TYPE_GROUND_ROVER, Manual, 0}, {MAV_TYPE_GROUND_ROVER, PositionHold, 4}, {MAV_TYPE_GROUND_ROVER, Loiter, 5},
        {MAV_TYPE_GROUND_ROVER, Auto, 10},  {MAV_TYPE_GROUND_ROVER, RTL, 11},     {MAV_TYPE_GROUND_ROVER, Guided, 15},
        {MAV_TYPE_SURFACE_BOAT, RTL, 11},   {MAV_TYPE_GROUND_ROVER, Land, std::nullopt},
    };
    // Every case is checked from mode to number. The reverse is checked only where a number
    // exists, since a nullopt mode has none to map back.
    for (const auto& c : cases) {
        EXPECT_EQ(CustomModeOf(c.type, c.mode), c.custom) << int{c.type} << " " << int(c.mode);
        if (c.custom) {
            EXPECT_EQ(AutoPilotModeOf(c.type, *c.custom), c.mode) << int{c.type} << " " << *c.custom;
        }
    }
    // Modes the application has no name for show as Manual.
    EXPECT_EQ(AutoPilotModeOf(MAV_TYPE_QUADROTOR, 13), Manual);   // SPORT
    EXPECT_EQ(AutoPilotModeOf(MAV_TYPE_FIXED_WING, 14), Manual);  // AVOID_ADSB
    EXPECT_EQ(AutoPilotModeOf(MAV_TYPE_GROUND_ROVER, 12), Manual); // SMART_RTL
    // A number in no table at all also falls back to Manual.
    EXPECT_EQ(AutoPilotModeOf(MAV_TYPE_QUADROTOR, 99), Manual);
    EXPECT_EQ(CustomModeName(MAV_TYPE_QUADROTOR, 2), "ALT_HOLD");
    EXPECT_EQ(CustomModeName(MAV_TYPE_GROUND_ROVER, 4), "HOLD");
    // An unknown number is named by its decimal digits.
    EXPECT_EQ(CustomModeName(MAV_TYPE_FIXED_WING, 99), "99");
    // Lookup by name ignores case: "alt_hold" finds ALT_HOLD, 2.
    EXPECT_EQ(CustomModeByName(MAV_TYPE_QUADROTOR, "alt_hold"), 2u);
    EXPECT_EQ(CustomModeByName(MAV_TYPE_FIXED_WING, "FBWA"), 5u);
    // LAND has no fixed-wing number, which matches its nullopt case above.
    EXPECT_EQ(CustomModeByName(MAV_TYPE_FIXED_WING, "LAND"), std::nullopt);
}

TEST_F(MAVLinkSource, AttitudeReachesTheAttitudeSensorOnceAMessageInRadians)
{
    TRole& role = Role({mavsAttitude});
    // Every axis keeps its direction and sign, so the readings reach the sensor unchanged.
    const TCoordinatesSystem axes{csRightHanded, {XAxis, 1}, {YAxis, 1}, {ZAxis, 1}};
    auto& attitude = MakeSensor<TAttitudeSensor>(role.DataSet, axes, axes);
    std::vector<TTimeStamp> times;
    attitude.OnOrientationChanged = [&](TCustomSensor&, TTimeStamp Time, std::int64_t) { times.push_back(Time); };
    EXPECT_EQ(role.DataSet.ConnectSensor(), E_FAIL);   // no link to open; the readings are set up all the same
    // Message 30 carries boot time 1000 ms, roll 0.1, pitch -0.2 and yaw 1.5, followed by three
    // zero rates.
    Protocol.Send(30, FakeEncode(TFakeAttitude{1000, 0.1f, -0.2f, 1.5f, 0, 0, 0}));
    Protocol.Send(30, FakeEncode(TFakeAttitude{1100, 0.2f, -0.2f, 1.5f, 0, 0, 0}));
    // Property 2 holds the roll of the last message in degrees: 0.2 rad × RadiansToDegrees ≈
    // 11.459. The sensor below keeps radians.
    EXPECT_NEAR(role.Value(SensorFamilyOrientation, 2).AsDouble(), 0.2 * RadiansToDegrees, 1e-5);
    EXPECT_NEAR(attitude.Roll(), 0.2f, 1e-6);
    EXPECT_NEAR(attitude.Pitch(), -0.2f, 1e-6);
    EXPECT_NEAR(attitude.Yaw(), 1.5f, 1e-6);
    ASSERT_EQ(times.size(), 2u);   // one per message
    // 1100 − 1000 = 100 ms becomes 1,000,000 timestamp units, so one unit is 100 ns.
    EXPECT_EQ(times[1] - times[0], 1'000'000u);   // the vehicle's 100 ms
}

TEST_F(MAVLinkSource, ADataSetDestroyedFirstStopsItsSourceWhichNeverTouchesItAgain)
{
    auto dataSet = std::make_unique<TPersistentSensorDataSet>();
    auto source = MakeDataSource<TMAVLinkSensorDataSource>(*dataSet, TGUID{}, TGUID{}, TGUID{}, TMAVSensors{mavsAttitude}, Protocol, &Proxy);
    Protocol.Send(30, FakeEncode(TFakeAttitude{1000, 0.1f, -0.2f, 1.5f, 0, 0, 0}));
    // The first message is published while the data set lives.
    EXPECT_FALSE(dataSet->GetDataValue(TPropertyKey{SensorFamilyOrientation, 2}).IsEmpty());
    ASSERT_TRUE(source->Linked());
    dataSet.reset();   // the wrong order: the source is stopped, not left pointing at freed memory
    EXPECT_FALSE(source->Linked());
    // After the unlink, neither this message nor the status change may write to the freed data
    // set; the test fails by crashing if they do.
    Protocol.Send(30, FakeEncode(TFakeAttitude{1100, 0.2f, -0.2f, 1.5f, 0, 0, 0}));   // reaches nobody
    Protocol.SetStatus(dsOk);
    // The source is destroyed last, after its data set.
    source.reset();
}

TEST_F(MAVLinkSource, GPSReadingsFixTypesAndGroundSpeed)
{
    TRole& gps = Role({mavsGPS});
    TRole& speed = Role({mavsGroundSpeed});
    TRole& pilot = Role({mavsGroundSpeed, mavsAutoPilot});   // the modes follow the fix where the GPS event is followed
    struct Case {
        std::uint8_t fix;
        std::int32_t type, status, modes;
    } cases[] = {{0, 0, 2, 26}, {1, 0, 2, 26}, {2, 1, 1, 32670}, {3, 2, 1, 32670}, {4, 2, 1, 32670}, {5, 2, 1, 32670}, {6, 2, 1, 32670}};
    std::uint64_t time = 1'000'000;
    for (const auto& c : cases) {
        // Time advances 200 ms each message. The fields are lat 45.1234°, lon 5.1234° in 1e-7
        // degrees, alt in mm, eph 120, epv 0xFFFF, speed 1000 cm/s, course 9000 cdeg, the case's
        // fix and 9 satellites.
        Protocol.Send(24, FakeEncode(TFakeGPSRaw{time += 200'000, 451234000, 51234000, 151000, 120, 0xFFFF, 1000, 9000, c.fix, 9}));
        EXPECT_EQ(gps.Value(SensorFamilyLocation, 11), TVariant(c.type)) << int(c.fix);
        EXPECT_EQ(gps.Value(SensorFamilyLocation, 33), TVariant(c.status)) << int(c.fix);
        EXPECT_EQ(pilot.Value(SensorFamilyAutopilot, 2), TVariant(c.modes)) << int(c.fix);
    }
    // 10 m/s × 3600 / 1852 = 19.43845 knots.
    EXPECT_NEAR(gps.Value(SensorFamilyLocation, 6).AsDouble(), 19.43845, 1e-5);   // 10 m/s in knots
    // Degrees to the wire's 1e-7, not a float's 1e-5 (a metre).
    EXPECT_DOUBLE_EQ(gps.Value(SensorFamilyLocation, 2).AsDouble(), 45.1234);
    EXPECT_DOUBLE_EQ(gps.Value(SensorFamilyLocation, 3).AsDouble(), 5.1234);
    // No GPS_STATUS has come: the count of satellites is GPS_RAW_INT's.
    EXPECT_EQ(gps.Value(SensorFamilyLocation, 17), TVariant(std::int32_t{9}));
    // An eph of 120 becomes an HDOP of 1.2, computed in float.
    EXPECT_DOUBLE_EQ(gps.Value(SensorFamilyLocation, 13).AsDouble(), double{1.2f});
    EXPECT_EQ(gps.Value(SensorFamilyLocation, 14), TVariant());   // VDOP unknown: never published
    // A course of 9000 hundredths of a degree is 90°.
    EXPECT_DOUBLE_EQ(gps.Value(SensorFamilyCourse, 2).AsDouble(), 90.0);
    // The ground-speed role gets the same 1000 cm/s as 10 m/s.
    EXPECT_DOUBLE_EQ(speed.Value(SensorFamilyMotion, 8).AsDouble(), 10.0);
    EXPECT_EQ(speed.Value(SensorFamilyLocation, 2), TVariant());   // the ground-speed role has no position

    // The GPS sensor reads them back in its own units.
    auto& sensor = MakeSensor<TGPSSensor>(gps.DataSet);
    // The sensor made on the set is read from a reset and refreshed set, so the values below come
    // from the next message only.
    gps.DataSet.Reset();
    gps.DataSet.RefreshProperties();
    Protocol.Send(24, FakeEncode(TFakeGPSRaw{time += 200'000, 451234000, 51234000, 152000, 120, 0xFFFF, 1000, 9000, 6, 9}));
    EXPECT_NEAR(sensor.GroundSpeed(), 10.0f, 1e-4);
    // Fix 6 still reads as a 3D fix, matching type 2 in the cases above.
    EXPECT_EQ(sensor.FixType(), ft3DFix);
    EXPECT_EQ(sensor.SatellitesInView(), 9);

    // Sydney's longitude, where a float's steps are 1.5e-5 degrees.
    Protocol.Send(24, FakeEncode(TFakeGPSRaw{time += 200'000, -338688197, 1512092955, 152000, 120, 0xFFFF, 1000, 9000, 6, 255}));
    // The 1e-9 tolerance shows that neither coordinate passed through a float.
    EXPECT_NEAR(sensor.Latitude(), -33.8688197, 1e-9);
    EXPECT_NEAR(sensor.Longitude(), 151.2092955, 1e-9);
    EXPECT_EQ(sensor.SatellitesInView(), 9) << "255 is unknown: the last count stays";
}

TEST_F(MAVLinkSource, GPSStatusPublishesOnlyTheVisibleSatellites)
{
    TRole& gps = Role({mavsGPS});
    // GPS_STATUS is 101 bytes: a count followed by five 20-byte arrays for PRN, used, elevation,
    // azimuth and SNR. Elevation and azimuth stay zero here.
    std::vector<std::uint8_t> status(101, 0);
    status[0] = 5;
    for (int i = 0; i < 20; ++i) {
        status[1 + i] = static_cast<std::uint8_t>(10 + i);   // PRN
        status[21 + i] = i % 2 == 0 ? 1 : 0;                 // used: 0, 2, 4 among the 5, and more beyond
        status[81 + i] = static_cast<std::uint8_t>(30 + i);  // SNR
    }
    Protocol.Send(25, status);
    const TVariant prn = gps.Value(SensorFamilyLocation, 39), snr = gps.Value(SensorFamilyLocation, 21);
    ASSERT_TRUE(prn.IsArray());
    // All 20 slots are filled, yet only the count of 5 are published.
    ASSERT_EQ(prn.Elements().size(), 5u);
    // The fifth visible PRN is 10 + 4.
    EXPECT_EQ(prn.Elements()[4], TVariant(std::int32_t{14}));
    ASSERT_EQ(snr.Elements().size(), 5u);
    // The first SNR of 30 is published as a double.
    EXPECT_EQ(snr.Elements()[0], TVariant(30.0));
    // The visible count now comes from GPS_STATUS.
    EXPECT_EQ(gps.Value(SensorFamilyLocation, 17), TVariant(std::int32_t{5}));
    // Of the five visible satellites, slots 0, 2 and 4 are used, so 3 are used. The used flags
    // beyond slot 4 are not counted.
    EXPECT_EQ(gps.Value(SensorFamilyLocation, 15), TVariant(std::int32_t{3}));

    status[0] = 200;   // more than the record holds
    Protocol.Send(25, status);
    // A count of 200 is clamped to the 20 slots the record holds.
    EXPECT_EQ(gps.Value(SensorFamilyLocation, 39).Elements().size(), 20u);
}

TEST_F(MAVLinkSource, StatesFollowTheLinkAndTheSensorsTheVehicleEnables)
{
    TRole& compass = Role({mavsMagneticFields});
    TRole& attitude = Role({mavsAttitude});
    TRole& sonar = Role({mavsRadarAltitude});
    // Altitudes of 7 m or more count as out of range.
    sonar.Source->SetMaxSonarAltitude(7);
    Protocol.SetStatus(dsOk);
    TFakeSysStatus s;
    // Only the magnetometer health bit is set.
    s.SensorsHealth = 1u << sMagnetometer;
    Protocol.Send(1, FakeEncode(s));
    EXPECT_EQ(compass.DataSet.State(), SENSOR_STATE_ACCESS_DENIED);   // no MAG_ENABLE yet
    EXPECT_EQ(attitude.DataSet.State(), SENSOR_STATE_READY);
    // Message 27 is RAW_IMU; its last three fields are the magnetometer readings 100, 200 and 300.
    Protocol.Send(27, FakeEncode(TFakeRawIMU{1000000, 0, 0, 0, 0, 0, 0, 100, 200, 300}));
    EXPECT_EQ(compass.Value(SensorFamilyField, 2), TVariant());       // nothing published

    Protocol.Param("MAG_ENABLE", 1);
    Protocol.Param("SONAR_ENABLE", 1);
    // The compass role becomes ready only once the parameters are loaded with MAG_ENABLE set.
    Protocol.Loaded();
    EXPECT_EQ(compass.DataSet.State(), SENSOR_STATE_READY);
    Protocol.Send(27, FakeEncode(TFakeRawIMU{1020000, 0, 0, 0, 0, 0, 0, 101, 200, 300}));
    // A reading of 101 milligauss is published as 0.101 gauss, computed in float.
    EXPECT_DOUBLE_EQ(compass.Value(SensorFamilyField, 2).AsDouble(), double{0.101f});

    // The radar altimeter is in range below its maximum only.
    Protocol.Send(33, FakeEncode(TFakeGlobalPosition{1000, 0, 0, 100000, 6000, 0, 0, 0, 0}));
    EXPECT_EQ(sonar.DataSet.State(), SENSOR_STATE_READY);
    // 7000 mm is exactly the maximum, so the state is no data, yet the 7 m value is still
    // published.
    Protocol.Send(33, FakeEncode(TFakeGlobalPosition{1100, 0, 0, 101000, 7000, 0, 0, 0, 0}));
    EXPECT_EQ(sonar.DataSet.State(), SENSOR_STATE_NO_DATA);
    EXPECT_DOUBLE_EQ(sonar.Value(SensorFamilyAltitude, 2).AsDouble(), 7.0);

    // The link status alone sets the state of every role.
    Protocol.SetStatus(dsFail);
    EXPECT_EQ(attitude.DataSet.State(), SENSOR_STATE_ERROR);
    Protocol.SetStatus(dsDisconnected);
    EXPECT_EQ(attitude.DataSet.State(), SENSOR_STATE_NOT_AVAILABLE);
}

TEST_F(MAVLinkSource, ReportIntervalsRaiseSharedStreamsAndNeverLowerThem)
{
    TRole& a = Role({mavsLinearAcceleration});
    TRole& b = Role({mavsPressure});
    a.Source->SetReportInterval(50);    // 20 Hz
    b.Source->SetReportInterval(200);   // 5 Hz
    // Acceleration and pressure share the raw sensors stream, which runs at the faster request: 20
    // Hz from a's 50 ms.
    EXPECT_EQ(Protocol.RawSensorsUpdateRate(), 20);
    b.Source->SetReportInterval(0);
    // An interval of 0 does not slow the shared stream.
    EXPECT_EQ(Protocol.RawSensorsUpdateRate(), 20);
    // b now reports the 50 ms at which its stream actually runs, both from the getter and as a
    // property.
    EXPECT_EQ(b.Source->GetReportInterval(), 50);
    EXPECT_EQ(b.DataSet.GetDataValue(SENSOR_PROPERTY_CURRENT_REPORT_INTERVAL), TVariant(std::int32_t{50}));
    // No role asked for attitude, so its rate stays unset at -1.
    EXPECT_EQ(Protocol.AttitudeUpdateRate(), -1);
}

TEST_F(MAVLinkSource, MissionItemsTakeTheHomeAltitudeAndTheirKinds)
{
    TRole& fms = Role({mavsFMS});
    // Builds a MISSION_ITEM payload: four params, x, y and z as floats, then seq, command, target
    // 255/0, frame 3 (relative altitude), current 0 and autocontinue 1. Every item carries 0.5 as
    // its second param.
    const auto item = [](std::uint16_t Seq, std::uint16_t Command, float P1, float Z) {
        TFakeWriter w;
        w.F32(P1).F32(0.5f).F32(0).F32(0).F32(45.5f).F32(5.5f).F32(Z);
        return w.U16(Seq).U16(Command).U8(255).U8(0).U8(3).U8(0).U8(1).Take();
    };
    Protocol.Send(33, FakeEncode(TFakeGlobalPosition{1000, 0, 0, 152000, 2000, 0, 0, 0, 0}));   // offset 150 m
    Protocol.Send(39, item(0, 16, 0, 0));
    Protocol.Send(39, item(1, 16, 0, 30));
    Protocol.Send(39, item(2, 252, 1.0f, 0));
    Protocol.Send(39, item(3, 252, 7.0f, 0));
    const auto value = [&](std::uint32_t Seq, const TPropertyKey& SubKey = NullPropertyKey) {
        return fms.DataSet.GetDataValue(TPropertyKey{SensorFamilyItem, 2 + Seq}, SubKey);
    };
    const TPropertyKey altitude{SensorFamilyAltitude, 2}, name = SENSOR_PROPERTY_FRIENDLY_NAME, next{SensorFamilyMission, 3};
    EXPECT_EQ(value(0), TVariant(std::int32_t{2}));
    // The home offset is 152000 mm absolute minus 2000 mm relative, which is 150 m. Item 0 has z
    // 0, so its altitude is 0 + 150.
    EXPECT_DOUBLE_EQ(value(0, altitude).AsDouble(), 150.0);
    EXPECT_EQ(value(0, name).AsString(), "Home");
    // Item 1 is 30 m relative, so 30 + 150 = 180.
    EXPECT_DOUBLE_EQ(value(1, altitude).AsDouble(), 180.0);
    EXPECT_EQ(value(1, name).AsString(), "Waypoint #1");
    // The second param of 0.5 comes back scaled as 5000.
    EXPECT_EQ(value(1, TPropertyKey{SensorFamilyItemScaledParameter, 2}), TVariant(std::int64_t{5000}));
    // Command 252 with P1 1 is kind 17, and it points to item 3 as its next.
    EXPECT_EQ(value(2), TVariant(std::int32_t{17}));
    EXPECT_EQ(value(2, next), TVariant(std::int32_t{3}));
    // The same command with P1 7 maps to no kind, so it publishes nothing.
    EXPECT_EQ(value(3), TVariant());   // an override the table does not know

    // Message 42 makes item 1 the current one.
    Protocol.Send(42, TFakeWriter().U16(1).Take());
    EXPECT_EQ(fms.Value(SensorFamilyMission, 3), TVariant(std::int32_t{1}));
    // Message 44 carries a count of 0 for target 255/0.
    Protocol.Send(44, TFakeWriter().U16(0).U8(255).U8(0).Take());   // an empty mission
    EXPECT_EQ(fms.Value(SensorFamilyMission, 5), TVariant(std::int32_t{0}));
    // With no mission, property 2 of the mission family is an empty string.
    EXPECT_EQ(fms.Value(SensorFamilyMission, 2).AsString(), "");
}

TEST_F(MAVLinkSource, VelocityIntegratedFromAccelerationUsesTheTrapezoidRule)
{
    TRole& role = Role({mavsComputedLinearVelocity});
    // milli-g as sent; the protocol gives m/s² (× 0.00981).
    Protocol.Send(27, FakeEncode(TFakeRawIMU{1'000'000, 1000, 0, 0, 0, 0, 0, 0, 0, 0}));   // starts the integration
    Protocol.Send(27, FakeEncode(TFakeRawIMU{1'500'000, 3000, 0, 0, 0, 0, 0, 0, 0, 0}));   // 0.5 s later
    // 4000 mg × 0.00981 / 2 × 0.5 s = 9.81 m/s. The float constant keeps the sum in the same
    // precision as the protocol.
    const double expected = (1000 + 3000) * 0.00981f / 2 * 0.5;
    EXPECT_NEAR(role.Value(SensorFamilyVelocity, 2).AsDouble(), expected, 1e-4);
}

TEST_F(MAVLinkSource, BatteryAndLinkUnits)
{
    TRole& voltage = Role({mavsVoltage});
    TRole& current = Role({mavsAmperage});
    TRole& battery = Role({mavsBatteryCapacity});
    TRole& cpu = Role({mavsCPULoad});
    TFakeSysStatus s;
    // The battery fields are sent as 12600 mV (12.6 V), 1530 in 10 mA steps (15.3 A), 76 %
    // remaining and a load of 455 per mille (45.5 %).
    s.VoltageBattery = 12600;
    s.CurrentBattery = 1530;
    s.BatteryRemaining = 76;
    s.Load = 455;
    Protocol.Send(1, FakeEncode(s));
    EXPECT_DOUBLE_EQ(voltage.Value(SensorFamilyElectrical, 2).AsDouble(), 12.6);
    EXPECT_DOUBLE_EQ(current.Value(SensorFamilyElectrical, 3).AsDouble(), 15.3);
    EXPECT_DOUBLE_EQ(battery.Value(SensorFamilyCapacity, 2).AsDouble(), 76.0);
    EXPECT_DOUBLE_EQ(cpu.Value(SensorFamilyCapacity, 2).AsDouble(), double{45.5f});
    // The voltage role publishes no capacity; battery remaining goes only to the battery-capacity
    // role.
    EXPECT_EQ(voltage.Value(SensorFamilyCapacity, 2), TVariant());
}
