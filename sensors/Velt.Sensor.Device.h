#pragma once
// The device sensor family (being written).
#include "Velt.Sensor.h"
