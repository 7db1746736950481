#pragma once
// Where the sun stands, to light and shade the scene. The low-precision solar formulas of the Astronomical
// Almanac are good to about 0.01° between 1950 and 2050, far more than shading needs.
//
// Days count from J2000, 2000-01-01 12:00 UTC; UTC stands in for terrestrial time, about a minute off.

#include "System.Time.h"

// Fractional days from 2000-01-01 12:00 UTC to Stamp; negative before it.
double DaysSinceJ2000(TTimeStamp Stamp);

struct TSunPosition {
    double X, Y, Z;        // astronomical units, Earth-centred equatorial: X to the vernal equinox, Z to the pole
    double Distance;       // astronomical units
    double RightAscension; // radians in [0, 2π)
    double Declination;    // radians, north positive
};

TSunPosition SunPosition(double Days);

// The angle from the vernal equinox to the Greenwich meridian, radians in [0, 2π): turns the equatorial
// frame into the Earth-fixed one.
double GreenwichSiderealAngle(double Days);
