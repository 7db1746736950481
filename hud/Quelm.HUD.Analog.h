#pragma once
// The rover's analog display over the video: up to five round gauges (a speedometer with its read-out, an
// amperemeter, a tachometer, a voltmeter and a fuel meter with their lamps) fed each frame from the drone's
// sensors. Here too: their layout, by default or as the user left them; the gauge edit mode, in which the
// mouse drags a gauge and the wheel resizes it; and the layout saved to the configuration store when the
// view ends after an edit.

#include "Quelm.HUD.Video.h"
#include "Quelm.Record.Settings.h"
#include "Render.Input.h"
#include "System.Types.h"
#include "Velt.Gauge.h"

#include <array>
#include <atomic>
#include <memory>
#include <optional>

// The dial pictures' sizes, by gauge type.
TSize AnalogGaugeDialSize(TQuelmGaugeType Gauge) noexcept;

struct TGaugePlacement {
    TPoint Position;      // of the gauge's top-left corner, in the view's pixels
    double Scale = 1;     // of its dial picture
    bool Refused = false;   // a stored place or scale could not be right: the default stands for it
    friend bool operator==(const TGaugePlacement&, const TGaugePlacement&) = default;
};

// Every selected gauge's placement in a view of Width x Height, by gauge type (none when not selected).
// A stored scale of 0 and a stored position of (0, 0) take the default; so does a stored value that cannot
// be right (a scale that is negative, not a number or above 10, a place that puts the gauge's middle
// outside the view), for that gauge alone, which is then marked Refused. The defaults: the speedometer in the bottom-right corner a
// quarter of the height high, the amperemeter and then the tachometer left of it a sixth high, the voltmeter
// in the bottom-left corner and the fuel meter right of it a seventh high; each "left of" or "right of"
// where the other gauge actually stands.
std::array<std::optional<TGaugePlacement>, 5> AnalogGaugeLayout(int Width, int Height, TQuelmGaugeTypes Gauges,
                                                                const std::array<TGaugeProperties, 5>& Stored);

// The scale after the wheel turned by Delta (120 a notch, 0 leaves it): a notch up enlarges by a sixth and
// a notch down shrinks by a sixth, as s + s x 20 / d gives at +-120; elsewhere s x (1 + d / 720), the
// factor held within 0.5 to 2 (so more notches always mean more) and the scale within 0.1 to 10.
double AnalogGaugeWheelScale(double Scale, int Delta) noexcept;

// A gauge's hand as the analog display makes it: dragging it moves its gauge.
class THUDGaugeHandSprite : public TGaugeHandSprite {
public:
    using TGaugeHandSprite::TGaugeHandSprite;
    // Render thread: where its gauge stood when an edit drag started; none outside one.
    std::optional<TPoint> StartDragPosition;
};

// The sprite that shows a gauge drawn into a texture (the speedometer): dragging it moves it.
class THUDGaugeSpriteObject : public TSpriteObject {
public:
    explicit THUDGaugeSpriteObject(TCustomView& View);
    TBitmapSpriteElement& Picture() const noexcept { return *FPicture; }
    // Render thread: where it stood when an edit drag started; none outside one.
    std::optional<TPoint> StartDragPosition;

private:
    TBitmapSpriteElement* FPicture = nullptr;
};

// The gauge edit mode's handlers on Mouse, acting only while Editing is set (the user-interface thread
// sets it; the render thread reads it; both hold it): a drag that starts in the edit mode moves the gauge it
// picked (through its hand, or the sprite showing it) to its end, the wheel resizes it.
void EditGaugesWith(TSpriteObjectMouseObject& Mouse, std::shared_ptr<const std::atomic<bool>> Editing);

class TConfigStore;

// What the gauge edit mode takes from the window. All may be empty: no mouse, no editing; no store, nothing
// saved.
struct TGaugeEditing {
    std::shared_ptr<TMouseInputState> Mouse;              // fed by the window's events
    std::shared_ptr<const std::atomic<bool>> Editing;     // the edit mode is on
    std::shared_ptr<const std::atomic<bool>> Edited;      // the edit mode was on at some time this session
    TConfigStore* Store = nullptr;                        // outlives the view
};

class TAnalogHUDDeviceView : public TCustomQuelmVideoDeviceView {
public:
    // Throws EGfxError when a picture cannot be loaded or a gauge made.
    TAnalogHUDDeviceView(TScenery& Scenery, TAircraftDroneMesh& Drone, const TQuelmInformations& Informations,
                         const TQuelmDroneAlarms& Alarms, TGaugeEditing Editing = {});
    // Saves the layout when the edit mode was used; stops the editing mouse.
    ~TAnalogHUDDeviceView() override;

    TSpriteObjectMouseObject* Mouse() const noexcept { return FMouse; }
    // Each null when not selected.
    TGaugeRenderingView* SpeedometerRenderingView() const noexcept { return FSpeedometerRenderingView; }
    THUDGaugeSpriteObject* SpeedometerRenderingSprite() const noexcept { return FSpeedometerRenderingSprite; }
    TGaugeSprite* Tachometer() const noexcept { return FTachometer; }
    TGaugeSprite* Amperemeter() const noexcept { return FAmperemeter; }
    TLEDGaugeSprite* Voltmeter() const noexcept { return FVoltmeter; }
    TLEDGaugeSprite* Fuelmeter() const noexcept { return FFuelmeter; }
    TQuelmGaugeTypes Gauges() const noexcept { return FGauges; }

    // Render thread: where each selected gauge stands now and its scale, by gauge type.
    std::array<std::optional<TGaugeProperties>, 5> Layout() const;

protected:
    // Feeds the gauges from the drone, then draws them.
    HRESULT RenderSurfaceObjects() override;

private:
    void CreateSpeedometer(const TGaugePlacement& Place);
    template <class TGauge>
    TGauge* CreateGauge(const char* Dial, const char* Hand, int Z, float MaxValue, float Sweep, const TGaugePlacement& Place);
    void CreateMouse();
    void FeedGauges();
    void SaveLayout() noexcept;

    TSpriteObjectMouseObject* FMouse = nullptr;   // owned by the renderer's input devices
    TGaugeRenderingView* FSpeedometerRenderingView = nullptr;   // owned by the scenery
    THUDGaugeSpriteObject* FSpeedometerRenderingSprite = nullptr;   // the gauges: owned by this view's surface objects
    TGaugeSprite* FTachometer = nullptr;
    TGaugeSprite* FAmperemeter = nullptr;
    TLEDGaugeSprite* FVoltmeter = nullptr;
    TLEDGaugeSprite* FFuelmeter = nullptr;
    TQuelmGaugeTypes FGauges = 0;
    float FLowFuel = 0;
    TGaugeEditing FEditing;
};
