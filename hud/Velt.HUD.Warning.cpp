/*
 * Runs the warning display on the render thread and carries work to it from other threads. Posted
 * work goes into a mutex-guarded THUDRenderTasks list, and THUDRenderTaskQueue swaps that list out
 * and runs each task before the frame's transformations. TWarningObject keeps the one shown
 * warning in FState, shows its text and cross, and blinks them through a sequencer event. Every
 * deferred caller reaches it through a weak pointer to FSelf, so a destroyed object is skipped.
 * THUDAlarmProcessor reads the drone's envelope values after the transformations and passes them
 * to CheckAlarms, with the warning object as the display.
 */
#include "Velt.HUD.Warning.h"

#include "Diagnostics.Log.h"
#include "Platform.Gfx.Context.h"
#include "Platform.Gfx.Font.h"
#include "Render.Scenery.h"
#include "Velt.HUD.Markers.h"
#include "Velt.HUD.View.h"
#include "Velt.World.Drone.h"

#include <utility>

THUDRenderTaskQueue::THUDRenderTaskQueue(TScenery& Scenery) : TCustomProcessor(Scenery)
{
    SetName("HUD render tasks");
}

void THUDRenderTasks::Post(std::function<void()> Task)
{
    const std::lock_guard guard(FLock);
    FTasks.push_back(std::move(Task));
}

std::vector<std::function<void()>> THUDRenderTasks::Take()
{
    const std::lock_guard guard(FLock);
    // The list is swapped out for an empty one under the lock, so the tasks then run without
    // holding it. A task that posts another task therefore lands in the next frame's batch.
    return std::exchange(FTasks, {});
}

void THUDRenderTaskQueue::BeforeTransformations(double, const TSpacialObjectDataList&)
{
    for (const auto& task : FTasks->Take()) {
        // Each task runs in its own try block: a task that throws a std::exception is logged, and
        // the rest of the batch still runs.
        try {
            task();
        } catch (const std::exception& e) {
            Trace(*this, TEventType::Warning, "A HUD task failed: %s", std::string(e.what()));
        }
    }
}

TWarningObject::TWarningObject(THUDMainRenderingView& Main) : TSpriteObject(Main)
{
    SetName("Warning");
    SetEnabled(false);
    SetZ(-101);   // over everything else of the main layer
    IncludeDrawOption(sTransparent);
    SetTransformationFlags({});
    // The layout is based at the origin, because this object is placed in the main layer's own
    // coordinates.
    const TWarningLayout layout = WarningLayout({0, 0}, Main.MainWidth(), Main.MainHeight());
    FMessage = &NewElement<TFontSpriteElement>();
    FMessage->SetTextArea(layout.TextArea);
    if (Failed(FMessage->CreateFont("Consolas", layout.FontHeight, 900, false, 49)))
        throw EGfxError("Failed to create the warning's font");
    FMessage->SetFormat(DT_CENTER | DT_WORDBREAK);
    FMessage->SetEnabled(false);

    // The cross is a separate surface object of the main view rather than an element of this
    // sprite. It is drawn at its own Z of -100, just under the message at -101.
    auto cross = std::make_unique<TLinesObject>(Main);
    cross->SetName("Warning Cross");
    cross->SetWidth(static_cast<float>(HUDLineWidth(Main.HUD().ScaleFactor(), 1)));
    cross->SetZ(-100);
    cross->SetCount(2);
    // Each of the two segments is drawn between the pair of ends the layout gives for it.
    for (int segment = 0; segment < 2; ++segment) {
        const auto& ends = layout.Cross[static_cast<size_t>(segment)];
        SetPolyline(*cross, segment, {ends[0], ends[1]});
    }
    cross->SetEnabled(false);
    FCross = AddHUDObject(Main, std::move(cross));

    auto tasks = std::make_unique<THUDRenderTaskQueue>(Main.Scenery());
    FTasks = tasks.get();
    auto alarms = std::make_unique<THUDAlarmProcessor>(Main.Scenery(), *this);
    FAlarmProcessor = alarms.get();
    // The pointers were kept before the moves. If the task queue cannot be added, the alarm
    // processor is not tried, and construction throws.
    if (Failed(Main.Scenery().AddProcessor(false, std::move(tasks))) || Failed(Main.Scenery().AddProcessor(false, std::move(alarms))))
        throw EGfxError("Failed to add the warning's processors");
}

TWarningObject::~TWarningObject() = default;

HRESULT TWarningObject::Activate(std::uintptr_t System, const TWarningRequest& Request)
{
    // Priority 0 in FState.System() means nothing is shown. A new request is refused only when its
    // priority is strictly lower, so an equal priority replaces the shown warning: with 3 shown, a
    // request of 2 gets E_PENDING and a request of 3 is shown.
    if (FState.System() != 0 && Request.Priority < FState.Shown().Priority)
        return E_PENDING;
    // DeActivate also removes the old blink event, so at most one blink event is pending.
    if (FState.System() != 0)
        DeActivate(FState.System());
    FState.Activate(System, Request);
    FCross->SetEnabled(Request.ShowCross);
    FMessage->SetText(Request.Message);
    FMessage->SetEnabled(!Request.Message.empty());
    SetEnabled(true);
    TSequencerEventRequest blink;
    // The event holds only a weak pointer, so a tick that comes after destruction does nothing.
    blink.Method = [self = std::weak_ptr(FSelf)](void*) {
        if (const auto alive = self.lock())
            (*alive)->Blink();
    };
    blink.Interval = WarningBlinkInterval(Request.Priority);
    // The first turn comes one period after the warning shows: fired at once it would hide a new warning
    // for its whole first period, up to 700 ms, when the pilot must see it at once.
    blink.Delay = -1;
    blink.Data = this;
    blink.Duration = -1;
    blink.RelativeTimer = true;
    TSequencerEventID id = 0;
    // If the event cannot be added, FBlinkEvent stays empty and the warning shows steady, yet the
    // call still reports S_OK.
    if (View().Scenery().AddSequencerEvent(false, blink, id) == S_OK)
        FBlinkEvent = id;
    return S_OK;
}

HRESULT TWarningObject::DeActivate(std::uintptr_t System)
{
    // A System of 0 never matches, because 0 marks the state as empty.
    if (System == 0 || System != FState.System())
        return S_FALSE;
    if (FBlinkEvent)
        View().Scenery().RemoveSequencerEvent(false, *FBlinkEvent);
    FBlinkEvent.reset();
    FState.DeActivate(System);
    SetEnabled(false);
    FMessage->SetText({});
    FMessage->SetEnabled(false);
    FCross->SetEnabled(false);
    return S_OK;
}

void TWarningObject::PostActivate(std::uintptr_t System, TWarningRequest Request)
{
    // System and Request are captured by value, so the caller's copies can go away before the
    // render thread runs the task.
    FTasks->Post([self = std::weak_ptr(FSelf), System, Request = std::move(Request)] {
        if (const auto alive = self.lock())
            (*alive)->Activate(System, Request);
    });
}

void TWarningObject::PostDeActivate(std::uintptr_t System)
{
    FTasks->Post([self = std::weak_ptr(FSelf), System] {
        if (const auto alive = self.lock())
            (*alive)->DeActivate(System);
    });
}

void TWarningObject::Blink()
{
    // A tick that arrives after the warning was cleared is ignored.
    if (FState.System() == 0)
        return;
    const TWarningFlags flags = FState.Shown().Flags;
    // The cross and the whole sprite toggle independently, each by its own flag, so they can fall
    // out of step when both blink.
    if (flags & wfCrossBlinking)
        FCross->SetEnabled(!FCross->Enabled());
    if (flags & wfBlinking)
        SetEnabled(!Enabled());
}

void TWarningObject::SetColor(TGfxColor Value)
{
    FMessage->SetColor(Value);
    FCross->Colorize(Value);
}

THUDAlarmProcessor::THUDAlarmProcessor(TScenery& Scenery, TWarningObject& Warning) : TCustomProcessor(Scenery), FWarning(Warning)
{
    SetName("HUD alarms");
}

TAlarmThresholds THUDAlarmProcessor::Thresholds() const
{
    // The mutex lets SetThresholds run on any thread while the render thread reads a copy each
    // frame.
    const std::lock_guard guard(FLock);
    return FThresholds;
}

void THUDAlarmProcessor::SetThresholds(const TAlarmThresholds& Value)
{
    const std::lock_guard guard(FLock);
    FThresholds = Value;
}

void THUDAlarmProcessor::AfterTransformations(double, const TSpacialObjectDataList&)
{
    TAircraftDroneMesh* drone = Drone();
    // Nothing is checked until a drone is set. SetDrone stores atomically, so it can be called
    // from another thread.
    if (!drone)
        return;
    TAlarmInputs in;
    in.Speed = drone->Speed();
    in.RelativeAltitude = drone->RelativeAltitude();
    in.AbsoluteAltitude = drone->AbsoluteAltitude();
    in.GroundImpactDistance = drone->GroundImpactDistance();
    in.IndicatedAirSpeed = drone->IndicatedAirSpeed();
    in.StallSpeed = drone->StallSpeed();
    in.StallAirSpeed = drone->StallAirSpeed;
    in.MaxAirSpeed = drone->MaxAirSpeed;
    in.AbsoluteCeiling = drone->AbsoluteCeiling;
    in.Fuel = drone->Fuel();
    // The processor's own address serves as the System id, which tells its warnings apart from
    // those of other requesters in the shared warning state.
    CheckAlarms(in, Thresholds(), FWarning, reinterpret_cast<std::uintptr_t>(this));
}
