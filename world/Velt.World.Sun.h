#pragma once
// The sun: a point light an astronomical unit away, placed each frame where the sun stands over the turning
// Earth. It is a child of the Earth object, whose frame turns with the Earth, so only the sun's place in
// that frame is computed. It only shades the scene.

#include "Render.Spacial.h"
#include "System.Time.h"

#include <functional>

class TEarthSpacialObject;

constexpr double AstronomicalUnit = 149597870000;   // metres

// The sun's direction in the scene's Earth-centred axes (scene x = Earth-fixed Y, y = X, z = Z), at a
// distance in astronomical units.
TVector3 SunInEarthFrame(TTimeStamp Time);

class TSunLight : public TLight {
public:
    TSunLight(TScenery& Scenery, TEarthSpacialObject* Earth);
    TEarthSpacialObject* Earth() const noexcept { return FEarth; }
    // The time the sun is placed for; the system's UTC clock unless a test gives its own.
    std::function<TTimeStamp()> Clock = CurrentTimeStamp;

protected:
    HRESULT ComputeLocalTransformation(TMatrix4& Matrix) override;

private:
    TEarthSpacialObject* FEarth;
    double FLastRz = 0;   // the Earth's angle the sun was last placed for
};
