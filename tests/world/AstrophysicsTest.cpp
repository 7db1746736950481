// The sun's position against almanac values: equinoxes and solstices give the sun's direction, and the
// sidereal angle keeps its period.

#include "Astrophysics.h"

#include "Geodesy.h"
#include "System.Time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

TEST(Astrophysics, DaysCountFromNoonOfTheFirstOfJanuary2000)
{
    // The fields follow the SYSTEMTIME order: year, month, weekday (left 0), day, hour, minute,
    // second, milliseconds, in UTC.
    struct Case {
        TSystemTime time;
        double days;
    } cases[] = {
        {{2000, 1, 0, 1, 12, 0, 0, 0}, 0},
        {{2000, 1, 0, 2, 0, 0, 0, 0}, 0.5},
        {{1999, 12, 0, 31, 12, 0, 0, 0}, -1},
        {{2024, 3, 0, 20, 3, 6, 0, 0}, 8844 + (15 * 60 + 6) / 1440.0},
    };
    // For the last case, 2024-03-20 at 12:00 is 8845 days after J2000. A time of 03:06 is 8 h 54
    // min earlier, which is written as 8844 days plus 15 h 6 min.
    for (const auto& c : cases)
        EXPECT_NEAR(DaysSinceJ2000(SystemTimeToTimeStamp(c.time)), c.days, 1e-9) << c.time.wYear << "-" << c.time.wMonth;
}

TEST(Astrophysics, DistanceAtJ2000)
{
    // 1.00014 - 0.01671 cos 357.528° - 0.00014 cos 715.056°: two days before perihelion.
    EXPECT_NEAR(SunPosition(0).Distance, 0.98331, 1e-5);
}

TEST(Astrophysics, SunStandsAtTheEquinoxesAndSolsticesOfTheAlmanac)
{
    // At the solstices the declination is plus or minus the obliquity, and at the equinoxes it is
    // 0.
    const double obliquity = 23.44;
    struct Case {
        TSystemTime time;                     // UTC, from the almanac
        double rightAscension, declination;   // degrees
    } cases[] = {
        {{2000, 3, 0, 20, 7, 35, 0, 0}, 0, 0},
        {{2000, 6, 0, 21, 1, 48, 0, 0}, 90, obliquity},
        {{2000, 9, 0, 22, 17, 27, 0, 0}, 180, 0},
        {{2000, 12, 0, 21, 13, 37, 0, 0}, 270, -obliquity},
        {{1990, 6, 0, 21, 15, 33, 0, 0}, 90, obliquity},
        {{2024, 3, 0, 20, 3, 6, 0, 0}, 0, 0},
        {{2024, 12, 0, 21, 9, 20, 0, 0}, 270, -obliquity},
    };
    // The tolerance is 0.05° in radians, and it also serves for the unit-vector components below.
    const double tolerance = 0.05 * DegreesToRadians;
    for (const auto& c : cases) {
        const TSunPosition sun = SunPosition(DaysSinceJ2000(SystemTimeToTimeStamp(c.time)));
        const double alpha = c.rightAscension * DegreesToRadians, delta = c.declination * DegreesToRadians;
        EXPECT_NEAR(sun.Declination, delta, tolerance) << c.time.wYear << "-" << c.time.wMonth;
        // std::remainder wraps the difference into [-π, π], so a right ascension just under 2π
        // still counts as near 0.
        EXPECT_NEAR(std::remainder(sun.RightAscension - alpha, 2 * std::numbers::pi), 0, tolerance)
            << c.time.wYear << "-" << c.time.wMonth;
        // The direction must agree with the angles and the length with the distance.
        EXPECT_NEAR(sun.X / sun.Distance, std::cos(delta) * std::cos(alpha), tolerance) << c.time.wYear;
        EXPECT_NEAR(sun.Y / sun.Distance, std::cos(delta) * std::sin(alpha), tolerance) << c.time.wYear;
        EXPECT_NEAR(sun.Z / sun.Distance, std::sin(delta), tolerance) << c.time.wYear;
        // The three-argument std::hypot gives the vector's length, which must equal Distance
        // almost exactly.
        EXPECT_NEAR(std::hypot(sun.X, sun.Y, sun.Z), sun.Distance, 1e-12) << c.time.wYear;
    }
}

TEST(Astrophysics, SiderealAngleTurnsOnceASiderealDay)
{
    // One sidereal day is 360/360.9856… ≈ 0.99727 solar days.
    const double siderealDay = 360 / 360.98564736629;   // days
    const double atJ2000 = 280.46061837 * DegreesToRadians;
    struct Case {
        double siderealDays, angle;   // radians
    } cases[] = {
        {0, atJ2000},
        {1, atJ2000},
        {-1, atJ2000},
        {0.25, atJ2000 + std::numbers::pi / 2 - 2 * std::numbers::pi},   // past a full turn
        {-0.5, atJ2000 - std::numbers::pi},
        {9000.5, atJ2000 - std::numbers::pi},
    };
    for (const auto& c : cases) {
        // The case is given in sidereal days and converted to days, so each whole number returns
        // the angle at J2000.
        const double angle = GreenwichSiderealAngle(c.siderealDays * siderealDay);
        EXPECT_NEAR(angle, c.angle, 1e-9) << c.siderealDays;
        // Every result must lie in [0, 2π), including those for negative days.
        EXPECT_GE(angle, 0) << c.siderealDays;
        EXPECT_LT(angle, 2 * std::numbers::pi) << c.siderealDays;
    }
}
