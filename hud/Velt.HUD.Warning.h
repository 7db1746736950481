#pragma once
// The warning display of the main layer: a large text in the middle of the picture, a cross over it,
// steady or blinking, one warning at a time by priority; the alarm processor that checks the flight
// envelope every frame; and the queue by which other threads (the flight computer's events) reach them.
// Everything here changes on the render thread only: a request from another thread is posted.

#include "Render.Lines.h"
#include "Render.Processor.h"
#include "Render.Sequencer.h"
#include "Render.Sprite.h"
#include "Velt.HUD.Alarms.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class THUDMainRenderingView;
class TAircraftDroneMesh;

// Work for the render thread, posted from any thread. Shared by whoever posts, so that posting stays safe
// after the queue's processor is gone (the work is then never done).
class THUDRenderTasks {
public:
    void Post(std::function<void()> Task);
    std::vector<std::function<void()>> Take();

private:
    std::mutex FLock;
    std::vector<std::function<void()>> FTasks;
};

// Carries out the posted work in the next frame step, in order.
class THUDRenderTaskQueue : public TCustomProcessor {
public:
    explicit THUDRenderTaskQueue(TScenery& Scenery);
    void Post(std::function<void()> Task) { FTasks->Post(std::move(Task)); }
    const std::shared_ptr<THUDRenderTasks>& Tasks() const noexcept { return FTasks; }
    void BeforeTransformations(double Duration, const TSpacialObjectDataList& SpacialObjects) override;

private:
    std::shared_ptr<THUDRenderTasks> FTasks = std::make_shared<THUDRenderTasks>();
};

class TWarningObject : public TSpriteObject, public IWarningDisplay {
public:
    explicit TWarningObject(THUDMainRenderingView& Main);
    ~TWarningObject() override;

    // Render thread. S_OK when shown; E_PENDING while a warning of higher priority is shown.
    HRESULT Activate(std::uintptr_t System, const TWarningRequest& Request) override;
    // Render thread. S_FALSE when System's warning is not the one shown.
    HRESULT DeActivate(std::uintptr_t System) override;
    std::uintptr_t System() const noexcept override { return FState.System(); }
    // Any thread: carried out on the render thread at the next frame.
    void PostActivate(std::uintptr_t System, TWarningRequest Request);
    void PostDeActivate(std::uintptr_t System);
    // For requesters that may outlive the object: what the requests are posted to, and the object as long
    // as it lives.
    const std::shared_ptr<THUDRenderTasks>& Tasks() const noexcept { return FTasks->Tasks(); }
    std::weak_ptr<TWarningObject*> Self() const noexcept { return FSelf; }

    const TWarningRequest& Shown() const noexcept { return FState.Shown(); }
    TLinesObject& Cross() const noexcept { return *FCross; }
    TFontSpriteElement& Message() const noexcept { return *FMessage; }
    void SetColor(TGfxColor Value);
    class THUDAlarmProcessor& AlarmProcessor() const noexcept { return *FAlarmProcessor; }

private:
    void Blink();

    TWarningState FState;
    // What the blink event and the posted requests hold: they find nothing once the object is gone.
    std::shared_ptr<TWarningObject*> FSelf = std::make_shared<TWarningObject*>(this);
    TLinesObject* FCross = nullptr;             // a surface object of the main view
    TFontSpriteElement* FMessage = nullptr;
    std::optional<TSequencerEventID> FBlinkEvent;
    THUDAlarmProcessor* FAlarmProcessor = nullptr;   // owned by the scenery
    THUDRenderTaskQueue* FTasks = nullptr;           // owned by the scenery
};

class THUDAlarmProcessor : public TCustomProcessor {
public:
    THUDAlarmProcessor(TScenery& Scenery, TWarningObject& Warning);

    TAircraftDroneMesh* Drone() const noexcept { return FDrone.load(); }
    void SetDrone(TAircraftDroneMesh* Value) noexcept { FDrone.store(Value); }
    TAlarmThresholds Thresholds() const;
    void SetThresholds(const TAlarmThresholds& Value);

    void AfterTransformations(double Duration, const TSpacialObjectDataList& SpacialObjects) override;

private:
    TWarningObject& FWarning;
    std::atomic<TAircraftDroneMesh*> FDrone{nullptr};
    mutable std::mutex FLock;
    TAlarmThresholds FThresholds;
};
