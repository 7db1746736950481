/*
 * Scripts simulated sensors through the shared sensor base and lists them in a provider that makes
 * them enter and leave. Each sensor keeps its scripted results and own properties under the base's
 * lock, and Refusal turns them into the answers of later calls. The provider tells the manager's
 * sink of arrivals only after releasing its list lock. It runs posted work one item at a time on a
 * single event thread, which drains its queue before the destructor's join returns.
 */
#include "Platform.HostSensors.Simulated.h"

#include <utility>

// ---- TSimulatedHostSensor --------------------------------------------------------------------------------------

TSimulatedHostSensor::TSimulatedHostSensor(TSimulatedHostSensorInfo Info) : THostSensorBase(std::move(Info)) {}

// Order matters: a sensor that has left answers E_HOSTSENSOR_DISCONNECTED even when a failure is
// scripted, and a scripted result hides any argument error, which is passed back only when nothing
// is scripted.
HRESULT TSimulatedHostSensor::Refusal(TCall Call, HRESULT Arguments) const
{
    if (HasLeft())
        return E_HOSTSENSOR_DISCONNECTED;
    // SetProperties takes only failing scripted results, while GetData takes any non-S_OK one;
    // SetDataResult(S_FALSE) makes GetData answer S_FALSE.
    if (Call == TCall::SetProperties && Failed(FSetPropertiesResult))
        return FSetPropertiesResult;
    if (Call == TCall::Data && FDataResult != S_OK)
        return FDataResult;
    return Arguments;
}

void TSimulatedHostSensor::AddOwnProperties(THostValueList& Values) const
{
    Values.insert(Values.end(), FOwnProperties.begin(), FOwnProperties.end());
}

void TSimulatedHostSensor::SetDataResult(HRESULT Result)
{
    const std::unique_lock lock(Sync());
    FDataResult = Result;
}

void TSimulatedHostSensor::SetData(THostDataReport Report) { StoreData(std::move(Report)); }

void TSimulatedHostSensor::SetPropertiesResult(HRESULT Result)
{
    const std::unique_lock lock(Sync());
    FSetPropertiesResult = Result;
}

// An existing key has its value replaced in place; only a key not yet present is appended.
void TSimulatedHostSensor::SetPropertyValue(const THostPropertyKey& Key, THostValue Value)
{
    const std::unique_lock lock(Sync());
    for (auto& v : FOwnProperties)
        if (v.Key == Key) {
            v.Value = std::move(Value);
            return;
        }
    FOwnProperties.push_back({Key, std::move(Value)});
}

bool TSimulatedHostSensor::RaiseDataUpdated(THostDataReport Report) { return UpdateData(std::move(Report)); }

bool TSimulatedHostSensor::RaiseStateChanged(THostSensorState State) { return ForceState(State); }

// Each value is stored as an own property, taking the lock once per value, before the sink is told
// of the whole list.
bool TSimulatedHostSensor::RaisePropertyChanged(THostValueList Values)
{
    for (const auto& v : Values)
        SetPropertyValue(v.Key, v.Value);
    return TellPropertyChanged(Values);
}

// ---- TSimulatedHostSensorProvider ------------------------------------------------------------------------------

TSimulatedHostSensorProvider::TSimulatedHostSensorProvider() : FEventThread([this] { EventThreadLoop(); }) {}

TSimulatedHostSensorProvider::~TSimulatedHostSensorProvider()
{
    {
        std::lock_guard lock(FQueueLock);
        // Setting the flag under the queue lock means the event thread cannot miss the wakeup
        // between checking its condition and waiting.
        FStopping = true;
    }
    FQueueChanged.notify_all();
    // The loop runs every queued item before returning, so this join also waits for work already
    // posted.
    FEventThread.join();
}

std::shared_ptr<TSimulatedHostSensor> TSimulatedHostSensorProvider::Enter(TSimulatedHostSensorInfo Info)
{
    // Leaving first makes a reused ID a new object: the old sensor's sink hears OnLeave before the
    // manager hears OnSensorEnter.
    Leave(Info.ID);
    // The state is read here because Info is moved into the sensor on the next line.
    const THostSensorState state = Info.State;
    auto sensor = std::make_shared<TSimulatedHostSensor>(std::move(Info));
    std::shared_ptr<IHostSensorManagerEvents> sink;
    {
        const std::unique_lock lock(Sync());
        Listed().push_back(sensor);
        sink = ManagerSink();
    }
    // The sink is called after the lock is released, so it may call back into the provider.
    if (sink)
        sink->OnSensorEnter(sensor, state);
    return sensor;
}

bool TSimulatedHostSensorProvider::Leave(const TGUID& ID)
{
    std::shared_ptr<TSimulatedHostSensor> gone;
    {
        const std::unique_lock lock(Sync());
        const auto it = FindListed(ID);
        if (it == Listed().end())
            return false;
        gone = *it;
        Listed().erase(it);
    }
    // The sensor's own Leave runs outside the provider's lock, as it tells the sensor's sink.
    gone->Leave();
    return true;
}

void TSimulatedHostSensorProvider::RunOnEventThread(std::function<void()> Work)
{
    {
        std::lock_guard lock(FQueueLock);
        FQueue.push_back(std::move(Work));
    }
    FQueueChanged.notify_all();
}

void TSimulatedHostSensorProvider::WaitForEventThread()
{
    std::unique_lock lock(FQueueLock);
    // FRunning covers an item already taken off the queue but still running, which an empty queue
    // alone would miss.
    FQueueChanged.wait(lock, [this] { return FQueue.empty() && !FRunning; });
}

void TSimulatedHostSensorProvider::EventThreadLoop()
{
    std::unique_lock lock(FQueueLock);
    for (;;) {
        FQueueChanged.wait(lock, [this] { return FStopping || !FQueue.empty(); });
        if (FQueue.empty())
            return;   // stopping, with nothing left to run
        auto work = std::move(FQueue.front());
        FQueue.pop_front();
        // FRunning is set before the lock is dropped, so WaitForEventThread cannot see an empty
        // queue while this item still runs.
        FRunning = true;
        // Work runs without the lock, so it may post more work or wait on nothing here.
        lock.unlock();
        work();
        lock.lock();
        FRunning = false;
        // Wakes WaitForEventThread, which checks the queue again now that FRunning is false.
        FQueueChanged.notify_all();
    }
}
