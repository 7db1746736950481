/*
 * The HUD's instrument sprites: the corner texts, the compass tape, the speed and altitude tapes,
 * and the camera space box. Each constructor lays its elements out in pixels from the HUD's width
 * and height, the panel shares and the instrument selection, and most create their line objects
 * and texts only for the instruments selected. DoInitialize then adds as many graduation lines and
 * labels as the tape's range needs. Each frame, DoDraw or ComputeLocalTransformation reads the
 * drone and updates texts and markers. The graduations are laid out again only when the followed
 * value moves by more than 0.1.
 */
#include "Velt.HUD.Instruments.h"

#include "Platform.Gfx.Context.h"
#include "Platform.Gfx.Font.h"
#include "Render.Thread.h"
#include "Velt.HUD.Geometry.h"
#include "Velt.HUD.Markers.h"
#include "Velt.HUD.View.h"
#include "Velt.Sensor.FMS.h"

#include <cmath>
#include <utility>

namespace {

// The mask bit of an instrument type, the form HUD.Instruments() and the panel masks are tested
// in: type 7 gives 0x80.
constexpr THUDInstrumentTypes Bit(THUDInstrumentType Type) noexcept
{
    return 1u << Type;
}

// RoundHalfEven with 0 in place of nothing, so a NaN, infinite or out-of-range size lays out as 0
// pixels. Halves go to even: 2.5 gives 2, 3.5 gives 4.
int Round(double Value) noexcept
{
    return RoundHalfEven(Value).value_or(0);
}

// A rectangle from x, y, width and height.
TRect XYWH(int X, int Y, int Width, int Height) noexcept
{
    // XYWH(10, 20, 30, 5) is {10, 20, 40, 25}.
    return {X, Y, X + Width, Y + Height};
}

// The instruments' conditions on the HUD's selection.
struct TSelection {
    THUDInstrumentTypes Mask;
    // Used as has(itX) for one instrument; Any tells whether at least one bit of a mask is
    // selected.
    bool operator()(THUDInstrumentType Type) const noexcept { return (Mask & Bit(Type)) != 0; }
    bool Any(THUDInstrumentTypes Types) const noexcept { return (Mask & Types) != 0; }
};

// A layout's graduation lines and labels onto the objects made for them.
void ShowGraduations(const TTapeLayout& Layout, TLinesObject& Lines, const std::vector<TFontSpriteElement*>& Texts)
{
    // Bounded by both sizes, so layout lines beyond the object's count are dropped. If the layout
    // has fewer lines, the object's later lines keep their last points.
    for (size_t i = 0; i < Layout.Lines.size() && static_cast<int>(i) < Lines.Count(); ++i)
        SetPolyline(Lines, static_cast<int>(i), {Layout.Lines[i][0], Layout.Lines[i][1]});
    for (size_t i = 0; i < Texts.size(); ++i) {
        // Texts beyond the layout's labels take a default TTapeLabel, so every text element is
        // rewritten on every layout and none keeps an earlier label.
        const TTapeLabel label = i < Layout.Labels.size() ? Layout.Labels[i] : TTapeLabel{};
        Texts[i]->SetEnabled(label.Enabled);
        Texts[i]->SetText(label.Text);
        Texts[i]->SetTextArea(label.Area);
        Texts[i]->SetFormat(label.Format);
    }
}

// Polyline 0's two points, converted by HUDPixel, as the stall, ceiling and ground markers need.
void SetSegment(TLineObject& Line, TPoint A, TPoint B)
{
    Line.SetPoint(0, 0, HUDPixel(A));
    Line.SetPoint(0, 1, HUDPixel(B));
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// TCustomHUDSpriteObject

TCustomHUDSpriteObject::TCustomHUDSpriteObject(THUDRenderingView& HUD, const char* Name)
    : TSpriteObject(HUD), FHUD(HUD), FThread(HUD.Renderer().RenderThread())
{
    // FThread may be null; SharedFont refuses to make fonts then, so FFonts stays empty.
    SetName(Name);
    SetTransformationFlags({});
    IncludeDrawOption(sTransparent);
}

TCustomHUDSpriteObject::~TCustomHUDSpriteObject()
{
    // Every entry of FFonts came from FThread->CreateFont, and one is pushed only after it
    // succeeded. When a derived constructor throws, this destructor still runs and releases the
    // fonts already made.
    if (FThread)
        for (TSharedResource* font : FFonts)
            FThread->ReleaseFont(font);
}

template <class T>
T* TCustomHUDSpriteObject::AddLines(const char* Name, int K, int Count, int Points)
{
    // Width is the HUD scale factor times K, at least 1 pixel: a 1440 x 1080 HUD scales by 1.875,
    // and K = 3 gives 5.625, so 6. A Count of 0 leaves the polylines to be set up later, as
    // DoInitialize does for graduations.
    auto lines = std::make_unique<T>(FHUD);
    lines->SetName(Name);
    lines->SetWidth(static_cast<float>(HUDLineWidth(FHUD.ScaleFactor(), K)));
    lines->SetCount(Count);
    for (int i = 0; i < Count; ++i)
        lines->SetPointCount(i, Points);
    return AddHUDObject(FHUD, std::move(lines));
}

TFontSpriteElement& TCustomHUDSpriteObject::AddText(const char* Name, TRect Area, int FontHeight, int Weight, std::uint32_t Format,
                                                    int PitchAndFamily)
{
    // Each call makes a new font, its width about half its height: height 24 gives Round(11.28) =
    // 11.
    return AddText(Name, Area, SharedFont(FontHeight, Round(FontHeight * 0.47), Weight, PitchAndFamily), Format);
}

TFontSpriteElement& TCustomHUDSpriteObject::AddText(const char* Name, TRect Area, TSharedResource* Font, std::uint32_t Format)
{
    // The element belongs to the sprite; callers keep its address in their fields.
    auto& text = NewElement<TFontSpriteElement>();
    text.SetName(Name);
    text.SetFontData(Font);
    text.SetTextArea(Area);
    text.SetFormat(Format);
    return text;
}

TSharedResource* TCustomHUDSpriteObject::SharedFont(int Height, int Width, int Weight, int PitchAndFamily)
{
    TSharedResource* font = nullptr;
    // A fresh GUID in the name gives each call its own font resource. A failure throws EGfxError
    // out of the constructor that asked.
    if (!FThread || Failed(FThread->CreateFont(Name() + " " + FreshGuidText(), font, "Consolas", Height, Weight, false, PitchAndFamily, Width)))
        throw EGfxError("Failed to create a font of " + Name());
    FFonts.push_back(font);
    return font;
}

void TCustomHUDSpriteObject::ColorizeAll(TGfxColor Value, std::initializer_list<TLinesObject*> Lines)
{
    // Null pointers stand for instruments not selected, whose objects were never made.
    Colorize(Value);
    for (TLinesObject* lines : Lines)
        if (lines)
            lines->Colorize(Value);
}

// ---------------------------------------------------------------------------------------------------
// The corner texts

TGPSInfoObject::TGPSInfoObject(THUDRenderingView& HUD) : TCustomHUDSpriteObject(HUD, "GPS Infos")
{
    const int W = HUD.Width(), H = HUD.Height();
    // Top-right corner: the right panel's width less 10 by the top panel's height, with a quarter
    // of that height as the font. At 1920 x 1080 with shares 0.2 and 0.1 that is 374 x 108, font
    // 27.
    const int a = Round(W * HUD.Panels().Right - 10), b = Round(H * HUD.Panels().Top);
    FInfos = &AddText("GPS Infos", XYWH(W - a, 0, a, b), b / 4, 400, 0);
}

void TGPSInfoObject::SetSatellites(std::uint8_t Usable, std::uint8_t Used, std::uint8_t InView, TGPSFixType Fix) noexcept
{
    // The four bytes go into one atomic word, so DoDraw's single load never sees counts from two
    // different calls.
    FSatellites.store(std::uint32_t{Usable} | std::uint32_t{Used} << 8 | std::uint32_t{InView} << 16 | std::uint32_t{Fix} << 24);
}

HRESULT TGPSInfoObject::DoDraw(int Index)
{
    // With no target the text keeps whatever it last showed.
    if (TMobileMesh* target = FTarget.load()) {
        const std::uint32_t s = FSatellites.load();
        const std::string satellites = SatellitesText(s & 0xFF, (s >> 8) & 0xFF, (s >> 16) & 0xFF, static_cast<TGPSFixType>(s >> 24));
        FInfos->SetText(GPSInfoText(target->Time(), target->Longitude(), target->Latitude(), satellites));
    }
    return TCustomHUDSpriteObject::DoDraw(Index);
}

TOperatingModeInfoObject::TOperatingModeInfoObject(THUDRenderingView& HUD) : TCustomHUDSpriteObject(HUD, "Operating Mode Infos")
{
    const int W = HUD.Width(), H = HUD.Height();
    const int b = Round(H * HUD.Panels().Bottom);
    // Bottom-left: twice the left panel's width by the bottom panel's height, font a third of that
    // height.
    FInfos = &AddText("Operating Mode Infos", XYWH(0, H - b, Round(W * HUD.Panels().Left * 2), b), b / 3, 400, 8);
}

HRESULT TOperatingModeInfoObject::DoDraw(int Index)
{
    if (TAircraftDroneMesh* drone = Drone())
        FInfos->SetText(OperatingModeText(drone->Machs(), drone->G(), drone->Bank(), drone->AoA()));
    return TCustomHUDSpriteObject::DoDraw(Index);
}

TFlightModeInfoObject::TFlightModeInfoObject(THUDRenderingView& HUD) : TCustomHUDSpriteObject(HUD, "Waypoint Infos")
{
    const int W = HUD.Width(), H = HUD.Height();
    // Bottom-right: one and a half times the right panel's width less 10.
    const int a = Round(W * HUD.Panels().Right * 1.5 - 10), b = Round(H * HUD.Panels().Bottom);
    FInfos = &AddText("Waypoint Infos", XYWH(W - a, H - b, a, b), b / 3, 400, 8);
}

HRESULT TFlightModeInfoObject::DoDraw(int Index)
{
    if (TAircraftDroneMesh* drone = Drone()) {
        const int item = drone->NextWaypointItem();
        std::optional<std::string> name;
        std::optional<double> distance;
        // A negative item means no next waypoint: the name and distance stay empty, and
        // FlightModeText is given nothing for them.
        if (item >= 0) {
            std::string text;
            if (drone->GetWaypointInfos(item, text) == S_OK)
                name = text;
            TVector3 at;
            if (drone->GetWaypointGroundPosition(item, at) == S_OK) {
                const TVector3 from = drone->Position();
                // A straight-line distance in three dimensions, so a height difference adds to it.
                distance = std::sqrt((at.x - from.x) * (at.x - from.x) + (at.y - from.y) * (at.y - from.y) + (at.z - from.z) * (at.z - from.z));
            }
        }
        FInfos->SetText(FlightModeText(drone->Fuel(), name, distance, drone->ETA()));
    }
    return TCustomHUDSpriteObject::DoDraw(Index);
}

// ---------------------------------------------------------------------------------------------------
// TCompassObject

TCompassObject::TCompassObject(THUDRenderingView& HUD) : TCustomHUDSpriteObject(HUD, "Compass")
{
    const int W = HUD.Width(), H = HUD.Height();
    const THUDPanels& p = HUD.Panels();
    const TSelection has{HUD.Instruments()};
    // s is a sixth of the top panel's height, and the tape's baseline lies at 4s: H = 1080 with a
    // share of 0.1 gives a = 108, s = 18, baseline at 72.
    const int a = Round(H * p.Top), s = a / 6;
    const bool corners = has.Any(0xCD80);   // an instrument of the top corners narrows the tape
    TCompassGeometry& g = FGeometry;
    g.S = s;
    // With corner instruments the tape spans the width between the side panels: 1920 with 0.2 and
    // 0.2 gives 1152 pixels from x 384, centred on 960.
    g.TicksWidth = corners ? Round(W * (1 - (p.Left + p.Right))) : W;
    g.First = {corners ? Round(W * p.Left) : 0, 4 * s};
    g.Center = {g.First.X + g.TicksWidth / 2, 4 * s};
    g.Last = {g.First.X + g.TicksWidth, 4 * s};
    if (has(itCompasInfo))
        FInfos = &AddText("Compass Infos", XYWH(0, 0, Round(W * p.Left), a), a / 3, 400, 0);
    if (has(itCompas)) {
        FStaticLines = AddLines<TLinesObject>("Compass Static Lines", 3, 2, 4);
        // A bracket down from the top edge to the baseline and up again, plus a centre index from
        // s above the baseline to 2s below it.
        SetPolyline(*FStaticLines, 0, {{g.First.X, 0}, g.First, g.Last, {g.Last.X, 0}});
        SetPolyline(*FStaticLines, 1, {{g.Center.X, g.Center.Y - s}, {g.Center.X, g.Center.Y + 2 * s}});
        // FStaticLines, the graduation lines, both markers and FFont are made together here, and
        // DoInitialize and LayOut rely on that by testing only FStaticLines.
        FGraduationLines = AddLines<TLinesObject>("Compass Graduations lines", 1, 0, 2);
        FCourseMarker = AddLines<TLinesObject>("Compass Course marker", 2, 1, 3);
        FRouteMarker = AddLines<TLinesObject>("Compass Route marker", 2, 1, 5);
        TLineStyles styles = FRouteMarker->LineStyles();
        styles.Include(lsGL);
        FRouteMarker->SetLineStyles(styles);
        FFont = SharedFont(2 * s, s, 400);
    }
}

HRESULT TCompassObject::DoInitialize()
{
    if (FStaticLines) {
        // The count is Range / Small in integer division, and the labels number Range / Big
        // rounded.
        FGraduationLines->SetCount(FGeometry.Range / FGeometry.Small);
        for (int i = 0; i < FGraduationLines->Count(); ++i)
            FGraduationLines->SetPointCount(i, 2);
        for (int i = 0; i < Round(static_cast<double>(FGeometry.Range) / FGeometry.Big); ++i) {
            FGraduationTexts.push_back(&AddText("Compass Graduation", {}, FFont, 1));
            // These texts didn't exist when SetColor last ran, so they take the stored FColor.
            FGraduationTexts.back()->SetColor(FColor);
        }
        FGraduationLines->Colorize(FColor);
    }
    return TCustomHUDSpriteObject::DoInitialize();
}

void TCompassObject::LayOut()
{
    if (!FStaticLines)
        return;
    // When LayOutCompass gives nothing, the graduations keep their last layout.
    if (const std::optional<TCompassLayout> layout = LayOutCompass(FGeometry, FLastHeading))
        ShowGraduations(*layout, *FGraduationLines, FGraduationTexts);
}

HRESULT TCompassObject::ComputeLocalTransformation(TMatrix4& Matrix)
{
    if (TAircraftDroneMesh* drone = Drone()) {
        const double heading = drone->Heading();
        // The tape is laid out again only for the first finite heading or a change of more than
        // 0.1. After 10.0, a reading of 10.05 keeps the layout.
        if (std::isfinite(heading) && (std::isnan(FLastHeading) || std::abs(heading - FLastHeading) > 0.1)) {
            FLastHeading = heading;
            LayOut();
        }
        // With the heading unknown the tape no longer says where a bearing stands: no marker.
        const double shown = std::isfinite(heading) ? FLastHeading : heading;
        const int s = FGeometry.S;
        if (FCourseMarker) {
            // The course marker appears only when the speed's magnitude is above 0.1. It is a
            // chevron from (x - s, y + s) through the tick to (x + s, y + s).
            const std::optional<TPoint> v = std::abs(drone->Speed()) > 0.1 ? CompassTick(FGeometry, shown, drone->Course()) : std::nullopt;
            FCourseMarker->SetEnabled(v.has_value());
            if (v)
                SetPolyline(*FCourseMarker, 0, {{v->X - s, v->Y + s}, *v, {v->X + s, v->Y + s}});
        }
        if (FRouteMarker) {
            // Shown only while a waypoint is pending: a diamond of 5 points, the first repeated to
            // close it.
            const std::optional<TPoint> v = drone->NextWaypointItem() >= 0 ? CompassTick(FGeometry, shown, drone->Route()) : std::nullopt;
            FRouteMarker->SetEnabled(v.has_value());
            if (v)
                SetPolyline(*FRouteMarker, 0, {*v, {v->X + s, v->Y + s}, {v->X, v->Y + 2 * s}, {v->X - s, v->Y + s}, *v});
        }
        if (FInfos)
            FInfos->SetText(CompassInfoText(drone->MediaRSSI(), drone->DataRSSI(), shown, drone->Course(),
                                            AutoPilotModeName(drone->AutoPilotMode())));
    }
    return TCustomHUDSpriteObject::ComputeLocalTransformation(Matrix);
}

void TCompassObject::SetColor(TGfxColor Value)
{
    // Stored for the graduation texts and lines made later in DoInitialize.
    FColor = Value;
    ColorizeAll(Value, {FStaticLines, FCourseMarker, FRouteMarker, FGraduationLines});
}

// ---------------------------------------------------------------------------------------------------
// The speed and altitude tapes

HRESULT TCustomHUDTapeObject::DoInitialize()
{
    // The steps depend on the range and on whether a drone is attached; the span depends on both.
    FGeometry.Steps = Steps(FRange.load(), Drone() != nullptr);
    FGeometry.Span = TapeSpan(FRange.load(), FGeometry.Steps);
    if (FStaticLines) {
        FGraduationLines->SetCount(FGeometry.Span / FGeometry.Steps.Small);
        for (int i = 0; i < FGraduationLines->Count(); ++i)
            FGraduationLines->SetPointCount(i, 2);
        for (int i = 0; i < Round(static_cast<double>(FGeometry.Span) / FGeometry.Steps.Big); ++i) {
            FGraduationTexts.push_back(&AddText("Graduation", {}, FFont, 0));
            FGraduationTexts.back()->SetColor(FColor);
        }
        FGraduationLines->Colorize(FColor);
    }
    return TCustomHUDSpriteObject::DoInitialize();
}

// Returns whether the value text needs new text. A value that isn't finite sets the no-value text
// once (FUnknown guards repeats) and returns false. A finite value within 0.1 of FLast returns
// true only if the last value was unknown, so the no-value text gets replaced. With FLast at 100,
// a value of 100.08 changes nothing and 100.2 lays the tape out again.
bool TCustomHUDTapeObject::Follow()
{
    const double value = Value();
    if (!std::isfinite(value)) {
        if (FValueText && !FUnknown)
            FValueText->SetText(HUDNoValue);
        FUnknown = true;
        return false;
    }
    const bool known = std::exchange(FUnknown, false);
    if (!std::isnan(FLast) && std::abs(value - FLast) <= 0.1)
        return known;
    FLast = value;
    if (!FStaticLines)
        return true;
    // The tape is laid out at FLast times Scale(), not at the raw value.
    if (const std::optional<TTapeLayout> layout = LayOutTape(FGeometry, FLast * Scale()))
        ShowGraduations(*layout, *FGraduationLines, FGraduationTexts);
    return true;
}

void TCustomHUDTapeObject::PlaceMarker(TLineObject* Line, TFontSpriteElement* Letter, std::optional<double> At, int LetterX, int SegmentX)
{
    if (!Line || !Letter)
        return;
    // Hidden when no value is given, while the tape's value is unknown, or when Tick gives no
    // point.
    const std::optional<TPoint> v = At && !FUnknown ? Tick(*At) : std::nullopt;
    Line->SetEnabled(v.has_value());
    Letter->SetEnabled(v.has_value());
    if (!v)
        return;
    const int s = FGeometry.S;
    // The letter is s wide and 2s high, its bottom on the tick's row. LetterX and SegmentX are in
    // units of s: the speed tape passes 1 and 2, the altimeter -2 and -2.
    Letter->SetTextArea(XYWH(v->X + LetterX * s, v->Y - 2 * s, s, 2 * s));
    SetSegment(*Line, *v, {v->X + SegmentX * s, v->Y});
}

TSpeedIndicatorObject::TSpeedIndicatorObject(THUDRenderingView& HUD) : TCustomHUDTapeObject(HUD, "Speed Indicator")
{
    const int W = HUD.Width(), H = HUD.Height();
    const THUDPanels& p = HUD.Panels();
    const TSelection has{HUD.Instruments()};
    // s is an eleventh of the left panel's width: 384 gives 34 in integer division.
    const int Lw = Round(W * p.Left), s = Lw / 11;
    TTapeGeometry& g = FGeometry;
    g.Side = TTapeSide::Left;
    g.S = s;
    // The full height less the top and bottom panels when the corner texts beside them are shown,
    // and less 3s for each speed box above or below the tape.
    g.TicksHeight = H - (has(itCompasInfo) ? Round(H * p.Top) : 0) - (has(itOperatingModeInfo) ? Round(H * p.Bottom) : 0) -
                    (has(itGroundSpeed) ? 3 * s : 0) - (has(itIndicatedAirSpeed) ? 3 * s : 0);
    // The tape's bottom row lies above the operating mode panel and the ground speed box. The tape
    // runs from First at the bottom to Last at the top, at x Lw - 2s.
    const int yb = H - (has(itOperatingModeInfo) ? Round(H * p.Bottom) : 0) - (has(itGroundSpeed) ? 3 * s : 0);
    g.First = {Lw - 2 * s, yb};
    const TPoint center{Lw - 2 * s, yb - g.TicksHeight / 2};
    g.Last = {Lw - 2 * s, yb - g.TicksHeight};
    // Made whatever the selection, since the air speed texts and the stall letter all use it.
    FBoldFont = SharedFont(2 * s, s, 700);
    if (has(itSpeedIndicator)) {
        FStaticLines = AddLines<TLinesObject>("Speed Indicator Static Lines", 3, 1, 4);
        SetPolyline(*FStaticLines, 0, {{0, g.Last.Y}, g.Last, g.First, {0, g.First.Y}});
        g.Box = {1, center.Y - 2 * s, g.First.X - 3 * s, center.Y + 2 * s};
        const TRect& b = g.Box;
        FValueBox = AddLines<TLinesObject>("Speed Indicator Box", 2, 1, 10);
        // The box outline with a notch pointing at the tape's centre: out from the box's right
        // edge to the tape and back, then to the bottom.
        SetPolyline(*FValueBox, 0,
                    {b.TopLeft(), {b.Right, b.Top}, {b.Right, b.Top + s}, {g.First.X - 2 * s, center.Y}, {g.First.X, center.Y},
                     {g.First.X - 2 * s, center.Y}, {g.First.X - 3 * s, center.Y + s}, {b.Right, b.Bottom}, {b.Left, b.Bottom}, b.TopLeft()});
        FGraduationLines = AddLines<TLinesObject>("Speed Indicator Graduations lines", 1, 0, 2);
        FFont = SharedFont(2 * s, s, 400);
        FBigFont = SharedFont(4 * s, 2 * s, 400);
        FValueText = &AddText("Speed indicator", g.Box, FBigFont, 6);
        FStallSpeed = &AddText("Stall Speed marker", {}, FBoldFont, 2);
        FStallSpeed->SetText("S");
        FStallSpeedMarker = AddLines<TLineObject>("Stall Speed marker", 2, 1, 2);
    }
    if (has(itIndicatedAirSpeed)) {
        FIndicatedAirSpeed = &AddText("AirSpeed indicator", {0, g.Last.Y - 3 * s, g.First.X, g.Last.Y - s}, FBoldFont, 4);
        FIndicatedAirSpeedBox = AddLines<TBoxObject>("AirSpeed Box", 2, 1, 5);
        // The box starts at 3.5s: with s = 34 that is Round(119) = 119.
        FIndicatedAirSpeedBox->SetBox(0, {Round(3.5 * s), g.Last.Y - 3 * s, g.First.X, g.Last.Y - s});
    }
    if (has(itGroundSpeed)) {
        FGroundSpeed = &AddText("GroundSpeed indicator", {0, g.First.Y + s, g.First.X, g.First.Y + 3 * s}, FBoldFont, 4);
        FGroundSpeedBox = AddLines<TBoxObject>("GroundSpeed Box", 2, 1, 5);
        FGroundSpeedBox->SetBox(0, {Round(2.5 * s), g.First.Y + s, g.First.X, g.First.Y + 3 * s});
    }
}

double TSpeedIndicatorObject::Value()
{
    TAircraftDroneMesh* drone = Drone();
    // NaN without a drone, so Follow treats the value as unknown.
    return drone ? drone->Speed() : NAN;
}

HRESULT TSpeedIndicatorObject::ComputeLocalTransformation(TMatrix4& Matrix)
{
    if (TAircraftDroneMesh* drone = Drone()) {
        if (Follow() && FValueText)
            FValueText->SetText(SpeedBoxText(FLast));
        const double stall = drone->StallSpeed() * 3.6;
        // The stall marker shows only while StallAirSpeed is positive and the scaled stall speed
        // is finite.
        PlaceMarker(FStallSpeedMarker, FStallSpeed, drone->StallAirSpeed > 0 && std::isfinite(stall) ? std::optional(stall) : std::nullopt, 1, 2);
        if (FIndicatedAirSpeed)
            FIndicatedAirSpeed->SetText(AirSpeedText(drone->IndicatedAirSpeed()));
        if (FGroundSpeed)
            FGroundSpeed->SetText(GroundSpeedText(drone->GroundSpeed()));
    }
    return TCustomHUDTapeObject::ComputeLocalTransformation(Matrix);
}

void TSpeedIndicatorObject::SetColor(TGfxColor Value)
{
    FColor = Value;
    ColorizeAll(Value, {FStaticLines, FValueBox, FStallSpeedMarker, FGraduationLines, FIndicatedAirSpeedBox, FGroundSpeedBox});
}

TAltimeterObject::TAltimeterObject(THUDRenderingView& HUD) : TCustomHUDTapeObject(HUD, "Altimeter")
{
    const int W = HUD.Width(), H = HUD.Height();
    const THUDPanels& p = HUD.Panels();
    const TSelection has{HUD.Instruments()};
    // s is a thirteenth of the right panel's width: 384 gives 29.
    const int Rw = Round(W * p.Right), s = Rw / 13;
    TTapeGeometry& g = FGeometry;
    g.Side = TTapeSide::Right;
    g.Negatives = true;   // the altitude is the take-off's: below it is a place the aircraft can fly
    g.S = s;
    g.TicksHeight = H - (has(itGPSInfo) ? Round(H * p.Top) : 0) - (has(itFlightModeInfo) ? Round(H * p.Bottom) : 0) -
                    (has(itVariometer) ? 3 * s : 0) - (has(itRadarAltimeter) ? 3 * s : 0);
    const int yb = H - (has(itFlightModeInfo) ? Round(H * p.Bottom) : 0) - (has(itVariometer) ? 3 * s : 0);
    // The tape stands 2s inside the right panel's left edge.
    g.First = {W + 2 * s - Rw, yb};
    const TPoint center{g.First.X, yb - g.TicksHeight / 2};
    g.Last = {g.First.X, yb - g.TicksHeight};
    FBoldFont = SharedFont(2 * s, s, 700);
    if (has(itAltimeter)) {
        FStaticLines = AddLines<TLinesObject>("Altimeter Static Lines", 3, 1, 4);
        SetPolyline(*FStaticLines, 0, {{W, g.Last.Y}, g.Last, g.First, {W, g.First.Y}});
        g.Box = {g.First.X + 3 * s, center.Y - 2 * s, g.First.X + 11 * s - 1, center.Y + 2 * s};
        const TRect& b = g.Box;
        FValueBox = AddLines<TLinesObject>("Altimeter Box", 2, 1, 10);
        SetPolyline(*FValueBox, 0,
                    {b.TopLeft(), {b.Right, b.Top}, {b.Right, b.Bottom}, {b.Left, b.Bottom}, {b.Left, b.Bottom - s}, {g.First.X + 2 * s, center.Y},
                     {g.First.X - s, center.Y}, {g.First.X + 2 * s, center.Y}, {g.First.X + 3 * s, center.Y - s}, b.TopLeft()});
        FGraduationLines = AddLines<TLinesObject>("Altimeter Graduations lines", 1, 0, 2);
        FFont = SharedFont(2 * s, s, 400);
        FBigFont = SharedFont(4 * s, 2 * s, 400);
        FValueText = &AddText("Altitude indicator", g.Box, FBigFont, 4);
        FCeilingAltitude = &AddText("Ceiling Altitude marker", {}, FBoldFont, 0);
        FCeilingAltitude->SetText("C");
        FCeilingAltitudeMarker = AddLines<TLineObject>("Ceiling Altitude marker", 2, 1, 2);
        FGroundAltitude = &AddText("Ground Altitude marker", {}, FBoldFont, 0);
        FGroundAltitude->SetText("G");
        FGroundAltitudeMarker = AddLines<TLineObject>("Ground Altitude marker", 2, 1, 2);
        // Two polylines: a 2-point shaft whose tail is fixed here, s left of the tape's centre,
        // and a 3-point head. Each frame moves only the shaft's tip and the head.
        FVariometerArrow = AddLines<TLinesObject>("Vertical Speed Arrow", 1, 2, 2);
        FVariometerArrow->SetPointCount(1, 3);
        FVariometerArrow->SetPoint(0, 0, HUDPixel({center.X - s, center.Y}));
    }
    if (has(itRadarAltimeter)) {
        FRadarAltimeter = &AddText("Radar Altimeter indicator", XYWH(g.Last.X, g.Last.Y - 3 * s, Rw - 2 * s, 2 * s), FBoldFont, 4);
        FRadarAltimeterBox = AddLines<TBoxObject>("Radar Altimeter Box", 2, 1, 5);
        FRadarAltimeterBox->SetBox(0, XYWH(g.Last.X + Round(4.5 * s), g.Last.Y - 3 * s, Rw - Round(4.5 * s) - 2 * s - 1, 2 * s));
    }
    if (has(itVariometer)) {
        FVariometer = &AddText("Variometer indicator", XYWH(g.First.X, g.First.Y + s, Rw - 2 * s, 2 * s), FBoldFont, 4);
        FVariometerBox = AddLines<TBoxObject>("Variometer Box", 2, 1, 5);
        FVariometerBox->SetBox(0, XYWH(g.First.X + Round(3.5 * s), g.First.Y + s, Rw - Round(3.5 * s) - 2 * s - 1, 2 * s));
    }
}

double TAltimeterObject::Value()
{
    TAircraftDroneMesh* drone = Drone();
    return drone ? drone->BarometricAltitude() - drone->AltitudeOffset() : NAN;
}

HRESULT TAltimeterObject::ComputeLocalTransformation(TMatrix4& Matrix)
{
    if (TAircraftDroneMesh* drone = Drone()) {
        if (Follow() && FValueText)
            FValueText->SetText(AltitudeBoxText(FLast));
        const double ceiling = drone->AbsoluteCeiling, radar = drone->RadarAltitude();
        PlaceMarker(FCeilingAltitudeMarker, FCeilingAltitude, ceiling > 0 ? std::optional(ceiling) : std::nullopt, -2, -2);
        // The ground sits at FLast less the radar height: 300 with 120 above the ground puts G at
        // 180. A negative radar reading hides it.
        PlaceMarker(FGroundAltitudeMarker, FGroundAltitude, radar >= 0 ? std::optional(FLast - radar) : std::nullopt, -2, -2);
        if (FRadarAltimeter)
            FRadarAltimeter->SetText(RadarAltitudeText(radar));
        const double vs = drone->VerticalSpeed();
        if (FVariometerArrow) {
            // The same point the constructor gave the shaft's tail: s left of the tape, at its
            // middle row.
            const TPoint tail{FGeometry.First.X - FGeometry.S, FGeometry.First.Y - FGeometry.TicksHeight / 2};
            const auto arrow = VerticalSpeedArrow(tail, vs, FVerticalSpeedRange.load(), FGeometry.TicksHeight, FGeometry.S);
            FVariometerArrow->SetEnabled(arrow.has_value());
            if (arrow) {
                FVariometerArrow->SetPoint(0, 1, HUDPixel(arrow->Tip));
                SetPolyline(*FVariometerArrow, 1, {arrow->Head[0], arrow->Head[1], arrow->Head[2]});
            }
        }
        if (FVariometer)
            FVariometer->SetText(VariometerText(vs));
    }
    return TCustomHUDTapeObject::ComputeLocalTransformation(Matrix);
}

void TAltimeterObject::SetColor(TGfxColor Value)
{
    FColor = Value;
    ColorizeAll(Value, {FStaticLines, FValueBox, FCeilingAltitudeMarker, FGroundAltitudeMarker, FVariometerArrow, FGraduationLines,
                        FRadarAltimeterBox, FVariometerBox});
}

// ---------------------------------------------------------------------------------------------------
// TCameraSpaceObject

TCameraSpaceObject::TCameraSpaceObject(THUDRenderingView& HUD) : TCustomHUDSpriteObject(HUD, "CameraSpace")
{
    const int W = HUD.Width(), H = HUD.Height();
    const THUDPanels& p = HUD.Panels();
    // Centred along the bottom between the corner texts: at 1920 x 1080 with shares 0.2/0.2/0.1, x
    // from 768, 384 wide, 107 high, with its top at 972.
    const int cx = Round(W * (1 - 2 * (p.Left + p.Right))), cy = Round(H * p.Bottom) - 1;
    FArea = XYWH(Round(W * p.Left * 2), H - cy - 1, cx, cy);
    FInfos = &AddText("CameraSpace Infos", FArea, cy / 4, 400, 1, 0);
    FStaticBox = AddLines<TBoxObject>("CameraSpace Static Box", 2, 1, 5);
    FStaticBox->SetBox(0, FArea);
    // Drawn one line-width unit thin inside the static box, which is 2 wide.
    FCameraSpace = AddLines<TBoxObject>("CameraSpace", 1, 1, 5);
}

HRESULT TCameraSpaceObject::ComputeLocalTransformation(TMatrix4& Matrix)
{
    // Read each frame: the view's area, VFOV and orientation. Only pitch and yaw place the box;
    // when CameraSpaceBox gives nothing, the box keeps its last place.
    TCustomView& camera = HUD().CameraView();
    const TRect area = camera.Area();
    const double vfov = camera.VFOV();
    FInfos->SetText(FieldOfViewText(vfov, area.Width(), area.Height()));
    const TVector3 turn = camera.Orientation();   // pitch, yaw, roll, relative to the aircraft
    if (const std::optional<TRect> box = CameraSpaceBox(FArea, vfov, area.Width(), area.Height(), turn.x, turn.y))
        FCameraSpace->SetBox(0, *box);
    return TCustomHUDSpriteObject::ComputeLocalTransformation(Matrix);
}

void TCameraSpaceObject::SetColor(TGfxColor Value)
{
    // Only the two boxes and the sprite itself take the colour, since this object makes no
    // elements after construction.
    ColorizeAll(Value, {FStaticBox, FCameraSpace});
}
