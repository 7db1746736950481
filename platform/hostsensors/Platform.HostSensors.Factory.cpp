#include "Platform.HostSensors.Factory.h"

#include "Platform.HostSensors.GPSD.h"
#include "Platform.HostSensors.IIO.h"

#include <cstdlib>

std::shared_ptr<THostSensorManager> CreateHostSensorManager()
{
    auto manager = std::make_shared<THostSensorManager>();
    manager->AddProvider(std::make_shared<TIIOHostSensorProvider>());
    // gpsd only when asked for: a watching client makes gpsd open and power its receivers, and the provider
    // keeps a thread that retries for ever, which programs without a GPS need not pay for.
    const char* servers = std::getenv("QUELM_GPSD");
    if (servers && *servers)
        manager->AddProvider(std::make_shared<TGPSDHostSensorProvider>(ParseGPSDServers(servers)));
    return manager;
}
