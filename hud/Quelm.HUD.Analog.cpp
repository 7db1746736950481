#include "Quelm.HUD.Analog.h"

#include "Velt.HUD.Geometry.h"

#include <algorithm>
#include <cmath>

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
    return {RoundHalfEven(dial.cx * Scale).value_or(0), RoundHalfEven(dial.cy * Scale).value_or(0)};
}

bool UsableScale(double Scale) noexcept
{
    return std::isfinite(Scale) && Scale > 0 && Scale <= 10;
}

} // namespace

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
        p.Scale = stored.Scale != 0 && UsableScale(stored.Scale) ? stored.Scale : defaultScale(Gauge, Share);
        const TSize size = OnScreen(Gauge, p.Scale);
        const TPoint fallback = FromRight ? TPoint{rightEdge.value_or(Width) - size.cx, Height - size.cy} : TPoint{leftEdge.value_or(0), Height - size.cy};
        const bool inside = stored.X >= 0 && stored.Y >= 0 && stored.X < Width && stored.Y < Height;
        p.Position = (stored.X != 0 || stored.Y != 0) && inside ? TPoint{stored.X, stored.Y} : fallback;
        if (FromRight)
            rightEdge = p.Position.X;
        else
            leftEdge = p.Position.X + size.cx;
        layout[Gauge] = p;
    };
    place(gtSpeedometer, 1.0 / 4, true);
    place(gtAmperemeter, 1.0 / 6, true);
    place(gtTachometer, 1.0 / 6, true);
    place(gtVoltmeter, 1.0 / 7, false);
    place(gtFuel, 1.0 / 7, false);
    return layout;
}

double AnalogGaugeWheelScale(double Scale, int Delta) noexcept
{
    if (Delta == 0 || !UsableScale(Scale))
        return Scale;
    const double factor = std::clamp(1 + Delta / 720.0, 0.5, 2.0);
    return std::clamp(Scale * factor, 0.1, 10.0);
}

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
void MoveBy(TCustomSurfaceObject& Object, const TMouseEventArgs& Args, bool End)
{
    std::optional<TPoint>* start = nullptr;
    TCustomTransformableSurfaceObject* moved = Moved(Object, start);
    if (!moved || !*start)
        return;   // a drag that did not start in the edit mode moves nothing
    moved->SetPosition({(*start)->X + Args.Position.X - Args.Start.X, (*start)->Y + Args.Position.Y - Args.Start.Y});
    if (End)
        start->reset();
}

} // namespace

void EditGaugesWith(TSpriteObjectMouseObject& Mouse, std::shared_ptr<const std::atomic<bool>> Editing)
{
    Mouse.OnSurfaceObjectStartDrag = [Editing](auto&, TCustomSurfaceObject& Object, const TMouseEventArgs&) {
        std::optional<TPoint>* start = nullptr;
        if (TCustomTransformableSurfaceObject* moved = Editing->load() ? Moved(Object, start) : nullptr)
            *start = moved->Placement().Position;
    };
    Mouse.OnSurfaceObjectDrag = [](auto&, TCustomSurfaceObject& Object, const TMouseEventArgs& Args) { MoveBy(Object, Args, false); };
    Mouse.OnSurfaceObjectEndDrag = [](auto&, TCustomSurfaceObject& Object, const TMouseEventArgs& Args) { MoveBy(Object, Args, true); };
    Mouse.OnSurfaceObjectMouseWheel = [Editing](auto&, TCustomSurfaceObject& Object, const TMouseEventArgs& Args) {
        std::optional<TPoint>* start = nullptr;
        if (TCustomTransformableSurfaceObject* moved = Editing->load() && Args.DeltaZ != 0 ? Moved(Object, start) : nullptr)
            moved->SetAffineScale(AnalogGaugeWheelScale(moved->Placement().AffineScale, Args.DeltaZ));
    };
}
