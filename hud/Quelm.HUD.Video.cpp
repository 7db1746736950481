/*
 * Sets up the two kinds of view the HUD is built from. One is a video view fitted to the drone's
 * camera, with the scene's light, filtering, background colour and clipping planes. The other is a
 * post-processing pass that runs one technique of an effect loaded from the program's resources.
 */
#include "Quelm.HUD.Video.h"

#include "Platform.Gfx.Context.h"
#include "Quelm.Resources.h"
#include "Render.Renderer.h"
#include "Render.Thread.h"
#include "Velt.World.Drone.h"

TCustomQuelmVideoDeviceView::TCustomQuelmVideoDeviceView(TScenery& Scenery, TAircraftDroneMesh& Drone)
    : TVideoDeviceView(Scenery), FDrone(Drone)
{
    TViewDrawing drawing = Drawing();
    drawing.AmbientLight = 0xFF202020;
    drawing.TextureFiltering = TGfxFilter::Linear;
    drawing.DisableLightning = false;
    SetDrawing(drawing);
    SetBackGroundColor(0xFF002864);
    SetClippingPlanes(1.0, 5000.0);
    // The view copies the camera's vertical field of view and area, so what it shows matches the
    // drone's camera.
    const TCameraView& camera = Drone.Camera();
    SetVFOV(camera.VFOV());
    SetArea(camera.Area());
}

IDroneSensors* TCustomQuelmVideoDeviceView::DroneSensors() const noexcept
{
    // The drone type need not implement IDroneSensors; the cross-cast then yields nullptr, which
    // stands for a drone without telemetry.
    return dynamic_cast<IDroneSensors*>(&FDrone);
}

TCustomQuelmPostProcessingView::TCustomQuelmPostProcessingView(TScenery& Scenery, const std::string& Name,
                                                               const std::string& EffectResource, const std::string& Technique)
    : TSimplePixelShaderPostProcessingView(Scenery)
{
    SetName(Name);
    SetTechnique(Technique);
    TRenderThread* thread = Renderer().RenderThread();
    TSharedResource* effect = nullptr;
    // A missing render thread and a failed load both end construction with EGfxError, so no pass
    // exists without its effect.
    if (!thread || Failed(thread->LoadEffectFromResource(ProgramResources(), EffectResource, effect)))
        throw EGfxError("Failed to load the effect \"" + EffectResource + "\"");
    SetEffectData(effect);
    // The reference returned by the load is given back once the view has been handed the effect.
    thread->ReleaseEffect(effect);
}
