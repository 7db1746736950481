#pragma once
// The autopilot modes and flight-computer states as the application names them. Live MAVLink sources map
// the vehicle's own numbers onto them, and recordings hold them: the flight-management sensors read them
// from either without knowing MAVLink.

#include "System.EnumSet.h"

#include <cstdint>

// Autopilot modes as the application names them; recordings hold the numbers.
enum class TAutoPilotMode : std::uint8_t {
    Unknown,
    Manual,
    Auto,
    Stabilize,
    AltitudeHold,
    SpeedHold,
    HeadingHold,
    PositionHold,
    RTL,
    TakeOff,
    Land,
    Loiter,
    Guided,
    Circle,
    FlyByWire,
};
using TAutoPilotModes = TEnumSet<TAutoPilotMode, std::uint32_t>;

// The flight computer's state as the application names it; recordings hold the numbers.
enum class TComputerState : std::uint8_t { Unknown = 1, Boot, Calibrating, Ready, Active, Critical, Emergency, OffLine };
