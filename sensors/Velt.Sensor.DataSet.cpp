/*
 * Keeps the latest value of each sensor reading in a sorted, owned list and passes each new or
 * changed reading to every registered sensor. Updates go through UpdateSensorData. On first sight
 * of a key pair it adds the reading and calls DataAdded, which also caches pointers to the data
 * set's own property readings. When the value differs or the update is forced, it stores the value
 * and calls DataChanged. Both fan out through ForEachSensor under a shared lock of the sensor
 * list. The public update takes the reading list exclusively, GetDataValue takes it shared, and a
 * transaction holds it from BeginDataTransaction to EndDataTransaction; FLastTimeStamp has its own
 * short FSync lock.
 */
#include "Velt.Sensor.DataSet.h"

#include "Diagnostics.Boundary.h"
#include "Diagnostics.Log.h"
#include "Velt.Sensor.h"

#include <exception>

namespace {

std::string GuidText(const TGUID& G)
{
    return G.ToString();
}

// Names and GUIDs are stored as OLE strings (VARTYPE 8), as recordings hold them.
TVariant Text(std::string Value)
{
    return TVariant::String(varOleStr, std::move(Value));
}


bool IsText(const TVariant& Value)
{
    // Only a scalar variant of one of these three string kinds counts as text; an array of strings
    // or a number does not, so callers fall back to their default.
    const TVarType type = Value.BaseType();
    return !Value.IsArray() && (type == varOleStr || type == varString || type == varUString);
}

} // namespace

bool ValuesDiffer(const TVariant& Stored, const TVariant& Value)
{
    // Arrays (a GPS's satellites) compare element by element; anything else by the variant comparison, which
    // raises for values that cannot be compared.
    if (Stored.IsArray() || Value.IsArray())
        return !(Stored.IsArray() && Value.IsArray() && ArraysEqual(Stored, Value));
    // Any ordering other than equivalent, unordered included, counts as a difference.
    return VarCompare(Stored, Value) != std::partial_ordering::equivalent;
}

// ---------------------------------------------------------------------------------------------------
// Reading lists

TSensorDataDataList::TSensorDataDataList() : TDataList(dlFreePointers | dlSorted | dlCompareContent)
{
    // The list itself accepts equal items; UpdateSensorData keeps one reading per key pair by
    // looking the pair up with GetData before it adds.
    SetDuplicates(dupAccept);
}

int TSensorDataDataList::CompareItemContent(const TSensorData* Item1, const TSensorData* Item2) const
{
    // Different key pairs may share an index: they are told apart by the keys themselves.
    if (Item1->KeyIndex != Item2->KeyIndex)
        return Item1->KeyIndex < Item2->KeyIndex ? -1 : 1;
    // std::tie compares the property keys first and the sub-keys only when those are equal; the
    // result is then folded into the -1, 0 or 1 the list expects.
    const auto order = std::tie(Item1->FPropertyKey, Item1->FPropertySubKey) <=> std::tie(Item2->FPropertyKey, Item2->FPropertySubKey);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// Until TDataList::Add returns, the unique_ptr owns the reading and frees it if Add throws;
// release then hands it to the list, which frees its pointers. Index is a running count since the
// last Clear. The returned position is the sorted one and is only good until the next insert.
int TSensorDataDataList::Add(TTimeStamp TimeStamp, const TPropertyKey& PropertyKey, const TPropertyKey& PropertySubKey,
                             const TVariant& Value)
{
    auto data = std::make_unique<TSensorData>();
    data->FPropertyKey = PropertyKey;
    data->FPropertySubKey = PropertySubKey;
    data->KeyIndex = SensorKeyIndex(PropertyKey, PropertySubKey);
    data->Index = FNextIndex;
    data->Value = Value;
    data->TimeStamp = TimeStamp;
    const int at = TDataList::Add(data.get());
    data.release();
    ++FNextIndex;
    return at;
}

int TSensorDataDataList::IndexOf(const TPropertyKey& PropertyKey, const TPropertyKey& PropertySubKey) const
{
    // A stack probe carries only what CompareItemContent reads, the key index and both keys, so
    // the sorted lookup needs no allocated reading; a negative result means absent, as GetData
    // relies on.
    TSensorData probe;
    probe.FPropertyKey = PropertyKey;
    probe.FPropertySubKey = PropertySubKey;
    probe.KeyIndex = SensorKeyIndex(PropertyKey, PropertySubKey);
    return TDataList::IndexOf(&probe);
}

PSensorData TSensorDataDataList::GetData(const TPropertyKey& PropertyKey, const TPropertyKey& PropertySubKey) const
{
    const int at = IndexOf(PropertyKey, PropertySubKey);
    return at < 0 ? nullptr : Get(at);
}

void TSensorDataDataList::Clear()
{
    TDataList::Clear();
    // Restarting the counter gives the first reading added after a reset index 0 again.
    FNextIndex = 0;
}

TSensorDataList::TSensorDataList() : TDataList(dlFreePointers)
{
    SetDuplicates(dupIgnore);
}

// ---------------------------------------------------------------------------------------------------
// Data set

TSensorDataSet::TSensorDataSet() : FSync(FastSynchronizerClass.Create())
{
    // Reset already needs FSync, which the initializer has created by now.
    Reset();
}

TSensorDataSet::~TSensorDataSet()
{
    // The source is stopped before the sensors are cleared, so its events cannot reach sensors
    // that are being destroyed.
    UnlinkDataSource();
    // The sensors first, while everything they may touch on their way out still exists.
    FSensors.Clear();
}

void TSensorDataSet::UnlinkDataSource() noexcept
{
    // A source is meant to go first. One still here is stopped, and never again touches this data set.
    TCustomSensorDataSource* source = FDataSource;
    if (!source)
        return;
    Trace(*this, TEventType::Warning, "Data set destroyed before its data source: the source is stopped");
    source->DataSetDestroyed();
    FDataSource = nullptr;
}

std::string TSensorDataSet::TraceSource() const
{
    // Name is not const because it takes the reading list's shared lock; the cast lets the const
    // trace hook call it.
    return const_cast<TSensorDataSet*>(this)->Name();
}

template <class TNotify>
void TSensorDataSet::ForEachSensor(const TNotify& Notify)
{
    // AcquireList takes the sensor list's shared lock; the adopt_lock guard releases it however
    // the loop ends, a rethrown failure included.
    TDataList<TCustomSensor>& sensors = FSensors.AcquireList();
    const TListReadLock release(FSensors, std::adopt_lock);
    // Every sensor hears of the reading, even when one of them fails: the value is already stored, and
    // the others would otherwise never learn it. The first failure goes on to the caller.
    std::exception_ptr failure;
    for (TCustomSensor* sensor : sensors) {
        try {
            Notify(*sensor);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

PSensorData TSensorDataSet::UpdateSensorData(const TPropertyKey& PropertyKey, const TPropertyKey& PropertySubKey,
                                             const TVariant& Value, TTimeStamp TimeStamp, bool ForceUpdate)
{
    // The exclusive lock spans the whole update, so the sensors' handlers run inside it, as the
    // data set's locking rule requires.
    TSensorDataDataList& list = FSensorDatas.LockDataList();
    const TListWriteLock unlock(FSensorDatas, std::adopt_lock);
    return UpdateSensorData(list, PropertyKey, PropertySubKey, Value, TimeStamp, ForceUpdate);
}

// Looks the key pair up. A new reading is always a change and gets DataAdded, then DataChanged, so
// sensors bind it before they read it; an existing one changes only when forced or when
// ValuesDiffer says so. Example: a stored 5 updated to 5 without ForceUpdate raises nothing, yet
// the last time stamp still advances. Any exception, from ValuesDiffer or a sensor's handler, is
// logged and gives nullptr, even when the value was already stored.
PSensorData TSensorDataSet::UpdateSensorData(TSensorDataDataList& Destination, const TPropertyKey& PropertyKey,
                                             const TPropertyKey& PropertySubKey, const TVariant& Value, TTimeStamp TimeStamp,
                                             bool ForceUpdate)
{
    try {
        // Replaced before any use, so no stored reading carries time 0.
        if (TimeStamp == 0)
            TimeStamp = CurrentTimeStamp();
        PSensorData data = Destination.GetData(PropertyKey, PropertySubKey);
        bool changed = ForceUpdate;
        if (!data) {
            data = Destination.Get(Destination.Add(TimeStamp, PropertyKey, PropertySubKey, Value));
            DataAdded(Destination.Count(), *data);
            changed = true;
        }
        {
            // Guarded by FSync because LastTimeStamp reads it without the list lock; the time only
            // ever moves forward.
            const TWriteGuard guard(*FSync);
            if (FLastTimeStamp < TimeStamp)
                FLastTimeStamp = TimeStamp;
        }
        if (!changed)
            changed = ValuesDiffer(data->Value, Value);
        if (changed) {
            data->Value = Value;
            data->TimeStamp = TimeStamp;
            DataChanged(*data);
        }
        return data;
    } catch (...) {
        Trace(*this, TEventType::Warning, "UpdateSensorData exception for Data \"%s\" / %d (type #%d): %s",
              GuidText(PropertyKey.fmtid), PropertyKey.pid, Value.VarType(), ExceptionMessage(std::current_exception()));
        return nullptr;
    }
}

TVariant TSensorDataSet::GetDataValue(const TPropertyKey& PropertyKey, const TPropertyKey& PropertySubKey)
{
    // Shared lock: readers wait only for a writer or an open transaction, and the value is copied
    // out before the guard releases the list.
    const TSensorDataDataList& list = FSensorDatas.AcquireDataList();
    const TListReadLock release(FSensorDatas, std::adopt_lock);
    const PSensorData data = list.GetData(PropertyKey, PropertySubKey);
    return data ? data->Value : TVariant();
}

// Caches the data set's own property readings by pointer the first time each appears, only for
// readings without a sub-key; Reset clears the pointers together with the list that owns those
// readings.
void TSensorDataSet::DataAdded(int /*Count*/, TSensorData& Data)
{
    if (Data.FPropertySubKey == NullPropertyKey) {
        const TPropertyKey& key = Data.FPropertyKey;
        if (key == SENSOR_PROPERTY_FRIENDLY_NAME)
            FNameData = &Data;
        else if (key == SENSOR_PROPERTY_CATEGORY)
            FSensorCategoryData = &Data;
        else if (key == SENSOR_PROPERTY_TYPE)
            FSensorTypeData = &Data;
        else if (key == SENSOR_PROPERTY_PERSISTENT_UNIQUE_ID)
            FSensorIDData = &Data;
        else if (key == SENSOR_PROPERTY_STATE)
            FStateData = &Data;
        else if (key == SENSOR_PROPERTY_CURRENT_REPORT_INTERVAL)
            FReportIntervalData = &Data;
        else if (key == SENSOR_DATA_TYPE_BEGIN_TRANSACTION)
            FBeginTransactionData = &Data;
        else if (key == SENSOR_DATA_TYPE_END_TRANSACTION)
            FEndTransactionData = &Data;
    }
    // Sensors hear of the reading only after the cached pointers are set.
    ForEachSensor([&Data](TCustomSensor& Sensor) { Sensor.DataAdded(Data); });
}

void TSensorDataSet::DataChanged(TSensorData& Data)
{
    ForEachSensor([&Data](TCustomSensor& Sensor) { Sensor.DataChanged(Data); });
}

// Returns with the exclusive lock still held; EndDataTransaction releases it. ForceUpdate makes
// the empty begin marker raise DataChanged every time, although its value never changes.
TSensorDataDataList& TSensorDataSet::BeginDataTransaction(TTimeStamp TimeStamp)
{
    TSensorDataDataList& list = FSensorDatas.LockDataList();
    UpdateSensorData(list, SENSOR_DATA_TYPE_BEGIN_TRANSACTION, NullPropertyKey, TVariant(), TimeStamp, true);
    return list;
}

void TSensorDataSet::EndDataTransaction(TTimeStamp TimeStamp)
{
    // The caller holds the list since BeginDataTransaction: locking it again only counts one more level,
    // and both holds end here.
    const TListWriteLock transaction(FSensorDatas, std::adopt_lock);
    TSensorDataDataList& list = FSensorDatas.LockDataList();
    const TListWriteLock unlock(FSensorDatas, std::adopt_lock);
    // Forced like the begin marker, and delivered while the list is still locked, before both
    // holds end.
    UpdateSensorData(list, SENSOR_DATA_TYPE_END_TRANSACTION, NullPropertyKey, TVariant(), TimeStamp, true);
}

void TSensorDataSet::Reset()
{
    TSensorDataDataList& list = FSensorDatas.LockDataList();
    const TListWriteLock unlock(FSensorDatas, std::adopt_lock);
    list.Clear();
    // The cached pointers go together with the list, which freed the readings they pointed to.
    FNameData = FSensorCategoryData = FSensorTypeData = FSensorIDData = FStateData = FReportIntervalData = nullptr;
    FBeginTransactionData = FEndTransactionData = nullptr;
    {
        const TWriteGuard guard(*FSync);
        FLastTimeStamp = 0;
    }
    // Sensors reset last, still inside the list lock.
    ForEachSensor([](TCustomSensor& Sensor) { Sensor.Reset(); });
}

// Writes the source's properties with the last time stamp seen, not the current time, so a refresh
// never moves time forward. Right after Reset that time is 0, and UpdateSensorData replaces it
// with now. The begin and end markers are created empty before any transaction. The source then
// adds its own readings to the still-locked list.
void TSensorDataSet::RefreshProperties()
{
    TCustomSensorDataSource* source = FDataSource;
    if (!source)
        return;
    TSensorDataDataList& list = FSensorDatas.LockDataList();
    const TListWriteLock unlock(FSensorDatas, std::adopt_lock);
    const TTimeStamp now = LastTimeStamp();
    const auto update = [&](const TPropertyKey& Key, const TVariant& Value) { UpdateSensorData(list, Key, NullPropertyKey, Value, now); };
    update(SENSOR_PROPERTY_STATE, TVariant(static_cast<std::int32_t>(source->GetState())));
    update(SENSOR_PROPERTY_FRIENDLY_NAME, Text(source->GetName()));
    update(SENSOR_PROPERTY_CATEGORY, Text(GuidText(source->GetSensorCategory())));
    update(SENSOR_PROPERTY_TYPE, Text(GuidText(source->GetSensorType())));
    update(SENSOR_PROPERTY_PERSISTENT_UNIQUE_ID, Text(GuidText(source->GetSensorID())));
    update(SENSOR_PROPERTY_CURRENT_REPORT_INTERVAL, TVariant(source->GetReportInterval()));
    update(SENSOR_DATA_TYPE_BEGIN_TRANSACTION, TVariant());
    update(SENSOR_DATA_TYPE_END_TRANSACTION, TVariant());
    source->InitializeData(list);
}

HRESULT TSensorDataSet::ConnectSensor()
{
    TCustomSensorDataSource* source = FDataSource;
    if (!source)
        return S_FALSE;
    // The result of Connect is returned even on failure; the reset and refresh run either way.
    const HRESULT result = source->Connect();
    Reset();
    RefreshProperties();
    return result;
}

HRESULT TSensorDataSet::DisconnectSensor()
{
    TCustomSensorDataSource* source = FDataSource;
    return source ? source->Disconnect() : S_FALSE;
}

// Falls back to the class name when the friendly name is missing, null or not text, so traces
// always have a label.
std::string TSensorDataSet::Name()
{
    const TVariant name = GetDataValue(SENSOR_PROPERTY_FRIENDLY_NAME);
    if (name.IsEmpty() || name.IsNull())
        return ClassName();
    return IsText(name) ? name.AsString() : ClassName();
}

namespace {

// Default for a value that is not text or text that does not parse as a GUID.
TGUID GuidOf(const TVariant& Value, const TGUID& Default)
{
    if (!IsText(Value))
        return Default;
    const auto guid = TGUID::TryParse(Value.AsString());
    return guid ? *guid : Default;
}

} // namespace

TGUID TSensorDataSet::SensorID()
{
    return GuidOf(GetDataValue(SENSOR_PROPERTY_PERSISTENT_UNIQUE_ID), TGUID{});
}

TGUID TSensorDataSet::SensorType()
{
    return GuidOf(GetDataValue(SENSOR_PROPERTY_TYPE), TGUID{});
}

TGUID TSensorDataSet::SensorCategory()
{
    // Unlike the ID and type, a missing category falls back to SENSOR_CATEGORY_ALL.
    return GuidOf(GetDataValue(SENSOR_PROPERTY_CATEGORY), SENSOR_CATEGORY_ALL);
}

std::uint8_t TSensorDataSet::State()
{
    const TVariant state = GetDataValue(SENSOR_PROPERTY_STATE);
    if (state.IsEmpty() || state.IsNull())
        return SENSOR_STATE_NOT_AVAILABLE;
    // The integer is narrowed to a byte, so a value outside 0..255 wraps, 256 giving 0.
    return static_cast<std::uint8_t>(state.AsInteger());
}

// Updates only a property the list already holds, so before RefreshProperties it does nothing.
// Like RefreshProperties, it uses the last time stamp.
void TSensorDataSet::SetProperty(const TPropertyKey& Key, const TVariant& Value)
{
    TSensorDataDataList& list = FSensorDatas.LockDataList();
    const TListWriteLock unlock(FSensorDatas, std::adopt_lock);
    if (list.GetData(Key, NullPropertyKey))
        UpdateSensorData(list, Key, NullPropertyKey, Value, LastTimeStamp());
}

void TSensorDataSet::SetState(std::uint8_t Value)
{
    SetProperty(SENSOR_PROPERTY_STATE, TVariant(static_cast<std::int32_t>(Value)));
    // Fires after SetProperty has released the list, and whether or not the state actually
    // changed.
    if (OnStateChanged)
        OnStateChanged(*this);
}

std::int32_t TSensorDataSet::ReportInterval()
{
    const TVariant interval = GetDataValue(SENSOR_PROPERTY_CURRENT_REPORT_INTERVAL);
    return interval.IsEmpty() || interval.IsNull() ? 0 : interval.AsInteger();
}

void TSensorDataSet::SetReportInterval(std::int32_t Milliseconds)
{
    SetProperty(SENSOR_PROPERTY_CURRENT_REPORT_INTERVAL, TVariant(Milliseconds));
    // The source gets the interval even when no interval reading exists yet.
    if (TCustomSensorDataSource* source = FDataSource)
        source->SetReportInterval(Milliseconds);
}

TTimeStamp TSensorDataSet::LastTimeStamp() const
{
    const TReadGuard guard(*FSync);
    return FLastTimeStamp;
}
