// The host-sensor data source, driven by the simulated provider.

#include "Velt.Sensor.Host.h"

#include "Diagnostics.Log.h"
#include "Eventually.h"
#include "Platform.HostSensors.IIO.h"
#include "Platform.HostSensors.Simulated.h"
#include "TempFolder.h"
#include "Velt.Sensor.Device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The fixed ID of the simulated inclinometer. OwnFamily supplies keys of the test's own: OwnKey
// with id 7, and sub-keys 1 and 2.
constexpr TGUID SensorID{0x6A1E0C11, 0x52B7, 0x4B0E, {0x9C, 0x2D, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};
constexpr TGUID OwnFamily{0x0D7F33A0, 0x1B2C, 0x4D5E, {0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}};
constexpr THostPropertyKey OwnKey{OwnFamily, 7};
constexpr THostPropertyKey SubKeyA{OwnFamily, 1};
constexpr THostPropertyKey SubKeyB{OwnFamily, 2};

// Each event kind is one bit, so sets are combined with | and tested with &.
constexpr THostSensorEventSet DataEvents = HostEventBit(THostSensorEvent::DataUpdated);
constexpr THostSensorEventSet StateEvents = HostEventBit(THostSensorEvent::StateChanged);
constexpr THostSensorEventSet PropertyEvents = HostEventBit(THostSensorEvent::PropertyChanged);

// Converts a host key into the data set's key with the same family and id.
TPropertyKey Key(const THostPropertyKey& K)
{
    return {K.fmtid, K.pid};
}

// The sensor info the simulated provider announces: fixed ID, type, category, the name "Tilt", a
// state, and the events the sensor raises. Those events decide what the source has to poll.
TSimulatedHostSensorInfo Inclinometer(THostSensorEventSet Events, THostSensorState State = THostSensorState::Ready)
{
    return {SensorID, HostKeys::TypeInclinometer3D, HostKeys::CategoryOrientation, "Tilt", State, Events};
}

// The process log, moved to a folder of the test's own for its lifetime.
class TLogCapture {
public:
    // The log is process-wide: the folder and threshold set here apply to the whole process until
    // the destructor restores the defaults. The threshold of 3 lets the lines the tests look for
    // reach the files.
    TLogCapture()
    {
        TDiagnosticLog::Instance().SetLogFolder(FFolder.Path().string());
        TDiagnosticLog::Instance().OutputThreshold = 3;
    }
    ~TLogCapture()
    {
        TDiagnosticLog::Instance().OutputThreshold = TDiagnosticLog::DefaultOutputThreshold;
        TDiagnosticLog::Instance().SetLogFolder(TDiagnosticLog::DefaultLogFolder());
    }
    // Contains reads every file in the folder and searches for the text.
    bool Contains(const std::string& Text) const { return ReadAllFiles(FFolder.Path()).find(Text) != std::string::npos; }

private:
    TempFolder FFolder;
};

// A source whose ground clock the test sets.
class TClockedHostSource : public THostSensorDataSource {
public:
    using THostSensorDataSource::THostSensorDataSource;
    ~TClockedHostSource() override { StopEvents(); }   // the poller reads the clock below
    // Atomic because the poller thread reads it through Now while the test moves it on. The source
    // takes its ground time from here.
    std::atomic<TTimeStamp> Clock{130'000'000'000'000'000ull};

protected:
    TTimeStamp Now() const override { return Clock; }
};

// One provider, one data set and one source over it; the intervals the poller chose, in order.
struct TRig {
    TLogCapture Log;
    // Log is declared first so it outlives everything else. It is destroyed last.
    std::shared_ptr<TSimulatedHostSensorProvider> Provider = std::make_shared<TSimulatedHostSensorProvider>();
    TSensorDataSet DataSet;
    std::unique_ptr<TClockedHostSource> Source;

    explicit TRig(const TGUID& ID = SensorID)
    {
        // The callback runs on the poller thread each time the poller starts its timer, so the
        // list is guarded by a lock.
        Source = MakeDataSource<TClockedHostSource>(DataSet, ID, Provider);
        Source->OnPollerTimerStarted = [this](std::int32_t Interval) {
            const std::lock_guard guard(FIntervalsLock);
            FIntervals.push_back(Interval);
        };
    }
    // Members are destroyed in reverse order, so FIntervals and its lock would go before Source.
    // Resetting Source here stops the poller while the callback still has somewhere to write.
    ~TRig() { Source.reset(); }   // before the data set

    std::vector<std::int32_t> Intervals()
    {
        const std::lock_guard guard(FIntervalsLock);
        // Returns a copy taken under the lock, so the caller can read it while the poller keeps
        // appending.
        return FIntervals;
    }
    // True once the poller has started its timer Count more times: at least one whole poll ran since.
    bool WaitForPolls(size_t Count = 2)
    {
        const size_t until = Intervals().size() + Count;
        // Counts from the current number of intervals and returns Eventually's result: false if
        // the count is not reached.
        return Eventually([&] { return Intervals().size() >= until; });
    }
    TVariant Reading(const THostPropertyKey& K, const THostPropertyKey& SubKey = {})
    {
        // Reads the data set's current value for the key and sub-key.
        return DataSet.GetDataValue(Key(K), Key(SubKey));
    }

private:
    std::mutex FIntervalsLock;
    std::vector<std::int32_t> FIntervals;
};

THostDataReport Tilt(double X, TTimeStamp Time = 1000)
{
    // A report holding only the X tilt, at the given sensor time.
    return {Time, {{HostKeys::TiltXDegrees, X}}};
}

} // namespace

TEST(HostSensorDataSource, TheEventsASensorLacksArePolledAndOnlyThose)
{
    const struct Case {
        THostSensorEventSet Events;
        bool Poller;
    } cases[] = {
        {DataEvents | StateEvents | PropertyEvents, false},
        {0, true},
        {DataEvents, true},
        {DataEvents | StateEvents, true},
        {PropertyEvents, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "events " << int(c.Events));
        TRig rig;
        auto sensor = rig.Provider->Enter(Inclinometer(c.Events));
        ASSERT_EQ(rig.DataSet.ConnectSensor(), S_OK);
        EXPECT_EQ(rig.Source->HasPoller(), c.Poller);
        // The source registers interest in exactly the events the sensor raises, and attaches a
        // sink only when there is at least one.
        EXPECT_EQ(sensor->EventInterest(), c.Events);
        EXPECT_EQ(sensor->HasEventSink(), c.Events != 0);

        // Stored without an event: only a poll brings them.
        sensor->SetData(Tilt(5));
        sensor->SetPropertyValue(OwnKey, 7.0);
        // RaiseStateChanged returns whether the event reached a sink. It does only when state
        // events are in the set.
        const bool stateTold = sensor->RaiseStateChanged(THostSensorState::NoData);
        EXPECT_EQ(stateTold, (c.Events & StateEvents) != 0);
        if (c.Poller) {
            ASSERT_TRUE(rig.WaitForPolls());
        }

        // A reading shows up only if its kind is polled, meaning its event kind is missing. The
        // NoData state arrives in every case, either by event or by a poll.
        const bool pollsData = !(c.Events & DataEvents), pollsProperties = !(c.Events & PropertyEvents);
        EXPECT_TRUE(Eventually([&] { return rig.DataSet.State() == SENSOR_STATE_NO_DATA; }));
        EXPECT_EQ(rig.Reading(HostKeys::TiltXDegrees) == TVariant(5.0), pollsData);
        EXPECT_EQ(rig.Reading(OwnKey) == TVariant(7.0), pollsProperties);
    }
}

TEST(HostSensorDataSource, PollIntervalIsTheReportIntervalWith10msAsTheLeastAndNoneWhenNegative)
{
    const struct Case {
        std::int32_t Reading, Interval;
    } cases[] = {{-1, 0}, {-20000, 0}, {0, 100}, {1, 10}, {9, 10}, {10, 10}, {250, 250}, {10000, 10000}};
    for (const Case& c : cases)
        EXPECT_EQ(THostSensorDataSource::PollInterval(c.Reading), c.Interval) << c.Reading;
}

namespace {

// Counts the transactions the data set opens.
class TTransactionCounter final : public TCustomSensor {
public:
    using TCustomSensor::TCustomSensor;
    // Atomic because the poller thread opens transactions while the test reads the count.
    std::atomic<int> Transactions{0};
    void BeginTransaction(TTimeStamp) override { ++Transactions; }
};

} // namespace

TEST(HostSensorDataSource, ASensorWithoutEventsIsPolledAtItsReportIntervalAndOnlyAChangeIsATransaction)
{
    TRig rig;
    auto sensor = rig.Provider->Enter(Inclinometer(0));
    // The data exists before connecting, so the first polls find it.
    sensor->SetData({HostTimeStampNow(), {{HostKeys::TiltXDegrees, 5.0}}});
    const auto& counter = MakeSensor<TTransactionCounter>(rig.DataSet);
    ASSERT_EQ(rig.DataSet.ConnectSensor(), S_OK);
    rig.DataSet.SetReportInterval(250);
    ASSERT_TRUE(rig.WaitForPolls(4));
    const std::vector<std::int32_t> intervals = rig.Intervals();
    EXPECT_EQ(intervals.back(), 250);
    EXPECT_EQ(std::count(intervals.begin(), intervals.end(), 250), static_cast<std::ptrdiff_t>(intervals.size()) - 1)
        << "the first poll comes at the default pace, before the interval is set";
    // The count once the interval has settled. Three more polls of unchanged data must leave it as
    // it is.
    const int settled = counter.Transactions;
    ASSERT_TRUE(rig.WaitForPolls(3));
    EXPECT_EQ(counter.Transactions, settled) << "polls that find nothing new open no transaction";

    // New data brings exactly one more transaction, even across several polls.
    sensor->SetData({HostTimeStampNow(), {{HostKeys::TiltXDegrees, 6.0}}});
    ASSERT_TRUE(Eventually([&] { return rig.Reading(HostKeys::TiltXDegrees) == TVariant(6.0); }));
    ASSERT_TRUE(rig.WaitForPolls(2));
    EXPECT_EQ(counter.Transactions, settled + 1);
}

TEST(HostSensorDataSource, WithAReportIntervalOf1msThePollerFiresEvery10ms)
{
    TRig rig;
    auto sensor = rig.Provider->Enter(Inclinometer(0));
    rig.DataSet.SetReportInterval(1);   // no sensor yet: the reading only
    ASSERT_EQ(rig.DataSet.ConnectSensor(), S_OK);
    rig.DataSet.SetReportInterval(1);   // now the sensor too, and the reading through the property polls
    // The 1 ms interval reaches the sensor itself, and the data set's reading of it then arrives
    // by polling.
    EXPECT_EQ(sensor->ReportIntervalMs(), 1u);
    ASSERT_TRUE(Eventually([&] { return rig.DataSet.ReportInterval() == 1; }));
    // While the connection resets the data set's readings, a poll may take the default pace once; the
    // poll under way when the interval settled may too.
    const size_t settled = rig.Intervals().size() + 1;
    ASSERT_TRUE(rig.WaitForPolls(4));

    const std::vector<std::int32_t> intervals = rig.Intervals();
    ASSERT_GE(intervals.size(), settled + 3);
    // Every poll after the settled point uses 10 ms, the least PollInterval allows.
    for (size_t i = settled; i < intervals.size(); ++i)
        EXPECT_EQ(intervals[i], 10) << i;
}

TEST(HostSensorDataSource, ADataSetDestroyedFirstStopsItsPollerAndItsEvents)
{
    auto provider = std::make_shared<TSimulatedHostSensorProvider>();
    // Only state events are raised, so the source still has a poller that must be stopped.
    auto sensor = provider->Enter(Inclinometer(StateEvents));
    auto dataSet = std::make_unique<TSensorDataSet>();
    auto source = MakeDataSource<THostSensorDataSource>(*dataSet, SensorID, provider);
    ASSERT_EQ(dataSet->ConnectSensor(), S_OK);
    ASSERT_TRUE(source->HasPoller());
    dataSet.reset();   // before its source: the source stops, and never again touches it
    EXPECT_FALSE(source->Linked());
    EXPECT_FALSE(source->HasPoller());
    EXPECT_FALSE(sensor->RaiseStateChanged(THostSensorState::NoData));   // its events reach nobody
    // Once unlinked, the source reports a report interval of 0.
    EXPECT_EQ(source->GetReportInterval(), 0);
    source.reset();
}

TEST(HostSensorDataSource, DisconnectJoinsThePollerAndLeavesTheSensor)
{
    TRig rig;
    auto sensor = rig.Provider->Enter(Inclinometer(DataEvents));
    ASSERT_EQ(rig.DataSet.ConnectSensor(), S_OK);
    ASSERT_TRUE(rig.Source->HasPoller());
    ASSERT_TRUE(rig.WaitForPolls(1));

    // DisconnectSensor returns only after the poller thread is joined. The sensor loses its sink
    // and the source's event set goes back to 0.
    EXPECT_EQ(rig.DataSet.DisconnectSensor(), S_OK);
    EXPECT_FALSE(rig.Source->HasPoller());
    EXPECT_EQ(rig.Source->SupportedEvents(), 0);
    EXPECT_FALSE(sensor->HasEventSink());
    const size_t polls = rig.Intervals().size();
    EXPECT_FALSE(sensor->RaiseDataUpdated(Tilt(3)));
    EXPECT_EQ(rig.Intervals().size(), polls);   // joined: no thread is left to start the timer
    // A second disconnect finds no sensor and returns S_FALSE instead of an error.
    EXPECT_EQ(rig.DataSet.DisconnectSensor(), S_FALSE);   // no sensor any more
}

TEST(HostSensorDataSource, AnUnknownSensorFailsToConnectAndLeavesStateNotAvailable)
{
    TRig rig(TGUID{0x0BADF00D, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}});
    rig.Provider->Enter(Inclinometer(0));   // another ID than the source's

    // Connecting fails with the not-found result, logs the missing ID in braces, and leaves no
    // poller. The name falls back to ClassName.
    EXPECT_EQ(rig.DataSet.ConnectSensor(), E_HOSTSENSOR_NOT_FOUND);
    EXPECT_TRUE(rig.Log.Contains("Sensor {0BADF00D-0001-0002-0304-05060708090A} not found"));
    EXPECT_EQ(rig.DataSet.State(), SENSOR_STATE_NOT_AVAILABLE);
    EXPECT_FALSE(rig.Source->HasPoller());
    EXPECT_EQ(rig.Source->GetName(), rig.Source->ClassName());
}

TEST(HostSensorDataSource, ValuesBecomeVariantsAndNestedListsBecomeSubKeys)
{
    TRig rig;
    auto sensor = rig.Provider->Enter(Inclinometer(DataEvents | StateEvents | PropertyEvents));
    ASSERT_EQ(rig.DataSet.ConnectSensor(), S_OK);
    const struct Case {
        THostValue Value;
        TVariant Expected;
    } cases[] = {
        {true, TVariant(true)},
        {std::int64_t{-5}, TVariant(std::int64_t{-5})},
        {std::uint64_t{5}, TVariant(std::uint64_t{5})},
        {2.5, TVariant(2.5)},
        {std::string("text"), TVariant::String(varOleStr, "text")},
    };
    // pid starts at 101 and takes a new key for each case, so a value of one kind never overwrites
    // another.
    std::uint32_t pid = 100;   // a key per case: a reading keeps its kind of value
    for (const Case& c : cases) {
        const THostPropertyKey key{OwnFamily, ++pid};
        ASSERT_TRUE(sensor->RaiseDataUpdated({1000, {{key, c.Value}}}));
        EXPECT_EQ(rig.Reading(key), c.Expected) << c.Value.index();
    }

    // A value that is itself a list spreads under the parent key: each inner key becomes a sub-key
    // of OwnKey.
    const THostValueList nested{{SubKeyA, 2.0}, {SubKeyB, std::string("b")}};
    ASSERT_TRUE(sensor->RaisePropertyChanged({{OwnKey, nested}}));
    EXPECT_EQ(rig.Reading(OwnKey, SubKeyA), TVariant(2.0));
    EXPECT_EQ(rig.Reading(OwnKey, SubKeyB), TVariant::String(varOleStr, "b"));
}

TEST(HostSensorDataSource, UnconvertibleValuesAreLoggedAndSkipped)
{
    TRig rig;
    auto sensor = rig.Provider->Enter(Inclinometer(DataEvents));
    ASSERT_EQ(rig.DataSet.ConnectSensor(), S_OK);
    const THostValueList deeper{{SubKeyB, 1.0}};
    // An empty value and a list nested two deep cannot be converted. Each is logged with its type
    // number and its keys, and is left out of the data set.
    ASSERT_TRUE(sensor->RaiseDataUpdated({1000, {{OwnKey, std::monostate{}}, {HostKeys::TiltYDegrees, THostValueList{{SubKeyA, deeper}}}}}));

    const std::string own = OwnFamily.ToString(), orientation = HostKeys::Orientation.ToString();
    EXPECT_TRUE(rig.Log.Contains("Unsupported property type #0 for Data \"" + own + "\" / 7"));
    EXPECT_TRUE(rig.Log.Contains("Unsupported property type #13 for Data \"" + orientation + "\" / 3. SubKey = \"" + own + "\" / 1"));
    EXPECT_TRUE(rig.Reading(OwnKey).IsEmpty());
    EXPECT_TRUE(rig.Reading(HostKeys::TiltYDegrees, SubKeyA).IsEmpty());
}

TEST(HostSensorDataSource, TheResultOfGetDataDecidesWhatTheInitialReadingsHold)
{
    const struct Case {
        HRESULT Result;
        bool HasData;
        const char* Log;   // nullptr: none of the lines
    } cases[] = {
        {S_OK, true, nullptr},
        {S_FALSE, false, nullptr},
        {E_ACCESSDENIED, false, "Cannot get data from unauthorized sensor"},
        {E_FAIL, false, "Failed to get sensor data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.Result);
        TRig rig;
        auto sensor = rig.Provider->Enter(Inclinometer(DataEvents | StateEvents | PropertyEvents));
        // S_FALSE is simulated by a sensor that has no data and returns S_OK.
        if (c.Result != S_FALSE)   // S_FALSE: a sensor without data yet
            sensor->SetData(Tilt(4));
        sensor->SetDataResult(c.Result == S_FALSE ? S_OK : c.Result);
        ASSERT_EQ(rig.DataSet.ConnectSensor(), S_OK);

        EXPECT_EQ(rig.Reading(HostKeys::TiltXDegrees) == TVariant(4.0), c.HasData);
        // The properties are read whatever GetData returned, so the friendly name always arrives.
        EXPECT_EQ(rig.Reading(HostKeys::FriendlyName), TVariant::String(varOleStr, "Tilt"));   // the properties in any case
        // Each error line must appear only in its own case.
        for (const char* line : {"Cannot get data from unauthorized sensor", "Failed to get sensor data"})
            EXPECT_EQ(rig.Log.Contains(line), c.Log && std::string(c.Log) == line) << line;
    }
}

TEST(HostSensorDataSource, StateEventsSetTheStateWhileTheReportIntervalIsNotNegative)
{
    TRig rig;
    auto sensor = rig.Provider->Enter(Inclinometer(DataEvents | StateEvents | PropertyEvents));
    ASSERT_EQ(rig.DataSet.ConnectSensor(), S_OK);
    EXPECT_EQ(rig.DataSet.State(), SENSOR_STATE_READY);
    for (THostSensorState state : {THostSensorState::Initializing, THostSensorState::AccessDenied, THostSensorState::Ready}) {
        ASSERT_TRUE(sensor->RaiseStateChanged(state));
        // The host state's number is used as the data set state and as the source's state.
        EXPECT_EQ(rig.DataSet.State(), static_cast<std::uint8_t>(state));
        EXPECT_EQ(rig.Source->GetState(), static_cast<std::uint32_t>(state));
    }

    // With a negative report interval, the Error event is still delivered but the data set state
    // stays READY.
    rig.DataSet.SetReportInterval(-1);
    ASSERT_TRUE(sensor->RaiseStateChanged(THostSensorState::Error));
    EXPECT_EQ(rig.DataSet.State(), SENSOR_STATE_READY);
}

TEST(HostSensorDataSource, ASensorThatLeavesAndComesBackIsAttachedAgain)
{
    TRig rig;
    rig.Provider->Enter(Inclinometer(DataEvents | StateEvents | PropertyEvents));
    ASSERT_EQ(rig.DataSet.ConnectSensor(), S_OK);

    // Enter and leave are raised on the provider's event thread. WaitForEventThread lets the test
    // check the results only after they have been handled.
    rig.Provider->RunOnEventThread([&] { rig.Provider->Leave(SensorID); });
    rig.Provider->WaitForEventThread();
    EXPECT_EQ(rig.DataSet.State(), SENSOR_STATE_NOT_AVAILABLE);
    EXPECT_EQ(rig.Source->GetName(), rig.Source->ClassName());

    std::shared_ptr<TSimulatedHostSensor> back;
    // The returning sensor is attached again: its Initializing state, its event interest and its
    // name "Tilt" all show up.
    rig.Provider->RunOnEventThread([&] { back = rig.Provider->Enter(Inclinometer(DataEvents | StateEvents | PropertyEvents, THostSensorState::Initializing)); });
    rig.Provider->WaitForEventThread();
    EXPECT_EQ(rig.DataSet.State(), SENSOR_STATE_INITIALIZING);
    EXPECT_EQ(back->EventInterest(), DataEvents | StateEvents | PropertyEvents);
    EXPECT_EQ(rig.Source->GetName(), "Tilt");

    rig.Provider->RunOnEventThread([&] { back->RaiseDataUpdated(Tilt(8)); });
    rig.Provider->WaitForEventThread();
    EXPECT_EQ(rig.Reading(HostKeys::TiltXDegrees), TVariant(8.0));
}

TEST(HostSensorDataSource, GettersComeFromTheSensorAndTheDataSet)
{
    TRig rig;
    auto sensor = rig.Provider->Enter(Inclinometer(DataEvents | StateEvents | PropertyEvents));
    // Before connecting there is no sensor, so the name falls back to ClassName.
    EXPECT_EQ(rig.Source->GetName(), rig.Source->ClassName());   // not connected: no sensor
    ASSERT_EQ(rig.DataSet.ConnectSensor(), S_OK);

    EXPECT_EQ(rig.Source->GetName(), "Tilt");
    EXPECT_EQ(rig.Source->GetSensorType(), HostKeys::TypeInclinometer3D);
    EXPECT_EQ(rig.Source->GetSensorCategory(), HostKeys::CategoryOrientation);
    EXPECT_EQ(rig.Source->GetSensorID(), SensorID);
    EXPECT_EQ(rig.Source->GetProviderID().ToString(), "{5000016B-E0A0-4D16-B0C7-176AD9E62DB3}");
    EXPECT_EQ(rig.Source->GetReportInterval(), 0);

    rig.DataSet.SetReportInterval(40);
    EXPECT_EQ(sensor->ReportIntervalMs(), 40u);
    EXPECT_EQ(rig.Source->GetReportInterval(), 40);

    // When setting properties fails, the 50 ms interval is not applied, the sensor keeps 40, and
    // the failure is logged.
    sensor->SetPropertiesResult(E_FAIL);
    rig.DataSet.SetReportInterval(50);
    EXPECT_EQ(sensor->ReportIntervalMs(), 40u);
    EXPECT_TRUE(rig.Log.Contains("Failed to set sensor report interval to 50 mSec"));
}

TEST(HostSensorDataSource, AnAttitudeSensorReadsTheTiltsAtTheReportTimeOnTheGroundClock)
{
    TRig rig;
    const TCoordinatesSystem sameAxes{csRightHanded, {XAxis, 1}, {YAxis, 1}, {ZAxis, 1}};
    auto& attitude = MakeSensor<TAttitudeSensor>(rig.DataSet, sameAxes, sameAxes);
    std::vector<TTimeStamp> times;
    attitude.OnOrientationChanged = [&](TCustomSensor&, TTimeStamp Time, std::int64_t) { times.push_back(Time); };
    auto sensor = rig.Provider->Enter(Inclinometer(DataEvents | StateEvents | PropertyEvents));
    ASSERT_EQ(rig.DataSet.ConnectSensor(), S_OK);

    // The first report is stamped with the ground clock. Later ones keep their spacing in sensor
    // time: the second report is 10,000,000 later in sensor time, so it is stamped ground +
    // 10,000,000 even though the clock has moved by 123.
    const TTimeStamp ground = rig.Source->Clock;
    const auto report = [](double X, double Y, double Z, TTimeStamp Time) {
        return THostDataReport{Time, {{HostKeys::TiltXDegrees, X}, {HostKeys::TiltYDegrees, Y}, {HostKeys::TiltZDegrees, Z}}};
    };
    ASSERT_TRUE(sensor->RaiseDataUpdated(report(10, 20, 30, 50'000'000)));
    rig.Source->Clock += 123;   // the ground clock moves on; the sensor's spacing is kept
    ASSERT_TRUE(sensor->RaiseDataUpdated(report(11, 21, 31, 60'000'000)));

    constexpr double radians = 3.14159265358979323846 / 180;
    // Degrees become radians inside the sensor: 11° is about 0.19199 rad.
    EXPECT_NEAR(attitude.XRotation(), 11 * radians, 1e-6);
    EXPECT_NEAR(attitude.YRotation(), 21 * radians, 1e-6);
    EXPECT_NEAR(attitude.ZRotation(), 31 * radians, 1e-6);
    EXPECT_EQ(times, (std::vector<TTimeStamp>{ground, ground + 10'000'000}));
}

TEST(HostSensorDataSource, NoEventReachesADestroyedSource)
{
    TRig rig;
    auto sensor = rig.Provider->Enter(Inclinometer(DataEvents | StateEvents));
    ASSERT_EQ(rig.DataSet.ConnectSensor(), S_OK);
    // Events from the provider's thread while the poller runs and the source goes.
    for (int i = 0; i < 50; ++i)
        rig.Provider->RunOnEventThread([&, i] { sensor->RaiseDataUpdated(Tilt(i, 1000 + i)); });
    rig.Source.reset();
    rig.Provider->WaitForEventThread();

    EXPECT_FALSE(sensor->HasEventSink());
    EXPECT_FALSE(sensor->RaiseStateChanged(THostSensorState::Error));
    // Entering a new sensor attaches nothing, and the data set is left with no source.
    rig.Provider->Enter(Inclinometer(0));   // the provider's sink has expired with the source
    EXPECT_EQ(rig.DataSet.DataSource(), nullptr);
}

TEST(HostSensorDataSource, AnIIOInclinometerDrivesTheAttitudeSensorInDegreesOnlyRadiansInside)
{
    // A fake sysfs tree: <tmp>/devices/<parent>/iio:device0, linked from <tmp>/bus as the kernel does.
    TempFolder folder;
    const std::filesystem::path device = folder.Path() / "devices" / "spi0.1" / "iio:device0";
    std::filesystem::create_directories(device);
    std::filesystem::create_directories(folder.Path() / "bus");
    // The X tilt has no offset file and is read as if its offset were 0: 1234 × 0.01 = 12.34. The
    // Y tilt is (-250 + 50) × 0.01 = -2.0.
    const std::pair<const char*, const char*> files[] = {{"name", "sca103t"},         {"in_incli_x_raw", "1234"},
                                                         {"in_incli_y_raw", "-250"},   {"in_incli_y_offset", "50"},
                                                         {"in_incli_z_raw", "0"},      {"in_incli_scale", "0.01"}};
    for (const auto& [name, text] : files)
        WriteWholeFile(device / name, std::string(text) + "\n");
    std::filesystem::create_directory_symlink(device, folder.Path() / "bus" / "iio:device0");

    // The provider scans the bus folder and follows the link to the device, as it would under
    // sysfs.
    auto provider = std::make_shared<TIIOHostSensorProvider>(folder.Path() / "bus");
    THostSensorList inclinometers;
    ASSERT_EQ(provider->GetSensorsByType(HostKeys::TypeInclinometer3D, inclinometers), S_OK);
    ASSERT_EQ(inclinometers.size(), 1u);
    TSensorDataSet dataSet;
    auto source = MakeDataSource<THostSensorDataSource>(dataSet, inclinometers[0]->GetID(), provider);
    const TCoordinatesSystem sameAxes{csRightHanded, {XAxis, 1}, {YAxis, 1}, {ZAxis, 1}};
    auto& attitude = MakeSensor<TAttitudeSensor>(dataSet, sameAxes, sameAxes);
    ASSERT_EQ(dataSet.ConnectSensor(), S_OK);
    EXPECT_TRUE(source->HasPoller());   // an IIO device raises no events
    // The poller rereads the files every 20 ms.
    dataSet.SetReportInterval(20);

    // (raw + offset) × scale degrees: 12.34 and -2.0; read again by the poller after a change.
    constexpr double radians = 3.14159265358979323846 / 180;
    // The sensor keeps single-precision angles.
    ASSERT_TRUE(Eventually([&] { return std::abs(attitude.XRotation() - 12.34 * radians) < 1e-6; }));
    EXPECT_NEAR(attitude.YRotation(), -2.0 * radians, 1e-6);
    // After the new raw value, the X tilt becomes -500 × 0.01 = -5.0°, which the poller picks up
    // on its next read.
    WriteWholeFile(device / "in_incli_x_raw", "-500\n");
    EXPECT_TRUE(Eventually([&] { return std::abs(attitude.XRotation() + 5.0 * radians) < 1e-6; }));
}
