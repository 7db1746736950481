#pragma once
// The machine's host-sensor manager with the providers it has. Kept apart from the manager, so that the
// manager's unit does not depend on the backends that build on it.

#include "Platform.HostSensors.h"

#include <memory>

// The IIO provider over /sys/bus/iio/devices, and gpsd's provider for the servers QUELM_GPSD names (none when
// it is unset: a watching client makes gpsd power its receivers).
std::shared_ptr<THostSensorManager> CreateHostSensorManager();
