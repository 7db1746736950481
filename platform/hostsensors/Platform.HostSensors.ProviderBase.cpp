/*
 * Decides whether a sensor matches the type a provider is asked for.
 */
#include "Platform.HostSensors.ProviderBase.h"

bool IsHostSensorOfType(const IHostSensor& Sensor, const TGUID& Type)
{
    return Type.IsEmpty() || Type == HostKeys::CategoryAll || Sensor.GetType() == Type;
}
