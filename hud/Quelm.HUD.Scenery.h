#pragma once
// The one scene this system shows: the Earth with its sun and a hidden terrain, the pilot's home station,
// the drone (the telemetry model) with its on-board camera, and, once the display starts, the full-screen
// view of the display type over the video. Also the plain video view of the display without a HUD, with
// its recording mark and the ground station's battery.

#include "Quelm.HUD.Drone.h"
#include "Quelm.HUD.Video.h"
#include "Render.Scenery.h"
#include "Velt.World.Earth.h"

#include <atomic>
#include <functional>
#include <memory>

class TSunLight;
class TPilotStationMesh;
class TBitmapFrameSpriteElement;
class TSpriteObject;

// The camera's picture in a back buffer of Width x Height: as large as it fits at its aspect ratio, centred.
TRect CameraArea(int Width, int Height, double AspectRatio) noexcept;

// What the scene is built from.
struct TQuelmSceneSettings {
    // The airframe: its type, and the ceiling and air speeds the alarms check against (0: unknown).
    TDroneType DroneType = dtUndefined;
    float AbsoluteCeiling = 0, StallAirSpeed = 0, MaxAirSpeed = 0;
    TQuelmMediaInformation PilotCamera;
    bool IMUEnabled = false;        // the drone's place and attitude carried on from its velocities between readings
    bool ShowHomeStation = true;
    bool ShowWaypoints = true;
};

class TQuelmScenery : public TScenery {
public:
    // Builds the scene for a back buffer of Width x Height. Throws when a model cannot be loaded.
    TQuelmScenery(TRenderer& Renderer, const TQuelmSceneSettings& Settings, int Width, int Height);

    TEarthSpacialObject& Earth() const noexcept { return *FEarth; }
    TTerrainMesh& Ground() const noexcept { return *FGround; }
    TPilotStationMesh& Station() const noexcept { return *FStation; }
    TQuelmAircraftDroneMesh& Drone() const noexcept { return *FDrone; }
    // The full-screen view of the display; null before the display starts.
    TCustomQuelmVideoDeviceView* VideoView() const noexcept { return FVideoView.load(); }
    // Registers the view with the scenery, last, and the camera's picture's field of view with it.
    void SetVideoView(std::unique_ptr<TCustomQuelmVideoDeviceView> View);
    bool HasVelocityProcessors() const noexcept { return FVelocityProcessors; }

private:
    TEarthSpacialObject* FEarth = nullptr;
    TSunLight* FSun = nullptr;
    TTerrainMesh* FGround = nullptr;
    TPilotStationMesh* FStation = nullptr;
    TQuelmAircraftDroneMesh* FDrone = nullptr;
    std::atomic<TCustomQuelmVideoDeviceView*> FVideoView{nullptr};
    bool FVelocityProcessors = false;
};

// The ground station's power, as the window learns it.
enum class TStationPower : std::uint8_t { Unknown, Battery, Mains };
// The battery picture's frame (column, row) for a charge in percent: a row on battery and one on mains, a
// column of 1 to 6 by the charge (a full battery stays in the last column).
TPoint BatteryFrame(TStationPower Power, int Percent) noexcept;

// The display without a HUD: the video, with the recording mark blinking while a recording runs and the
// ground station's battery in the corner.
class TQuelmVideoDeviceView : public TCustomQuelmVideoDeviceView {
public:
    // Indicators: the HUD's settings exist (without them neither indicator is shown); ShowBatteryLevel as
    // they say. Recording: whether a recording runs now, asked on the render thread.
    TQuelmVideoDeviceView(TScenery& Scenery, TAircraftDroneMesh& Drone, bool Indicators, bool ShowBatteryLevel,
                          std::function<bool()> Recording);
    ~TQuelmVideoDeviceView() override;

    TSpriteObject* RECSprite() const noexcept { return FRECSprite; }
    TSpriteObject* BatterySprite() const noexcept { return FBatterySprite; }
    TBitmapFrameSpriteElement* Battery() const noexcept { return FBattery; }
    // Any thread: the battery's frame from the ground station's power.
    void SetBatteryLevel(TStationPower Power, int Percent);

private:
    void CreateREC();
    void CreateBattery();

    std::function<bool()> FRecording;
    TSpriteObject* FRECSprite = nullptr;       // owned by this view's surface objects
    TSpriteObject* FBatterySprite = nullptr;
    TBitmapFrameSpriteElement* FBattery = nullptr;
    std::shared_ptr<TQuelmVideoDeviceView*> FSelf = std::make_shared<TQuelmVideoDeviceView*>(this);
    std::atomic<std::int64_t> FBatteryFrame{-1};   // column + 8 x row, to be shown; -1: none yet
};
