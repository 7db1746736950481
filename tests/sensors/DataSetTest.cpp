#include "Velt.Sensor.h"

#include <gtest/gtest.h>
