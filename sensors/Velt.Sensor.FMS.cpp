/*
 * Two device sensors that turn readings in a shared data set into typed values and events. When a
 * reading is added, BindReading matches its key to a member pointer. Each later DataChanged routes
 * the reading by pointer identity, or by family for mission items and registers, and stores it
 * only if it differs. Storage is either an atomic or a field under FSync. A change raises its
 * event. Mission-item and navigation changes that arrive inside a data transaction are only
 * flagged, then announced once from EndTransaction. The FMS sensor's state combines the link's
 * stored state with the computer-state reading, so GetComputerState and GetState map each into the
 * other.
 */
#include "Velt.Sensor.FMS.h"

#include <array>
#include <utility>

namespace {

// Pairs a family GUID with a property id; every reading key below starts at property id 2 within
// its family.
constexpr TPropertyKey Key(const TGUID& Family, std::uint32_t Pid)
{
    return TPropertyKey{Family, Pid};
}

// Computer-family readings without a sub-key; BindReading ties each to one of the FMS sensor's
// reading pointers.
constexpr TPropertyKey ComputerStateKey = Key(SensorFamilyComputer, 2);
constexpr TPropertyKey MotorsArmedKey = Key(SensorFamilyComputer, 3);
constexpr TPropertyKey RegisterCountKey = Key(SensorFamilyComputer, 4);
// Mission-family readings; the items themselves live in SensorFamilyItem and are matched by family
// in DataChanged, not bound here.
constexpr TPropertyKey MissionNameKey = Key(SensorFamilyMission, 2);
constexpr TPropertyKey ActiveMissionItemKey = Key(SensorFamilyMission, 3);
constexpr TPropertyKey WaypointReachedKey = Key(SensorFamilyMission, 4);
constexpr TPropertyKey MissionItemCountKey = Key(SensorFamilyMission, 5);
constexpr TPropertyKey MissionsKey = Key(SensorFamilyMission, 6);
// The sub-key of a register that tells how many values it has.
constexpr TPropertyKey RegisterValueCountKey = Key(SensorFamilyRegisterCount, 2);
// Mission items, registers and register values are numbered from this property id.
constexpr std::uint32_t FirstIndexPid = 2;

// Autopilot-family readings; the altitude error is bound through SENSOR_DATA_TYPE_ALTITUDE_ERROR
// instead of a key of this family.
constexpr TPropertyKey SupportedModesKey = Key(SensorFamilyAutopilot, 2);
constexpr TPropertyKey AutoPilotModeKey = Key(SensorFamilyAutopilot, 3);
constexpr TPropertyKey RollKey = Key(SensorFamilyAutopilot, 4);
constexpr TPropertyKey PitchKey = Key(SensorFamilyAutopilot, 5);
constexpr TPropertyKey BearingKey = Key(SensorFamilyAutopilot, 6);
constexpr TPropertyKey SpeedErrorKey = Key(SensorFamilyAutopilot, 7);
constexpr TPropertyKey XTrackErrorKey = Key(SensorFamilyAutopilot, 8);
constexpr TPropertyKey TargetBearingKey = Key(SensorFamilyAutopilot, 9);
constexpr TPropertyKey WaypointDistanceKey = Key(SensorFamilyAutopilot, 10);
// Modes 0 to 14: the bits above belong to no mode.
constexpr std::int64_t AutoPilotModeBits = 0x7FFF;

// A reading without a value counts as false, so an emptied armed reading reports the motors
// disarmed.
bool BooleanOf(const TVariant& Value)
{
    return HasValue(Value) && Value.AsBoolean();
}

// Only string variant types count as text; numbers are not converted, so TextOf yields an empty
// string for them and callers treat that as no name.
bool IsText(const TVariant& Value)
{
    switch (Value.VarType()) {
    case varOleStr:
    case varLPStr:
    case varLPWStr:
    case varString:
    case varUString: return true;
    default: return false;
    }
}

std::string TextOf(const TVariant& Value)
{
    return IsText(Value) ? Value.AsString() : std::string();
}

// Returns a copy made while the shared side is held, so the caller can use it after the guard is
// released; for strings and vectors the whole container is copied.
template <class T>
T ReadShared(TCustomSynchronizer& Sync, const T& Field)
{
    const TReadGuard guard(Sync);
    return Field;
}

// Compared under the shared side, stored under the exclusive side; false when Field already holds Value.
template <class T>
bool StoreChanged(TCustomSynchronizer& Sync, T& Field, const T& Value)
{
    // The early return avoids taking the exclusive side when a reading repeats an equal value, so
    // readers are not blocked by unchanged data.
    if (ReadShared(Sync, Field) == Value)
        return false;
    const TWriteGuard guard(Sync);
    Field = Value;
    return true;
}

// Only the source's thread stores: a load and a store cannot lose a change.
template <class T>
bool StoreChanged(std::atomic<T>& Field, T Value)
{
    // Relaxed order is enough here: each field stands alone, and the accessors also load it with
    // relaxed order.
    if (Field.load(std::memory_order_relaxed) == Value)
        return false;
    Field.store(Value, std::memory_order_relaxed);
    return true;
}

template <class TEvent, class... TArgs>
void Raise(const TEvent& Event, TArgs&&... Args)
{
    // An unassigned std::function is skipped; calling an empty one would throw
    // std::bad_function_call.
    if (Event)
        Event(std::forward<TArgs>(Args)...);
}

// The reading of key Key (without sub-key) goes to the reading pointer Field.
template <class TSensor>
struct TReadingSlot {
    TPropertyKey Key;
    // A pointer to member, so one constant table can serve every instance of the sensor class.
    PSensorData TSensor::*Field;
};

// Readings with a sub-key never bind, because sub-readings share their parent's key. Slots are
// scanned in order and the first equal key wins. For example, key (SensorFamilyComputer, 3) with
// no sub-key sets FMotorsArmedData and returns true. False tells the caller to pass the reading to
// the base class.
template <class TSensor, std::size_t N>
bool Bind(TSensor& Sensor, const std::array<TReadingSlot<TSensor>, N>& Slots, TSensorData& Data)
{
    if (Data.FPropertySubKey != NullPropertyKey)
        return false;
    for (const TReadingSlot<TSensor>& slot : Slots)
        if (Data.FPropertyKey == slot.Key) {
            Sensor.*slot.Field = &Data;
            return true;
        }
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Display names

std::string AutoPilotModeName(TAutoPilotMode Mode)
{
    // Indexed directly by the mode's value, which gives 15 names for the 15 bits of
    // AutoPilotModeBits. A value of 8 gives "RTL", and 15 or more gives "Invalid".
    static constexpr std::array<const char*, 15> Names{
        "Unknown", "Manual",  "Auto", "Stabilize", "Altitude hold", "Speed hold", "Heading hold", "Position hold",
        "RTL",     "TakeOff", "Land", "Loiter",    "Guided",        "Circle",     "Fly by wire"};
    const auto index = static_cast<std::size_t>(Mode);
    return index < Names.size() ? Names[index] : "Invalid";
}

std::string ComputerStateName(TComputerState State)
{
    // Shifted by one: value 1 gives "Unknown", 2 gives "Boot", 8 gives "OffLine", and 0 or 9 give
    // "Invalid".
    static constexpr std::array<const char*, 8> Names{"Unknown", "Boot",     "Calibrating", "Ready",
                                                      "Active",  "Critical", "Emergency",   "OffLine"};
    const auto value = static_cast<std::size_t>(State);   // the states count from 1
    return value >= 1 && value <= Names.size() ? Names[value - 1] : "Invalid";
}

// ---------------------------------------------------------------------------------------------------
// Flight management system

TFlightManagementSystemSensor::TFlightManagementSystemSensor(TSensorDataSet& DataSet)
    : TCustomDeviceSensor(DataSet), FRegisters(std::make_unique<TFMSRegisters>())
{
}

TFlightManagementSystemSensor::~TFlightManagementSystemSensor() = default;

TComputerState TFlightManagementSystemSensor::GetComputerState() const
{
    // The link's stored state, read through the base: this class's GetState is derived from the computer
    // state and would call back here for ever.
    switch (TCustomDeviceSensor::GetState()) {
    // Only a ready link lets the computer-state reading through; each other link state stands for
    // one computer state, which GetState maps back.
    case SENSOR_STATE_READY: return FComputerState.load(std::memory_order_relaxed);
    case SENSOR_STATE_NOT_AVAILABLE: return TComputerState::OffLine;
    case SENSOR_STATE_NO_DATA: return TComputerState::Critical;
    case SENSOR_STATE_INITIALIZING: return TComputerState::Boot;
    case SENSOR_STATE_ACCESS_DENIED: return TComputerState::Ready;
    case SENSOR_STATE_ERROR: return TComputerState::Emergency;
    default: return TComputerState::Unknown;
    }
}

// For any link state other than ready, GetComputerState picks a computer state that this switch
// maps straight back. For example, NO_DATA becomes Critical, which becomes NO_DATA again, so the
// link's state passes through unchanged. Only a ready link lets the reading decide: reading Ready
// gives ACCESS_DENIED, and reading Active falls to the link's own state.
std::uint32_t TFlightManagementSystemSensor::GetState() const
{
    switch (GetComputerState()) {
    case TComputerState::Boot:
    case TComputerState::Calibrating: return SENSOR_STATE_INITIALIZING;
    case TComputerState::Ready: return SENSOR_STATE_ACCESS_DENIED;
    case TComputerState::Critical: return SENSOR_STATE_NO_DATA;
    case TComputerState::Emergency: return SENSOR_STATE_ERROR;
    case TComputerState::OffLine: return SENSOR_STATE_NOT_AVAILABLE;
    default: return TCustomDeviceSensor::GetState();   // unknown or active: the link's state
    }
}

// Returns the derived state, not LinkState. For example, if the link becomes READY while the
// reading is Ready, the derived state is ACCESS_DENIED: the event is raised and ACCESS_DENIED is
// returned. If the link becomes NO_DATA, the derived state is also NO_DATA and nothing is raised.
std::uint32_t TFlightManagementSystemSensor::SetState(TTimeStamp TimeStamp, std::uint32_t LinkState)
{
    TCustomDeviceSensor::SetState(TimeStamp, LinkState);
    // The base stores nothing when the derived state already equals LinkState; the stored state must
    // follow the link all the same, or the next computer state would be judged against a stale link.
    FState = LinkState;
    // Reads FState as just stored, so the comparison uses the new link state.
    const std::uint32_t state = GetState();
    if (state != LinkState)
        DoComputerStateChanged(TimeStamp);
    return state;
}

// Reading pointers are cleared first so that DataChanged no longer routes any reading through an
// old binding. Pending mission items of an unfinished transaction are dropped, so EndTransaction
// will not announce them. The indices return to -1, meaning no item. The base class is reset last.
void TFlightManagementSystemSensor::Reset()
{
    FComputerStateData = FMotorsArmedData = FMissionNameData = FActiveMissionItemIndexData = nullptr;
    FLastWaypointReachedIndexData = FMissionItemCountData = FMissionsData = FRegisterCountData = nullptr;
    {
        const TWriteGuard guard(*FSync);
        FMissionItemsChanged.clear();
        FMissions.clear();
        FMissionName.clear();
    }
    FComputerState.store(TComputerState::Unknown, std::memory_order_relaxed);
    FMotorsArmed.store(false, std::memory_order_relaxed);
    FMissionItemCount.store(0, std::memory_order_relaxed);
    FActiveMissionItemIndex.store(-1, std::memory_order_relaxed);
    FLastWaypointReachedIndex.store(-1, std::memory_order_relaxed);
    FRegisterCount = 0;
    FRegisters->Clear();
    TCustomDeviceSensor::Reset();
}

bool TFlightManagementSystemSensor::BindReading(TSensorData& Data)
{
    using S = TFlightManagementSystemSensor;
    // Eight readings, each bound only when it carries no sub-key.
    static constexpr std::array<TReadingSlot<S>, 8> Slots{{
        {ComputerStateKey, &S::FComputerStateData},
        {MotorsArmedKey, &S::FMotorsArmedData},
        {MissionNameKey, &S::FMissionNameData},
        {ActiveMissionItemKey, &S::FActiveMissionItemIndexData},
        {WaypointReachedKey, &S::FLastWaypointReachedIndexData},
        {MissionItemCountKey, &S::FMissionItemCountData},
        {MissionsKey, &S::FMissionsData},
        {RegisterCountKey, &S::FRegisterCountData},
    }};
    return Bind(*this, Slots, Data);
}

void TFlightManagementSystemSensor::DataAdded(TSensorData& Data)
{
    // Mission items and registers are told apart by their family when they change: any property id counts.
    if (!BindReading(Data))
        TCustomDeviceSensor::DataAdded(Data);
}

// Routing is by pointer identity first, then by family for items and registers; anything unmatched
// goes to the base class. The mission item count is stored without an event and cast to 16 bits,
// so a reading of 70000 is stored as 4464.
void TFlightManagementSystemSensor::DataChanged(TSensorData& Data)
{
    const TTimeStamp time = Data.TimeStamp;
    const TVariant& value = Data.Value;
    // Unknown is the fallback handed to IntegerOf for a missing or non-integer reading.
    if (&Data == FComputerStateData)
        ChangeComputerState(time,
                            static_cast<TComputerState>(IntegerOf(value, static_cast<std::int32_t>(TComputerState::Unknown))));
    else if (&Data == FMotorsArmedData) {
        if (StoreChanged(FMotorsArmed, BooleanOf(value)))
            DoMotorsArmed(time);
    } else if (&Data == FMissionNameData) {
        if (StoreChanged(*FSync, FMissionName, TextOf(value)))
            DoMissionChanged(time);
    } else if (&Data == FActiveMissionItemIndexData) {
        // -1 is the same no-item value Reset uses, so a missing reading after a reset raises
        // nothing.
        if (StoreChanged(FActiveMissionItemIndex, IntegerOf(value, -1)))
            DoMissionItemActivated(time);
    } else if (&Data == FLastWaypointReachedIndexData) {
        if (StoreChanged(FLastWaypointReachedIndex, IntegerOf(value, -1)))
            DoWaypointReached(time);
    } else if (&Data == FMissionItemCountData)
        FMissionItemCount.store(static_cast<std::uint16_t>(IntegerOf(value)), std::memory_order_relaxed);
    else if (&Data == FMissionsData)
        ChangeMissions(value);
    else if (&Data == FRegisterCountData)
        ChangeRegisterCount(time, IntegerOf(value));
    else if (Data.FPropertyKey.fmtid == SensorFamilyItem)
        MissionItemChanged(Data);
    else if (Data.FPropertyKey.fmtid == SensorFamilyRegister)
        RegisterChanged(Data);
    else
        TCustomDeviceSensor::DataChanged(Data);
}

// Compares against the derived state, not the stored field. A reading equal to what the link state
// already implies is therefore not stored and raises nothing.
void TFlightManagementSystemSensor::ChangeComputerState(TTimeStamp TimeStamp, TComputerState Value)
{
    if (Value == GetComputerState())
        return;
    FComputerState.store(Value, std::memory_order_relaxed);
    DoComputerStateChanged(TimeStamp);
    StateChanged(TimeStamp);   // the sensor's state is derived from the computer state
}

// A value that is not an array gives an empty list, and so does any non-text element. For example,
// a reading of "Survey" followed by the number 3 clears all missions. The list is always replaced
// and no event is raised. The lock is held only for the move, since the list is built outside it.
void TFlightManagementSystemSensor::ChangeMissions(const TVariant& Value)
{
    TMissionNames names;
    if (Value.IsArray()) {
        for (const TVariant& element : Value.Elements()) {
            if (!IsText(element)) {
                names.clear();   // not an array of strings: no missions
                break;
            }
            names.push_back(element.AsString());
        }
    }
    const TWriteGuard guard(*FSync);
    FMissions = std::move(names);
}

// The item index is the property id minus 2, so pid 5 is item 3. A transaction timestamp of 0
// means none is open, and a reading with another timestamp is announced at once. Otherwise the
// item is flagged, and the bit vector grows to index + 1 as needed.
void TFlightManagementSystemSensor::MissionItemChanged(const TSensorData& Data)
{
    const auto index = static_cast<std::uint16_t>(Data.FPropertyKey.pid - FirstIndexPid);
    const TTimeStamp transaction = TransactionTimeStamp();
    if (transaction == 0 || Data.TimeStamp != transaction) {
        DoMissionItemChanged(Data.TimeStamp, index);
        return;
    }
    // An item's kind and sub-readings come in one transaction: it is told once, at the end.
    const TWriteGuard guard(*FSync);
    if (FMissionItemsChanged.size() <= index)
        FMissionItemsChanged.resize(index + std::size_t{1}, false);
    FMissionItemsChanged[index] = true;
}

// The flags are swapped out under the lock and the events are raised after it is released, so
// handlers can call getters that take FSync. Items are raised in ascending index order, each once,
// with the transaction's timestamp.
void TFlightManagementSystemSensor::EndTransaction(TTimeStamp TimeStamp)
{
    TCustomDeviceSensor::EndTransaction(TimeStamp);
    std::vector<bool> changed;
    {
        const TWriteGuard guard(*FSync);
        changed.swap(FMissionItemsChanged);
    }
    for (std::size_t index = 0; index < changed.size(); ++index)
        if (changed[index])
            DoMissionItemChanged(TimeStamp, static_cast<std::uint16_t>(index));
}

// The main reading holds the register's name; value sub-readings carry the value index as sub-key
// pid minus 2. Sub-readings of other families, such as the value count, are ignored here, and so
// is a main reading with an empty name.
void TFlightManagementSystemSensor::RegisterChanged(const TSensorData& Data)
{
    const std::uint32_t registerIndex = Data.FPropertyKey.pid - FirstIndexPid;
    const TPropertyKey& subKey = Data.FPropertySubKey;
    if (subKey == NullPropertyKey) {
        if (const std::string name = TextOf(Data.Value); !name.empty())
            EnsureRegister(Data.TimeStamp, name, registerIndex);
    } else if (subKey.fmtid == SensorFamilyRegisterValue)
        RegisterValueChanged(Data, registerIndex, subKey.pid - FirstIndexPid);
    // The value count is read from the data set when a value first arrives.
}

// LockList is paired with an adopting guard, so the list is unlocked at scope exit even if
// creating or adding a register throws. OnRegistersLoaded is raised outside the lock, and only by
// the call whose new register brings the count to FRegisterCount. For example, with a count of 3,
// the third new register raises it. While the count is still 0, nothing is raised here and
// ChangeRegisterCount covers that case.
TFMSRegister& TFlightManagementSystemSensor::EnsureRegister(TTimeStamp TimeStamp, const std::string& Name,
                                                            std::uint32_t RegisterIndex)
{
    TFMSRegister* found = nullptr;
    bool created = false;
    {
        // Looked up and added under one hold, so that a name never gets two registers.
        FRegisters->LockList();
        const TListWriteLock unlock(*FRegisters, std::adopt_lock);
        // Only this sensor adds to the collection, and only registers.
        found = static_cast<TFMSRegister*>(FRegisters->GetAttribute(Name, smNone));
        if (!found) {
            auto made = std::make_unique<TFMSRegister>(FRegisters.get());
            made->SetName(Name);
            made->SetID(MakeGuid(0, RegisterIndex));
            found = made.get();
            // The collection now owns the register; found keeps pointing at the same object.
            FRegisters->Add(std::move(made));
            created = true;
        }
    }
    if (created && FRegisterCount == FRegisters->Count())
        DoRegistersLoaded(TimeStamp);
    return *found;
}

// A value reading carries only indices, so the name comes from the register's main reading in the
// data set. If that reading has not been handled yet, the register is created here. The value's ID
// is MakeGuid(RegisterIndex, ValueIndex).
void TFlightManagementSystemSensor::RegisterValueChanged(const TSensorData& Data, std::uint32_t RegisterIndex,
                                                         std::uint32_t ValueIndex)
{
    // The data set's lock is held by this thread already: reading it again only counts one more level.
    const std::string name = TextOf(DataSet().GetDataValue(Data.FPropertyKey));
    if (name.empty())
        return;   // no register to file the value under
    TFMSRegister& fmsRegister = EnsureRegister(Data.TimeStamp, name, RegisterIndex);
    const TGUID id = MakeGuid(RegisterIndex, ValueIndex);
    bool added = false, replaced = false;
    int count = 0;
    {
        // An attribute does not guard its own values: the collection's lock does.
        FRegisters->LockList();
        const TListWriteLock unlock(*FRegisters, std::adopt_lock);
        const int at = fmsRegister.IndexOf(id);
        if (at < 0) {
            added = fmsRegister.AddValue(id, Data.Value) >= 0;
            count = fmsRegister.Count();
        } else if (!VariantsEqual(fmsRegister.GetValue(at), Data.Value)) {
            fmsRegister.SetValue(at, Data.Value);
            replaced = true;
        }
    }
    if (!added && !replaced)
        return;
    // Loaded only when an addition makes the count equal the value-count sub-reading. For example,
    // with a count reading of 4, the fourth distinct value raises both events. The -1 fallback
    // never equals a count after an addition, so loading waits for that sub-reading. A replacement
    // never counts as loaded.
    const bool loaded = added && count == IntegerOf(DataSet().GetDataValue(Data.FPropertyKey, RegisterValueCountKey), -1);
    DoRegisterValueChanged(Data.TimeStamp, fmsRegister);
    if (loaded)
        DoRegisterValuesLoaded(Data.TimeStamp, fmsRegister);
}

// Raised only when the count grows and the collection already matches it. For example, five
// registers followed by a count of 5 raise the event, while a repeated 5 does not.
void TFlightManagementSystemSensor::ChangeRegisterCount(TTimeStamp TimeStamp, std::int32_t Count)
{
    // Registers that all came before their count are loaded as soon as it arrives.
    if (Count > FRegisterCount && FRegisters->Count() == Count)
        DoRegistersLoaded(TimeStamp);
    FRegisterCount = Count;
}

TMissionNames TFlightManagementSystemSensor::GetMissions() const
{
    // Returns a copy taken under the shared side.
    return ReadShared(*FSync, FMissions);
}

std::string TFlightManagementSystemSensor::GetMissionName() const
{
    return ReadShared(*FSync, FMissionName);
}

TVariant TFlightManagementSystemSensor::GetMissionItemValue(std::uint16_t ItemIndex, const TPropertyKey& PropertyKey) const
{
    // Item keys are (SensorFamilyItem, 2 + ItemIndex), so item 0 is pid 2, matching
    // MissionItemChanged's pid minus 2. A null sub-key gives the item's main reading.
    return DataSet().GetDataValue(Key(SensorFamilyItem, FirstIndexPid + ItemIndex), PropertyKey);
}

std::int32_t TFlightManagementSystemSensor::GetMissionItem(std::uint16_t Index) const
{
    return IntegerOf(GetMissionItemValue(Index, NullPropertyKey));
}

void TFlightManagementSystemSensor::DoComputerStateChanged(TTimeStamp TimeStamp)
{
    // Each Do method is a virtual hook that a subclass can override; the default only raises the
    // event if it is assigned.
    Raise(OnComputerStateChanged, *this, TimeStamp);
}

void TFlightManagementSystemSensor::DoMotorsArmed(TTimeStamp TimeStamp)
{
    Raise(OnMotorsArmed, *this, TimeStamp);
}

void TFlightManagementSystemSensor::DoMissionChanged(TTimeStamp TimeStamp)
{
    Raise(OnMissionChanged, *this, TimeStamp);
}

void TFlightManagementSystemSensor::DoMissionItemActivated(TTimeStamp TimeStamp)
{
    Raise(OnMissionItemActivated, *this, TimeStamp);
}

void TFlightManagementSystemSensor::DoWaypointReached(TTimeStamp TimeStamp)
{
    Raise(OnWaypointReached, *this, TimeStamp);
}

void TFlightManagementSystemSensor::DoMissionItemChanged(TTimeStamp TimeStamp, std::uint16_t ItemIndex)
{
    Raise(OnMissionItemChanged, *this, TimeStamp, ItemIndex);
}

void TFlightManagementSystemSensor::DoRegisterValueChanged(TTimeStamp TimeStamp, TFMSRegister& FMSRegister)
{
    Raise(OnRegisterValueChanged, *this, TimeStamp, FMSRegister);
}

void TFlightManagementSystemSensor::DoRegisterValuesLoaded(TTimeStamp TimeStamp, TFMSRegister& FMSRegister)
{
    Raise(OnRegisterValuesLoaded, *this, TimeStamp, FMSRegister);
}

void TFlightManagementSystemSensor::DoRegistersLoaded(TTimeStamp TimeStamp)
{
    Raise(OnRegistersLoaded, *this, TimeStamp);
}

// ---------------------------------------------------------------------------------------------------
// Autopilot

TAutoPilotSensor::TAutoPilotSensor(TSensorDataSet& DataSet) : TCustomDeviceSensor(DataSet) {}

double TAutoPilotSensor::Roll() const
{
    // The doubles are copied under FSync's shared side, as the header's rule for 64-bit values
    // requires.
    return ReadShared(*FSync, FRoll);
}

double TAutoPilotSensor::Pitch() const
{
    return ReadShared(*FSync, FPitch);
}

double TAutoPilotSensor::Bearing() const
{
    return ReadShared(*FSync, FBearing);
}

// The pending navigation flag is cleared so that a solution from an unfinished transaction is
// never announced.
void TAutoPilotSensor::Reset()
{
    FAutoPilotModeData = FSupportedAutoPilotModesData = FRollData = FPitchData = FBearingData = nullptr;
    FTargetBearingData = FWaypointDistanceData = FAltitudeErrorData = FSpeedErrorData = FXTrackErrorData = nullptr;
    {
        const TWriteGuard guard(*FSync);
        FRoll = FPitch = FBearing = 0;
    }
    FNavigationSolutionChanged = false;
    FAutoPilotMode.store(TAutoPilotMode::Unknown, std::memory_order_relaxed);
    FSupportedAutoPilotModes.store({}, std::memory_order_relaxed);
    for (std::atomic<float>* field : {&FTargetBearing, &FWaypointDistance, &FAltitudeError, &FSpeedError, &FXTrackError})
        field->store(0, std::memory_order_relaxed);
    TCustomDeviceSensor::Reset();
}

bool TAutoPilotSensor::BindReading(TSensorData& Data)
{
    using S = TAutoPilotSensor;
    static constexpr std::array<TReadingSlot<S>, 10> Slots{{
        {AutoPilotModeKey, &S::FAutoPilotModeData},
        {SupportedModesKey, &S::FSupportedAutoPilotModesData},
        {RollKey, &S::FRollData},
        {PitchKey, &S::FPitchData},
        {BearingKey, &S::FBearingData},
        {TargetBearingKey, &S::FTargetBearingData},
        {WaypointDistanceKey, &S::FWaypointDistanceData},
        {SENSOR_DATA_TYPE_ALTITUDE_ERROR, &S::FAltitudeErrorData},
        {SpeedErrorKey, &S::FSpeedErrorData},
        {XTrackErrorKey, &S::FXTrackErrorData},
    }};
    return Bind(*this, Slots, Data);
}

void TAutoPilotSensor::DataAdded(TSensorData& Data)
{
    if (!BindReading(Data))
        TCustomDeviceSensor::DataAdded(Data);
}

// An unchanged mode or mode set raises nothing. Every navigation value goes through ChangeValue,
// which defers its event to the transaction's end.
void TAutoPilotSensor::DataChanged(TSensorData& Data)
{
    const TTimeStamp time = Data.TimeStamp;
    if (&Data == FAutoPilotModeData) {
        if (StoreChanged(FAutoPilotMode, static_cast<TAutoPilotMode>(IntegerOf(Data.Value))))
            DoAutoPilotModeChanged(time);
    } else if (&Data == FSupportedAutoPilotModesData) {
        // A missing reading means no supported modes.
        const std::int64_t bits = HasValue(Data.Value) ? Data.Value.AsInt64() : 0;
        // Masked to the 15 mode bits: 0x18005 becomes 0x0005, which is modes 0 and 2.
        if (StoreChanged(FSupportedAutoPilotModes, TAutoPilotModes(static_cast<std::uint32_t>(bits & AutoPilotModeBits))))
            DoSupportedAutoPilotModesChanged(time);
    } else if (&Data == FRollData)
        ChangeValue(FRoll, Data);
    else if (&Data == FPitchData)
        ChangeValue(FPitch, Data);
    else if (&Data == FBearingData)
        ChangeValue(FBearing, Data);
    else if (&Data == FTargetBearingData)
        ChangeValue(FTargetBearing, Data);
    else if (&Data == FWaypointDistanceData)
        ChangeValue(FWaypointDistance, Data);
    else if (&Data == FAltitudeErrorData)
        ChangeValue(FAltitudeError, Data);
    else if (&Data == FSpeedErrorData)
        ChangeValue(FSpeedError, Data);
    else if (&Data == FXTrackErrorData)
        ChangeValue(FXTrackError, Data);
    else
        TCustomDeviceSensor::DataChanged(Data);
}

void TAutoPilotSensor::ChangeValue(double& Field, const TSensorData& Data)
{
    // Stored under FSync; NavigationValueChanged runs only for a real change.
    if (StoreChanged(*FSync, Field, DoubleOf(Data.Value)))
        NavigationValueChanged(Data);
}

void TAutoPilotSensor::ChangeValue(std::atomic<float>& Field, const TSensorData& Data)
{
    // The value is narrowed to float before comparing, so a change smaller than float precision
    // counts as equal and raises nothing.
    if (StoreChanged(Field, static_cast<float>(DoubleOf(Data.Value))))
        NavigationValueChanged(Data);
}

// Same rule as for mission items: inside the open transaction only a flag is set. Outside it, the
// event is raised at once with the reading's timestamp.
void TAutoPilotSensor::NavigationValueChanged(const TSensorData& Data)
{
    // The values of one solution come in one transaction: it is told once, at the end.
    const TTimeStamp transaction = TransactionTimeStamp();
    if (transaction != 0 && Data.TimeStamp == transaction)
        FNavigationSolutionChanged = true;
    else
        DoNavigationSolutionChanged(Data.TimeStamp);
}

void TAutoPilotSensor::EndTransaction(TTimeStamp TimeStamp)
{
    TCustomDeviceSensor::EndTransaction(TimeStamp);
    if (!FNavigationSolutionChanged)
        return;
    // Cleared before raising, so the next transaction starts with no pending solution.
    FNavigationSolutionChanged = false;
    DoNavigationSolutionChanged(TimeStamp);
}

void TAutoPilotSensor::DoAutoPilotModeChanged(TTimeStamp TimeStamp)
{
    Raise(OnAutoPilotModeChanged, *this, TimeStamp);
}

void TAutoPilotSensor::DoSupportedAutoPilotModesChanged(TTimeStamp TimeStamp)
{
    Raise(OnSupportedAutoPilotModesChanged, *this, TimeStamp);
}

void TAutoPilotSensor::DoNavigationSolutionChanged(TTimeStamp TimeStamp)
{
    Raise(OnNavigationSolutionChanged, *this, TimeStamp);
}
