#pragma once
// Simulated host sensors for tests and demos: a test scripts each sensor's state, data, properties and
// results, raises its events on demand (on the calling thread or the provider's own event thread), and
// makes sensors enter and leave.

#include "Platform.HostSensors.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <thread>

struct TSimulatedHostSensorInfo {
    TGUID ID{};
    TGUID Type{};
    TGUID Category = HostKeys::CategoryAll;
    std::string FriendlyName{};
    THostSensorState State = THostSensorState::Ready;
    THostSensorEventSet SupportedEvents = 0;
};

class TSimulatedHostSensor : public IHostSensor {
public:
    explicit TSimulatedHostSensor(TSimulatedHostSensorInfo Info);

    TGUID GetID() const override;
    TGUID GetType() const override;
    TGUID GetCategory() const override;
    HRESULT GetFriendlyName(std::string& Name) const override;
    HRESULT GetState(THostSensorState& State) const override;
    HRESULT GetProperty(const THostPropertyKey& Key, THostValue& Value) const override;
    HRESULT GetProperties(THostValueList& Values) const override;
    HRESULT SetProperties(const THostValueList& Values) override;
    HRESULT GetData(THostDataReport& Report) override;
    HRESULT SupportsEvent(THostSensorEvent Kind, bool& Supported) const override;
    HRESULT SetEventInterest(THostSensorEventSet Kinds) override;
    HRESULT SetEventSink(const std::shared_ptr<IHostSensorEvents>& Sink) override;

    // ---- Script ----
    // What GetData returns: S_OK hands out the current report (S_FALSE until there is one).
    void SetDataResult(HRESULT Result);
    void SetData(THostDataReport Report);
    // What SetProperties returns instead of storing (S_OK: accept).
    void SetPropertiesResult(HRESULT Result);
    // A property of the sensor's own, beside the standard ones; no event.
    void SetPropertyValue(const THostPropertyKey& Key, THostValue Value);

    // Each stores its value, then tells the sink when the kind is supported and in the interest;
    // the result says whether the sink was told.
    bool RaiseDataUpdated(THostDataReport Report);
    bool RaiseStateChanged(THostSensorState State);
    bool RaisePropertyChanged(THostValueList Values);

    // The sensor leaves: state not available, every later call E_HOSTSENSOR_DISCONNECTED, the sink told.
    void Leave();

    THostSensorEventSet EventInterest() const;
    bool HasEventSink() const;
    std::uint64_t ReportIntervalMs() const;

private:
    // The sink when Kind is supported and wanted, else null; under the shared lock.
    std::shared_ptr<IHostSensorEvents> SinkFor(THostSensorEvent Kind) const;
    THostValueList StandardProperties() const;   // caller holds the lock

    mutable std::shared_mutex FSync;
    const TSimulatedHostSensorInfo FInfo;
    THostSensorState FState;
    bool FLeft = false;
    HRESULT FDataResult = S_OK;
    HRESULT FSetPropertiesResult = S_OK;
    bool FHasData = false;
    THostDataReport FData;
    THostValueList FOwnProperties;
    std::uint64_t FReportIntervalMs = 0;
    THostSensorEventSet FInterest = 0;
    std::weak_ptr<IHostSensorEvents> FSink;
};

class TSimulatedHostSensorProvider : public IHostSensorProvider {
public:
    TSimulatedHostSensorProvider();
    ~TSimulatedHostSensorProvider() override;

    // A new sensor object enters (one already present with the same ID leaves first); the sink is told.
    std::shared_ptr<TSimulatedHostSensor> Enter(TSimulatedHostSensorInfo Info);
    // False when no sensor has that ID.
    bool Leave(const TGUID& ID);

    HRESULT GetSensorsByType(const TGUID& Type, THostSensorList& Sensors) override;
    HRESULT GetSensorByID(const TGUID& ID, std::shared_ptr<IHostSensor>& Sensor) override;
    HRESULT SetEventSink(const std::shared_ptr<IHostSensorManagerEvents>& Sink) override;

    // Runs Work on the provider's own event thread, in order, as real sensors raise events from threads of
    // their own. WaitForEventThread returns once everything posted before it has run.
    void RunOnEventThread(std::function<void()> Work);
    void WaitForEventThread();

private:
    void EventThreadLoop();

    mutable std::shared_mutex FSync;
    std::vector<std::shared_ptr<TSimulatedHostSensor>> FSensors;
    std::weak_ptr<IHostSensorManagerEvents> FSink;

    std::mutex FQueueLock;
    std::condition_variable FQueueChanged;
    std::deque<std::function<void()>> FQueue;
    bool FRunning = false;   // a work item is running
    bool FStopping = false;
    std::thread FEventThread;
};
