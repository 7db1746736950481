#pragma once
// The air-data model of an aircraft: density from temperature, humidity and pressure, the density altitude,
// the Mach number from the pressures, and the airspeeds. Units: °C, percent, pascals, metres, metres per
// second. A speed, density or Mach number that cannot be had (no static pressure yet: the sensor has not
// reported) is -1; an altitude that cannot be had is NaN, since any altitude may be negative.

constexpr float SeaLevelDensity = 1.225f;   // kg/m³, of the standard atmosphere
constexpr float StandardGravity = 9.80665f;

// The saturation vapour pressure over water in hectopascals, by Herman Wobus' polynomial.
double SaturationVapourPressure(double Temperature);
// kg/m³; -1 when the pressure is not above 0 or the temperature is at or below absolute zero.
float AirDensity(float Temperature, float Humidity, float StaticPressure);
// The geometric altitude of the standard atmosphere with this density; NaN for a density that is not above 0.
float DensityAltitude(float Density);
// The Mach number of a flow with this dynamic (impact minus static) pressure; -1 when the static pressure is
// not above 0. A negative dynamic pressure counts as 0.
float MachNumber(float DynamicPressure, float StaticPressure);
// sqrt(2 q / ρ₀); a negative dynamic pressure counts as 0.
float EquivalentAirSpeed(float DynamicPressure);
// Below Mach 1 the equivalent airspeed corrected for the density. From Mach 1 on, the Mach number times the
// speed the subsonic formula gives at Mach 1 (from the static pressure and the density, so from the
// absolute temperature): no jump at Mach 1. -1 when the Mach number or the density cannot be had.
float TrueAirSpeed(float EquivalentAirSpeed, float Mach, float Density, float StaticPressure);
