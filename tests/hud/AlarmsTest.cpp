#include "Velt.HUD.Alarms.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

constexpr std::uintptr_t Alarms = 0x1000;   // the alarm processor's identity; its alarms are 0x1001 ... 0x1007
constexpr std::uintptr_t View = 0x2000;     // the digital view's: + 1 the flight computer, + 2 disarmed

// Cruising at 20 m/s, 100 m up, nothing wrong.
TAlarmInputs Cruise()
{
    TAlarmInputs in;
    in.Speed = 20;
    in.RelativeAltitude = 100;
    in.AbsoluteAltitude = 400;
    in.IndicatedAirSpeed = 20;
    in.StallSpeed = 8;
    in.StallAirSpeed = 10;
    in.MaxAirSpeed = 40;
    in.AbsoluteCeiling = 1000;
    in.Fuel = 80;
    return in;
}

std::string Shown(const TWarningState& W)
{
    return W.System() ? W.Shown().Message : "";
}

} // namespace

TEST(HUDWarning, TheMoreUrgentBlinksFaster)
{
    struct Case {
        int priority, interval;
    } cases[] = {{250, 300}, {200, 400}, {150, 500}, {100, 600}, {90, 620}, {75, 650}, {50, 700}};
    for (const Case& c : cases)
        EXPECT_EQ(WarningBlinkInterval(static_cast<std::uint8_t>(c.priority)), c.interval) << c.priority;
}

TEST(HUDWarning, AHigherOrEqualPriorityReplacesTheShownWarningALowerOneWaits)
{
    TWarningState w;
    EXPECT_EQ(w.Activate(View + 2, {"DISARMED", 200, true, 0}), S_OK);
    EXPECT_EQ(w.Activate(Alarms + 6, AlarmRequest(6)), E_PENDING);   // LOW ALTITUDE, 75
    EXPECT_EQ(Shown(w), "DISARMED");
    EXPECT_EQ(w.Activate(Alarms + 1, AlarmRequest(1)), S_OK);        // PULL UP !, 200: equal replaces
    EXPECT_EQ(Shown(w), "PULL UP !");
    EXPECT_EQ(w.DeActivate(View + 2), S_FALSE);                       // not the one shown
    EXPECT_EQ(w.DeActivate(Alarms + 1), S_OK);
    EXPECT_EQ(Shown(w), "");   // DISARMED does not come back by itself
    EXPECT_EQ(w.Activate(View + 1, {"", 250, true, 0}), S_OK);        // a cross without a text
    EXPECT_TRUE(w.Shown().ShowCross);
}

TEST(HUDAlarms, EachFrameRaisesTheFirstAlarmThatHoldsAndWithdrawsTheOthers)
{
    TWarningState w;
    const TAlarmThresholds t;
    TAlarmInputs in = Cruise();
    CheckAlarms(in, t, w, Alarms);
    EXPECT_EQ(Shown(w), "");

    struct Step {
        const char* what;
        std::function<void(TAlarmInputs&)> change;
        const char* shown;
    } steps[] = {
        {"fuel low", [](TAlarmInputs& I) { I.Fuel = 20; }, "BINGO FUEL"},
        {"and low down", [](TAlarmInputs& I) { I.RelativeAltitude = 3; }, "LOW ALTITUDE"},
        {"climbing back: the same frame shows the fuel again", [](TAlarmInputs& I) { I.RelativeAltitude = 50; }, "BINGO FUEL"},
        {"the ground 30 m ahead at 20 m/s", [](TAlarmInputs& I) { I.GroundImpactDistance = 30; }, "PULL UP !"},
        {"the ground 50 m ahead: 2.5 s", [](TAlarmInputs& I) { I.GroundImpactDistance = 50; }, "BINGO FUEL"},
        {"too fast", [](TAlarmInputs& I) { I.IndicatedAirSpeed = 45; }, "AIR SPEED LIMIT"},
        {"too slow", [](TAlarmInputs& I) { I.IndicatedAirSpeed = 9; I.StallSpeed = 25; }, "STALL !"},
        {"no air speed sensor", [](TAlarmInputs& I) { I.IndicatedAirSpeed = 0; }, "BINGO FUEL"},
        {"above the ceiling", [](TAlarmInputs& I) { I.AbsoluteAltitude = 1200; }, "ALTITUDE LIMIT"},
        {"an unknown fuel", [](TAlarmInputs& I) { I.AbsoluteAltitude = 400; I.Fuel = -1; }, ""},
    };
    for (const Step& s : steps) {
        s.change(in);
        CheckAlarms(in, t, w, Alarms);
        EXPECT_EQ(Shown(w), s.shown) << s.what;
    }
    EXPECT_EQ(w.System(), 0u);
}

TEST(HUDAlarms, ParkedOrLandedOnlyTheLowAltitudeAndFuelWarningsStay)
{
    TWarningState w;
    const TAlarmThresholds t;
    TAlarmInputs in = Cruise();
    in.RelativeAltitude = 3;
    CheckAlarms(in, t, w, Alarms);
    ASSERT_EQ(Shown(w), "LOW ALTITUDE");
    in.Speed = 0.5;   // below 3 km/h
    CheckAlarms(in, t, w, Alarms);
    EXPECT_EQ(Shown(w), "LOW ALTITUDE");   // left as it is

    w.DeActivate(w.System());
    in.Speed = 20;
    in.GroundImpactDistance = 10;
    CheckAlarms(in, t, w, Alarms);
    ASSERT_EQ(Shown(w), "PULL UP !");
    in.Speed = std::numeric_limits<double>::quiet_NaN();   // an unknown speed counts as parked
    CheckAlarms(in, t, w, Alarms);
    EXPECT_EQ(Shown(w), "");
    in.Speed = 0.5;
    in.RelativeAltitude = 0.5;
    CheckAlarms(in, t, w, Alarms);
    EXPECT_EQ(Shown(w), "");   // nothing is raised below the speed and altitude of flight

    // The speed test turned off (MinSpeed 0), standing still 10 m from a slope: no impact to pull up from.
    TAlarmThresholds off;
    off.MinSpeed = 0;
    in.Speed = 0;
    in.RelativeAltitude = 50;
    in.IndicatedAirSpeed = 0;   // a copter: no air speed, no stall
    CheckAlarms(in, off, w, Alarms);
    EXPECT_EQ(Shown(w), "");
    in.Speed = 6;   // 1.7 s away, within the 2 s of reaction
    CheckAlarms(in, off, w, Alarms);
    EXPECT_EQ(Shown(w), "PULL UP !");
}
