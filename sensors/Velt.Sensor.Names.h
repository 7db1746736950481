#pragma once
// What each reading holds, in words a user reads without knowing the keys: "Orientation: roll (°)".

#include "Velt.Sensor.Keys.h"

#include <string>

// Key, and SubKey when it has one, named by family, reading and unit; a key this system does not define
// keeps its GUID and number.
std::string DataTypeName(const TPropertyKey& Key, const TPropertyKey& SubKey = NullPropertyKey);
