#include "Astrophysics.h"

#include "Geodesy.h"

#include <cmath>
#include <cstdint>
#include <numbers>

namespace {

// 2000-01-01 12:00 UTC, 946728000 s after the Unix epoch.
constexpr std::int64_t J2000TimeStamp = UnixEpochTimeStamp + 946728000ll * TimeStampTicksPerSecond;
static_assert(J2000TimeStamp == 125912016000000000);
constexpr double TicksPerDay = 86400.0 * TimeStampTicksPerSecond;

double Wrap(double Value, double Period)
{
    double wrapped = std::fmod(Value, Period);
    if (wrapped < 0)
        wrapped += Period;
    return wrapped < Period ? wrapped : 0;   // a tiny negative remainder rounds up to the full period
}

double WrapDegrees(double Degrees) { return Wrap(Degrees, 360); }
double WrapRadians(double Radians) { return Wrap(Radians, 2 * std::numbers::pi); }

} // namespace

double DaysSinceJ2000(TTimeStamp Stamp)
{
    // Signed, so that stamps before J2000 give negative days rather than a wrapped unsigned difference.
    return static_cast<double>(static_cast<std::int64_t>(Stamp) - J2000TimeStamp) / TicksPerDay;
}

TSunPosition SunPosition(double Days)
{
    const double g = WrapDegrees(357.528 + 0.9856003 * Days) * DegreesToRadians;   // mean anomaly
    const double L = WrapDegrees(280.46 + 0.9856474 * Days);                        // mean longitude
    const double lambda = (L + 1.915 * std::sin(g) + 0.02 * std::sin(2 * g)) * DegreesToRadians;
    const double epsilon = (23.439 - 0.0000004 * Days) * DegreesToRadians;

    TSunPosition sun;
    sun.RightAscension = WrapRadians(std::atan2(std::cos(epsilon) * std::sin(lambda), std::cos(lambda)));
    sun.Declination = std::asin(std::sin(epsilon) * std::sin(lambda));
    sun.Distance = 1.00014 - 0.01671 * std::cos(g) - 0.00014 * std::cos(2 * g);
    const double cosDeclination = std::cos(sun.Declination);
    sun.X = sun.Distance * cosDeclination * std::cos(sun.RightAscension);
    sun.Y = sun.Distance * cosDeclination * std::sin(sun.RightAscension);
    sun.Z = sun.Distance * std::sin(sun.Declination);
    return sun;
}

double GreenwichSiderealAngle(double Days)
{
    // 360.98564736629 n split as 360 n + 0.98564736629 n: the whole turns are dropped before they cost
    // precision decades away from J2000.
    const double dayFraction = Days - std::floor(Days);
    return WrapRadians((280.46061837 + 360 * dayFraction + 0.98564736629 * Days) * DegreesToRadians);
}
