// Sensor data sets: the update rules, key lookups, transactions, and what connecting puts into the list.

#include "Velt.Sensor.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// A fixed family GUID for the test's own readings; its text form appears in the category check
// below.
constexpr TGUID TestFamily{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr TPropertyKey Speed{TestFamily, 7};

// Records what the data set tells its sensors.
class TRecordingSensor : public TCustomSensor {
public:
    using TCustomSensor::TCustomSensor;
    // Each notification as text, in the order received; tests clear or swap it to look at one step
    // at a time.
    std::vector<std::string> Seen;
    void DataAdded(TSensorData& Data) override
    {
        Seen.push_back("added " + std::to_string(Data.FPropertyKey.pid));
        TCustomSensor::DataAdded(Data);
    }
    void DataChanged(TSensorData& Data) override
    {
        Seen.push_back("changed " + std::to_string(Data.FPropertyKey.pid) + " at " + std::to_string(Data.TimeStamp));
        TCustomSensor::DataChanged(Data);
    }
    // Transaction brackets are only recorded, not passed on to the base class.
    void BeginTransaction(TTimeStamp TimeStamp) override { Seen.push_back("begin " + std::to_string(TimeStamp)); }
    void EndTransaction(TTimeStamp TimeStamp) override { Seen.push_back("end " + std::to_string(TimeStamp)); }
    void Reset() override
    {
        Seen.push_back("reset");
        TCustomSensor::Reset();
    }
};

// A minimal source: it counts connects and disconnects, reports fixed names and identifiers, and
// keeps the report interval that it is given.
class TTestSource : public TCustomSensorDataSource {
public:
    using TCustomSensorDataSource::TCustomSensorDataSource;
    ~TTestSource() override { Disconnect(); }
    int Connects = 0, Disconnects = 0;
    std::int32_t Interval = 250;

    // Runs during connection: puts Speed = 1.5 at time stamp 1 into the list being built.
    void InitializeData(TSensorDataDataList& List) override { DataSet().UpdateSensorData(List, Speed, NullPropertyKey, TVariant(1.5), 1); }
    HRESULT Connect() override
    {
        ++Connects;
        FState = SENSOR_STATE_READY;
        return S_OK;
    }
    HRESULT Disconnect() override
    {
        ++Disconnects;
        return S_OK;
    }
    std::int32_t GetReportInterval() override { return Interval; }
    std::string GetName() override { return "Test source"; }
    TGUID GetSensorCategory() override { return TestFamily; }
    TGUID GetSensorType() override { return SensorFamilyMotion; }
    TGUID GetSensorID() override { return SensorFamilyLocation; }
    TGUID GetProviderID() override { return TGUID{}; }
    void SetReportInterval(std::int32_t Milliseconds) override { Interval = Milliseconds; }
};

} // namespace

TEST(SensorDataSet, UpdateRules)
{
    struct Step {
        const char* what;
        TVariant value;
        TTimeStamp time;
        bool force;
        std::vector<std::string> seen;   // by the sensor
        TTimeStamp stored;               // the reading's time stamp afterwards
        // The stored time stamp follows only events, while LastTimeStamp keeps the largest time
        // seen: the older stamp 3500 is stored but leaves LastTimeStamp at 4000. Values compare
        // across types (14 equals 14.0 and raises nothing, 12 against 12.5 is a change), and
        // arrays compare element by element and by length.
        TTimeStamp last;                 // LastTimeStamp afterwards
    } steps[] = {
        {"added", TVariant(12.5), 1000, false, {"added 7", "changed 7 at 1000"}, 1000, 1000},
        {"unchanged, later", TVariant(12.5), 2000, false, {}, 1000, 2000},
        {"changed, as an integer", TVariant(std::int32_t{12}), 2100, false, {"changed 7 at 2100"}, 2100, 2100},
        {"changed", TVariant(13.0), 3000, false, {"changed 7 at 3000"}, 3000, 3000},
        {"same value forced", TVariant(13.0), 4000, true, {"changed 7 at 4000"}, 4000, 4000},
        {"older time stamp", TVariant(14.0), 3500, false, {"changed 7 at 3500"}, 3500, 4000},
        {"equal by value across types", TVariant(std::int32_t{14}), 5000, false, {}, 3500, 5000},
        {"an array", TVariant::Array(varDouble, {TVariant(1.0), TVariant(2.0)}), 6000, false, {"changed 7 at 6000"}, 6000, 6000},
        {"the same array", TVariant::Array(varDouble, {TVariant(1.0), TVariant(2.0)}), 7000, false, {}, 6000, 7000},
        {"a longer array", TVariant::Array(varDouble, {TVariant(1.0), TVariant(2.0), TVariant(3.0)}), 8000, false, {"changed 7 at 8000"}, 8000, 8000},
    };
    TSensorDataSet dataSet;
    auto& sensor = MakeSensor<TRecordingSensor>(dataSet);
    // Drops whatever the sensor recorded while it was being attached.
    sensor.Seen.clear();
    for (const auto& s : steps) {
        const PSensorData data = dataSet.UpdateSensorData(Speed, NullPropertyKey, s.value, s.time, s.force);
        ASSERT_NE(data, nullptr) << s.what;
        // std::exchange takes this step's record and leaves an empty one for the next.
        EXPECT_EQ(std::exchange(sensor.Seen, {}), s.seen) << s.what;
        EXPECT_EQ(data->TimeStamp, s.stored) << s.what;
        EXPECT_EQ(dataSet.LastTimeStamp(), s.last) << s.what;
    }
    // The last array is kept whole: three elements.
    EXPECT_EQ(dataSet.GetDataValue(Speed).Elements().size(), 3u);
}

TEST(SensorDataSet, KeyPairsWithOneIndexAreToldApart)
{
    // Same family, null sub-key family: pid 0x10000 on the key and pid 1 on the sub-key hash alike.
    const TPropertyKey a{TestFamily, 0x10000}, b{TestFamily, 0};
    const TPropertyKey subA = NullPropertyKey, subB{TGUID{}, 1};
    // The two pairs have the same index, so the data set must compare the full keys to keep their
    // values apart.
    ASSERT_EQ(SensorKeyIndex(a, subA), SensorKeyIndex(b, subB));

    TSensorDataSet dataSet;
    ASSERT_NE(dataSet.UpdateSensorData(a, subA, TVariant(1.0), 10), nullptr);
    ASSERT_NE(dataSet.UpdateSensorData(b, subB, TVariant(2.0), 20), nullptr);
    EXPECT_EQ(dataSet.GetDataValue(a, subA), TVariant(1.0));
    EXPECT_EQ(dataSet.GetDataValue(b, subB), TVariant(2.0));
    // A pair that was never stored returns an empty variant.
    EXPECT_EQ(dataSet.GetDataValue(b, subA), TVariant());
}

TEST(SensorDataSet, ConnectingPutsThePropertiesInOrderThenTheSourcesReadings)
{
    TSensorDataSet dataSet;
    auto& sensor = MakeSensor<TRecordingSensor>(dataSet);
    EXPECT_EQ(dataSet.Name(), "TSensorDataSet");
    EXPECT_EQ(dataSet.SensorCategory(), SENSOR_CATEGORY_ALL);
    EXPECT_EQ(dataSet.State(), SENSOR_STATE_NOT_AVAILABLE);
    // Without a source, connecting returns S_FALSE and changes nothing.
    EXPECT_EQ(dataSet.ConnectSensor(), S_FALSE);   // no source

    auto source = MakeDataSource<TTestSource>(dataSet);
    EXPECT_EQ(dataSet.DataSource(), source.get());
    sensor.Seen.clear();
    EXPECT_EQ(dataSet.ConnectSensor(), S_OK);
    EXPECT_EQ(source->Connects, 1);
    // Connecting resets the sensors before anything else.
    EXPECT_EQ(sensor.Seen.front(), "reset");

    struct Expected {
        TPropertyKey key;
        TVariant value;
    } expected[] = {
        {SENSOR_PROPERTY_STATE, TVariant(std::int32_t{0})},
        {SENSOR_PROPERTY_FRIENDLY_NAME, TVariant::String(varOleStr, "Test source")},
        {SENSOR_PROPERTY_CATEGORY, TVariant::String(varOleStr, "{11111111-2222-3333-4444-555555555555}")},
        {SENSOR_PROPERTY_TYPE, TVariant::String(varOleStr, SensorFamilyMotion.ToString())},
        {SENSOR_PROPERTY_PERSISTENT_UNIQUE_ID, TVariant::String(varOleStr, SensorFamilyLocation.ToString())},
        {SENSOR_PROPERTY_CURRENT_REPORT_INTERVAL, TVariant(std::int32_t{250})},
        {SENSOR_DATA_TYPE_BEGIN_TRANSACTION, TVariant()},
        {SENSOR_DATA_TYPE_END_TRANSACTION, TVariant()},
        {Speed, TVariant(1.5)},
    };
    {
        // AcquireDataList holds the list until ReleaseList, so the two must be paired.
        const TSensorDataDataList& list = dataSet.SensorDatas().AcquireDataList();
        ASSERT_EQ(list.Count(), 9);
        for (std::uint32_t i = 0; i < std::size(expected); ++i) {
            const PSensorData data = list.GetData(expected[i].key, NullPropertyKey);
            ASSERT_NE(data, nullptr) << i;
            EXPECT_EQ(data->Index, i);
            EXPECT_EQ(data->Value, expected[i].value) << i;
            EXPECT_EQ(data->Value.VarType(), expected[i].value.VarType()) << i;
        }
        dataSet.SensorDatas().ReleaseList();
    }
    EXPECT_EQ(dataSet.Name(), "Test source");
    EXPECT_EQ(dataSet.SensorCategory(), TestFamily);
    EXPECT_EQ(dataSet.SensorType(), SensorFamilyMotion);
    EXPECT_EQ(dataSet.SensorID(), SensorFamilyLocation);
    EXPECT_EQ(dataSet.State(), SENSOR_STATE_READY);

    // The state and the report interval, set through the data set.
    int stateEvents = 0;
    dataSet.OnStateChanged = [&](TSensorDataSet&) { ++stateEvents; };
    // Setting the state goes through the data set and raises OnStateChanged once.
    dataSet.SetState(SENSOR_STATE_ERROR);
    EXPECT_EQ(dataSet.State(), SENSOR_STATE_ERROR);
    EXPECT_EQ(stateEvents, 1);
    // The interval is passed on to the source, which keeps it.
    dataSet.SetReportInterval(40);
    EXPECT_EQ(dataSet.ReportInterval(), 40);
    EXPECT_EQ(source->Interval, 40);

    // A second connection starts the numbering again.
    EXPECT_EQ(dataSet.ConnectSensor(), S_OK);
    const TSensorDataDataList& list = dataSet.SensorDatas().AcquireDataList();
    EXPECT_EQ(list.GetData(SENSOR_PROPERTY_STATE, NullPropertyKey)->Index, 0u);
    // After reconnecting, the indexes start from 0 again, and the list holds the same nine
    // entries.
    EXPECT_EQ(list.NextIndex(), 9u);
    dataSet.SensorDatas().ReleaseList();

    // Destroying the source clears the data set's link to it.
    source.reset();
    EXPECT_EQ(dataSet.DataSource(), nullptr);
}

TEST(SensorDataSet, TransactionsBracketTheirReadingsForEverySensor)
{
    TSensorDataSet dataSet;
    auto& sensor = MakeSensor<TRecordingSensor>(dataSet);
    sensor.Seen.clear();
    {
        TSensorDataTransaction transaction(dataSet, 5000);
        transaction.Update(Speed, NullPropertyKey, TVariant(3.0));
        transaction.Update(TPropertyKey{TestFamily, 8}, NullPropertyKey, TVariant(4.0));
    }
    const std::vector<std::string> expected = {
        "added 2", "changed 2 at 5000", "begin 5000", "added 7", "changed 7 at 5000", "added 8", "changed 8 at 5000",
        "added 3", "changed 3 at 5000", "end 5000",
    };
    EXPECT_EQ(sensor.Seen, expected);
    // The list is free again for another thread's reader.
    std::thread reader([&] { EXPECT_EQ(dataSet.GetDataValue(Speed), TVariant(3.0)); });
    reader.join();
}

TEST(SensorDataSet, AFailingUpdateIsLoggedAndGivesNothing)
{
    TSensorDataSet dataSet;
    ASSERT_NE(dataSet.UpdateSensorData(Speed, NullPropertyKey, TVariant(1.0), 10), nullptr);
    // A text that is no number cannot be compared with a number.
    EXPECT_EQ(dataSet.UpdateSensorData(Speed, NullPropertyKey, TVariant::String(varOleStr, "fast"), 20), nullptr);
    EXPECT_EQ(dataSet.GetDataValue(Speed), TVariant(1.0));
}

namespace {

class TFailingSensor : public TCustomSensor {
public:
    using TCustomSensor::TCustomSensor;
    // The base class handles the change first, then this sensor throws for Speed only.
    void DataChanged(TSensorData& Data) override
    {
        TCustomSensor::DataChanged(Data);
        if (Data.FPropertyKey == Speed)
            throw Exception("sensor failed");
    }
};

} // namespace

TEST(SensorDataSet, ASensorThatFailsDoesNotHideTheChangeFromTheOthers)
{
    TSensorDataSet dataSet;
    MakeSensor<TFailingSensor>(dataSet);
    auto& after = MakeSensor<TRecordingSensor>(dataSet);
    after.Seen.clear();
    // The exception turns the update's result into null, yet the sensor after it still sees the
    // reading added and changed, and the value is kept.
    EXPECT_EQ(dataSet.UpdateSensorData(Speed, NullPropertyKey, TVariant(2.0), 10), nullptr);   // logged
    EXPECT_EQ(after.Seen, (std::vector<std::string>{"added 7", "changed 7 at 10"}));
    EXPECT_EQ(dataSet.GetDataValue(Speed), TVariant(2.0));
}
