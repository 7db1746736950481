/*
 * Turns latitude, longitude and height on the ellipsoid into Earth-centred coordinates, derives
 * the local radius and gravity from the latitude alone, and renders angles as hemisphere, degree,
 * minute and second text.
 */
#include "Geodesy.h"

#include "System.Format.h"

#include <cmath>

// This is not constexpr because std::sqrt is not, so it is computed once when the program starts.
const double EarthEccentricity = std::sqrt(EarthEccentricitySquared);

double PrimeVerticalRadius(double Latitude)
{
    const double s = std::sin(Latitude);
    return EarthSemiMajorAxis / std::sqrt(1 - EarthEccentricitySquared * s * s);
}

void GeodeticToCartesian(double N, double e, double Longitude, double Latitude, double Height, double& X, double& Y, double& Z)
{
    const double cosLatitude = std::cos(Latitude);
    // With N = PrimeVerticalRadius(0) = a and longitude, latitude and height all 0, this gives X =
    // 6378137, Y = 0 and Z = 0.
    X = (N + Height) * cosLatitude * std::cos(Longitude);
    Y = (N + Height) * cosLatitude * std::sin(Longitude);
    Z = (N * (1 - e * e) + Height) * std::sin(Latitude);
}

float NormalGravity(double Latitude)
{
    const double s = std::sin(Latitude), s2 = std::sin(2 * Latitude);
    return static_cast<float>(9.780327 * (1 + 0.0053024 * s * s - 0.0000058 * s2 * s2));
}

float GeocentricRadius(double Latitude)
{
    constexpr double a = EarthSemiMajorAxis, b = EarthSemiMinorAxis;
    const double c = std::cos(Latitude), s = std::sin(Latitude);
    const double a2c = a * a * c, b2s = b * b * s, ac = a * c, bs = b * s;
    // At the equator c = 1 and s = 0, so the root reduces to a⁴ / a², which is a; at a pole it is
    // b.
    return static_cast<float>(std::sqrt((a2c * a2c + b2s * b2s) / (ac * ac + bs * bs)));
}

float GravityAtHeight(double Latitude, double Height)
{
    const double r = GeocentricRadius(Latitude);
    // Gravity falls with the square of the distance from the centre; at Height 0 the ratio is 1
    // and sea-level gravity comes back.
    const double ratio = r / (r + Height);
    return static_cast<float>(NormalGravity(Latitude) * ratio * ratio);
}

namespace {

std::string FormatAngle(const char* Hemisphere, double Angle)
{
    // For 0.1 rad: 5.7296° gives 5 degrees, then 43.77 minutes gives 43, then 46.481 seconds. The
    // sign is dropped here and only Hemisphere carries it.
    const double d = std::fabs(Angle * RadiansToDegrees);
    const double degrees = std::trunc(d);
    const double m = (d - degrees) * 60;
    const double minutes = std::trunc(m);
    const double seconds = (m - minutes) * 60;
    // Seconds that round up to 60 are shown as 60.000: the text never carries into the minutes.
    return Format("%s-%d\u00B0%d'%.3f''", Hemisphere, static_cast<int>(degrees), static_cast<int>(minutes), seconds);
}

} // namespace

std::string FormatLongitude(double Longitude)
{
    return FormatAngle(Longitude > 0 ? "E" : "W", Longitude);
}

std::string FormatLatitude(double Latitude)
{
    return FormatAngle(Latitude < 0 ? "S" : "N", Latitude);
}
