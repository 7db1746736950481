/*
 * Arbitrates the single warning slot and checks the flight-envelope alarms against it.
 * TWarningState keeps the requester and request being shown and refuses lower priorities.
 * CheckAlarms turns one frame's inputs into conditions, raising the first that holds as requester
 * Base + n and withdrawing the ones before it.
 */
#include "Velt.HUD.Alarms.h"

#include <array>
#include <cmath>

int WarningBlinkInterval(std::uint8_t Priority) noexcept
{
    // Priority 200 blinks every 400 ms, 0 every 800 ms, and 255, the highest, every 290 ms.
    return 800 - 2 * Priority;
}

HRESULT TWarningState::Activate(std::uintptr_t System, const TWarningRequest& Request)
{
    // An equal priority is not refused, so it replaces the shown warning even when it comes from
    // another requester.
    if (FSystem != 0 && Request.Priority < FShown.Priority)
        return E_PENDING;
    if (FSystem != 0)
        DeActivate(FSystem);
    FSystem = System;
    FShown = Request;
    return S_OK;
}

HRESULT TWarningState::DeActivate(std::uintptr_t System)
{
    if (System == 0 || System != FSystem)
        return S_FALSE;
    FSystem = 0;
    FShown = {};
    return S_OK;
}

const TWarningRequest& AlarmRequest(int Alarm)
{
    static const std::array<TWarningRequest, AlarmCount> requests{{
        {"PULL UP !", 200, true, wfBlinking | wfCrossBlinking},
        {"STALL !", 150, true, wfBlinking | wfCrossBlinking},
        {"AIR SPEED LIMIT", 100, true, wfBlinking | wfCrossBlinking},
        {"STALL LIMIT", 100, false, wfBlinking},
        {"ALTITUDE LIMIT", 90, true, wfBlinking},
        {"LOW ALTITUDE", 75, false, 0},
        {"BINGO FUEL", 50, false, 0},
    }};
    // at throws std::out_of_range for an alarm outside 1 to AlarmCount.
    return requests.at(static_cast<size_t>(Alarm - 1));
}

void CheckAlarms(const TAlarmInputs& In, const TAlarmThresholds& T, IWarningDisplay& Warning, std::uintptr_t Base)
{
    const auto raise = [&](int n) {
        // Skipped when this alarm is already shown, so it is not asked for again every frame.
        if (Warning.System() != Base + n)
            Warning.Activate(Base + static_cast<std::uintptr_t>(n), AlarmRequest(n));
    };
    const auto clear = [&](int n) { Warning.DeActivate(Base + static_cast<std::uintptr_t>(n)); };
    const double v = In.Speed;
    // A comparison with NaN is false: an unknown speed or altitude counts as parked, and an unknown value
    // in a condition does not raise its alarm.
    if (!(v >= T.MinSpeed && In.RelativeAltitude >= T.MinAltitude)) {
        for (int n = 1; n <= 5; ++n)
            clear(n);
        return;
    }
    const bool airSpeed = In.IndicatedAirSpeed != 0 && !std::isnan(In.IndicatedAirSpeed);
    // For example, with ReactionTime 2 s and a speed of 20 m/s, PULL UP is raised once the impact
    // distance is 40 m or less.
    const bool conditions[AlarmCount] = {
        // Multiplied, not divided: with MinSpeed 0 ("off") the speed may be 0.
        In.GroundImpactDistance > 0 && In.GroundImpactDistance <= T.ReactionTime * v,
        airSpeed && In.StallAirSpeed > 0 && In.StallSpeed > v,
        airSpeed && In.MaxAirSpeed > 0 && In.IndicatedAirSpeed > In.MaxAirSpeed,
        airSpeed && In.StallAirSpeed > 0 && In.StallAirSpeed > In.IndicatedAirSpeed,
        In.AbsoluteCeiling > 0 && In.AbsoluteAltitude > In.AbsoluteCeiling,
        T.LowAltitude > In.RelativeAltitude,
        In.Fuel >= 0 && T.LowFuel > In.Fuel,
    };
    // The loop returns at the first alarm whose condition holds. The alarms after it are neither
    // raised nor cleared that frame, and any earlier one shown is cleared on the way.
    for (int n = 1; n <= AlarmCount; ++n) {
        if (conditions[n - 1]) {
            raise(n);
            return;
        }
        clear(n);
    }
}
