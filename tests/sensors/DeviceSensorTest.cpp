// The device sensors, driven as a data source drives them: through the readings of a data set. Keys are
// written out as family and property id, as the sources publish them.

#include "Velt.Sensor.Device.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <numbers>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Builds a key from a family and an id as the data sources publish them; being constexpr, it lets
// the named keys below be compile-time constants.
constexpr TPropertyKey Key(const TGUID& Family, std::uint32_t Id)
{
    return TPropertyKey{Family, Id};
}

// Keys that several tests publish are named once here; keys that only one case of the table below
// needs are written inline with Key.
constexpr TPropertyKey Temperature = Key(SensorFamilyEnvironment, 2);
constexpr TPropertyKey Latitude = Key(SensorFamilyLocation, 2);
constexpr TPropertyKey Longitude = Key(SensorFamilyLocation, 3);
constexpr TPropertyKey SeaLevelAltitude = Key(SensorFamilyLocation, 4);
constexpr TPropertyKey EllipsoidAltitude = Key(SensorFamilyLocation, 5);
constexpr TPropertyKey SpeedKnots = Key(SensorFamilyLocation, 6);
constexpr TPropertyKey TrueHeading = Key(SensorFamilyLocation, 7);
constexpr TPropertyKey MagneticHeading = Key(SensorFamilyLocation, 8);
// Fix type, the three dilutions, the two satellite counts and the error radius are the quality
// keys that the GPS tests publish one by one to watch the sensor's capabilities and events follow.
constexpr TPropertyKey FixType = Key(SensorFamilyLocation, 11);
constexpr TPropertyKey PDOP = Key(SensorFamilyLocation, 12);
constexpr TPropertyKey HDOP = Key(SensorFamilyLocation, 13);
constexpr TPropertyKey VDOP = Key(SensorFamilyLocation, 14);
constexpr TPropertyKey SatellitesUsed = Key(SensorFamilyLocation, 15);
constexpr TPropertyKey SatellitesInView = Key(SensorFamilyLocation, 17);
constexpr TPropertyKey ErrorRadius = Key(SensorFamilyLocation, 22);

// A fatal assertion inside a helper returns only from the helper, so a null result from
// UpdateSensorData fails the test but lets it run on. Force is set by the tests that republish an
// unchanged reading and expect no event from it.
void Publish(TSensorDataSet& DataSet, const TPropertyKey& Key, const TVariant& Value, TTimeStamp Time,
             const TPropertyKey& SubKey = NullPropertyKey, bool Force = false)
{
    ASSERT_NE(DataSet.UpdateSensorData(Key, SubKey, Value, Time, Force), nullptr);
}

// Makes a row's sensor and gives a reader of its value next to the expected one, both in the getter's type.
using TReader = std::function<std::pair<double, double>(double Expected)>;
using TMakeReader = std::function<TReader(TSensorDataSet&)>;

// Returns a factory rather than a sensor, so that each case makes its sensor on its own fresh data
// set. Args, such as an axis and its scale, are copied into the closure and handed to MakeSensor
// then.
template <class TSensor, class TGetter, class... TArgs>
TMakeReader Reads(TGetter Getter, TArgs... Args)
{
    return [=](TSensorDataSet& DataSet) -> TReader {
        TSensor& sensor = MakeSensor<TSensor>(DataSet, Args...);
        // The reader keeps a reference to the sensor, so it may be called only while the data set
        // that made the sensor is alive; each loop iteration below keeps both in one scope.
        return [&sensor, Getter](double Expected) {
            using TValue = decltype((sensor.*Getter)());
            // The expected value goes through the getter's type first, so a float getter is
            // compared with the float nearest the expected value. For example 12.6 becomes
            // 12.600000381…, which is what the sensor itself returns, and the exact EXPECT_EQ can
            // hold.
            return std::pair{static_cast<double>((sensor.*Getter)()), static_cast<double>(static_cast<TValue>(Expected))};
        };
    };
}

} // namespace

TEST(DeviceSensor, EachSensorReadsItsKeyAndConvertsItIntoTheSystemsUnit)
{
    constexpr double pi = std::numbers::pi;
    // A case is a sensor, the key its source publishes, the raw reading and the value in the
    // system's unit. Traced: 1500 Pa becomes 0.015 bar, 1.01325 bar becomes 101325 Pa, 90° becomes
    // π/2 rad, 1.5 m on an axis scaled by 2 gives 3 m, and 1 g becomes 9.80665 m/s², which the
    // axis scale of -1 turns into -9.80665.
    struct Case {
        const char* what;
        TMakeReader make;
        TPropertyKey key;
        double reading, expected;
    } cases[] = {
        {"temperature, °C", Reads<TThermometerSensor>(&TThermometerSensor::Temperature), Temperature, 21.5, 21.5},
        {"voltage, V", Reads<TVoltmeterSensor>(&TVoltmeterSensor::Voltage), Key(SensorFamilyElectrical, 2), 12.6, 12.6},
        {"current, A", Reads<TAmperemeterSensor>(&TAmperemeterSensor::Current), Key(SensorFamilyElectrical, 3), 3.25, 3.25},
        {"rotation speed, rpm", Reads<TTachometerSensor>(&TTachometerSensor::RPM), Key(SensorFamilyRotationSpeed, 2), 5400, 5400},
        {"humidity, %", Reads<THygrometerSensor>(&THygrometerSensor::HumiditySaturation), Key(SensorFamilyEnvironment, 3), 55, 55},
        {"speed, m/s", Reads<TSpeedometerSensor>(&TSpeedometerSensor::Speed), Key(SensorFamilyMotion, 8), 17.3, 17.3},
        {"vertical speed, m/s", Reads<TVariometerSensor>(&TVariometerSensor::VerticalSpeed), Key(SensorFamilyMotion, 8), -2.7, -2.7},
        {"altitude, m", Reads<TAltimeterSensor>(&TAltimeterSensor::Altitude), Key(SensorFamilyAltitude, 2), 120.4, 120.4},
        {"capacity", Reads<TCapacitySensor>(&TCapacitySensor::Capacity), Key(SensorFamilyCapacity, 2), 87, 87},
        {"pressure, bar", Reads<TPressureSensor>(&TPressureSensor::Pressure), Key(SensorFamilyEnvironment, 4), 1.2, 1.2},
        {"differential pressure, Pa to bar", Reads<TRelativePressureSensor>(&TRelativePressureSensor::Pressure),
         Key(SensorFamilyMechanical, 6), 1500, 0.015},
        {"relative pressure from a plain pressure, bar", Reads<TRelativePressureSensor>(&TRelativePressureSensor::Pressure),
         Key(SensorFamilyEnvironment, 4), 0.8, 0.8},
        {"atmospheric pressure, bar", Reads<TAtmosphericPressureSensor>(&TAtmosphericPressureSensor::Pressure),
         Key(SensorFamilyEnvironment, 4), 1.01325, 1.01325},
        {"atmospheric pressure, bar to Pa", Reads<TAtmosphericPressureSensor>(&TAtmosphericPressureSensor::AtmosphericPressure),
         Key(SensorFamilyEnvironment, 4), 1.01325, 101325},
        {"inclination Y, ° to rad", Reads<TInclinometerSensor>(&TInclinometerSensor::Rotation, YAxis, 1.0f),
         Key(SensorFamilyOrientation, 3), 90, pi / 2},
        {"compass Z, ° to rad", Reads<TMagneticCompassSensor>(&TMagneticCompassSensor::Rotation, ZAxis, 1.0f),
         Key(SensorFamilyOrientation, 7), 180, pi},
        {"angular velocity Y, °/s to rad/s", Reads<TAngularVelocitySensor>(&TAngularVelocitySensor::Velocity, YAxis, 1.0f),
         Key(SensorFamilyMotion, 11), 45, pi / 4},
        {"position Z, m, axis scale 2", Reads<TPositionSensor>(&TPositionSensor::Position, ZAxis, 2.0f), Key(SensorFamilyPosition, 4),
         1.5, 3},
        {"acceleration Z, g to m/s², then axis scale -1",
         Reads<TLinearAccelerationSensor>(&TLinearAccelerationSensor::Acceleration, ZAxis, -1.0f), Key(SensorFamilyMotion, 4), 1,
         -9.80665},
        {"linear velocity Y, m/s", Reads<TLinearVelocitySensor>(&TLinearVelocitySensor::Velocity, YAxis, 1.0f),
         Key(SensorFamilyVelocity, 3), 4.5, 4.5},
        {"GPS latitude, °", Reads<TGPSSensor>(&TGPSSensor::Latitude), Latitude, 48.8566, 48.8566},
        {"GPS longitude, °", Reads<TGPSSensor>(&TGPSSensor::Longitude), Longitude, 2.3522, 2.3522},
        {"GPS ground speed, knots to m/s", Reads<TGPSSensor>(&TGPSSensor::GroundSpeed), SpeedKnots, 10, 5.144443101111111},
        {"GPS course, ° as read", Reads<TGPSSensor>(&TGPSSensor::Course), TrueHeading, 271.5, 271.5},
    };
    // Each case gets its own data set because several cases share a key: the speedometer and the
    // variometer both read motion id 8, and three pressure sensors read environment id 4.
    for (const Case& c : cases) {
        TSensorDataSet dataSet;
        // The sensor is made before anything is published, so it is attached when the reading at
        // time 1000 arrives.
        const TReader read = c.make(dataSet);
        Publish(dataSet, c.key, TVariant(c.reading), 1000);
        const auto [actual, expected] = read(c.expected);
        EXPECT_EQ(actual, expected) << c.what;
        // Cleared, as a seek back in a recording clears a reading that did not exist yet: no value, no error.
        Publish(dataSet, c.key, TVariant(), 2000);
        // Only the sensor's value matters after the clear, so the expected argument of 0 is
        // unused; the sensor must fall back to zero rather than keep 21.5 or fail.
        EXPECT_EQ(read(0).first, 0.0) << c.what << ", cleared";
    }
}

TEST(ThermometerSensor, RaisesOnlyWhenTheTemperatureChangesAndTakesItsRangeSilently)
{
    TSensorDataSet dataSet;
    auto& thermometer = MakeSensor<TThermometerSensor>(dataSet);
    // The value is read inside the handler, which shows that the sensor already holds the new
    // temperature when it raises the event.
    std::vector<std::pair<TTimeStamp, float>> events;   // with the temperature the handler sees
    thermometer.OnTemperatureChanged = [&](TCustomSensor& Sensor, TTimeStamp Time) {
        EXPECT_EQ(&Sensor, &thermometer);
        events.push_back({Time, thermometer.Temperature()});
    };
    // This update bypasses Publish, so a null result does not fail the test. Afterwards the
    // thermometer must still report SENSOR_STATE_READY.
    dataSet.UpdateSensorData(SENSOR_PROPERTY_STATE, NullPropertyKey, TVariant(std::int32_t{0}), 500);
    EXPECT_EQ(thermometer.GetState(), SENSOR_STATE_READY);   // the device sensor still follows its source

    // Of the updates from 1000 to 5000, only those at 1000 and 5000 change the float temperature.
    // The forced repeat at 2000 and 21.500000001 at 3000, which rounds to 21.5f, raise nothing.
    // Range updates raise no temperature event either.
    Publish(dataSet, Temperature, TVariant(21.5), 1000);
    Publish(dataSet, Temperature, TVariant(21.5), 2000, NullPropertyKey, true);   // the same reading again
    Publish(dataSet, Temperature, TVariant(21.500000001), 3000);   // a new reading, the same 32-bit temperature
    Publish(dataSet, SENSOR_PROPERTY_RANGE_MAXIMUM, TVariant(60.0), 4000, Temperature);
    Publish(dataSet, SENSOR_PROPERTY_RANGE_MINIMUM, TVariant(-20.0), 4000, Temperature);
    Publish(dataSet, SENSOR_PROPERTY_RANGE_MAXIMUM, TVariant(70.0), 4500, Temperature);   // a changed maximum
    // A range published under the voltage key is not the thermometer's, so its maximum stays at
    // the 70 published at 4500 rather than 99.
    Publish(dataSet, SENSOR_PROPERTY_RANGE_MAXIMUM, TVariant(99.0), 4500, Key(SensorFamilyElectrical, 2));   // another value's
    Publish(dataSet, Temperature, TVariant(22.25), 5000);

    EXPECT_EQ(events, (std::vector<std::pair<TTimeStamp, float>>{{1000, 21.5f}, {5000, 22.25f}}));
    EXPECT_EQ(thermometer.MinTemperature(), -20.0f);
    // The later maximum replaces the earlier one: 60 at 4000, then 70 at 4500.
    EXPECT_EQ(thermometer.MaxTemperature(), 70.0f);
}

TEST(DeviceSensor, AltimeterAndCapacityKindsComeWithoutAnEvent)
{
    TSensorDataSet dataSet;
    auto& altimeter = MakeSensor<TAltimeterSensor>(dataSet);
    auto& capacity = MakeSensor<TCapacitySensor>(dataSet);
    int events = 0;
    altimeter.OnAltitudeChanged = [&](TCustomSensor&, TTimeStamp) { ++events; };
    capacity.OnCapacityChanged = [&](TCustomSensor&, TTimeStamp) { ++events; };
    // Id 3 of each family carries the kind as an int32. The test expects 3 to give atRadar and 1
    // to give cuPercentage, while the measured values stay 0 and neither change event fires.
    Publish(dataSet, Key(SensorFamilyAltitude, 3), TVariant(std::int32_t{3}), 1000);
    Publish(dataSet, Key(SensorFamilyCapacity, 3), TVariant(std::int32_t{1}), 1000);
    EXPECT_EQ(altimeter.AltimeterType(), atRadar);
    EXPECT_EQ(capacity.CapacityUnit(), cuPercentage);
    EXPECT_EQ(altimeter.Altitude(), 0.0);
    EXPECT_EQ(capacity.Capacity(), 0.0f);
    EXPECT_EQ(events, 0);
}

TEST(GPSSensor, APositionPublishedInOneTransactionIsToldOnceAtItsEnd)
{
    TSensorDataSet dataSet;
    auto& gps = MakeSensor<TGPSSensor>(dataSet);
    using TEvent = std::tuple<TTimeStamp, double, double, double>;   // with the position the handler sees
    std::vector<TEvent> events;
    // Reading all three coordinates in the handler shows that they have all been applied when the
    // single event is raised.
    gps.OnPositionChanged = [&](TCustomSensor&, TTimeStamp Time) {
        events.push_back({Time, gps.Latitude(), gps.Longitude(), gps.Altitude()});
    };
    {
        // Every update in the transaction is stamped 10'000. Events are held until the transaction
        // is destroyed at the end of this scope.
        TSensorDataTransaction transaction(dataSet, 10'000);
        transaction.Update(Latitude, NullPropertyKey, TVariant(48.5));
        transaction.Update(Longitude, NullPropertyKey, TVariant(2.25));
        transaction.Update(EllipsoidAltitude, NullPropertyKey, TVariant(120.0));
        EXPECT_TRUE(events.empty()) << "told before the transaction ended";
    }
    EXPECT_EQ(events, (std::vector<TEvent>{{10'000, 48.5, 2.25, 120.0}}));
    EXPECT_EQ(gps.PositionTimeStamp(), 10'000u);

    // Without a transaction, each published coordinate raises its own event at once, carrying the
    // other coordinates as they were.
    Publish(dataSet, Latitude, TVariant(48.75), 20'000);   // outside a transaction: at once
    EXPECT_EQ(events, (std::vector<TEvent>{{10'000, 48.5, 2.25, 120.0}, {20'000, 48.75, 2.25, 120.0}}));

    {
        TSensorDataTransaction transaction(dataSet, 30'000);
        // A forced but unchanged latitude raises no event and leaves PositionTimeStamp at 20'000,
        // so the stamp moves only with a changed position.
        transaction.Update(Latitude, NullPropertyKey, TVariant(48.75), true);   // the same position again
    }
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(gps.PositionTimeStamp(), 20'000u);
}

TEST(GPSSensor, WithoutAnErrorRadiusTheAccuracyFollowsTheDilutions)
{
    TSensorDataSet dataSet;
    auto& gps = MakeSensor<TGPSSensor>(dataSet);
    std::vector<float> events;   // the accuracy each event shows
    gps.OnAccuracyChanged = [&](TCustomSensor&, TTimeStamp) { events.push_back(gps.Accuracy()); };
    // Traced through the steps: publishing PDOP sets the accuracy to the PDOP alone, while HDOP or
    // VDOP sets it to the largest of the three. So VDOP 2.0 gives 2.0, then PDOP 1.6 gives 1.6,
    // then HDOP 1.3 gives max(1.6, 1.3, 2.0) = 2.0.
    struct Step {
        const char* what;
        TPropertyKey key;
        double value;
        float accuracy;
    } steps[] = {
        {"PDOP 1.5", PDOP, 1.5, 1.5f},
        {"HDOP 1.2: the worst dilution", HDOP, 1.2, 1.5f},
        {"VDOP 2.0: the worst dilution", VDOP, 2.0, 2.0f},
        {"PDOP 1.6: the position dilution alone", PDOP, 1.6, 1.6f},
        {"HDOP 1.3: the worst dilution again", HDOP, 1.3, 2.0f},
    };
    TTimeStamp time = 1000;
    for (const Step& s : steps) {
        // Stamps run 2000 to 6000. Every step raises an event, even HDOP 1.2, where the accuracy
        // stays 1.5.
        Publish(dataSet, s.key, TVariant(s.value), time += 1000);
        EXPECT_EQ(gps.Accuracy(), s.accuracy) << s.what;
        ASSERT_FALSE(events.empty()) << s.what;
        EXPECT_EQ(events.back(), s.accuracy) << s.what;
    }
    EXPECT_EQ(events.size(), std::size(steps));
    // A forced republish of the same HDOP adds no event, unlike the changing steps above.
    Publish(dataSet, HDOP, TVariant(1.3), time += 1000, NullPropertyKey, true);   // unchanged
    EXPECT_EQ(events.size(), std::size(steps));
    EXPECT_EQ(std::make_tuple(gps.HDOP(), gps.VDOP(), gps.PDOP()), std::make_tuple(1.3f, 2.0f, 1.6f));
    // Dilutions alone give only the accuracy capability.
    EXPECT_EQ(gps.Capabilities(), TGPSSensorCapabilities{gpscAccuracy});
}

TEST(GPSSensor, AnErrorRadiusIsTheAccuracyAndStandsInForTheDilutionsTheSourceLacks)
{
    TSensorDataSet dataSet;
    auto& gps = MakeSensor<TGPSSensor>(dataSet);
    int events = 0;
    gps.OnAccuracyChanged = [&](TCustomSensor&, TTimeStamp) { ++events; };
    Publish(dataSet, HDOP, TVariant(1.2), 1000);
    // The radius becomes the accuracy and fills VDOP and PDOP, which the source never published.
    // HDOP keeps its own 1.2, and this is the second accuracy event after the HDOP at 1000.
    Publish(dataSet, ErrorRadius, TVariant(5.0), 2000);
    EXPECT_EQ(gps.Accuracy(), 5.0f);
    EXPECT_EQ(std::make_tuple(gps.HDOP(), gps.VDOP(), gps.PDOP()), std::make_tuple(1.2f, 5.0f, 5.0f));
    EXPECT_EQ(events, 2);

    // While a radius is held, a changed HDOP is stored but moves neither the accuracy nor the
    // event count.
    Publish(dataSet, HDOP, TVariant(0.9), 3000);   // the radius is the accuracy now
    EXPECT_EQ(gps.Accuracy(), 5.0f);
    EXPECT_EQ(events, 2);

    // A new radius moves the accuracy and the dilutions it stands in for to 4.0, leaves the
    // published HDOP at 0.9 and raises the third event.
    Publish(dataSet, ErrorRadius, TVariant(4.0), 4000);
    EXPECT_EQ(std::make_tuple(gps.Accuracy(), gps.HDOP(), gps.VDOP(), gps.PDOP()), std::make_tuple(4.0f, 0.9f, 4.0f, 4.0f));
    EXPECT_EQ(events, 3);
}

TEST(GPSSensor, TheEllipsoidAltitudeAndTheTrueHeadingWinWhicheverComesFirst)
{
    struct Case {
        const char* what;
        TPropertyKey preferred, other;
        TGPSSensorCapability capability;
        // The captureless lambdas in the table convert to this plain function pointer. Course is
        // widened to double so that both rows compare alike.
        double (*read)(const TGPSSensor&);
    } cases[] = {
        {"altitude", EllipsoidAltitude, SeaLevelAltitude, gpscAltitude, [](const TGPSSensor& Gps) { return Gps.Altitude(); }},
        {"course", TrueHeading, MagneticHeading, gpscCourse, [](const TGPSSensor& Gps) { return double{Gps.Course()}; }},
    };
    for (const Case& c : cases)
        for (const bool preferredFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (preferredFirst ? ", preferred first" : ", other first"));
            TSensorDataSet dataSet;
            auto& gps = MakeSensor<TGPSSensor>(dataSet);
            if (preferredFirst) {
                Publish(dataSet, c.preferred, TVariant(100.0), 1000);
                Publish(dataSet, c.other, TVariant(50.0), 2000);
            } else {
                Publish(dataSet, c.other, TVariant(50.0), 1000);
                EXPECT_EQ(c.read(gps), 50.0);   // the only one so far
                Publish(dataSet, c.preferred, TVariant(100.0), 2000);
            }
            // A later, changed reading of the other key must still not replace the preferred 100.
            Publish(dataSet, c.other, TVariant(60.0), 3000);
            EXPECT_EQ(c.read(gps), 100.0);
            // Only one capability is set even though both keys were published.
            EXPECT_EQ(gps.Capabilities(), TGPSSensorCapabilities{c.capability});
        }
}

TEST(GPSSensor, SatellitesAndFixAreToldWhenTheyChangeAndTheUsableCountIsTakenOnce)
{
    TSensorDataSet dataSet;
    auto& gps = MakeSensor<TGPSSensor>(dataSet);
    std::vector<TTimeStamp> events;
    gps.OnSatellitesSolutionChanged = [&](TCustomSensor&, TTimeStamp Time) { events.push_back(Time); };
    // The range maximum of the used-satellites key becomes SatellitesUsable. Only the first one
    // counts, so the 14 at 2000 is dropped, and neither range update raises an event.
    Publish(dataSet, SENSOR_PROPERTY_RANGE_MAXIMUM, TVariant(std::int32_t{12}), 1000, SatellitesUsed);
    Publish(dataSet, SENSOR_PROPERTY_RANGE_MAXIMUM, TVariant(std::int32_t{14}), 2000, SatellitesUsed);   // not followed
    Publish(dataSet, SatellitesUsed, TVariant(std::int32_t{7}), 3000);
    Publish(dataSet, SatellitesInView, TVariant(std::int32_t{11}), 4000);
    // Fix type 2 reads back as ft3DFix, matching the "3D fix" text expected by FixTypeToString
    // below.
    Publish(dataSet, FixType, TVariant(std::int32_t{2}), 5000);
    Publish(dataSet, SatellitesUsed, TVariant(std::int32_t{7}), 6000, NullPropertyKey, true);   // unchanged

    // Each changed count or fix raises an event at its own stamp; the forced, unchanged count at
    // 6000 does not.
    EXPECT_EQ(events, (std::vector<TTimeStamp>{3000, 4000, 5000}));
    EXPECT_EQ(gps.SatellitesUsable(), 12);
    EXPECT_EQ(gps.SatellitesUsed(), 7);
    EXPECT_EQ(gps.SatellitesInView(), 11);
    EXPECT_EQ(gps.FixType(), ft3DFix);
    EXPECT_EQ(gps.Capabilities(), (TGPSSensorCapabilities{gpscSatellitesUsed, gpscSatellitesInView, gpscFixType}));
}

TEST(GPSSensor, AResetDataSetIsLearntAnew)
{
    TSensorDataSet dataSet;
    auto& gps = MakeSensor<TGPSSensor>(dataSet);
    Publish(dataSet, SeaLevelAltitude, TVariant(50.0), 1000);
    Publish(dataSet, SpeedKnots, TVariant(10.0), 1000);
    Publish(dataSet, FixType, TVariant(std::int32_t{1}), 1000);
    // Reset clears the values and the capabilities alike: altitude 0, speed 0, ftNoFix and no
    // capability bits.
    dataSet.Reset();
    EXPECT_EQ(std::make_tuple(gps.Altitude(), gps.GroundSpeed(), gps.FixType()), std::make_tuple(0.0, 0.0f, ftNoFix));
    EXPECT_EQ(gps.Capabilities(), TGPSSensorCapabilities{});

    // The old altitude reading is gone: the new one takes its place.
    Publish(dataSet, SeaLevelAltitude, TVariant(70.0), 2000);
    // The sea-level altitude is accepted again after the reset, which shows the reset also cleared
    // which altitude source the sensor had settled on.
    EXPECT_EQ(gps.Altitude(), 70.0);
    EXPECT_EQ(gps.Capabilities(), TGPSSensorCapabilities{gpscAltitude});
}

TEST(GPSSensor, FixTypeToStringNamesTheThreeFixTypesOnly)
{
    struct Case {
        int fixType;
        const char* text;
    } cases[] = {{0, "no fix"}, {1, "2D fix"}, {2, "3D fix"}, {3, "?"}, {255, "?"}};
    // Values 0, 1 and 2 are named; 3 and 255 both give "?".
    for (const Case& c : cases)
        EXPECT_EQ(FixTypeToString(static_cast<TGPSFixType>(c.fixType)), c.text) << c.fixType;
}

namespace {

// Each axis maps to itself with scale 1 in a right-handed system. Passed as both the device and
// the application system, it leaves the published axis values untouched.
const TCoordinatesSystem SameAxes{csRightHanded, {XAxis, 1}, {YAxis, 1}, {ZAxis, 1}};

// Values reads the three axes of the sensor made for this probe, and Events collects the time
// stamp of each change event.
struct TThreeAxisProbe {
    std::function<std::array<double, 3>()> Values;
    std::vector<TTimeStamp> Events;
};
using TMakeThreeAxis = std::function<void(TSensorDataSet&, TThreeAxisProbe&)>;

// Makes a three-axis sensor whose device and application axes agree, so that X, Y and Z read as published.
template <class TSensor, class TEvent, class TGetter, class... TArgs>
TMakeThreeAxis ThreeAxis(TEvent Event, TGetter X, TGetter Y, TGetter Z, TArgs... Extra)
{
    // The handler captures the probe by reference, so the probe must live as long as the sensor
    // can raise events. It ignores the third handler argument and keeps only the stamp.
    return [=](TSensorDataSet& DataSet, TThreeAxisProbe& Probe) {
        // Extra carries further constructor arguments, such as the per-axis sensor factory that
        // the linear-velocity case passes.
        TSensor& sensor = MakeSensor<TSensor>(DataSet, SameAxes, SameAxes, Extra...);
        (sensor.*Event) = [&Probe](TCustomSensor&, TTimeStamp Time, std::int64_t) { Probe.Events.push_back(Time); };
        Probe.Values = [&sensor, X, Y, Z] {
            return std::array<double, 3>{double((sensor.*X)()), double((sensor.*Y)()), double((sensor.*Z)())};
        };
    };
}

} // namespace

TEST(ThreeAxisDeviceSensor, ThreeAxesInOneTransactionGiveOneEventInTheSystemsUnit)
{
    // Factor from degrees to radians; the accelerometer row uses 9.80665 to go from g to m/s², and
    // position and velocity use 1.
    constexpr double degrees = std::numbers::pi / 180;
    struct Case {
        const char* what;
        TMakeThreeAxis make;
        TGUID family;
        // Only the X id is stored: Y and Z are published at xId + 1 and xId + 2 in the same
        // family.
        std::uint32_t xId;
        double factor;
    } cases[] = {
        {"attitude",
         ThreeAxis<TAttitudeSensor>(&TAttitudeSensor::OnOrientationChanged, &TAttitudeSensor::XRotation, &TAttitudeSensor::YRotation,
                                    &TAttitudeSensor::ZRotation),
         SensorFamilyOrientation, 2, degrees},
        {"magnetic compass",
         ThreeAxis<T3AxisMagneticCompassSensor>(&T3AxisMagneticCompassSensor::OnOrientationChanged,
                                                &T3AxisMagneticCompassSensor::XRotation, &T3AxisMagneticCompassSensor::YRotation,
                                                &T3AxisMagneticCompassSensor::ZRotation),
         SensorFamilyOrientation, 5, degrees},
        {"gyrometer",
         ThreeAxis<T3AxisGyrometerSensor>(&T3AxisGyrometerSensor::OnVelocityChanged, &T3AxisGyrometerSensor::XVelocity,
                                          &T3AxisGyrometerSensor::YVelocity, &T3AxisGyrometerSensor::ZVelocity),
         SensorFamilyMotion, 10, degrees},
        {"position",
         ThreeAxis<T3DPositionSensor>(&T3DPositionSensor::OnPositionChanged, &T3DPositionSensor::XPosition, &T3DPositionSensor::YPosition,
                                      &T3DPositionSensor::ZPosition),
         SensorFamilyPosition, 2, 1},
        {"accelerometer",
         ThreeAxis<T3AxisAccelerometerSensor>(&T3AxisAccelerometerSensor::OnAccelerationChanged,
                                              &T3AxisAccelerometerSensor::XAcceleration, &T3AxisAccelerometerSensor::YAcceleration,
                                              &T3AxisAccelerometerSensor::ZAcceleration),
         SensorFamilyMotion, 2, 9.80665},
        {"linear velocity",
         ThreeAxis<T3AxisLinearVelocitySensor>(&T3AxisLinearVelocitySensor::OnVelocityChanged, &T3AxisLinearVelocitySensor::XVelocity,
                                               &T3AxisLinearVelocitySensor::YVelocity, &T3AxisLinearVelocitySensor::ZVelocity,
                                               AxisSensorFactory<TLinearVelocitySensor>()),
         SensorFamilyVelocity, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSensorDataSet dataSet;
        TThreeAxisProbe probe;
        c.make(dataSet, probe);
        {
            TSensorDataTransaction transaction(dataSet, 7000);
            for (const std::uint32_t axis : {0u, 1u, 2u})
                transaction.Update(Key(c.family, c.xId + axis), NullPropertyKey, TVariant(10.0 * (axis + 1)));
            EXPECT_TRUE(probe.Events.empty());
        }
        // All three axes together raise exactly one event, stamped with the transaction's 7000.
        EXPECT_EQ(probe.Events, std::vector<TTimeStamp>{7000});
        const std::array<double, 3> values = probe.Values();
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_FLOAT_EQ(static_cast<float>(values[axis]), static_cast<float>(10.0 * (axis + 1) * c.factor)) << "axis " << axis;
    }
}
