// The simulated flight against its own positions: headings, speeds, climb, bank and the route are worked
// out here from where the vehicle is at close instants, and must agree with what it reports.

#include "SimFlight.h"
#include "VehicleSimulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Each test builds a TSimFlight from each of the three cases, samples its telemetry with At at
// instants just before and after the one checked, and rebuilds the quantity under test from those
// positions, mostly by central differences. PlaceOf turns the scaled latitude and longitude into
// metres north and east of home, and DirectionDeg and AngleDiff turn pairs of places into bearings
// and wrapped differences. The flight is const and is asked about times out of order, so each
// check depends only on the time it is given.
constexpr double Pi = std::numbers::pi;
constexpr double EarthRadius = 6371000;   // a sphere is close enough over a few hundred metres
// Standard gravity in m/s², which turns a bank angle into sideways acceleration as tan(roll) × G.
constexpr double G = 9.81;

// Name only labels the trace messages; Options is what the flight is built from and what the
// checks read home, radius and speed back from.
struct TCase {
    const char* Name;
    TSimOptions Options;
};
// Every test loops over all three types. Only the plane sets radio levels, which the last test
// expects to come back unchanged.
const TCase Cases[] = {
    {"copter", {TSimVehicleType::Copter, 45.5, 5.9, 400, 150, 12}},
    {"plane", {TSimVehicleType::Plane, -33.9, 151.2, 50, 300, 20, {.Rssi = 150, .RemRssi = 99}}},
    {"rover", {TSimVehicleType::Rover, 60.1, -1.3, 10, 40, 4}},
};

// A rover stays on the ground, so the tests expect zero roll, pitch and climb from it and its
// altitude to stay at home.
bool Flies(const TCase& C) { return C.Options.Type != TSimVehicleType::Rover; }

// North and east of home, in metres.
struct TPlace {
    double North, East;
};
// A flat projection around home: a degree of latitude is EarthRadius × π/180 ≈ 111195 m, and east
// is shrunk by the cosine of the home latitude. For example, 100 units of Lat (1e-5°) put the
// vehicle about 1.11 m north.
TPlace PlaceOf(const TFakeTelemetry& T, const TSimOptions& Home)
{
    // Positions are integers in units of 1e-7 degrees.
    const double lat = T.GlobalPosition.Lat * 1e-7, lon = T.GlobalPosition.Lon * 1e-7;
    return {(lat - Home.HomeLatitude) * Pi / 180 * EarthRadius,
            (lon - Home.HomeLongitude) * Pi / 180 * EarthRadius * std::cos(Home.HomeLatitude * Pi / 180)};
}

// Direction of travel from A to B, degrees from north.
double DirectionDeg(TPlace A, TPlace B) { return std::atan2(B.East - A.East, B.North - A.North) * 180 / Pi; }

// The signed difference of two directions, within ±180°.
double AngleDiff(double A, double B) { return std::remainder(A - B, 360.0); }

} // namespace

TEST(SimFlight, HeadingCourseAndYawFollowTheDirectionOfMotion)
{
    // The chord runs from t − h to t + h, centred on t, so its direction matches the tangent at t
    // even on a curve.
    constexpr double h = 0.25;
    for (const TCase& c : Cases) {
        const TSimFlight flight(c.Options);
        for (double t = 5; t <= 60; t += 5) {
            SCOPED_TRACE(testing::Message() << c.Name << " at " << t << " s");
            const TFakeTelemetry now = flight.At(t);
            const double track =
                DirectionDeg(PlaceOf(flight.At(t - h), c.Options), PlaceOf(flight.At(t + h), c.Options));
            // Cog and Hdg are in centidegrees. AngleDiff wraps the difference, so 359° against 1°
            // counts as 2° apart and not 358°.
            EXPECT_NEAR(AngleDiff(now.GPSRaw.Cog / 100.0, track), 0, 1);
            EXPECT_NEAR(AngleDiff(now.VFRHud.Heading, track), 0, 1);
            EXPECT_NEAR(AngleDiff(now.GlobalPosition.Hdg / 100.0, track), 0, 1);
            // Yaw is in radians. Without wind, the nose points along the track.
            EXPECT_NEAR(AngleDiff(now.Attitude.Yaw * 180 / Pi, track), 0, 1);
        }
    }
}

TEST(SimFlight, VelocitiesAndClimbFollowThePositionsChange)
{
    constexpr double h = 0.25;
    for (const TCase& c : Cases) {
        const TSimFlight flight(c.Options);
        for (double t = 2; t <= 60; t += 2) {
            SCOPED_TRACE(testing::Message() << c.Name << " at " << t << " s");
            const TFakeTelemetry before = flight.At(t - h), now = flight.At(t), after = flight.At(t + h);
            const TPlace a = PlaceOf(before, c.Options), b = PlaceOf(after, c.Options);
            // The 0.5 s span of the central difference turns metres moved into m/s.
            const double vNorth = (b.North - a.North) / (2 * h), vEast = (b.East - a.East) / (2 * h);
            // Alt is in millimetres.
            const double climb = (after.GlobalPosition.Alt - before.GlobalPosition.Alt) / 1000.0 / (2 * h);
            const double speed = std::hypot(vNorth, vEast);

            // Vx and Vy are in cm/s. The tolerance grows with speed: at 12 m/s it is 0.03 + 0.12 =
            // 0.15 m/s.
            EXPECT_NEAR(now.GlobalPosition.Vx / 100.0, vNorth, 0.03 + 0.01 * speed);
            EXPECT_NEAR(now.GlobalPosition.Vy / 100.0, vEast, 0.03 + 0.01 * speed);
            // A plane's climb starts at the end of its take-off run, where a difference quotient lags a little.
            EXPECT_NEAR(now.GlobalPosition.Vz / 100.0, -climb, 0.05);
            EXPECT_NEAR(now.VFRHud.Climb, climb, 0.05);
            EXPECT_NEAR(now.VFRHud.Groundspeed, speed, 0.03 + 0.01 * speed);
            EXPECT_NEAR(now.GPSRaw.Vel / 100.0, speed, 0.03 + 0.01 * speed);
            if (c.Options.Type == TSimVehicleType::Plane) {   // no wind: the air moves past as the ground does
                // The airspeed expected is the three-dimensional speed, ground speed combined with
                // climb.
                EXPECT_NEAR(now.VFRHud.Airspeed, std::hypot(speed, climb), 0.05 + 0.01 * speed);
            }
        }
    }
}

TEST(SimFlight, FlyingTypesBankForTheTurnAndPlanesPitchForTheClimb)
{
    // With h = 1 and 12 m/s on a 150 m circle, the chord turns about 4.6° between checks.
    constexpr double h = 1;   // long chords, so that the turn between them is well above the rounding
    for (const TCase& c : Cases) {
        const TSimFlight flight(c.Options);
        for (double t = 10; t <= 60; t += 5) {
            SCOPED_TRACE(testing::Message() << c.Name << " at " << t << " s");
            const TFakeTelemetry now = flight.At(t);
            const TPlace a = PlaceOf(flight.At(t - h), c.Options), b = PlaceOf(now, c.Options),
                         d = PlaceOf(flight.At(t + h), c.Options);
            // Bearings grow clockwise from north, so a positive rate means a clockwise turn seen
            // from above.
            const double turnRate = AngleDiff(DirectionDeg(b, d), DirectionDeg(a, b)) * Pi / 180 / h;   // rad/s
            // The centripetal acceleration v·ω that a coordinated turn balances with tan(roll) ×
            // G. On a 150 m circle at 12 m/s, ω = 0.08 rad/s, the acceleration is 0.96 m/s², and
            // the roll is about 5.6°.
            const double sideways = now.VFRHud.Groundspeed * turnRate;
            if (Flies(c)) {
                EXPECT_GT(turnRate, 0) << "clockwise";
                EXPECT_NEAR(std::tan(now.Attitude.Roll) * G, sideways, 0.03 * sideways);
            } else {
                EXPECT_EQ(now.Attitude.Roll, 0);
                EXPECT_EQ(now.Attitude.Pitch, 0);
                EXPECT_EQ(now.VFRHud.Climb, 0);
            }
            if (c.Options.Type == TSimVehicleType::Plane) {
                // Pitch has to equal the flight path angle, so tan(pitch) × ground speed gives the
                // climb within 0.02 m/s.
                EXPECT_NEAR(std::tan(now.Attitude.Pitch) * now.VFRHud.Groundspeed, now.VFRHud.Climb, 0.02);
            }
        }
    }
}

TEST(SimFlight, BatteryDrainsAndNeverRecovers)
{
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        const TSimFlight flight(c.Options);
        // At time 0 the battery is full: 12600 mV within 50, and 100 %.
        const TFakeSysStatus start = flight.At(0).SysStatus;
        EXPECT_NEAR(start.VoltageBattery, 12600, 50);
        EXPECT_EQ(start.BatteryRemaining, 100);
        TFakeSysStatus last = start;
        // EXPECT_LE lets a half-second step stay level. The strict checks after the loop make sure
        // the battery does fall overall.
        for (double t = 0.5; t <= 60; t += 0.5) {
            const TFakeSysStatus now = flight.At(t).SysStatus;
            EXPECT_LE(now.VoltageBattery, last.VoltageBattery) << t;
            EXPECT_LE(now.BatteryRemaining, last.BatteryRemaining) << t;
            if (Flies(c) && t >= 10) {
                // 1000–2000 centiamperes is 10–20 A, expected only once the flying types are under
                // way.
                EXPECT_GE(now.CurrentBattery, 1000) << t;   // centiamperes
                EXPECT_LE(now.CurrentBattery, 2000) << t;
            }
            last = now;
        }
        EXPECT_LT(last.VoltageBattery, start.VoltageBattery);
        EXPECT_LT(last.BatteryRemaining, start.BatteryRemaining);
    }
}

TEST(SimFlight, StaysOnItsCircuitAndHoldsItsHeight)
{
    for (const TCase& c : Cases) {
        const TSimFlight flight(c.Options);
        // HomeAltitude is in metres and positions are in millimetres. The copter's 400 m gives
        // 400000.
        const int32_t homeMm = static_cast<int32_t>(c.Options.HomeAltitude * 1000);
        for (double t = 0; t <= 60; t += 1) {
            SCOPED_TRACE(testing::Message() << c.Name << " at " << t << " s");
            const TFakeTelemetry now = flight.At(t);
            const TPlace p = PlaceOf(now, c.Options);
            // The vehicle may stray at most 5 m outside the circuit radius.
            EXPECT_LE(std::hypot(p.North, p.East), c.Options.Radius + 5);
            // The absolute and relative altitudes must differ by the home altitude, within 1 mm of
            // rounding.
            EXPECT_NEAR(now.GlobalPosition.Alt - now.GlobalPosition.RelativeAlt, homeMm, 1);
            if (!Flies(c)) {
                EXPECT_EQ(now.GlobalPosition.Alt, homeMm);
            } else if (t >= 40) {   // climbed to about 50 m, and wanders gently around it
                EXPECT_NEAR(now.GlobalPosition.RelativeAlt / 1000.0, 50, 5);
                EXPECT_NEAR(now.VFRHud.Alt, c.Options.HomeAltitude + 50, 5);
            }
        }
    }
}

TEST(SimFlight, NavigationPointsAtTheMissionsWaypointsInTurn)
{
    constexpr double step = 0.25;
    for (const TCase& c : Cases) {
        const TSimFlight flight(c.Options);
        const std::vector<TFakeMissionItem> mission = flight.Mission();
        // Item 0 is home, and items 1 to 4 are the waypoints NextWaypoint cycles through.
        ASSERT_EQ(mission.size(), 5u);
        EXPECT_EQ(mission[0].Command, 16);
        EXPECT_FLOAT_EQ(mission[0].X, static_cast<float>(c.Options.HomeLatitude));
        EXPECT_FLOAT_EQ(mission[0].Y, static_cast<float>(c.Options.HomeLongitude));

        // Over the time of a lap (less what the start from rest costs) each waypoint comes up in order, and is
        // only left behind once reached. Mission items carry single-precision degrees: a metre or so off.
        const double lap = 2 * Pi * c.Options.Radius / c.Options.Speed;
        // For the copter, 2 + 1.5 = 3.5 m.
        const double metres = 2 + 0.01 * c.Options.Radius;
        // The order starts with the waypoint at time 0, and each change is appended. It must read
        // 1, 2, 3, 4 and then wrap to 1 within the lap.
        std::vector<uint16_t> order{flight.NextWaypoint(0)};
        for (double t = 0; t <= lap; t += step) {
            SCOPED_TRACE(testing::Message() << c.Name << " at " << t << " s");
            const uint16_t seq = flight.NextWaypoint(t);
            ASSERT_GE(seq, 1);
            ASSERT_LE(seq, 4);
            const TFakeTelemetry now = flight.At(t);
            const TPlace at = PlaceOf(now, c.Options);
            TFakeTelemetry there;
            // The item's float degrees go back into the 1e-7 integer form so that PlaceOf can
            // place the target.
            there.GlobalPosition.Lat = static_cast<int32_t>(std::lround(mission[seq].X * 1e7));
            there.GlobalPosition.Lon = static_cast<int32_t>(std::lround(mission[seq].Y * 1e7));
            const TPlace target = PlaceOf(there, c.Options);
            const double distance = std::hypot(target.North - at.North, target.East - at.East);
            EXPECT_NEAR(std::hypot(target.North, target.East), c.Options.Radius, metres) << "on the circuit";
            EXPECT_NEAR(now.NavControllerOutput.WpDist, distance, metres);
            // Close to the target the bearing swings quickly, so it is checked only beyond five
            // tolerances. The allowed error adds the angle a tolerance subtends there: at exactly
            // 5 × metres it is 1° + 0.2 rad, about 12.5°.
            if (distance > 5 * metres) {
                EXPECT_NEAR(AngleDiff(now.NavControllerOutput.TargetBearing, DirectionDeg(at, target)), 0,
                            1 + metres / distance * 180 / Pi);
            }
            if (seq != order.back()) {
                // When the target changes, the distance one step earlier must be under one step's
                // travel plus the tolerance. For the copter that is 3 + 3.5 = 6.5 m.
                EXPECT_LT(flight.At(t - step).NavControllerOutput.WpDist, c.Options.Speed * step + metres) << "reached";
                order.push_back(seq);
            }
        }
        EXPECT_EQ(order, (std::vector<uint16_t>{1, 2, 3, 4, 1}));
    }
}

// What the autopilot reports of itself: the calibrations its parameters hold, the barometer its pressure
// message shows, and an attitude estimator's small drift and errors, nothing like the attitude itself.
TEST(SimFlight, TheAutopilotsOwnReportsAgreeWithItsParametersAndItsBarometer)
{
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        const TSimFlight flight(c.Options);
        const std::vector<TFakeParam> params = SimVehicleOptions(c.Options).Params;
        const auto param = [&](const std::string& Name) {
            const auto it = std::find_if(params.begin(), params.end(), [&](const TFakeParam& P) { return P.Name == Name; });
            // A missing parameter gives NaN, which equals nothing, so a wrong name fails the
            // EXPECT_EQ checks below.
            return it == params.end() ? std::nanf("") : it->Value;
        };
        // 130 s lies beyond a lap for every case, so the reports are checked on a second circuit
        // too.
        for (double t : {0.0, 40.0, 130.0}) {
            const TFakeTelemetry m = flight.At(t);
            const TFakeSensorOffsets& o = m.SensorOffsets;
            // RawPress is compared with PressAbs × 100, within 1.
            EXPECT_NEAR(o.RawPress, m.ScaledPressure.PressAbs * 100, 1) << t;
            EXPECT_NEAR(o.RawTemp, m.ScaledPressure.Temperature, 1) << t;
            EXPECT_EQ(o.GyroCalY, param("INS_GYROFFS_Y"));
            EXPECT_EQ(o.AccelCalZ, param("INS_ACCOFFS_Z"));
            // MagOfsX holds a whole number, so the parameter is compared truncated.
            EXPECT_EQ(o.MagOfsX, std::trunc(param("COMPASS_OFS_X")));
            EXPECT_GT(o.MagDeclination, 0) << "east of north at home";
            EXPECT_LT(o.MagDeclination, 0.1);

            for (float omega : {m.AHRS.OmegaIx, m.AHRS.OmegaIy, m.AHRS.OmegaIz}) {
                // Each drift term must be nonzero, yet below 1e-3.
                EXPECT_NE(omega, 0);
                EXPECT_LT(std::abs(omega), 1e-3) << "a drift estimate, not a rate";
            }
            EXPECT_GT(m.AHRS.ErrorRP, 0);
            EXPECT_LT(m.AHRS.ErrorRP, 0.05);
            EXPECT_GT(m.AHRS.ErrorYaw, 0);
            EXPECT_LT(m.AHRS.ErrorYaw, 0.05);

            EXPECT_GT(m.MemInfo.FreeMem, 1024) << "bytes";
            EXPECT_NEAR(m.HWStatus.Vcc, 5000, 250) << "mV";
            // The flight has no wind: at most an estimator's error, and none from a rover.
            EXPECT_LT(m.Wind.Speed, Flies(c) ? 1.0f : 1e-6f);
            // The copter and rover leave Radio at its defaults, and those must come back unchanged
            // too.
            EXPECT_EQ(m.Radio.Rssi, c.Options.Radio.Rssi);
            EXPECT_EQ(m.Radio.RemRssi, c.Options.Radio.RemRssi);
        }
    }
}
