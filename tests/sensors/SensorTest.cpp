// The sensor model: axis values and their events, the axis mapping of three-axis sensors, one combined event
// per transaction, the readiness of three-axis sensors, and the clock mapping of data sources.

#include "Velt.Sensor.h"

#include "Diagnostics.Log.h"
#include "TempFolder.h"
#include "TestAxes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The device frame is right-handed with every axis at sign 1; the application frame is left-handed
// and takes its axes from the device in the order Z, X, Y, so the tests below see a handedness
// change and a reordering at once.
const TCoordinatesSystem DeviceAxes{csRightHanded, {XAxis, 1}, {YAxis, 1}, {ZAxis, 1}};
const TCoordinatesSystem ApplicationAxes{csLeftHanded, {ZAxis, 1}, {XAxis, 1}, {YAxis, 1}};

// Each call is a single update outside any transaction, so every call that changes a value
// notifies on its own.
void Publish(TSensorDataSet& DataSet, TAxisName Axis, double Value, TTimeStamp Time)
{
    DataSet.UpdateSensorData(DeviceAxisKey(Axis), NullPropertyKey, TVariant(Value), Time);
}

} // namespace

// Events come only from value changes, and each event's duration runs from the previous change.
// The repeats at 2000 and 2500 do not move that point, so 4000 - 1000 gives 3000.
TEST(AxisSensor, EqualValuesNeverNotifyAndDurationsRunFromTheLastChange)
{
    TSensorDataSet dataSet;
    auto& axis = MakeSensor<TTestRotationAxis>(dataSet, YAxis, 2.0f);
    std::vector<std::pair<TTimeStamp, std::int64_t>> events;
    axis.OnRotationChanged = [&](TCustomSensor&, TTimeStamp Time, std::int64_t Duration) { events.push_back({Time, Duration}); };
    Publish(dataSet, YAxis, 0.5, 1000);
    Publish(dataSet, YAxis, 0.5, 2000);   // same reading
    // The trailing true forces the update, yet the unchanged 0.5 still raises no event.
    dataSet.UpdateSensorData(DeviceAxisKey(YAxis), NullPropertyKey, TVariant(0.5), 2500, true);   // forced, same value
    Publish(dataSet, YAxis, 0.75, 4000);
    Publish(dataSet, XAxis, 9.0, 5000);   // another axis
    EXPECT_EQ(events, (std::vector<std::pair<TTimeStamp, std::int64_t>>{{1000, 0}, {4000, 3000}}));
    // The last reading, 0.75, times the factory scale of 2.0 gives 1.5.
    EXPECT_FLOAT_EQ(axis.Rotation(), 1.5f);   // scaled
}

TEST(ThreeAxisSensor, MapsDeviceAxesOntoTheApplicationsAxesWithHandedness)
{
    TSensorDataSet dataSet;
    auto& attitude = MakeSensor<T3AxisRotationSensor>(dataSet, DeviceAxes, ApplicationAxes, AxisSensorFactory<TTestRotationAxis>());
    // The handedness differs between the two frames, so every rotation axis is built with scale
    // -1.
    for (TCustomAxisRotationSensor* axis : {&attitude.XAxis(), &attitude.YAxis(), &attitude.ZAxis()})
        EXPECT_EQ(axis->Scale(), -1.0f);
    EXPECT_EQ(attitude.RollAxis().Axis(), XAxis);
    EXPECT_EQ(attitude.PitchAxis().Axis(), YAxis);
    EXPECT_EQ(attitude.YawAxis().Axis(), ZAxis);

    Publish(dataSet, XAxis, 0.1, 1000);
    Publish(dataSet, YAxis, 0.2, 1000);
    Publish(dataSet, ZAxis, 0.3, 1000);
    // The device X reading of 0.1 comes back negated as both Roll and the application's Z
    // rotation; Pitch and Yaw follow the same pattern for Y and Z.
    EXPECT_FLOAT_EQ(attitude.Roll(), -0.1f);
    EXPECT_FLOAT_EQ(attitude.ZRotation(), -0.1f);
    EXPECT_FLOAT_EQ(attitude.Pitch(), -0.2f);
    EXPECT_FLOAT_EQ(attitude.XRotation(), -0.2f);
    EXPECT_FLOAT_EQ(attitude.Yaw(), -0.3f);
    EXPECT_FLOAT_EQ(attitude.YRotation(), -0.3f);

    // Positions keep their sign across handedness; scales divide by the device's own sign.
    TSensorDataSet positions;
    // Only device X carries sign -1 here. Positions ignore the handedness change, so 10.0 on that
    // axis reads as -10.0, while Y keeps scale 1.
    const TCoordinatesSystem flipped{csRightHanded, {XAxis, -1}, {YAxis, 1}, {ZAxis, 1}};
    auto& position = MakeSensor<T3AxisPositionSensor>(positions, flipped, ApplicationAxes, AxisSensorFactory<TTestPositionAxis>());
    Publish(positions, XAxis, 10.0, 2000);
    EXPECT_DOUBLE_EQ(position.Look(), -10.0);
    EXPECT_DOUBLE_EQ(position.ZPosition(), -10.0);
    EXPECT_EQ(position.YAxis().Scale(), 1.0f);
}

TEST(ThreeAxisSensor, AnInvalidCoordinateSystemRaisesAndLeavesNoSensorBehind)
{
    // The first system names X twice; the second uses an axis value past Z. Both must be rejected.
    const TCoordinatesSystem twice{csRightHanded, {XAxis, 1}, {XAxis, 1}, {ZAxis, 1}};
    const TCoordinatesSystem outOfRange{csRightHanded, {XAxis, 1}, {YAxis, 1}, {static_cast<TAxisName>(3), 1}};
    for (const TCoordinatesSystem* bad : {&twice, &outOfRange}) {
        TSensorDataSet dataSet;
        try {
            MakeSensor<T3AxisRotationSensor>(dataSet, *bad, ApplicationAxes);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Invalid coordinates system");
        }
        try {
            MakeSensor<T3AxisPositionSensor>(dataSet, DeviceAxes, *bad);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Invalid coordinates system");
        }
        // A throwing constructor must register nothing. The publish that follows would reach any
        // handler left behind.
        EXPECT_EQ(dataSet.Sensors().Count(), 0);
        Publish(dataSet, XAxis, 1.0, 1000);   // nothing dangles
    }
}

TEST(ThreeAxisSensor, ATransactionOfThreeAxesGivesOneEventAndSeparateUpdatesThree)
{
    TSensorDataSet dataSet;
    auto& attitude = MakeSensor<T3AxisRotationSensor>(dataSet, DeviceAxes, DeviceAxes, AxisSensorFactory<TTestRotationAxis>());
    std::vector<std::pair<TTimeStamp, std::int64_t>> events;
    attitude.OnOrientationChanged = [&](TCustomSensor&, TTimeStamp Time, std::int64_t Duration) { events.push_back({Time, Duration}); };
    // Each transaction commits three axes with one timestamp and must raise one orientation event.
    // The second event's duration is 30,000 - 10,000 = 20,000.
    for (TTimeStamp time : {10'000u, 30'000u}) {
        TSensorDataTransaction transaction(dataSet, time);
        for (TAxisName axis : {XAxis, YAxis, ZAxis})
            transaction.Update(DeviceAxisKey(axis), NullPropertyKey, TVariant(static_cast<int>(axis) + time / 10000.0));
    }
    EXPECT_EQ(events, (std::vector<std::pair<TTimeStamp, std::int64_t>>{{10'000, 0}, {30'000, 20'000}}));
    // Yaw reads Z. Its last value is static_cast<int>(ZAxis) + 30,000 / 10,000, and the expected
    // 5.0 means that cast yields 2, with scale 1 since both frames match.
    EXPECT_FLOAT_EQ(attitude.Yaw(), 5.0f);

    events.clear();
    // Three plain updates at different times give three separate events.
    Publish(dataSet, XAxis, 7, 40'000);
    Publish(dataSet, YAxis, 8, 41'000);
    Publish(dataSet, ZAxis, 9, 42'000);
    EXPECT_EQ(events.size(), 3u);
    // A transaction that changes nothing raises nothing.
    events.clear();
    {
        TSensorDataTransaction transaction(dataSet, 50'000);
        // X already holds 7 from the publish above, so this transaction commits no change.
        transaction.Update(DeviceAxisKey(XAxis), NullPropertyKey, TVariant(7.0));
    }
    EXPECT_TRUE(events.empty());
}

TEST(ThreeAxisSensor, IsReadyOnlyWhenItsThreeAxesAre)
{
    TSensorDataSet dataSet;
    auto& attitude = MakeSensor<T3AxisRotationSensor>(dataSet, DeviceAxes, DeviceAxes);
    std::vector<std::uint32_t> states;
    attitude.OnStateChanged = [&](TCustomSensor& Sensor, TTimeStamp, std::int64_t) { states.push_back(Sensor.GetState()); };
    // The composite's state is derived from its three axes. With Z not yet ready it stays
    // NOT_AVAILABLE, and setting it directly returns that derived state.
    attitude.XAxis().SetState(100, SENSOR_STATE_READY);
    attitude.YAxis().SetState(100, SENSOR_STATE_READY);
    EXPECT_EQ(attitude.GetState(), SENSOR_STATE_NOT_AVAILABLE);
    EXPECT_EQ(attitude.SetState(100, SENSOR_STATE_READY), SENSOR_STATE_NOT_AVAILABLE);
    attitude.ZAxis().SetState(200, SENSOR_STATE_READY);
    EXPECT_EQ(attitude.GetState(), SENSOR_STATE_READY);
    attitude.YAxis().SetState(300, SENSOR_STATE_ERROR);
    EXPECT_EQ(attitude.GetState(), SENSOR_STATE_ERROR);
    // Only actual transitions of the composite are reported: once to READY, once to ERROR.
    EXPECT_EQ(states, (std::vector<std::uint32_t>{SENSOR_STATE_READY, SENSOR_STATE_ERROR}));

    // All of them follow the state reading of their source.
    dataSet.UpdateSensorData(SENSOR_PROPERTY_STATE, NullPropertyKey, TVariant(std::int32_t{2}), 400);
    // After Reset the sensor reads NOT_AVAILABLE. The later state reading of 0 brings it to READY.
    dataSet.Reset();
    EXPECT_EQ(attitude.GetState(), SENSOR_STATE_NOT_AVAILABLE);
    dataSet.UpdateSensorData(SENSOR_PROPERTY_STATE, NullPropertyKey, TVariant(std::int32_t{0}), 500);
    EXPECT_EQ(attitude.GetState(), SENSOR_STATE_READY);
}

namespace {

// A data source whose Now returns the settable Clock, so the timestamp conversion can be checked
// against fixed values.
class TClockSource : public TCustomSensorDataSource {
public:
    using TCustomSensorDataSource::TCustomSensorDataSource;
    TTimeStamp Clock = 0;
    void InitializeData(TSensorDataDataList&) override {}
    HRESULT Connect() override { return S_OK; }
    HRESULT Disconnect() override { return S_OK; }
    std::int32_t GetReportInterval() override { return 0; }
    std::string GetName() override { return "Clock"; }
    TGUID GetSensorCategory() override { return {}; }
    TGUID GetSensorType() override { return {}; }
    TGUID GetSensorID() override { return {}; }
    TGUID GetProviderID() override { return {}; }
    void SetReportInterval(std::int32_t) override {}

protected:
    TTimeStamp Now() const override { return Clock; }
};

} // namespace

TEST(SensorDataSource, ConvertTimeStampAnchorsTheSourceClockAndReanchorsWhenItRunsBack)
{
    TempFolder folder;
    TDiagnosticLog::Instance().SetLogFolder(folder.Path().string());
    TSensorDataSet dataSet;
    TClockSource source(dataSet);
    source.Clock = 130'000'000'000'000'000ull;
    std::int64_t offset = 0;
    // The first conversion anchors the offset so that source time 50,000,000 maps to the current
    // Clock. The next, 10,000,000 source ticks later, maps to Clock + 10,000,000.
    EXPECT_EQ(source.ConvertTimeStamp(0, 50'000'000, offset), source.Clock);
    EXPECT_EQ(source.ConvertTimeStamp(50'000'000, 60'000'000, offset), source.Clock + 10'000'000);
    source.Clock += 900'000'000;
    // Source time falls from 60,000,000 to 20,000,000. In the units the log message implies, that
    // is 4000 ms back, so the offset is re-anchored to Clock - 20,000,000 and a late-timestamp
    // line is logged.
    EXPECT_EQ(source.ConvertTimeStamp(60'000'000, 20'000'000, offset), source.Clock);   // 4 s back: re-anchored
    EXPECT_EQ(offset, static_cast<std::int64_t>(source.Clock - 20'000'000));
    // The default folder is restored before the check, so later tests do not log into the
    // temporary folder.
    TDiagnosticLog::Instance().SetLogFolder(TDiagnosticLog::DefaultLogFolder());
    EXPECT_NE(ReadAllFiles(folder.Path()).find("Late DataSource TimeStamp (-4000 mSec)"), std::string::npos);
}

TEST(ThreeAxisSensor, AReadingAfterATransactionWithTheSameTimeIsNotHeldBack)
{
    TSensorDataSet dataSet;
    auto& attitude = MakeSensor<T3AxisRotationSensor>(dataSet, DeviceAxes, DeviceAxes, AxisSensorFactory<TTestRotationAxis>());
    int events = 0;
    attitude.OnOrientationChanged = [&](TCustomSensor&, TTimeStamp, std::int64_t) { ++events; };
    {
        // The transaction at 7000 commits and raises its event when it goes out of scope.
        TSensorDataTransaction transaction(dataSet, 7000);
        transaction.Update(DeviceAxisKey(XAxis), NullPropertyKey, TVariant(1.0));
    }
    EXPECT_EQ(events, 1);
    // A single update with that same time must still notify, not be merged into the closed
    // transaction.
    Publish(dataSet, YAxis, 2.0, 7000);   // same time, no transaction open
    EXPECT_EQ(events, 2);
}
