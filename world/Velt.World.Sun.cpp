#include "Velt.World.Sun.h"

#include "Astrophysics.h"
#include "Render.Math.h"

#include <cmath>
#include <numbers>

namespace {

TLightData SunLightData()
{
    TLightData data;
    data.Type = 1;   // a point light
    data.Diffuse = {1, 1, 0.8f, 1};
    data.Specular = {1, 1, 1, 1};
    data.Ambient = {0, 0, 0, 0};
    data.Position = {0, AstronomicalUnit, 0};
    data.Range = std::numbers::sqrt2 * AstronomicalUnit;
    data.Falloff = 1;
    data.Attenuation0 = 1;
    data.Theta = 0;
    data.Phi = std::numbers::pi / 2;
    return data;
}

} // namespace

TVector3 SunInEarthFrame(TTimeStamp Time)
{
    const double days = DaysSinceJ2000(Time);
    const TSunPosition sun = SunPosition(days);
    // The Earth turns by the sidereal angle, not by the time of day: that would leave the sun off by its
    // right ascension, six hours in June.
    const double theta = GreenwichSiderealAngle(days);
    const double x = sun.X * std::cos(theta) + sun.Y * std::sin(theta);
    const double y = -sun.X * std::sin(theta) + sun.Y * std::cos(theta);
    return {y, x, sun.Z};
}

TSunLight::TSunLight(TScenery& Scenery, TEarthSpacialObject* Earth) : TLight(Scenery), FEarth(Earth)
{
    SetName("Sun");
    SetData(SunLightData());
    SetPosition({0, AstronomicalUnit, 0});
    SetOrientation({0, -1, 0});
}

HRESULT TSunLight::ComputeLocalTransformation(TMatrix4& Matrix)
{
    TTimeStamp now = Clock ? Clock() : CurrentTimeStamp();
    // Shadow volumes are built again whenever the light moves: with them, the sun moves once a minute.
    if (Shadows().Contains(stShadowVolume))
        now -= now % (60 * TimeStampTicksPerSecond);
    const double rz = GreenwichSiderealAngle(DaysSinceJ2000(now));
    if (rz == FLastRz && !WorldSpaceUpdated()) {
        Matrix = Transformation();
        return S_OK;
    }
    FLastRz = rz;
    const TVector3 at = SunInEarthFrame(now) * AstronomicalUnit;
    MoveTo(at.x, at.y, at.z);
    Matrix = MatrixTranslation(at.x, at.y, at.z);
    return S_OK;
}
