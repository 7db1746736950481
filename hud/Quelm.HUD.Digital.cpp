/*
 * Builds the digital HUD view and keeps it in step with the video and the flight computer. The
 * constructor registers, in order, a render task queue, the FLIR pass when that instrument is
 * selected, the HUD view and the outline pass with the scenery, then adds a surface sprite that
 * draws the outline's texture. Calls from other threads (SetAlpha, ToggleFLIR) only store atomics
 * and post work to that queue; the posted work reaches the view through FSelf, which the
 * destructor sets to null. The flight computer's state and the arming of the motors reach the
 * HUD's warning object through a shared TFlightComputerWarnings, also only by posting to the
 * queue.
 */
#include "Quelm.HUD.Digital.h"

#include "Diagnostics.Log.h"
#include "Platform.Gfx.Context.h"
#include "Render.Renderer.h"
#include "Render.Scenery.h"
#include "Render.Thread.h"
#include "Velt.HUD.Geometry.h"
#include "Velt.HUD.Instruments.h"
#include "Velt.HUD.Markers.h"
#include "Velt.HUD.PitchLadder.h"
#include "Velt.HUD.Warning.h"
#include "Velt.World.Drone.h"

#include <algorithm>
#include <cmath>
#include <utility>

// Sx and sy are screen pixels per video pixel. The FLIR picture is the main layer less the FLIR
// margin on both sides, and its place and size are divided by those scales to give video pixels.
// Example: an area of 1920x1080 over a 1280x720 video gives sx = sy = 1.5. InHUD (300, 150) gives
// left 200 and top 100. A 1000x600 main layer with margin (50, 30) gives a 900x540 picture, so
// width 600, height 360 and Source (200, 100, 800, 460).
std::optional<TFLIRFit> FLIRFit(TPoint FLIR, TSize Main, TPoint InHUD, TSize Area, TSize Video)
{
    // A zero or negative size would divide by zero or give an inverted rectangle, so there is no
    // fit and FitFLIR leaves the sprite as it was.
    if (Video.cx <= 0 || Video.cy <= 0 || Area.cx <= 0 || Area.cy <= 0)
        return std::nullopt;
    const double sx = static_cast<double>(Area.cx) / Video.cx, sy = static_cast<double>(Area.cy) / Video.cy;
    const double wf = Main.cx - 2.0 * FLIR.X, hf = Main.cy - 2.0 * FLIR.Y;
    // Each of the four values is rounded to whole pixels by RoundHalfEven; an empty result for any
    // one of them drops the whole fit.
    const auto left = RoundHalfEven(InHUD.X / sx), top = RoundHalfEven(InHUD.Y / sy);
    const auto width = RoundHalfEven(wf / sx), height = RoundHalfEven(hf / sy);
    if (!left || !top || !width || !height)
        return std::nullopt;
    // Right and bottom are the left and top plus the separately rounded width and height.
    return TFLIRFit{{sx, sy}, {*left, *top, *left + *width, *top + *height}};
}

// Active and any state without a case give no request. TFlightComputerWarnings withdraws the state
// warning for Active and posts nothing for the other states without a request.
std::optional<TWarningRequest> ComputerStateWarning(TComputerState State)
{
    switch (State) {
    case TComputerState::Boot:
        return TWarningRequest{"INITIALIZING\nFLIGHT COMPUTER\n\nPlease wait...", 250, false, wfBlinking};
    case TComputerState::Calibrating:
        return TWarningRequest{"CALIBRATING SENSORS", 250, false, wfBlinking};
    case TComputerState::Ready:
        return TWarningRequest{"STANDBY", 250, false, 0};
    case TComputerState::Critical:
        return TWarningRequest{"FAILSAFE", 250, false, wfBlinking};
    case TComputerState::Emergency:
        return TWarningRequest{"EMERGENCY STATE / CONNECTION LOST", 250, true, wfBlinking};
    case TComputerState::OffLine:
        return TWarningRequest{"FLIGHT COMPUTER OFFLINE", 250, true, 0};
    default:
        return std::nullopt;
    }
}

// One request built on first use as a function-local static and shared by every caller by
// reference.
const TWarningRequest& DisarmedWarning()
{
    static const TWarningRequest disarmed{"DISARMED", 200, true, 0};
    return disarmed;
}

// ---------------------------------------------------------------------------------------------------
// TFLIRPostProcessingView

TFLIRPostProcessingView::TFLIRPostProcessingView(TScenery& Scenery)
    : TCustomQuelmPostProcessingView(Scenery, "FLIR post procesing", "FLIR", "FLIR")
{
}

// Render thread. The base class stores the texture first. The effect's "VideoTexture" then gets
// that texture's resource on the render thread, or null when the texture is cleared. Nothing is
// set while there is no effect or no render thread yet. OnSourceChanged then runs even in that
// case; for the digital view it refits the FLIR sprite.
void TFLIRPostProcessingView::SetSourceTextureData(TTexture* Value)
{
    TCustomQuelmPostProcessingView::SetSourceTextureData(Value);
    TRenderThread* thread = Renderer().RenderThread();
    if (const std::shared_ptr<TGfxEffect> effect = Effect(); effect && thread)
        effect->SetTexture("VideoTexture", Value ? thread->Textures().Resource(*Value) : nullptr);
    if (OnSourceChanged)
        OnSourceChanged(Value);
}

// ---------------------------------------------------------------------------------------------------
// The flight computer's warnings. The sensor's handlers hold this, not the view: they live as long as the
// sensor, which may outlive the view, and they reach the warning object only through the render thread's
// queue and as long as it lives.

class TDigitalHUDDeviceView::TFlightComputerWarnings {
public:
    // Keeps the task queue and a weak handle to the warning object rather than the object itself,
    // so a handler firing after the HUD is gone finds the handle expired. Base is the view's
    // address. Base + 1 is the slot of the computer-state warning and Base + 2 the slot of the
    // disarmed warning, so each can be withdrawn without touching the other.
    TFlightComputerWarnings(TWarningObject& Warning, std::uintptr_t Base)
        : FTasks(Warning.Tasks()), FWarning(Warning.Self()), FBase(Base)
    {
    }

    // Active withdraws the state warning and, if the motors are disarmed, shows the disarmed one;
    // any other state that has a request shows it. This calls MotorsArmedChanged only when the
    // motors are disarmed, and that branch of MotorsArmedChanged does not call back.
    void ComputerStateChanged(const TFlightManagementSystemSensor& Sensor)
    {
        const TComputerState state = Sensor.ComputerState();
        if (state == TComputerState::Active) {
            Post(FBase + 1, std::nullopt);
            if (!Sensor.MotorsArmed())
                MotorsArmedChanged(Sensor);
        } else if (std::optional<TWarningRequest> warning = ComputerStateWarning(state)) {
            Post(FBase + 1, std::move(warning));
        }
    }

    // Disarmed motors show their warning in slot Base + 2. Armed motors withdraw it, and the state
    // warning is posted again when the computer is not Active. That call cannot come back here,
    // because ComputerStateChanged calls this method only for an Active computer.
    void MotorsArmedChanged(const TFlightManagementSystemSensor& Sensor)
    {
        if (!Sensor.MotorsArmed()) {
            Post(FBase + 2, DisarmedWarning());
        } else {
            Post(FBase + 2, std::nullopt);
            if (Sensor.ComputerState() != TComputerState::Active)
                ComputerStateChanged(Sensor);
        }
    }

private:
    // Shows Request for System, or withdraws System's warning without one.
    void Post(std::uintptr_t System, std::optional<TWarningRequest> Request)
    {
        // Runs on the render thread in posting order. The request is moved into the task, and the
        // warning object is used only if its handle still locks.
        FTasks->Post([warning = FWarning, System, Request = std::move(Request)] {
            if (const auto alive = warning.lock())
                Request ? (*alive)->Activate(System, *Request) : (*alive)->DeActivate(System);
        });
    }

    const std::shared_ptr<THUDRenderTasks> FTasks;
    // Weak copy of the warning object's self-pointer from Warning.Self(); locking it fails once
    // the object has dropped that pointer.
    const std::weak_ptr<TWarningObject*> FWarning;
    const std::uintptr_t FBase;
};

// ---------------------------------------------------------------------------------------------------
// TDigitalHUDDeviceView

namespace {

// Instruments is a bit set indexed by the instrument type's value; the bit at that position says
// whether the instrument is selected.
bool Has(THUDInstrumentTypes Instruments, THUDInstrumentType Instrument)
{
    return (Instruments >> Instrument & 1u) != 0;
}

// A NaN or infinite alpha becomes 1, fully opaque; anything else is clamped, so 1.7 gives 1 and
// -0.2 gives 0.
float UsableAlpha(float Value)
{
    return std::isfinite(Value) ? std::clamp(Value, 0.0f, 1.0f) : 1.0f;
}

} // namespace

TDigitalHUDDeviceView::TDigitalHUDDeviceView(TScenery& Scenery, TAircraftDroneMesh& Drone, TCustomSpacialObject* HomeStation,
                                             const TQuelmInformations& Informations, const TQuelmDroneAlarms& Alarms)
    : TCustomQuelmVideoDeviceView(Scenery, Drone)
{
    SetName("Digital HUD");
    const TQuelmInformations::TDigital& settings = Informations.Digital;
    FAlpha = UsableAlpha(settings.Alpha);

    // Made first so that FTasks, a raw pointer into the queue the scenery then owns, is set before
    // anything posts to it.
    auto tasks = std::make_unique<THUDRenderTaskQueue>(Scenery);
    FTasks = tasks.get();
    if (Failed(Scenery.AddProcessor(false, std::move(tasks))))
        throw EGfxError("Failed to add the digital HUD's task queue");

    // The FLIR pass draws first: the main layer shows its picture in the same frame.
    if (Has(settings.Instruments, itFLIR)) {
        // The pass stays disabled until ToggleFLIR turns it on. Its callback refits the FLIR
        // sprite each time the video texture changes.
        auto flir = std::make_unique<TFLIRPostProcessingView>(Scenery);
        flir->SetEnabled(false);
        flir->OnSourceChanged = [this](TTexture* Video) { FitFLIR(Video); };
        FFLIRPostProcessingView = flir.get();
        if (Failed(Scenery.AddView(false, std::move(flir))))
            throw EGfxError("Failed to add the FLIR view");
    }

    const THUDPanels panels{settings.LeftPanel, settings.RightPanel, settings.TopPanel, settings.BottomPanel};
    auto hud = std::make_unique<THUDRenderingView>(Scenery, Drone.Camera(), settings.Instruments, panels);
    FHUDRenderingView = hud.get();
    if (Failed(Scenery.AddView(false, std::move(hud))))
        throw EGfxError("Failed to add the HUD view");
    // Needs the HUD view built; the instruments it wires are optional and each one that is absent
    // is skipped.
    WireInstruments(HomeStation, settings);
    FHUDRenderingView->SetOperatingMode(aomNavigation);
    FHUDRenderingView->SetColor(HUDColorFromSetting(settings.Color & 0xFFFFFFu));
    // Must follow the HUD view, whose texture the outline pass reads as its source.
    CreateOutline();

    auto sprite = std::make_unique<TSpriteObject>(*this);
    FHUDRenderingSprite = sprite.get();
    sprite->SetName("HUD Rendering Sprite");
    sprite->SetDrawOptions({sTransparent});
    sprite->SetTransformationFlags({});
    // The surface sprite shows the outline pass's output texture, not the HUD view's raw one.
    sprite->NewElement<TBitmapSpriteElement>().SetTextureData(FOutliningPostProcessingView->TextureData());
    if (Failed(AddSurfaceObject(false, std::move(sprite))))
        throw EGfxError("Failed to add the HUD's sprite");

    // The alarm thresholds are set only when the main layer and its warning object exist.
    if (THUDMainSprite* main = FHUDRenderingView->Main(); main && main->MainRenderingView().Warning())
        main->MainRenderingView().Warning()->AlarmProcessor().SetThresholds(
            {Alarms.MinAltitude, Alarms.MinSpeed, Alarms.LowAltitude, Alarms.LowFuel, Alarms.ReactionTime});
}

// Sets the shared self-pointer to null, so tasks still queued hold a pointer that leads to no
// view. The pointer object itself lives on in those copies.
TDigitalHUDDeviceView::~TDigitalHUDDeviceView()
{
    *FSelf = nullptr;
}

void TDigitalHUDDeviceView::WireInstruments(TCustomSpacialObject* HomeStation, const TQuelmInformations::TDigital& Settings)
{
    THUDRenderingView& hud = *FHUDRenderingView;
    if (TSpeedIndicatorObject* speed = hud.SpeedIndicator())
        speed->SetRange(Settings.SpeedRange * 3.6f);
    if (TAltimeterObject* altimeter = hud.Altimeter()) {
        altimeter->SetVerticalSpeedRange(Settings.VerticalSpeedRange);
        altimeter->SetRange(Settings.AltitudeRange);
    }
    // Every marker present follows the drone, except the guidance marker, which gets HomeStation
    // even when it is null. An absent main layer skips the whole layer.
    hud.SetDrone(&Drone());
    THUDMainSprite* main = hud.Main();
    if (!main)
        return;
    THUDMainRenderingView& layer = main->MainRenderingView();
    if (layer.WaterLine())
        layer.WaterLine()->SetTarget(&Drone());
    if (layer.VelocityVector())
        layer.VelocityVector()->SetTarget(&Drone());
    if (layer.GuidanceMarker())
        layer.GuidanceMarker()->SetTarget(HomeStation);
    if (layer.PitchLadder())
        layer.PitchLadder()->SetDrone(&Drone());
    if (layer.Warning())
        layer.Warning()->AlarmProcessor().SetDrone(&Drone());
}

void TDigitalHUDDeviceView::CreateOutline()
{
    THUDRenderingView& hud = *FHUDRenderingView;
    auto outline = std::make_unique<TCustomQuelmPostProcessingView>(Scenery(), "Outlining post procesing", "HUD", "OutLine");
    outline->SetSourceTextureData(hud.TextureData());
    // A pass with no texture has nothing to draw into, so construction fails here rather than
    // drawing an empty HUD.
    if (!outline->TextureData())
        throw EGfxError("Failed to make the outline's texture");
    const std::shared_ptr<TGfxEffect> effect = outline->Effect();
    effect->SetTexture("SourceTexture", hud.Texture());
    effect->SetTexture("TargetTexture", outline->Texture());
    // Starts from FAlpha, which UsableAlpha has already brought into 0 to 1.
    effect->SetFloat("Alpha", FAlpha.load());
    FOutliningPostProcessingView = outline.get();
    if (Failed(Scenery().AddView(false, std::move(outline))))
        throw EGfxError("Failed to add the outline view");
}

// Render thread; the next outline pass uses the new value. A view without an effect is skipped.
void TDigitalHUDDeviceView::SetOutlineAlpha(float Value)
{
    if (const std::shared_ptr<TGfxEffect> effect = FOutliningPostProcessingView->Effect())
        effect->SetFloat("Alpha", Value);
}

// Alpha() reads the new value at once. The outline follows on the render thread, and only while
// FLIR is off: ToggleFLIR holds the outline at 1 over the FLIR picture and restores FAlpha when
// FLIR turns off.
void TDigitalHUDDeviceView::SetAlpha(float Value)
{
    FAlpha = UsableAlpha(Value);
    FTasks->Post([self = std::weak_ptr(FSelf)] {
        if (const auto alive = self.lock(); alive && *alive && !(*alive)->FFLIROn)
            (*alive)->SetOutlineAlpha((*alive)->FAlpha);
    });
}

// Nothing happens without the FLIR pass. Otherwise the flip runs on the render thread, reading the
// sprite's enabled state and inverting it, so two quick toggles cancel out. The sprite, the pass,
// the outline alpha and FFLIROn all change in the same task.
void TDigitalHUDDeviceView::ToggleFLIR()
{
    if (!FFLIRPostProcessingView)
        return;
    FTasks->Post([self = std::weak_ptr(FSelf)] {
        const auto alive = self.lock();
        if (!alive || !*alive)
            return;
        TDigitalHUDDeviceView& view = **alive;
        THUDMainSprite* main = view.FHUDRenderingView->Main();
        THUDFLIRSpriteObject* sprite = main ? main->MainRenderingView().FLIR() : nullptr;
        if (!sprite)
            return;
        const bool on = !sprite->Enabled();
        sprite->SetEnabled(on);
        view.FFLIRPostProcessingView->SetEnabled(on);
        view.SetOutlineAlpha(on ? 1.0f : view.FAlpha.load());
        view.FFLIROn = on;
    });
}

// The FLIR pass's SetSourceTextureData then reaches FitFLIR through OnSourceChanged.
void TDigitalHUDDeviceView::VideoTextureChanged()
{
    if (FFLIRPostProcessingView)
        FFLIRPostProcessingView->SetSourceTextureData(VideoTexture());
}

// Points the FLIR sprite's bitmap at the pass's output. Given a video resource, it then crops that
// output to the part of the video under the sprite. The sprite's place in the HUD is the main
// layer's position plus its own.
void TDigitalHUDDeviceView::FitFLIR(TTexture* Video)
{
    THUDMainSprite* main = FHUDRenderingView->Main();
    THUDFLIRSpriteObject* sprite = main ? main->MainRenderingView().FLIR() : nullptr;
    TRenderThread* thread = Renderer().RenderThread();
    if (!sprite || !thread)
        return;
    // Set before the video is checked, so the sprite takes the pass's texture even while no video
    // resource exists.
    sprite->VideoBitmap().SetTextureData(FFLIRPostProcessingView->TextureData());
    const std::shared_ptr<TGfxTexture> picture = Video ? thread->Textures().Resource(*Video) : nullptr;
    if (!picture)
        return;
    const THUDMainRenderingView& layer = main->MainRenderingView();
    const TPoint at = sprite->Placement().Position;
    const TPoint mainAt = main->Placement().Position;
    const TPoint inHUD{mainAt.X + at.X, mainAt.Y + at.Y};
    const TRect area = Area();
    const std::optional<TFLIRFit> fit = FLIRFit(at, {layer.MainWidth(), layer.MainHeight()}, inHUD, {area.Width(), area.Height()},
                                                 {picture->Width(), picture->Height()});
    if (!fit)
        return;
    sprite->SetScale(fit->Scale);
    sprite->VideoBitmap().SetSource(fit->Source);
}

// Wraps three of the sensor's handlers so that each one first calls the handler it replaced and
// then the shared warnings. Each is then called once with the last time stamp, so the HUD shows
// the current state before any change arrives. Nothing is done without an FMS sensor or a warning
// object.
void TDigitalHUDDeviceView::SubscribeToDroneSensors()
{
    IDroneSensors* sensors = DroneSensors();
    TFlightManagementSystemSensor* sensor = sensors ? sensors->FMSSensor() : nullptr;
    THUDMainSprite* main = FHUDRenderingView->Main();
    TWarningObject* warning = main ? main->MainRenderingView().Warning() : nullptr;
    if (!sensor || !warning)
        return;
    // Each handler captures this by value, so it stays alive as long as the sensor keeps the
    // handlers, even after the view is gone.
    auto warnings = std::make_shared<TFlightComputerWarnings>(*warning, reinterpret_cast<std::uintptr_t>(this));
    // The source raises the sensor's events while it holds the readings' list: holding it, the handlers
    // are never changed while one of them runs.
    TSensorDatas& readings = sensor->DataSet().SensorDatas();
    // Held until the method returns: while the list is locked, no sensor event can run during the
    // swaps and the first calls.
    const TListWriteLock hold(readings);
    const TTimeStamp last = sensor->DataSet().LastTimeStamp();
    FSavedComputerStateChanged = sensor->OnComputerStateChanged;
    sensor->OnComputerStateChanged = [warnings, saved = FSavedComputerStateChanged](TFlightManagementSystemSensor& S, TTimeStamp T) {
        if (saved)
            saved(S, T);
        warnings->ComputerStateChanged(S);
    };
    sensor->OnComputerStateChanged(*sensor, last);
    FSavedStateChanged = sensor->OnStateChanged;
    sensor->OnStateChanged = [warnings, saved = FSavedStateChanged](TCustomSensor& S, TTimeStamp T, std::int64_t Duration) {
        if (saved)
            saved(S, T, Duration);
        warnings->ComputerStateChanged(static_cast<TFlightManagementSystemSensor&>(S));
    };
    // A duration of 0 for this first call; the wrapped handler forwards it to the replaced
    // handler.
    sensor->OnStateChanged(*sensor, last, 0);
    FSavedMotorsArmedChanged = sensor->OnMotorsArmed;
    sensor->OnMotorsArmed = [warnings, saved = FSavedMotorsArmedChanged](TFlightManagementSystemSensor& S, TTimeStamp T) {
        if (saved)
            saved(S, T);
        warnings->MotorsArmedChanged(S);
    };
    sensor->OnMotorsArmed(*sensor, last);
}
