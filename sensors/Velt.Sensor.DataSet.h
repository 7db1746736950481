#pragma once
// A sensor data set: the meeting point of one data source and the sensors that read it. It keeps the latest
// value of every reading the source publishes, keyed by a property key and a sub-key, with the time of its
// last change, and announces each new reading and each changed value to every registered sensor.
//
// Sensors' handlers run on the source's thread inside the exclusive lock of the reading list; that lock is
// the reentrant list synchronizer, so a handler may read the data set again. The short FSync locks of the
// data set and of the sensors are never held while another lock is taken.

#include "System.List.h"
#include "System.Time.h"
#include "System.Variants2.h"
#include "Velt.Sensor.Keys.h"

#include <functional>
#include <memory>
#include <string>

class TCustomSensor;
class TCustomSensorDataSource;
class TSensorDataSet;

// Whether Value changes a reading that holds Stored: numbers by value whatever their types, arrays element by
// element. Raises for values that cannot be compared.
bool ValuesDiffer(const TVariant& Stored, const TVariant& Value);

// One reading.
struct TSensorData {
    TPropertyKey FPropertyKey;
    TPropertyKey FPropertySubKey;
    std::int32_t KeyIndex = 0;
    std::uint32_t Index = 0;   // 0 for the first reading after a reset, then 1, 2, ...
    TVariant Value;
    TTimeStamp TimeStamp = 0;
};
using PSensorData = TSensorData*;

// The readings, owned, ordered by key index and then by the keys themselves.
class TSensorDataDataList final : public TDataList<TSensorData> {
public:
    TSensorDataDataList();

    int Add(TTimeStamp TimeStamp, const TPropertyKey& PropertyKey, const TPropertyKey& PropertySubKey, const TVariant& Value);
    int IndexOf(const TPropertyKey& PropertyKey, const TPropertyKey& PropertySubKey) const;
    PSensorData GetData(const TPropertyKey& PropertyKey, const TPropertyKey& PropertySubKey) const;
    void Clear() override;
    std::uint32_t NextIndex() const noexcept { return FNextIndex; }

protected:
    int CompareItemContent(const TSensorData* Item1, const TSensorData* Item2) const override;

private:
    std::uint32_t FNextIndex = 0;
};

// The registered sensors, owned.
class TSensorDataList final : public TDataList<TCustomSensor> {
public:
    TSensorDataList();
};

class TSensors final : public TThreadSafeDataList<TCustomSensor> {
public:
    TSensors() : TThreadSafeDataList(std::make_unique<TSensorDataList>()) {}
};

class TSensorDatas final : public TThreadSafeDataList<TSensorData> {
public:
    TSensorDatas() : TThreadSafeDataList(std::make_unique<TSensorDataDataList>()) {}
    TSensorDataDataList& LockDataList() { return static_cast<TSensorDataDataList&>(LockList()); }
    const TSensorDataDataList& AcquireDataList() { return static_cast<TSensorDataDataList&>(AcquireList()); }
};

using TSensorDataSetEvent = std::function<void(TSensorDataSet& DataSet)>;

class TSensorDataSet : public TObject {
public:
    TSensorDataSet();
    ~TSensorDataSet() override;
    TSensorDataSet(const TSensorDataSet&) = delete;
    TSensorDataSet& operator=(const TSensorDataSet&) = delete;

    // TimeStamp 0 means now. The stored reading, or nullptr when the update failed (logged). The pointer
    // stays valid until the next reset.
    PSensorData UpdateSensorData(const TPropertyKey& PropertyKey, const TPropertyKey& PropertySubKey, const TVariant& Value,
                                 TTimeStamp TimeStamp = 0, bool ForceUpdate = false);
    // The same on a list the caller holds locked (inside a transaction or InitializeData).
    PSensorData UpdateSensorData(TSensorDataDataList& Destination, const TPropertyKey& PropertyKey,
                                 const TPropertyKey& PropertySubKey, const TVariant& Value, TTimeStamp TimeStamp = 0,
                                 bool ForceUpdate = false);
    // A copy of the value; empty when there is no such reading.
    TVariant GetDataValue(const TPropertyKey& PropertyKey, const TPropertyKey& PropertySubKey = NullPropertyKey);

    // Holds the reading list locked until EndDataTransaction; every sensor's BeginTransaction runs. Always
    // pair it with EndDataTransaction (TSensorDataTransaction does).
    virtual TSensorDataDataList& BeginDataTransaction(TTimeStamp TimeStamp);
    virtual void EndDataTransaction(TTimeStamp TimeStamp);

    // The source's Connect (S_FALSE without a source), then a reset and the properties from the source.
    HRESULT ConnectSensor();
    HRESULT DisconnectSensor();
    // Clears every reading and resets every sensor.
    void Reset();
    // The source's properties and own readings, put into the list again.
    void RefreshProperties();

    std::string Name();
    TGUID SensorID();
    TGUID SensorType();
    TGUID SensorCategory();
    std::uint8_t State();
    void SetState(std::uint8_t Value);
    std::int32_t ReportInterval();
    void SetReportInterval(std::int32_t Milliseconds);
    TTimeStamp LastTimeStamp() const;

    TSensors& Sensors() noexcept { return FSensors; }
    TSensorDatas& SensorDatas() noexcept { return FSensorDatas; }
    TCustomSensorDataSource* DataSource() const noexcept { return FDataSource; }
    // Set by the data source when it links and unlinks itself.
    void SetDataSource(TCustomSensorDataSource* Source) noexcept { FDataSource = Source; }

    TSensorDataSetEvent OnStateChanged;

    std::string TraceSource() const override;

protected:
    virtual void DataAdded(int Count, TSensorData& Data);
    virtual void DataChanged(TSensorData& Data);
    // Stops a source that outlives this data set; a descendant calls it first in its own destructor, before
    // its part that the source's events reach is gone.
    void UnlinkDataSource() noexcept;

private:
    void SetProperty(const TPropertyKey& Key, const TVariant& Value);
    template <class TNotify>
    void ForEachSensor(const TNotify& Notify);

    std::unique_ptr<TCustomSynchronizer> FSync;   // FLastTimeStamp
    TSensors FSensors;
    TSensorDatas FSensorDatas;
    PSensorData FNameData = nullptr, FSensorCategoryData = nullptr, FSensorTypeData = nullptr, FSensorIDData = nullptr,
                FStateData = nullptr, FReportIntervalData = nullptr;
    TTimeStamp FLastTimeStamp = 0;
    TCustomSensorDataSource* FDataSource = nullptr;
    PSensorData FBeginTransactionData = nullptr, FEndTransactionData = nullptr;
};

// A data transaction for a scope: the readings updated through List() raise one combined event per
// three-axis sensor when it ends.
class TSensorDataTransaction {
public:
    // TimeStamp 0: now, taken once for every reading of the transaction.
    TSensorDataTransaction(TSensorDataSet& DataSet, TTimeStamp TimeStamp)
        : FDataSet(DataSet), FTimeStamp(TimeStamp ? TimeStamp : CurrentTimeStamp()), FList(DataSet.BeginDataTransaction(FTimeStamp))
    {
    }
    ~TSensorDataTransaction() { FDataSet.EndDataTransaction(FTimeStamp); }
    TSensorDataTransaction(const TSensorDataTransaction&) = delete;
    TSensorDataTransaction& operator=(const TSensorDataTransaction&) = delete;

    TSensorDataDataList& List() const noexcept { return FList; }
    PSensorData Update(const TPropertyKey& Key, const TPropertyKey& SubKey, const TVariant& Value, bool ForceUpdate = false)
    {
        return FDataSet.UpdateSensorData(FList, Key, SubKey, Value, FTimeStamp, ForceUpdate);
    }

private:
    TSensorDataSet& FDataSet;
    TTimeStamp FTimeStamp;
    TSensorDataDataList& FList;
};
