#pragma once
// Simulated host sensors for tests and demos: a test scripts each sensor's state, data, properties and
// results, raises its events on demand (on the calling thread or the provider's own event thread), and
// makes sensors enter and leave.

#include "Platform.HostSensors.Base.h"
#include "Platform.HostSensors.ProviderBase.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// A simulated sensor is scripted from the description every sensor has.
using TSimulatedHostSensorInfo = THostSensorInfo;

class TSimulatedHostSensor : public THostSensorBase {
public:
    explicit TSimulatedHostSensor(TSimulatedHostSensorInfo Info);

    // ---- Script ----
    // What GetData returns: S_OK hands out the current report (S_FALSE until there is one).
    void SetDataResult(HRESULT Result);
    void SetData(THostDataReport Report);
    // What SetProperties returns instead of storing (S_OK: accept).
    void SetPropertiesResult(HRESULT Result);
    // A property of the sensor's own, beside the standard ones; no event.
    void SetPropertyValue(const THostPropertyKey& Key, THostValue Value);

    // Each stores its value, then tells the sink when the kind is supported and in the interest;
    // the result says whether the sink was told. A state is stored and told even when it is the same.
    bool RaiseDataUpdated(THostDataReport Report);
    bool RaiseStateChanged(THostSensorState State);
    bool RaisePropertyChanged(THostValueList Values);

    // The sensor leaves: state not available, every later call E_HOSTSENSOR_DISCONNECTED, the sink told.
    using THostSensorBase::Leave;

    using THostSensorBase::EventInterest;
    using THostSensorBase::HasEventSink;
    using THostSensorBase::ReportIntervalMs;

protected:
    // A sensor that has left fails first, then the scripted results, then bad arguments.
    HRESULT Refusal(TCall Call, HRESULT Arguments) const override;
    void AddOwnProperties(THostValueList& Values) const override;

private:
    HRESULT FDataResult = S_OK;            // under Sync()
    HRESULT FSetPropertiesResult = S_OK;   // under Sync()
    THostValueList FOwnProperties;         // under Sync()
};

class TSimulatedHostSensorProvider : public THostSensorProviderBase<TSimulatedHostSensor> {
public:
    TSimulatedHostSensorProvider();
    ~TSimulatedHostSensorProvider() override;

    // A new sensor object enters (one already present with the same ID leaves first); the sink is told.
    std::shared_ptr<TSimulatedHostSensor> Enter(TSimulatedHostSensorInfo Info);
    // False when no sensor has that ID.
    bool Leave(const TGUID& ID);

    // Runs Work on the provider's own event thread, in order, as real sensors raise events from threads of
    // their own. WaitForEventThread returns once everything posted before it has run.
    void RunOnEventThread(std::function<void()> Work);
    void WaitForEventThread();

private:
    void EventThreadLoop();

    std::mutex FQueueLock;
    std::condition_variable FQueueChanged;
    std::deque<std::function<void()>> FQueue;
    bool FRunning = false;   // a work item is running
    bool FStopping = false;
    std::thread FEventThread;
};
