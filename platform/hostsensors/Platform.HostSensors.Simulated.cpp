#include "Platform.HostSensors.Simulated.h"

#include <algorithm>

// ---- TSimulatedHostSensor --------------------------------------------------------------------------------------

TSimulatedHostSensor::TSimulatedHostSensor(TSimulatedHostSensorInfo Info)
    : FInfo(std::move(Info)), FState(FInfo.State)
{
}

TGUID TSimulatedHostSensor::GetID() const { return FInfo.ID; }
TGUID TSimulatedHostSensor::GetType() const { return FInfo.Type; }
TGUID TSimulatedHostSensor::GetCategory() const { return FInfo.Category; }

HRESULT TSimulatedHostSensor::GetFriendlyName(std::string& Name) const
{
    std::shared_lock lock(FSync);
    if (FLeft)
        return E_HOSTSENSOR_DISCONNECTED;
    Name = FInfo.FriendlyName;
    return S_OK;
}

HRESULT TSimulatedHostSensor::GetState(THostSensorState& State) const
{
    std::shared_lock lock(FSync);
    State = FState;
    return FLeft ? E_HOSTSENSOR_DISCONNECTED : S_OK;
}

THostValueList TSimulatedHostSensor::StandardProperties() const
{
    return {
        {HostKeys::Type, FInfo.Type.ToString()},
        {HostKeys::Category, FInfo.Category.ToString()},
        {HostKeys::PersistentUniqueID, FInfo.ID.ToString()},
        {HostKeys::FriendlyName, FInfo.FriendlyName},
        {HostKeys::State, std::uint64_t(FState)},
        {HostKeys::CurrentReportInterval, FReportIntervalMs},
    };
}

HRESULT TSimulatedHostSensor::GetProperty(const THostPropertyKey& Key, THostValue& Value) const
{
    return GetHostProperty(*this, Key, Value);
}

HRESULT TSimulatedHostSensor::GetProperties(THostValueList& Values) const
{
    std::shared_lock lock(FSync);
    if (FLeft)
        return E_HOSTSENSOR_DISCONNECTED;
    Values = StandardProperties();
    Values.insert(Values.end(), FOwnProperties.begin(), FOwnProperties.end());
    return S_OK;
}

HRESULT TSimulatedHostSensor::SetProperties(const THostValueList& Values)
{
    std::unique_lock lock(FSync);
    if (FLeft)
        return E_HOSTSENSOR_DISCONNECTED;
    if (Failed(FSetPropertiesResult))
        return FSetPropertiesResult;
    std::optional<std::uint64_t> interval;
    if (const HRESULT hr = ReportIntervalOf(Values, interval); Failed(hr))
        return hr;   // a refused list changes nothing
    if (interval)
        FReportIntervalMs = *interval;
    return S_OK;
}

HRESULT TSimulatedHostSensor::GetData(THostDataReport& Report)
{
    std::shared_lock lock(FSync);
    if (FLeft)
        return E_HOSTSENSOR_DISCONNECTED;
    if (FDataResult != S_OK)
        return FDataResult;
    if (!FHasData)
        return S_FALSE;
    Report = FData;
    return S_OK;
}

HRESULT TSimulatedHostSensor::SupportsEvent(THostSensorEvent Kind, bool& Supported) const
{
    Supported = (FInfo.SupportedEvents & HostEventBit(Kind)) != 0;
    std::shared_lock lock(FSync);
    return FLeft ? E_HOSTSENSOR_DISCONNECTED : S_OK;
}

HRESULT TSimulatedHostSensor::SetEventInterest(THostSensorEventSet Kinds)
{
    std::unique_lock lock(FSync);
    if (FLeft)
        return E_HOSTSENSOR_DISCONNECTED;
    // Asking for an event the sensor does not raise is a caller's mistake: it would wait forever.
    if ((Kinds & ~FInfo.SupportedEvents) != 0)
        return E_INVALIDARG;
    FInterest = Kinds;
    return S_OK;
}

HRESULT TSimulatedHostSensor::SetEventSink(const std::shared_ptr<IHostSensorEvents>& Sink)
{
    std::unique_lock lock(FSync);
    if (FLeft && Sink)
        return E_HOSTSENSOR_DISCONNECTED;
    FSink = Sink;
    return S_OK;
}

void TSimulatedHostSensor::SetDataResult(HRESULT Result)
{
    std::unique_lock lock(FSync);
    FDataResult = Result;
}

void TSimulatedHostSensor::SetData(THostDataReport Report)
{
    std::unique_lock lock(FSync);
    FData = std::move(Report);
    FHasData = true;
}

void TSimulatedHostSensor::SetPropertiesResult(HRESULT Result)
{
    std::unique_lock lock(FSync);
    FSetPropertiesResult = Result;
}

void TSimulatedHostSensor::SetPropertyValue(const THostPropertyKey& Key, THostValue Value)
{
    std::unique_lock lock(FSync);
    for (auto& v : FOwnProperties)
        if (v.Key == Key) {
            v.Value = std::move(Value);
            return;
        }
    FOwnProperties.push_back({Key, std::move(Value)});
}

std::shared_ptr<IHostSensorEvents> TSimulatedHostSensor::SinkFor(THostSensorEvent Kind) const
{
    const bool wanted = !FLeft && (FInfo.SupportedEvents & FInterest & HostEventBit(Kind)) != 0;
    return wanted ? FSink.lock() : nullptr;
}

bool TSimulatedHostSensor::RaiseDataUpdated(THostDataReport Report)
{
    SetData(Report);
    std::shared_ptr<IHostSensorEvents> sink;
    {
        std::shared_lock lock(FSync);
        sink = SinkFor(THostSensorEvent::DataUpdated);
    }
    if (sink)
        sink->OnDataUpdated(*this, Report);
    return sink != nullptr;
}

bool TSimulatedHostSensor::RaiseStateChanged(THostSensorState State)
{
    std::shared_ptr<IHostSensorEvents> sink;
    {
        std::unique_lock lock(FSync);
        FState = State;
        sink = SinkFor(THostSensorEvent::StateChanged);
    }
    if (sink)
        sink->OnStateChanged(*this, State);
    return sink != nullptr;
}

bool TSimulatedHostSensor::RaisePropertyChanged(THostValueList Values)
{
    for (const auto& v : Values)
        SetPropertyValue(v.Key, v.Value);
    std::shared_ptr<IHostSensorEvents> sink;
    {
        std::shared_lock lock(FSync);
        sink = SinkFor(THostSensorEvent::PropertyChanged);
    }
    if (sink)
        sink->OnPropertyChanged(*this, Values);
    return sink != nullptr;
}

void TSimulatedHostSensor::Leave()
{
    std::shared_ptr<IHostSensorEvents> sink;
    {
        std::unique_lock lock(FSync);
        if (FLeft)
            return;
        FLeft = true;
        FState = THostSensorState::NotAvailable;
        sink = FSink.lock();
        FSink.reset();
    }
    // Leaving is told whatever the interest, as a manager tells it to every sink.
    if (sink)
        sink->OnLeave(FInfo.ID);
}

THostSensorEventSet TSimulatedHostSensor::EventInterest() const
{
    std::shared_lock lock(FSync);
    return FInterest;
}

bool TSimulatedHostSensor::HasEventSink() const
{
    std::shared_lock lock(FSync);
    return !FSink.expired();
}

std::uint64_t TSimulatedHostSensor::ReportIntervalMs() const
{
    std::shared_lock lock(FSync);
    return FReportIntervalMs;
}

// ---- TSimulatedHostSensorProvider ------------------------------------------------------------------------------

TSimulatedHostSensorProvider::TSimulatedHostSensorProvider() : FEventThread([this] { EventThreadLoop(); }) {}

TSimulatedHostSensorProvider::~TSimulatedHostSensorProvider()
{
    {
        std::lock_guard lock(FQueueLock);
        FStopping = true;
    }
    FQueueChanged.notify_all();
    FEventThread.join();
}

std::shared_ptr<TSimulatedHostSensor> TSimulatedHostSensorProvider::Enter(TSimulatedHostSensorInfo Info)
{
    Leave(Info.ID);
    const THostSensorState state = Info.State;
    auto sensor = std::make_shared<TSimulatedHostSensor>(std::move(Info));
    std::shared_ptr<IHostSensorManagerEvents> sink;
    {
        std::unique_lock lock(FSync);
        FSensors.push_back(sensor);
        sink = FSink.lock();
    }
    if (sink)
        sink->OnSensorEnter(sensor, state);
    return sensor;
}

bool TSimulatedHostSensorProvider::Leave(const TGUID& ID)
{
    std::shared_ptr<TSimulatedHostSensor> gone;
    {
        std::unique_lock lock(FSync);
        auto it = std::find_if(FSensors.begin(), FSensors.end(), [&](const auto& s) { return s->GetID() == ID; });
        if (it == FSensors.end())
            return false;
        gone = *it;
        FSensors.erase(it);
    }
    gone->Leave();
    return true;
}

HRESULT TSimulatedHostSensorProvider::GetSensorsByType(const TGUID& Type, THostSensorList& Sensors)
{
    const bool all = Type.IsEmpty() || Type == HostKeys::CategoryAll;
    std::shared_lock lock(FSync);
    Sensors.clear();
    for (const auto& s : FSensors)
        if (all || s->GetType() == Type)
            Sensors.push_back(s);
    return S_OK;
}

HRESULT TSimulatedHostSensorProvider::GetSensorByID(const TGUID& ID, std::shared_ptr<IHostSensor>& Sensor)
{
    std::shared_lock lock(FSync);
    for (const auto& s : FSensors)
        if (s->GetID() == ID) {
            Sensor = s;
            return S_OK;
        }
    Sensor.reset();
    return E_HOSTSENSOR_NOT_FOUND;
}

HRESULT TSimulatedHostSensorProvider::SetEventSink(const std::shared_ptr<IHostSensorManagerEvents>& Sink)
{
    std::unique_lock lock(FSync);
    FSink = Sink;
    return S_OK;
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
        FRunning = true;
        lock.unlock();
        work();
        lock.lock();
        FRunning = false;
        FQueueChanged.notify_all();
    }
}
