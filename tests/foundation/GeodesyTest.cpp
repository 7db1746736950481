// The Earth model against values computed elsewhere: Earth-centred coordinates from GeographicLib's
// CartConvert (tests/data/geodesy/cartconvert.sh), gravity and radius from the closed formulas.

#include "Geodesy.h"

#include <gtest/gtest.h>

TEST(Geodesy, EarthCentredCoordinatesAgreeWithAnIndependentImplementation)
{
    // The cases take in the equator, the north pole, a point beside the south pole at negative
    // height and a longitude just west of zero, so that every sign of x, y and z is exercised.
    struct Case {
        double latitude, longitude, height;   // degrees, metres
        double x, y, z;                       // CartConvert
    } cases[] = {
        {45, 5, 100, 4500470.523260, 393740.151318, 4487419.119544},
        {0, 0, 0, 6378137.000000, 0.000000, 0.000000},
        {90, 0, 0, 0.000000, 0.000000, 6356752.314245},
        {-33.8688, 151.2093, 58, -4646093.477288, 2553229.535817, -3534404.710910},
        {51.4779, -0.0015, 45.5, 3980600.844027, -104.211886, 4966867.049039},
        {-89.99, -179.5, -30, -1116.892024, -9.746969, -6356722.216774},
    };
    for (const auto& c : cases) {
        // The cases are in degrees and the functions take radians.
        const double latitude = c.latitude * DegreesToRadians, longitude = c.longitude * DegreesToRadians;
        double x, y, z;
        // Longitude is passed before latitude, and the prime vertical radius is computed for the
        // same latitude first.
        GeodeticToCartesian(PrimeVerticalRadius(latitude), EarthEccentricity, longitude, latitude, c.height, x, y, z);
        // 1e-5 m is ten micrometres, and the message names the failing case.
        EXPECT_NEAR(x, c.x, 1e-5) << c.latitude << " " << c.longitude;
        EXPECT_NEAR(y, c.y, 1e-5) << c.latitude << " " << c.longitude;
        EXPECT_NEAR(z, c.z, 1e-5) << c.latitude << " " << c.longitude;
    }
    // a / sqrt(1 - e² sin²φ) with e² ≈ 0.0066944 and sin²45° = 0.5 gives 6378137 / sqrt(0.9966528)
    // ≈ 6388838.29 m.
    EXPECT_NEAR(PrimeVerticalRadius(45 * DegreesToRadians), 6388838.290, 1e-3);
    EXPECT_NEAR(EarthEccentricity, 0.0818191908426215, 1e-15);
}

// EXPECT_FLOAT_EQ allows four float steps. One step is about 1e-6 near 9.8 and 0.5 m near 6.4e6 m.
TEST(Geodesy, GravityAndRadiusAtLatitudeAndHeight)
{
    EXPECT_FLOAT_EQ(NormalGravity(0), 9.780327f);
    EXPECT_FLOAT_EQ(NormalGravity(45 * DegreesToRadians), 9.8061998770458f);
    EXPECT_FLOAT_EQ(NormalGravity(90 * DegreesToRadians), 9.832186205884799f);
    EXPECT_FLOAT_EQ(GeocentricRadius(0), 6378137.0f);
    EXPECT_FLOAT_EQ(GeocentricRadius(90 * DegreesToRadians), 6356752.314245179f);
    EXPECT_FLOAT_EQ(GeocentricRadius(45 * DegreesToRadians), 6367489.543863465f);
    // One kilometre up at 45° lowers gravity by about 0.00308 m/s² from 9.8062.
    EXPECT_FLOAT_EQ(GravityAtHeight(45 * DegreesToRadians, 1000), 9.80312051893128f);
}

TEST(Geodesy, PositionTexts)
{
    // 59.9996 seconds rounds to 60.000 at three decimals.
    const double justUnder11 = (10 + 59 / 60.0 + 59.9996 / 3600) * DegreesToRadians;
    // 0.1 rad is 5.7296°; 0.7296° is 43.775' and 0.775' is 46.48'', so the text reads
    // 5°43'46.481''. The sign of the angle picks E or W and N or S, and zero is expected as W and
    // as N.
    struct Case {
        std::string text, expected;
    } cases[] = {
        {FormatLongitude(0.1), "E-5\u00B043'46.481''"},
        {FormatLatitude(-0.5), "S-28\u00B038'52.403''"},
        {FormatLongitude(0), "W-0\u00B00'0.000''"},
        {FormatLatitude(0), "N-0\u00B00'0.000''"},
        {FormatLongitude(-0.1), "W-5\u00B043'46.481''"},
        {FormatLatitude(justUnder11), "N-10\u00B059'60.000''"},   // no carry into the minutes
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, c.expected);
}
