/*
 * Builds the HUD's two render-to-texture layers and fills them with the instruments the mask
 * selects. THUDRenderingView, sized to the camera view's area, creates the panel instruments and,
 * when any main-layer instrument is selected, a THUDMainSprite. That sprite creates the
 * THUDMainRenderingView, registers it with the scenery and shows its texture at the position
 * HUDMainLayout gives. The main layer then creates its own markers, FLIR holder, ladder and
 * warning. SetDrone, SetColor and SetOperatingMode pass their value to whichever cached pointers
 * are non-null, since each stays null unless its instrument was selected.
 */
#include "Velt.HUD.View.h"

#include "Platform.Gfx.Context.h"
#include "Render.Scenery.h"
#include "Render.Thread.h"
#include "System.Format.h"
#include "Velt.HUD.Instruments.h"
#include "Velt.HUD.Markers.h"
#include "Velt.HUD.PitchLadder.h"
#include "Velt.HUD.Warning.h"

void SetUpHUDLayer(TRenderingTextureView& View, const char* Name)
{
    View.SetName(Name);
    View.SetRenderFlags({vrDrawSurfaceObjects});
    // The drawing settings are read, changed in one field and written back, so every other drawing
    // setting keeps its value.
    TViewDrawing drawing = View.Drawing();
    drawing.Shadows = {};
    View.SetDrawing(drawing);
    View.SetBackGroundColor(0);
}

namespace {

// A new T of View, added to it.
template <class T, class... TArgs>
T* AddTo(TCustomView& View, TArgs&&... Args)
{
    // AddHUDObject throws EGfxError when the view refuses the object, so a constructor that uses
    // this leaves by exception rather than with a null member.
    return AddHUDObject(View, std::make_unique<T>(std::forward<TArgs>(Args)...));
}

} // namespace

THUDRenderingView::THUDRenderingView(TScenery& Scenery, TCustomView& CameraView, THUDInstrumentTypes Instruments, const THUDPanels& Panels)
    : TRenderingTextureView(Scenery), FCameraView(CameraView), FInstruments(Instruments), FPanels(Panels)
{
    SetUpHUDLayer(*this, "HUD Rendering view");
    const TRect area = CameraView.Area();
    // The size is taken once: a later change of the camera view's area does not resize this
    // texture, while ScaleFactor reads the area anew.
    FWidth = area.Width();
    FHeight = area.Height();
    CreateTargetTexture("HUD rendering texture", FWidth, FHeight);
    // True when any one of the listed bits is set. For example, with only itGroundSpeed selected,
    // the speed indicator is still built, because that one object serves all three speed types.
    // The types must be below 32 for the shift.
    const auto has = [Instruments](std::initializer_list<THUDInstrumentType> Types) {
        for (const THUDInstrumentType type : Types)
            if (Instruments & (1u << type))
                return true;
        return false;
    };
    if (has({itGPSInfo}))
        FGPSInfo = AddTo<TGPSInfoObject>(*this, *this);
    if (has({itCompas, itCompasInfo}))
        FCompass = AddTo<TCompassObject>(*this, *this);
    if (has({itCameraSpace}))
        FCameraSpace = AddTo<TCameraSpaceObject>(*this, *this);
    if (has({itSpeedIndicator, itIndicatedAirSpeed, itGroundSpeed}))
        FSpeedIndicator = AddTo<TSpeedIndicatorObject>(*this, *this);
    if (has({itAltimeter, itRadarAltimeter, itVariometer}))
        FAltimeter = AddTo<TAltimeterObject>(*this, *this);
    if (has({itFlightModeInfo}))
        FFlightModeInfo = AddTo<TFlightModeInfoObject>(*this, *this);
    if (has({itOperatingModeInfo}))
        FOperatingModeInfo = AddTo<TOperatingModeInfoObject>(*this, *this);
    // The main sprite, and with it the whole main layer, exists only when the mask shares a bit
    // with MainLayerInstruments. Otherwise FMain stays null, and SetColor and SetOperatingMode
    // stop before the main layer.
    if (Instruments & MainLayerInstruments) {
        FMain = AddTo<THUDMainSprite>(*this, *this);
        // The ladder is rebuilt here, once the main sprite and its layer both exist.
        if (THUDPitchLadderSprite* ladder = FMain->MainRenderingView().PitchLadder())
            ladder->RenderingView().Rebuild();
        FMain->SetZ(100);   // behind the panel instruments, whose Z is 0
    }
}

float THUDRenderingView::ScaleFactor() const
{
    const TRect area = FCameraView.Area();
    // Unlike Width and Height, this follows the camera view's current area.
    return HUDScaleFactor(area.Width(), area.Height());
}

void THUDRenderingView::SetDrone(TAircraftDroneMesh* Drone)
{
    // A null Drone is passed on as well, so the instruments can be detached this way.
    for (TCustomHUDSpriteObject* instrument : std::initializer_list<TCustomHUDSpriteObject*>{
             FCompass, FSpeedIndicator, FAltimeter, FFlightModeInfo, FOperatingModeInfo, FGPSInfo})
        if (instrument)
            instrument->SetDrone(Drone);
    if (FGPSInfo)
        FGPSInfo->SetTarget(Drone);
}

void THUDRenderingView::SetColor(std::uint32_t Value)
{
    // The value is stored first, so Color() returns it even when no instrument exists.
    FColor.store(Value);
    for (TSpriteObject* text : std::initializer_list<TSpriteObject*>{FGPSInfo, FOperatingModeInfo, FFlightModeInfo})
        if (text)
            text->Colorize(Value);
    if (FCompass)
        FCompass->SetColor(Value);
    if (FSpeedIndicator)
        FSpeedIndicator->SetColor(Value);
    if (FAltimeter)
        FAltimeter->SetColor(Value);
    if (FCameraSpace)
        FCameraSpace->SetColor(Value);
    if (!FMain)
        return;
    THUDMainRenderingView& main = FMain->MainRenderingView();
    // The markers and the line of sight take a colour derived from the HUD colour, the ladder
    // takes its own derived colour, and the panel texts take Value unchanged.
    const std::uint32_t markers = HUDMarkerColor(Value);
    if (main.LoS())
        main.LoS()->Colorize(markers);
    if (main.Warning())
        main.Warning()->SetColor(HUDWarningColor);   // red, whatever the HUD's colour
    if (main.PitchLadder())
        main.PitchLadder()->RenderingView().SetColor(HUDLadderColor(Value));
    for (TCustomHUDTargetMarker* marker : std::initializer_list<TCustomHUDTargetMarker*>{main.WaterLine(), main.VelocityVector(), main.GuidanceMarker()})
        if (marker)
            marker->SetMarkerColor(markers);
}

void THUDRenderingView::SetOperatingMode(TAircraftHUDOperatingMode Value)
{
    FOperatingMode.store(Value);
    // A mode other than navigation only updates the stored value; nothing already enabled is
    // switched off.
    if (Value != aomNavigation)
        return;
    // The FLIR holder and the warning are left out of both lists, so they keep whatever state they
    // are in.
    for (TCustomRenderObject* object : std::initializer_list<TCustomRenderObject*>{FCompass, FSpeedIndicator, FAltimeter, FCameraSpace,
                                                                                     FGPSInfo, FOperatingModeInfo, FFlightModeInfo})
        if (object)
            object->SetEnabled(true);
    if (!FMain)
        return;
    THUDMainRenderingView& main = FMain->MainRenderingView();
    for (TCustomRenderObject* object :
         std::initializer_list<TCustomRenderObject*>{main.LoS(), main.WaterLine(), main.VelocityVector(), main.GuidanceMarker(), main.PitchLadder()})
        if (object)
            object->SetEnabled(true);
}

THUDMainRenderingView::THUDMainRenderingView(TScenery& Scenery, THUDRenderingView& HUD, const THUDMainLayout& Layout)
    : TRenderingTextureView(Scenery), FHUD(HUD), FLayout(Layout)
{
    SetUpHUDLayer(*this, "HUD Main rendering view");
    CreateTargetTexture("HUD Main rendering texture", Layout.Width, Layout.Height);
    const THUDInstrumentTypes selected = HUD.Instruments();
    // This is the same bit test as in the HUD layer, but for a single type.
    const auto has = [selected](THUDInstrumentType Type) { return (selected & (1u << Type)) != 0; };
    if (has(itLineOfSight))
        FLoS = AddTo<THUDLineOfSight>(*this, *this);
    if (has(itWaterLine))
        FWaterLine = AddTo<THUDWaterLine>(*this, *this);
    if (has(itVelocityVector))
        FVelocityVector = AddTo<THUDVelocityVector>(*this, *this);
    if (has(itGuidanceMarker))
        FGuidanceMarker = AddTo<THUDGuidanceMarker>(*this, *this);
    if (has(itFLIR))
        FFLIR = AddTo<THUDFLIRSpriteObject>(*this, *this);
    if (has(itPitchLadder))
        FPitchLadder = AddTo<THUDPitchLadderSprite>(*this, *this);
    if (has(itWarning))
        FWarning = AddTo<TWarningObject>(*this, *this);
}

std::optional<TPoint> THUDMainRenderingView::ToMainLayer(double X, double Y) const
{
    // Both coordinates must truncate, or there is no point. For example, with the camera area's
    // top-left corner at (10, 20) and the layout position (100, 50), the input (250.7, 300.2)
    // truncates to (250, 300) and maps to (140, 230).
    const std::optional<int> x = TruncatePixel(X), y = TruncatePixel(Y);
    if (!x || !y)
        return std::nullopt;
    const TPoint corner = FHUD.CameraView().Area().TopLeft();
    return TPoint{*x - FLayout.Position.X - corner.X, *y - FLayout.Position.Y - corner.Y};
}

THUDMainSprite::THUDMainSprite(THUDRenderingView& HUD) : TSpriteObject(HUD)
{
    SetName("HUD Main Sprite");
    IncludeDrawOption(sTransparent);
    SetTransformationFlags({});
    // The layout depends on the HUD's fixed size, its mask and its panels, so it is worked out
    // once, here.
    const THUDMainLayout layout = HUDMainLayout(HUD.Width(), HUD.Height(), HUD.Instruments(), HUD.Panels());
    SetPosition(layout.Position);
    auto main = std::make_unique<THUDMainRenderingView>(HUD.Scenery(), HUD, layout);
    // The raw pointer is taken before the move, because main is empty afterwards.
    FMainRenderingView = main.get();
    // Registered before the HUD layer is: each frame the main layer is drawn before the HUD shows it.
    if (Failed(HUD.Scenery().AddView(false, std::move(main))))
        throw EGfxError("Failed to add the HUD's main layer to the scenery");
    FWorkBitmap = &NewElement<TBitmapSpriteElement>();
    // The work bitmap draws the main layer's texture, so whatever is rendered into that layer
    // appears in the HUD layer at the sprite's position.
    FWorkBitmap->SetTextureData(FMainRenderingView->TextureData());
}

THUDFLIRSpriteObject::THUDFLIRSpriteObject(THUDMainRenderingView& Main) : TSpriteObject(Main)
{
    SetName("HUD FLIR Sprite");
    SetTransformationFlags({});
    const int w = Main.MainWidth(), h = Main.MainHeight();
    // For w = 640, RoundHalfEven(480) gives 480 and x = (640 - 480) / 2 = 80. If rounding yields
    // nothing, value_or(w) makes that offset 0.
    SetPosition({(w - RoundHalfEven(w * 0.75).value_or(w)) / 2, (h - RoundHalfEven(h * 0.75).value_or(h)) / 2});
    FVideoBitmap = &NewElement<TBitmapSpriteElement>();
    SetEnabled(false);   // the FLIR view switches it on
}
