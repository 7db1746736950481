/*
 * Lays out, builds, edits, feeds and saves the analog HUD's five gauges. AnalogGaugeLayout turns
 * the stored scale and place of each selected gauge, and the view's size, into placements. The
 * view's constructor builds a sprite for each placed gauge from those placements and, when given a
 * mouse and an editing flag, hooks EditGaugesWith's handlers. These move and scale gauges only
 * while the shared flag is set. Each frame RenderSurfaceObjects feeds sensor readings into the
 * gauges before drawing, and the destructor writes their placements back through SaveLayout when
 * the edited flag is set.
 */
#include "Quelm.HUD.Analog.h"

#include "Diagnostics.Log.h"
#include "Platform.Gfx.Context.h"
#include "Quelm.Settings.Loaders.h"
#include "Render.Renderer.h"
#include "Render.Scenery.h"
#include "Velt.HUD.Geometry.h"
#include "Velt.Sensor.Device.h"
#include "Velt.World.Drone.h"

#include <algorithm>
#include <cmath>
#include <numbers>

// Pixel size of each gauge's dial picture; the amperemeter and tachometer share one size, as do
// the voltmeter and fuel meter, and any other value gives 0 by 0.
TSize AnalogGaugeDialSize(TQuelmGaugeType Gauge) noexcept
{
    switch (Gauge) {
    case gtSpeedometer: return {353, 353};
    case gtAmperemeter:
    case gtTachometer: return {345, 345};
    case gtVoltmeter:
    case gtFuel: return {205, 205};
    }
    return {0, 0};
}

namespace {

// The gauge's size on screen at a scale.
TSize OnScreen(TQuelmGaugeType Gauge, double Scale) noexcept
{
    const TSize dial = AnalogGaugeDialSize(Gauge);
    // Rounds half to even, and a rounding that yields no value gives 0: the speedometer at scale
    // 0.5 is 176.5 and so 176 pixels wide.
    return {RoundHalfEven(dial.cx * Scale).value_or(0), RoundHalfEven(dial.cy * Scale).value_or(0)};
}

bool UsableScale(double Scale) noexcept
{
    // Accepts only (0, 10]: NaN, infinities, zero, negatives and anything above the wheel's 10 are
    // refused.
    return std::isfinite(Scale) && Scale > 0 && Scale <= 10;
}

} // namespace

// Gauges is a bit set indexed by gauge type. An unselected gauge gets no placement and moves no
// edge, so the next gauge leans on the last one actually placed. Example at height 1080:
// speedometer scale 270/353 ≈ 0.765, 270 pixels square, default at (Width - 270, 810); the
// amperemeter's scale 180/345 puts it 180 pixels wide at x = Width - 450.
std::array<std::optional<TGaugePlacement>, 5> AnalogGaugeLayout(int Width, int Height, TQuelmGaugeTypes Gauges,
                                                                const std::array<TGaugeProperties, 5>& Stored)
{
    const auto selected = [Gauges](TQuelmGaugeType Gauge) { return (Gauges & (1u << Gauge)) != 0; };
    // The default scales: a share of the view's height for the dial's height.
    const auto defaultScale = [Height](TQuelmGaugeType Gauge, double Share) { return Height * Share / AnalogGaugeDialSize(Gauge).cy; };
    std::array<std::optional<TGaugePlacement>, 5> layout;
    // A default place leans on the gauge placed before it, where that one stands: the amperemeter left of
    // the speedometer, the tachometer left of those, the fuel meter right of the voltmeter.
    std::optional<int> rightEdge, leftEdge;   // the next free x from the right, from the left
    const auto place = [&](TQuelmGaugeType Gauge, double Share, bool FromRight) {
        if (!selected(Gauge))
            return;
        const TGaugeProperties& stored = Stored[Gauge];
        TGaugePlacement p;
        // A scale of 0 counts as none stored; a nonzero scale that is unusable is replaced by the
        // default and flagged as refused.
        const bool scaleStored = stored.Scale != 0, scaleUsable = UsableScale(stored.Scale);
        p.Scale = scaleStored && scaleUsable ? stored.Scale : defaultScale(Gauge, Share);
        const TSize size = OnScreen(Gauge, p.Scale);
        const TPoint fallback = FromRight ? TPoint{rightEdge.value_or(Width) - size.cx, Height - size.cy} : TPoint{leftEdge.value_or(0), Height - size.cy};
        // A gauge dragged partly past an edge is where the user left it; one whose middle is off the view
        // could not be seen, nor picked up again.
        const double middleX = stored.X + size.cx / 2.0, middleY = stored.Y + size.cy / 2.0;
        // A stored place of exactly (0, 0) counts as none, so such a gauge takes its default place
        // without a warning.
        const bool placeStored = stored.X != 0 || stored.Y != 0;
        // Example: a 270-pixel gauge stored at X = -100 has its middle at 35 and is kept.
        const bool placeUsable = middleX >= 0 && middleY >= 0 && middleX < Width && middleY < Height;
        p.Position = placeStored && placeUsable ? TPoint{stored.X, stored.Y} : fallback;
        p.Refused = (scaleStored && !scaleUsable) || (placeStored && !placeUsable);
        // The edge follows the position actually chosen, stored or default, so a dragged gauge
        // pulls the defaults of the gauges after it along.
        if (FromRight)
            rightEdge = p.Position.X;
        else
            leftEdge = p.Position.X + size.cx;
        layout[Gauge] = p;
    };
    // This order decides which gauge leans on which: right-side gauges from the speedometer
    // leftwards, left-side ones from the voltmeter rightwards.
    place(gtSpeedometer, 1.0 / 4, true);
    place(gtAmperemeter, 1.0 / 6, true);
    place(gtTachometer, 1.0 / 6, true);
    place(gtVoltmeter, 1.0 / 7, false);
    place(gtFuel, 1.0 / 7, false);
    return layout;
}

// One wheel notch of 120 gives a factor of 1 + 120/720 ≈ 1.167 and -120 gives ≈ 0.833; large
// deltas are held to halving or doubling per event, and the result stays within [0.1, 10]. A zero
// delta or unusable scale is returned unchanged.
double AnalogGaugeWheelScale(double Scale, int Delta) noexcept
{
    if (Delta == 0 || !UsableScale(Scale))
        return Scale;
    const double factor = std::clamp(1 + Delta / 720.0, 0.5, 2.0);
    return std::clamp(Scale * factor, 0.1, 10.0);
}

// Draws with transparency; the bitmap element is created by and lives in this sprite, and FPicture
// only points at it.
THUDGaugeSpriteObject::THUDGaugeSpriteObject(TCustomView& View) : TSpriteObject(View)
{
    IncludeDrawOption(sTransparent);
    FPicture = &NewElement<TBitmapSpriteElement>();
}

namespace {

// What a drag on Object moves, and where that stood when the drag started: a hand moves its gauge, which
// carries the hand along; a gauge's texture sprite moves itself.
TCustomTransformableSurfaceObject* Moved(TCustomSurfaceObject& Object, std::optional<TPoint>*& Start)
{
    // The drag start is kept on the hand itself, not on the gauge it moves.
    if (auto* hand = dynamic_cast<THUDGaugeHandSprite*>(&Object)) {
        Start = &hand->StartDragPosition;
        return &hand->GaugeSprite();
    }
    if (auto* sprite = dynamic_cast<THUDGaugeSpriteObject*>(&Object)) {
        Start = &sprite->StartDragPosition;
        return sprite;
    }
    return nullptr;
}

// An edit drag's move: from where the object stood by the drag's way so far.
void MoveBy(TCustomSurfaceObject& Object, const TMouseEventArgs& Args, bool End, bool Editing)
{
    std::optional<TPoint>* start = nullptr;
    TCustomTransformableSurfaceObject* moved = Moved(Object, start);
    // No start recorded means the drag began outside the edit mode.
    if (!moved || !*start)
        return;   // a drag that did not start in the edit mode moves nothing
    if (!Editing) {
        start->reset();   // the edit mode ended during the drag
        return;
    }
    // Example: start (100, 50), mouse from (300, 200) to (320, 190) gives (120, 40).
    moved->SetPosition({(*start)->X + Args.Position.X - Args.Start.X, (*start)->Y + Args.Position.Y - Args.Start.Y});
    if (End)
        start->reset();
}

} // namespace

// Editing is read at every event, so switching the edit mode off takes effect in the middle of a
// drag.
void EditGaugesWith(TSpriteObjectMouseObject& Mouse, std::shared_ptr<const std::atomic<bool>> Editing)
{
    // Every drag starts afresh: one whose end was never told here (released outside the view) leaves no
    // start behind for the next.
    Mouse.OnSurfaceObjectStartDrag = [Editing](auto&, TCustomSurfaceObject& Object, const TMouseEventArgs&) {
        std::optional<TPoint>* start = nullptr;
        if (TCustomTransformableSurfaceObject* moved = Moved(Object, start))
            *start = Editing->load() ? std::optional(moved->Placement().Position) : std::nullopt;
    };
    Mouse.OnSurfaceObjectDrag = [Editing](auto&, TCustomSurfaceObject& Object, const TMouseEventArgs& Args) {
        MoveBy(Object, Args, false, Editing->load());
    };
    Mouse.OnSurfaceObjectEndDrag = [Editing](auto&, TCustomSurfaceObject& Object, const TMouseEventArgs& Args) {
        MoveBy(Object, Args, true, Editing->load());
    };
    Mouse.OnSurfaceObjectMouseWheel = [Editing](auto&, TCustomSurfaceObject& Object, const TMouseEventArgs& Args) {
        std::optional<TPoint>* start = nullptr;
        // Wheel scaling needs the edit mode and a nonzero delta; an object that is neither a hand
        // nor a gauge sprite is left alone.
        if (TCustomTransformableSurfaceObject* moved = Editing->load() && Args.DeltaZ != 0 ? Moved(Object, start) : nullptr)
            moved->SetAffineScale(AnalogGaugeWheelScale(moved->Placement().AffineScale, Args.DeltaZ));
    };
}

// ---------------------------------------------------------------------------------------------------
// TAnalogHUDDeviceView

namespace {

// The read-out's window in the speedometer's dial picture. The place the analog display was first given,
// 95 x 50 at (210, 347), lies below the bottom of a 353-pixel dial, where the read-out was never seen.
constexpr TRect SpeedometerReadOutArea{106, 234, 106 + 141, 234 + 58};

// Degrees to radians, as the hands' maximum rotation takes them: 240 gives about 4.189.
float Sweep(float Degrees)
{
    return std::numbers::pi_v<float> / 180 * Degrees;
}

// A gauge or sensor that is null leaves the gauge's value as it was; the reading is narrowed to
// float.
template <class TSensor, class TRead>
void Feed(TGaugeSprite* Gauge, const TSensor* Sensor, TRead Read)
{
    if (Gauge && Sensor)
        Gauge->SetValue(static_cast<float>(Read(*Sensor)));
}

} // namespace

TAnalogHUDDeviceView::TAnalogHUDDeviceView(TScenery& Scenery, TAircraftDroneMesh& Drone, const TQuelmInformations& Informations,
                                           const TQuelmDroneAlarms& Alarms, TGaugeEditing Editing)
    : TCustomQuelmVideoDeviceView(Scenery, Drone), FEditing(std::move(Editing))
{
    SetName("Analog HUD");
    const TQuelmInformations::TAnalog& analog = Informations.Analog;
    FGauges = analog.Gauges;
    FLowFuel = Alarms.LowFuel;
    // Indexed by gauge type, matching the layout's indices.
    std::array<TGaugeProperties, 5> stored{};
    stored[gtSpeedometer] = analog.Speedometer;
    stored[gtAmperemeter] = analog.Amperemeter;
    stored[gtVoltmeter] = analog.Voltmeter;
    stored[gtFuel] = analog.FuelMeter;
    stored[gtTachometer] = analog.Tachometer;
    const TRect area = Area();
    const auto layout = AnalogGaugeLayout(area.Width(), area.Height(), FGauges, stored);
    // Refused places are logged after the layout and before any sprite is made, so each warning
    // names the stored values that were set aside.
    for (const TQuelmGaugeType gauge : {gtSpeedometer, gtAmperemeter, gtTachometer, gtVoltmeter, gtFuel})
        if (layout[gauge] && layout[gauge]->Refused)
            Trace(*this, TEventType::Warning, "The stored place of the gauge \"%s\" (%d, %d at scale %g) is off the view or cannot be: its default place is used",
                  std::string(QuelmKeys::GaugeNames[gauge]), stored[gauge].X, stored[gauge].Y, static_cast<double>(stored[gauge].Scale));
    if (layout[gtSpeedometer])
        CreateSpeedometer(*layout[gtSpeedometer]);
    if (layout[gtAmperemeter])
        FAmperemeter = CreateGauge<TGaugeSprite>("Amperemeter1A", "Amperemeter1B", 130, 100, 240, *layout[gtAmperemeter]);
    if (layout[gtTachometer])
        FTachometer = CreateGauge<TGaugeSprite>("Tachometer1A", "Tachometer1B", 120, 10000, 240, *layout[gtTachometer]);
    if (layout[gtVoltmeter]) {
        FVoltmeter = CreateGauge<TLEDGaugeSprite>("Voltmeter1A", "Voltmeter1B", 140, 18, 270, *layout[gtVoltmeter]);
        ShowGaugePicture(FVoltmeter->LEDs(), "Voltmeter1C");
        FVoltmeter->LEDs().SetPosition({186, 152});
    }
    if (layout[gtFuel]) {
        FFuelmeter = CreateGauge<TLEDGaugeSprite>("Fuelmeter1A", "Fuelmeter1B", 150, 100, 270, *layout[gtFuel]);
        ShowGaugePicture(FFuelmeter->LEDs(), "Fuelmeter1C");
        FFuelmeter->LEDs().SetPosition({187, 152});
        // Example: a low-fuel level of 20 warns at 20 and errs at 10.
        FFuelmeter->SetWarningValue(FLowFuel);
        FFuelmeter->SetErrorValue(FLowFuel / 2);
        FFuelmeter->SetOkValue(0);
    }
    // Last, so the editing handlers exist only once every gauge sprite has been added.
    CreateMouse();
}

TAnalogHUDDeviceView::~TAnalogHUDDeviceView()
{
    // Saving first, while every gauge sprite still exists to be read.
    SaveLayout();
    if (FMouse)
        Renderer().RemoveInputDevice(true, *FMouse);
}

// The speedometer is drawn in its own rendering view into a texture, and a THUDGaugeSpriteObject
// shows that texture on this view: its scale reaches 160 and its hand sweeps 240 degrees. The view
// goes to the scenery and the sprite to this view.
void TAnalogHUDDeviceView::CreateSpeedometer(const TGaugePlacement& Place)
{
    auto view = std::make_unique<TGaugeRenderingView>(
        Scenery(),
        [](TCustomView& View) {
            auto gauge = std::make_unique<TLCDGaugeSprite>(View);
            gauge->SetMaxValue(160);
            TFontSpriteElement& lcd = gauge->LCD();
            lcd.SetTextArea(SpeedometerReadOutArea);
            if (Failed(lcd.CreateFont("LCDMono", 50, 400, false, 49)))
                throw EGfxError("Failed to make the speedometer's read-out font");
            lcd.SetFormat(5);
            lcd.SetColor(0xFF202020);
            gauge->SetDigit(0);
            gauge->SetLCDSize(3);
            return gauge;
        },
        "Speedometer1A",
        [](TGaugeSprite& Gauge) {
            auto hand = std::make_unique<THUDGaugeHandSprite>(Gauge);
            hand->SetMaxRotation(Sweep(240));
            return hand;
        },
        "Speedometer1B");
    view->SetName("Speedometer rendering view");
    view->Gauge().SetEnabled(true);
    // Raw pointers are taken before ownership moves into the scenery and the view.
    FSpeedometerRenderingView = view.get();
    auto sprite = std::make_unique<THUDGaugeSpriteObject>(*this);
    sprite->SetName("Speedometer Rendering Sprite");
    sprite->Picture().SetTextureData(view->TextureData());
    sprite->SetZ(110);
    sprite->SetAffineScale(Place.Scale);
    sprite->SetPosition(Place.Position);
    FSpeedometerRenderingSprite = sprite.get();
    // The sprite is added only when the view was; either failure throws.
    if (Failed(Scenery().AddView(false, std::move(view))) || Failed(AddSurfaceObject(false, std::move(sprite))))
        throw EGfxError("Failed to add the speedometer");
}

// Builds a dial with its hand one Z below it, scaled and placed, and returns a pointer taken
// before the view takes ownership.
template <class TGauge>
TGauge* TAnalogHUDDeviceView::CreateGauge(const char* Dial, const char* Hand, int Z, float MaxValue, float SweepDegrees,
                                          const TGaugePlacement& Place)
{
    auto gauge = std::make_unique<TGauge>(*this);
    gauge->SetName(Dial);
    ShowGaugePicture(gauge->Background(), Dial);
    gauge->SetZ(Z);
    gauge->SetMaxValue(MaxValue);
    auto hand = std::make_unique<THUDGaugeHandSprite>(*gauge);
    ShowGaugePicture(hand->Hand(), Hand);
    hand->SetMaxRotation(Sweep(SweepDegrees));
    hand->SetZ(Z - 1);   // drawn after its dial
    gauge->SetHandSprite(std::move(hand));
    gauge->SetAffineScale(Place.Scale);
    gauge->SetPosition(Place.Position);
    TGauge* result = gauge.get();
    if (Failed(AddSurfaceObject(false, std::move(gauge))))
        throw EGfxError(std::string("Failed to add the gauge ") + Dial);
    return result;
}

void TAnalogHUDDeviceView::CreateMouse()
{
    // Without both, no mouse is made and FMouse stays null, which the destructor checks.
    if (!FEditing.Mouse || !FEditing.Editing)
        return;
    auto mouse = std::make_unique<TSpriteObjectMouseObject>(Renderer(), FEditing.Mouse);
    EditGaugesWith(*mouse, FEditing.Editing);
    FMouse = mouse.get();
    if (Failed(Renderer().AddInputDevice(true, std::move(mouse))))
        throw EGfxError("Failed to add the gauges' editing mouse");
}

HRESULT TAnalogHUDDeviceView::RenderSurfaceObjects()
{
    // Values are set before drawing, so each frame shows the readings of its own moment.
    FeedGauges();
    return TCustomQuelmVideoDeviceView::RenderSurfaceObjects();
}

void TAnalogHUDDeviceView::FeedGauges()
{
    // 3.6 turns metres a second into kilometres an hour: 10 gives 36.
    if (FSpeedometerRenderingView)
        FSpeedometerRenderingView->SetValue(Drone().GroundSpeed() * 3.6f);
    IDroneSensors* sensors = DroneSensors();
    if (!sensors)
        return;
    // Each reading is taken under its sensor's own lock; a missing sensor leaves its gauge as it was.
    if (const std::vector<TEngineSensors> engines = sensors->EnginesSensors(); !engines.empty()) {
        const TEngineSensors& engine = engines.front();
        Feed(FTachometer, engine.TachometerSensor, [](const TTachometerSensor& S) { return S.RPM(); });
        // The amperemeter is fed only for an electric engine.
        if (engine.PowerType == pstElectrical)
            Feed(FAmperemeter, engine.AmperemeterSensor, [](const TAmperemeterSensor& S) { return S.Current(); });
    }
    const std::vector<TPowerSourceSensors> sources = sensors->PowerSourcesSensors();
    if (sources.empty())
        return;
    const TPowerSourceSensors& source = sources.front();
    if (source.PowerType == pstElectrical && FVoltmeter && source.VoltmeterSensor) {
        // Warning at the low-fuel share of the voltage range: min 10, max 12.6 and a level of 20
        // give 10.52; the error is at the minimum.
        FVoltmeter->SetWarningValue(source.MinVoltage + (source.MaxVoltage - source.MinVoltage) * FLowFuel / 100);
        FVoltmeter->SetErrorValue(source.MinVoltage);
        Feed(FVoltmeter, source.VoltmeterSensor, [](const TVoltmeterSensor& S) { return S.Voltage(); });
    } else if ((source.PowerType == pstGlow || source.PowerType == pstGas) && FFuelmeter && source.FuelSensor) {
        Feed(FFuelmeter, source.FuelSensor, [](const TCapacitySensor& S) { return S.Capacity(); });
    }
}

// Reads each gauge's current placement; a gauge never created gives no value, and the scale is
// narrowed to float.
std::array<std::optional<TGaugeProperties>, 5> TAnalogHUDDeviceView::Layout() const
{
    const auto of = [](const TCustomTransformableSurfaceObject* Gauge) -> std::optional<TGaugeProperties> {
        if (!Gauge)
            return std::nullopt;
        const TSurfacePlacement p = Gauge->Placement();
        return TGaugeProperties{static_cast<float>(p.AffineScale), p.Position.X, p.Position.Y};
    };
    std::array<std::optional<TGaugeProperties>, 5> layout;
    layout[gtSpeedometer] = of(FSpeedometerRenderingSprite);
    layout[gtAmperemeter] = of(FAmperemeter);
    layout[gtTachometer] = of(FTachometer);
    layout[gtVoltmeter] = of(FVoltmeter);
    layout[gtFuel] = of(FFuelmeter);
    return layout;
}

void TAnalogHUDDeviceView::SaveLayout() noexcept
{
    // Nothing is saved unless a store exists and the edited flag was set.
    if (!FEditing.Store || !FEditing.Edited || !FEditing.Edited->load())
        return;
    const auto layout = Layout();
    for (const TQuelmGaugeType gauge : {gtSpeedometer, gtAmperemeter, gtTachometer, gtVoltmeter, gtFuel}) {
        if (!layout[gauge])
            continue;
        // Each gauge is saved on its own, so one failure is logged and the others are still saved.
        try {
            SaveGauge(*FEditing.Store, gauge, *layout[gauge]);
        } catch (const std::exception& e) {
            Trace(*this, TEventType::Warning, "Failed to save the place of the gauge \"%s\": %s", std::string(QuelmKeys::GaugeNames[gauge]),
                  std::string(e.what()));
        }
    }
}
