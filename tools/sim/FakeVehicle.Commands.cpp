// The simulated vehicle's commands: COMMAND_LONG and SET_MODE acted on as ArduPilot does, and their
// acknowledgements, delayed ones included.

#include "FakeVehicle.h"

#include "FakeVehicle.Wire.h"

#include <algorithm>
#include <cmath>
#include <utility>

using namespace FakeWire;

void TFakeVehicle::HandleSetMode(const TFakeFrame& Frame)
{
    TFakeReader r(Frame.Payload);
    const uint32_t customMode = r.U32();
    const uint8_t target = r.U8(), baseMode = r.U8();
    if (!IsForMe(target))
        return;
    // The ground station takes the next heartbeat as the answer: a refusal gets one too, unchanged.
    if (ChangeMode(baseMode, customMode) != resAccepted)
        SendHeartbeat();
}

void TFakeVehicle::HandleCommandLong(const TFakeFrame& Frame)
{
    TFakeReader r(Frame.Payload);
    std::array<float, 7> params{};
    for (float& p : params)
        p = r.F32();
    const uint16_t command = r.U16();
    const uint8_t targetSystem = r.U8(), targetComponent = r.U8();
    // Addressed to another component (a camera, a gimbal): an autopilot leaves it alone and says nothing.
    if (!IsForMe(targetSystem) || (targetComponent != 0 && targetComponent != FOptions.CompID))
        return;
    std::optional<std::optional<uint8_t>> scripted;
    {
        std::lock_guard lock(FStateSync);
        if (const auto it = FCommandResults.find(command); it != FCommandResults.end())
            scripted = it->second;
        else if (FDefaultCommandResult)
            scripted = FDefaultCommandResult;
    }
    const std::optional<uint8_t> result = scripted ? *scripted : Act(command, params, Frame.SysID, Frame.CompID);
    if (result)
        SendCommandAck(command, *result, Frame.SysID, Frame.CompID);
}

uint8_t TFakeVehicle::Act(uint16_t Command, const std::array<float, 7>& Params, uint8_t FromSys, uint8_t FromComp)
{
    switch (Command) {
    case cmdComponentArmDisarm: return Arm(Params[0]);
    case cmdDoSetMode: {   // today's autopilots read the custom mode from param2
        const auto base = static_cast<uint8_t>(WholeNumber(Params[0], 0xFF).value_or(0));   // 0: denied
        return ChangeMode(base, WholeNumber(Params[1], 0xFFFF).value_or(UINT32_MAX));       // no such mode
    }
    case cmdNavReturnToLaunch: return EnterMode(mrRTL);
    case cmdNavLand: return EnterMode(mrLand);
    case cmdNavLoiterUnlim: return EnterMode(mrLoiter);
    case cmdMissionStart: return EnterMode(mrAuto);
    case cmdNavTakeoff: return TakeOff(FromSys, FromComp);
    case cmdDoSetHome:
    case cmdPreflightCalibration: return resAccepted;   // nothing to simulate
    default: return resUnsupported;   // as ArduPilot answers a command it does not carry out
    }
}

uint8_t TFakeVehicle::Arm(float Param1)
{
    const auto arm = WholeNumber(Param1, 1);
    if (!arm)
        return resUnsupported;
    {
        std::lock_guard lock(FStateSync);
        FBaseMode = static_cast<uint8_t>(*arm ? FBaseMode | ArmedFlag : FBaseMode & ~ArmedFlag);
        FSystemStatus = *arm ? StateActive : StateStandby;
    }
    SendHeartbeat();
    return resAccepted;
}

// DO_SET_MODE and SET_MODE. Only a custom mode says what to fly: base flags alone are denied.
uint8_t TFakeVehicle::ChangeMode(uint8_t Base, uint32_t Custom)
{
    if (!(Base & CustomModeFlag))
        return resDenied;
    const auto known = ModesOf(FOptions.VehicleType).Known;
    if (std::find(known.begin(), known.end(), Custom) == known.end())
        return resFailed;
    SwitchMode(Base, Custom);
    return resAccepted;
}

uint8_t TFakeVehicle::EnterMode(int Role)
{
    const int mode = ModesOf(FOptions.VehicleType).Roles[static_cast<size_t>(Role)];
    if (mode < 0)
        return resUnsupported;
    SwitchMode(BaseMode(), static_cast<uint32_t>(mode));
    return resAccepted;
}

// The base flags are taken as given, but only arming changes the armed flag.
void TFakeVehicle::SwitchMode(uint8_t Base, uint32_t Custom)
{
    {
        std::lock_guard lock(FStateSync);
        FBaseMode = static_cast<uint8_t>((Base & ~ArmedFlag) | (FBaseMode & ArmedFlag) | CustomModeFlag);
        FCustomMode = Custom;
    }
    SendHeartbeat();
}

// A copter climbs in GUIDED; a plane takes off through its mission, and a rover not at all.
uint8_t TFakeVehicle::TakeOff(uint8_t FromSys, uint8_t FromComp)
{
    if (!ModesOf(FOptions.VehicleType).Copter)
        return resUnsupported;
    if (!(BaseMode() & ArmedFlag))
        return resFailed;
    {
        std::lock_guard lock(FStateSync);
        FTelemetry.VFRHud.Climb = TakeoffClimbRate;
        FTelemetry.GlobalPosition.Vz = static_cast<int16_t>(-TakeoffClimbRate * 100);   // cm/s, down
    }
    EnterMode(mrGuided);
    if (FOptions.TakeoffProgressMs <= 0)
        return resAccepted;
    std::lock_guard lock(FStateSync);
    FDelayedAcks.push_back({cmdNavTakeoff, resAccepted, FromSys, FromComp,
                            std::chrono::steady_clock::now() + std::chrono::milliseconds(FOptions.TakeoffProgressMs)});
    return resInProgress;
}

int TFakeVehicle::SendDueAcks()
{
    std::vector<TDelayedAck> due;
    int wait = -1;
    {
        std::lock_guard lock(FStateSync);
        const auto now = std::chrono::steady_clock::now();
        for (auto it = FDelayedAcks.begin(); it != FDelayedAcks.end();) {
            if (now >= it->Due) {
                due.push_back(*it);
                it = FDelayedAcks.erase(it);
            } else {
                wait = Sooner(wait, MsUntil(it->Due, now));
                ++it;
            }
        }
    }
    for (const TDelayedAck& a : due)
        SendCommandAck(a.Command, a.Result, a.ToSys, a.ToComp);
    return wait;
}
