/*
 * Implements the helpers on value lists and time stamps, and the manager that joins providers. The
 * manager copies its provider list under a shared lock and calls the providers outside it. Every
 * provider gets the same TListeners object as its sink, which passes each arrival on to the
 * listeners still alive.
 */
#include "Platform.HostSensors.h"

#include <chrono>
#include <mutex>

const THostValue* FindHostValue(const THostValueList& Values, const THostPropertyKey& Key) noexcept
{
    for (const auto& v : Values)
        if (v.Key == Key)
            return &v.Value;
    return nullptr;
}

std::uint64_t HostTimeStampNow() noexcept
{
    // 100 ns units between 1601-01-01 and 1970-01-01.
    constexpr std::uint64_t UnixEpochOffset = 116444736000000000ull;
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    // Example: at the Unix epoch the count is 0 and the result is 116444736000000000; one second
    // later it is 10,000,000 more.
    const auto sinceUnix = std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch());
    return UnixEpochOffset + static_cast<std::uint64_t>(sinceUnix.count());
}

class THostSensorManager::TListeners final : public IHostSensorManagerEvents {
public:
    void Add(const std::shared_ptr<IHostSensorManagerEvents>& Sink)
    {
        const std::lock_guard guard(FLock);
        // Expired listeners are pruned only when another is added; until then OnSensorEnter just
        // skips them.
        std::erase_if(FSinks, [](const auto& Weak) { return Weak.expired(); });
        FSinks.push_back(Sink);
    }
    void Clear()
    {
        const std::lock_guard guard(FLock);
        FSinks.clear();
    }
    void OnSensorEnter(const std::shared_ptr<IHostSensor>& Sensor, THostSensorState State) override
    {
        // Told without the lock: a listener may attach another.
        std::vector<std::shared_ptr<IHostSensorManagerEvents>> sinks;
        {
            const std::lock_guard guard(FLock);
            // Locking each weak reference skips the listeners that are gone and keeps the live
            // ones alive while they are told.
            for (const auto& weak : FSinks)
                if (auto sink = weak.lock())
                    sinks.push_back(std::move(sink));
        }
        for (const auto& sink : sinks)
            sink->OnSensorEnter(Sensor, State);
    }

private:
    std::mutex FLock;
    std::vector<std::weak_ptr<IHostSensorManagerEvents>> FSinks;
};

// The listener object exists from construction, so AddProvider can hand it out at once and
// SetEventSink needs no null check.
THostSensorManager::THostSensorManager() : FListeners(std::make_shared<TListeners>()) {}

void THostSensorManager::AddProvider(std::shared_ptr<IHostSensorProvider> Provider)
{
    {
        std::unique_lock lock(FSync);
        FProviders.push_back(Provider);
    }
    // The sink is handed over after the manager's lock is released, since the provider's
    // SetEventSink takes its own lock.
    Provider->SetEventSink(FListeners);
}

std::vector<std::shared_ptr<IHostSensorProvider>> THostSensorManager::ProvidersCopy() const
{
    // Providers are called without the lock, so that one that raises an event cannot deadlock us.
    std::shared_lock lock(FSync);
    return FProviders;
}

HRESULT THostSensorManager::GetSensorsByType(const TGUID& Type, THostSensorList& Sensors)
{
    Sensors.clear();
    for (const auto& p : ProvidersCopy()) {
        THostSensorList some;
        const HRESULT hr = p->GetSensorsByType(Type, some);
        // The first failure ends the listing, and Sensors then still holds what earlier providers
        // gave.
        if (Failed(hr))
            return hr;
        Sensors.insert(Sensors.end(), some.begin(), some.end());
    }
    return S_OK;
}

HRESULT THostSensorManager::GetSensorByID(const TGUID& ID, std::shared_ptr<IHostSensor>& Sensor)
{
    Sensor.reset();
    // Providers are asked in the order they were added; the first to answer S_OK with a sensor
    // wins, and any other answer moves on to the next.
    for (const auto& p : ProvidersCopy())
        if (p->GetSensorByID(ID, Sensor) == S_OK && Sensor)
            return S_OK;
    return E_HOSTSENSOR_NOT_FOUND;
}

HRESULT THostSensorManager::SetEventSink(const std::shared_ptr<IHostSensorManagerEvents>& Sink)
{
    // A null sink removes every listener, not just one.
    if (Sink)
        FListeners->Add(Sink);
    else
        FListeners->Clear();
    return S_OK;
}

HRESULT GetHostProperty(const IHostSensor& Sensor, const THostPropertyKey& Key, THostValue& Value)
{
    THostValueList all;
    // All properties are fetched and then searched, so a failing GetProperties fails this call
    // too.
    const HRESULT hr = Sensor.GetProperties(all);
    if (Failed(hr))
        return hr;
    const THostValue* found = FindHostValue(all, Key);
    if (!found)
        return E_HOSTSENSOR_NOT_FOUND;
    Value = *found;
    return S_OK;
}

HRESULT ReportIntervalOf(const THostValueList& Values, std::optional<std::uint64_t>& IntervalMs)
{
    // Every entry is checked before any is taken, so on E_INVALIDARG IntervalMs is left as it was.
    for (const auto& v : Values)
        if (v.Key != HostKeys::CurrentReportInterval || !std::holds_alternative<std::uint64_t>(v.Value))
            return E_INVALIDARG;
    // With several entries the last one's value stays; an empty list returns S_OK and leaves
    // IntervalMs untouched.
    for (const auto& v : Values)
        IntervalMs = std::get<std::uint64_t>(v.Value);
    return S_OK;
}
