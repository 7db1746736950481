#pragma once
// What the simulated vehicle's units share: the message ids, commands, results and modes it knows, and
// small helpers of its loop. Not for use outside this folder.

#include "FakeVehicle.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

namespace FakeWire {

// Message ids the vehicle speaks.
enum : uint8_t {
    idHeartbeat = 0, idSysStatus = 1, idSetMode = 11, idParamRequestRead = 20, idParamRequestList = 21,
    idParamValue = 22, idParamSet = 23, idGPSRawInt = 24, idGPSStatus = 25, idRawIMU = 27, idScaledPressure = 29,
    idAttitude = 30, idGlobalPositionInt = 33, idRCChannelsRaw = 35, idMissionRequestPartialList = 37,
    idMissionItem = 39, idMissionRequest = 40, idMissionSetCurrent = 41, idMissionCurrent = 42,
    idMissionRequestList = 43, idMissionCount = 44, idMissionClearAll = 45, idMissionItemReached = 46,
    idMissionAck = 47, idMissionRequestInt = 51, idMissionItemInt = 73, idNavControllerOutput = 62, idRequestDataStream = 66, idVFRHud = 74,
    idCommandLong = 76, idCommandAck = 77, idRadioStatus = 109, idSensorOffsets = 150, idMemInfo = 152, idAHRS = 163,
    idHWStatus = 165, idRadio = 166, idWind = 168, idStatusText = 253,
};

// MAV_MISSION_RESULT
inline constexpr uint8_t MissionAccepted = 0, MissionError = 1, MissionInvalidSequence = 13, MissionCancelled = 15;
constexpr int MissionRequestTries = 5;   // of one item during an upload, before giving up
constexpr uint8_t MissionTypeMission = 0;   // MAV_MISSION_TYPE: the only list this vehicle keeps

// MISSION_ITEM_INT's X and Y: global frames in 1e-7 degrees, local ones in 1e-4 metres.
inline double IntegerScale(uint8_t Frame)
{
    const bool local = Frame == 1 || Frame == 2 || Frame == 4 || Frame == 7 || Frame == 8 || Frame == 9;
    return local ? 1e4 : 1e7;
}

// MAV_CMD this vehicle acts on, and the MAV_RESULT it answers with.
enum : uint16_t {
    cmdNavLoiterUnlim = 17, cmdNavReturnToLaunch = 20, cmdNavLand = 21, cmdNavTakeoff = 22, cmdDoSetMode = 176,
    cmdMissionStart = 300, cmdComponentArmDisarm = 400, cmdDoSetHome = 179, cmdPreflightCalibration = 241,
};
enum : uint8_t { resAccepted = 0, resDenied = 2, resUnsupported = 3, resFailed = 4, resInProgress = 5 };

constexpr uint8_t CustomModeFlag = 0x01, ArmedFlag = 0x80;   // MAV_MODE_FLAG
constexpr uint8_t StateStandby = 3, StateActive = 4;         // MAV_STATE
constexpr float TakeoffClimbRate = 2.5f;                     // m/s

// ArduPilot's custom modes of each airframe: every number it knows, and the one for each role, or -1
// where the airframe has no such mode.
enum TModeRole { mrAuto, mrGuided, mrLoiter, mrRTL, mrLand, mrCount };
struct TModeTable {
    std::span<const uint32_t> Known;
    std::array<int, mrCount> Roles;
    bool Copter = false;
};
// STABILIZE, ACRO, ALT_HOLD, AUTO, GUIDED, LOITER, RTL, CIRCLE, LAND, POSHOLD
inline constexpr uint32_t CopterModes[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 16};
// MANUAL, CIRCLE, STABILIZE, FBWA, AUTO, RTL, LOITER, TAKEOFF, GUIDED
inline constexpr uint32_t PlaneModes[] = {0, 1, 2, 5, 10, 11, 12, 13, 15};
// MANUAL, HOLD, LOITER, AUTO, RTL, GUIDED
inline constexpr uint32_t RoverModes[] = {0, 4, 5, 10, 11, 15};
inline const TModeTable CopterTable{CopterModes, {3, 4, 5, 6, 9}, true};
inline const TModeTable PlaneTable{PlaneModes, {10, 15, 12, 11, -1}};   // a plane lands through its mission
inline const TModeTable RoverTable{RoverModes, {10, 15, -1, 11, -1}};

inline const TModeTable& ModesOf(uint8_t MavType)
{
    switch (MavType) {
    case 1: return PlaneTable;    // MAV_TYPE_FIXED_WING
    case 10:                      // MAV_TYPE_GROUND_ROVER
    case 11: return RoverTable;   // MAV_TYPE_SURFACE_BOAT
    default: return CopterTable;
    }
}

// A command's float parameter as a whole number up to Max (at most 0xFFFFFF, which a float holds exactly);
// nothing for a fraction or a value out of range.
inline std::optional<uint32_t> WholeNumber(float Value, uint32_t Max)
{
    if (!(Value >= 0 && Value <= static_cast<float>(Max)) || Value != static_cast<float>(static_cast<uint32_t>(Value)))
        return std::nullopt;
    return static_cast<uint32_t>(Value);
}

// Milliseconds from Now until Due, at least 0.
inline int MsUntil(std::chrono::steady_clock::time_point Due, std::chrono::steady_clock::time_point Now)
{
    return static_cast<int>(std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(Due - Now).count()));
}
// The sooner of two waits in milliseconds, where -1 is none.
inline int Sooner(int A, int B)
{
    return A < 0 ? B : B < 0 ? A : std::min(A, B);
}

} // namespace FakeWire
