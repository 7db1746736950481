// The flight management system and autopilot sensors, driven as the MAVLink source drives them: through
// the readings of a data set, one by one or in data transactions, live or from a recording.

#include "Velt.Sensor.FMS.h"
#include "Velt.Sensor.Persistent.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Key packs a family GUID and an id into one property key; because it is constexpr, the key
// constants below are fixed at compile time and can sit in static tables.
constexpr TPropertyKey Key(const TGUID& Family, std::uint32_t Id)
{
    return TPropertyKey{Family, Id};
}

// The readings the tests publish, each named by its family and an id; the ids used here start at 2
// within each family.
constexpr TPropertyKey ComputerState = Key(SensorFamilyComputer, 2);
constexpr TPropertyKey MotorsArmed = Key(SensorFamilyComputer, 3);
constexpr TPropertyKey RegisterCount = Key(SensorFamilyComputer, 4);
constexpr TPropertyKey MissionName = Key(SensorFamilyMission, 2);
constexpr TPropertyKey ActiveItem = Key(SensorFamilyMission, 3);
constexpr TPropertyKey WaypointReached = Key(SensorFamilyMission, 4);
constexpr TPropertyKey ItemCount = Key(SensorFamilyMission, 5);
constexpr TPropertyKey Missions = Key(SensorFamilyMission, 6);
constexpr TPropertyKey SupportedModes = Key(SensorFamilyAutopilot, 2);
constexpr TPropertyKey AutoPilotMode = Key(SensorFamilyAutopilot, 3);

// Item maps a mission item index to id 2 + Index in the item family, so item 0 is id 2 and item 3
// is id 5; Register below follows the same rule for registers.
constexpr TPropertyKey Item(std::uint32_t Index)
{
    return Key(SensorFamilyItem, 2 + Index);
}

constexpr TPropertyKey Register(std::uint32_t Index)
{
    return Key(SensorFamilyRegister, 2 + Index);
}

// Publishes one reading straight into the data set and fails the test if UpdateSensorData returns
// null. The ASSERT returns only from this helper, so the calling test goes on. The tests pass
// Force as true wherever they send a value equal to the last one.
void Publish(TSensorDataSet& DataSet, const TPropertyKey& Key, const TVariant& Value, TTimeStamp Time,
             const TPropertyKey& SubKey = NullPropertyKey, bool Force = false)
{
    ASSERT_NE(DataSet.UpdateSensorData(Key, SubKey, Value, Time, Force), nullptr);
}

// As the source publishes them.
TVariant Text(std::string Value)
{
    // Strings are made as varOleStr variants, so a string read back from a sensor compares equal
    // to one built here.
    return TVariant::String(varOleStr, std::move(Value));
}

// States, indexes and counts are published as 32-bit integers.
TVariant Integer(std::int32_t Value)
{
    return TVariant(Value);
}

// A register as the source publishes it: its name, its value count, then its values.
void PublishRegister(TSensorDataSet& DataSet, std::uint32_t Index, const std::string& Name, const std::vector<TVariant>& Values,
                     TTimeStamp Time)
{
    // The name goes under the null sub-key, the value count under id 2 of the register-count
    // family, and value j under id 2 + j of the register-value family. Two values therefore land
    // on sub-keys 2 and 3. All of them share the same time.
    Publish(DataSet, Register(Index), Text(Name), Time);
    // The count goes out before any value, so the sensor already knows which value is the last
    // when that value arrives.
    Publish(DataSet, Register(Index), Integer(static_cast<std::int32_t>(Values.size())), Time, Key(SensorFamilyRegisterCount, 2));
    for (std::uint32_t j = 0; j < Values.size(); ++j)
        Publish(DataSet, Register(Index), Values[j], Time, Key(SensorFamilyRegisterValue, 2 + j));
}

// Every event of the sensor but the item changes, in the order raised.
void Watch(TFlightManagementSystemSensor& Sensor, std::vector<std::string>& Log)
{
    // named builds a handler that appends a fixed label. withRegister also appends the register's
    // name, for example "value ALT_HOLD". Both capture Log by reference, so they write into the
    // caller's vector.
    const auto named = [&Log](const char* Name) {
        return [&Log, Name](TFlightManagementSystemSensor&, TTimeStamp) { Log.emplace_back(Name); };
    };
    const auto withRegister = [&Log](const char* Name) {
        return [&Log, Name](TFlightManagementSystemSensor&, TTimeStamp, TFMSRegister& R) {
            Log.push_back(Name + (" " + R.GetName()));
        };
    };
    Sensor.OnComputerStateChanged = named("computer state");
    Sensor.OnMotorsArmed = named("armed");
    Sensor.OnMissionChanged = named("mission");
    Sensor.OnMissionItemActivated = named("item activated");
    Sensor.OnWaypointReached = named("waypoint reached");
    Sensor.OnRegisterValueChanged = withRegister("value");
    Sensor.OnRegisterValuesLoaded = withRegister("values loaded");
    Sensor.OnRegistersLoaded = named("registers loaded");
}

// Tries every mode number from 0 to 31 and returns, in ascending order, the ones the set contains,
// so a mode set can be compared with a plain list of numbers.
std::vector<int> Listed(TAutoPilotModes Modes)
{
    std::vector<int> modes;
    for (int mode = 0; mode < 32; ++mode)
        if (Modes.Contains(static_cast<TAutoPilotMode>(mode)))
            modes.push_back(mode);
    return modes;
}

} // namespace

// Each table pairs a raw value with its expected display name. Values past the last defined one (9
// and 255 for states, 15 and 255 for modes) must give "Invalid". Streaming c.value tags any
// failure with the value that caused it.
TEST(FMSNames, ComputerStatesAndAutoPilotModesHaveTheirDisplayNamesAndAnythingElseIsInvalid)
{
    struct Case {
        int value;
        const char* name;
    };
    const Case states[] = {{0, "Invalid"},  {1, "Unknown"},   {2, "Boot"},    {3, "Calibrating"}, {4, "Ready"},    {5, "Active"},
                           {6, "Critical"}, {7, "Emergency"}, {8, "OffLine"}, {9, "Invalid"},     {255, "Invalid"}};
    for (const Case& c : states)
        EXPECT_EQ(ComputerStateName(static_cast<TComputerState>(c.value)), c.name) << c.value;
    const Case modes[] = {{0, "Unknown"},    {1, "Manual"},       {2, "Auto"},          {3, "Stabilize"}, {4, "Altitude hold"},
                          {5, "Speed hold"}, {6, "Heading hold"}, {7, "Position hold"}, {8, "RTL"},       {9, "TakeOff"},
                          {10, "Land"},      {11, "Loiter"},      {12, "Guided"},       {13, "Circle"},   {14, "Fly by wire"},
                          {15, "Invalid"},   {255, "Invalid"}};
    for (const Case& c : modes)
        EXPECT_EQ(AutoPilotModeName(static_cast<TAutoPilotMode>(c.value)), c.name) << c.value;
}

// GetState is derived from GetComputerState: a computer state read through GetState instead of the stored
// link state would recurse for ever, and every row would crash.
TEST(FlightManagementSystemSensor, TheComputerStateFollowsTheLinkAndTheSensorStateFollowsTheComputerState)
{
    // A step is one integer reading under one key. linkReading publishes the link's own state
    // under SENSOR_PROPERTY_STATE, and computerReading publishes the computer state the link
    // reports.
    struct Step {
        TPropertyKey key;
        std::int32_t value;
    };
    // Read from the table, each link state turns the computer state into a fixed value: 1 gives 8
    // (off line), 2 gives 6, 3 gives 2, 4 gives 4, 5 gives 7, and an unknown 9 gives 1 while the
    // sensor state shows 9 itself. With no link reading at all, the computer state stays 8.
    const auto linkReading = [](std::int32_t State) { return Step{SENSOR_PROPERTY_STATE, State}; };
    const auto computerReading = [](std::int32_t State) { return Step{ComputerState, State}; };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int computerState;
        std::uint32_t state;
    } cases[] = {
        {"standby on a ready link: access denied", {linkReading(0), computerReading(4)}, 4, SENSOR_STATE_ACCESS_DENIED},
        {"standby, then the link goes down", {linkReading(0), computerReading(4), linkReading(1)}, 8, SENSOR_STATE_NOT_AVAILABLE},
        {"standby, the link down and up again", {linkReading(0), computerReading(4), linkReading(1), linkReading(0)}, 4,
         SENSOR_STATE_ACCESS_DENIED},
        {"active: the link's state", {linkReading(0), computerReading(5)}, 5, SENSOR_STATE_READY},
        {"unknown: the link's state", {linkReading(0), computerReading(1)}, 1, SENSOR_STATE_READY},
        {"booting", {linkReading(0), computerReading(2)}, 2, SENSOR_STATE_INITIALIZING},
        {"calibrating", {linkReading(0), computerReading(3)}, 3, SENSOR_STATE_INITIALIZING},
        {"critical", {linkReading(0), computerReading(6)}, 6, SENSOR_STATE_NO_DATA},
        {"emergency", {linkReading(0), computerReading(7)}, 7, SENSOR_STATE_ERROR},
        {"off line", {linkReading(0), computerReading(8)}, 8, SENSOR_STATE_NOT_AVAILABLE},
        {"no link reading yet", {computerReading(5)}, 8, SENSOR_STATE_NOT_AVAILABLE},
        {"a link without data", {linkReading(0), computerReading(5), linkReading(2)}, 6, SENSOR_STATE_NO_DATA},
        {"a link initializing", {linkReading(0), computerReading(5), linkReading(3)}, 2, SENSOR_STATE_INITIALIZING},
        {"a link denied", {linkReading(0), computerReading(5), linkReading(4)}, 4, SENSOR_STATE_ACCESS_DENIED},
        {"a link in error", {linkReading(0), computerReading(5), linkReading(5)}, 7, SENSOR_STATE_ERROR},
        {"a link state of no known kind", {linkReading(0), computerReading(5), linkReading(9)}, 1, 9},
        {"a link state the standby already shows is kept for the next computer state",
         {linkReading(0), computerReading(4), linkReading(4), computerReading(5)}, 4, SENSOR_STATE_ACCESS_DENIED},
    };
    // Each case builds a fresh data set and sensor, so no state carries over between rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSensorDataSet dataSet;
        auto& fms = MakeSensor<TFlightManagementSystemSensor>(dataSet);
        TTimeStamp time = 1000;
        // time is raised before each use, so the steps go out at 2000, 3000, 4000 and so on,
        // always later than the step before.
        for (const Step& s : c.steps)
            Publish(dataSet, s.key, Integer(s.value), time += 1000);
        // The computer state is cast to int to compare it with the table's plain number.
        EXPECT_EQ(static_cast<int>(fms.GetComputerState()), c.computerState);
        EXPECT_EQ(fms.GetState(), c.state);
    }
}

TEST(FlightManagementSystemSensor, AComputerStateChangeIsToldAndChangesTheSensorState)
{
    TSensorDataSet dataSet;
    auto& fms = MakeSensor<TFlightManagementSystemSensor>(dataSet);
    std::vector<std::string> log;
    Watch(fms, log);
    std::vector<std::pair<TTimeStamp, std::uint32_t>> states;   // with the state the handler sees
    // The handler records the state the sensor reports while the event is running, which shows
    // that GetState already holds the new value when the event is told.
    fms.OnStateChanged = [&](TCustomSensor& Sensor, TTimeStamp Time, std::int64_t) {
        states.push_back({Time, Sensor.GetState()});
    };

    // The ready link alone gives SENSOR_STATE_READY at 1000. Computer state Ready (4) then turns
    // it into access denied at 2000.
    Publish(dataSet, SENSOR_PROPERTY_STATE, Integer(0), 1000);
    Publish(dataSet, ComputerState, Integer(4), 2000);
    Publish(dataSet, ComputerState, Integer(4), 3000, NullPropertyKey, true);   // the same state again
    EXPECT_EQ(fms.GetComputerState(), TComputerState::Ready);
    // The link going down changes the computer state to OffLine and the sensor state to not
    // available, yet the log keeps its single "computer state" entry: that event came only from
    // the computer-state reading at 2000.
    Publish(dataSet, SENSOR_PROPERTY_STATE, Integer(1), 4000);   // the link goes down
    EXPECT_EQ(fms.GetComputerState(), TComputerState::OffLine);

    EXPECT_EQ(log, std::vector<std::string>{"computer state"});
    EXPECT_EQ(states, (std::vector<std::pair<TTimeStamp, std::uint32_t>>{
                          {1000, SENSOR_STATE_READY}, {2000, SENSOR_STATE_ACCESS_DENIED}, {4000, SENSOR_STATE_NOT_AVAILABLE}}));
}

TEST(FlightManagementSystemSensor, TheReadingsOfOneMissionItemInOneTransactionAreToldOnceAtItsEnd)
{
    TSensorDataSet dataSet;
    auto& fms = MakeSensor<TFlightManagementSystemSensor>(dataSet);
    // Each entry records the transaction or reading time and the index of the item that changed.
    std::vector<std::pair<TTimeStamp, int>> events;   // time, item index
    fms.OnMissionItemChanged = [&](TFlightManagementSystemSensor&, TTimeStamp Time, std::uint16_t Index) {
        events.push_back({Time, Index});
    };
    // The friendly name plus six numeric values of an item: location, altitude, parameters. Their
    // exact meaning does not matter here, only that they all belong to the same item.
    const TPropertyKey subKeys[] = {SENSOR_PROPERTY_FRIENDLY_NAME,     Key(SensorFamilyLocation, 2),
                                    Key(SensorFamilyLocation, 3),      Key(SensorFamilyAltitude, 2),
                                    Key(SensorFamilyItemParameter, 2), Key(SensorFamilyItemScaledParameter, 2),
                                    Key(SensorFamilyLocation, 7)};
    {
        // The transaction carries the time 10,000 for all of its updates. The item's single event
        // goes out when the transaction is destroyed at the closing brace, and it carries that
        // time.
        TSensorDataTransaction transaction(dataSet, 10'000);
        transaction.Update(Item(3), NullPropertyKey, Integer(2));   // the kind: a waypoint
        transaction.Update(Item(3), subKeys[0], Text("Waypoint #3"));
        // Sub-keys 1 to 6 get the values 10, 20, ... 60.
        for (std::size_t i = 1; i < std::size(subKeys); ++i)
            transaction.Update(Item(3), subKeys[i], TVariant(10.0 * static_cast<double>(i)));
        EXPECT_TRUE(events.empty()) << "told before the transaction ended";
    }
    EXPECT_EQ(events, (std::vector<std::pair<TTimeStamp, int>>{{10'000, 3}}));
    // GetMissionItem returns the item's kind, the value published under the null sub-key.
    EXPECT_EQ(fms.GetMissionItem(3), 2);
    EXPECT_EQ(fms.GetMissionItemValue(3, SENSOR_PROPERTY_FRIENDLY_NAME), Text("Waypoint #3"));
    // An item that was never published reads as an empty name and kind 0.
    EXPECT_TRUE(fms.GetMissionItemValue(4, SENSOR_PROPERTY_FRIENDLY_NAME).IsEmpty());
    EXPECT_EQ(fms.GetMissionItem(4), 0);

    {
        // The updates touch item 5, then item 0, then item 5 again. The end of the transaction
        // tells item 0 and then item 5, each only once.
        TSensorDataTransaction transaction(dataSet, 20'000);   // two items: in ascending order at the end
        transaction.Update(Item(5), NullPropertyKey, Integer(10));
        transaction.Update(Item(0), NullPropertyKey, Integer(2));
        transaction.Update(Item(5), subKeys[1], TVariant(1.5));
    }
    // A single reading outside any transaction is told at once, at its own time of 30,000.
    Publish(dataSet, Item(3), TVariant(99.0), 30'000, subKeys[3]);   // outside a transaction: at once
    EXPECT_EQ(events, (std::vector<std::pair<TTimeStamp, int>>{{10'000, 3}, {20'000, 0}, {20'000, 5}, {30'000, 3}}));
}

TEST(AutoPilotSensor, ANavigationSolutionInOneTransactionIsToldOnceWhenAnyOfItsValuesChanged)
{
    // The eight navigation values, in the same order the getters are read below. The altitude
    // error uses its own data type key rather than an autopilot id.
    static constexpr TPropertyKey keys[] = {Key(SensorFamilyAutopilot, 4), Key(SensorFamilyAutopilot, 5),
                                            Key(SensorFamilyAutopilot, 6), SENSOR_DATA_TYPE_ALTITUDE_ERROR,
                                            Key(SensorFamilyAutopilot, 7), Key(SensorFamilyAutopilot, 8),
                                            Key(SensorFamilyAutopilot, 9), Key(SensorFamilyAutopilot, 10)};
    using TValues = std::array<double, std::size(keys)>;
    struct Case {
        const char* what;
        TValues values;
        int events;
    } cases[] = {
        {"all eight changed", {0.1, 0.2, 90, 5, 1.5, 12, 95, 800}, 1},
        {"none changed", {0.1, 0.2, 90, 5, 1.5, 12, 95, 800}, 0},
        {"only the cross-track error changed", {0.1, 0.2, 90, 5, 1.5, 13, 95, 800}, 1},
    };
    // A single sensor runs all the cases in order, so each case is compared with the values left
    // by the one before. The first case changes all eight from empty. The second repeats them and
    // expects nothing. The third changes only the sixth value, from 12 to 13.
    TSensorDataSet dataSet;
    auto& autopilot = MakeSensor<TAutoPilotSensor>(dataSet);
    std::vector<TTimeStamp> events;
    autopilot.OnNavigationSolutionChanged = [&](TAutoPilotSensor&, TTimeStamp Time) { events.push_back(Time); };
    TTimeStamp time = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events.clear();
        {
            TSensorDataTransaction transaction(dataSet, time += 10'000);
            for (std::size_t i = 0; i < std::size(keys); ++i)
                transaction.Update(keys[i], NullPropertyKey, TVariant(c.values[i]), true);
            EXPECT_TRUE(events.empty()) << "told before the transaction ended";
        }
        // The expected list holds c.events copies of the transaction time: either no entry or one.
        EXPECT_EQ(events, std::vector<TTimeStamp>(static_cast<std::size_t>(c.events), time));
        const TValues read = {autopilot.Roll(),          autopilot.Pitch(),           autopilot.Bearing(),
                              autopilot.AltitudeError(), autopilot.SpeedError(),      autopilot.XTrackError(),
                              autopilot.TargetBearing(), autopilot.WaypointDistance()};
        // Values are compared at single precision, so a value the sensor keeps as a float still
        // matches.
        for (std::size_t i = 0; i < std::size(keys); ++i)
            EXPECT_FLOAT_EQ(static_cast<float>(read[i]), static_cast<float>(c.values[i])) << "value " << i;
    }
    events.clear();
    // Outside a transaction a single changed value is told at once, at its own time.
    Publish(dataSet, keys[0], TVariant(0.3), time += 10'000);   // outside a transaction: at once
    EXPECT_EQ(events, std::vector<TTimeStamp>{time});
}

TEST(FlightManagementSystemSensor, ARegisterIsLoadedWhenItsLastValueArrivesAndALaterChangeIsOnlyAChange)
{
    struct Case {
        const char* what;
        std::vector<TVariant> values;
        // The log expected when the register first arrives: one "value" event per value, then
        // "values loaded" right after the last one.
        std::vector<std::string> firstArrival;
    } cases[] = {
        {"one value, count 1", {TVariant(100.0)}, {"value ALT_HOLD", "values loaded ALT_HOLD"}},
        {"two values, count 2", {TVariant(100.0), TVariant(5.0)}, {"value ALT_HOLD", "value ALT_HOLD", "values loaded ALT_HOLD"}},
    };
    // Index 3 publishes the register under Register(3), which is id 5.
    constexpr std::uint32_t index = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSensorDataSet dataSet;
        auto& fms = MakeSensor<TFlightManagementSystemSensor>(dataSet);
        std::vector<std::string> log;
        Watch(fms, log);
        PublishRegister(dataSet, index, "ALT_HOLD", c.values, 1000);
        EXPECT_EQ(log, c.firstArrival);

        log.clear();
        // The position of the last value: 0 for one value, 1 for two. Its sub-key is therefore 2
        // or 3.
        const std::uint32_t last = static_cast<std::uint32_t>(c.values.size() - 1);
        const TPropertyKey lastValue = Key(SensorFamilyRegisterValue, 2 + last);
        // A later change to the last value at 2000 raises only "value", not "values loaded" again.
        // The forced repeat at 3000 raises nothing.
        Publish(dataSet, Register(index), TVariant(120.0), 2000, lastValue);
        Publish(dataSet, Register(index), TVariant(120.0), 3000, lastValue, true);   // the same value again
        EXPECT_EQ(log, std::vector<std::string>{"value ALT_HOLD"});

        TFMSRegisters& registers = fms.Registers();
        // The register list is read under its read lock while the test looks at it.
        const TListReadLock lock(registers);
        ASSERT_EQ(registers.Count(), 1);
        const auto* found = dynamic_cast<TFMSRegister*>(registers.GetAttribute("ALT_HOLD", smNone));
        ASSERT_NE(found, nullptr);
        // The register's ID holds 0 in its low half and the register index 3 in its high half.
        // Each value's ID holds the register index in its low half and the value position in its
        // high half.
        EXPECT_EQ(std::make_pair(GuidLow(found->GetID()), GuidHigh(found->GetID())),
                  std::make_pair(std::uint64_t{0}, std::uint64_t{index}));
        ASSERT_EQ(found->Count(), static_cast<int>(c.values.size()));
        EXPECT_EQ(found->GetValue(static_cast<int>(last)), TVariant(120.0));
        for (std::uint32_t j = 0; j <= last; ++j) {
            const TGUID id = found->GetIDs(static_cast<int>(j));
            EXPECT_EQ(std::make_pair(GuidLow(id), GuidHigh(id)), std::make_pair(std::uint64_t{index}, std::uint64_t{j})) << j;
        }
    }
}

TEST(FlightManagementSystemSensor, AValueWithoutItsRegistersNameMakesNoRegister)
{
    TSensorDataSet dataSet;
    auto& fms = MakeSensor<TFlightManagementSystemSensor>(dataSet);
    std::vector<std::string> log;
    Watch(fms, log);
    // A value for register 7 arrives before that register's name has ever been published.
    Publish(dataSet, Register(7), TVariant(1.0), 1000, Key(SensorFamilyRegisterValue, 2));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(fms.Registers().Count(), 0);
}

TEST(FlightManagementSystemSensor, TheRegistersAreLoadedWhenTheirCountIsReachedWhicheverComesFirst)
{
    struct Case {
        const char* what;
        bool countFirst;
        std::vector<std::string> log;
    } cases[] = {
        {"count after the registers", false, {"registers loaded @4000"}},
        {"count before the registers", true, {"registers loaded @3000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSensorDataSet dataSet;
        auto& fms = MakeSensor<TFlightManagementSystemSensor>(dataSet);
        std::vector<std::string> log;
        fms.OnRegistersLoaded = [&](TFlightManagementSystemSensor&, TTimeStamp Time) {
            log.push_back("registers loaded @" + std::to_string(Time));
        };
        // With the count first, at 1000, loading is told when the second register completes at
        // 3000. With the count last, at 4000, loading is told when the count arrives.
        if (c.countFirst)
            Publish(dataSet, RegisterCount, Integer(2), 1000);
        PublishRegister(dataSet, 0, "ARSPD_ENABLE", {Integer(1)}, 2000);
        PublishRegister(dataSet, 1, "MAG_ENABLE", {Integer(0)}, 3000);
        if (!c.countFirst)
            Publish(dataSet, RegisterCount, Integer(2), 4000);
        // Neither the forced repeat of the count nor the republished register 1 at 6000 adds a
        // register or a second loaded event.
        Publish(dataSet, RegisterCount, Integer(2), 5000, NullPropertyKey, true);   // the same count again
        PublishRegister(dataSet, 1, "MAG_ENABLE", {Integer(1)}, 6000);   // no new register
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(fms.Registers().Count(), 2);
    }
}

TEST(AutoPilotSensor, SupportedModesKeepTheFifteenModeBits)
{
    struct Case {
        std::int64_t reading;
        std::vector<int> modes;
    } cases[] = {
        {32670, {1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 13, 14}},
        {26, {1, 3, 4}},
        {0x18000 | 26, {1, 3, 4}},   // bits 15 and 16 are no mode
        {0, {}},
    };
    // Each case uses a fresh sensor, so its reading is the first one the sensor sees. 26 is binary
    // 11010, giving modes 1, 3 and 4. 32670 is 0x7F9E, giving bits 1 to 4 and 7 to 14.
    for (const Case& c : cases) {
        TSensorDataSet dataSet;
        auto& autopilot = MakeSensor<TAutoPilotSensor>(dataSet);
        int events = 0;
        autopilot.OnSupportedAutoPilotModesChanged = [&](TAutoPilotSensor&, TTimeStamp) { ++events; };
        Publish(dataSet, SupportedModes, TVariant(c.reading), 1000);
        EXPECT_EQ(Listed(autopilot.SupportedAutoPilotModes()), c.modes) << c.reading;
        EXPECT_EQ(events, c.modes.empty() ? 0 : 1) << c.reading;   // the empty set is no change
    }
}

namespace {

// The Show overloads turn each getter's result into a string, so one probe type can compare
// booleans, integers, names and modes. A mode is shown by its display name.
std::string Show(bool Value)
{
    return Value ? "true" : "false";
}
std::string Show(std::int32_t Value)
{
    return std::to_string(Value);
}
std::string Show(const std::string& Value)
{
    return Value;
}
std::string Show(TAutoPilotMode Value)
{
    return AutoPilotModeName(Value);
}

// One value of a sensor made on a data set: how many times its event fired, and the value shown.
struct TProbe {
    int Events = 0;
    std::function<std::string()> Read;
};
using TMakeProbe = std::function<void(TSensorDataSet&, TProbe&)>;

// Takes a pointer to an event member and a getter member of TSensor. It returns a maker that
// creates that sensor on the given data set, sets the event to count into P, and sets Read to show
// the getter's result. P is captured by reference, so it must outlive the sensor's events.
template <class TSensor, class TEvent, class TGetter>
TMakeProbe Probe(TEvent TSensor::*Event, TGetter Getter)
{
    return [=](TSensorDataSet& DataSet, TProbe& P) {
        TSensor& sensor = MakeSensor<TSensor>(DataSet);
        sensor.*Event = [&P](TSensor&, TTimeStamp) { ++P.Events; };
        P.Read = [&sensor, Getter] { return Show((sensor.*Getter)()); };
    };
}

} // namespace

TEST(FMSSensors, ArmingTheMissionAndTheAutopilotModeAreToldOnlyWhenTheyChange)
{
    using FMS = TFlightManagementSystemSensor;
    struct Case {
        const char* what;
        TMakeProbe make;
        TPropertyKey key;
        TVariant first, second;
        const char *firstShown, *secondShown;
    } cases[] = {
        {"arming", Probe(&FMS::OnMotorsArmed, &FMS::MotorsArmed), MotorsArmed, TVariant(true), TVariant(false), "true", "false"},
        {"mission name", Probe(&FMS::OnMissionChanged, &FMS::GetMissionName), MissionName, Text("Uploaded mission"),
         Text("Survey"), "Uploaded mission", "Survey"},
        {"active item", Probe(&FMS::OnMissionItemActivated, &FMS::ActiveMissionItemIndex), ActiveItem, Integer(4), Integer(-1),
         "4", "-1"},
        {"waypoint reached", Probe(&FMS::OnWaypointReached, &FMS::LastWaypointReachedIndex), WaypointReached, Integer(3),
         Integer(5), "3", "5"},
        {"autopilot mode", Probe(&TAutoPilotSensor::OnAutoPilotModeChanged, &TAutoPilotSensor::AutoPilotMode), AutoPilotMode,
         Integer(8), Integer(2), "RTL", "Auto"},
    };
    // In each case: the first value raises one event and shows up, a forced repeat leaves the
    // count at 1, and a different value brings it to 2. For the mode, 8 is shown as "RTL" and 2 as
    // "Auto".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSensorDataSet dataSet;
        TProbe probe;
        // make creates the probed sensor on this case's own data set and wires the probe to it.
        c.make(dataSet, probe);
        Publish(dataSet, c.key, c.first, 1000);
        EXPECT_EQ(std::make_pair(probe.Events, probe.Read()), std::make_pair(1, std::string(c.firstShown)));
        Publish(dataSet, c.key, c.first, 2000, NullPropertyKey, true);   // the same value again
        EXPECT_EQ(probe.Events, 1);
        Publish(dataSet, c.key, c.second, 3000);
        EXPECT_EQ(std::make_pair(probe.Events, probe.Read()), std::make_pair(2, std::string(c.secondShown)));
    }
}

TEST(FlightManagementSystemSensor, TheItemCountAndTheMissionListComeWithoutAnEvent)
{
    TSensorDataSet dataSet;
    auto& fms = MakeSensor<TFlightManagementSystemSensor>(dataSet);
    std::vector<std::string> log;
    Watch(fms, log);
    Publish(dataSet, ItemCount, Integer(7), 1000);
    // The mission list arrives as an array of varOleStr strings and reads back as names in the
    // same order.
    Publish(dataSet, Missions, TVariant::Array(varOleStr, {Text("Survey"), Text("Return")}), 1000);
    EXPECT_EQ(fms.MissionItemCount(), 7);
    EXPECT_EQ(fms.Missions(), (TMissionNames{"Survey", "Return"}));

    // A reading that is not an array of strings empties the list instead of being ignored.
    Publish(dataSet, Missions, Integer(3), 2000);   // no array of strings: no missions
    EXPECT_TRUE(fms.Missions().empty());
    EXPECT_TRUE(log.empty());
}

TEST(FMSSensors, AResetDataSetGivesTheValuesOfANewSensorAndIsLearntAnew)
{
    // Both sensors first learn a value for every reading they have, so the reset has something to
    // clear.
    TSensorDataSet dataSet;
    auto& fms = MakeSensor<TFlightManagementSystemSensor>(dataSet);
    auto& autopilot = MakeSensor<TAutoPilotSensor>(dataSet);
    Publish(dataSet, SENSOR_PROPERTY_STATE, Integer(0), 1000);
    Publish(dataSet, ComputerState, Integer(5), 1000);
    Publish(dataSet, MotorsArmed, TVariant(true), 1000);
    Publish(dataSet, MissionName, Text("Survey"), 1000);
    Publish(dataSet, ActiveItem, Integer(2), 1000);
    Publish(dataSet, WaypointReached, Integer(1), 1000);
    Publish(dataSet, ItemCount, Integer(4), 1000);
    Publish(dataSet, Missions, TVariant::Array(varOleStr, {Text("Survey")}), 1000);
    PublishRegister(dataSet, 0, "SONAR_ENABLE", {Integer(1)}, 1000);
    Publish(dataSet, AutoPilotMode, Integer(8), 1000);
    Publish(dataSet, SupportedModes, Integer(32670), 1000);
    Publish(dataSet, Key(SensorFamilyAutopilot, 4), TVariant(0.5), 1000);
    Publish(dataSet, Key(SensorFamilyAutopilot, 10), TVariant(300.0), 1000);

    // After the reset each getter gives a new sensor's value: computer state OffLine, sensor state
    // not available, not armed, empty name, indexes -1, zero counts, no registers, mode Unknown,
    // no supported modes and zero navigation values.
    dataSet.Reset();
    EXPECT_EQ(std::make_tuple(fms.GetComputerState(), fms.GetState(), fms.MotorsArmed(), fms.MissionName(),
                              fms.ActiveMissionItemIndex(), fms.LastWaypointReachedIndex(), fms.MissionItemCount(),
                              fms.Missions().size(), fms.Registers().Count()),
              std::make_tuple(TComputerState::OffLine, std::uint32_t{SENSOR_STATE_NOT_AVAILABLE}, false, std::string(), -1, -1,
                              std::uint16_t{0}, std::size_t{0}, 0));
    EXPECT_EQ(std::make_tuple(autopilot.AutoPilotMode(), autopilot.SupportedAutoPilotModes(), autopilot.Roll(),
                              autopilot.WaypointDistance()),
              std::make_tuple(TAutoPilotMode::Unknown, TAutoPilotModes{}, 0.0, 0.0f));

    // The old readings are gone: new ones take their place.
    Publish(dataSet, MotorsArmed, TVariant(true), 2000);
    Publish(dataSet, AutoPilotMode, Integer(2), 2000);
    EXPECT_TRUE(fms.MotorsArmed());
    EXPECT_EQ(autopilot.AutoPilotMode(), TAutoPilotMode::Auto);
}

TEST(FMSSensors, PlayedBackTheSensorsShowWhatTheyShowedLive)
{
    // start is a timestamp in 100 ns units; the script's offsets are added to it.
    constexpr TTimeStamp start = 134000000000000000ull;
    constexpr std::uint32_t interval = 10'000'000;   // 1 s
    struct Step {
        std::int64_t at;   // after the start of the recording, 100 ns
        TPropertyKey key;
        TVariant value;
    };
    // The mode and the active item appear only after the first snapshot: seeking back before them clears them.
    const Step script[] = {
        {5'000'000, MotorsArmed, TVariant(true)},   {8'000'000, AutoPilotMode, Integer(2)},  {12'000'000, ActiveItem, Integer(3)},
        {19'000'000, MotorsArmed, TVariant(false)}, {23'000'000, AutoPilotMode, Integer(8)}, {27'000'000, ActiveItem, Integer(5)},
    };
    using TShown = std::tuple<bool, int, std::int32_t>;   // armed, mode, active item
    const auto show = [](const TFlightManagementSystemSensor& Fms, const TAutoPilotSensor& Autopilot) {
        return TShown{Fms.MotorsArmed(), static_cast<int>(Autopilot.AutoPilotMode()), Fms.ActiveMissionItemIndex()};
    };
    TempFolder folder;
    const std::string file = folder / "fms.sensor";
    std::vector<std::pair<std::int64_t, TShown>> live;   // what the live sensors showed from each time on
    {
        TPersistentSensorDataSet recorder;
        const auto& fms = MakeSensor<TFlightManagementSystemSensor>(recorder);
        const auto& autopilot = MakeSensor<TAutoPilotSensor>(recorder);
        // The one-second interval is given to the recorder before recording starts.
        recorder.SetSensorISamplesInterval(interval);
        // Armed is published as false before recording starts, so that value is already known when
        // recording begins.
        Publish(recorder, MotorsArmed, TVariant(false), start);
        ASSERT_EQ(recorder.StartRecording(file), S_OK);
        // live[0] holds what the sensors showed at the start. Every step then appends what they
        // showed right after it.
        live.push_back({0, show(fms, autopilot)});
        for (const Step& s : script) {
            Publish(recorder, s.key, s.value, start + static_cast<TTimeStamp>(s.at));
            live.push_back({s.at, show(fms, autopilot)});
        }
        ASSERT_EQ(recorder.StopRecording(), S_OK);
    }
    // liveAt returns the last entry at or before Position, or the first entry if none qualifies.
    // For example, 13,000,000 maps to the entry at 12,000,000: armed, mode 2, active item 3.
    const auto liveAt = [&live](std::int64_t Position) {
        TShown shown = live.front().second;
        for (const auto& [time, values] : live)
            if (time <= Position)
                shown = values;
        return shown;
    };

    // Fresh sensors on a separate data set replay the file, so everything they show comes from the
    // recording.
    TPersistentSensorDataSet player;
    const auto& fms = MakeSensor<TFlightManagementSystemSensor>(player);
    const auto& autopilot = MakeSensor<TAutoPilotSensor>(player);
    ASSERT_EQ(player.StartPlayback(file), S_OK);
    // Forward over every step, then back to before the mode and the item first came, then forward again.
    for (const std::int64_t position :
         {4'000'000, 5'000'000, 10'000'000, 13'000'000, 20'000'000, 24'000'000, 30'000'000, 9'000'000, 2'000'000, 28'000'000}) {
        // Play returns a negative value on failure. Position 9,000,000 maps to the entry at
        // 8,000,000 (mode 2 but no item yet), and 2,000,000 maps to the start entry, before the
        // mode and the item existed.
        ASSERT_GE(player.Play(position), 0) << position;
        EXPECT_EQ(show(fms, autopilot), liveAt(position)) << position;
    }
}
