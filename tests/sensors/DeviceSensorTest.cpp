#include "Velt.Sensor.Device.h"

#include <gtest/gtest.h>
