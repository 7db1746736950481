#include "Velt.World.AirData.h"

#include <algorithm>
#include <cmath>
#include <limits>

double SaturationVapourPressure(double T)
{
    const double p = 0.99999683 +
                     T * (-0.90826951e-2 +
                          T * (0.78736169e-4 +
                               T * (-0.61117958e-6 +
                                    T * (0.43884187e-8 +
                                         T * (-0.29883885e-10 + T * (0.21874425e-12 + T * (-0.17892321e-14 + T * (0.11112018e-16 + T * -0.30994571e-19))))))));
    return 6.1078 / std::pow(p, 8);
}

float AirDensity(float Temperature, float Humidity, float StaticPressure)
{
    const double kelvin = Temperature + 273.15;
    if (!(StaticPressure > 0) || !(kelvin > 0) || !std::isfinite(Humidity))
        return -1;
    const double vapour = SaturationVapourPressure(Temperature) * 100 * std::clamp(Humidity, 0.0f, 100.0f) / 100;
    return static_cast<float>((StaticPressure - vapour) / (287.05 * kelvin) + vapour / (461.495 * kelvin));
}

float DensityAltitude(float Density)
{
    if (!(Density > 0))
        return std::numeric_limits<float>::quiet_NaN();
    const double h = (44.3308 - 42.2665 * std::pow(Density, 0.234969)) * 1000;
    return static_cast<float>(h * 6356766 / (6356766 - h));
}

float MachNumber(float DynamicPressure, float StaticPressure)
{
    if (!(StaticPressure > 0) || !std::isfinite(DynamicPressure))
        return -1;
    const double ratio = std::max<double>(DynamicPressure, 0) / StaticPressure + 1;
    if (!std::isfinite(ratio))
        return -1;
    double mach = std::sqrt(5 * (std::pow(ratio, 2.0 / 7) - 1));
    // Supersonic: the Rayleigh pitot formula, solved by repeating it until it settles. 20 rounds are far
    // more than it takes; a pressure that never lets it settle must not hang the HUD.
    if (mach <= 1)
        return static_cast<float>(mach);
    for (int round = 0; round < 20; ++round) {
        const double next = 0.88128485 * std::sqrt(ratio * std::pow(1 - 1 / (7 * mach * mach), 2.5));
        const bool settled = std::abs(static_cast<float>(next) - static_cast<float>(mach)) <= 0.1f;
        mach = next;
        if (settled)
            break;
    }
    return static_cast<float>(mach);
}

float EquivalentAirSpeed(float DynamicPressure)
{
    return std::sqrt(2 * std::max(DynamicPressure, 0.0f) / SeaLevelDensity);
}

float TrueAirSpeed(float EquivalentAirSpeed, float Mach, float Density, float StaticPressure)
{
    if (Mach < 0 || !(Density > 0))
        return -1;
    if (Mach < 1)
        return EquivalentAirSpeed * std::sqrt(SeaLevelDensity / Density);
    // At Mach 1 the impact pressure is (1.2^3.5 - 1) times the static one; the subsonic formula's speed
    // there, scaled by the Mach number, carries on without a jump.
    const double atMach1 = std::sqrt(2 * (std::pow(1.2, 3.5) - 1) * StaticPressure / Density);
    return static_cast<float>(Mach * atMach1);
}
