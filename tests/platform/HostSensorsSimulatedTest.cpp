// The simulated host-sensor provider and the manager that joins providers.

#include "Platform.HostSensors.Simulated.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

// Two distinct sensor IDs, so tests can tell sensors from different providers apart, or an old
// entry from a new one.
constexpr TGUID IDA{0x11111111, 0x1111, 0x1111, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr TGUID IDB{0x22222222, 0x2222, 0x2222, {2, 2, 2, 2, 2, 2, 2, 2}};

// Each constant is the one-bit set for a single event kind; tests join them with | to describe
// what a sensor supports or wants.
constexpr THostSensorEventSet Data = HostEventBit(THostSensorEvent::DataUpdated);
constexpr THostSensorEventSet State = HostEventBit(THostSensorEvent::StateChanged);
constexpr THostSensorEventSet Property = HostEventBit(THostSensorEvent::PropertyChanged);

// Records what a sensor and a manager tell it, with the thread each call came on.
class RecordingSink : public IHostSensorEvents, public IHostSensorManagerEvents {
public:
    // One delivered notification: a label naming the callback (with the state's numeric value for
    // state and enter calls), the sensor ID it concerned, and the thread that delivered it, so
    // threading tests can compare that thread with their own.
    struct Call {
        std::string What;
        TGUID ID;
        std::thread::id Thread;
    };

    // Records the call first, then keeps the report under the same lock, so a test can compare
    // what arrived with what was raised.
    void OnDataUpdated(IHostSensor& Sensor, const THostDataReport& Report) override
    {
        Add("data", Sensor.GetID());
        std::lock_guard lock(FLock);
        LastReport = Report;
    }
    // The state is logged as its unsigned value, which is why expected names read like "state 3"
    // for Initializing or "state 5" for Error.
    void OnStateChanged(IHostSensor& Sensor, THostSensorState S) override
    {
        Add("state " + std::to_string(unsigned(S)), Sensor.GetID());
    }
    void OnPropertyChanged(IHostSensor& Sensor, const THostValueList& Values) override
    {
        Add("property", Sensor.GetID());
        std::lock_guard lock(FLock);
        LastValues = Values;
    }
    // This callback gets only the ID, not the sensor, and it is the sensor's own sink that hears
    // it.
    void OnLeave(const TGUID& SensorID) override { Add("leave", SensorID); }
    // Keeps the entered sensor pointer so a test can check that the provider's sink received the
    // very object Enter returned.
    void OnSensorEnter(const std::shared_ptr<IHostSensor>& Sensor, THostSensorState S) override
    {
        Add("enter " + std::to_string(unsigned(S)), Sensor->GetID());
        std::lock_guard lock(FLock);
        Entered.push_back(Sensor);
    }

    // Returns a copy taken under the lock, so a caller can inspect the list while another thread
    // may still be adding calls.
    std::vector<Call> Calls() const
    {
        std::lock_guard lock(FLock);
        return FCalls;
    }
    // Reduces the calls to their labels, giving one vector that a test compares against the
    // expected order of events.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& c : Calls())
            names.push_back(c.What);
        return names;
    }

    THostDataReport LastReport;
    THostValueList LastValues;
    std::vector<std::shared_ptr<IHostSensor>> Entered;

private:
    // Every callback funnels here; the calling thread's ID is captured at the moment of the call,
    // not when the test later reads it.
    void Add(std::string What, const TGUID& ID)
    {
        std::lock_guard lock(FLock);
        FCalls.push_back({std::move(What), ID, std::this_thread::get_id()});
    }

    // Mutable so the const readers can lock it.
    mutable std::mutex FLock;
    std::vector<Call> FCalls;
};

// Builds a fresh report on each call, so comparing with a later call compares contents. It mixes a
// double, a string and a nested list holding a double and a signed 64-bit integer, so equality and
// copying are exercised on each of those value kinds.
THostDataReport SampleReport()
{
    // A nested value: the outer key's elements carry sub-keys.
    THostValueList nested{{HostKeys::AccelerationXG, 0.5}, {HostKeys::AccelerationYG, std::int64_t(-2)}};
    return {133'000'000'000'000'000ull,
            {{HostKeys::TiltXDegrees, 12.5}, {HostKeys::FriendlyName, std::string("x")}, {HostKeys::Type, nested}}};
}

// An event reaches the sink only when all three hold: the sensor supports it, the interest set
// asks for it, and a sink is attached. The Raise call's return value reports whether it was
// delivered.
TEST(SimulatedHostSensor, RaisesAnEventOnlyWhenSupportedWantedAndSunk)
{
    struct Case {
        THostSensorEventSet supported, interest;
        bool withSink;
        THostSensorEvent kind;
        bool told;
    } cases[] = {
        {Data | State | Property, Data | State | Property, true, THostSensorEvent::DataUpdated, true},
        {Data | State | Property, Data | State | Property, true, THostSensorEvent::StateChanged, true},
        {Data | State | Property, Data | State | Property, true, THostSensorEvent::PropertyChanged, true},
        {Data | State | Property, State, true, THostSensorEvent::DataUpdated, false},   // not wanted
        {Data | State | Property, 0, true, THostSensorEvent::PropertyChanged, false},
        {Data, Data, true, THostSensorEvent::StateChanged, false},   // not supported
        {Data | State | Property, Data | State | Property, false, THostSensorEvent::DataUpdated, false},
    };
    // Each case gets a fresh sink and sensor, so a count left by one case cannot leak into the
    // next.
    for (const auto& c : cases) {
        auto sink = std::make_shared<RecordingSink>();
        TSimulatedHostSensor sensor({.ID = IDA, .Type = HostKeys::TypeGPS, .SupportedEvents = c.supported});
        // Interest is set before the sink, and it must succeed here because every case's interest
        // is a subset of what is supported, including the empty set.
        ASSERT_EQ(sensor.SetEventInterest(c.interest), S_OK);
        if (c.withSink) {
            ASSERT_EQ(sensor.SetEventSink(sink), S_OK);
        }
        bool told = false;
        switch (c.kind) {
        case THostSensorEvent::DataUpdated: told = sensor.RaiseDataUpdated(SampleReport()); break;
        case THostSensorEvent::StateChanged: told = sensor.RaiseStateChanged(THostSensorState::NoData); break;
        case THostSensorEvent::PropertyChanged:
            told = sensor.RaisePropertyChanged({{HostKeys::CurrentReportInterval, std::uint64_t(50)}});
            break;
        }
        const auto where = testing::Message() << "supported " << int(c.supported) << " interest "
                                              << int(c.interest) << " kind " << int(c.kind);
        EXPECT_EQ(told, c.told) << where;
        // An event that is told produces exactly one call, and a refused one produces none.
        EXPECT_EQ(sink->Calls().size(), c.told ? 1u : 0u) << where;
    }
}

// Raising an event both delivers its payload and stores it, so the matching getter afterwards
// returns the same value.
TEST(SimulatedHostSensor, EventsCarryTheirValuesAndStoreThem)
{
    auto sink = std::make_shared<RecordingSink>();
    TSimulatedHostSensor sensor({.ID = IDA, .Type = HostKeys::TypeGPS, .SupportedEvents = AllHostSensorEvents});
    ASSERT_EQ(sensor.SetEventInterest(AllHostSensorEvents), S_OK);
    ASSERT_EQ(sensor.SetEventSink(sink), S_OK);

    ASSERT_TRUE(sensor.RaiseDataUpdated(SampleReport()));
    EXPECT_EQ(sink->LastReport, SampleReport());
    THostDataReport read;
    EXPECT_EQ(sensor.GetData(read), S_OK);
    EXPECT_EQ(read, SampleReport());

    ASSERT_TRUE(sensor.RaiseStateChanged(THostSensorState::Initializing));
    THostSensorState state{};
    EXPECT_EQ(sensor.GetState(state), S_OK);
    EXPECT_EQ(state, THostSensorState::Initializing);

    // The key is built from the Location key with pid 30, and its value is a whole value list, so
    // nested lists must survive both delivery and storage.
    const THostValueList changed{{{HostKeys::Location, 30}, SampleReport().Values}};   // nested
    ASSERT_TRUE(sensor.RaisePropertyChanged(changed));
    EXPECT_EQ(sink->LastValues, changed);
    THostValue value;
    EXPECT_EQ(sensor.GetProperty({HostKeys::Location, 30}, value), S_OK);
    EXPECT_EQ(value, THostValue(SampleReport().Values));

    // The sink already held each payload right after its Raise call, and Initializing is logged as
    // its numeric value 3.
    EXPECT_EQ(sink->Names(), (std::vector<std::string>{"data", "state 3", "property"}));
}

// With no sink and no interest the raise returns false, yet the stored state still moves, so
// GetState reflects it.
TEST(SimulatedHostSensor, StateChangesEvenWhenNotRaised)
{
    TSimulatedHostSensor sensor({.ID = IDA, .Type = HostKeys::TypeGPS});
    EXPECT_FALSE(sensor.RaiseStateChanged(THostSensorState::AccessDenied));
    THostSensorState state{};
    ASSERT_EQ(sensor.GetState(state), S_OK);
    EXPECT_EQ(state, THostSensorState::AccessDenied);
}

// SupportsEvent mirrors the SupportedEvents given at construction for each kind, and
// SetEventInterest rejects with E_INVALIDARG any set that contains an event the sensor never
// raises.
TEST(SimulatedHostSensor, SupportsEventAndInterestFollowTheScript)
{
    struct Case {
        THostSensorEventSet supported, interest;
        HRESULT interestResult;
    } cases[] = {
        {0, 0, S_OK},
        {Data, Data, S_OK},
        {Data | Property, Property, S_OK},
        {State, Data, E_INVALIDARG},   // an event it never raises
        {Data | State, AllHostSensorEvents, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        TSimulatedHostSensor sensor({.ID = IDA, .Type = HostKeys::TypeGPS, .SupportedEvents = c.supported});
        for (auto kind : {THostSensorEvent::DataUpdated, THostSensorEvent::StateChanged,
                          THostSensorEvent::PropertyChanged}) {
            // The output flag is seeded with the opposite of the expected answer, so the check
            // below fails if SupportsEvent returns S_OK without writing it.
            bool supported = !((c.supported & HostEventBit(kind)) != 0);
            ASSERT_EQ(sensor.SupportsEvent(kind, supported), S_OK);
            EXPECT_EQ(supported, (c.supported & HostEventBit(kind)) != 0) << int(c.supported) << " " << int(kind);
        }
        EXPECT_EQ(sensor.SetEventInterest(c.interest), c.interestResult) << int(c.supported);
        // A rejected interest leaves the interest at its starting value; these sensors are new, so
        // that value is 0.
        EXPECT_EQ(sensor.EventInterest(), c.interestResult == S_OK ? c.interest : 0) << int(c.supported);
    }
}

// GetData returns the scripted result, except that S_OK with no data stored becomes S_FALSE. The
// report is filled only when the final result is S_OK.
TEST(SimulatedHostSensor, GetDataReturnsTheScriptedResult)
{
    struct Case {
        HRESULT scripted;
        bool hasData;
        HRESULT expected;
        bool filled;
    } cases[] = {
        {S_OK, true, S_OK, true},
        {S_OK, false, S_FALSE, false},   // nothing measured yet
        {S_FALSE, true, S_FALSE, false},
        {E_ACCESSDENIED, true, E_ACCESSDENIED, false},
        {E_FAIL, true, E_FAIL, false},
    };
    for (const auto& c : cases) {
        TSimulatedHostSensor sensor({.ID = IDA, .Type = HostKeys::TypeGPS});
        if (c.hasData)
            sensor.SetData(SampleReport());
        sensor.SetDataResult(c.scripted);
        THostDataReport report;
        EXPECT_EQ(sensor.GetData(report), c.expected) << std::hex << c.scripted;
        // A default report differs from the sample, so this equality tells whether GetData wrote
        // into it.
        EXPECT_EQ(report == SampleReport(), c.filled) << std::hex << c.scripted;
    }
}

// SetProperties accepts only CurrentReportInterval given as an unsigned 64-bit value. A signed
// value, any other key, or one bad key among good ones fails with E_INVALIDARG, and a scripted
// refusal is returned as it is. In every failing case the interval stays 0, so nothing is applied
// partially.
TEST(SimulatedHostSensor, OnlyTheReportIntervalIsWritable)
{
    struct Case {
        const char* what;
        THostValueList values;
        HRESULT refusal;   // scripted SetProperties result
        HRESULT expected;
        std::uint64_t interval;   // afterwards; starts at 0
    } cases[] = {
        {"interval", {{HostKeys::CurrentReportInterval, std::uint64_t(250)}}, S_OK, S_OK, 250},
        {"signed interval", {{HostKeys::CurrentReportInterval, std::int64_t(250)}}, S_OK, E_INVALIDARG, 0},
        {"other key", {{HostKeys::FriendlyName, std::string("x")}}, S_OK, E_INVALIDARG, 0},
        {"one bad of two",
         {{HostKeys::CurrentReportInterval, std::uint64_t(9)}, {HostKeys::State, std::uint64_t(0)}}, S_OK,
         E_INVALIDARG, 0},
        {"refused", {{HostKeys::CurrentReportInterval, std::uint64_t(250)}}, E_ACCESSDENIED, E_ACCESSDENIED, 0},
    };
    for (const auto& c : cases) {
        TSimulatedHostSensor sensor({.ID = IDA, .Type = HostKeys::TypeGPS});
        sensor.SetPropertiesResult(c.refusal);
        EXPECT_EQ(sensor.SetProperties(c.values), c.expected) << c.what;
        THostValue interval;
        // Reading the interval succeeds whether or not the write did, so the stored value can be
        // checked in every case.
        ASSERT_EQ(sensor.GetProperty(HostKeys::CurrentReportInterval, interval), S_OK) << c.what;
        EXPECT_EQ(interval, THostValue(c.interval)) << c.what;
    }
}

// GetProperties returns exactly the six standard keys: GUIDs in their string form, the state as
// its numeric value (NoData is 2), and the interval starting at 0.
TEST(SimulatedHostSensor, PropertiesHoldTheStandardKeys)
{
    TSimulatedHostSensor sensor({.ID = IDA,
                                 .Type = HostKeys::TypeGPS,
                                 .Category = HostKeys::CategoryLocation,
                                 .FriendlyName = "Sim GPS",
                                 .State = THostSensorState::NoData});
    struct Case {
        THostPropertyKey key;
        THostValue value;
    } cases[] = {
        {HostKeys::Type, HostKeys::TypeGPS.ToString()},
        {HostKeys::Category, HostKeys::CategoryLocation.ToString()},
        {HostKeys::PersistentUniqueID, IDA.ToString()},
        {HostKeys::FriendlyName, std::string("Sim GPS")},
        {HostKeys::State, std::uint64_t(2)},
        {HostKeys::CurrentReportInterval, std::uint64_t(0)},
    };
    THostValueList all;
    ASSERT_EQ(sensor.GetProperties(all), S_OK);
    // The size check rules out keys beyond the six listed, while the loop below checks each listed
    // one.
    EXPECT_EQ(all.size(), std::size(cases));
    for (const auto& c : cases) {
        const THostValue* found = FindHostValue(all, c.key);
        ASSERT_NE(found, nullptr) << c.key.pid;
        EXPECT_EQ(*found, c.value) << c.key.pid;
    }
    THostValue missing;
    // A key the sensor never had yields E_HOSTSENSOR_NOT_FOUND.
    EXPECT_EQ(sensor.GetProperty({HostKeys::Motion, 99}, missing), E_HOSTSENSOR_NOT_FOUND);
}

// The provider tells its own sink about arrivals, while a departure is told to the sensor's sink.
// The departed object stays callable, but its getters report E_HOSTSENSOR_DISCONNECTED.
TEST(SimulatedHostSensorProvider, SensorsEnterAndLeave)
{
    auto managerSink = std::make_shared<RecordingSink>();
    auto sensorSink = std::make_shared<RecordingSink>();
    TSimulatedHostSensorProvider provider;
    ASSERT_EQ(provider.SetEventSink(managerSink), S_OK);

    auto first = provider.Enter({.ID = IDA, .Type = HostKeys::TypeGPS, .State = THostSensorState::Initializing});
    ASSERT_EQ(managerSink->Entered.size(), 1u);
    EXPECT_EQ(managerSink->Entered[0], first);
    EXPECT_EQ(managerSink->Names(), (std::vector<std::string>{"enter 3"}));
    std::shared_ptr<IHostSensor> found;
    ASSERT_EQ(provider.GetSensorByID(IDA, found), S_OK);
    EXPECT_EQ(found, first);
    // The sink is attached to the sensor rather than the provider, because only the sensor's sink
    // hears the leave.
    ASSERT_EQ(first->SetEventSink(sensorSink), S_OK);

    EXPECT_TRUE(provider.Leave(IDA));
    // For an ID no longer present, Leave returns false and sends no second leave.
    EXPECT_FALSE(provider.Leave(IDA));   // already gone
    EXPECT_EQ(sensorSink->Names(), (std::vector<std::string>{"leave"}));
    EXPECT_EQ(sensorSink->Calls()[0].ID, IDA);
    EXPECT_EQ(provider.GetSensorByID(IDA, found), E_HOSTSENSOR_NOT_FOUND);
    // A failed lookup clears the out pointer rather than leaving the last sensor found in it.
    EXPECT_EQ(found, nullptr);

    // The old object stays safe to call, and says it is gone.
    THostSensorState state{};
    EXPECT_EQ(first->GetState(state), E_HOSTSENSOR_DISCONNECTED);
    // Besides returning the error, GetState writes NotAvailable as the state.
    EXPECT_EQ(state, THostSensorState::NotAvailable);
    THostDataReport report;
    EXPECT_EQ(first->GetData(report), E_HOSTSENSOR_DISCONNECTED);
    std::string name;
    EXPECT_EQ(first->GetFriendlyName(name), E_HOSTSENSOR_DISCONNECTED);

    // Coming back: a new object with the same ID.
    auto second = provider.Enter({.ID = IDA, .Type = HostKeys::TypeGPS});
    EXPECT_NE(second, first);
    // A sensor entered without a state is announced with state 0.
    EXPECT_EQ(managerSink->Names(), (std::vector<std::string>{"enter 3", "enter 0"}));
    ASSERT_EQ(provider.GetSensorByID(IDA, found), S_OK);
    EXPECT_EQ(found, second);
    // The new entry does not revive the old object, which stays disconnected.
    EXPECT_EQ(first->GetData(report), E_HOSTSENSOR_DISCONNECTED);
}

// Entering an ID that is already present sends leave to the old sensor's sink, and only the new
// sensor remains listed.
TEST(SimulatedHostSensorProvider, EnteringAnIDAgainReplacesTheOldSensor)
{
    auto sensorSink = std::make_shared<RecordingSink>();
    TSimulatedHostSensorProvider provider;
    auto first = provider.Enter({.ID = IDA, .Type = HostKeys::TypeGPS});
    ASSERT_EQ(first->SetEventSink(sensorSink), S_OK);
    auto second = provider.Enter({.ID = IDA, .Type = HostKeys::TypeGPS});
    EXPECT_EQ(sensorSink->Names(), (std::vector<std::string>{"leave"}));
    THostSensorList all;
    // An empty GUID as the type lists every sensor.
    ASSERT_EQ(provider.GetSensorsByType(TGUID{}, all), S_OK);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], second);
}

// Work queued with RunOnEventThread runs in order on a thread other than the caller's, so the sink
// is called there.
TEST(SimulatedHostSensorProvider, RaisesEventsOnItsOwnThread)
{
    auto sink = std::make_shared<RecordingSink>();
    TSimulatedHostSensorProvider provider;
    auto sensor = provider.Enter({.ID = IDA, .Type = HostKeys::TypeGPS, .SupportedEvents = AllHostSensorEvents});
    ASSERT_EQ(sensor->SetEventInterest(Data | State), S_OK);
    ASSERT_EQ(sensor->SetEventSink(sink), S_OK);

    provider.RunOnEventThread([&] { sensor->RaiseDataUpdated(SampleReport()); });
    provider.RunOnEventThread([&] { sensor->RaiseStateChanged(THostSensorState::Error); });
    // Waiting lets the queued raises finish before the calls are read; reading earlier could see
    // fewer than two.
    provider.WaitForEventThread();

    const auto calls = sink->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].What, "data");
    EXPECT_EQ(calls[1].What, "state 5");
    for (const auto& c : calls)
        EXPECT_NE(c.Thread, std::this_thread::get_id());
    EXPECT_EQ(sink->LastReport, SampleReport());
}

// The sensor does not keep its sink alive: once the last shared pointer goes, HasEventSink is
// false and raising returns false.
TEST(SimulatedHostSensor, ADestroyedSinkIsNotCalled)
{
    TSimulatedHostSensor sensor({.ID = IDA, .Type = HostKeys::TypeGPS, .SupportedEvents = AllHostSensorEvents});
    ASSERT_EQ(sensor.SetEventInterest(AllHostSensorEvents), S_OK);
    {
        auto sink = std::make_shared<RecordingSink>();
        ASSERT_EQ(sensor.SetEventSink(sink), S_OK);
        EXPECT_TRUE(sensor.HasEventSink());
    }
    EXPECT_FALSE(sensor.HasEventSink());
    EXPECT_FALSE(sensor.RaiseDataUpdated(SampleReport()));
}

// The manager merges its providers' sensors in the order the providers were added. An empty GUID
// or CategoryAll lists all of them, a type filters them, and an unmatched type gives an empty list
// with S_OK.
TEST(HostSensorManager, JoinsItsProviders)
{
    auto one = std::make_shared<TSimulatedHostSensorProvider>();
    auto two = std::make_shared<TSimulatedHostSensorProvider>();
    one->Enter({.ID = IDA, .Type = HostKeys::TypeGPS});
    two->Enter({.ID = IDB, .Type = HostKeys::TypeBarometer});
    THostSensorManager manager;
    manager.AddProvider(one);
    manager.AddProvider(two);

    struct Case {
        TGUID type;
        std::vector<TGUID> ids;
    } cases[] = {
        {TGUID{}, {IDA, IDB}},
        {HostKeys::CategoryAll, {IDA, IDB}},
        {HostKeys::TypeBarometer, {IDB}},
        {HostKeys::TypeGyrometer3D, {}},
    };
    for (const auto& c : cases) {
        THostSensorList sensors;
        ASSERT_EQ(manager.GetSensorsByType(c.type, sensors), S_OK);
        std::vector<TGUID> ids;
        for (const auto& s : sensors)
            ids.push_back(s->GetID());
        // Order matters here: IDA from the first provider comes before IDB from the second.
        EXPECT_EQ(ids, c.ids) << c.type.ToString();
    }

    std::shared_ptr<IHostSensor> found;
    ASSERT_EQ(manager.GetSensorByID(IDB, found), S_OK);
    EXPECT_EQ(found->GetType(), HostKeys::TypeBarometer);
    constexpr TGUID Missing{0x33333333, 0, 0, {}};
    EXPECT_EQ(manager.GetSensorByID(Missing, found), E_HOSTSENSOR_NOT_FOUND);
    // A failed lookup through the manager also clears the out pointer.
    EXPECT_EQ(found, nullptr);
}

// A sink set on the manager reaches providers added both before and after it, and setting null
// stops further entries from being told.
TEST(HostSensorManager, HandsItsSinkToEveryProvider)
{
    auto sink = std::make_shared<RecordingSink>();
    auto before = std::make_shared<TSimulatedHostSensorProvider>();
    auto after = std::make_shared<TSimulatedHostSensorProvider>();
    THostSensorManager manager;
    manager.AddProvider(before);
    ASSERT_EQ(manager.SetEventSink(sink), S_OK);
    manager.AddProvider(after);

    before->Enter({.ID = IDA, .Type = HostKeys::TypeGPS});
    after->Enter({.ID = IDB, .Type = HostKeys::TypeGPS});
    const auto calls = sink->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].ID, IDA);
    EXPECT_EQ(calls[1].ID, IDB);

    ASSERT_EQ(manager.SetEventSink(nullptr), S_OK);
    before->Enter({.ID = IDB, .Type = HostKeys::TypeGPS});
    // The count stays at two because the entry made after the null sink reached nothing.
    EXPECT_EQ(sink->Calls().size(), 2u);
}

TEST(HostSensorManager, TellsEveryListenerUntilItGoes)
{
    // Two data sources share the manager: a sensor that comes back is news to both.
    auto first = std::make_shared<RecordingSink>();
    auto second = std::make_shared<RecordingSink>();
    auto provider = std::make_shared<TSimulatedHostSensorProvider>();
    THostSensorManager manager;
    manager.AddProvider(provider);
    ASSERT_EQ(manager.SetEventSink(first), S_OK);
    // A second SetEventSink adds a listener rather than replacing the first, since both hear the
    // next entry.
    ASSERT_EQ(manager.SetEventSink(second), S_OK);
    provider->Enter({.ID = IDA, .Type = HostKeys::TypeGPS});
    EXPECT_EQ(first->Calls().size(), 1u);
    EXPECT_EQ(second->Calls().size(), 1u);

    first.reset();   // a listener that goes is dropped, the others still hear
    provider->Enter({.ID = IDB, .Type = HostKeys::TypeGPS});
    // After the first listener is released, the second still gets its second call, so a listener
    // that goes does not stop delivery to the others.
    EXPECT_EQ(second->Calls().size(), 2u);
}

// HostTimeStampNow counts 100 ns ticks since 1601. Dividing by ten million gives seconds, and
// subtracting 11,644,473,600 (the seconds from 1601 to 1970) gives Unix time, which must fall
// between the two time() readings taken around it.
TEST(HostTimeStamp, CountsHundredNanosecondsSince1601)
{
    const std::int64_t before = std::time(nullptr);
    const std::uint64_t stamp = HostTimeStampNow();
    const std::int64_t after = std::time(nullptr);
    const std::int64_t unixSeconds = std::int64_t(stamp / 10'000'000) - 11'644'473'600;
    EXPECT_GE(unixSeconds, before);
    EXPECT_LE(unixSeconds, after);
}

}   // namespace
