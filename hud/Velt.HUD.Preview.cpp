#include "Velt.HUD.Preview.h"

#include "Platform.Gfx.Context.h"
#include "Render.Renderer.h"
#include "Render.Scenery.h"
#include "Render.Sprite.h"
#include "Render.Thread.h"
#include "Velt.HUD.Markers.h"
#include "Velt.HUD.PitchLadder.h"

namespace {

// A point of the scene that only moves: the aircraft, the target.
class TPreviewObject : public TCustomSpacialObject {
public:
    using TCustomSpacialObject::TCustomSpacialObject;
};

} // namespace

THUDPreview::THUDPreview(TRenderThread& Thread, const THUDPreviewSettings& S)
{
    auto owned = std::make_unique<TScenery>(Thread.Renderer());
    TScenery& scenery = *owned;
    scenery.SetName("HUD preview");
    auto aircraft = std::make_unique<TPreviewObject>(scenery);
    FAircraft = aircraft.get();
    FAircraft->SetPosition({0, S.Altitude, 0});
    FAircraft->SetOrientation({S.Pitch, 0, S.Roll});
    FAircraft->SetLinearVelocity(S.Velocity);
    scenery.AddSpacialObject(false, std::move(aircraft));
    TPreviewObject* target = nullptr;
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
    FAircraft->AddChild(false, std::move(camera));

    auto hud = std::make_unique<THUDRenderingView>(scenery, *FCamera, S.Instruments, S.Panels);
    FHUD = hud.get();
    // The HUD's layers draw before the camera view that shows them.
    if (Failed(scenery.AddView(false, std::move(hud))) || Failed(scenery.AddView(false, *FCamera)))
        throw EGfxError("Failed to add the HUD preview's views");
    auto sprite = std::make_unique<TSpriteObject>(*FCamera);
    sprite->SetName("HUD preview layer");
    sprite->IncludeDrawOption(sTransparent);
    sprite->NewElement<TBitmapSpriteElement>().SetTextureData(FHUD->TextureData());
    FCamera->AddSurfaceObject(false, std::move(sprite));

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
    FHUD->SetColor(S.Color);
    FHUD->SetOperatingMode(aomNavigation);
    Thread.Renderer().AddScenery(false, std::move(owned));
}
