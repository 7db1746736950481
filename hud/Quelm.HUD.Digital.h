#pragma once
// The aircraft's digital HUD over the video. The view builds the HUD of the pilot's instrument selection,
// wires every instrument to the drone, passes the HUD layer through the outline (a dark halo round every
// symbol, and the pilot's transparency) and draws it over the video. With the FLIR instrument, a pass turns
// the part of the video under the HUD's FLIR picture into the green thermal look, switched on and off by the
// pilot. The flight computer's state and the motors' arming reach the HUD's warning display.
//
// Each frame the views draw in the order they were registered: the FLIR pass, the pitch ladder (after a
// rebuild), the main layer, the HUD layer, the outline, then this view (the video, then the outlined HUD).

#include "Quelm.HUD.Video.h"
#include "Velt.HUD.Alarms.h"
#include "Velt.HUD.View.h"
#include "Velt.Sensor.FMS.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class TCustomSpacialObject;
class THUDRenderTaskQueue;

// The part of the video under the FLIR picture, and the scale that shows it as large as the video is on
// screen. FLIR is the FLIR sprite's place in the main layer (the picture is the main layer less that margin
// on each side), InHUD the same place in the HUD layer, Area the screen view's size and Video the video's.
struct TFLIRFit {
    TVector2 Scale;
    TRect Source;   // in the video's pixels
};
std::optional<TFLIRFit> FLIRFit(TPoint FLIR, TSize Main, TPoint InHUD, TSize Area, TSize Video);

// The warning the HUD shows for a flight computer state; none for Active and Unknown.
std::optional<TWarningRequest> ComputerStateWarning(TComputerState State);
// The warning of motors that are not armed.
const TWarningRequest& DisarmedWarning();

// The thermal look of the video: the effect reads the video's texture, and its picture is of the video's size.
class TFLIRPostProcessingView : public TCustomQuelmPostProcessingView {
public:
    explicit TFLIRPostProcessingView(TScenery& Scenery);
    // Render thread: the video's texture, or nullptr; then OnSourceChanged.
    void SetSourceTextureData(TTexture* Value) override;
    // Set before the view is registered.
    std::function<void(TTexture* Video)> OnSourceChanged;
};

class TDigitalHUDDeviceView : public TCustomQuelmVideoDeviceView {
public:
    // HomeStation: the guidance marker's target until a waypoint is; may be null. Throws EGfxError when an
    // effect or the HUD cannot be built.
    TDigitalHUDDeviceView(TScenery& Scenery, TAircraftDroneMesh& Drone, TCustomSpacialObject* HomeStation,
                          const TQuelmInformations& Informations, const TQuelmDroneAlarms& Alarms);
    ~TDigitalHUDDeviceView() override;

    THUDRenderingView& HUDRenderingView() const noexcept { return *FHUDRenderingView; }
    TSpriteObject& HUDRenderingSprite() const noexcept { return *FHUDRenderingSprite; }
    TCustomQuelmPostProcessingView& OutliningPostProcessingView() const noexcept { return *FOutliningPostProcessingView; }
    // Null without the FLIR instrument.
    TFLIRPostProcessingView* FLIRPostProcessingView() const noexcept { return FFLIRPostProcessingView; }

    // The symbols' opacity, 0 to 1 (the halo keeps its strength); from the next frame.
    float Alpha() const noexcept { return FAlpha.load(); }
    void SetAlpha(float Value);

    // The flight computer's warnings follow its sensor from now on (and show its state at once). Call it
    // before the sensors' source starts; later, it waits for the source's current update to end.
    void SubscribeToDroneSensors() override;

    // Any thread: the FLIR look on or off at the next frame; nothing without the FLIR instrument. Over the
    // FLIR picture the symbols are opaque.
    void ToggleFLIR();
    // As the last frame drew it.
    bool FLIROn() const noexcept { return FFLIROn.load(); }

protected:
    void VideoTextureChanged() override;

private:
    class TFlightComputerWarnings;

    void WireInstruments(TCustomSpacialObject* HomeStation, const TQuelmInformations::TDigital& Settings);
    void CreateOutline();
    void FitFLIR(TTexture* Video);
    void SetOutlineAlpha(float Value);

    // What posted work holds: it finds nothing once the view is gone.
    std::shared_ptr<TDigitalHUDDeviceView*> FSelf = std::make_shared<TDigitalHUDDeviceView*>(this);

    std::atomic<float> FAlpha{1};
    std::atomic<bool> FFLIROn{false};
    THUDRenderingView* FHUDRenderingView = nullptr;                       // owned by the scenery
    TCustomQuelmPostProcessingView* FOutliningPostProcessingView = nullptr;   // owned by the scenery
    TFLIRPostProcessingView* FFLIRPostProcessingView = nullptr;          // owned by the scenery
    TSpriteObject* FHUDRenderingSprite = nullptr;                        // owned by this view's surface objects
    THUDRenderTaskQueue* FTasks = nullptr;                               // owned by the scenery
    // The handlers this view replaced on the flight computer's sensor, called first by its own.
    TFMSSensorEvent FSavedComputerStateChanged, FSavedMotorsArmedChanged;
    TSensorEvent FSavedStateChanged;
};
