#pragma once
// The one warning the HUD shows at a time, and the flight-envelope alarms that compete for it with the
// flight computer's own warnings. Requesters compete by priority: a request below the shown one is refused
// with E_PENDING (its requester asks again), an equal or higher one replaces it. This is the arbitration
// alone; the warning object of the main layer shows what it decides, on the render thread.

#include "System.HResult.h"

#include <cstdint>
#include <string>

using TWarningFlags = std::uint8_t;
constexpr TWarningFlags wfBlinking = 1;        // the text blinks
constexpr TWarningFlags wfCrossBlinking = 2;   // the cross blinks

struct TWarningRequest {
    std::string Message;
    std::uint8_t Priority = 0;
    bool ShowCross = false;
    TWarningFlags Flags = 0;
    friend bool operator==(const TWarningRequest&, const TWarningRequest&) = default;
};

// The blink period of a warning: the more urgent, the faster (800 - 2 x priority ms).
int WarningBlinkInterval(std::uint8_t Priority) noexcept;

// Whatever shows the one warning: the arbitration below alone, or the warning object of the HUD.
class IWarningDisplay {
public:
    virtual ~IWarningDisplay() = default;
    virtual HRESULT Activate(std::uintptr_t System, const TWarningRequest& Request) = 0;
    virtual HRESULT DeActivate(std::uintptr_t System) = 0;
    virtual std::uintptr_t System() const = 0;
};

class TWarningState : public IWarningDisplay {
public:
    // S_OK when shown; E_PENDING, changing nothing, while a warning of higher priority is shown.
    HRESULT Activate(std::uintptr_t System, const TWarningRequest& Request) override;
    // S_FALSE when System's warning is not the one shown.
    HRESULT DeActivate(std::uintptr_t System) override;
    // 0 when no warning is shown.
    std::uintptr_t System() const noexcept override { return FSystem; }
    const TWarningRequest& Shown() const noexcept { return FShown; }

private:
    std::uintptr_t FSystem = 0;
    TWarningRequest FShown;
};

// What the alarms are checked against, each frame: the aircraft's values and the pilot's thresholds.
struct TAlarmInputs {
    double Speed = 0;                  // m/s
    double RelativeAltitude = 0;       // m above home
    double AbsoluteAltitude = 0;       // m
    double GroundImpactDistance = 0;   // m along the path to the ground; 0 or less: none
    double IndicatedAirSpeed = 0;      // m/s; 0 without an air speed sensor
    double StallSpeed = 0;             // m/s, the ground speed at which the aircraft would stall
    double StallAirSpeed = 0, MaxAirSpeed = 0, AbsoluteCeiling = 0;   // the airframe's own figures; 0 unknown
    double Fuel = -1;                  // percent; negative unknown
};
struct TAlarmThresholds {
    float MinAltitude = 1.0f;          // m: below it the envelope alarms are off
    float MinSpeed = 0.8333333f;       // m/s (3 km/h): below it likewise
    float LowAltitude = 5.0f;          // m
    float LowFuel = 25.0f;             // percent
    float ReactionTime = 2.0f;         // s
};

// The alarms 1 to 7 ("PULL UP !" ... "BINGO FUEL"), each with the request it makes.
constexpr int AlarmCount = 7;
const TWarningRequest& AlarmRequest(int Alarm);

// One frame's check: the alarms are tried in order; the first whose condition holds is raised (as
// requester Base + n) and ends the check, each whose condition fails is withdrawn. Parked, taxiing or
// landed (below MinSpeed or MinAltitude), alarms 1 to 5 are withdrawn and 6 and 7 left as they are.
// A value that is not a number raises nothing.
void CheckAlarms(const TAlarmInputs& Inputs, const TAlarmThresholds& Thresholds, IWarningDisplay& Warning, std::uintptr_t Base);
