#pragma once
// The providers a sensor role can be served by, as the configuration stores them: apart from their data
// sources, so that reading the configuration does not need the sources' protocols.

#include "System.Guid.h"

// The telemetry link's MAVLink messages.
constexpr TGUID MAVLinkProviderID{0xD904E278, 0x8343, 0x4E1C, {0x8D, 0xBB, 0xFF, 0xC0, 0xE7, 0xDE, 0x07, 0xF9}};
// The ArduPilot messages of the telemetry link (the radio's link quality).
constexpr TGUID APMProviderID{0x6F00EDFE, 0x7775, 0x4ECA, {0x93, 0x2D, 0x08, 0x4E, 0xE4, 0x0C, 0xFB, 0x4D}};
// The ground station's own sensors.
constexpr TGUID HostSensorProviderID{0x5000016B, 0xE0A0, 0x4D16, {0xB0, 0xC7, 0x17, 0x6A, 0xD9, 0xE6, 0x2D, 0xB3}};
