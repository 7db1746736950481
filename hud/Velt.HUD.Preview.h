#pragma once
// A HUD over an empty sky, for looking at it without a vehicle: an aircraft at a given height, attitude and
// velocity with the camera on board, the HUD built over the camera's picture with the chosen instruments,
// and a target ahead for the guidance marker. The panel instruments read a stand-in for the drone that
// answers from the aircraft's attitude and velocity (the air taken as still, the fuel at 75 %, a stall
// speed of 10 m/s and a ceiling 20 m above). The render check's --hud and the tests draw it.

#include "Render.GraphicsView.h"
#include "Velt.HUD.View.h"

#include <memory>

class TRenderThread;

struct THUDPreviewSettings {
    int Width = 768, Height = 576;
    THUDInstrumentTypes Instruments = 0x7FFFF;
    THUDPanels Panels;
    std::uint32_t Color = 0xFF00FF00;
    double VFOV = 0.7853981633974483;   // radians
    // The aircraft as the engine turns it (radians; pitch positive nose down), its height above the ground
    // (m) and its velocity along its own right, up and forward axes (m/s).
    double Pitch = 0, Roll = 0, Altitude = 100;
    TVector3 Velocity{0, 0, 0};
    TVector3 Target{0, 0, 0};   // the guidance marker's target, in the scene; none when (0, 0, 0)
    std::uint32_t Sky = 0xFF203040;
    // The tapes' ranges as the display settings give them by default: km/h, m, m/s.
    float SpeedRange = 720, AltitudeRange = 1000, VerticalSpeedRange = 5;
};

class THUDPreview {
public:
    // Adds its scenery to the thread's renderer; the thread is initialized and its rendering enabled by
    // the caller.
    THUDPreview(TRenderThread& Thread, const THUDPreviewSettings& Settings);
    THUDRenderingView& HUD() const noexcept { return *FHUD; }
    TDeviceView& Camera() const noexcept { return *FCamera; }
    TCustomSpacialObject& Aircraft() const noexcept { return *FAircraft; }

private:
    TCustomSpacialObject* FAircraft = nullptr;
    TDeviceView* FCamera = nullptr;
    THUDRenderingView* FHUD = nullptr;
};
