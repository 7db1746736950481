#pragma once
// The Earth model: the WGS 84 ellipsoid, geodetic to Earth-centred coordinates, the geocentric radius and
// normal gravity, and the degree-minute-second texts shown for a position. It sits below the sensors,
// which place the home position with it, and the world, which places everything else.
//
// Angles are radians and heights metres above the ellipsoid.

#include <string>

constexpr double EarthSemiMajorAxis = 6378137;           // a, the equatorial radius
constexpr double EarthSemiMinorAxis = 6356752.314245179; // b, the polar radius
constexpr double EarthMeanRadius = 6371008.771415059;    // (2a + b) / 3
constexpr double EarthEccentricitySquared = 0.0066943799901413165;
extern const double EarthEccentricity;                   // e, the first eccentricity

constexpr double DegreesToRadians = 0.017453292519943295;
constexpr double RadiansToDegrees = 57.29577951308232;

// N = a / sqrt(1 - e² sin² φ): the radius of curvature in the prime vertical at Latitude.
double PrimeVerticalRadius(double Latitude);

// Earth-centred, Earth-fixed coordinates: X towards longitude 0 on the equator, Y towards 90° east, Z
// towards the north pole. N is the prime vertical radius of the latitude and e the eccentricity.
void GeodeticToCartesian(double N, double e, double Longitude, double Latitude, double Height, double& X, double& Y,
                         double& Z);

// Gravity at sea level, m/s².
float NormalGravity(double Latitude);
// The distance from the Earth's centre to the ellipsoid at Latitude.
float GeocentricRadius(double Latitude);
// Gravity at Height above the ellipsoid, m/s².
float GravityAtHeight(double Latitude, double Height);

// "E-5°43'46.481''": hemisphere, degrees, minutes and seconds, in UTF-8. 0 is west and north.
std::string FormatLongitude(double Longitude);
std::string FormatLatitude(double Latitude);
