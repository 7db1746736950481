// The air-data model: density, density altitude, Mach number and airspeeds at the edges a sensor gives
// (nothing reported yet, a negative dynamic pressure, supersonic flow below freezing), and the aircraft's
// defaults built from its getters.

#include "WorldFixture.h"

#include "Velt.World.AirData.h"
#include "Velt.World.Drone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

} // namespace

TEST(AirData, DensityAndDensityAltitude)
{
    const struct {
        float Temperature, Humidity, Pressure, Density, Altitude;
    } cases[] = {
        {15, 0, 101325, 1.22501f, 0},          // the standard atmosphere at sea level
        {15, 100, 101325, 1.21722f, 66},       // moist air is lighter
        {-56.5f, 0, 22632, 0.36392f, 11019},   // the tropopause, 11 km geopotential
        {15, 0, 0, -1, NaN},                   // no static pressure yet: no density, no altitude
        {-300, 0, 101325, -1, NaN},            // below absolute zero
        {-10, 0, 104000, 1.37680f, -1234},     // a cold high: the altitude is below the sea
    };
    for (const auto& c : cases) {
        const float density = AirDensity(c.Temperature, c.Humidity, c.Pressure);
        EXPECT_NEAR(density, c.Density, 2e-4) << c.Temperature << " °C " << c.Pressure << " Pa";
        if (std::isnan(c.Altitude))
            EXPECT_TRUE(std::isnan(DensityAltitude(density))) << c.Temperature << " °C " << c.Pressure << " Pa";
        else
            EXPECT_NEAR(DensityAltitude(density), c.Altitude, 20) << c.Temperature << " °C " << c.Pressure << " Pa";
    }
}

TEST(AirData, MachNumberAndAirspeeds)
{
    const struct {
        float Dynamic, Static, Temperature, Mach, Equivalent, True;
    } cases[] = {
        {0, 101325, 15, 0, 0, 0},
        {-50, 101325, 15, 0, 0, 0},                    // a negative reading counts as none
        {6500, 101325, 15, 0.2994f, 103.02f, 103.02f},   // q = 6.4 % of the static pressure: about Mach 0.3
        {6500, 0, 15, -1, 103.02f, -1},                // no static pressure: no Mach number
        {470200, 101325, -20, 2.0f, 876.2f, 719.7f},   // the pitot's 5.64 ratio of Mach 2, below freezing
    };
    for (const auto& c : cases) {
        const float mach = MachNumber(c.Dynamic, c.Static);
        EXPECT_NEAR(mach, c.Mach, c.Mach > 1 ? 0.1f : 1e-3f) << c.Dynamic << " / " << c.Static;
        const float equivalent = EquivalentAirSpeed(c.Dynamic);
        EXPECT_NEAR(equivalent, c.Equivalent, 0.1f) << c.Dynamic;
        const float density = AirDensity(c.Temperature, 0, c.Static);
        const float speed = TrueAirSpeed(equivalent, mach, density, c.Static);
        EXPECT_TRUE(std::isfinite(speed)) << c.Dynamic << " at " << c.Temperature << " °C";
        EXPECT_NEAR(speed, c.True, c.Mach > 1 ? 5.0f : 0.1f) << c.Dynamic << " at " << c.Temperature << " °C";
    }
    // A reading that is no number gives no Mach number; an absurd ratio still ends after its rounds.
    EXPECT_EQ(MachNumber(std::numeric_limits<float>::infinity(), 101325), -1);
    EXPECT_EQ(MachNumber(NaN, 101325), -1);
    EXPECT_TRUE(std::isfinite(MachNumber(3.0e38f, 1e-30f)));
}

TEST(AirData, TheTrueAirspeedDoesNotJumpAtMach1)
{
    const float pressure = 101325, atMach1 = pressure * static_cast<float>(std::pow(1.2, 3.5) - 1);
    const float density = AirDensity(15, 0, pressure);
    float speeds[2];
    for (int side = 0; side < 2; ++side) {
        const float q = atMach1 * (side ? 1.001f : 0.999f);
        const float mach = MachNumber(q, pressure);
        EXPECT_EQ(mach >= 1, side == 1);
        speeds[side] = TrueAirSpeed(EquivalentAirSpeed(q), mach, density, pressure);
    }
    EXPECT_NEAR(speeds[1], speeds[0], 1) << "just below and just above Mach 1, m/s";
}

TEST(AirData, AnAircraftWithoutReadingsHasTheStandardAtmosphereAndNoAirspeed)
{
    TWorldFixture f;
    auto* aircraft = f.Place<TAircraftDroneMesh>(0, 0, 0);
    EXPECT_EQ(aircraft->DynamicAirPressure(), 0) << "each defined by the other used to recurse without end";
    EXPECT_EQ(aircraft->ImpactAirPressure(), 101325);
    EXPECT_NEAR(aircraft->AirDensity(), 1.22501f, 1e-5);
    EXPECT_NEAR(aircraft->BarometricAltitude(), 0, 1);
    EXPECT_EQ(aircraft->SetAbsoluteAltitude(NaN), E_INVALIDARG);
    EXPECT_EQ(aircraft->AbsoluteAltitude(), 0);
    EXPECT_EQ(aircraft->Machs(), 0);
    EXPECT_EQ(aircraft->EquivalentAirSpeed(), 0);
    EXPECT_EQ(aircraft->TrueAirSpeed(), 0);
    EXPECT_EQ(aircraft->IndicatedAirSpeed(), 0);
}
