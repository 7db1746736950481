/*
 * Builds the scene graph and the plain video view. The constructor makes the Earth first, then
 * hangs the sun and the terrain under it and the station and the drone under the terrain. Each
 * object is registered with the scenery after it is attached to its parent. CameraArea fits the
 * camera's picture into the back buffer. The video view's indicators run as repeating sequencer
 * steps that reach the view only through a weak pointer to its FSelf. SetBatteryLevel just stores
 * a packed frame that the battery step reads.
 */
#include "Quelm.HUD.Scenery.h"

#include "Platform.Gfx.Context.h"
#include "Quelm.HUD.Waypoints.h"
#include "Quelm.Resources.h"
#include "Render.Processor.h"
#include "Render.Renderer.h"
#include "Render.Sprite.h"
#include "Render.Thread.h"
#include "Velt.Gauge.h"
#include "Velt.World.Sun.h"

#include <algorithm>
#include <cmath>
#include <numbers>

TRect CameraArea(int Width, int Height, double AspectRatio) noexcept
{
    // Degenerate sizes give the whole buffer, with negative sizes clamped to 0. The negated
    // comparison also rejects a NaN ratio.
    if (Width <= 0 || Height <= 0 || !(AspectRatio > 0) || !std::isfinite(AspectRatio))
        return {0, 0, std::max(Width, 0), std::max(Height, 0)};
    // A ratio kept in single precision (4/3 as 1.3333334) must not lose a whole pixel to its last bit.
    constexpr double Slack = 1e-4;
    int w = Width, h = Height;
    // Wider than the ratio keeps the full height and narrows the width. For example, 1920x1080 at
    // 1.3333334 gives w = trunc(1440.00007 + 0.0001) = 1440 and left = 240, so the area is {240,
    // 0, 1680, 1080]. Otherwise the width is kept: 1024x1024 at 16/9 gives h = 576, top 224.
    // std::min keeps h within Height when the two ratios nearly match.
    if (static_cast<double>(Width) / Height > AspectRatio + Slack)
        w = static_cast<int>(std::trunc(Height * AspectRatio + Slack));
    else
        h = std::min(Height, static_cast<int>(std::trunc(Width / AspectRatio + Slack)));
    // Integer halving puts an odd leftover pixel at the right or bottom.
    const int left = (Width - w) / 2, top = (Height - h) / 2;
    return {left, top, left + w, top + h};
}

// ---------------------------------------------------------------------------------------------------
// TQuelmScenery

TQuelmScenery::TQuelmScenery(TRenderer& Renderer, const TQuelmSceneSettings& Settings, int Width, int Height)
    : TScenery(Renderer)
{
    // The Earth must exist before the sun and the terrain, which take it as their parent.
    SetName("World");
    auto earth = std::make_unique<TEarthSpacialObject>(*this);
    FEarth = earth.get();
    AddSpacialObject(false, std::move(earth));
    auto sun = std::make_unique<TSunLight>(*this, FEarth);
    FSun = sun.get();
    FEarth->AddChild(false, std::move(sun));
    AddLight(false, *FSun);

    auto ground = std::make_unique<TTerrainMesh>(*this, FEarth);
    FGround = ground.get();
    FGround->SetName("Map");
    // The terrain is hidden from the start. The Earth is then told it is its ground.
    FGround->SetHidden(true);
    FEarth->AddChild(false, std::move(ground));
    AddArtefact(false, *FGround);
    FEarth->UpdateGroundReference(FGround);

    auto station = std::make_unique<TPilotStationMesh>(*this);
    FStation = station.get();
    FGround->AddChild(false, std::move(station));
    FStation->SetGround(FGround);
    FStation->SetEnabled(Settings.ShowHomeStation);
    AddArtefact(false, *FStation);

    // The drone's own body is never drawn: the camera sits in it.
    auto drone = std::make_unique<TQuelmAircraftDroneMesh>(*this);
    FDrone = drone.get();
    FGround->AddChild(false, std::move(drone));
    FDrone->SetGround(FGround);
    FDrone->SetHidden(true);
    FDrone->AbsoluteCeiling = Settings.AbsoluteCeiling;
    // Only an airplane takes the configured stall and maximum air speeds.
    if (Settings.DroneType == dtAirplane) {   // the other types keep the engine's own air speeds
        FDrone->StallAirSpeed = Settings.StallAirSpeed;
        FDrone->MaxAirSpeed = Settings.MaxAirSpeed;
    }
    // SetWaypointsVisibility takes whether to hide, so the setting is negated.
    FDrone->SetWaypointsVisibility(!Settings.ShowWaypoints);
    AddArtefact(false, *FDrone);

    // The camera: 45 degrees high until its lens says otherwise, its picture as large as fits.
    TCameraView& camera = FDrone->Camera();
    // 45 degrees converted to radians, about 0.785.
    camera.SetVFOV(std::numbers::pi / 180 * 45);
    const TQuelmMediaInformation& lens = Settings.PilotCamera;
    // Each lens value applies only when it is known (not ofUnknown or 0) and differs from the
    // camera's current one.
    if (lens.OpticalFormat != ofUnknown && lens.OpticalFormat != camera.OpticalFormat())
        camera.SetOpticalFormat(lens.OpticalFormat);
    if (lens.OverScan != 0 && lens.OverScan != camera.Overscan())
        camera.SetOverscan(lens.OverScan);
    if (lens.Focal != 0 && lens.Focal != camera.Focal())
        camera.SetFocal(lens.Focal);
    // Runs after the lens setters, so the area uses the aspect ratio they leave.
    camera.SetArea(CameraArea(Width, Height, camera.AspectRatio()));
    AddView(false, camera);

    // The velocity processors are added only with the IMU enabled. FVelocityProcessors records
    // this for HasVelocityProcessors.
    if (Settings.IMUEnabled) {
        AddProcessor(false, std::make_unique<TLinearVelocityProcessor>(*this));
        AddProcessor(false, std::make_unique<TAngularVelocityProcessor>(*this));
        FVelocityProcessors = true;
    }
}

void TQuelmScenery::SetVideoView(std::unique_ptr<TCustomQuelmVideoDeviceView> View)
{
    TCustomQuelmVideoDeviceView* view = View.get();
    FDrone->Camera().SetVideoView(view);
    view->SubscribeToDroneSensors();
    // FVideoView is set only after the view is added, so VideoView stays null if this throws.
    if (Failed(AddView(false, std::move(View))))
        throw EGfxError("Failed to add the display's view");
    FVideoView = view;
}

// ---------------------------------------------------------------------------------------------------
// The display without a HUD

TPoint BatteryFrame(TStationPower Power, int Percent) noexcept
{
    // Column 7 would be past the picture's seven columns: a full battery stays in the last one.
    const int column = std::clamp(std::clamp(Percent, 0, 100) * 6 / 100 + 1, 1, 6);
    // For example, 100% gives 7, clamped to 6; 50% gives 4; 17% gives 2; 0% gives 1. Mains uses
    // row 1, while battery and Unknown both use row 0.
    return {column, Power == TStationPower::Mains ? 1 : 0};
}

TQuelmVideoDeviceView::TQuelmVideoDeviceView(TScenery& Scenery, TAircraftDroneMesh& Drone, bool Indicators, bool ShowBatteryLevel,
                                             std::function<bool()> Recording)
    : TCustomQuelmVideoDeviceView(Scenery, Drone), FRecording(std::move(Recording))
{
    SetName("Video");
    // Without indicators no sprite or timed step is made, and the sprite pointers stay null.
    if (!Indicators)
        return;
    CreateREC();
    if (ShowBatteryLevel)
        CreateBattery();
}

TQuelmVideoDeviceView::~TQuelmVideoDeviceView() = default;

namespace {

// Every Interval ms on the view's scenery, as long as the view lives.
template <class TStep>
void Every(TQuelmVideoDeviceView& View, const std::shared_ptr<TQuelmVideoDeviceView*>& Self, int Interval, TStep Step)
{
    TSequencerEventRequest request;
    // The step holds only a weak pointer, so once the view's FSelf is destroyed the lock fails and
    // the step does nothing. The event's id is not kept.
    request.Method = [self = std::weak_ptr(Self), Step](void*) {
        if (const auto alive = self.lock())
            Step(**alive);
    };
    request.Interval = Interval;
    request.Duration = -1;
    request.RelativeTimer = true;
    TSequencerEventID id{};
    View.Scenery().AddSequencerEvent(true, request, id);
}

} // namespace

void TQuelmVideoDeviceView::CreateREC()
{
    auto sprite = std::make_unique<TSpriteObject>(*this);
    FRECSprite = sprite.get();
    sprite->SetName("REC sprite");
    sprite->SetZ(-1000);
    sprite->SetTransformationFlags({stAffineScaling});
    sprite->IncludeDrawOption(sTransparent);
    TBitmapSpriteElement& mark = sprite->NewElement<TBitmapSpriteElement>();
    mark.SetName("REC");
    ShowGaugePicture(mark, "REC");
    // Starts hidden; the timed step decides when it shows.
    sprite->SetEnabled(false);
    const TRect area = Area();
    const TSize size = mark.Size();
    // Scaled to a tenth of the view's height and placed at the top right. For example, a 54-pixel
    // mark in a 1080-high view gets scale 2.
    const double scale = static_cast<double>(area.Height()) / (size.cy * 10.0);
    sprite->SetAffineScale(scale);
    sprite->SetPosition({static_cast<int>(std::lround(area.Width() - size.cx * scale)), 0});
    if (Failed(AddSurfaceObject(false, std::move(sprite))))
        throw EGfxError("Failed to add the recording mark");
    // Blinks with a period of 1.6 s while a recording runs; hidden otherwise.
    Every(*this, FSelf, 800, [](TQuelmVideoDeviceView& View) {
        const bool running = View.FRecording && View.FRecording();
        // Each 800 ms tick flips the mark while a recording runs and forces it off otherwise.
        View.FRECSprite->SetEnabled(running && !View.FRECSprite->Enabled());
    });
}

void TQuelmVideoDeviceView::CreateBattery()
{
    auto sprite = std::make_unique<TSpriteObject>(*this);
    FBatterySprite = sprite.get();
    sprite->SetName("Battery sprite");
    sprite->SetZ(-1000);
    sprite->SetTransformationFlags({stAffineScaling});
    sprite->IncludeDrawOption(sTransparent);
    FBattery = &sprite->NewElement<TBitmapFrameSpriteElement>();
    FBattery->SetName("Battery");
    ShowGaugePicture(*FBattery, "Battery");
    // Seven columns and two rows, matching BatteryFrame's columns 1 to 6 and its rows 0 and 1.
    // Column 0 is never chosen.
    FBattery->SetRowCount(7);
    FBattery->SetLineCount(2);
    const TRect area = Area();
    const int w = FBattery->FrameWidth(), h = FBattery->FrameHeight();
    // Scaled to a tenth of the view's height by one frame's height, and placed at the bottom
    // right.
    const double scale = static_cast<double>(area.Height()) / (h * 10.0);
    sprite->SetAffineScale(scale);
    sprite->SetPosition({static_cast<int>(std::lround(area.Width() - w * scale)), static_cast<int>(std::lround(area.Height() - h * scale))});
    if (Failed(AddSurfaceObject(false, std::move(sprite))))
        throw EGfxError("Failed to add the battery indicator");
    // Every 300 ms the frame the window chose; a low battery on its own power blinks.
    Every(*this, FSelf, 300, [](TQuelmVideoDeviceView& View) {
        const std::int64_t frame = View.FBatteryFrame.load();
        // It stays -1 until SetBatteryLevel runs, so until then the frame is left as it is.
        if (frame < 0)
            return;
        // Unpacks with the stride of 8 that SetBatteryLevel uses. For example, mains at 50% is
        // stored as 12, giving X 4 and Y 1.
        const TPoint index{static_cast<int>(frame % 8), static_cast<int>(frame / 8)};
        View.FBattery->SetFrameIndex(index);
        // Row 0 in column 1 or 2 means 33% or less off mains (including Unknown power), and then
        // the sprite toggles every 300 ms.
        if (index.Y == 0 && (index.X == 1 || index.X == 2))
            View.FBatterySprite->SetEnabled(!View.FBatterySprite->Enabled());
        else
            View.FBatterySprite->SetEnabled(true);
    });
}

void TQuelmVideoDeviceView::SetBatteryLevel(TStationPower Power, int Percent)
{
    const TPoint frame = BatteryFrame(Power, Percent);
    // A single atomic store, so any thread may call it while the render-side step reads it.
    FBatteryFrame = frame.X + 8 * frame.Y;
}
