#pragma once
// What the host-sensor providers share: their sensors listed under one lock, the provider calls over that list,
// and the manager's sink they tell of arrivals.

#include "Platform.HostSensors.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

// Whether a provider lists Sensor when asked for Type: HostKeys::CategoryAll and the null GUID take every one.
bool IsHostSensorOfType(const IHostSensor& Sensor, const TGUID& Type);

// TSensor: the backend's own sensor class, so that the backend reaches its calls without a cast.
template <class TSensor>
class THostSensorProviderBase : public IHostSensorProvider {
public:
    HRESULT GetSensorsByType(const TGUID& Type, THostSensorList& Sensors) final
    {
        const std::shared_lock lock(FSync);
        Sensors.clear();
        for (const auto& s : FListed)
            if (IsHostSensorOfType(*s, Type))
                Sensors.push_back(s);
        return S_OK;
    }

    HRESULT GetSensorByID(const TGUID& ID, std::shared_ptr<IHostSensor>& Sensor) final
    {
        const std::shared_lock lock(FSync);
        const auto found = FindListed(ID);
        if (found == FListed.end()) {
            Sensor.reset();
            return E_HOSTSENSOR_NOT_FOUND;
        }
        Sensor = *found;
        return S_OK;
    }

    HRESULT SetEventSink(const std::shared_ptr<IHostSensorManagerEvents>& Sink) final
    {
        const std::unique_lock lock(FSync);
        FSink = Sink;
        return S_OK;
    }

protected:
    using TSensors = std::vector<std::shared_ptr<TSensor>>;

    // The lock over the list and the manager's sink. The manager's sink is told without it, so that it may
    // call the provider back.
    std::shared_mutex& Sync() const noexcept { return FSync; }
    // Under the lock.
    TSensors& Listed() noexcept { return FListed; }
    const TSensors& Listed() const noexcept { return FListed; }
    typename TSensors::iterator FindListed(const TGUID& ID)
    {
        return std::find_if(FListed.begin(), FListed.end(), [&](const auto& s) { return s->GetID() == ID; });
    }
    std::shared_ptr<IHostSensorManagerEvents> ManagerSink() const { return FSink.lock(); }

private:
    mutable std::shared_mutex FSync;
    TSensors FListed;
    std::weak_ptr<IHostSensorManagerEvents> FSink;
};
