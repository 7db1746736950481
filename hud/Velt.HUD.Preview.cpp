/*
 * Builds a scenery of its own that shows the HUD over a camera riding on an aircraft whose
 * attitude and velocity stay fixed. The constructor creates the aircraft, an optional target, the
 * camera, the HUD view and a sprite that shows the HUD's texture on the camera. It then points the
 * markers and ladder at the aircraft and target. The HUD reads its instruments from a
 * TPreviewDrone that derives them from the aircraft's orientation and velocity. That drone lives
 * in a processor of the scenery, so it lasts as long as the scenery, which is handed to the
 * renderer only once complete.
 */
#include "Velt.HUD.Preview.h"

#include "Platform.Gfx.Context.h"
#include "Render.Renderer.h"
#include "Render.Scenery.h"
#include "Render.Sprite.h"
#include "Render.Math.h"
#include "Render.Processor.h"
#include "Render.Thread.h"
#include "Velt.HUD.Instruments.h"
#include "Velt.HUD.Markers.h"
#include "Velt.HUD.PitchLadder.h"

#include <cmath>
#include <numbers>

namespace {

// A point of the scene that only moves: the aircraft, the target.
class TPreviewObject : public TCustomSpacialObject {
public:
    using TCustomSpacialObject::TCustomSpacialObject;
};

constexpr double Degree = std::numbers::pi / 180;

// The drone as the instruments see it, answering from the aircraft of the scene: still air, the ground
// below at the aircraft's height, a fixed place, fuel and signal.
class TPreviewDrone : public TAircraftDroneMesh {
public:
    TPreviewDrone(TScenery& Scenery, const TCustomSpacialObject& Body, float Altitude) : TAircraftDroneMesh(Scenery), FBody(Body)
    {
        StallAirSpeed = 10;
        // The ceiling is set 20 above the aircraft's altitude.
        AbsoluteCeiling = Altitude + 20;
    }

protected:
    // The velocity turned from the aircraft's own axes into the scene's.
    TVector3 Velocity() const
    {
        const TVector3 o = FBody.Orientation();
        // Rotating the body-axis velocity by yaw, pitch and roll from Orientation gives the scene
        // velocity that ground and vertical speed need.
        return Vec3TransformNormal(FBody.LinearVelocity(), MatrixRotationYawPitchRoll(o.y, o.x, o.z));
    }
    float GetSpeed() const override { return static_cast<float>(Length(FBody.LinearVelocity())); }
    float GetGroundSpeed() const override
    {
        const TVector3 v = Velocity();
        // Horizontal speed from x and z only, y being vertical.
        return static_cast<float>(std::hypot(v.x, v.z));
    }
    float GetVerticalSpeed() const override { return static_cast<float>(Velocity().y); }
    float GetHeading() const override { return static_cast<float>(WrapAngle(FBody.Orientation().y / Degree, 0, 360)); }
    float GetCourse() const override
    {
        const TVector3 v = Velocity();
        // Below 0.1 of horizontal speed the course falls back to the heading. atan2(x, z) measures
        // from +z towards +x, so a velocity of (1, 0, 1) gives 45°.
        return std::hypot(v.x, v.z) > 0.1 ? static_cast<float>(WrapAngle(std::atan2(v.x, v.z) / Degree, 0, 360)) : GetHeading();
    }
    double GetLongitude() const override { return 8.5417; }
    double GetLatitude() const override { return 47.3769; }
    // Both altitudes read the aircraft's height above y 0, with an offset of zero.
    float GetBarometricAltitude() override { return static_cast<float>(FBody.Position().y); }
    float GetAltitudeOffset() const override { return 0; }
    float GetRadarAltitude() override { return static_cast<float>(FBody.Position().y); }
    float GetIndicatedAirSpeed() override { return GetSpeed(); }
    // Mach from a fixed speed of sound of 340.29: 68 m/s is about 0.2.
    float GetMachs() override { return GetSpeed() / 340.29f; }
    float GetG() override { return 1; }
    float GetBank() override { return static_cast<float>(-FBody.Orientation().z / Degree) + 0.0f; }   // right wing down
    float GetAoA() override
    {
        const TVector3 v = FBody.LinearVelocity();
        // + 0 turns a -0 into 0, which would read "-0".
        return v.z > 0.1 ? static_cast<float>(std::atan2(-v.y, v.z) / Degree) + 0.0f : 0;
    }
    float GetFuel() override { return 75; }
    float GetMediaRSSI() override { return 90; }
    float GetLocalDataRSSI() override { return 80; }

private:
    const TCustomSpacialObject& FBody;
};

// Keeps the stand-in drone as long as the scenery whose instruments read it: the scenery is the renderer's,
// and outlives the preview until the render thread is done with it.
class TPreviewDroneHolder : public TCustomProcessor {
public:
    // Takes ownership of the drone; once the processor is added, the scenery owns both.
    TPreviewDroneHolder(TScenery& Scenery, std::unique_ptr<TAircraftDroneMesh> Drone) : TCustomProcessor(Scenery), FDrone(std::move(Drone)) {}

private:
    std::unique_ptr<TAircraftDroneMesh> FDrone;
};

} // namespace

THUDPreview::THUDPreview(TRenderThread& Thread, const THUDPreviewSettings& S)
{
    // The scenery stays owned here until the end, so a throw before AddScenery destroys it with
    // everything attached.
    auto owned = std::make_unique<TScenery>(Thread.Renderer());
    TScenery& scenery = *owned;
    scenery.SetName("HUD preview");
    auto aircraft = std::make_unique<TPreviewObject>(scenery);
    FAircraft = aircraft.get();
    FAircraft->SetPosition({0, S.Altitude, 0});
    // Orientation is (pitch, yaw, roll); yaw stays 0, so the aircraft faces +z.
    FAircraft->SetOrientation({S.Pitch, 0, S.Roll});
    FAircraft->SetLinearVelocity(S.Velocity);
    scenery.AddSpacialObject(false, std::move(aircraft));
    TPreviewObject* target = nullptr;
    // A target of all zeros means none: no target object is made, and the guidance marker gets
    // null.
    if (!(S.Target == TVector3{0, 0, 0})) {
        auto ownedTarget = std::make_unique<TPreviewObject>(scenery);
        target = ownedTarget.get();
        target->SetPosition(S.Target);
        scenery.AddSpacialObject(false, std::move(ownedTarget));
    }

    // The camera rides on the aircraft, looking along its nose.
    auto camera = std::make_unique<TDeviceView>(scenery);
    FCamera = camera.get();
    FCamera->SetName("HUD preview camera");
    FCamera->SetArea({0, 0, S.Width, S.Height});
    FCamera->SetVFOV(S.VFOV);
    FCamera->SetBackGroundColor(S.Sky);
    // As the aircraft's child, the camera moves and turns with it.
    FAircraft->AddChild(false, std::move(camera));

    auto hud = std::make_unique<THUDRenderingView>(scenery, *FCamera, S.Instruments, S.Panels);
    FHUD = hud.get();
    // The HUD's layers draw before the camera view that shows them.
    if (Failed(scenery.AddView(false, std::move(hud))) || Failed(scenery.AddView(false, *FCamera)))
        throw EGfxError("Failed to add the HUD preview's views");
    auto sprite = std::make_unique<TSpriteObject>(*FCamera);
    sprite->SetName("HUD preview layer");
    sprite->IncludeDrawOption(sTransparent);
    // The bitmap shows the HUD's texture over the camera's picture.
    sprite->NewElement<TBitmapSpriteElement>().SetTextureData(FHUD->TextureData());
    FCamera->AddSurfaceObject(false, std::move(sprite));

    // The water line, velocity vector and ladder follow the aircraft, and the guidance marker
    // follows the target or null.
    if (THUDMainSprite* main = FHUD->Main()) {
        THUDMainRenderingView& layer = main->MainRenderingView();
        if (layer.WaterLine())
            layer.WaterLine()->SetTarget(FAircraft);
        if (layer.VelocityVector())
            layer.VelocityVector()->SetTarget(FAircraft);
        if (layer.GuidanceMarker())
            layer.GuidanceMarker()->SetTarget(target);
        if (layer.PitchLadder())
            layer.PitchLadder()->SetDrone(FAircraft);
    }
    auto drone = std::make_unique<TPreviewDrone>(scenery, *FAircraft, static_cast<float>(S.Altitude));
    // The HUD gets a raw pointer, and ownership passes to the holder on the next line.
    FHUD->SetDrone(drone.get());
    scenery.AddProcessor(false, std::make_unique<TPreviewDroneHolder>(scenery, std::move(drone)));
    // Ranges are set only on the instruments this configuration has.
    if (TSpeedIndicatorObject* speed = FHUD->SpeedIndicator())
        speed->SetRange(S.SpeedRange);
    if (TAltimeterObject* altimeter = FHUD->Altimeter()) {
        altimeter->SetRange(S.AltitudeRange);
        altimeter->SetVerticalSpeedRange(S.VerticalSpeedRange);
    }
    FHUD->SetColor(S.Color);
    FHUD->SetOperatingMode(aomNavigation);
    // Handed to the renderer last, so the scenery is rendered only once fully built.
    Thread.Renderer().AddScenery(false, std::move(owned));
}
