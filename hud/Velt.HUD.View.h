#pragma once
// The digital HUD's frame: the HUD layer, a transparent texture the size of the camera picture that the
// device view draws over the video; its main layer between the panels, shown by the main sprite; and the
// FLIR picture holder of the main layer. The instruments are chosen once, by the 32-bit mask, and laid
// out by the panel shares at construction; a change of settings builds a new HUD.
//
// Built on the user-interface thread while the render thread runs: textures are made on the device, every
// insertion into the scene is posted. Everything else runs on the render thread in the frame step.

#include "Platform.Gfx.Context.h"
#include "Render.GraphicsView.h"
#include "Render.Sprite.h"
#include "Velt.HUD.Geometry.h"

class TAircraftDroneMesh;

#include <atomic>
#include <string>

class THUDMainRenderingView;
class THUDMainSprite;
class THUDLineOfSight;
class THUDWaterLine;
class THUDVelocityVector;
class THUDGuidanceMarker;
class THUDFLIRSpriteObject;
class THUDPitchLadderSprite;
class TWarningObject;
class TCustomHUDSpriteObject;
class TGPSInfoObject;
class TCompassObject;
class TCameraSpaceObject;
class TSpeedIndicatorObject;
class TAltimeterObject;
class TFlightModeInfoObject;
class TOperatingModeInfoObject;

enum TAircraftHUDOperatingMode : std::uint8_t { aomNavigation, aomInstrumentLandingSystem, aomAirAir, aomAirGround };

// A layer of the HUD: transparent where nothing is drawn, surface objects only, no shadows.
void SetUpHUDLayer(TRenderingTextureView& View, const char* Name);

// Object added to View's surface objects; raises EGfxError when it cannot be.
template <class T>
T* AddHUDObject(TCustomView& View, std::unique_ptr<T> Object)
{
    T* result = Object.get();
    if (Failed(View.AddSurfaceObject(false, std::move(Object))))
        throw EGfxError("Failed to add \"" + result->Name() + "\" to " + View.Name());
    return result;
}

class THUDRenderingView : public TRenderingTextureView {
public:
    // CameraView is the view whose picture the HUD overlays; the HUD takes its area's size.
    THUDRenderingView(TScenery& Scenery, TCustomView& CameraView, THUDInstrumentTypes Instruments, const THUDPanels& Panels = {});

    TCustomView& CameraView() const noexcept { return FCameraView; }
    THUDInstrumentTypes Instruments() const noexcept { return FInstruments; }
    const THUDPanels& Panels() const noexcept { return FPanels; }
    // Of the camera view's area, read now.
    float ScaleFactor() const;
    int Width() const noexcept { return FWidth; }
    int Height() const noexcept { return FHeight; }
    THUDMainSprite* Main() const noexcept { return FMain; }
    // The panel instruments, each null unless selected.
    TGPSInfoObject* GPSInfo() const noexcept { return FGPSInfo; }
    TCompassObject* Compass() const noexcept { return FCompass; }
    TCameraSpaceObject* CameraSpace() const noexcept { return FCameraSpace; }
    TSpeedIndicatorObject* SpeedIndicator() const noexcept { return FSpeedIndicator; }
    TAltimeterObject* Altimeter() const noexcept { return FAltimeter; }
    TFlightModeInfoObject* FlightModeInfo() const noexcept { return FFlightModeInfo; }
    TOperatingModeInfoObject* OperatingModeInfo() const noexcept { return FOperatingModeInfo; }
    // The aircraft every panel instrument reads (the GPS text its position and time); not owned.
    void SetDrone(TAircraftDroneMesh* Drone);

    std::uint32_t Color() const noexcept { return FColor.load(); }
    // The layers' colours from the HUD colour (ARGB).
    void SetColor(std::uint32_t Value);
    TAircraftHUDOperatingMode OperatingMode() const noexcept { return FOperatingMode.load(); }
    // Navigation shows the navigation instruments; the other modes only store the mode.
    void SetOperatingMode(TAircraftHUDOperatingMode Value);

private:
    TCustomView& FCameraView;
    const THUDInstrumentTypes FInstruments;
    const THUDPanels FPanels;
    int FWidth = 0, FHeight = 0;
    THUDMainSprite* FMain = nullptr;   // owned by this view's surface objects, as the instruments are
    TGPSInfoObject* FGPSInfo = nullptr;
    TCompassObject* FCompass = nullptr;
    TCameraSpaceObject* FCameraSpace = nullptr;
    TSpeedIndicatorObject* FSpeedIndicator = nullptr;
    TAltimeterObject* FAltimeter = nullptr;
    TFlightModeInfoObject* FFlightModeInfo = nullptr;
    TOperatingModeInfoObject* FOperatingModeInfo = nullptr;
    std::atomic<std::uint32_t> FColor{0xFF00FF00};
    std::atomic<TAircraftHUDOperatingMode> FOperatingMode{aomNavigation};
};

// The main layer, between the panels: the markers, the line of sight, the FLIR picture, the ladder and the
// warning are drawn into it.
class THUDMainRenderingView : public TRenderingTextureView {
public:
    THUDMainRenderingView(TScenery& Scenery, THUDRenderingView& HUD, const THUDMainLayout& Layout);

    THUDRenderingView& HUD() const noexcept { return FHUD; }
    int MainWidth() const noexcept { return FLayout.Width; }
    int MainHeight() const noexcept { return FLayout.Height; }
    // Where the main layer lies in the HUD.
    TPoint MainPosition() const noexcept { return FLayout.Position; }
    THUDLineOfSight* LoS() const noexcept { return FLoS; }
    THUDWaterLine* WaterLine() const noexcept { return FWaterLine; }
    THUDVelocityVector* VelocityVector() const noexcept { return FVelocityVector; }
    THUDGuidanceMarker* GuidanceMarker() const noexcept { return FGuidanceMarker; }
    THUDFLIRSpriteObject* FLIR() const noexcept { return FFLIR; }
    THUDPitchLadderSprite* PitchLadder() const noexcept { return FPitchLadder; }
    TWarningObject* Warning() const noexcept { return FWarning; }

    // A point of the camera view's viewport (as projected) in this layer's pixels, truncated; nothing for
    // a point that is not a number or beyond any pixel.
    std::optional<TPoint> ToMainLayer(double X, double Y) const;

private:
    THUDRenderingView& FHUD;
    const THUDMainLayout FLayout;
    THUDLineOfSight* FLoS = nullptr;
    THUDWaterLine* FWaterLine = nullptr;
    THUDVelocityVector* FVelocityVector = nullptr;
    THUDGuidanceMarker* FGuidanceMarker = nullptr;
    THUDFLIRSpriteObject* FFLIR = nullptr;
    THUDPitchLadderSprite* FPitchLadder = nullptr;
    TWarningObject* FWarning = nullptr;
};

// Shows the main layer's texture in the HUD layer.
class THUDMainSprite : public TSpriteObject {
public:
    explicit THUDMainSprite(THUDRenderingView& HUD);
    THUDMainRenderingView& MainRenderingView() const noexcept { return *FMainRenderingView; }

private:
    THUDMainRenderingView* FMainRenderingView = nullptr;   // owned by the scenery
    TBitmapSpriteElement* FWorkBitmap = nullptr;
};

// The FLIR picture, 75 % of the main layer centred in it; the FLIR view fills it in. Starts disabled.
class THUDFLIRSpriteObject : public TSpriteObject {
public:
    explicit THUDFLIRSpriteObject(THUDMainRenderingView& Main);
    TBitmapSpriteElement& VideoBitmap() const noexcept { return *FVideoBitmap; }

private:
    TBitmapSpriteElement* FVideoBitmap = nullptr;
};
